#include "base/ids.hpp"
#include "base/time.hpp"
#include "core/db/party/store.hpp"
#include "core/db/schema.hpp"
#include "query.hpp"

namespace kivo::db::party {

using detail::read_list;
using detail::read_one;
using detail::write;

namespace {
const std::string kSelectConversation = "SELECT " + std::string(kConversationColumns) + " FROM conversations";
}  // namespace

HvExpected<Conversation> create_conversation(KivoDb& db, const OptText& title, const OptText& parent_id, Visibility visibility) {
  auto& c = db.conn();
  std::string id = base::uuid_v4();
  std::string now = base::rfc3339_now();
  // The conversation and its user seat land together or not at all.
  auto tx = c.transaction(TxKind::Immediate);
  if (!tx) return fail_with("Insert conversation error: ", tx.error());
  if (auto r = write(c,
                     "INSERT INTO conversations (id, parent_id, title, visibility, source_provider, created_at, updated_at) "
                     "VALUES (?, ?, ?, ?, 'kivo', ?, ?)",
                     "Insert conversation error: ", id, parent_id, title, to_string(visibility), now, now);
      !r) {
    return std::unexpected(r.error());
  }
  std::string seat_id = base::uuid_v4();
  std::string joined_at = base::rfc3339_now();
  auto name = c.query_value<std::string>(
      "SELECT display_name FROM conversation_participants "
      "WHERE kind = 'self' AND display_name IS NOT NULL AND TRIM(display_name) != '' "
      "ORDER BY joined_at DESC LIMIT 1");
  if (!name) return fail_with("Query self display name error: ", name.error());
  std::string display_name = name->value_or("You");
  if (auto r = write(c,
                     "INSERT INTO conversation_participants (id, conversation_id, role, kind, display_name, joined_at) "
                     "VALUES (?, ?, 'participant', 'self', ?, ?)",
                     "Insert self conversation participant error: ", seat_id, id, display_name, joined_at);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return fail_with("Insert conversation error: ", r.error());
  Conversation conv;
  conv.id = std::move(id);
  conv.parent_id = parent_id;
  conv.title = title;
  conv.visibility = visibility;
  conv.source_provider = "kivo";
  conv.created_at = now;
  conv.updated_at = now;
  return conv;
}

HvExpected<std::optional<Conversation>> get_conversation(KivoDb& db, const std::string& id) {
  static const std::string sql = kSelectConversation + " WHERE id = ?";
  return read_one(db.conn(), sql, "Query conversation error: ", conversation_from_row, id);
}

HvExpected<std::vector<Conversation>> list_conversations(KivoDb& db, uint32_t limit, bool include_archived) {
  static const std::string sql = kSelectConversation +
                                 " WHERE visibility = 'normal' AND (? OR archived = 0)"
                                 " ORDER BY pinned DESC, last_message_at IS NULL, last_message_at DESC, created_at DESC LIMIT ?";
  return read_list(db.conn(), sql, {"Prepare list conversations error: ", "Query list conversations error: "}, conversation_from_row,
                   include_archived, int64_t{limit});
}

HvExpected<std::vector<Conversation>> get_archived_conversations(KivoDb& db, uint32_t limit) {
  static const std::string sql =
      kSelectConversation + " WHERE archived = 1 AND visibility = 'normal' ORDER BY updated_at DESC LIMIT ?";
  return read_list(db.conn(), sql, {"Prepare get archived conversations error: ", "Query get archived conversations error: "},
                   conversation_from_row, int64_t{limit});
}

HvExpected<std::vector<Conversation>> get_workspaces(KivoDb& db, const std::string& parent_id) {
  static const std::string sql = kSelectConversation + " WHERE parent_id = ? AND visibility = 'hidden' ORDER BY created_at ASC";
  return read_list(db.conn(), sql, {"Prepare get workspaces error: ", "Query get workspaces error: "}, conversation_from_row,
                   parent_id);
}

HvExpected<void> delete_conversation(KivoDb& db, const std::string& id) {
  auto& c = db.conn();
  // The cascade takes the items with it; their index entries go in the same transaction.
  auto tx = c.transaction(TxKind::Immediate);
  if (!tx) return fail_with("Delete conversation error: ", tx.error());
  if (auto r = write(c, "DELETE FROM conversations WHERE id = ?", "Delete conversation error: ", id); !r) return r;
  if (auto r = fts::flush(c); !r) return fail_with("Delete conversation error: ", r.error());
  if (auto r = tx->commit(); !r) return fail_with("Delete conversation error: ", r.error());
  return {};
}

HvExpected<void> set_conversation_pinned(KivoDb& db, const std::string& id, bool pinned) {
  return write(db.conn(), "UPDATE conversations SET pinned = ?, updated_at = ? WHERE id = ?", "Update conversation pinned error: ",
               pinned, base::rfc3339_now(), id);
}

HvExpected<void> set_conversation_archived(KivoDb& db, const std::string& id, bool archived) {
  return write(db.conn(), "UPDATE conversations SET archived = ?, updated_at = ? WHERE id = ?",
               "Update conversation archived error: ", archived, base::rfc3339_now(), id);
}

HvExpected<void> update_conversation_title(KivoDb& db, const std::string& id, const OptText& title) {
  return write(db.conn(), "UPDATE conversations SET title = ?, updated_at = ? WHERE id = ?", "Update conversation title error: ",
               title, base::rfc3339_now(), id);
}

HvExpected<void> update_conversation_metadata(KivoDb& db, const std::string& id, const OptText& metadata) {
  return write(db.conn(), "UPDATE conversations SET metadata = ?, updated_at = ? WHERE id = ?",
               "Update conversation metadata error: ", metadata, base::rfc3339_now(), id);
}

HvExpected<void> update_self_profile(KivoDb& db, const OptText& display_name) {
  return write(db.conn(), "UPDATE conversation_participants SET display_name = ? WHERE kind = 'self'", "Update self profile error: ",
               display_name);
}

HvExpected<int64_t> get_child_message_count(KivoDb& db, const std::string& parent_id) {
  auto v = db.conn().query_value<int64_t>("SELECT COALESCE(SUM(message_count), 0) FROM conversations WHERE parent_id = ?", parent_id);
  if (!v) return fail_with("Query child message count error: ", v.error());
  return v->value_or(0);
}

std::optional<std::string> resolve_agent_display_name(KivoDb& db, const std::string& agent_id) {
  auto v = db.conn().query_value<std::string>("SELECT name FROM agents WHERE id = ?", agent_id);
  if (!v) return std::nullopt;
  return *v;
}

HvExpected<std::optional<Conversation>> get_active_conversation_for_participant(KivoDb& db, const std::string& participant_id) {
  static const std::string sql =
      "SELECT c.id, c.parent_id, c.title, c.visibility, c.pinned, c.archived, c.source_provider, c.source_id, c.summary, "
      "c.summary_up_to, c.metadata, c.message_count, c.last_message_at, c.created_at, c.updated_at "
      "FROM conversation_participants p JOIN conversations c ON c.id = p.conversation_id "
      "WHERE p.id = ? AND p.left_at IS NULL AND c.parent_id IS NULL LIMIT 1";
  return read_one(db.conn(), sql, "Query active conversation for participant error: ", conversation_from_row, participant_id);
}

}  // namespace kivo::db::party
