#pragma once
// The command-line client's REST routes under /cli on the MCP server's port: the shared state, the
// router with its request reading and rejections, the response envelope and the helpers every route
// uses. Only a caller holding this run's token (written to <data root>/cli-token at start, removed at
// stop) reaches a handler; browsers never do (any Origin is refused).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/snapshots/snapshots.hpp"
#include "core/config/shared_config.hpp"
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/mcp_server/cli_router.hpp"

namespace base {
class BlockingPool;
namespace json {
struct Node;
}
}  // namespace base
namespace kivo::mcp_client {
class McpClientRuntimeManager;
}
namespace kivo::harness_manager {
class HarnessManager;
}
namespace kivo::credentials {
class CredentialStore;
}
namespace kivo::integration::registry {
struct FetchOptions;
}
namespace kivo::db::sync {
struct SyncOptions;
}

namespace kivo::cli_api {

using mcp_server::HttpRequest;
using mcp_server::HttpResponse;

// What every handler shares; built each time the server starts.
struct CliState {
  std::filesystem::path data_dir;
  db::KivoDbPool db;
  // The harness connections; also what a registry synchronisation reloads.
  std::shared_ptr<harness_manager::HarnessManager> harness_manager;
  // The registry of connected MCP integrations; none counts as nothing connected.
  std::shared_ptr<mcp_client::McpClientRuntimeManager> mcp_runtime;
  std::shared_ptr<config::SharedConfig> config;
  // The time zone the core resolved at start (a copy).
  std::optional<std::string> timezone;
  // Where integration secrets and gateway tokens live (the core's store).
  std::shared_ptr<credentials::CredentialStore> credentials;
  // The public MCP server registry and the limits of its fetch; none: the defaults.
  std::shared_ptr<const integration::registry::FetchOptions> registry;
  // The limits of a registry synchronisation with the maker's backend; none: the defaults.
  std::shared_ptr<const db::sync::SyncOptions> sync;
  // The catalog file shipped with the program that a synchronisation falls back on; none: none.
  std::optional<std::filesystem::path> shipped_catalog;
  // How a snapshot copies the live graph (under its lock, through its store); none: the graph
  // folder's files as they lie.
  snapshots::GraphCopy graph_copy;
};

// ---- The envelope ----
// {"ok":true,"data":...} with status 200.
HttpResponse cli_ok(const nlohmann::ordered_json& data);
// {"ok":false,"error":"<display text>"} with status 200.
HttpResponse cli_err_from_hv(const HvError& error);
// The failure envelope with another status.
HttpResponse cli_err_status(int status, std::string_view message);

// ---- Reading body members (a value that is not an object has no members) ----
// The member's text when it is a string, else invalid argument "Missing or invalid '<name>'".
HvExpected<std::string> required_str(const nlohmann::ordered_json& value, std::string_view name);
std::optional<std::string> optional_str(const nlohmann::ordered_json& value, std::string_view name);
// A JSON integer in the signed 32-bit range (no fraction, no exponent); else none.
std::optional<int32_t> optional_i32(const nlohmann::ordered_json& value, std::string_view name);
std::optional<bool> optional_bool(const nlohmann::ordered_json& value, std::string_view name);
// The member itself, whatever its type, or null when it is missing.
const nlohmann::ordered_json* body_member(const nlohmann::ordered_json& value, std::string_view name);

// Runs one database operation on a pooled connection, on the calling thread (handlers already run
// on the blocking pool). The connection goes back when the operation returns.
template <class F>
auto with_db(const CliState& state, F&& operation) -> decltype(operation(std::declval<db::KivoDb&>())) {
  auto conn = state.db.get();
  if (!conn) return std::unexpected(conn.error());
  return operation(*conn);
}

// Writes the configuration to config.json of the data root, atomically.
HvExpected<void> persist_config(const std::filesystem::path& data_dir, const config::KivoConfig& config);

// ---- Requests and routes ----

// A route's query record: the fields it reads, each required or not. Other keys are ignored; a
// repeated field or a missing required one refuses the request before the handler runs.
enum class QueryKind : uint8_t {
  Text,
  U32,   // decimal 0..4294967295, one leading '+' allowed
  Bool,  // exactly "true" or "false"
};

struct QueryField {
  std::string_view name;
  bool required = false;
  QueryKind kind = QueryKind::Text;
};

enum class BodyKind : uint8_t {
  None,          // any body is ignored
  Json,          // a JSON body is required (content type checked, text parsed)
  OptionalJson,  // a JSON body when one can be read, else none
};

struct CliRequest {
  const CliState& state;
  // Path parameters by name, percent-decoded.
  std::vector<std::pair<std::string, std::string>> params;
  // The query record's fields that were given.
  std::vector<std::pair<std::string, std::string>> query;
  // The body for Json routes; for OptionalJson, null when none could be read (see has_body).
  const nlohmann::ordered_json& body;
  bool has_body = false;
  // The same body as read, with positions (null without a body).
  const base::json::Node* body_node = nullptr;

  const std::string& param(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view name) const;
};

using Handler = std::function<HttpResponse(CliRequest&)>;

struct RouteDefinition {
  std::string_view method;
  std::string_view pattern;  // "/settings/:key"; matched below the router's prefix
  BodyKind body = BodyKind::None;
  std::vector<QueryField> query;
  Handler handler;
};

class Router {
 public:
  Router& route(RouteDefinition def);
  // Adds every route of `other` below `prefix` ("/system").
  Router& nest(std::string_view prefix, Router other);
  // Answers one request whose path is below /cli.
  HttpResponse dispatch(const CliState& state, const HttpRequest& request) const;

 private:
  struct Entry {
    std::vector<std::string> segments;  // ":name" marks a parameter
    RouteDefinition def;
  };
  std::vector<Entry> routes_;
};

// The route groups; each is mounted by cli_router under its prefix.
namespace config_routes {
Router router();
}
namespace system_routes {
Router router();
}
namespace provider_routes {
Router router();
}
namespace agent_routes {
Router router();
}
namespace party_routes {
Router router();
}
namespace harness_routes {
Router router();
}
namespace integration_routes {
Router router();
}
namespace loadout_routes {
Router router();
}

// A query field of kind U32 or Bool as read (the router has checked it already).
std::optional<uint32_t> query_u32(const CliRequest& req, std::string_view name);
std::optional<bool> query_bool(const CliRequest& req, std::string_view name);

// Runs `body` inside one BEGIN IMMEDIATE transaction of the connection (a savepoint when one is
// open already): committed when it succeeds, rolled back otherwise.
HvExpected<void> in_transaction(db::KivoDb& db, const std::function<HvExpected<void>()>& body);

// The whole tree: /providers, /agents, /party, /harnesses, /integrations, /config, /system,
// /loadouts.
Router cli_router();

struct CliApiOptions {
  // Where handlers run; without one the API makes its own.
  std::shared_ptr<base::BlockingPool> pool;
};

// The router the MCP server mounts at /cli. Creating it writes a fresh token to
// <data root>/cli-token (mode 0600, atomically); destroying it removes the file when it still
// holds this run's token.
class CliApi final : public mcp_server::CliRouter, public std::enable_shared_from_this<CliApi> {
 public:
  static HvExpected<std::shared_ptr<CliApi>> start(CliState state, CliApiOptions options = {});
  ~CliApi() override;

  void handle(HttpRequest request, Done done) override;
  // The answer to one request, on the calling thread (token and origin checks included).
  HttpResponse answer(const HttpRequest& request) const;

  const std::string& token() const { return token_; }
  static std::filesystem::path token_path(const std::filesystem::path& data_dir);

 private:
  CliApi(CliState state, std::shared_ptr<base::BlockingPool> pool, std::string token);
  CliState state_;
  std::shared_ptr<base::BlockingPool> pool_;
  std::string token_;
  Router router_;
};

}  // namespace kivo::cli_api
