// /cli/harnesses: the harness definitions with their connection states, discovery of harness
// programs on this machine, hook setup, connecting and disconnecting WebSocket harnesses, the
// stored program path, and running a harness program.
#include <fmt/core.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <unordered_map>

#include "base/text.hpp"
#include "base/json_nesting.hpp"
#include "core/cli_api/cli.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/harness/discovery.hpp"
#include "core/harness/process.hpp"
#include "core/harness/setup.hpp"
#include "core/harness_manager/manager.hpp"

namespace kivo::cli_api::harness_routes {

using nlohmann::ordered_json;
using harness::HarnessId;

namespace {

// Turns the id text into the enum that discovery and setup work with; an unknown text becomes an
// invalid-argument error that quotes it.
HvExpected<HarnessId> parse_harness_id(const std::string& text) {
  auto id = harness::harness_id_from_text(text);
  if (!id) return std::unexpected(HvError::invalid_argument(fmt::format("Unknown harness id '{}'", text)));
  return *id;
}

// The manager is optional in the state. Connect and disconnect cannot work without it and answer
// with this error, while the two status reads answer null instead.
HttpResponse no_manager() { return cli_err_from_hv(HvError::message("Harness manager is not running")); }

// The stored definitions decide which entries appear and in what order. A status whose id has no
// definition is left out.
HttpResponse list_harnesses(CliRequest& req) {
  std::vector<harness_manager::HarnessStatus> statuses;
  if (req.state.harness_manager) statuses = req.state.harness_manager->list_statuses();
  auto defs = with_db(req.state, [](db::KivoDb& db) { return db::harness::get_all_harnesses(db); });
  if (!defs) return cli_err_from_hv(defs.error());
  std::unordered_map<std::string, const harness_manager::HarnessStatus*> by_id;
  // The map holds pointers into `statuses`, so that vector must not change until the loop below is
  // done. If an id came twice, emplace would keep the first.
  for (const auto& s : statuses) by_id.emplace(s.harness_id, &s);
  ordered_json out = ordered_json::array();
  for (const auto& d : *defs) {
    ordered_json e = ordered_json::object();
    e["harness"] = db::to_json(d);
    auto it = by_id.find(d.id);
    // A harness without a status gets null, as every harness does when no manager is running.
    e["status"] = it == by_id.end() ? ordered_json() : harness_manager::status_value(*it->second);
    out.push_back(std::move(e));
  }
  return cli_ok(out);
}

HttpResponse discover_harnesses(CliRequest& req) {
  // With an id the answer is one object of id and paths; without one it is the list for all
  // harnesses. A harness_id that is not a string counts as absent and so gives the full list.
  if (auto text = optional_str(req.body, "harness_id")) {
    auto id = parse_harness_id(*text);
    if (!id) return cli_err_from_hv(id.error());
    ordered_json out = ordered_json::object();
    out["harness_id"] = *text;
    out["paths"] = harness::discover_paths(*id);
    return cli_ok(out);
  }
  return cli_ok(base::json::parse_ordered(harness::discovery_list_json(harness::discover_all())));
}

// A missing manager and an id it has no status for both answer null with "ok": true. The id is not
// checked against the known harness ids.
HttpResponse get_status(CliRequest& req) {
  if (!req.state.harness_manager) return cli_ok(ordered_json());
  auto s = req.state.harness_manager->get_status(req.param("id"));
  return cli_ok(s ? harness_manager::status_value(*s) : ordered_json());
}

// Serves both the configure and the unconfigure route; the flag picks the call and is echoed as
// the resulting "configured" value.
HttpResponse setup(CliRequest& req, bool configure) {
  auto id = parse_harness_id(req.param("id"));
  if (!id) return cli_err_from_hv(id.error());
  const auto& root = req.state.data_dir;
  auto r = configure ? harness::setup::configure_harness(*id, root) : harness::setup::unconfigure_harness(*id, root);
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"configured", configure}});
}

// The id goes to the manager as plain text, without parse_harness_id, so it is the manager's own
// error that reports an unsuitable one.
HttpResponse connect_harness(CliRequest& req) {
  if (!req.state.harness_manager) return no_manager();
  if (auto r = req.state.harness_manager->open_connection(req.param("id")); !r) return cli_err_from_hv(r.error());
  return cli_ok({{"connected", true}});
}

HttpResponse disconnect_harness(CliRequest& req) {
  if (!req.state.harness_manager) return no_manager();
  if (auto r = req.state.harness_manager->disconnect(req.param("id")); !r) return cli_err_from_hv(r.error());
  return cli_ok({{"connected", false}});
}

HttpResponse not_found(const std::string& id) {
  return cli_err_from_hv(HvError::invalid_argument(fmt::format("Harness '{}' not found", id)));
}

// A path for a harness without a definition is refused, not reported as stored.
HttpResponse set_path(CliRequest& req) {
  const std::string& id = req.param("id");
  // An absent, null or non-string member all become "no path", which is handed to the store in
  // place of a text.
  const auto path = optional_str(req.body, "configured_binary_path");
  // The lookup and the write share one with_db call. The bool separates the outcomes: an error is
  // a database failure, false a missing definition, true a stored path.
  auto found = with_db(req.state, [&](db::KivoDb& db) -> HvExpected<bool> {
    auto def = db::harness::get_harness(db, id);
    if (!def) return std::unexpected(def.error());
    if (!*def) return false;
    if (auto r = db::harness::set_harness_configured_binary_path(db, id, path); !r) return std::unexpected(r.error());
    return true;
  });
  if (!found) return cli_err_from_hv(found.error());
  if (!*found) return not_found(id);
  return cli_ok({{"updated", true}});
}

HttpResponse run_command(CliRequest& req) {
  const std::string& id = req.param("id");
  auto def = with_db(req.state, [&](db::KivoDb& db) { return db::harness::get_harness(db, id); });
  if (!def) return cli_err_from_hv(def.error());
  if (!*def) return not_found(id);
  std::string program;
  // The configured path is trimmed first, so "  /opt/tool  " runs as "/opt/tool", and a path of
  // spaces alone becomes empty and falls back to binary_name.
  if (const auto& p = (*def)->configured_binary_path) program = std::string(base::trim_unicode(*p));
  if (program.empty()) program = (*def)->binary_name;
  // This guards the fallback: binary_name may itself be blank, and there would then be no program
  // to start.
  if (base::trim_unicode(program).empty()) {
    return cli_err_from_hv(HvError::invalid_argument(fmt::format("Harness '{}' has no configured binary path", id)));
  }
  std::vector<std::string> args;
  // Entries that are not strings are skipped without an error, so ["-v", 3, "x"] runs with the two
  // arguments "-v" and "x". A member that is not an array means no arguments.
  if (const auto* a = body_member(req.body, "args"); a && a->is_array())
    for (const auto& e : *a)
      if (e.is_string()) args.push_back(e.get<std::string>());
  std::map<std::string, std::string> env;
  if (const auto* o = body_member(req.body, "env"); o && o->is_object())
    for (const auto& [k, v] : o->items())
      if (v.is_string()) env[k] = v.get<std::string>();
  // The program starts after the with_db call has returned, so a long run does not take place
  // inside it. There is no error branch: the envelope says ok whatever the result holds, and a
  // client must read the result itself.
  auto result = harness::run_harness_command(program, args, env);
  return cli_ok(base::json::parse_ordered(harness::command_result_json(result)));
}

}  // namespace

// "/" answers at the prefix itself. "/discover" has one segment and the "/:id/..." patterns have
// two, so a harness id cannot collide with it.
Router router() {
  Router r;
  r.route({.method = "GET", .pattern = "/", .handler = list_harnesses});
  r.route({.method = "POST", .pattern = "/discover", .body = BodyKind::Json, .handler = discover_harnesses});
  r.route({.method = "GET", .pattern = "/:id/status", .handler = get_status});
  r.route({.method = "POST", .pattern = "/:id/configure", .handler = [](CliRequest& req) { return setup(req, true); }});
  r.route({.method = "POST", .pattern = "/:id/unconfigure", .handler = [](CliRequest& req) { return setup(req, false); }});
  r.route({.method = "POST", .pattern = "/:id/connect", .handler = connect_harness});
  r.route({.method = "POST", .pattern = "/:id/disconnect", .handler = disconnect_harness});
  r.route({.method = "PUT", .pattern = "/:id/path", .body = BodyKind::Json, .handler = set_path});
  r.route({.method = "POST", .pattern = "/:id/run", .body = BodyKind::Json, .handler = run_command});
  return r;
}

}  // namespace kivo::cli_api::harness_routes
