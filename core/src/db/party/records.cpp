/*
 * Turns the store's typed values into database text and JSON and back again. Each k...Columns
 * constant names a SELECT list, and the reader below it consumes those columns from left to right,
 * starting at an offset the caller gives, so a list and its reader must change together. A reader
 * makes all its reads first and asks finish() once at the end whether they succeeded. The to_json
 * overloads build objects from the finished records and share the enum names with the readers
 * through the to_string functions.
 */
#include "core/db/party/records.hpp"

#include <array>
#include <fmt/core.h>

#include "../json_form_impl.hpp"

namespace kivo::db::party {

using json_form::Json;
using json_form::value;

namespace {
// Indexed by the numeric value of ItemType in both directions, and the same number picks the bit
// in kContextMask. The order must therefore match the enumerators, and inserting a name in the
// middle would shift the later types and their context bits.
constexpr std::array<std::string_view, 14> kItemTypes = {
    "message",         "tool_call",       "tool_call_output",      "reasoning",        "computer_call",
    "computer_call_output", "mcp_call",   "mcp_approval_request",  "mcp_approval_response", "file_search",
    "code_interpreter", "image_generation", "local_shell",          "system",
};
// Indexed by the numeric value of ItemRole, so the order must match the enumerators.
constexpr std::array<std::string_view, 4> kItemRoles = {"user", "assistant", "system", "tool"};
// Bit i set: type i counts for the context by default (all but reasoning, the two MCP approval
// types and system).
constexpr uint32_t kContextMask = 0x1E77;
}  // namespace

std::string_view to_string(Visibility v) { return v == Visibility::hidden ? "hidden" : "normal"; }

// No range check: the value must be one of the 14 positions in the table, which holds for any
// result of item_type_from_str.
std::string_view to_string(ItemType t) { return kItemTypes[static_cast<size_t>(t)]; }

// Exact, case-sensitive match. An unknown name gives nullopt, which item_from_row turns into a
// conversion error rather than a default type.
std::optional<ItemType> item_type_from_str(std::string_view s) {
  for (size_t i = 0; i < kItemTypes.size(); ++i) {
    if (kItemTypes[i] == s) return static_cast<ItemType>(i);
  }
  return std::nullopt;
}

// Shifts the type's bit down to position 0 and tests it. For file_search (9), 0x1E77 >> 9 is 15,
// which is odd, so it counts; for reasoning (3), 0x1E77 >> 3 is 974, which is even, so it does
// not.
bool default_include_in_context(ItemType t) { return (kContextMask >> static_cast<unsigned>(t)) & 1u; }

std::string_view to_string(ItemRole r) { return kItemRoles[static_cast<size_t>(r)]; }

std::optional<ItemRole> item_role_from_str(std::string_view s) {
  for (size_t i = 0; i < kItemRoles.size(); ++i) {
    if (kItemRoles[i] == s) return static_cast<ItemRole>(i);
  }
  return std::nullopt;
}

std::string_view to_string(ParticipantKind k) {
  switch (k) {
    case ParticipantKind::self: return "self";
    case ParticipantKind::agent: return "agent";
    case ParticipantKind::imported: return "imported";
  }
  // Reached when the value is none of the enumerators, for instance after a cast from a bad
  // number.
  return "imported";
}

// Unlike the item type and role lookups this one cannot fail: a name other than "self" or "agent"
// reads as imported, so an unknown kind does not make a participant row unreadable.
ParticipantKind participant_kind_from_str(std::string_view s) {
  if (s == "self") return ParticipantKind::self;
  if (s == "agent") return ParticipantKind::agent;
  return ParticipantKind::imported;
}

// ---------------------------------------------------------------------------------------------
// Row readers

const std::string_view kConversationColumns =
    "id, parent_id, title, visibility, pinned, archived, source_provider, source_id, summary, summary_up_to, "
    "metadata, message_count, last_message_at, created_at, updated_at";

// The reader moves on one column per read, so the assignments must stay in the order of
// kConversationColumns. Swapping two text fields would still compile and would silently exchange
// their values.
SqlResult<Conversation> conversation_from_row(const Statement& s, int first) {
  RowReader r(s, first);
  Conversation c;
  c.id = r.text();
  c.parent_id = r.opt_text();
  c.title = r.opt_text();
  // Any text other than "hidden" counts as normal, so an unexpected value is no error here.
  c.visibility = r.text() == "hidden" ? Visibility::hidden : Visibility::normal;
  c.pinned = r.boolean();
  c.archived = r.boolean();
  c.source_provider = r.text();
  c.source_id = r.opt_text();
  c.summary = r.opt_text();
  c.summary_up_to = r.opt_text();
  c.metadata = r.opt_text();
  c.message_count = r.i32();
  c.last_message_at = r.opt_text();
  c.created_at = r.text();
  c.updated_at = r.text();
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return c;
}

// search_messages spells out these 20 columns again with a table alias and reads its own extra
// columns from index 20. A column added, removed or moved here needs the same change there.
const std::string_view kItemColumns =
    "id, conversation_id, sequence_number, type, status, role, author_id, content, call_id, name, arguments, "
    "output, parent_id, branch_id, include_in_context, importance, source_provider, source_id, metadata, created_at";

SqlResult<Item> item_from_row(const Statement& s, int first) {
  RowReader r(s, first);
  Item it;
  it.id = r.text();
  it.conversation_id = r.text();
  it.sequence_number = r.i64();
  {
    // The index is taken before text() moves past the column, so the conversion error points at
    // the type column: index 3 when first is 0.
    int col = r.index();
    auto text = r.text();
    // The name is looked up only if the reads so far succeeded; otherwise the text is not
    // meaningful, and an "Unknown item type" error would hide the real cause.
    if (r.ok()) {
      if (auto t = item_type_from_str(text)) it.item_type = *t;
      else r.fail(s.conversion_error(col, "Unknown item type: " + text));
    }
  }
  it.status = r.opt_text();
  {
    // Same steps as for the type: column index first, then the text, then the lookup if no read
    // has failed. With first at 0 the role is column 5.
    int col = r.index();
    auto text = r.text();
    if (r.ok()) {
      if (auto ro = item_role_from_str(text)) it.role = *ro;
      else r.fail(s.conversion_error(col, "Unknown item role: " + text));
    }
  }
  it.author_id = r.opt_text();
  it.content = r.opt_text();
  it.call_id = r.opt_text();
  it.name = r.opt_text();
  it.arguments = r.opt_text();
  it.output = r.opt_text();
  it.parent_id = r.opt_text();
  it.branch_id = r.opt_text();
  it.include_in_context = r.boolean();
  it.importance = r.opt_f64();
  it.source_provider = r.opt_text();
  it.source_id = r.opt_text();
  it.metadata = r.opt_text();
  it.created_at = r.text();
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return it;
}

const std::string_view kAttachmentColumns = "id, message_id, idx, kind, mime_type, filename, content_sha, url, caption";

// Follows kAttachmentColumns. The id, message_id, idx and kind are read as required values, the
// remaining five as optional ones.
SqlResult<MessageAttachment> attachment_from_row(const Statement& s, int first) {
  RowReader r(s, first);
  MessageAttachment a;
  a.id = r.text();
  a.message_id = r.text();
  a.idx = r.i32();
  a.kind = r.text();
  a.mime_type = r.opt_text();
  a.filename = r.opt_text();
  a.content_sha = r.opt_text();
  a.url = r.opt_text();
  a.caption = r.opt_text();
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return a;
}

// The kind must stay fourth: participant_from_row fetches it at first + 3 and later skips it at
// that same place.
const std::string_view kParticipantColumns =
    "id, conversation_id, role, kind, agent_id, parent_participant_id, display_name, provider, model_name, "
    "config_overrides, joined_at, left_at";

SqlResult<ConversationParticipant> participant_from_row(const Statement& s, int first) {
  // The kind is read first, so a seat with a NULL kind fails on that column whatever else it holds.
  auto kind = s.get<std::string>(first + 3);
  if (!kind) return std::unexpected(kind.error());
  RowReader r(s, first);
  ConversationParticipant p;
  p.kind = participant_kind_from_str(*kind);
  p.id = r.text();
  p.conversation_id = r.text();
  p.role = r.text();
  // Steps over the kind, which was already read above. Without this, agent_id would receive the
  // kind's text and the fields after it would be off by one.
  r.skip();
  p.agent_id = r.opt_text();
  p.parent_participant_id = r.opt_text();
  p.display_name = r.opt_text();
  p.provider = r.opt_text();
  p.model_name = r.opt_text();
  p.config_overrides = r.opt_text();
  p.joined_at = r.text();
  p.left_at = r.opt_text();
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return p;
}

const std::string_view kReactionColumns =
    "id, party_conversation_id, message_id, reactor_participant_id, emoji, created_at, updated_at";

// All seven columns are read as required text, so the record has no optional fields to check
// afterwards.
SqlResult<PartyReaction> reaction_from_row(const Statement& s, int first) {
  RowReader r(s, first);
  PartyReaction x;
  x.id = r.text();
  x.party_conversation_id = r.text();
  x.message_id = r.text();
  x.reactor_participant_id = r.text();
  x.emoji = r.text();
  x.created_at = r.text();
  x.updated_at = r.text();
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return x;
}

// ---------------------------------------------------------------------------------------------
// JSON

Json to_json(const Conversation& c) {
  return Json{
      {"id", c.id},
      {"parent_id", value(c.parent_id)},
      {"title", value(c.title)},
      {"visibility", to_string(c.visibility)},
      {"pinned", c.pinned},
      {"archived", c.archived},
      {"source_provider", c.source_provider},
      {"source_id", value(c.source_id)},
      {"summary", value(c.summary)},
      {"summary_up_to", value(c.summary_up_to)},
      {"metadata", value(c.metadata)},
      {"message_count", c.message_count},
      {"last_message_at", value(c.last_message_at)},
      {"created_at", c.created_at},
      {"updated_at", c.updated_at},
  };
}

// The key is "item_type" although the database column is called type. The type and role go out as
// the names the table stores, not as numbers.
Json to_json(const Item& i) {
  return Json{
      {"id", i.id},
      {"conversation_id", i.conversation_id},
      {"sequence_number", i.sequence_number},
      {"item_type", to_string(i.item_type)},
      {"status", value(i.status)},
      {"role", to_string(i.role)},
      {"author_id", value(i.author_id)},
      {"content", value(i.content)},
      {"call_id", value(i.call_id)},
      {"name", value(i.name)},
      {"arguments", value(i.arguments)},
      {"output", value(i.output)},
      {"parent_id", value(i.parent_id)},
      {"branch_id", value(i.branch_id)},
      {"include_in_context", i.include_in_context},
      {"importance", value(i.importance)},
      {"source_provider", value(i.source_provider)},
      {"source_id", value(i.source_id)},
      {"metadata", value(i.metadata)},
      {"created_at", i.created_at},
  };
}

Json to_json(const MessageAttachment& a) {
  return Json{
      {"id", a.id},
      {"message_id", a.message_id},
      {"idx", a.idx},
      {"kind", a.kind},
      {"mime_type", value(a.mime_type)},
      {"filename", value(a.filename)},
      {"content_sha", value(a.content_sha)},
      {"url", value(a.url)},
      {"caption", value(a.caption)},
  };
}

// The matched item is nested whole under "message", in the same form as a single Item, with the
// title and snippet beside it.
Json to_json(const SearchResult& r) {
  return Json{
      {"message", to_json(r.message)},
      {"conversation_title", value(r.conversation_title)},
      {"snippet", r.snippet},
  };
}

// Gives a bare JSON string, not an object; the participant form below writes the same name under
// "kind".
Json to_json(ParticipantKind k) { return Json(to_string(k)); }

Json to_json(const ConversationParticipant& p) {
  return Json{
      {"id", p.id},
      {"conversation_id", p.conversation_id},
      {"role", p.role},
      {"kind", to_string(p.kind)},
      {"agent_id", value(p.agent_id)},
      {"parent_participant_id", value(p.parent_participant_id)},
      {"display_name", value(p.display_name)},
      {"provider", value(p.provider)},
      {"model_name", value(p.model_name)},
      {"config_overrides", value(p.config_overrides)},
      {"joined_at", p.joined_at},
      {"left_at", value(p.left_at)},
  };
}

KIVO_DB_JSON_FORM_DEFINE_LISTS(Conversation)
KIVO_DB_JSON_FORM_DEFINE_LISTS(Item)
KIVO_DB_JSON_FORM_DEFINE_LISTS(MessageAttachment)
KIVO_DB_JSON_FORM_DEFINE_LISTS(SearchResult)
KIVO_DB_JSON_FORM_DEFINE_LISTS(ConversationParticipant)

}  // namespace kivo::db::party
