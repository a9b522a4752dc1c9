#pragma once
// What the integration and loadout routes share: the integrations module's manager over a pooled
// connection, with the core's credential store and the data root's mcp.json.
#include "core/cli_api/cli.hpp"
#include "core/credentials/store.hpp"
#include "core/integration/manager.hpp"

namespace kivo::cli_api {

// Runs `operation(manager)` on a pooled connection.
template <class F>
auto with_integrations(const CliState& state, F&& operation) -> decltype(operation(std::declval<integration::IntegrationManager&>())) {
  if (!state.credentials) return std::unexpected(HvError::message("Credential store is not available"));
  return with_db(state, [&](db::KivoDb& db) {
    integration::IntegrationManager manager(db.conn(), *state.credentials, {.data_dir = state.data_dir});
    return operation(manager);
  });
}

}  // namespace kivo::cli_api
