// Party sessions and their seats.
#include <fmt/core.h>

#include "base/time.hpp"
#include "base/text.hpp"
#include "common/call.hpp"
#include "party/arguments.hpp"
#include "core/db/party/store.hpp"
#include "core/halvory/halvory.hpp"

namespace party_store = kivo::db::party;

namespace {


// The two ids of a seat call, and a connection; on failure the code with the last error set.
struct SeatCall {
  // `db` is optional so that the struct can be made before there is a connection. In a SeatCall
  // that was returned successfully it is set, and the callers dereference it without a check.
  std::string session_id, agent_id;
  std::optional<kivo::db::KivoDb> db;
};
// Both ids are checked before the core is asked for, so a bad id gives HV_INVALID_ARGUMENT even
// when the core is not available. `failure` goes in front of core and connection errors only;
// argument errors keep their own text.
std::expected<SeatCall, HvResult> seat_call(const char* session_id, const char* agent_id, std::string_view failure) {
  SeatCall c;
  auto s = glue::party_args::required_trimmed(session_id, "session_id");
  if (!s) return std::unexpected(glue::fail(HvResult{HV_INVALID_ARGUMENT}, s.error()));
  auto a = glue::party_args::required_trimmed(agent_id, "agent_id");
  if (!a) return std::unexpected(glue::fail(HvResult{HV_INVALID_ARGUMENT}, a.error()));
  c.session_id = std::move(*s);
  c.agent_id = std::move(*a);
  auto core = glue::core();
  if (!core) return std::unexpected(glue::fail_with(core.error(), std::string(failure) + ": "));
  auto db = (*core)->db_pool().get();
  if (!db) return std::unexpected(glue::fail_with(db.error(), std::string(failure) + ": "));
  c.db.emplace(std::move(*db));
  return c;
}

// Turns an SQL error into the error type that the store calls return, so both go through
// `fail_with` alike. Step "Unseat party agent error" with message "busy" gives "Unseat party agent
// error: busy".
kivo::HvError sql_error(std::string_view step, const kivo::db::SqlError& e) { return kivo::HvError::message(fmt::format("{}: {}", step, e.message)); }

}  // namespace

extern "C" {

// Returns the id of the new conversation, which is the session id that the seat calls below take.
char* glue_party_create_session(void) {
  return glue::call("glue_party_create_session", (char*)nullptr, []() -> char* {
    auto core = glue::core();
    if (!core) return glue::fail((char*)nullptr, core.error().to_string());
    auto db = (*core)->db_pool().get();
    if (!db) return glue::fail((char*)nullptr, "Failed to create party session: " + db.error().to_string());
    auto created = party_store::create_conversation(*db, std::nullopt, std::nullopt, party_store::Visibility::normal);
    if (!created) return glue::fail((char*)nullptr, "Failed to create party session: " + created.error().to_string());
    return glue::c_string(created->id);
  });
}

HvResult glue_party_seat_agent(const char* session_id, const char* agent_id) {
  return glue::call("glue_party_seat_agent", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    constexpr std::string_view kFailure = "Failed to seat party agent";
    auto c = seat_call(session_id, agent_id, kFailure);
    if (!c) return c.error();
    // The role text ties this call to the unseat query, which matches 'participant' only. A seat
    // made by the moderator call is therefore not ended by unseating.
    auto seated = party_store::create_conversation_participant(*c->db, c->session_id, c->agent_id, "participant", std::nullopt, std::nullopt);
    if (!seated) return glue::fail_with(seated.error(), std::string(kFailure) + ": ");
    return HV_SUCCESS;
  });
}

HvResult glue_party_unseat_agent(const char* session_id, const char* agent_id) {
  return glue::call("glue_party_unseat_agent", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    constexpr std::string_view kFailure = "Failed to unseat party agent";
    auto c = seat_call(session_id, agent_id, kFailure);
    if (!c) return c.error();
    // One statement: the agent's present participant seat of this session only, read and ended at
    // once, so a seat elsewhere is never touched.
    auto& conn = c->db->conn();
    // The row is kept and only gets a `left_at`, and one call ends at most one seat. With open
    // seats joined at 10:00 and 11:00, the 11:00 one ends and the other stays open until a further
    // call; the id settles equal join times.
    auto ended = conn.execute(
        "UPDATE conversation_participants SET left_at = ? WHERE id = (SELECT id FROM conversation_participants"
        " WHERE conversation_id = ? AND agent_id = ? AND role = 'participant' AND left_at IS NULL ORDER BY joined_at DESC, id LIMIT 1)",
        base::rfc3339_now(), c->session_id, c->agent_id);
    if (!ended) return glue::fail_with(sql_error("Unseat party agent error", ended.error()), std::string(kFailure) + ": ");
    // An update that matches no row succeeds in SQL, so the count of changed rows is what shows
    // that the agent had no open seat. It must be read before another statement runs on this
    // connection.
    if (conn.changes() == 0)
      return glue::fail(HvResult{HV_INVALID_ARGUMENT},
                        fmt::format("{}: Agent {} is not seated in party session {}", kFailure, c->agent_id, c->session_id));
    return HV_SUCCESS;
  });
}

HvResult glue_party_set_moderator(const char* session_id, const char* agent_id) {
  return glue::call("glue_party_set_moderator", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    constexpr std::string_view kFailure = "Failed to set party moderator";
    auto c = seat_call(session_id, agent_id, kFailure);
    if (!c) return c.error();
    auto& conn = c->db->conn();
    // Immediate takes the write lock at the start, so no other writer can change the session's
    // moderators between the seating and the update below.
    auto tx = conn.transaction(kivo::db::TxKind::Immediate);
    if (!tx) return glue::fail_with(sql_error("Set party moderator error", tx.error()), std::string(kFailure) + ": ");
    // The new seat comes first because the update needs its id to spare it. With seat 1 held by
    // the old moderator and seat 2 returned here, the update ends seat 1 and leaves seat 2.
    auto seated = party_store::create_conversation_participant(*c->db, c->session_id, c->agent_id, "moderator", std::nullopt, std::nullopt);
    if (!seated) return glue::fail_with(seated.error(), std::string(kFailure) + ": ");
    // Every earlier moderator seat of the session ends, so the session keeps one moderator.
    auto others = conn.execute(
        "UPDATE conversation_participants SET left_at = ? WHERE conversation_id = ? AND role = 'moderator' AND left_at IS NULL AND id <> ?",
        base::rfc3339_now(), c->session_id, seated->id);
    if (!others) return glue::fail_with(sql_error("Set party moderator error", others.error()), std::string(kFailure) + ": ");
    // The seating and the ending take hold together here; the error returns above leave without a
    // commit. A failed commit is reported as a failure too, not as success.
    if (auto done = tx->commit(); !done) return glue::fail_with(sql_error("Set party moderator error", done.error()), std::string(kFailure) + ": ");
    return HV_SUCCESS;
  });
}

}  // extern "C"
