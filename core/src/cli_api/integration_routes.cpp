// /cli/integrations: the integrations table (kept in step with mcp.json), the public registry's
// local cache, installs, the application-held keys, and the live MCP clients of integrations.
// No answer carries a secret: the integrations module keeps them in the credential store, and the
// records handed out here show secret values as null.
#include <fmt/core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/json_nesting.hpp"
#include "core/app_bridge/bridge.hpp"
#include "core/integration/module.hpp"
#include "core/integration/registry.hpp"
#include "core/mcp_client/runtime.hpp"
#include "integration_support.hpp"

namespace kivo::cli_api::integration_routes {

using nlohmann::ordered_json;
using integration::Integration;
using integration::IntegrationManager;

namespace {

// Rows leave through to_public_json, the form that hides secret values; a handler that returns
// rows must use it too.
HttpResponse answer_rows(const HvExpected<std::vector<Integration>>& rows) {
  if (!rows) return cli_err_from_hv(rows.error());
  ordered_json out = ordered_json::array();
  for (const auto& i : *rows) out.push_back(integration::to_public_json(i));
  return cli_ok(out);
}

HttpResponse list_integrations(CliRequest& req) {
  return answer_rows(with_integrations(req.state, [](IntegrationManager& m) { return m.get_all(); }));
}

HttpResponse get_integration(CliRequest& req) {
  // There are three outcomes: a failed read is an error, an unknown id is null with "ok": true,
  // and a found row is its public form.
  auto row = with_integrations(req.state, [&](IntegrationManager& m) { return m.get(req.param("id")); });
  if (!row) return cli_err_from_hv(row.error());
  return cli_ok(*row ? integration::to_public_json(**row) : ordered_json());
}

// Adds the row and its server in mcp.json together, so the next mirroring of the catalog keeps it.
HttpResponse add_integration(CliRequest& req) {
  const ordered_json& body = req.body;
  // All reading and checking of the body comes before with_integrations, so a refused request
  // never reaches the catalog.
  auto name = required_str(body, "name");
  if (!name) return cli_err_from_hv(name.error());
  auto slug = required_str(body, "slug");
  if (!slug) return cli_err_from_hv(slug.error());
  // Only the exact word "http" selects Http; a missing value, another type or "HTTP" all mean
  // Stdio.
  const auto transport =
      optional_str(body, "transport") == std::optional<std::string>("http") ? integration::Transport::Http : integration::Transport::Stdio;
  const auto auth_word = optional_str(body, "auth_type");
  // An absent or unrecognised word means no authentication and is not an error.
  const auto auth = auth_word == std::optional<std::string>("api_key")  ? integration::AuthType::ApiKey
                    : auth_word == std::optional<std::string>("oauth2") ? integration::AuthType::OAuth2
                                                                        : integration::AuthType::None;
  const ordered_json* tc = body_member(body, "transport_config");
  if (!tc) return cli_err_from_hv(HvError::invalid_argument("Missing transport_config"));
  // The reader takes text, so the parsed member is written out as JSON again; its error message is
  // passed on to the client with a prefix.
  auto transport_config = integration::read_transport_config_text(tc->dump());
  if (!transport_config) {
    return cli_err_from_hv(HvError::invalid_argument("Invalid transport_config: " + transport_config.error().message));
  }
  std::optional<integration::OAuthConfig> oauth;
  // A null oauth_config counts as not given, but one that is present and cannot be read refuses
  // the whole request.
  if (const ordered_json* oc = body_member(body, "oauth_config"); oc && !oc->is_null()) {
    auto read = integration::read_oauth_config_text(oc->dump());
    if (!read) return cli_err_from_hv(HvError::invalid_argument(read.error().message));
    oauth = std::move(*read);
  }
  auto added = with_integrations(req.state, [&](IntegrationManager& m) {
    return integration::add_to_catalog(m, {.name = *name,
                                           .slug = *slug,
                                           .transport = transport,
                                           .transport_config = *transport_config,
                                           .auth_type = auth,
                                           .oauth_config = oauth});
  });
  if (!added) return cli_err_from_hv(added.error());
  return cli_ok(integration::to_public_json(*added));
}

// Removes the server from mcp.json and the row with its secrets, and ends a live client of the id.
HttpResponse delete_integration(CliRequest& req) {
  const std::string& id = req.param("id");
  // Deleting is not refused here for want of a runtime, unlike connecting: the pointer is passed
  // on even when it is null.
  auto r = with_integrations(req.state, [&](IntegrationManager& m) {
    return integration::delete_from_catalog(m, req.state.mcp_runtime.get(), id);
  });
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"deleted", true}});
}

HttpResponse search_registry(CliRequest& req) {
  // The defaults apply only when a field is absent, so "limit=0" stays 0. Text that is not a
  // number was already refused by dispatch, because the route declares both fields as U32.
  const uint32_t limit = query_u32(req, "limit").value_or(50);
  const uint32_t offset = query_u32(req, "offset").value_or(0);
  auto rows = with_integrations(req.state, [&](IntegrationManager& m) {
    return m.get_registry_entries(req.query_value("query"), req.query_value("category"), req.query_value("sort"), limit, offset);
  });
  if (!rows) return cli_err_from_hv(rows.error());
  ordered_json out = ordered_json::array();
  for (const auto& e : *rows) out.push_back(integration::to_json(e));
  return cli_ok(out);
}

// Every page is fetched (within the fetch's page cap, cursor check, retries and time limits)
// before one transaction stores them; a list that ended early keeps the pages read and says why.
HttpResponse refresh_registry(CliRequest& req) {
  // Options held in the state replace the defaults as a whole; they are not merged field by field.
  const integration::registry::FetchOptions options = req.state.registry ? *req.state.registry : integration::registry::FetchOptions{};
  // The network work is done before with_integrations is entered, so slow pages are not fetched
  // inside it.
  auto fetched = integration::registry::fetch_registry_with_default_client(options);
  // Stored even when no page came: the state the app shows then says why, as after its own refresh.
  auto stored = with_integrations(req.state, [&](IntegrationManager& m) { return m.store_registry_fetch(fetched); });
  if (!stored) return cli_err_from_hv(stored.error());
  // A fetch error is reported only after the store succeeded, so this answer can be a failure even
  // though the pages read before it were kept. If storing fails, that error is the one returned.
  if (fetched.error) return cli_err_from_hv(HvError::message(*fetched.error));
  ordered_json out = ordered_json::object();
  out["refreshed"] = true;
  out["count"] = fetched.entries.size();
  return cli_ok(out);
}

// The command names the server, which confirms the entry as previewed now; a `digest` from an
// earlier preview pins the install to exactly that entry.
HttpResponse install_from_registry(CliRequest& req) {
  const ordered_json* curated_member = body_member(req.body, "curated");
  // Only a JSON true selects the curated list; the string "true" or the number 1 leaves it false.
  const bool curated = curated_member && curated_member->is_boolean() && curated_member->get<bool>();
  // "name" wins when both are sent; "id" is read only if "name" is absent or not a string. Either
  // one fills the same lookup value.
  auto value = optional_str(req.body, "name");
  if (!value) value = optional_str(req.body, "id");
  if (!value) return cli_err_from_hv(HvError::invalid_argument("Missing 'name' or 'id'"));
  const auto digest = optional_str(req.body, "digest");
  // Preview and install run in one with_integrations call, and both use the same source, curated
  // or registry, because the flag is read once above.
  auto row = with_integrations(req.state, [&](IntegrationManager& m) -> HvExpected<Integration> {
    auto preview = curated ? m.preview_curated_mcp(*value) : m.preview_registry_entry(*value);
    if (!preview) return std::unexpected(preview.error());
    // The caller's digest replaces the one just computed, so the install is handed what the caller
    // saw earlier and not what the entry holds now. Without a digest the fresh preview is passed
    // on unchanged.
    if (digest) preview->digest = *digest;
    return curated ? m.install_curated_mcp(*value, *preview) : m.install_registry_entry(*value, *preview);
  });
  if (!row) return cli_err_from_hv(row.error());
  return cli_ok(integration::to_public_json(*row));
}

// Sends one command to the application and wraps its reply as the data, unchanged; a bridge error
// becomes an error envelope.
HttpResponse bridge_reply(std::string_view command, const ordered_json& payload) {
  auto reply = app_bridge::call_app_bridge(command, payload);
  if (!reply) return cli_err_from_hv(reply.error());
  return cli_ok(*reply);
}

HttpResponse set_integration_key(CliRequest& req) {
  ordered_json payload = ordered_json::object();
  // The payload is complete before anything is sent: the first member that is missing or not a
  // string ends the request with an error naming it.
  for (std::string_view name : {"slug", "key", "key_name"}) {
    auto v = required_str(req.body, name);
    if (!v) return cli_err_from_hv(v.error());
    payload[std::string(name)] = *v;
  }
  return bridge_reply("integration.key.set", payload);
}

HttpResponse delete_integration_key(CliRequest& req) {
  auto slug = required_str(req.body, "slug");
  if (!slug) return cli_err_from_hv(slug.error());
  ordered_json payload = ordered_json::object();
  payload["slug"] = *slug;
  return bridge_reply("integration.key.delete", payload);
}

// ---- Live clients ----

HttpResponse no_runtime() { return cli_err_from_hv(HvError::message("MCP client runtime is not available")); }

// Accepts the null that body_member gives for an absent member. Anything but an array yields an
// empty list, and entries that are not strings are dropped.
std::vector<std::string> string_items(const ordered_json* v) {
  std::vector<std::string> out;
  if (v && v->is_array())
    for (const auto& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The counterpart of string_items for objects, used for the environment and the HTTP headers;
// {"A": "1", "B": 2} yields only A.
std::map<std::string, std::string> string_members(const ordered_json* v) {
  std::map<std::string, std::string> out;
  if (v && v->is_object())
    for (const auto& [k, e] : v->items())
      if (e.is_string()) out[k] = e.get<std::string>();
  return out;
}

// The outcome of a connect recorded on the row: connected, or the error's words.
HvExpected<void> record_connect(const CliState& state, const std::string& id, const HvExpected<void>& connected) {
  // Both results are written through the same call, so the row ends up either connected with no
  // error text or marked with the words of the failure.
  return with_integrations(state, [&](IntegrationManager& m) {
    return connected ? m.mark_connected(id, std::nullopt) : m.mark_error(id, connected.error().to_string());
  });
}

// The stored HTTP configuration's connect, on a thread of its own: a server that asks for a
// sign-in answers at once that the sign-in waits and where to open it, and the connect goes on
// until the browser comes back (or the sign-in ends), its outcome recorded on the row then.
HttpResponse connect_stored_http(CliRequest& req, const Integration& integration) {
  // Meeting point of the request thread and the connect thread. `mu` guards both fields, and each
  // is set before `changed` is signalled. It is held by shared_ptr because either thread may
  // finish last.
  struct Waiting {
    std::mutex mu;
    std::condition_variable changed;
    std::optional<std::string> address;
    std::optional<HvExpected<void>> connected;
  };
  auto waiting = std::make_shared<Waiting>();
  // The thread can outlive the request, so it gets its own copy of the state and captures the
  // integration by value; a reference to `req` or to the caller's row would dangle.
  auto state = std::make_shared<CliState>(req.state);
  std::thread([waiting, state, integration] {
    // The callback runs when a sign-in is needed and wakes the waiting request early, while this
    // call carries on until the connect has ended.
    auto connected = integration::connect_integration(*state->mcp_runtime, state->credentials, integration, [waiting](const std::string& address) {
      std::lock_guard lk(waiting->mu);
      waiting->address = address;
      waiting->changed.notify_all();
    });
    // The row is updated before the waiter is woken, so a client told "connected" has its row
    // marked already. If recording fails it is only logged, since the request may have been
    // answered long before.
    if (auto r = record_connect(*state, integration.id, connected); !r)
      base::log::warn("cli_api", "Could not record the connect of {}: {}", integration.id, r.error().to_string());
    // The lock is taken only now, after the connect and the row update; held earlier, it would
    // block the callback and the waiting request.
    std::lock_guard lk(waiting->mu);
    waiting->connected = std::move(connected);
    waiting->changed.notify_all();
  }).detach();
  // The thread may have finished before this lock is taken. The wait tests its condition first, so
  // such an early signal is not lost.
  std::unique_lock lk(waiting->mu);
  // The connect's own requests each have a time limit; this bounds the whole all the same.
  if (!waiting->changed.wait_for(lk, std::chrono::minutes(6), [&] { return waiting->address || waiting->connected; }))
    return cli_err_from_hv(HvError::message("The connect did not finish in time; it goes on, and its outcome is recorded on the integration"));
  // The finished outcome is tested before the address: if the connect ended by the time this
  // thread woke, the client gets the result and not a sign-in link it no longer needs.
  if (waiting->connected) {
    if (!*waiting->connected) return cli_err_from_hv(waiting->connected->error());
    return cli_ok({{"connected", true}});
  }
  // Reaching this point means the wait ended without an outcome, so the address is set and can be
  // dereferenced. "connected": false here means not yet, because the detached thread goes on.
  return cli_ok({{"connected", false},
                 {"signing_in", true},
                 {"address", *waiting->address},
                 {"message", fmt::format("Sign in to continue: open {}", *waiting->address)}});
}

// Reads the row, connects through `connect` (given the row), then records the outcome on the row.
HttpResponse connect_with(CliRequest& req, bool stdio) {
  // Serves both connect routes. The source of the connection is chosen in order: a command or URL
  // in the body, then the stored configuration if it is of the route's kind, else an error.
  if (!req.state.mcp_runtime) return no_runtime();
  auto& runtime = *req.state.mcp_runtime;
  const std::string& id = req.param("id");
  auto row = with_integrations(req.state, [&](IntegrationManager& m) { return m.get(id); });
  if (!row) return cli_err_from_hv(row.error());
  if (!*row) return cli_err_from_hv(HvError::invalid_argument("Integration not found"));
  // This refers into `row`, which lives until the function returns.
  const Integration& integration = **row;
  const ordered_json& body = req.body;
  HvExpected<void> connected;
  // The stored variant must match the route: an integration stored with an HTTP transport does not
  // fit the stdio route, and needs a "command" in the body there.
  const bool stored_fits = integration.transport_config &&
                           (stdio ? std::holds_alternative<integration::StdioTransport>(*integration.transport_config)
                                  : std::holds_alternative<integration::HttpTransport>(*integration.transport_config));
  // A command in the body replaces the stored configuration entirely: missing args or env are
  // empty here and are not filled in from the row. A command that is not a string counts as
  // absent.
  if (stdio && optional_str(body, "command")) {
    connected = runtime.connect_stdio(id, *optional_str(body, "command"), string_items(body_member(body, "args")),
                                      string_members(body_member(body, "env")));
  } else if (!stdio && optional_str(body, "url")) {
    connected = runtime.connect_http(id, *optional_str(body, "url"), string_members(body_member(body, "headers")));
  } else if (stored_fits && !stdio) {
    // Returns directly because the connect thread records the outcome itself; marking the row
    // below as well would be wrong while a sign-in is still pending.
    return connect_stored_http(req, integration);
  } else if (stored_fits) {
    // The stored configuration's secret references are resolved just before the client starts.
    connected = integration::connect_integration(runtime, req.state.credentials, integration);
  } else {
    return cli_err_from_hv(
        HvError::invalid_argument(stdio ? "Missing stdio transport configuration" : "Missing HTTP transport configuration"));
  }
  // The failure is written to the row before it is answered. If that write fails, its error is
  // returned in place of the connect's.
  if (!connected) {
    const std::string text = connected.error().to_string();
    auto marked = with_integrations(req.state, [&](IntegrationManager& m) { return m.mark_error(id, text); });
    if (!marked) return cli_err_from_hv(marked.error());
    return cli_err_from_hv(connected.error());
  }
  auto marked = with_integrations(req.state, [&](IntegrationManager& m) { return m.mark_connected(id, std::nullopt); });
  if (!marked) return cli_err_from_hv(marked.error());
  return cli_ok({{"connected", true}});
}

HttpResponse disconnect_integration(CliRequest& req) {
  if (!req.state.mcp_runtime) return no_runtime();
  const std::string& id = req.param("id");
  // The client is ended first and the row marked afterwards, so a refused disconnect leaves the
  // row as it was.
  if (auto r = req.state.mcp_runtime->disconnect(id); !r) return cli_err_from_hv(r.error());
  auto marked = with_integrations(req.state, [&](IntegrationManager& m) { return m.mark_disconnected(id); });
  if (!marked) return cli_err_from_hv(marked.error());
  return cli_ok({{"connected", false}});
}

// The integration's row is not read: the runtime alone decides from the id whether there are tools
// to list.
HttpResponse list_tools(CliRequest& req) {
  if (!req.state.mcp_runtime) return no_runtime();
  auto tools = req.state.mcp_runtime->list_tools(req.param("id"));
  if (!tools) return cli_err_from_hv(tools.error());
  return cli_ok(base::json::parse_ordered(mcp_client::tools_to_json_text(*tools)));
}

HttpResponse list_connected(CliRequest& req) {
  ordered_json out = ordered_json::array();
  // Without a runtime nothing can be connected, so the answer is an empty list and not the error
  // the other live-client routes give.
  if (req.state.mcp_runtime) {
    for (const auto& info : req.state.mcp_runtime->list_connected()) {
      ordered_json e = ordered_json::object();
      e["integration_id"] = info.integration_id;
      e["tool_count"] = info.tool_count;
      out.push_back(std::move(e));
    }
  }
  return cli_ok(out);
}

}  // namespace

// "/registry", "/key" and "/connected" have the same length as "/:id" and win over it by being
// literal, wherever they are registered. The method plays no part in that choice: GET on "/key"
// gets 405, since that pattern has only POST and DELETE, and does not reach get_integration.
Router router() {
  Router r;
  r.route({.method = "GET", .pattern = "/", .handler = list_integrations});
  r.route({.method = "POST", .pattern = "/", .body = BodyKind::Json, .handler = add_integration});
  r.route({.method = "GET", .pattern = "/:id", .handler = get_integration});
  r.route({.method = "DELETE", .pattern = "/:id", .handler = delete_integration});
  // Declaring the kinds here is what makes dispatch refuse a bad limit or offset with 400 before
  // search_registry runs. The three plain names are read as text by search_registry.
  r.route({.method = "GET",
           .pattern = "/registry",
           .query = {{.name = "query"},
                     {.name = "category"},
                     {.name = "sort"},
                     {.name = "limit", .kind = QueryKind::U32},
                     {.name = "offset", .kind = QueryKind::U32}},
           .handler = search_registry});
  r.route({.method = "POST", .pattern = "/registry/refresh", .handler = refresh_registry});
  r.route({.method = "POST", .pattern = "/registry/install", .body = BodyKind::Json, .handler = install_from_registry});
  r.route({.method = "POST", .pattern = "/key", .body = BodyKind::Json, .handler = set_integration_key});
  r.route({.method = "DELETE", .pattern = "/key", .body = BodyKind::Json, .handler = delete_integration_key});
  r.route({.method = "GET", .pattern = "/connected", .handler = list_connected});
  // The transport is fixed by the last path segment, not by the body: each lambda passes the flag
  // to connect_with. An empty JSON object as the body asks for the stored configuration.
  r.route({.method = "POST",
           .pattern = "/:id/connect/stdio",
           .body = BodyKind::Json,
           .handler = [](CliRequest& req) { return connect_with(req, true); }});
  r.route({.method = "POST",
           .pattern = "/:id/connect/http",
           .body = BodyKind::Json,
           .handler = [](CliRequest& req) { return connect_with(req, false); }});
  r.route({.method = "POST", .pattern = "/:id/disconnect", .handler = disconnect_integration});
  r.route({.method = "GET", .pattern = "/:id/tools", .handler = list_tools});
  return r;
}

}  // namespace kivo::cli_api::integration_routes
