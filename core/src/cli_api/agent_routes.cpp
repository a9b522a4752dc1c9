// /cli/agents: the roster's agents, the registry synchronisation with the maker's backend, and the
// default seat assignments.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/cli_api/cli.hpp"
#include "core/credentials/store.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/sync/sync.hpp"
#include "core/harness_manager/manager.hpp"

namespace kivo::cli_api::agent_routes {

using nlohmann::ordered_json;

namespace {

const ordered_json* member(const ordered_json& body, std::string_view name) { return body_member(body, name); }

std::unexpected<HvError> invalid(std::string_view name) {
  return std::unexpected(HvError::invalid_argument(fmt::format("Missing or invalid '{}'", name)));
}

HttpResponse list_agents(CliRequest& req) {
  auto agents = with_db(req.state, [](db::KivoDb& db) { return db::roster::get_all_agents(db); });
  if (!agents) return cli_err_from_hv(agents.error());
  return cli_ok(db::to_json(*agents));
}

HttpResponse create_agent(CliRequest& req) {
  auto name = required_str(req.body, "name");
  if (!name) return cli_err_from_hv(name.error());
  db::CreateAgentConfig f;
  f.name = *name;
  f.avatar_ref = optional_str(req.body, "avatar_ref").value_or("kivo://content/default-agent.png");
  f.accent_color = optional_str(req.body, "accent_color");
  f.level = optional_i32(req.body, "level").value_or(1);
  const ordered_json* xp = member(req.body, "xp");
  f.xp = xp && xp->is_number() ? xp->get<double>() : 0.0;
  f.avatar_tintable = optional_bool(req.body, "avatar_tintable").value_or(false);
  auto provider = optional_str(req.body, "provider_id");
  if (!provider) provider = optional_str(req.body, "backend_type");
  f.provider_id = provider.value_or("ambrel");
  f.backend_model = optional_str(req.body, "backend_model");
  auto agent = with_db(req.state, [&](db::KivoDb& db) { return db::roster::create_agent_full(db, f); });
  if (!agent) return cli_err_from_hv(agent.error());
  return cli_ok(db::to_json(*agent));
}

HttpResponse get_agent(CliRequest& req) {
  auto agent = with_db(req.state, [&](db::KivoDb& db) { return db::roster::get_agent(db, req.param("id")); });
  if (!agent) return cli_err_from_hv(agent.error());
  return cli_ok(*agent ? db::to_json(**agent) : ordered_json());
}

// The stored agent with the body's members laid over it; the first unacceptable member fails.
HvExpected<db::CreateAgentConfig> merge_agent(const db::Agent& a, const ordered_json& body) {
  db::CreateAgentConfig f{.name = a.name,
                          .avatar_ref = a.avatar_ref,
                          .accent_color = a.accent_color,
                          .level = a.level,
                          .xp = a.xp,
                          .avatar_tintable = a.avatar_tintable,
                          .provider_id = a.provider_id,
                          .backend_model = a.backend_model};
  if (const auto* v = member(body, "name")) {
    if (!v->is_string()) return invalid("name");
    f.name = v->get<std::string>();
  }
  if (const auto* v = member(body, "avatar_ref")) {
    if (!v->is_string()) return invalid("avatar_ref");
    f.avatar_ref = v->get<std::string>();
  }
  if (const auto* v = member(body, "accent_color")) {
    if (v->is_null()) f.accent_color.reset();
    else if (v->is_string()) f.accent_color = v->get<std::string>();
    else return invalid("accent_color");
  }
  if (member(body, "level")) {
    auto level = optional_i32(body, "level");
    if (!level) return invalid("level");
    f.level = *level;
  }
  if (const auto* v = member(body, "xp")) {
    if (!v->is_number()) return invalid("xp");
    f.xp = v->get<double>();
  }
  if (const auto* v = member(body, "avatar_tintable")) {
    if (!v->is_boolean()) return invalid("avatar_tintable");
    f.avatar_tintable = v->get<bool>();
  }
  const ordered_json* provider = member(body, "provider_id");
  if (!provider) provider = member(body, "backend_type");
  if (provider) {
    if (!provider->is_string()) return invalid("provider_id");
    f.provider_id = provider->get<std::string>();
  }
  if (const auto* v = member(body, "backend_model")) {
    if (v->is_null()) f.backend_model.reset();
    else if (v->is_string()) f.backend_model = v->get<std::string>();
    else return invalid("backend_model");
  }
  return f;
}

HttpResponse update_agent(CliRequest& req) {
  const std::string& id = req.param("id");
  auto agent = with_db(req.state, [&](db::KivoDb& db) -> HvExpected<db::Agent> {
    auto stored = db::roster::get_agent(db, id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(HvError::invalid_argument(fmt::format("Agent '{}' not found", id)));
    auto fields = merge_agent(**stored, req.body);
    if (!fields) return std::unexpected(fields.error());
    return db::roster::update_agent_full(db, id, *fields);
  });
  if (!agent) return cli_err_from_hv(agent.error());
  return cli_ok(db::to_json(*agent));
}

HttpResponse delete_agent(CliRequest& req) {
  auto r = with_db(req.state, [&](db::KivoDb& db) { return db::roster::delete_agent(db, req.param("id")); });
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"deleted", true}});
}

// Reloads nothing: stands in when the core runs without a harness manager.
struct NoReload final : db::sync::HarnessReload {
  HvExpected<void> reload() override { return {}; }
};

HttpResponse run_sync(CliRequest& req, bool reset) {
  const CliState& st = req.state;
  if (!st.credentials) return cli_err_from_hv(HvError::message("Credential store is not available"));
  NoReload no_reload;
  db::sync::HarnessReload& reload = st.harness_manager ? static_cast<db::sync::HarnessReload&>(*st.harness_manager) : no_reload;
  db::sync::SyncHost host{.data_root = st.data_dir,
                          .pool = st.db,
                          .credentials = *st.credentials,
                          .harness = reload,
                          .config = *st.config,
                          .options = st.sync ? *st.sync : db::sync::SyncOptions{}};
  auto result = reset ? db::sync::reset_agents_to_registry(host) : db::sync::sync_registry(host);
  if (!result) return cli_err_from_hv(result.error());
  return cli_ok(db::sync::to_json(*result));
}

HttpResponse list_defaults(CliRequest& req) {
  const std::string scope = req.query_value("scope").value_or("party");
  auto rows = with_db(req.state, [&](db::KivoDb& db) { return db::roster::get_default_assignments(db, scope); });
  if (!rows) return cli_err_from_hv(rows.error());
  return cli_ok(db::to_json(*rows));
}

HttpResponse set_default(CliRequest& req) {
  auto scope = required_str(req.body, "scope");
  if (!scope) return cli_err_from_hv(scope.error());
  auto role = required_str(req.body, "role");
  if (!role) return cli_err_from_hv(role.error());
  auto agent_id = required_str(req.body, "agent_id");
  if (!agent_id) return cli_err_from_hv(agent_id.error());
  auto position = optional_i32(req.body, "position");
  if (!position) return cli_err_from_hv(invalid("position").error());
  auto r = with_db(req.state, [&](db::KivoDb& db) {
    return db::roster::set_default_assignment(db, *scope, *role, *agent_id, *position);
  });
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"updated", true}});
}

HttpResponse remove_default(CliRequest& req) {
  auto scope = required_str(req.body, "scope");
  if (!scope) return cli_err_from_hv(scope.error());
  auto role = required_str(req.body, "role");
  if (!role) return cli_err_from_hv(role.error());
  auto agent_id = required_str(req.body, "agent_id");
  if (!agent_id) return cli_err_from_hv(agent_id.error());
  auto r = with_db(req.state, [&](db::KivoDb& db) { return db::roster::remove_default_assignment(db, *scope, *role, *agent_id); });
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"removed", true}});
}

}  // namespace

Router router() {
  Router r;
  r.route({.method = "GET", .pattern = "/", .handler = list_agents});
  r.route({.method = "POST", .pattern = "/", .body = BodyKind::Json, .handler = create_agent});
  r.route({.method = "GET", .pattern = "/:id", .handler = get_agent});
  r.route({.method = "PUT", .pattern = "/:id", .body = BodyKind::Json, .handler = update_agent});
  r.route({.method = "DELETE", .pattern = "/:id", .handler = delete_agent});
  r.route({.method = "POST", .pattern = "/sync", .handler = [](CliRequest& req) { return run_sync(req, false); }});
  r.route({.method = "POST", .pattern = "/reset", .handler = [](CliRequest& req) { return run_sync(req, true); }});
  r.route({.method = "GET", .pattern = "/defaults", .query = {{"scope"}}, .handler = list_defaults});
  r.route({.method = "POST", .pattern = "/defaults", .body = BodyKind::Json, .handler = set_default});
  r.route({.method = "DELETE", .pattern = "/defaults", .body = BodyKind::Json, .handler = remove_default});
  return r;
}

}  // namespace kivo::cli_api::agent_routes
