#pragma once
// The one party dispatcher of the process: made on first use after glue_init over the core's
// resources (rounds stream through the client of glue_inference_init; harness turns ask the core
// for its MCP server's port when they start), dropped at teardown, when its destructor stops and
// joins the runs.
#include <memory>
#include <stop_token>

#include "core/error.hpp"
#include "core/party/dispatcher.hpp"

namespace glue::party_runtime {

struct Runtime {
  std::shared_ptr<const kivo::party::PartyDispatcherResources> resources;
  std::shared_ptr<kivo::party::PartyDispatcher> dispatcher;
  // Stopped at teardown: ends what waits for a seat's turn (a deletion).
  std::stop_token teardown;
};

// The runtime, made on first use; "Halvory not initialized" before glue_init, "the party
// dispatcher is stopped" after teardown.
kivo::HvExpected<Runtime> get();

// Stops every round (each leaves its line), cancels every stream, waits for their last events until
// `deadline`, then drops the dispatcher.
void teardown(std::chrono::steady_clock::time_point deadline);

}  // namespace glue::party_runtime
