#pragma once
// The party store: conversations with their seats, items and attachments, the message search, and
// reactions. Each operation runs on the one connection of the KivoDb it is given; failures are
// message-only HvErrors "<step phrase>: <SQLite text>". Every operation that writes more than one
// statement runs in one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/party/records.hpp"
#include "core/db/pool.hpp"

namespace kivo::db::party {

using OptText = std::optional<std::string>;

// ---- Conversations -------------------------------------------------------------------------

// A new conversation and, in the same transaction, the user's own seat (named after the most
// recent non-blank self seat name, else "You").
HvExpected<Conversation> create_conversation(KivoDb& db, const OptText& title, const OptText& parent_id, Visibility visibility);
HvExpected<std::optional<Conversation>> get_conversation(KivoDb& db, const std::string& id);
// Visible conversations: pinned first, then newest activity (none last), then newest creation.
HvExpected<std::vector<Conversation>> list_conversations(KivoDb& db, uint32_t limit, bool include_archived);
HvExpected<std::vector<Conversation>> get_archived_conversations(KivoDb& db, uint32_t limit);
// Hidden child conversations of a parent, oldest first.
HvExpected<std::vector<Conversation>> get_workspaces(KivoDb& db, const std::string& parent_id);
// Removes the conversation with its workspaces, seats, items, attachments, reactions and their
// index entries.
HvExpected<void> delete_conversation(KivoDb& db, const std::string& id);
HvExpected<void> set_conversation_pinned(KivoDb& db, const std::string& id, bool pinned);
HvExpected<void> set_conversation_archived(KivoDb& db, const std::string& id, bool archived);
HvExpected<void> update_conversation_title(KivoDb& db, const std::string& id, const OptText& title);
HvExpected<void> update_conversation_metadata(KivoDb& db, const std::string& id, const OptText& metadata);
// Sets the display name of every self seat, in all conversations.
HvExpected<void> update_self_profile(KivoDb& db, const OptText& display_name);
HvExpected<int64_t> get_child_message_count(KivoDb& db, const std::string& parent_id);
// The agent's name; absent when there is no such agent or the lookup fails.
std::optional<std::string> resolve_agent_display_name(KivoDb& db, const std::string& agent_id);
// The top-level conversation where this seat is present.
HvExpected<std::optional<Conversation>> get_active_conversation_for_participant(KivoDb& db, const std::string& participant_id);

// ---- Items and attachments -----------------------------------------------------------------

struct NewItem {
  std::string conversation_id;
  ItemType item_type = ItemType::message;
  OptText status;
  ItemRole role = ItemRole::user;
  OptText author_id;
  OptText content;
  OptText call_id;
  OptText name;
  OptText arguments;
  OptText output;
  OptText parent_id;
  OptText branch_id;
  std::optional<bool> include_in_context;  // absent: the type's default
  OptText metadata;
  // Placed right after this item of the conversation, before the items written after it (their
  // numbers move up by one); absent, or no longer there: at the end.
  OptText after_item_id;
};

// Appends an item: next sequence number, insert and the conversation's counters in one
// BEGIN IMMEDIATE transaction, so concurrent appends to one conversation get dense, unique numbers.
// With `after_item_id` the item is placed there instead, in the same transaction.
HvExpected<Item> add_item(KivoDb& db, const NewItem& item);
HvExpected<Item> add_message_item(KivoDb& db, const std::string& conversation_id, const OptText& author_id, ItemRole role,
                                  const OptText& content, const OptText& parent_id, const OptText& branch_id, const OptText& metadata);
HvExpected<Item> add_content_item(KivoDb& db, const std::string& conversation_id, ItemType item_type, ItemRole role,
                                  const OptText& author_id, const OptText& content, const OptText& parent_id,
                                  const OptText& branch_id, const OptText& metadata);
HvExpected<Item> add_content_item_with_context(KivoDb& db, const std::string& conversation_id, ItemType item_type, ItemRole role,
                                               const OptText& author_id, const OptText& content, const OptText& parent_id,
                                               const OptText& branch_id, bool include_in_context, const OptText& metadata);
HvExpected<Item> add_call_item(KivoDb& db, const std::string& conversation_id, ItemType item_type, const OptText& author_id,
                               const OptText& call_id, const OptText& name, const OptText& arguments, const OptText& metadata);
HvExpected<Item> add_call_output_item(KivoDb& db, const std::string& conversation_id, ItemType item_type, const OptText& author_id,
                                      const OptText& call_id, const OptText& output, const OptText& status, const OptText& metadata);

HvExpected<std::optional<Item>> get_item(KivoDb& db, const std::string& id);
// The `limit` newest items, oldest first.
HvExpected<std::vector<Item>> get_items(KivoDb& db, const std::string& conversation_id, uint32_t limit);
HvExpected<std::vector<Item>> get_tool_items(KivoDb& db, const std::string& conversation_id);
// The items of the hidden child conversations of `parent_id` whose metadata, a JSON object, has the
// text `value` as its member `key` (metadata that is no JSON is passed over), in the order written.
HvExpected<std::vector<Item>> get_child_items_marked(KivoDb& db, const std::string& parent_id, const std::string& key,
                                                     const std::string& value);
// The conversation's first item written after the item `after_id` (of any conversation); none when
// no item was written there since, or `after_id` is no item.
HvExpected<std::optional<Item>> get_first_item_written_after(KivoDb& db, const std::string& conversation_id, const std::string& after_id);
// Sets the status; replaces the metadata only when one is given.
HvExpected<void> update_item_status(KivoDb& db, const std::string& id, const std::string& status, const OptText& metadata);
// Whether the item is part of what agents are sent of its conversation.
HvExpected<void> update_item_in_context(KivoDb& db, const std::string& id, bool include_in_context);
// Deletes the item and moves the conversation's counters, in one transaction. "Item not found: {}".
HvExpected<void> delete_item(KivoDb& db, const std::string& id);

HvExpected<MessageAttachment> add_attachment(KivoDb& db, const std::string& message_id, int32_t idx, const std::string& kind,
                                             const OptText& mime_type, const OptText& filename, const OptText& content_sha,
                                             const OptText& url, const OptText& caption);
HvExpected<std::vector<MessageAttachment>> get_attachments(KivoDb& db, const std::string& message_id);

// ---- Search ----------------------------------------------------------------------------------

// The user's text as an FTS5 query that means "all these words": every blank-separated piece
// becomes a quoted phrase, so FTS5 operators, quotes and stars in it are plain text. Empty when
// the text holds nothing to search for.
std::string fts_query_from_user_text(std::string_view text);
// Messages of visible, unarchived conversations matching every word of `query`, best first.
HvExpected<std::vector<SearchResult>> search_messages(KivoDb& db, std::string_view query, uint32_t limit);

// ---- Participants ----------------------------------------------------------------------------

HvExpected<std::vector<ConversationParticipant>> get_conversation_participants(KivoDb& db, const std::string& conversation_id);
HvExpected<std::vector<ConversationParticipant>> get_participants_by_role(KivoDb& db, const std::string& conversation_id,
                                                                          const std::string& role);
HvExpected<std::optional<ConversationParticipant>> get_conversation_participant(KivoDb& db, const std::string& id);
HvExpected<std::optional<std::string>> get_self_participant_id_for_conversation(KivoDb& db, const std::string& conversation_id);
HvExpected<ConversationParticipant> create_conversation_participant(KivoDb& db, const std::string& conversation_id,
                                                                    const std::string& agent_id, const std::string& role,
                                                                    const OptText& display_name, const OptText& parent_participant_id);
HvExpected<void> remove_conversation_participant(KivoDb& db, const std::string& conversation_id, const std::string& participant_id,
                                                 const std::string& role);
HvExpected<void> update_participant_config_overrides(KivoDb& db, const std::string& conversation_id,
                                                     const std::string& participant_id, const std::string& role,
                                                     const OptText& config_overrides);

// ---- Reactions -------------------------------------------------------------------------------

HvExpected<PartyReaction> insert_party_reaction(KivoDb& db, const std::string& party_conversation_id, const std::string& message_id,
                                                const std::string& reactor_participant_id, const std::string& emoji);
HvExpected<void> delete_party_reaction(KivoDb& db, const std::string& id);
HvExpected<std::optional<PartyReaction>> get_party_reaction_by_key(KivoDb& db, const std::string& message_id,
                                                                   const std::string& reactor_participant_id, const std::string& emoji);
HvExpected<std::vector<PartyReaction>> get_party_reactions_by_message(KivoDb& db, const std::string& message_id);
HvExpected<std::vector<PartyReaction>> get_party_reactions_by_conversation(KivoDb& db, const std::string& party_conversation_id);

}  // namespace kivo::db::party
