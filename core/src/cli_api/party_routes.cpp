// /cli/party: party sessions (the conversations of kivo.db), their participants and items, and
// the party formats with their roles. The routes only read and write rows.
#include <nlohmann/json.hpp>

#include "core/cli_api/cli.hpp"
#include "core/db/party/store.hpp"
#include "core/db/roster/catalogue.hpp"

namespace kivo::cli_api::party_routes {

using nlohmann::ordered_json;
namespace party = db::party;

namespace {

// Shared by the lists whose rows party::to_json converts. The format routes below build their
// answers themselves because their rows go through db::to_json.
template <class T>
HttpResponse answer_list(const HvExpected<std::vector<T>>& rows) {
  if (!rows) return cli_err_from_hv(rows.error());
  return cli_ok(party::to_json(*rows));
}

// Keeps a failed lookup apart from an empty one: an error becomes an error response, while a
// session that does not exist is a successful answer holding JSON null. Both reading and updating
// a session end here.
HttpResponse answer_session(const HvExpected<std::optional<party::Conversation>>& c) {
  if (!c) return cli_err_from_hv(c.error());
  return cli_ok(*c ? party::to_json(**c) : ordered_json());
}

HttpResponse create_session(CliRequest& req) {
  const auto title = optional_str(req.body, "title");
  const auto parent = optional_str(req.body, "parent_id");
  // Only the exact string "hidden" hides a session. An absent member compares unequal, and other
  // text such as "Hidden" also falls back to normal without an error.
  const auto visibility = optional_str(req.body, "visibility") == std::optional<std::string>("hidden") ? party::Visibility::hidden
                                                                                                      : party::Visibility::normal;
  auto c = with_db(req.state, [&](db::KivoDb& db) { return party::create_conversation(db, title, parent, visibility); });
  if (!c) return cli_err_from_hv(c.error());
  return cli_ok(party::to_json(*c));
}

HttpResponse list_sessions(CliRequest& req) {
  // Without these query parameters the list is capped at 100 sessions and the store is asked to
  // leave archived ones out.
  const uint32_t limit = query_u32(req, "limit").value_or(100);
  const bool archived = query_bool(req, "include_archived").value_or(false);
  return answer_list(with_db(req.state, [&](db::KivoDb& db) { return party::list_conversations(db, limit, archived); }));
}

HttpResponse get_session(CliRequest& req) {
  return answer_session(with_db(req.state, [&](db::KivoDb& db) { return party::get_conversation(db, req.param("id")); }));
}

// Every change of one request lands together or not at all.
HttpResponse update_session(CliRequest& req) {
  const std::string& id = req.param("id");
  const ordered_json& body = req.body;
  // These are optionals, so the tests below ask whether the member was given, not whether it is
  // true: {"pinned": false} still writes false, while a body without "pinned" leaves the stored
  // flag alone.
  const auto pinned = optional_bool(body, "pinned");
  const auto archived = optional_bool(body, "archived");
  return answer_session(with_db(req.state, [&](db::KivoDb& db) -> HvExpected<std::optional<party::Conversation>> {
    auto done = in_transaction(db, [&]() -> HvExpected<void> {
      // Title and metadata are tested for presence separately from reading their value. That lets
      // a member that is present but yields no string reach the store as none, where testing the
      // value alone would skip the update. Metadata below follows the same pattern.
      if (body_member(body, "title")) {
        if (auto r = party::update_conversation_title(db, id, optional_str(body, "title")); !r) return r;
      }
      if (pinned) {
        if (auto r = party::set_conversation_pinned(db, id, *pinned); !r) return r;
      }
      if (archived) {
        if (auto r = party::set_conversation_archived(db, id, *archived); !r) return r;
      }
      if (body_member(body, "metadata")) {
        if (auto r = party::update_conversation_metadata(db, id, optional_str(body, "metadata")); !r) return r;
      }
      return {};
    });
    if (!done) return std::unexpected(done.error());
    // Read after the transaction has succeeded, so the response carries all the changes together.
    // If the id matches no session, answer_session turns the empty result into null.
    return party::get_conversation(db, id);
  }));
}

// The answer is a fixed object sent whenever the store call reports no error; the deleted session
// itself is not returned.
HttpResponse delete_session(CliRequest& req) {
  auto r = with_db(req.state, [&](db::KivoDb& db) { return party::delete_conversation(db, req.param("id")); });
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"deleted", true}});
}

HttpResponse list_participants(CliRequest& req) {
  return answer_list(with_db(req.state, [&](db::KivoDb& db) { return party::get_conversation_participants(db, req.param("id")); }));
}

// Only agent_id is mandatory, and it is checked before a connection is taken. A missing role
// becomes "participant", while a missing display name or parent is passed on as none.
HttpResponse add_participant(CliRequest& req) {
  auto agent_id = required_str(req.body, "agent_id");
  if (!agent_id) return cli_err_from_hv(agent_id.error());
  const std::string role = optional_str(req.body, "role").value_or("participant");
  const auto display_name = optional_str(req.body, "display_name");
  const auto parent = optional_str(req.body, "parent_participant_id");
  auto p = with_db(req.state, [&](db::KivoDb& db) {
    return party::create_conversation_participant(db, req.param("id"), *agent_id, role, display_name, parent);
  });
  if (!p) return cli_err_from_hv(p.error());
  return cli_ok(party::to_json(*p));
}

// A participant of another session is not found here: nothing of that session changes.
HttpResponse remove_participant(CliRequest& req) {
  const std::string& id = req.param("id");
  const std::string& pid = req.param("pid");
  auto r = with_db(req.state, [&](db::KivoDb& db) {
    // Lookup and removal share one transaction, so the session check and the role passed on
    // describe the same row that is then removed.
    return in_transaction(db, [&]() -> HvExpected<void> {
      auto p = party::get_conversation_participant(db, pid);
      if (!p) return std::unexpected(p.error());
      // The emptiness test must stay first, as it guards the dereference beside it. An unknown
      // participant and one from another session give the same message: if pid belongs to session
      // B and the path names session A, the answer is "Participant not found".
      if (!*p || (*p)->conversation_id != id) return std::unexpected(HvError::message("Participant not found"));
      // The role comes from the stored row, not from the request, so the caller cannot supply a
      // mismatching one.
      return party::remove_conversation_participant(db, id, pid, (*p)->role);
    });
  });
  if (!r) return cli_err_from_hv(r.error());
  return cli_ok({{"removed", true}});
}

HttpResponse list_messages(CliRequest& req) {
  // Messages have their own default limit of 200, twice that of the session list.
  const uint32_t limit = query_u32(req, "limit").value_or(200);
  return answer_list(with_db(req.state, [&](db::KivoDb& db) { return party::get_items(db, req.param("id"), limit); }));
}

HttpResponse list_formats(CliRequest& req) {
  auto rows = with_db(req.state, [](db::KivoDb& db) { return db::roster::list_formats(db); });
  if (!rows) return cli_err_from_hv(rows.error());
  return cli_ok(db::to_json(*rows));
}

HttpResponse get_format_roles(CliRequest& req) {
  auto rows = with_db(req.state, [&](db::KivoDb& db) { return db::roster::get_format_roles(db, req.param("id")); });
  if (!rows) return cli_err_from_hv(rows.error());
  return cli_ok(db::to_json(*rows));
}

}  // namespace

// Handlers find path values by the names used in these patterns, so renaming ":pid" here means
// changing remove_participant too. The two list routes that take a limit declare it with its kind,
// under the same name their handlers pass to query_u32.
Router router() {
  Router r;
  r.route({.method = "POST", .pattern = "/sessions", .body = BodyKind::Json, .handler = create_session});
  r.route({.method = "GET",
           .pattern = "/sessions",
           .query = {{.name = "limit", .kind = QueryKind::U32}, {.name = "include_archived", .kind = QueryKind::Bool}},
           .handler = list_sessions});
  r.route({.method = "GET", .pattern = "/sessions/:id", .handler = get_session});
  r.route({.method = "PUT", .pattern = "/sessions/:id", .body = BodyKind::Json, .handler = update_session});
  r.route({.method = "DELETE", .pattern = "/sessions/:id", .handler = delete_session});
  r.route({.method = "GET", .pattern = "/sessions/:id/participants", .handler = list_participants});
  r.route({.method = "POST", .pattern = "/sessions/:id/participants", .body = BodyKind::Json, .handler = add_participant});
  // Both ids are in the path because remove_participant compares the participant's session with
  // the one named here.
  r.route({.method = "DELETE", .pattern = "/sessions/:id/participants/:pid", .handler = remove_participant});
  r.route({.method = "GET",
           .pattern = "/sessions/:id/messages",
           .query = {{.name = "limit", .kind = QueryKind::U32}},
           .handler = list_messages});
  r.route({.method = "GET", .pattern = "/formats", .handler = list_formats});
  r.route({.method = "GET", .pattern = "/formats/:id/roles", .handler = get_format_roles});
  return r;
}

}  // namespace kivo::cli_api::party_routes
