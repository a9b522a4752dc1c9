/*
 * Turns one message from the user into a stored copy for each agent seat the format lets in, and
 * finds those seats and copies again later. Seats are read from the party conversation; each gets
 * a hidden thread, found by a title built from participant and role. fanout_user_message writes
 * the copy and its attachments there and returns an Invocation per seat, ready to be dispatched. A
 * copy can carry the post's id in its metadata, which party_post_copies and withhold_unsent_post
 * use to get from post to copies and back. State lives in the database, and failures come back as
 * error values.
 */
#include "core/party/fanout.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/content/storage.hpp"
#include "core/db/party/store.hpp"
#include "core/db/sqlite.hpp"
#include "core/mcp_client/inference_tools.hpp"

namespace kivo::party {

using db::KivoDb;
namespace store = db::party;

namespace {

std::string lower_trimmed(std::string_view s) { return base::ascii_lower(base::trim_unicode(s)); }

std::string opt_debug(const std::optional<InvocationIntent>& intent) {
  return intent ? "Some(" + intent->debug_string() + ")" : "None";
}

// The prefix must bring its own separator, since the two strings are joined as they are. It tells
// a failed begin from a failed commit.
HvError db_error(const db::SqlError& e, std::string_view prefix) { return HvError::message(std::string(prefix) + e.message); }

}  // namespace

std::string Invocation::debug_string() const {
  return fmt::format(
      "Invocation {{ agent_id: {}, participant_id: {}, role: {}, private_conversation_id: {}, private_message_id: {}, "
      "intent: {} }}",
      base::debug_quoted(agent_id), base::debug_quoted(participant_id), base::debug_quoted(role),
      base::debug_quoted(private_conversation_id), base::debug_quoted(private_message_id), opt_debug(intent));
}

// A missing or blank id leaves the default format_id in place: "  forum " is stored as "forum",
// while "   " changes nothing.
PartyRoundOptions PartyRoundOptions::with_format(const std::optional<std::string>& format_id) {
  PartyRoundOptions o;
  if (format_id) {
    auto t = base::trim_unicode(*format_id);
    if (!t.empty()) o.format_id = std::string(t);
  }
  return o;
}

std::string PartyRoundOptions::debug_string() const {
  return fmt::format("PartyRoundOptions {{ format_id: {}, max_turns: {}, catch_up_limit: {}, private_history_limit: {} }}",
                     base::debug_quoted(format_id), max_turns, catch_up_limit, private_history_limit);
}

HvExpected<std::vector<FanoutTarget>> list_targets(KivoDb& db, const std::string& conversation_id, const Format& format,
                                                   bool include_all) {
  auto participants = store::get_conversation_participants(db, conversation_id);
  if (!participants) return std::unexpected(participants.error());
  std::vector<FanoutTarget> out;
  for (auto& p : *participants) {
    if (!include_all && !format.include_in_fanout(p.role)) continue;
    // These tests hold even with include_all: the user's own seat and a seat without an agent give
    // nothing to run, and agent_id is dereferenced on the next line.
    if (p.kind == store::ParticipantKind::self || !p.agent_id) continue;
    out.push_back(FanoutTarget{*p.agent_id, p.id, p.role});
  }
  return out;
}

// For look-ups that name an agent: a seat whose role the format leaves out of the fan-out can
// still be addressed directly.
HvExpected<std::vector<FanoutTarget>> list_party_targets(KivoDb& db, const std::string& conversation_id, const Format& format) {
  return list_targets(db, conversation_id, format, true);
}

HvExpected<std::vector<FanoutTarget>> list_fanout_targets(KivoDb& db, const std::string& conversation_id, const Format& format) {
  return list_targets(db, conversation_id, format, false);
}

// An agent without a seat gives an empty optional, not an error. If one agent holds two seats, the
// first in store order wins.
HvExpected<std::optional<FanoutTarget>> find_fanout_target_by_agent_id(KivoDb& db, const std::string& conversation_id,
                                                                       const std::string& agent_id, const Format& format) {
  auto targets = list_party_targets(db, conversation_id, format);
  if (!targets) return std::unexpected(targets.error());
  for (auto& t : *targets) {
    if (t.agent_id == agent_id) return std::optional<FanoutTarget>(std::move(t));
  }
  return std::optional<FanoutTarget>();
}

// Falls back to the id when the look-up gives no value, so a missing name does not stop the
// caller.
std::string agent_display_name(KivoDb& db, const std::string& agent_id) {
  auto name = store::resolve_agent_display_name(db, agent_id);
  return name ? *name : agent_id;
}

// Returns every match, as two agents can share a display name. Both sides are trimmed and
// lower-cased, so " Ada " finds an agent called "ada". An agent whose name cannot be resolved is
// matched by its id.
HvExpected<std::vector<FanoutTarget>> find_fanout_targets_by_name(KivoDb& db, const std::string& conversation_id,
                                                                  std::string_view name, const Format& format) {
  const std::string wanted = lower_trimmed(name);
  // Without this check a blank name would match an agent whose display name is blank too.
  if (wanted.empty()) return std::vector<FanoutTarget>{};
  auto targets = list_party_targets(db, conversation_id, format);
  if (!targets) return std::unexpected(targets.error());
  std::vector<FanoutTarget> out;
  for (auto& t : *targets) {
    if (lower_trimmed(agent_display_name(db, t.agent_id)) == wanted) out.push_back(std::move(t));
  }
  return out;
}

// Returns the thread of one seat in one role and makes it on first use. The title is the key:
// participant p1 as critic gives "private:p1:critic", so the same seat under another role gets a
// separate thread. The look-up compares nothing but the title, so changing its form would cut off
// the threads already stored.
HvExpected<std::string> ensure_private_thread(KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                              const std::string& role) {
  const std::string key = fmt::format("private:{}:{}", participant_id, role);
  auto find = [&]() -> HvExpected<std::optional<std::string>> {
    auto threads = store::get_workspaces(db, session_id);
    if (!threads) return std::unexpected(threads.error());
    for (const auto& t : *threads) {
      if (t.title && *t.title == key) return std::optional<std::string>(t.id);
    }
    return std::optional<std::string>();
  };
  // The usual case ends here without taking the write lock. The outer value carries an error and
  // the inner optional says whether a thread was found, hence the double dereference.
  if (auto found = find(); !found) return std::unexpected(found.error());
  else if (*found) return **found;

  // The look-up is repeated under the write lock: a caller that lost the race finds the winner's
  // thread instead of making a second one.
  auto tx = db.conn().transaction(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error(tx.error(), "Begin transaction error: "));
  auto again = find();
  if (!again) return std::unexpected(again.error());
  // Leaving without a commit loses nothing, as only reads have been made under tx so far.
  if (*again) return **again;

  // The seat is checked only when a thread has to be made; an existing one is returned above
  // without looking at the participant.
  auto seat = store::get_conversation_participant(db, participant_id);
  if (!seat) return std::unexpected(seat.error());
  if (!*seat) return hv_fail(HvError::invalid_argument(fmt::format("Participant {} missing for private thread", participant_id)));
  if (!(*seat)->agent_id) return hv_fail(HvError::invalid_argument(fmt::format("Participant {} has no agent_id", participant_id)));

  // The thread and its agent are written in one transaction, so no other connection finds the
  // title on a thread that still lacks its agent.
  auto thread = store::create_conversation(db, key, session_id, store::Visibility::hidden);
  if (!thread) return std::unexpected(thread.error());
  // The last argument links the new participant to its seat in the party;
  // resolve_workspace_participant_id searches by that link. The party role is not passed on here,
  // it stays in the title.
  auto agent = store::create_conversation_participant(db, thread->id, *(*seat)->agent_id, "participant", std::nullopt, participant_id);
  if (!agent) return std::unexpected(agent.error());
  if (auto c = tx->commit(); !c) return std::unexpected(db_error(c.error(), "Commit transaction error: "));
  return thread->id;
}

namespace {
constexpr const char* kPartyPost = "party_post";
}  // namespace

// Works through the seats one by one: thread, copy, attachments, Invocation. The first error ends
// the loop and no invocations are returned. With no seats the result is an empty list.
HvExpected<std::vector<Invocation>> fanout_user_message(KivoDb& db, const std::string& session_id, const std::string& content,
                                                        const std::vector<Attachment>& attachments, const Format& format,
                                                        const std::optional<std::string>& party_post_id) {
  auto targets = list_fanout_targets(db, session_id, format);
  if (!targets) return std::unexpected(targets.error());
  std::vector<Invocation> out;
  for (const auto& t : *targets) {
    auto thread = ensure_private_thread(db, session_id, t.participant_id, t.role);
    if (!thread) return std::unexpected(thread.error());
    // The copy is authored by the thread's own self participant, not the party's, because
    // participant ids belong to one conversation. party_post_copies relies on this author when a
    // copy has no mark.
    auto self = store::get_self_participant_id_for_conversation(db, *thread);
    if (!self) return std::unexpected(self.error());
    if (!*self) return hv_fail(HvError::invalid_argument(fmt::format("Self participant missing for conversation {}", *thread)));
    store::NewItem item;
    item.conversation_id = *thread;
    item.item_type = store::ItemType::message;
    item.status = "completed";
    item.role = store::ItemRole::user;
    item.author_id = **self;
    item.content = content;
    // For a post with id m7 this stores {"party_post":"m7"}. Without an id the copy stays
    // unmarked, and withhold_unsent_post cannot get from it to the post.
    if (party_post_id) item.metadata = nlohmann::json{{kPartyPost, *party_post_id}}.dump();
    auto stored = store::add_item(db, item);
    if (!stored) return std::unexpected(stored.error());
    if (auto a = persist_message_attachments(db, stored->id, attachments); !a) return std::unexpected(a.error());
    out.push_back(Invocation{t.agent_id, t.participant_id, t.role, *thread, stored->id, std::nullopt});
  }
  return out;
}

// Marked copies are trusted first, and an error or a non-empty result is returned at once. Only
// when no copy is marked does the search by position and content below run.
HvExpected<std::vector<store::Item>> party_post_copies(KivoDb& db, const store::Item& post) {
  auto copies = store::get_child_items_marked(db, post.conversation_id, kPartyPost, post.id);
  if (!copies || !copies->empty()) return copies;
  // The copies are written right after the post, one in each seat's thread.
  auto threads = store::get_workspaces(db, post.conversation_id);
  if (!threads) return std::unexpected(threads.error());
  for (const auto& thread : *threads) {
    auto next = store::get_first_item_written_after(db, thread.id, post.id);
    if (!next) return std::unexpected(next.error());
    // Only the first item after the post is looked at in each thread. If it is an agent's reply or
    // has other words, that thread adds no copy.
    if (!*next || (*next)->item_type != store::ItemType::message || (*next)->role != store::ItemRole::user || (*next)->content != post.content ||
        !(*next)->author_id)
      continue;
    // A copy of another post (the same words posted again) names its own.
    if ((*next)->metadata)
      if (auto meta = nlohmann::json::parse(*(*next)->metadata, nullptr, false); meta.is_object() && meta.contains(kPartyPost)) continue;
    // The same words can come from someone else in the user role, so the author has to be the
    // thread's self participant.
    auto author = store::get_conversation_participant(db, *(*next)->author_id);
    if (!author) return std::unexpected(author.error());
    if (*author && (*author)->kind == store::ParticipantKind::self) copies->push_back(std::move(**next));
  }
  return copies;
}

// Takes the copies, and the post they name, out of context in one transaction, so a failure part
// way leaves none of them changed. The ids should belong to a single post: the last mark read
// decides which post is updated.
HvExpected<void> withhold_unsent_post(KivoDb& db, const std::vector<std::string>& copy_ids) {
  if (copy_ids.empty()) return {};
  auto tx = db.conn().transaction(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error(tx.error(), "Begin transaction error: "));
  std::optional<std::string> post;
  for (const auto& id : copy_ids) {
    auto copy = store::get_item(db, id);
    if (!copy) return std::unexpected(copy.error());
    if (!*copy) continue;  // deleted meanwhile
    // Parsing with exceptions off turns malformed metadata into a non-object, which is passed
    // over; the copy itself is still updated below.
    if ((*copy)->metadata)
      if (auto meta = nlohmann::json::parse(*(*copy)->metadata, nullptr, false); meta.is_object() && meta.contains(kPartyPost) &&
                                                                                  meta[kPartyPost].is_string())
        post = meta[kPartyPost].get<std::string>();
    if (auto r = store::update_item_in_context(db, id, false); !r) return r;
  }
  // Unmarked copies leave this empty, and then only the copies are updated.
  if (post)
    if (auto r = store::update_item_in_context(db, *post, false); !r) return r;
  if (auto c = tx->commit(); !c) return std::unexpected(db_error(c.error(), "Commit transaction error: "));
  return {};
}

// Rows keep the caller's order through an index starting at 0. An empty list returns before the
// data directory is resolved.
HvExpected<void> persist_message_attachments(KivoDb& db, const std::string& message_id, const std::vector<Attachment>& attachments) {
  if (attachments.empty()) return {};
  const auto root = mcp_client::resolve_kivo_data_dir();
  for (size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    // The bytes go in first because the row needs the hash this returns.
    auto sha = content::storage::store_attachment_bytes(root, a.bytes, a.filename, a.mime_type);
    if (!sha) return hv_message("Failed to store attachment content: " + sha.error().to_string());
    // Guards the cast below: 2147483647 is the last index that fits, 2147483648 is refused.
    if (i >= (size_t{1} << 31)) {
      return hv_fail(HvError::invalid_argument(fmt::format("Attachment index exceeds i32 range for message {}", message_id)));
    }
    auto row = store::add_attachment(db, message_id, static_cast<int32_t>(i), a.kind, a.mime_type, a.filename, *sha,
                                     std::nullopt, std::nullopt);
    if (!row) return std::unexpected(row.error());
  }
  return {};
}

// Maps a party seat to the participant standing for it inside a private thread, through the link
// set by ensure_private_thread. No match is an error here, unlike in the target look-ups.
HvExpected<std::string> resolve_workspace_participant_id(KivoDb& db, const std::string& workspace_id,
                                                         const std::string& parent_participant_id) {
  auto participants = store::get_conversation_participants(db, workspace_id);
  if (!participants) return std::unexpected(participants.error());
  for (const auto& p : *participants) {
    if (p.parent_participant_id && *p.parent_participant_id == parent_participant_id) return p.id;
  }
  return hv_fail(HvError::invalid_argument(fmt::format("Workspace conversation {} has no participant linked to parent participant {}",
                                                       workspace_id, parent_participant_id)));
}

}  // namespace kivo::party
