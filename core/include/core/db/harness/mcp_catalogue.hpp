#pragma once
// The curated MCP catalogue (mcps, with the environment variables each server needs in
// mcp_env_vars) and the MCP server library (mcp_servers). Free functions over the connection of the
// KivoDb they are given; failures are message-only HvErrors "<step phrase>: <SQLite text>".
//
// Environment variables marked secret never keep a value in kivo.db: a secret default value goes
// into the credential store under mcp_env_var_key(id), and the column holds the reference.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/records.hpp"

namespace kivo::db::harness {

using OptText = std::optional<std::string>;

// By ordering, then id. "Query prepare error: {}", "Query error: {}", "Row error: {}".
HvExpected<std::vector<Mcp>> get_mcps(KivoDb& db);
// One server's variables by ordering, then id; the same three texts.
HvExpected<std::vector<McpEnvVar>> get_mcp_env_vars(KivoDb& db, const std::string& mcp_id);
// Every variable by server id, ordering, id; the same three texts.
HvExpected<std::vector<McpEnvVar>> get_all_mcp_env_vars(KivoDb& db);
// The library by name. "Query error: {}", "Row error: {}".
HvExpected<std::vector<McpServer>> get_all_mcp_servers(KivoDb& db);

// The catalogue row as the registry sends it; every column is written, so the stored row equals
// the arguments afterwards (absent values NULL). "Upsert MCP error: {}".
struct RegistryMcp {
  std::string id;
  std::string name;
  OptText description;
  OptText icon_url;
  OptText repository_url;
  OptText setup_url;
  OptText category;
  std::string auth_type;
  std::string transport_type;
  OptText transport_url;
  OptText transport_command;
  OptText transport_args;  // passed through as given
  bool recommended = false;
  int32_t ordering = 0;
  OptText created_at;
  OptText updated_at;
};
HvExpected<void> upsert_mcp(KivoDb& db, const RegistryMcp& row);

// Deletes the servers not listed (their variables go by cascade); an empty list deletes every
// server. The credential items of the deleted secret variables are added to `removals`, for the
// caller to apply once its transaction has committed. "Delete MCPs error: {}".
HvExpected<void> delete_mcps_not_in(KivoDb& db, const std::vector<std::string>& keep_ids, credentials::PendingRemovals& removals);
// The same without collecting: the items of deleted secret variables stay in the credential store.
HvExpected<void> delete_mcps_not_in(KivoDb& db, const std::vector<std::string>& keep_ids);

struct RegistryMcpEnvVar {
  int64_t id = 0;
  std::string mcp_id;
  std::string name;
  OptText description;
  bool is_required = false;
  bool is_secret = false;
  OptText default_value;
  int32_t ordering = 0;
  OptText created_at;  // absent: NULL
  OptText updated_at;  // absent: NULL
};
// Inserts the variable or overwrites all its other columns. A secret variable's default value is
// put into the credential store first and the row gets its reference; an item the row no longer
// refers to is removed. "Upsert MCP env var error: {}" (the database or the credential store).
HvExpected<void> upsert_mcp_env_var(KivoDb& db, credentials::CredentialStore& store, const RegistryMcpEnvVar& row);

// For a write inside a transaction, where no store call may run (it can wait for an unlock
// prompt): the variable's secret, if it has one, is stored ahead with `secrets` (before the
// transaction, put back if it fails), then the row is written without the store, an item no row
// refers to any more queued in `removals` for after the commit.
HvExpected<void> store_mcp_env_var_secret(credentials::SecretWrites& secrets, const RegistryMcpEnvVar& row);
HvExpected<void> upsert_mcp_env_var(KivoDb& db, const RegistryMcpEnvVar& row, credentials::PendingRemovals& removals);

// Deletes the variables not listed; an empty list deletes every variable. The credential items of
// the deleted secret variables are added to `removals`, for the caller to apply once its
// transaction has committed. "Delete MCP env vars error: {}".
HvExpected<void> delete_mcp_env_vars_not_in(KivoDb& db, const std::vector<int64_t>& keep_ids,
                                            credentials::PendingRemovals& removals);
// The same without collecting: the items of deleted secret variables stay in the credential store.
HvExpected<void> delete_mcp_env_vars_not_in(KivoDb& db, const std::vector<int64_t>& keep_ids);

// The credential-store key of a secret variable's value.
std::string mcp_env_var_key(int64_t id);
// The default value of a variable as its user sees it: the credential store's item when the
// column refers to this variable's own item (none when the item is missing), else the column's
// text. A reference to any other item is returned as plain text, never followed.
HvExpected<OptText> mcp_env_var_default_value(const credentials::CredentialStore& store, const McpEnvVar& var);

// The MCP catalogue group of one registry answer. A list the answer did not carry is absent.
struct RegistryMcpGroup {
  std::optional<std::vector<RegistryMcp>> mcps;
  std::optional<std::vector<RegistryMcpEnvVar>> env_vars;
};
// Writes the group in one transaction (a savepoint inside the caller's): servers, then variables,
// then removes the servers and variables the answer no longer lists. Removal of a table's rows runs
// only when the answer carried a non-empty list for it, so an incremental or empty answer never
// wipes the catalogue. A database failure changes no row. Once the group is written, the credential
// items that no row refers to any more (deleted or no longer secret variables) are removed; a
// failure there is logged and does not fail the write. Failures are the steps' own texts, and
// "Begin MCP registry transaction error: {}", "Commit MCP registry transaction error: {}".
HvExpected<void> write_registry_mcps(KivoDb& db, credentials::CredentialStore& store, const RegistryMcpGroup& group);

// Runs the integrations batch, then the MCP registry batch (both CREATE ... IF NOT EXISTS).
// "Failed to init integrations schema: {}", "Failed to init mcp registry schema: {}".
HvExpected<void> init_integration_schema(KivoDb& db);

}  // namespace kivo::db::harness
