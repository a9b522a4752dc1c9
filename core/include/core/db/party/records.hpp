#pragma once
// The party records: conversations, items, attachments, search hits, seats and reactions, with the
// enumerations in them, how each is read from a result row, and their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/json_form.hpp"
#include "core/db/sqlite.hpp"

namespace kivo::db::party {

enum class Visibility { normal, hidden };
std::string_view to_string(Visibility v);

// In the order of the items table's check.
enum class ItemType {
  message,
  tool_call,
  tool_call_output,
  reasoning,
  computer_call,
  computer_call_output,
  mcp_call,
  mcp_approval_request,
  mcp_approval_response,
  file_search,
  code_interpreter,
  image_generation,
  local_shell,
  system,
};
std::string_view to_string(ItemType t);
// Exact, case-sensitive.
std::optional<ItemType> item_type_from_str(std::string_view s);
// Whether an item of this type counts for the model's context when its writer says nothing.
bool default_include_in_context(ItemType t);

enum class ItemRole { user, assistant, system, tool };
std::string_view to_string(ItemRole r);
std::optional<ItemRole> item_role_from_str(std::string_view s);

enum class ParticipantKind { self, agent, imported };
std::string_view to_string(ParticipantKind k);
// "self" and "agent"; every other text reads as imported.
ParticipantKind participant_kind_from_str(std::string_view s);

struct Conversation {
  std::string id;
  std::optional<std::string> parent_id;
  std::optional<std::string> title;
  Visibility visibility = Visibility::normal;
  bool pinned = false;
  bool archived = false;
  std::string source_provider;
  std::optional<std::string> source_id;
  std::optional<std::string> summary;
  std::optional<std::string> summary_up_to;
  std::optional<std::string> metadata;  // JSON text, never parsed
  int32_t message_count = 0;
  std::optional<std::string> last_message_at;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Conversation&) const = default;
};

struct Item {
  std::string id;
  std::string conversation_id;
  int64_t sequence_number = 0;
  ItemType item_type = ItemType::message;
  std::optional<std::string> status;
  ItemRole role = ItemRole::user;
  std::optional<std::string> author_id;
  std::optional<std::string> content;
  std::optional<std::string> call_id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  std::optional<std::string> output;
  std::optional<std::string> parent_id;
  std::optional<std::string> branch_id;
  bool include_in_context = true;
  std::optional<double> importance;
  std::optional<std::string> source_provider;
  std::optional<std::string> source_id;
  std::optional<std::string> metadata;
  std::string created_at;
  bool operator==(const Item&) const = default;
};

struct MessageAttachment {
  std::string id;
  std::string message_id;
  int32_t idx = 0;
  std::string kind;
  std::optional<std::string> mime_type;
  std::optional<std::string> filename;
  std::optional<std::string> content_sha;
  std::optional<std::string> url;
  std::optional<std::string> caption;
  bool operator==(const MessageAttachment&) const = default;
};

struct SearchResult {
  Item message;
  std::optional<std::string> conversation_title;
  std::string snippet;
  bool operator==(const SearchResult&) const = default;
};

struct ConversationParticipant {
  std::string id;
  std::string conversation_id;
  std::string role;
  ParticipantKind kind = ParticipantKind::agent;
  std::optional<std::string> agent_id;
  std::optional<std::string> parent_participant_id;
  std::optional<std::string> display_name;
  std::optional<std::string> provider;
  std::optional<std::string> model_name;
  std::optional<std::string> config_overrides;  // JSON text, never parsed
  std::string joined_at;
  std::optional<std::string> left_at;
  bool operator==(const ConversationParticipant&) const = default;
};

// No JSON form of its own: the C bridge builds its objects from a reaction and the reactor's seat.
struct PartyReaction {
  std::string id;
  std::string party_conversation_id;
  std::string message_id;
  std::string reactor_participant_id;
  std::string emoji;
  std::string created_at;
  std::string updated_at;
  bool operator==(const PartyReaction&) const = default;
};

// Row readers. Each reads the columns named below from `first` on, in this order.
// conversations: id, parent_id, title, visibility, pinned, archived, source_provider, source_id,
// summary, summary_up_to, metadata, message_count, last_message_at, created_at, updated_at.
extern const std::string_view kConversationColumns;
SqlResult<Conversation> conversation_from_row(const Statement& s, int first = 0);
// items: id, conversation_id, sequence_number, type, status, role, author_id, content, call_id,
// name, arguments, output, parent_id, branch_id, include_in_context, importance, source_provider,
// source_id, metadata, created_at. An unknown type fails as a conversion error of column 3
// ("Unknown item type: {}"), an unknown role of column 5 ("Unknown item role: {}").
extern const std::string_view kItemColumns;
SqlResult<Item> item_from_row(const Statement& s, int first = 0);
// message_attachments: id, message_id, idx, kind, mime_type, filename, content_sha, url, caption.
extern const std::string_view kAttachmentColumns;
SqlResult<MessageAttachment> attachment_from_row(const Statement& s, int first = 0);
// conversation_participants: id, conversation_id, role, kind, agent_id, parent_participant_id,
// display_name, provider, model_name, config_overrides, joined_at, left_at.
extern const std::string_view kParticipantColumns;
SqlResult<ConversationParticipant> participant_from_row(const Statement& s, int first = 0);
// party_reactions: id, party_conversation_id, message_id, reactor_participant_id, emoji,
// created_at, updated_at.
extern const std::string_view kReactionColumns;
SqlResult<PartyReaction> reaction_from_row(const Statement& s, int first = 0);

KIVO_DB_JSON_FORM(Conversation)
KIVO_DB_JSON_FORM(Item)
KIVO_DB_JSON_FORM(MessageAttachment)
KIVO_DB_JSON_FORM(SearchResult)
KIVO_DB_JSON_FORM(ConversationParticipant)
nlohmann::ordered_json to_json(ParticipantKind k);

}  // namespace kivo::db::party
