// /cli/loadouts: an agent's loadouts, their tuning, and the skills and integrations equipped on
// them. The tuning route writes only the columns of its own fixed table, and checks every member
// before it writes any: a refused request changes nothing.
#include <fmt/core.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/db/roster/agents.hpp"
#include "core/db/roster/loadouts.hpp"
#include "integration_support.hpp"

namespace kivo::cli_api::loadout_routes {

using nlohmann::ordered_json;
namespace roster = db::roster;

namespace {

// Each kind picks one validation branch in check_field and so fixes which JSON types a tuning
// member accepts and which alternative of TuningValue it becomes.
enum class FieldKind : uint8_t { Name, Real, Int32, Int64, Flag, Text, StopSequences };

struct TuningField {
  std::string_view name;
  FieldKind kind;
};

// This table is the allow-list for the tuning route: check_field refuses a key that has no entry
// here, so a new tunable column needs a row as well as a kind that validates it. Request keys are
// compared exactly, so "Top_P" does not match "top_p".
constexpr TuningField kTuningFields[] = {
    {"name", FieldKind::Name},
    {"temperature", FieldKind::Real},
    {"top_p", FieldKind::Real},
    {"min_p", FieldKind::Real},
    {"frequency_penalty", FieldKind::Real},
    {"presence_penalty", FieldKind::Real},
    {"repetition_penalty", FieldKind::Real},
    {"max_tokens", FieldKind::Int32},
    {"top_k", FieldKind::Int32},
    {"repetition_context_size", FieldKind::Int32},
    {"seed", FieldKind::Int64},
    {"reasoning", FieldKind::Flag},
    {"system_prompt", FieldKind::Text},
    {"reasoning_effort", FieldKind::Text},
    {"stop_sequences", FieldKind::StopSequences},
};

// One checked change: the loadout's new name, or a value for one tuning column.
struct TuningChange {
  // The view points at the literal in kTuningFields rather than at the request's key, so it stays
  // valid for as long as the program runs.
  std::string_view column;  // "name" renames
  // std::monostate stands for a JSON null. A rename always holds a string, which update_tuning
  // relies on when it calls std::get.
  roster::TuningValue value;
};

std::unexpected<HvError> refuse(std::string text) { return std::unexpected(HvError::invalid_argument(std::move(text))); }

// A JSON integer within the signed 64-bit range, else none.
std::optional<int64_t> as_i64(const ordered_json& v) {
  // The unsigned test has to come first because nlohmann also reports unsigned numbers as
  // integers, and reading a large one as int64_t would change its value. 9223372036854775807
  // passes, while 9223372036854775808 gives none.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  // Negative integers arrive here. A number parsed as floating point, such as 3.0, fails both
  // tests and gives none even though its value is whole.
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// Turns one member of the request body into a change without touching the database, so
// update_tuning can check the whole body before it opens a connection. An unknown key or a wrong
// JSON type gives an invalid-argument error that names the member.
HvExpected<TuningChange> check_field(const std::string& key, const ordered_json& v) {
  const TuningField* field = nullptr;
  for (const auto& f : kTuningFields)
    if (f.name == key) field = &f;
  if (!field) return refuse(fmt::format("Unsupported tuning field '{}'", key));
  // The value starts as monostate, so returning the change untouched means "no value" for that
  // column.
  TuningChange change{field->name, std::monostate{}};
  // The name is handled ahead of the null test below, so {"name": null} is refused as not being a
  // string, whereas {"seed": null} is accepted.
  if (field->kind == FieldKind::Name) {
    if (!v.is_string()) return refuse("name must be a string");
    change.value = v.get<std::string>();
    return change;
  }
  if (v.is_null()) return change;
  switch (field->kind) {
    case FieldKind::Real:
      // is_number accepts integers as well as fractions, so a temperature of 1 is taken and stored
      // as 1.0.
      if (!v.is_number()) return refuse(fmt::format("{} must be a number", key));
      change.value = v.get<double>();
      break;
    case FieldKind::Int32: {
      auto i = as_i64(v);
      if (!i) return refuse(fmt::format("{} must be an integer", key));
      // The value is still 64 bits wide here, so the comparison itself cannot overflow. For
      // max_tokens, 2147483647 passes and 2147483648 is out of range; a number beyond the signed
      // 64-bit range has already failed above as not an integer.
      if (*i < std::numeric_limits<int32_t>::min() || *i > std::numeric_limits<int32_t>::max()) {
        return refuse(fmt::format("{} is out of range", key));
      }
      change.value = *i;
      break;
    }
    case FieldKind::Int64: {
      auto i = as_i64(v);
      if (!i) return refuse("seed must be an integer");
      change.value = *i;
      break;
    }
    case FieldKind::Flag:
      if (!v.is_boolean()) return refuse("reasoning must be boolean");
      // The flag travels as the integer 1 or 0, sharing the int64_t alternative with the integer
      // columns. Only JSON true and false get this far; the number 1 is refused.
      change.value = int64_t{v.get<bool>() ? 1 : 0};
      break;
    case FieldKind::Text:
      if (!v.is_string()) return refuse(fmt::format("{} must be a string", key));
      change.value = v.get<std::string>();
      break;
    case FieldKind::StopSequences:
      // A string is kept exactly as sent, while an array is serialized to its compact JSON text,
      // so ["a", "b"] becomes the string ["a","b"]. Either way the column receives text.
      if (v.is_string()) change.value = v.get<std::string>();
      else if (v.is_array()) change.value = v.dump();
      else return refuse("stop_sequences must be a string or JSON array");
      break;
    // Names have returned before the switch; the case keeps the switch covering every FieldKind.
    case FieldKind::Name:
      break;
  }
  return change;
}

// Loadouts are read with one query per agent on the same connection, and agents keep the order
// get_all_agents gave them. An error on any agent discards the list built so far, so a client gets
// the complete list or an error.
HttpResponse list_loadouts(CliRequest& req) {
  auto out = with_db(req.state, [](db::KivoDb& db) -> HvExpected<ordered_json> {
    auto agents = roster::get_all_agents(db);
    if (!agents) return std::unexpected(agents.error());
    ordered_json list = ordered_json::array();
    for (const auto& a : *agents) {
      auto loadouts = roster::get_loadouts(db, a.id);
      if (!loadouts) return std::unexpected(loadouts.error());
      ordered_json e = ordered_json::object();
      e["agent"] = db::to_json(a);
      e["loadouts"] = db::to_json(*loadouts);
      list.push_back(std::move(e));
    }
    return list;
  });
  if (!out) return cli_err_from_hv(out.error());
  return cli_ok(*out);
}

HttpResponse create_loadout(CliRequest& req) {
  auto agent_id = required_str(req.body, "agent_id");
  if (!agent_id) return cli_err_from_hv(agent_id.error());
  // The default applies only when optional_str finds no value; agent_id has no default, and its
  // absence ends the request before a connection is taken.
  const std::string name = optional_str(req.body, "name").value_or("New Loadout");
  auto l = with_db(req.state, [&](db::KivoDb& db) { return roster::create_loadout(db, *agent_id, name); });
  if (!l) return cli_err_from_hv(l.error());
  return cli_ok(db::to_json(*l));
}

// Answers routes whose store call returns nothing but success or an error. The value is a constant
// chosen by the route, not a state read back: equipping answers {"equipped": true} and unequipping
// {"equipped": false}.
HttpResponse fixed(const HvExpected<void>& r, std::string_view key, bool value) {
  if (!r) return cli_err_from_hv(r.error());
  ordered_json out = ordered_json::object();
  out[std::string(key)] = value;
  return cli_ok(out);
}

// Works in two passes: every member is checked into a list, then the list is written in one
// transaction. An empty object passes both with nothing to write and simply returns the loadout as
// it stands.
HttpResponse update_tuning(CliRequest& req) {
  if (!req.body.is_object()) return cli_err_from_hv(HvError::invalid_argument("Expected JSON object payload"));
  std::vector<TuningChange> changes;
  for (const auto& [key, value] : req.body.items()) {
    auto c = check_field(key, value);
    if (!c) return cli_err_from_hv(c.error());
    changes.push_back(std::move(*c));
  }
  const std::string& id = req.param("id");
  auto l = with_db(req.state, [&](db::KivoDb& db) -> HvExpected<std::optional<db::AgentLoadout>> {
    auto written = in_transaction(db, [&]() -> HvExpected<void> {
      for (const auto& c : changes) {
        // Renaming has its own store call, and std::get cannot throw here because check_field lets
        // only strings through for "name".
        auto r = c.column == "name" ? roster::rename_loadout(db, id, std::get<std::string>(c.value))
                                    : roster::update_loadout_field(db, id, c.column, c.value);
        // Returning the error hands in_transaction a failure instead of a success, and skips the
        // remaining changes.
        if (!r) return r;
      }
      return {};
    });
    if (!written) return std::unexpected(written.error());
    // The loadout is read back after the transaction has succeeded, so the answer shows the stored
    // row.
    return roster::get_loadout(db, id);
  });
  if (!l) return cli_err_from_hv(l.error());
  // An id without a loadout gives JSON null in a successful answer, since a default-constructed
  // ordered_json is null.
  return cli_ok(*l ? db::to_json(**l) : ordered_json());
}

HttpResponse list_skills(CliRequest& req) {
  auto rows = with_db(req.state, [&](db::KivoDb& db) { return roster::get_loadout_skills(db, req.param("id")); });
  if (!rows) return cli_err_from_hv(rows.error());
  return cli_ok(db::to_json(*rows));
}

HttpResponse list_integrations(CliRequest& req) {
  auto rows = with_integrations(req.state, [&](integration::IntegrationManager& m) { return m.get_loadout_integrations(req.param("id")); });
  if (!rows) return cli_err_from_hv(rows.error());
  ordered_json out = ordered_json::array();
  // Integrations go through to_public_json one by one, unlike the skills, which db::to_json
  // converts as a whole list.
  for (const auto& i : *rows) out.push_back(integration::to_public_json(i));
  return cli_ok(out);
}

}  // namespace

// The names after the colons must match the strings the handlers pass to req.param. Handlers that
// read req.body are registered with BodyKind::Json; activating and equipping take everything from
// the path and declare no body.
Router router() {
  Router r;
  r.route({.method = "GET", .pattern = "/", .handler = list_loadouts});
  r.route({.method = "POST", .pattern = "/", .body = BodyKind::Json, .handler = create_loadout});
  r.route({.method = "DELETE", .pattern = "/:id", .handler = [](CliRequest& req) {
             return fixed(with_db(req.state, [&](db::KivoDb& db) { return roster::delete_loadout(db, req.param("id")); }), "deleted",
                          true);
           }});
  r.route({.method = "PUT", .pattern = "/:id/activate", .handler = [](CliRequest& req) {
             return fixed(with_db(req.state, [&](db::KivoDb& db) { return roster::set_active_loadout(db, req.param("id")); }), "active",
                          true);
           }});
  r.route({.method = "PUT", .pattern = "/:id/tuning", .body = BodyKind::Json, .handler = update_tuning});
  r.route({.method = "GET", .pattern = "/:id/skills", .handler = list_skills});
  r.route({.method = "POST", .pattern = "/:id/skills/:skill_id", .handler = [](CliRequest& req) {
             return fixed(with_db(req.state,
                                  [&](db::KivoDb& db) { return roster::equip_skill(db, req.param("id"), req.param("skill_id")); }),
                          "equipped", true);
           }});
  r.route({.method = "DELETE", .pattern = "/:id/skills/:skill_id", .handler = [](CliRequest& req) {
             return fixed(with_db(req.state,
                                  [&](db::KivoDb& db) { return roster::unequip_skill(db, req.param("id"), req.param("skill_id")); }),
                          "equipped", false);
           }});
  r.route({.method = "GET", .pattern = "/:id/integrations", .handler = list_integrations});
  // Integration routes use with_integrations instead of with_db, so they answer with an error when
  // the state has no credential store, while the skill routes do not depend on one.
  r.route({.method = "POST", .pattern = "/:id/integrations/:int_id", .handler = [](CliRequest& req) {
             return fixed(with_integrations(req.state,
                                            [&](integration::IntegrationManager& m) {
                                              return m.equip_to_loadout(req.param("id"), req.param("int_id"));
                                            }),
                          "equipped", true);
           }});
  r.route({.method = "DELETE", .pattern = "/:id/integrations/:int_id", .handler = [](CliRequest& req) {
             return fixed(with_integrations(req.state,
                                            [&](integration::IntegrationManager& m) {
                                              return m.unequip_from_loadout(req.param("id"), req.param("int_id"));
                                            }),
                          "equipped", false);
           }});
  return r;
}

}  // namespace kivo::cli_api::loadout_routes
