/*
 * Implements message search, conversation participants and message reactions on top of the shared
 * read_list, read_one and write steps. Reads pair a column list with its row reader from the
 * records code, so rows become typed values in one place, and failures come back with a prefix
 * naming the operation. Search first turns user text into a full-text query and brings the index
 * up to date. Participants are removed by setting left_at, and the list reads filter on it, while
 * reactions are really deleted.
 */
#include <cctype>

#include "base/ids.hpp"
#include "base/time.hpp"
#include "core/db/party/store.hpp"
#include "core/db/schema.hpp"
#include "query.hpp"

namespace kivo::db::party {

using detail::read_list;
using detail::read_one;
using detail::write;

// ---- Search ----------------------------------------------------------------------------------

std::string fts_query_from_user_text(std::string_view text) {
  // Makes each word separated by white space a quoted string, so words like OR or NOT and signs
  // like * lose their operator meaning. FTS5 joins strings set side by side with an implicit AND,
  // so all the words must match. For example, say "hi" becomes "say" """hi""": the outer quotes
  // delimit the string and each inner one is doubled.
  std::string out;
  size_t i = 0;
  // The casts to unsigned char matter for UTF-8 text: bytes above 127 can be negative as char, and
  // isspace is undefined for those values.
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Happens when white space ends the text. Without the break an empty quoted string would be
    // added at the end; with it, text of nothing but white space gives an empty result, which
    // search_messages tests for.
    if (i == start) break;
    // A quoted FTS5 string: its only special character is the quote itself, doubled inside.
    if (!out.empty()) out += ' ';
    out += '"';
    for (char ch : text.substr(start, i - start)) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  return out;
}

HvExpected<std::vector<SearchResult>> search_messages(KivoDb& db, std::string_view query, uint32_t limit) {
  auto& c = db.conn();
  std::string match = fts_query_from_user_text(query);
  // Nothing to look for or no rows wanted: an empty list is returned, not an error, and the index
  // is not touched.
  if (match.empty() || limit == 0) return std::vector<SearchResult>{};
  // Index changes queued by a writer that did not flush are applied before reading.
  if (auto r = fts::catch_up(c); !r) return fail_with("Query search error: ", r.error());
  // The first 20 columns repeat kItemColumns in the same order, qualified because names such as id
  // exist in both joined tables; the title is column 20 and the snippet column 21. In FTS5 a lower
  // rank is a better match, so ascending order puts the best first. The type, visibility and
  // archive filters apply before LIMIT, so hidden or archived conversations do not use up places
  // in the result.
  static const std::string sql =
      "SELECT i.id, i.conversation_id, i.sequence_number, i.type, i.status, i.role, i.author_id, i.content, i.call_id, i.name, "
      "i.arguments, i.output, i.parent_id, i.branch_id, i.include_in_context, i.importance, i.source_provider, i.source_id, "
      "i.metadata, i.created_at, c.title, snippet(messages_fts, 0, '<<', '>>', '...', 32) "
      "FROM messages_fts JOIN items i ON i.rowid = messages_fts.rowid JOIN conversations c ON c.id = i.conversation_id "
      "WHERE messages_fts MATCH ? AND i.type = 'message' AND c.visibility = 'normal' AND c.archived = 0 "
      "ORDER BY rank LIMIT ?";
  // A bind failure takes the query prefix, while failures in stepping or reading a row take the
  // default "Row error: ". The limit is widened to int64_t, which holds any uint32_t value.
  return read_list(
      c, sql, {"Prepare search error: ", "Query search error: "},
      [](const Statement& s, int) -> SqlResult<SearchResult> {
        // Reads columns 0 to 19; a second reader then starts at 20 for the two columns that are
        // not part of an Item.
        auto item = item_from_row(s, 0);
        if (!item) return std::unexpected(item.error());
        RowReader r(s, 20);
        SearchResult out{.message = std::move(*item)};
        out.conversation_title = r.opt_text();
        out.snippet = r.text();
        if (auto e = r.finish(); !e) return std::unexpected(e.error());
        return out;
      },
      match, int64_t{limit});
}

// ---- Participants ----------------------------------------------------------------------------

namespace {
// Built at start-up from a constant defined in another source file. This works whatever the order
// in which the files are initialised, because that constant is a string_view over a literal and is
// set at compile time; a string built at run time there would lose this guarantee.
const std::string kSelectParticipant = "SELECT " + std::string(kParticipantColumns) + " FROM conversation_participants";
const std::string kSelectReaction = "SELECT " + std::string(kReactionColumns) + " FROM party_reactions";
}  // namespace

// Returns the seats still occupied. The statement has no ORDER BY, so callers must not rely on the
// order of the rows.
HvExpected<std::vector<ConversationParticipant>> get_conversation_participants(KivoDb& db, const std::string& conversation_id) {
  static const std::string sql = kSelectParticipant + " WHERE conversation_id = ? AND left_at IS NULL";
  return read_list(db.conn(), sql, {"Prepare get participants error: ", "Query get participants error: "}, participant_from_row,
                   conversation_id);
}

HvExpected<std::vector<ConversationParticipant>> get_participants_by_role(KivoDb& db, const std::string& conversation_id,
                                                                          const std::string& role) {
  static const std::string sql = kSelectParticipant + " WHERE conversation_id = ? AND role = ? AND left_at IS NULL";
  return read_list(db.conn(), sql, {"Prepare get participants by role error: ", "Query get participants by role error: "},
                   participant_from_row, conversation_id, role);
}

// Does not filter on left_at, so a participant who has left can still be looked up by id, for
// instance to name the author of an old message.
HvExpected<std::optional<ConversationParticipant>> get_conversation_participant(KivoDb& db, const std::string& id) {
  static const std::string sql = kSelectParticipant + " WHERE id = ?";
  return read_one(db.conn(), sql, "Query conversation participant error: ", participant_from_row, id);
}

// If several self seats are still open, the one with the latest joined_at wins. The times are
// compared as text, which follows real time as long as they share one format and offset.
HvExpected<std::optional<std::string>> get_self_participant_id_for_conversation(KivoDb& db, const std::string& conversation_id) {
  auto v = db.conn().query_value<std::string>(
      "SELECT id FROM conversation_participants WHERE conversation_id = ? AND kind = 'self' AND left_at IS NULL "
      "ORDER BY joined_at DESC LIMIT 1",
      conversation_id);
  if (!v) return fail_with("Query self participant id error: ", v.error());
  return *v;
}

HvExpected<ConversationParticipant> create_conversation_participant(KivoDb& db, const std::string& conversation_id,
                                                                    const std::string& agent_id, const std::string& role,
                                                                    const OptText& display_name, const OptText& parent_participant_id) {
  // The returned record is assembled here and not read back from the table. The kind is a literal
  // 'agent' in the SQL and must agree with p.kind; provider, model_name and config_overrides are
  // not part of the insert and keep their initial values in the record.
  ConversationParticipant p;
  p.id = base::uuid_v4();
  p.joined_at = base::rfc3339_now();
  p.conversation_id = conversation_id;
  p.role = role;
  p.kind = ParticipantKind::agent;
  p.agent_id = agent_id;
  p.parent_participant_id = parent_participant_id;
  p.display_name = display_name;
  if (auto r = write(db.conn(),
                     "INSERT INTO conversation_participants (id, conversation_id, role, kind, agent_id, parent_participant_id, "
                     "display_name, joined_at) VALUES (?, ?, ?, 'agent', ?, ?, ?, ?)",
                     "Insert conversation participant error: ", p.id, conversation_id, role, agent_id, parent_participant_id,
                     display_name, p.joined_at);
      !r) {
    return std::unexpected(r.error());
  }
  return p;
}

// Keeps the row and stamps left_at, which takes the seat out of the list reads. All three of
// conversation, id and role must match; if none does, no row changes and the call still succeeds.
// A second call replaces the earlier time.
HvExpected<void> remove_conversation_participant(KivoDb& db, const std::string& conversation_id, const std::string& participant_id,
                                                 const std::string& role) {
  return write(db.conn(), "UPDATE conversation_participants SET left_at = ? WHERE conversation_id = ? AND id = ? AND role = ?",
               "Remove conversation participant error: ", base::rfc3339_now(), conversation_id, participant_id, role);
}

// Replaces the stored overrides as a whole and does not merge them. As with removal, a combination
// that matches no row counts as success.
HvExpected<void> update_participant_config_overrides(KivoDb& db, const std::string& conversation_id,
                                                     const std::string& participant_id, const std::string& role,
                                                     const OptText& config_overrides) {
  return write(db.conn(),
               "UPDATE conversation_participants SET config_overrides = ? WHERE conversation_id = ? AND id = ? AND role = ?",
               "Update participant config error: ", config_overrides, conversation_id, participant_id, role);
}

// ---- Reactions -------------------------------------------------------------------------------

HvExpected<PartyReaction> insert_party_reaction(KivoDb& db, const std::string& party_conversation_id, const std::string& message_id,
                                                const std::string& reactor_participant_id, const std::string& emoji) {
  PartyReaction x{.id = base::uuid_v4(), .party_conversation_id = party_conversation_id, .message_id = message_id,
                  .reactor_participant_id = reactor_participant_id, .emoji = emoji};
  x.created_at = base::rfc3339_now();
  // Copied rather than read from the clock again, so a new reaction has exactly equal times.
  x.updated_at = x.created_at;
  if (auto r = write(db.conn(),
                     "INSERT INTO party_reactions (id, party_conversation_id, message_id, reactor_participant_id, emoji, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     "Insert party reaction error: ", x.id, x.party_conversation_id, x.message_id, x.reactor_participant_id,
                     x.emoji, x.created_at, x.updated_at);
      !r) {
    return std::unexpected(r.error());
  }
  return x;
}

// Removes the row for good; an id that does not exist deletes nothing and is not an error.
HvExpected<void> delete_party_reaction(KivoDb& db, const std::string& id) {
  return write(db.conn(), "DELETE FROM party_reactions WHERE id = ?", "Delete party reaction error: ", id);
}

// Looks a reaction up by who reacted, to which message and with what, for callers that do not know
// its id. No match gives an empty optional, separate from a failed query.
HvExpected<std::optional<PartyReaction>> get_party_reaction_by_key(KivoDb& db, const std::string& message_id,
                                                                   const std::string& reactor_participant_id, const std::string& emoji) {
  static const std::string sql = kSelectReaction + " WHERE message_id = ? AND reactor_participant_id = ? AND emoji = ?";
  return read_one(db.conn(), sql, "Query party reaction by key error: ", reaction_from_row, message_id, reactor_participant_id,
                  emoji);
}

HvExpected<std::vector<PartyReaction>> get_party_reactions_by_message(KivoDb& db, const std::string& message_id) {
  // The id settles ties between equal times, so repeated reads give the same order. Ids are
  // random, so among ties this is not the order of insertion.
  static const std::string sql = kSelectReaction + " WHERE message_id = ? ORDER BY created_at ASC, id ASC";
  return read_list(db.conn(), sql,
                   {"Prepare get party reactions by message error: ", "Query get party reactions by message error: "},
                   reaction_from_row, message_id);
}

HvExpected<std::vector<PartyReaction>> get_party_reactions_by_conversation(KivoDb& db, const std::string& party_conversation_id) {
  static const std::string sql = kSelectReaction + " WHERE party_conversation_id = ? ORDER BY created_at ASC, id ASC";
  return read_list(db.conn(), sql,
                   {"Prepare get party reactions by conversation error: ", "Query get party reactions by conversation error: "},
                   reaction_from_row, party_conversation_id);
}

}  // namespace kivo::db::party
