// Loadouts: an agent's named presets, their tuning columns, skills and MCP servers.
#include <fmt/core.h>

#include <array>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/loadouts.hpp"
#include "core/inference/types.hpp"
#include "core/party/model.hpp"
#include "roster/access.hpp"

namespace {

using glue::call;
using glue::fail;
using kivo::db::KivoDb;
namespace store = kivo::db::roster;
namespace bj = base::json;

// The JSON type each tuning column takes, and the name its refusal uses.
enum class Takes { Float, Int32, Int64, Bool, Text };

// The name serves twice: it is matched against the field the caller passes, and it is the column
// name handed to the store.
struct Column {
  std::string_view name;
  Takes takes;
};

// Integer columns read back as 32-bit values take no more; the seed takes 64 bits.
constexpr std::array<Column, 14> kColumns{{{"temperature", Takes::Float},
                                           {"max_tokens", Takes::Int32},
                                           {"top_p", Takes::Float},
                                           {"top_k", Takes::Int32},
                                           {"min_p", Takes::Float},
                                           {"frequency_penalty", Takes::Float},
                                           {"presence_penalty", Takes::Float},
                                           {"repetition_penalty", Takes::Float},
                                           {"repetition_context_size", Takes::Int32},
                                           {"stop_sequences", Takes::Text},
                                           {"seed", Takes::Int64},
                                           {"reasoning", Takes::Bool},
                                           {"reasoning_effort", Takes::Text},
                                           {"system_prompt", Takes::Text}}};

// Both integer widths share one wording, so a max_tokens value too large for 32 bits and a seed
// that is not a number both start with "Invalid int value: ". The reader's message that follows
// tells them apart.
std::string_view refusal(Takes t) {
  switch (t) {
    case Takes::Float: return "Invalid float value: ";
    case Takes::Int32:
    case Takes::Int64: return "Invalid int value: ";
    case Takes::Bool: return "Invalid bool value: ";
    case Takes::Text: return "Invalid string value: ";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on that path
  // as well.
  return "Invalid value: ";
}

// Brings the readers' result types down to what TuningValue holds: true becomes 1 and false 0, a
// 32-bit integer is widened to int64_t, and a float or a text is moved in as it is. A reader's
// error passes through as its text.
template <class T>
std::expected<store::TuningValue, std::string> widen(bj::ReadResult<T> v) {
  if (!v) return std::unexpected(v.error().to_string());
  if constexpr (std::is_same_v<T, bool>) return store::TuningValue(int64_t{*v ? 1 : 0});
  else if constexpr (std::is_integral_v<T>) return store::TuningValue(int64_t{*v});
  else return store::TuningValue(std::move(*v));
}

// The column's value from its JSON text (null clears it); the error is the reader's message.
std::expected<store::TuningValue, std::string> read_value(Takes takes, std::string_view json) {
  auto doc = bj::parse(json);
  if (!doc) return std::unexpected(doc.error().to_string());
  // The parser reports what follows the first value separately. For "5 6" the root is 5 and the 6
  // is trailing, so without this check the text would be taken as 5.
  if (doc->trailing) return std::unexpected(doc->trailing->to_string());
  const bj::Node& n = doc->root;
  // Null is handled before the column's type is looked at, so any column can be cleared, and the
  // empty value never meets a typed reader that would refuse it.
  if (n.is_null()) return store::TuningValue{};
  switch (takes) {
    case Takes::Float: return widen(bj::read_f64(n));
    // The width matters at the limit: 2147483648 does not fit a 32-bit column such as top_k, but
    // it does fit the seed, which is read as 64 bits below.
    case Takes::Int32: return widen(bj::read_i32(n));
    case Takes::Int64: return widen(bj::read_i64(n));
    case Takes::Bool: return widen(bj::read_bool(n));
    case Takes::Text: return widen(bj::read_string(n));
  }
  return std::unexpected(std::string("unsupported column"));
}


// The tuning fields the agent's requests leave out. A model the seat cannot resolve (no provider,
// model, access mode or catalog row) has nothing that says what it refuses; its turn fails on its
// own with the reason, so here it refuses nothing. Store failures stay failures.
kivo::HvExpected<std::vector<std::string>> refused_by(KivoDb& db, const kivo::db::Agent& agent) {
  std::vector<std::string> out;
  // For an agent with a harness the answer needs no model: it is the column table without
  // system_prompt, so 13 of the 14 names, in table order. A column added to the table joins this
  // answer by itself.
  if (agent.harness_id) {
    for (const Column& c : kColumns)
      if (c.name != "system_prompt") out.emplace_back(c.name);
    return out;
  }
  auto model = kivo::party::resolve_model(db, agent, {});
  if (!model) {
    // Only this kind of error becomes an empty list. Any other kind goes back to the caller, so a
    // database failure is not mistaken for a model that refuses nothing.
    if (model.error().kind() == kivo::HvErrorKind::InvalidArgument) return out;
    return std::unexpected(model.error());
  }
  return kivo::inference::unsupported_parameters(*model);
}

// A link change of (loadout, skill): false with the common texts or `prefix` and the reason.
template <class Write>
bool skill_link(const char* loadout_id, const char* skill_id, std::string_view prefix, Write write) {
  // Both ids are checked before a connection is taken, and write receives them in this order,
  // loadout first. Swapping the pairs would swap the ids in the equip, unequip and eager calls
  // alike.
  auto args = glue::roster::required_texts({{loadout_id, "loadout_id"}, {skill_id, "skill_id"}});
  if (!args) return fail(false, args.error());
  return glue::roster::write_ran(prefix, [&](KivoDb& db) { return write(db, (*args)[0], (*args)[1]); });
}

}  // namespace

extern "C" {

char* glue_get_loadouts(const char* agent_id) {
  return call("glue_get_loadouts", (char*)nullptr, [&] {
    return glue::roster::read_by(agent_id, "agent_id", [](KivoDb& db, const std::string& id) { return store::get_loadouts(db, id); });
  });
}

char* glue_get_active_loadout(const char* agent_id) {
  return call("glue_get_active_loadout", (char*)nullptr, [&] {
    return glue::roster::read_by(agent_id, "agent_id", [](KivoDb& db, const std::string& id) { return store::get_active_loadout(db, id); });
  });
}

char* glue_get_loadout(const char* loadout_id) {
  return call("glue_get_loadout", (char*)nullptr, [&] {
    return glue::roster::read_by(loadout_id, "loadout_id", [](KivoDb& db, const std::string& id) { return store::get_loadout(db, id); });
  });
}

char* glue_create_loadout(const char* agent_id, const char* name) {
  return call("glue_create_loadout", (char*)nullptr, [&]() -> char* {
    // With both arguments bad, the message is about agent_id, since the texts are checked in list
    // order.
    auto args = glue::roster::required_texts({{agent_id, "agent_id"}, {name, "name"}});
    if (!args) return fail((char*)nullptr, args.error());
    return glue::roster::read_json("Create error: ", [&](KivoDb& db) { return store::create_loadout(db, (*args)[0], (*args)[1]); });
  });
}

// loadout_id names the loadout to copy from and new_name is for the copy. The JSON returned is
// what the store gives back for the duplication.
char* glue_duplicate_loadout(const char* loadout_id, const char* new_name) {
  return call("glue_duplicate_loadout", (char*)nullptr, [&]() -> char* {
    auto args = glue::roster::required_texts({{loadout_id, "loadout_id"}, {new_name, "new_name"}});
    if (!args) return fail((char*)nullptr, args.error());
    return glue::roster::read_json("Duplicate error: ", [&](KivoDb& db) { return store::duplicate_loadout(db, (*args)[0], (*args)[1]); });
  });
}

// Fails without a reason in every case handled here: an unreadable id or name, no connection, or a
// store error. Callers have only the false to go by.
bool glue_rename_loadout(const char* loadout_id, const char* name) {
  return call("glue_rename_loadout", false, [&] {
    auto id = glue::optional_text(loadout_id);
    auto text = glue::optional_text(name);
    if (!id || !text) return false;
    return glue::roster::write_ran(std::nullopt,
                                   [&](KivoDb& db) { return store::rename_loadout(db, std::string(*id), std::string(*text)); });
  });
}

// An unreadable id fails silently, but a connection or store failure sets the last error. After a
// false, the last error may thus be left over from an earlier call.
bool glue_delete_loadout(const char* loadout_id) {
  return call("glue_delete_loadout", false, [&] {
    auto id = glue::optional_text(loadout_id);
    if (!id) return false;
    return glue::roster::write_ran("Delete error: ", [&](KivoDb& db) { return store::delete_loadout(db, std::string(*id)); });
  });
}

// Only the loadout is named, so the store has to work out from it which agent's active loadout
// changes. No failure here sets a reason.
bool glue_set_active_loadout(const char* loadout_id) {
  return call("glue_set_active_loadout", false, [&] {
    auto id = glue::optional_text(loadout_id);
    if (!id) return false;
    return glue::roster::write_ran(std::nullopt, [&](KivoDb& db) { return store::set_active_loadout(db, std::string(*id)); });
  });
}

// The checks run from cheap to costly: the arguments, the field name, the value, then the store.
// With field "top_k" and value "40", the table gives Int32, the reader gives 40, and the store
// receives it as a 64-bit integer. A connection or store failure after that returns false with no
// reason.
bool glue_update_loadout_field(const char* loadout_id, const char* field, const char* value_json) {
  return call("glue_update_loadout_field", false, [&]() -> bool {
    // NULL names the argument; text that is not UTF-8 fails silently.
    for (auto [arg, name] : {std::pair{loadout_id, "loadout_id"}, std::pair{field, "field"}, std::pair{value_json, "value_json"}}) {
      // Arguments are judged one at a time, so an id that is not UTF-8 followed by a null field
      // returns silently and the null is never named.
      if (!arg) return fail(false, std::string(name) + " is null");
      if (!glue::valid_text(arg)) return false;
    }
    const std::string_view name(field);
    const Column* column = nullptr;
    // The match is exact, including case: "Top_K" finds no column and is refused. The loop does
    // not stop at a match, which changes nothing while the names in the table are unique.
    for (const auto& c : kColumns)
      if (c.name == name) column = &c;
    if (!column) return fail(false, "Invalid field name: " + std::string(name));
    auto value = read_value(column->takes, value_json);
    // The prefix comes from the column's type and the rest from the reader. A quoted text sent for
    // temperature gives "Invalid float value: " and then the reader's message.
    if (!value) return fail(false, std::string(refusal(column->takes)) + value.error());
    // Only a name from the list above reaches the statement's text.
    return glue::roster::write_ran(std::nullopt, [&](KivoDb& db) {
      return store::update_loadout_field(db, std::string(loadout_id), column->name, *value);
    });
  });
}

bool glue_equip_skill(const char* loadout_id, const char* skill_id) {
  return call("glue_equip_skill", false,
              [&] { return skill_link(loadout_id, skill_id, "Equip error: ", [](KivoDb& db, const std::string& l, const std::string& s) {
                      return store::equip_skill(db, l, s);
                    }); });
}

bool glue_unequip_skill(const char* loadout_id, const char* skill_id) {
  return call("glue_unequip_skill", false,
              [&] { return skill_link(loadout_id, skill_id, "Unequip error: ", [](KivoDb& db, const std::string& l, const std::string& s) {
                      return store::unequip_skill(db, l, s);
                    }); });
}

// skill_link passes on only the connection and the two ids, so the flag travels in the lambda's
// capture. It is captured by reference, which holds because skill_link runs the lambda before it
// returns.
bool glue_set_skill_eager(const char* loadout_id, const char* skill_id, bool eager) {
  return call("glue_set_skill_eager", false, [&] {
    return skill_link(loadout_id, skill_id, "Set eager error: ",
                      [&](KivoDb& db, const std::string& l, const std::string& s) { return store::set_skill_eager(db, l, s, eager); });
  });
}

// There are three outcomes: NULL with the last error set, NULL with it left alone when there is no
// such agent, and a JSON array. An empty array is a real answer and means that nothing is known to
// be refused.
char* glue_get_agent_refused_parameters(const char* agent_id) {
  return call("glue_get_agent_refused_parameters", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(agent_id, "agent_id");
    if (!id) return fail((char*)nullptr, id.error());
    // The return type is spelled out because the branches return different types: an error,
    // nullopt and a vector. The agent is read and its model resolved on the same connection.
    auto read = glue::with_db([&](KivoDb& db) -> kivo::HvExpected<std::optional<std::vector<std::string>>> {
      auto agent = store::get_agent(db, std::string(*id));
      if (!agent) return std::unexpected(agent.error());
      if (!*agent) return std::nullopt;
      return refused_by(db, **agent);
    });
    if (!read) return fail((char*)nullptr, std::string(glue::kNoDb) + read.error().to_string());
    if (!*read) return fail((char*)nullptr, "Query error: " + read->error().to_string());
    // By now the connection and the query have both succeeded, so an empty optional can only mean
    // that the agent was not found.
    if (!**read) return nullptr;
    // The three dereferences step through the connection result, the query result and the found
    // agent's list; the three checks above are what make them valid.
    return glue::json_text(nlohmann::json(***read));
  });
}

// The setting is returned as the JSON text "true" or "false" and not as a bool, which leaves NULL
// free to report a failure.
char* glue_get_loadout_workspace_tools(const char* loadout_id) {
  return call("glue_get_loadout_workspace_tools", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(loadout_id, "loadout_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto read = glue::with_db([&](KivoDb& db) { return store::workspace_tools_on(db, std::string(*id)); });
    if (!read) return fail((char*)nullptr, std::string(glue::kNoDb) + read.error().to_string());
    if (!*read) return fail((char*)nullptr, "Query error: " + read->error().to_string());
    // Both results were checked above, so this bool is the stored answer; a false here is a
    // setting, not an error.
    return glue::c_string(**read ? "true" : "false");
  });
}

// The result says whether the write ran, not what the setting now is: switching the tools off
// successfully returns true. Unlike the rename, it sets a reason for a refused id as well as for a
// store failure.
bool glue_set_loadout_workspace_tools(const char* loadout_id, bool on) {
  return call("glue_set_loadout_workspace_tools", false, [&] {
    auto id = glue::required_text(loadout_id, "loadout_id");
    if (!id) return fail(false, id.error());
    return glue::roster::write_ran("Update error: ",
                                   [&](KivoDb& db) { return store::set_workspace_tools(db, std::string(*id), on); });
  });
}

char* glue_get_loadout_skills(const char* loadout_id) {
  return call("glue_get_loadout_skills", (char*)nullptr, [&] {
    return glue::roster::read_by(loadout_id, "loadout_id", [](KivoDb& db, const std::string& id) { return store::get_loadout_skills(db, id); });
  });
}

char* glue_get_loadout_mcps(const char* loadout_id) {
  // The id check, the connection and the error texts are those of read_by, the same as for the
  // loadout's skills, so a change of wording there reaches both.
  return call("glue_get_loadout_mcps", (char*)nullptr, [&] {
    return glue::roster::read_by(loadout_id, "loadout_id", [](KivoDb& db, const std::string& id) { return store::get_loadout_mcps(db, id); });
  });
}

}  // extern "C"
