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

// A null pointer means the body lacks the member, while a JSON null comes back as a pointer to a
// null value. The update handlers below depend on that difference.
const ordered_json* member(const ordered_json& body, std::string_view name) { return body_member(body, name); }

// Returning the bare error wrapper lets functions with different HvExpected types use it directly;
// a handler that needs the error itself calls error() on it.
std::unexpected<HvError> invalid(std::string_view name) {
  return std::unexpected(HvError::invalid_argument(fmt::format("Missing or invalid '{}'", name)));
}

HttpResponse list_agents(CliRequest& req) {
  auto agents = with_db(req.state, [](db::KivoDb& db) { return db::roster::get_all_agents(db); });
  if (!agents) return cli_err_from_hv(agents.error());
  return cli_ok(db::to_json(*agents));
}

// Only `name` is required. The other members are read leniently: a value that is absent or
// unusable falls back to a default, so an `xp` of "12" is stored as 0.0, whereas update_agent
// refuses it.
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
  // `provider_id` wins when both names are given; `backend_type` is consulted only if the first
  // yields nothing, and the built-in default applies last.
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
  // Two layers are unwrapped: the outer result carries a database error, the inner optional says
  // whether the agent exists. An unknown id is therefore a successful reply holding JSON null,
  // unlike in update_agent, which reports an error.
  return cli_ok(*agent ? db::to_json(**agent) : ordered_json());
}

// A present member must be text (or, where `nullable`, null, which clears the value).
HvExpected<void> take_text(const ordered_json& body, std::string_view name, std::string_view reported, std::string& out) {
  // An absent member leaves `out` untouched, so the caller's stored value survives. `reported` is
  // the name used in the error and may differ from the one looked up.
  const auto* v = member(body, name);
  if (!v) return {};
  if (!v->is_string()) return invalid(reported);
  out = v->get<std::string>();
  return {};
}
// Three outcomes for an update: an absent member keeps the stored value, null clears it, and text
// replaces it. Other types are refused.
HvExpected<void> take_nullable_text(const ordered_json& body, std::string_view name, std::optional<std::string>& out) {
  const auto* v = member(body, name);
  if (!v) return {};
  if (v->is_null()) out.reset();
  else if (v->is_string()) out = v->get<std::string>();
  else return invalid(name);
  return {};
}

// The stored agent with the body's members laid over it; the first unacceptable member fails.
HvExpected<db::CreateAgentConfig> merge_agent(const db::Agent& a, const ordered_json& body) {
  // Starts from the stored values so that a partial body changes only what it names: with a stored
  // level of 3, {"level":5} yields level 5 and keeps the name, xp and the rest.
  db::CreateAgentConfig f{.name = a.name,
                          .avatar_ref = a.avatar_ref,
                          .accent_color = a.accent_color,
                          .level = a.level,
                          .xp = a.xp,
                          .avatar_tintable = a.avatar_tintable,
                          .provider_id = a.provider_id,
                          .backend_model = a.backend_model};
  if (auto r = take_text(body, "name", "name", f.name); !r) return std::unexpected(r.error());
  if (auto r = take_text(body, "avatar_ref", "avatar_ref", f.avatar_ref); !r) return std::unexpected(r.error());
  if (auto r = take_nullable_text(body, "accent_color", f.accent_color); !r) return std::unexpected(r.error());
  // Presence is tested first because optional_i32 returns an empty result both for a missing
  // member and for one it cannot read; only the second is an error.
  if (member(body, "level")) {
    auto level = optional_i32(body, "level");
    if (!level) return invalid("level");
    f.level = *level;
  }
  if (const auto* v = member(body, "xp")) {
    // Integers and fractions both count as numbers, so 2 and 2.5 are accepted and stored as
    // double.
    if (!v->is_number()) return invalid("xp");
    f.xp = v->get<double>();
  }
  if (const auto* v = member(body, "avatar_tintable")) {
    if (!v->is_boolean()) return invalid("avatar_tintable");
    f.avatar_tintable = v->get<bool>();
  }
  // `backend_type` stands in only when `provider_id` is absent; either way a refusal names provider_id.
  std::string provider = f.provider_id.value_or("");
  // With neither name in the body, take_text finds nothing and `provider` keeps the stored value.
  // With both, `backend_type` is not looked at, even if it is malformed.
  if (auto r = take_text(body, member(body, "provider_id") ? "provider_id" : "backend_type", "provider_id", provider); !r) {
    return std::unexpected(r.error());
  }
  f.provider_id = provider;
  if (auto r = take_nullable_text(body, "backend_model", f.backend_model); !r) return std::unexpected(r.error());
  return f;
}

HttpResponse update_agent(CliRequest& req) {
  const std::string& id = req.param("id");
  // Loading, merging and writing happen inside one with_db call, and a refused member returns
  // before update_agent_full, so a bad body writes nothing.
  auto agent = with_db(req.state, [&](db::KivoDb& db) -> HvExpected<db::Agent> {
    auto stored = db::roster::get_agent(db, id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(HvError::invalid_argument(fmt::format("Agent '{}' not found", id)));
    auto fields = merge_agent(**stored, req.body);
    if (!fields) return std::unexpected(fields.error());
    // A present backend_endpoint is text or null (null and blank text clear it).
    std::optional<std::optional<std::string>> endpoint;
    // The outer optional records whether the member was present, the inner one its value. Absent
    // leaves the outer empty, null gives an outer holding an empty inner, and text fills both.
    if (const auto* v = member(req.body, "backend_endpoint")) {
      if (!v->is_null() && !v->is_string()) return invalid("backend_endpoint");
      endpoint.emplace(v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt);
    }
    return db::roster::update_agent_full(db, id, *fields, endpoint);
  });
  if (!agent) return cli_err_from_hv(agent.error());
  return cli_ok(db::to_json(*agent));
}

HttpResponse delete_agent(CliRequest& req) {
  auto r = with_db(req.state, [&](db::KivoDb& db) { return db::roster::delete_agent(db, req.param("id")); });
  if (!r) return cli_err_from_hv(r.error());
  // Sent whenever delete_agent reports no error; the reply does not say whether a row was there.
  return cli_ok({{"deleted", true}});
}

// Reloads nothing: stands in when the core runs without a harness manager.
struct NoReload final : db::sync::HarnessReload {
  HvExpected<void> reload() override { return {}; }
};

HttpResponse run_sync(CliRequest& req, bool reset) {
  const CliState& st = req.state;
  // Checked up front because the host below dereferences the credential store.
  if (!st.credentials) return cli_err_from_hv(HvError::message("Credential store is not available"));
  // Must outlive the sync call, since `reload` may refer to this local object.
  NoReload no_reload;
  // The cast gives both branches the common base type, which the conditional operator needs to
  // yield one reference to either object.
  db::sync::HarnessReload& reload = st.harness_manager ? static_cast<db::sync::HarnessReload&>(*st.harness_manager) : no_reload;
  db::sync::SyncHost host{.data_root = st.data_dir,
                          .pool = st.db,
                          .credentials = *st.credentials,
                          .harness = reload,
                          .config = *st.config,
                          .options = st.sync ? *st.sync : db::sync::SyncOptions{},
                          .shipped_catalog = st.shipped_catalog};
  // Both operations take the same host and return a result that is serialised alike; `reset` only
  // selects which one runs.
  auto result = reset ? db::sync::reset_agents_to_registry(host) : db::sync::sync_registry(host);
  if (!result) return cli_err_from_hv(result.error());
  return cli_ok(db::sync::to_json(*result));
}

HttpResponse list_defaults(CliRequest& req) {
  // Without a `scope` query value the assignments of "party" are listed.
  const std::string scope = req.query_value("scope").value_or("party");
  auto rows = with_db(req.state, [&](db::KivoDb& db) { return db::roster::get_default_assignments(db, scope); });
  if (!rows) return cli_err_from_hv(rows.error());
  return cli_ok(db::to_json(*rows));
}

// A seat's scope, role and agent id, read in that order.
struct Seat {
  std::string scope, role, agent_id;
};
HvExpected<Seat> read_seat(const ordered_json& body) {
  Seat seat;
  // Pairs each member name with the field it fills. The loop stops at the first failure, so with
  // both `role` and `agent_id` missing the error concerns `role`. Setting and removing share this
  // reader and so refuse the same bodies.
  for (auto [name, out] : {std::pair{"scope", &seat.scope}, std::pair{"role", &seat.role}, std::pair{"agent_id", &seat.agent_id}}) {
    auto v = required_str(body, name);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  return seat;
}

HttpResponse set_default(CliRequest& req) {
  auto seat = read_seat(req.body);
  if (!seat) return cli_err_from_hv(seat.error());
  auto position = optional_i32(req.body, "position");
  // Position has no default: a missing or unreadable one is refused before the database is
  // touched. Seat errors are reported ahead of it.
  if (!position) return cli_err_from_hv(invalid("position").error());
  auto r = with_db(req.state, [&](db::KivoDb& db) {
    return db::roster::set_default_assignment(db, seat->scope, seat->role, seat->agent_id, *position);
  });
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"updated", true}});
}

// Scope, role and agent id are enough to name the assignment to remove, so a `position` in the
// body is ignored.
HttpResponse remove_default(CliRequest& req) {
  auto seat = read_seat(req.body);
  if (!seat) return cli_err_from_hv(seat.error());
  auto r = with_db(req.state,
                   [&](db::KivoDb& db) { return db::roster::remove_default_assignment(db, seat->scope, seat->role, seat->agent_id); });
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"removed", true}});
}

}  // namespace

// Patterns are relative to the /cli/agents prefix. Each route whose handler reads req.body is
// registered with BodyKind::Json, and a new one should follow suit.
Router router() {
  Router r;
  r.route({.method = "GET", .pattern = "/", .handler = list_agents});
  r.route({.method = "POST", .pattern = "/", .body = BodyKind::Json, .handler = create_agent});
  r.route({.method = "GET", .pattern = "/:id", .handler = get_agent});
  r.route({.method = "PUT", .pattern = "/:id", .body = BodyKind::Json, .handler = update_agent});
  r.route({.method = "DELETE", .pattern = "/:id", .handler = delete_agent});
  // Sync and reset share run_sync; the lambdas fix its flag because a handler takes only the
  // request.
  r.route({.method = "POST", .pattern = "/sync", .handler = [](CliRequest& req) { return run_sync(req, false); }});
  r.route({.method = "POST", .pattern = "/reset", .handler = [](CliRequest& req) { return run_sync(req, true); }});
  // Declares `scope`, the one query value list_defaults reads.
  r.route({.method = "GET", .pattern = "/defaults", .query = {{"scope"}}, .handler = list_defaults});
  r.route({.method = "POST", .pattern = "/defaults", .body = BodyKind::Json, .handler = set_default});
  // This DELETE carries a JSON body because a seat is identified by three members rather than by a
  // single id in the path.
  r.route({.method = "DELETE", .pattern = "/defaults", .body = BodyKind::Json, .handler = remove_default});
  return r;
}

}  // namespace kivo::cli_api::agent_routes
