// /cli/system: health, workspace snapshots, and the commands only the application can carry out.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/app_bridge/bridge.hpp"
#include "core/cli_api/cli.hpp"
#include "core/mcp_client/runtime.hpp"
#include "core/snapshots/snapshots.hpp"

namespace kivo::cli_api::system_routes {

using nlohmann::ordered_json;

namespace {

// The common tail of the handlers that only forward a command: a bridge failure becomes an error
// answer, and any other reply goes back to the client as it is.
HttpResponse bridge_answer(std::string_view command, const ordered_json& payload) {
  auto reply = app_bridge::call_app_bridge(command, payload);
  if (!reply) return cli_err_from_hv(reply.error());
  return cli_ok(*reply);
}

HttpResponse health(CliRequest& req) {
  // The state may hold no MCP runtime; that counts as zero connected integrations, so the health
  // check still answers.
  const size_t connected = req.state.mcp_runtime ? req.state.mcp_runtime->list_connected().size() : 0;
  ordered_json out = ordered_json::object();
  out["status"] = "ok";
  out["connected_integrations"] = connected;
  out["data_dir"] = req.state.data_dir.string();
  // Written as null when no timezone is set, so the key is present either way.
  out["timezone"] = req.state.timezone ? ordered_json(*req.state.timezone) : ordered_json(nullptr);
  return cli_ok(out);
}

HttpResponse capture_screenshot(CliRequest& req) {
  ordered_json payload = ordered_json::object();
  // Without the query parameter the payload stays {}: the key is left out, not sent as null or as
  // an empty string.
  if (auto output = req.query_value("output")) payload["output"] = *output;
  return bridge_answer("screenshot.capture", payload);
}

HttpResponse create_snapshot(CliRequest& req) {
  // The snapshot needs both the data folder and the graph copy held in the state. The path in the
  // answer is the one the call returns, not one chosen by the client.
  auto path = snapshots::create_snapshot(req.state.data_dir, req.state.graph_copy);
  if (!path) return cli_err_from_hv(path.error());
  ordered_json out = ordered_json::object();
  out["created"] = true;
  out["path"] = path->string();
  return cli_ok(out);
}

HttpResponse list_snapshots(CliRequest& req) {
  auto list = snapshots::list_snapshots(req.state.data_dir);
  if (!list) return cli_err_from_hv(list.error());
  ordered_json out = ordered_json::array();
  // Each entry is turned into JSON by its type's own conversion, so a change there changes this
  // answer as well.
  for (const auto& info : *list) out.push_back(info);
  return cli_ok(out);
}

// The open pool and graph must not have their files swapped under them: the restore is staged and
// applied at the next start, before anything is opened.
HttpResponse restore_snapshot(CliRequest& req) {
  // Read as optional so that a missing path gets its own 400 answer instead of the error
  // required_str would give.
  auto path = optional_str(req.body, "snapshot_path");
  if (!path) return cli_err_status(400, "Missing snapshot_path");
  // Success here means only that the restore is staged, which is why the answer carries
  // restart_required beside restored.
  if (auto r = snapshots::stage_restore(req.state.data_dir, *path, {}, req.state.graph_copy); !r) return cli_err_from_hv(r.error());
  ordered_json out = ordered_json::object();
  out["restored"] = true;
  out["restart_required"] = true;
  return cli_ok(out);
}

HttpResponse navigate_widget(CliRequest& req) {
  auto widget = required_str(req.body, "widget");
  if (!widget) return cli_err_from_hv(widget.error());
  ordered_json payload = ordered_json::object();
  payload["widget"] = *widget;
  return bridge_answer("navigate.widget", payload);
}

HttpResponse navigate_party(CliRequest& req) {
  ordered_json payload = ordered_json::object();
  // This route takes an optional body, so `body` is looked at only when one was sent. No body and
  // a body without session_id both forward an empty object.
  if (req.has_body) {
    if (auto id = optional_str(req.body, "session_id")) payload["session_id"] = *id;
  }
  return bridge_answer("navigate.party", payload);
}

// The returned handler keeps the string_view and not a copy of the text, so `command` must outlive
// the router. The string literals passed in router() do; a temporary std::string would leave the
// view dangling.
Handler empty_payload_command(std::string_view command) {
  return [command](CliRequest&) { return bridge_answer(command, ordered_json::object()); };
}

}  // namespace

Router router() {
  Router r;
  r.route({.method = "GET", .pattern = "/health", .handler = health});
  r.route({.method = "GET",
           .pattern = "/screenshot",
           .query = {{"output", false}},
           .handler = capture_screenshot});
  r.route({.method = "POST", .pattern = "/snapshots", .handler = create_snapshot});
  r.route({.method = "GET", .pattern = "/snapshots", .handler = list_snapshots});
  r.route({.method = "POST", .pattern = "/snapshots/restore", .body = BodyKind::Json, .handler = restore_snapshot});
  // empty_payload_command runs once, while the router is built; the bridge is called only when a
  // request arrives. These handlers ignore whatever the request carries.
  r.route({.method = "GET", .pattern = "/ambrel/status", .handler = empty_payload_command("ambrel.status")});
  r.route({.method = "POST", .pattern = "/ambrel/start", .handler = empty_payload_command("ambrel.start")});
  r.route({.method = "POST", .pattern = "/ambrel/stop", .handler = empty_payload_command("ambrel.stop")});
  r.route({.method = "POST", .pattern = "/navigate/widget", .body = BodyKind::Json, .handler = navigate_widget});
  // OptionalJson goes with the has_body test in navigate_party. navigate_widget needs its "widget"
  // field and therefore takes a plain Json body.
  r.route({.method = "POST", .pattern = "/navigate/party", .body = BodyKind::OptionalJson, .handler = navigate_party});
  r.route({.method = "POST", .pattern = "/navigate/attic", .handler = empty_payload_command("navigate.attic")});
  return r;
}

}  // namespace kivo::cli_api::system_routes
