// The item and attachment records only, apart from the calls, so code that decodes them needs
// no core.
#include <array>

#include "Services/Glue/Core/Messages.h"

namespace kivo::GlueService {

namespace {

// The position of a text is the numeric value of its ItemType, used in both directions by casts:
// "message" is 0, "tool_call_output" is 2 and "unknown" is 14. The order must therefore match the
// enum, and a text put in the middle would rename every type after it. The size is fixed too: too
// many texts do not compile, but too few leave empty ones at the end.
constexpr std::array<std::string_view, 15> kItemTypes = {
    "message",  "tool_call",        "tool_call_output", "reasoning",    "computer_call", "computer_call_output", "mcp_call",
    "mcp_approval_request", "mcp_approval_response", "file_search", "code_interpreter", "image_generation", "local_shell",
    "system",   "unknown"};
// Positions are the ItemRole values, under the same rule as the item types. "system" is in both
// tables at different places, 2 here and 13 above, so an index from one means nothing in the
// other.
constexpr std::array<std::string_view, 5> kItemRoles = {"user", "assistant", "system", "tool", "unknown"};

template <class E, size_t N>
std::optional<E> caseOf(const std::array<std::string_view, N>& texts, std::string_view text) {
  // An exact, case-sensitive search from the front. "tool" among the roles matches at i = 3 and
  // becomes the enumerator with value 3. A text that is not listed gives nullopt and not the
  // "unknown" case, which only the literal text "unknown" produces; a caller that wants that
  // fallback has to choose it.
  for (size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

namespace detail {
// The message of a search hit: a record inside the record.
template <>
ReadResult<void> readField(const Node& n, ChatItem& out) {
  // Lets readObject fill a member that is itself a ChatItem, by handing the nested node to
  // ChatItem::read. This specialization must stay above SearchResult::read, because C++ requires
  // it to be declared before the first use that would instantiate the general template. On an
  // error, out is left untouched.
  auto item = ChatItem::read(n);
  if (!item) return std::unexpected(item.error());
  out = std::move(*item);
  return {};
}
}  // namespace detail

// The cast value indexes the table without a range check, so t must be one of the enumerators the
// table covers.
std::string_view itemTypeText(ItemType t) { return kItemTypes[static_cast<size_t>(t)]; }
std::string_view itemRoleText(ItemRole r) { return kItemRoles[static_cast<size_t>(r)]; }
std::optional<ItemType> itemTypeFrom(std::string_view text) { return caseOf<ItemType>(kItemTypes, text); }
std::optional<ItemRole> itemRoleFrom(std::string_view text) { return caseOf<ItemRole>(kItemRoles, text); }

base::json::ReadResult<ChatItem> ChatItem::read(const base::json::Node& n) {
  ChatItem r;
  // Names and members pair up by position, and the index list counts into the names: 0 to 3 are
  // id, conversation_id, sequence_number and item_type, 14 is include_in_context and 19 is
  // created_at. A field added in the middle means changing the names, the members and every later
  // index together.
  auto done = readObject(n, "ChatItem",
                         {"id", "conversation_id", "sequence_number", "item_type", "status", "role", "author_id", "content",
                          "call_id", "name", "arguments", "output", "parent_id", "branch_id", "include_in_context", "importance",
                          "source_provider", "source_id", "metadata", "created_at"},
                         {0, 1, 2, 3, 14, 19}, r.id, r.conversation_id, r.sequence_number, r.item_type, r.status, r.role,
                         r.author_id, r.content, r.call_id, r.name, r.arguments, r.output, r.parent_id, r.branch_id,
                         r.include_in_context, r.importance, r.source_provider, r.source_id, r.metadata, r.created_at);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> ChatItem::toJson() const {
  // The chain is split over several statements only for length; all of them add to the same
  // writer, and the 20 keys keep the order used in read().
  JsonObjectWriter w;
  w.add("id", id).add("conversation_id", conversation_id).add("sequence_number", sequence_number).add("item_type", item_type);
  w.add("status", status).add("role", role).add("author_id", author_id).add("content", content).add("call_id", call_id);
  w.add("name", name).add("arguments", arguments).add("output", output).add("parent_id", parent_id).add("branch_id", branch_id);
  w.add("include_in_context", include_in_context).add("importance", importance).add("source_provider", source_provider);
  w.add("source_id", source_id).add("metadata", metadata).add("created_at", created_at);
  return w.finish();
}

base::json::ReadResult<ChatMessage> ChatMessage::read(const base::json::Node& n) {
  ChatMessage r;
  // The same pairing for the shorter message record. Here 2 and 3 are author_id and content, 6 is
  // include_in_context and 11 is created_at.
  auto done = readObject(n, "ChatMessage",
                         {"id", "conversation_id", "author_id", "content", "parent_id", "branch_id", "include_in_context",
                          "importance", "source_provider", "source_id", "metadata", "created_at"},
                         {0, 1, 2, 3, 6, 11}, r.id, r.conversation_id, r.author_id, r.content, r.parent_id, r.branch_id,
                         r.include_in_context, r.importance, r.source_provider, r.source_id, r.metadata, r.created_at);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> ChatMessage::toJson() const {
  JsonObjectWriter w;
  w.add("id", id).add("conversation_id", conversation_id).add("author_id", author_id).add("content", content);
  w.add("parent_id", parent_id).add("branch_id", branch_id).add("include_in_context", include_in_context);
  w.add("importance", importance).add("source_provider", source_provider).add("source_id", source_id);
  w.add("metadata", metadata).add("created_at", created_at);
  return w.finish();
}

base::json::ReadResult<MessageAttachment> MessageAttachment::read(const base::json::Node& n) {
  MessageAttachment r;
  // Several JSON keys differ from the member names, such as content_sha for contentSha and idx for
  // index, so only the position ties them together. Just id and kind, positions 0 and 1, are in
  // the index list.
  auto done = readObject(n, "MessageAttachment",
                         {"id", "kind", "mime_type", "filename", "content_sha", "url", "caption", "message_id", "idx"}, {0, 1},
                         r.id, r.kind, r.mimeType, r.filename, r.contentSha, r.url, r.caption, r.messageId, r.index);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> MessageAttachment::toJson() const {
  JsonObjectWriter w;
  w.add("id", id).add("kind", kind).add("mime_type", mimeType).add("filename", filename).add("content_sha", contentSha);
  w.add("url", url).add("caption", caption).add("message_id", messageId).add("idx", index);
  return w.finish();
}

base::json::ReadResult<SearchResult> SearchResult::read(const base::json::Node& n) {
  SearchResult r;
  // The message member is a whole ChatItem and is read through the readField specialization above.
  // The conversation title, position 1, is left out of the index list.
  auto done = readObject(n, "SearchResult", {"message", "conversation_title", "snippet"}, {0, 2}, r.message, r.conversation_title,
                         r.snippet);
  if (!done) return std::unexpected(done.error());
  return r;
}

}  // namespace kivo::GlueService
