#include <algorithm>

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
// Queued index changes that make an append flush them (the queue numbers restart after a flush).
constexpr int64_t kIndexFlushBatch = 128;
const std::string kSelectItem = "SELECT " + std::string(kItemColumns) + " FROM items";
}  // namespace

HvExpected<Item> add_item(KivoDb& db, const NewItem& in) {
  auto& c = db.conn();
  Item it;
  it.id = base::uuid_v4();
  it.created_at = base::rfc3339_now();
  // One IMMEDIATE transaction: the write lock is taken before the next number is read, so
  // concurrent appends to one conversation are ordered and never collide.
  auto tx = c.transaction(TxKind::Immediate);
  if (!tx) return fail_with("Begin append item error: ", tx.error());
  auto next = c.query_value<int64_t>("SELECT COALESCE(MAX(sequence_number), 0) + 1 FROM items WHERE conversation_id = ?",
                                     in.conversation_id);
  if (!next) return fail_with("Query next sequence number error: ", next.error());
  it.sequence_number = next->value_or(1);
  if (in.after_item_id) {
    auto after = c.query_value<int64_t>("SELECT sequence_number FROM items WHERE id = ? AND conversation_id = ?", *in.after_item_id,
                                        in.conversation_id);
    if (!after) return fail_with("Query item position error: ", after.error());
    if (*after && **after + 1 < it.sequence_number) {
      // The items after it move up by one, through negative numbers, so that no two rows ever
      // hold the same number on the way.
      if (auto r = write(c, "UPDATE items SET sequence_number = -sequence_number - 1 WHERE conversation_id = ? AND sequence_number > ?",
                         "Move items error: ", in.conversation_id, **after);
          !r)
        return std::unexpected(r.error());
      if (auto r = write(c, "UPDATE items SET sequence_number = -sequence_number WHERE conversation_id = ? AND sequence_number < 0",
                         "Move items error: ", in.conversation_id);
          !r)
        return std::unexpected(r.error());
      it.sequence_number = **after + 1;
    }
  }
  it.include_in_context = in.include_in_context.value_or(default_include_in_context(in.item_type));
  if (auto r = write(c,
                     "INSERT INTO items (id, conversation_id, type, sequence_number, status, role, author_id, content, call_id, "
                     "name, arguments, output, parent_id, branch_id, include_in_context, metadata, source_provider, source_id, "
                     "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL, ?)",
                     "Insert item error: ", it.id, in.conversation_id, to_string(in.item_type), it.sequence_number, in.status,
                     to_string(in.role), in.author_id, in.content, in.call_id, in.name, in.arguments, in.output, in.parent_id,
                     in.branch_id, it.include_in_context, in.metadata, it.created_at);
      !r) {
    return std::unexpected(r.error());
  }
  // The trigger queued the message's index change. Queued changes go into the search index in
  // batches: each flush adds a segment to the index and rewrites its structure record, which per
  // append wrote more pages than the item itself. Every read of the index (search) and every
  // deletion flushes what waits first, so results never miss an appended message.
  auto queued = c.query_value<int64_t>("SELECT COALESCE(MAX(seq), 0) FROM messages_fts_queue");
  if (!queued) return fail_with("Insert item error: ", queued.error());
  if (queued->value_or(0) >= kIndexFlushBatch)
    if (auto r = fts::flush(c); !r) return fail_with("Insert item error: ", r.error());
  if (auto r = write(c,
                     "UPDATE conversations SET message_count = message_count + 1, last_message_at = ?, updated_at = ? WHERE id = ?",
                     "Update conversation after item error: ", it.created_at, it.created_at, in.conversation_id);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return fail_with("Commit append item error: ", r.error());

  it.conversation_id = in.conversation_id;
  it.item_type = in.item_type;
  it.status = in.status;
  it.role = in.role;
  it.author_id = in.author_id;
  it.content = in.content;
  it.call_id = in.call_id;
  it.name = in.name;
  it.arguments = in.arguments;
  it.output = in.output;
  it.parent_id = in.parent_id;
  it.branch_id = in.branch_id;
  it.metadata = in.metadata;
  return it;
}

HvExpected<Item> add_message_item(KivoDb& db, const std::string& conversation_id, const OptText& author_id, ItemRole role,
                                  const OptText& content, const OptText& parent_id, const OptText& branch_id, const OptText& metadata) {
  return add_item(db, NewItem{.conversation_id = conversation_id, .item_type = ItemType::message, .status = "completed", .role = role,
                              .author_id = author_id, .content = content, .parent_id = parent_id, .branch_id = branch_id,
                              .metadata = metadata});
}

HvExpected<Item> add_content_item(KivoDb& db, const std::string& conversation_id, ItemType item_type, ItemRole role,
                                  const OptText& author_id, const OptText& content, const OptText& parent_id,
                                  const OptText& branch_id, const OptText& metadata) {
  return add_item(db, NewItem{.conversation_id = conversation_id, .item_type = item_type, .status = "completed", .role = role,
                              .author_id = author_id, .content = content, .parent_id = parent_id, .branch_id = branch_id,
                              .metadata = metadata});
}

HvExpected<Item> add_content_item_with_context(KivoDb& db, const std::string& conversation_id, ItemType item_type, ItemRole role,
                                               const OptText& author_id, const OptText& content, const OptText& parent_id,
                                               const OptText& branch_id, bool include_in_context, const OptText& metadata) {
  return add_item(db, NewItem{.conversation_id = conversation_id, .item_type = item_type, .status = "completed", .role = role,
                              .author_id = author_id, .content = content, .parent_id = parent_id, .branch_id = branch_id,
                              .include_in_context = include_in_context, .metadata = metadata});
}

HvExpected<Item> add_call_item(KivoDb& db, const std::string& conversation_id, ItemType item_type, const OptText& author_id,
                               const OptText& call_id, const OptText& name, const OptText& arguments, const OptText& metadata) {
  return add_item(db, NewItem{.conversation_id = conversation_id, .item_type = item_type, .status = "pending",
                              .role = ItemRole::assistant, .author_id = author_id, .call_id = call_id, .name = name,
                              .arguments = arguments, .metadata = metadata});
}

HvExpected<Item> add_call_output_item(KivoDb& db, const std::string& conversation_id, ItemType item_type, const OptText& author_id,
                                      const OptText& call_id, const OptText& output, const OptText& status, const OptText& metadata) {
  return add_item(db, NewItem{.conversation_id = conversation_id, .item_type = item_type, .status = status, .role = ItemRole::tool,
                              .author_id = author_id, .call_id = call_id, .output = output, .metadata = metadata});
}

HvExpected<std::optional<Item>> get_item(KivoDb& db, const std::string& id) {
  static const std::string sql = kSelectItem + " WHERE id = ?";
  return read_one(db.conn(), sql, "Query item error: ", item_from_row, id);
}

HvExpected<std::vector<Item>> get_items(KivoDb& db, const std::string& conversation_id, uint32_t limit) {
  static const std::string sql = kSelectItem + " WHERE conversation_id = ? ORDER BY sequence_number DESC LIMIT ?";
  auto items = read_list(db.conn(), sql, {"Prepare get items error: ", "Query get items error: "}, item_from_row, conversation_id,
                         int64_t{limit});
  if (items) std::reverse(items->begin(), items->end());
  return items;
}

HvExpected<std::vector<Item>> get_tool_items(KivoDb& db, const std::string& conversation_id) {
  static const std::string sql =
      kSelectItem + " WHERE conversation_id = ? AND type IN ('tool_call', 'tool_call_output') ORDER BY sequence_number DESC";
  auto items = read_list(db.conn(), sql, {"Prepare get tool items error: ", "Query get tool items error: "}, item_from_row,
                         conversation_id);
  if (items) std::reverse(items->begin(), items->end());
  return items;
}

HvExpected<std::vector<Item>> get_child_items_marked(KivoDb& db, const std::string& parent_id, const std::string& key,
                                                     const std::string& value) {
  // The member is read only from valid JSON: json_extract fails on text that is not.
  static const std::string sql = kSelectItem +
                                 " WHERE conversation_id IN (SELECT id FROM conversations WHERE parent_id = ?1) AND "
                                 "CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.' || json_quote(?2)) END = ?3 "
                                 "ORDER BY rowid";
  return read_list(db.conn(), sql, {"Prepare get marked items error: ", "Query get marked items error: "}, item_from_row, parent_id,
                   key, value);
}

HvExpected<std::optional<Item>> get_first_item_written_after(KivoDb& db, const std::string& conversation_id, const std::string& after_id) {
  // A row inserted while `after_id` exists gets a larger row id than it (the largest plus one).
  static const std::string sql =
      kSelectItem + " WHERE conversation_id = ?1 AND rowid > (SELECT rowid FROM items WHERE id = ?2) ORDER BY rowid LIMIT 1";
  return read_one(db.conn(), sql, "Query item written after error: ", item_from_row, conversation_id, after_id);
}

HvExpected<void> update_item_status(KivoDb& db, const std::string& id, const std::string& status, const OptText& metadata) {
  return write(db.conn(), "UPDATE items SET status = ?, metadata = COALESCE(?, metadata) WHERE id = ?", "Update item status error: ",
               status, metadata, id);
}

HvExpected<void> update_item_in_context(KivoDb& db, const std::string& id, bool include_in_context) {
  return write(db.conn(), "UPDATE items SET include_in_context = ? WHERE id = ?", "Update item context error: ", include_in_context, id);
}

HvExpected<void> delete_item(KivoDb& db, const std::string& id) {
  auto& c = db.conn();
  auto tx = c.transaction(TxKind::Immediate);
  if (!tx) return fail_with("Query item conversation error: ", tx.error());
  auto conv = c.query_value<std::string>("SELECT conversation_id FROM items WHERE id = ?", id);
  if (!conv) return fail_with("Query item conversation error: ", conv.error());
  if (!*conv) return hv_message("Item not found: " + id);
  if (auto r = write(c, "DELETE FROM items WHERE id = ?", "Delete item error: ", id); !r) return r;
  if (auto r = fts::flush(c); !r) return fail_with("Delete item error: ", r.error());
  std::string now = base::rfc3339_now();
  if (auto r = write(c,
                     "UPDATE conversations SET "
                     "message_count = CASE WHEN message_count > 0 THEN message_count - 1 ELSE 0 END, "
                     "last_message_at = (SELECT created_at FROM items WHERE conversation_id = ?1 ORDER BY sequence_number DESC LIMIT 1), "
                     "updated_at = ?2 WHERE id = ?1",
                     "Update conversation after delete item error: ", **conv, now);
      !r) {
    return r;
  }
  if (auto r = tx->commit(); !r) return fail_with("Delete item error: ", r.error());
  return {};
}

HvExpected<MessageAttachment> add_attachment(KivoDb& db, const std::string& message_id, int32_t idx, const std::string& kind,
                                             const OptText& mime_type, const OptText& filename, const OptText& content_sha,
                                             const OptText& url, const OptText& caption) {
  MessageAttachment a{.id = base::uuid_v4(), .message_id = message_id, .idx = idx, .kind = kind, .mime_type = mime_type,
                      .filename = filename, .content_sha = content_sha, .url = url, .caption = caption};
  if (auto r = write(db.conn(),
                     "INSERT INTO message_attachments (id, message_id, idx, kind, mime_type, filename, content_sha, url, caption) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     "Insert attachment error: ", a.id, a.message_id, a.idx, a.kind, a.mime_type, a.filename, a.content_sha, a.url,
                     a.caption);
      !r) {
    return std::unexpected(r.error());
  }
  return a;
}

HvExpected<std::vector<MessageAttachment>> get_attachments(KivoDb& db, const std::string& message_id) {
  static const std::string sql = "SELECT " + std::string(kAttachmentColumns) + " FROM message_attachments WHERE message_id = ? ORDER BY idx ASC";
  return read_list(db.conn(), sql, {"Prepare get attachments error: ", "Query get attachments error: "}, attachment_from_row,
                   message_id);
}

}  // namespace kivo::db::party
