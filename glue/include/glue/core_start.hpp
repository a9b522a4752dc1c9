#pragma once
// The core's start and stop, one function each, shared by glue_init/glue_deinit and the headless
// host so the two never drift.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace kivo::halvory {
class Halvory;
struct HalvoryOptions;
}  // namespace kivo::halvory

namespace glue {

struct CoreStart {
  std::shared_ptr<kivo::halvory::Halvory> core;
  // The data root held no configuration before this start.
  bool first_run = false;
  // A restore staged by an earlier run was put in place.
  bool restored_snapshot = false;
  // Why a staged restore was not applied (the start goes on without it).
  std::optional<std::string> restore_error;
};

// The core's options from the environment: KIVO_MCP_REGISTRY_URL (the public MCP registry's
// address), KIVO_CREDENTIAL_STORE ("memory": secrets kept in this process only; anything else is
// refused) and KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES ("allow": move callbacks may reach loopback and
// private addresses; anything else is refused).
kivo::HvExpected<kivo::halvory::HalvoryOptions> options_from_environment();

// File logging (once per process), the data root's layout, a staged restore put in place before
// anything opens the store, the core opened into the process-wide slot, and the canvas given the
// life graph. Refuses with "Halvory already initialized" before touching the data root when the
// slot is filled.
kivo::HvExpected<CoreStart> start_core(const std::filesystem::path& data_root);

// A bound set in the environment: the variable's whole number of seconds, from 1 to `longest`;
// none when it is unset or reads otherwise.
std::optional<std::chrono::seconds> seconds_from_environment(const char* name, long longest);

// How long the stop may take: KIVO_TEARDOWN_SECONDS (1 to 3600), default 10 s.
std::chrono::milliseconds teardown_bound();

// Canvas callbacks unregistered and the canvas shut down, the canvas's graph removed, the event
// callback unregistered, the app bridge emptied and its pending waits ended, then the core's
// teardown begun and waited for until `deadline`. True when the teardown finished (also without a
// core). The core object stays in its slot.
bool stop_core(std::chrono::steady_clock::time_point deadline);

}  // namespace glue
