#pragma once
// The items of a conversation (messages and the steps agents take between them) and the
// attachments of messages, as the core stores them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

enum class ItemType {
  message, toolCall, toolCallOutput, reasoning, computerCall, computerCallOutput, mcpCall, mcpApprovalRequest,
  mcpApprovalResponse, fileSearch, codeInterpreter, imageGeneration, localShell, system, unknown
};
enum class ItemRole { user, assistant, system, tool, unknown };

std::string_view itemTypeText(ItemType t);
std::string_view itemRoleText(ItemRole r);
// The case of exactly that text; none for any other text.
std::optional<ItemType> itemTypeFrom(std::string_view text);
std::optional<ItemRole> itemRoleFrom(std::string_view text);
// Only messages take reactions.
inline bool isReactable(ItemType t) { return t == ItemType::message; }

// One stored item. Kind and role stay text, so an item of a kind the application does not know
// still reads; the parsed accessors interpret them.
struct ChatItem {
  std::string id;
  std::string conversation_id;
  int64_t sequence_number = 0;
  std::string item_type;
  std::optional<std::string> status;
  std::optional<std::string> role;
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

  ItemType parsedItemType() const { return itemTypeFrom(item_type).value_or(ItemType::unknown); }
  ItemRole parsedRole() const { return role ? itemRoleFrom(*role).value_or(ItemRole::unknown) : ItemRole::unknown; }

  static base::json::ReadResult<ChatItem> read(const base::json::Node& n);
  std::optional<std::string> toJson() const;
};

// A message as it was added: the narrower view of the same item object.
struct ChatMessage {
  std::string id;
  std::string conversation_id;
  std::string author_id;
  std::string content;
  std::optional<std::string> parent_id;
  std::optional<std::string> branch_id;
  bool include_in_context = true;
  std::optional<double> importance;
  std::optional<std::string> source_provider;
  std::optional<std::string> source_id;
  std::optional<std::string> metadata;
  std::string created_at;

  static base::json::ReadResult<ChatMessage> read(const base::json::Node& n);
  std::optional<std::string> toJson() const;
};

struct MessageAttachment {
  std::string id;
  std::string kind;  // "image", "file", "audio" or "code"
  std::optional<std::string> mimeType;     // "mime_type"
  std::optional<std::string> filename;
  std::optional<std::string> contentSha;   // "content_sha": the file's name in the content store
  std::optional<std::string> url;
  std::optional<std::string> caption;
  std::optional<std::string> messageId;    // "message_id"
  std::optional<int64_t> index;            // "idx"

  static base::json::ReadResult<MessageAttachment> read(const base::json::Node& n);
  std::optional<std::string> toJson() const;
};

// One hit of a message search: the message, its conversation's title, and an extract of its text
// with the matches between "<<" and ">>" and "..." where it was cut.
struct SearchResult {
  ChatItem message;
  std::optional<std::string> conversation_title;
  std::string snippet;

  static base::json::ReadResult<SearchResult> read(const base::json::Node& n);
};

std::optional<ChatMessage> addMessage(const std::string& conversationId, const std::string& authorId, const std::string& content,
                                      const std::optional<std::string>& parentId = std::nullopt,
                                      const std::optional<std::string>& branchId = std::nullopt,
                                      const std::optional<std::string>& metadata = std::nullopt);
// The newest `limit` items, oldest first.
std::vector<ChatItem> getMessages(const std::string& conversationId, uint32_t limit = 100);
// NULL gives none without a line.
std::optional<ChatItem> getMessage(const std::string& id);
std::vector<ChatItem> getBranchMessages(const std::string& leafMessageId);
std::vector<ChatItem> getSiblingMessages(const std::string& messageId);
// The three setters give the core's answer and print nothing; the reason is the last error.
bool updateMessageContent(const std::string& id, const std::string& content);
bool setMessageIncludeInContext(const std::string& id, bool include);
bool deleteMessage(const std::string& id);
// What deleting the message does beyond Kivo (a seat's program that holds it forgets the seat's
// conversation), for the card to say first; none when the deletion stays in Kivo or the core failed.
std::optional<std::string> messageDeletionNote(const std::string& id);
// The messages of the conversation's children; 0 also when the core failed.
int64_t getChildMessageCount(const std::string& conversationId);

// A position outside the 32-bit range cannot cross to the core: none, without a call.
std::optional<MessageAttachment> addAttachment(const std::string& messageId, int64_t idx, const std::string& kind,
                                               const std::optional<std::string>& mimeType,
                                               const std::optional<std::string>& filename,
                                               const std::optional<std::string>& contentSha,
                                               const std::optional<std::string>& url,
                                               const std::optional<std::string>& caption);
// By position, lowest first.
std::vector<MessageAttachment> getAttachments(const std::string& messageId);

// The messages of listed, unarchived conversations matching the full-text query (passed
// unchanged), best first, at most `limit`. A query the index cannot parse is a failure.
std::vector<SearchResult> searchMessages(const std::string& query, uint32_t limit = 50);

}  // namespace kivo::GlueService
