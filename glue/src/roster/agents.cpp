// Agents of the roster: reading, creating, editing, seating and deleting them; the registry's
// pending updates; the running harness agents' statuses.
#include "core/agents/registry.hpp"
#include "core/db/input_records.hpp"
#include "core/db/roster/agents.hpp"
#include "roster/access.hpp"

namespace {

using glue::call;
using glue::fail;
using glue::roster::kNoDb;
using kivo::db::KivoDb;
namespace store = kivo::db::roster;

// Reads the agent JSON with `parse`, runs `write` with it and returns the stored agent as JSON.
template <class Parse, class Write>
char* write_agent(const char* config_json, std::string_view error_prefix, Parse parse, Write write) {
  // A text that required_text refuses ends the call here, and one that parse refuses ends it
  // below, so bad input never takes a pooled connection.
  auto text = glue::required_text(config_json, "config_json");
  if (!text) return fail((char*)nullptr, text.error());
  // The type parse returns is the one write receives, so the two arguments have to be changed as a
  // pair.
  auto config = parse(*text);
  if (!config) return fail((char*)nullptr, "Invalid config JSON: " + config.error().to_string());
  // error_prefix marks only failures of the store call; read_json puts kNoDb before a failure to
  // get a connection. The config is captured by reference, which holds because read_json has
  // finished with the lambda before this function returns.
  return glue::roster::read_json(error_prefix, [&](KivoDb& db) { return write(db, *config); });
}

}  // namespace

extern "C" {

char* glue_get_all_agents(void) {
  return call("glue_get_all_agents", (char*)nullptr,
              [] { return glue::roster::read_json("Query error: ", [](KivoDb& db) { return store::get_all_agents(db); }); });
}

char* glue_get_party_agents(void) {
  return call("glue_get_party_agents", (char*)nullptr,
              [] { return glue::roster::read_json("Query error: ", [](KivoDb& db) { return store::get_party_agents(db); }); });
}

// NULL has two meanings here. With a refused id, no connection or a failed query the last error is
// set; when no agent has this id, the last error stays as it was, so an older message may still be
// there.
char* glue_get_agent(const char* agent_id) {
  return call("glue_get_agent", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(agent_id, "agent_id");
    if (!id) return fail((char*)nullptr, id.error());
    return glue::roster::read_json("Query error: ", [&](KivoDb& db) { return store::get_agent(db, std::string(*id)); });
  });
}

// The result is the agent as the store hands it back after the write, not an echo of config_json.
char* glue_create_agent(const char* config_json) {
  return call("glue_create_agent", (char*)nullptr, [&] {
    return write_agent(config_json, "Create error: ", kivo::db::parse_create_agent_config,
                       [](KivoDb& db, const kivo::db::CreateAgentConfig& c) { return store::create_agent_full(db, c); });
  });
}

// There is no separate id argument, so the agent to change can only be named inside config_json.
char* glue_update_agent(const char* config_json) {
  return call("glue_update_agent", (char*)nullptr, [&] {
    return write_agent(config_json, "Update error: ", kivo::db::parse_update_agent_config,
                       [](KivoDb& db, const kivo::db::UpdateAgentConfig& c) { return store::update_agent_full(db, c); });
  });
}

// False covers an unreadable id, no connection and a store failure alike, and none of them sets
// the last error because write_ran gets no prefix. True says the store call ran without error, not
// that a row was there to remove.
bool glue_delete_agent(const char* agent_id) {
  return call("glue_delete_agent", false, [&] {
    auto id = glue::optional_text(agent_id);
    if (!id) return false;
    return glue::roster::write_ran(std::nullopt, [&](KivoDb& db) { return store::delete_agent(db, std::string(*id)); });
  });
}

// Slot 0 is a seat, not a way to say none: 0 passes the value 0 to the store, while -1 and -7 both
// pass an empty optional. No upper limit is tested here.
bool glue_set_party_slot(const char* agent_id, int32_t slot) {
  return call("glue_set_party_slot", false, [&] {
    auto id = glue::optional_text(agent_id);
    if (!id) return false;
    // A negative slot unseats; a slot the table refuses (taken, out of range) fails the one
    // statement, so neither this agent nor the slot's holder changes.
    const std::optional<int32_t> seat = slot >= 0 ? std::optional<int32_t>(slot) : std::nullopt;
    return glue::roster::write_ran(std::nullopt, [&](KivoDb& db) { return store::set_party_slot(db, std::string(*id), seat); });
  });
}

bool glue_update_agent_avatar(const char* agent_id, const char* avatar_ref, const char* source) {
  return call("glue_update_agent_avatar", false, [&]() -> bool {
    // The order of this list decides which failure is reported and which index each value has
    // below. With avatar_ref and source both null, the message is about avatar_ref.
    auto args = glue::roster::required_texts({{agent_id, "agent_id"}, {avatar_ref, "avatar_ref"}, {source, "source"}});
    if (!args) return fail(false, args.error());
    return glue::roster::write_ran("Update avatar error: ", [&](KivoDb& db) {
      return store::update_agent_avatar(db, (*args)[0], (*args)[1], (*args)[2]);
    });
  });
}

// ---- The registry's pending updates ----

char* glue_get_pending_agent_updates(void) {
  return call("glue_get_pending_agent_updates", (char*)nullptr,
              [] { return glue::roster::read_json("Query error: ", [](KivoDb& db) { return store::get_pending_agent_updates(db); }); });
}

// Argument failures are all HV_INVALID_ARGUMENT, each with its own text. Connection and store
// failures take their code from the error itself, through write_result.
HvResult glue_accept_agent_pending_fields(const char* agent_id, const char* fields_json) {
  return call("glue_accept_agent_pending_fields", (HvResult)HV_OTHER_ERROR, [&]() -> HvResult {
    auto id = glue::roster::nonblank_text(agent_id, "agent_id");
    if (!id) return fail((HvResult)HV_INVALID_ARGUMENT, id.error());
    // Null is tested apart from the conversion so that it gets its own message; past this line, an
    // empty result of optional_text is reported as bad encoding.
    if (!fields_json) return fail((HvResult)HV_INVALID_ARGUMENT, "fields_json is null");
    auto text = glue::optional_text(fields_json);
    if (!text) return fail((HvResult)HV_INVALID_ARGUMENT, "fields_json is invalid UTF-8");
    // The whole list is read before the store is called, so a malformed array accepts none of its
    // fields.
    auto fields = glue::roster::read_text_array(*text);
    if (!fields) return fail((HvResult)HV_INVALID_ARGUMENT, "Invalid fields_json: " + fields.error());
    return glue::roster::write_result("Accept pending fields error: ",
                                      [&](KivoDb& db) { return store::accept_agent_pending_fields(db, *id, *fields); });
  });
}

// The id goes through the same check as in glue_accept_agent_pending_fields, so a blank one is
// refused before the store is asked to clear anything.
HvResult glue_dismiss_agent_pending_update(const char* agent_id) {
  return call("glue_dismiss_agent_pending_update", (HvResult)HV_OTHER_ERROR, [&]() -> HvResult {
    auto id = glue::roster::nonblank_text(agent_id, "agent_id");
    if (!id) return fail((HvResult)HV_INVALID_ARGUMENT, id.error());
    return glue::roster::write_result("Dismiss pending update error: ",
                                      [&](KivoDb& db) { return store::clear_agent_pending_update(db, *id); });
  });
}

// ---- Running harness agents ----

char* glue_get_agent_status(const char* agent_id) {
  // The status comes from the core's agent registry, not from the database, so no connection is
  // taken and kNoDb cannot appear. An error from glue::core() is passed on without a prefix.
  return call("glue_get_agent_status", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(agent_id, "agent_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, core.error().to_string());
    auto status = (*core)->agent_registry()->get(*id);
    if (!status) return nullptr;  // not registered: no error
    return glue::c_string(kivo::agents::to_json(*status));
  });
}

char* glue_list_agents(void) {
  // There is no not-found case as in glue_get_agent_status: the NULL returned in this body comes
  // with the reason the core could not be had.
  return call("glue_list_agents", (char*)nullptr, []() -> char* {
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, core.error().to_string());
    return glue::c_string(kivo::agents::to_json((*core)->agent_registry()->list()));
  });
}

}  // extern "C"
