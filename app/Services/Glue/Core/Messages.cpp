/*
 * Reads and changes messages and attachments through the core, giving callers plain values in
 * place of a Result. A failed list call becomes an empty vector and a failed add becomes nullopt,
 * so the reason is not in the return value. The JSON decoding itself lies in the read() methods of
 * the record types.
 */
#include "Services/Glue/Core/Messages.h"

#include <limits>

namespace kivo::GlueService {

std::optional<ChatMessage> addMessage(const std::string& conversationId, const std::string& authorId, const std::string& content,
                                      const std::optional<std::string>& parentId, const std::optional<std::string>& branchId,
                                      const std::optional<std::string>& metadata) {
  // Each nested lambda receives the C pointer for one optional text, and the core call sits
  // innermost, where all three pointers are in scope together. Moving it out of the nest would
  // lose them.
  auto added = jsonCall<ChatMessage>("glue_add_message", "message", [&] {
    return withOptionalCString(parentId, [&](const char* parent) {
      return withOptionalCString(branchId, [&](const char* branch) {
        return withOptionalCString(metadata, [&](const char* meta) {
          return glue_add_message(conversationId.c_str(), authorId.c_str(), content.c_str(), parent, branch, meta);
        });
      });
    });
  });
  if (!added) return std::nullopt;
  // Moves the message out of the local Result, which is not used again, so its strings are not
  // copied.
  return std::move(*added);
}

// An empty vector means either that there are no items or that the call failed; the two look the
// same to the caller.
std::vector<ChatItem> getMessages(const std::string& conversationId, uint32_t limit) {
  return jsonListCall<ChatItem>("glue_get_messages", "items", [&] { return glue_get_messages(conversationId.c_str(), limit); })
      .value_or(std::vector<ChatItem>{});
}

std::optional<ChatItem> getMessage(const std::string& id) {
  return silentLookup<ChatItem>("item", [&] { return glue_get_message(id.c_str()); });
}

std::vector<ChatItem> getBranchMessages(const std::string& leafMessageId) {
  return jsonListCall<ChatItem>("glue_get_branch_messages", "branch items",
                                [&] { return glue_get_branch_messages(leafMessageId.c_str()); })
      .value_or(std::vector<ChatItem>{});
}

std::vector<ChatItem> getSiblingMessages(const std::string& messageId) {
  return jsonListCall<ChatItem>("glue_get_sibling_messages", "sibling items",
                                [&] { return glue_get_sibling_messages(messageId.c_str()); })
      .value_or(std::vector<ChatItem>{});
}

bool updateMessageContent(const std::string& id, const std::string& content) {
  return glue_update_message_content(id.c_str(), content.c_str());
}

bool setMessageIncludeInContext(const std::string& id, bool include) {
  return glue_set_message_include_in_context(id.c_str(), include);
}

bool deleteMessage(const std::string& id) { return glue_delete_message(id.c_str()); }

std::optional<std::string> messageDeletionNote(const std::string& id) {
  const CoreString note(glue_message_deletion_note(id.c_str()));
  // A null answer and an empty text both count as no note, so a caller that gets a value always
  // has something to show.
  if (!note || note.view().empty()) return std::nullopt;
  return note.str();
}

int64_t getChildMessageCount(const std::string& conversationId) {
  const int64_t count = glue_get_child_message_count(conversationId.c_str());
  // A negative count becomes 0, so -1 from the core reads as no child messages and callers never
  // see a value below zero.
  return count < 0 ? 0 : count;
}

std::optional<MessageAttachment> addAttachment(const std::string& messageId, int64_t idx, const std::string& kind,
                                               const std::optional<std::string>& mimeType,
                                               const std::optional<std::string>& filename,
                                               const std::optional<std::string>& contentSha,
                                               const std::optional<std::string>& url,
                                               const std::optional<std::string>& caption) {
  // The core takes a 32-bit index, so a value that does not fit is refused before the call.
  // Without this the cast below would wrap: 2147483647 passes, but 2147483648 would arrive as
  // -2147483648. Negative values within the range are passed on as they are.
  if (idx < std::numeric_limits<int32_t>::min() || idx > std::numeric_limits<int32_t>::max()) return std::nullopt;
  auto added = jsonCall<MessageAttachment>("glue_add_attachment", "attachment", [&] {
    // The same nesting as in addMessage, one level for each of the five optional texts. The
    // innermost call must keep the order mime, file, sha, link, text: all five are const char*, so
    // the compiler would not notice a swap.
    return withOptionalCString(mimeType, [&](const char* mime) {
      return withOptionalCString(filename, [&](const char* file) {
        return withOptionalCString(contentSha, [&](const char* sha) {
          return withOptionalCString(url, [&](const char* link) {
            return withOptionalCString(caption, [&](const char* text) {
              return glue_add_attachment(messageId.c_str(), static_cast<int32_t>(idx), kind.c_str(), mime, file, sha, link, text);
            });
          });
        });
      });
    });
  });
  if (!added) return std::nullopt;
  return std::move(*added);
}

std::vector<MessageAttachment> getAttachments(const std::string& messageId) {
  return jsonListCall<MessageAttachment>("glue_get_attachments", "attachments",
                                         [&] { return glue_get_attachments(messageId.c_str()); })
      .value_or(std::vector<MessageAttachment>{});
}

std::vector<SearchResult> searchMessages(const std::string& query, uint32_t limit) {
  // Each hit is decoded by SearchResult::read, which in turn reads a full ChatItem, so the caller
  // needs no second lookup for the message.
  return jsonListCall<SearchResult>("glue_search_messages", "search results", [&] { return glue_search_messages(query.c_str(), limit); })
      .value_or(std::vector<SearchResult>{});
}

}  // namespace kivo::GlueService
