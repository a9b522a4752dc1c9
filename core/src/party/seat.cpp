#include "core/party/seat.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/json_nesting.hpp"
#include "core/agents/harness_link.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/party/store.hpp"
#include "core/db/roster/agents.hpp"
#include "core/party/fanout.hpp"
#include "core/party/notices.hpp"
#include "core/party/session.hpp"

namespace kivo::party {

namespace store = db::party;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* kWorkingDirectory = "working_directory";
constexpr const char* kSeenUpTo = "party_seen_up_to";
// The seat's last turn a program that tells what it holds took: the thread's last item it was sent
// ("up_to"), the item that keeps its reply ("reply"), the party's newest post then ("party_up_to"),
// the program's message count where the instructions last went ("instructions_at"), and the seat
// and agent ("participant", "agent"), so a deletion knows whose program to tell.
constexpr const char* kProgramTurn = "program_turn";

// A conversation's metadata as an object: empty for none or for text that is not a JSON object
// (the key written here then starts a fresh object; nothing else reads such text).
HvExpected<ordered_json> metadata_of(db::KivoDb& db, const std::string& conversation_id) {
  auto c = store::get_conversation(db, conversation_id);
  if (!c) return std::unexpected(c.error());
  if (!*c) return hv_fail(HvError::invalid_argument(fmt::format("Conversation not found: {}", conversation_id)));
  if (!(*c)->metadata) return ordered_json::object();
  ordered_json v = base::json::parse_ordered(*(*c)->metadata, {.allow_exceptions = false});
  if (v.is_discarded() || !v.is_object()) return ordered_json::object();
  return v;
}

HvExpected<void> write_metadata_key(db::KivoDb& db, const std::string& conversation_id, const char* key,
                                    const std::optional<std::string>& value) {
  auto meta = metadata_of(db, conversation_id);
  if (!meta) return std::unexpected(meta.error());
  if (value) (*meta)[key] = *value;
  else meta->erase(key);
  return store::update_conversation_metadata(db, conversation_id, meta->empty() ? std::nullopt : std::optional<std::string>(meta->dump()));
}

std::string expand_home(std::string path) {
  if (path == "~" || path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home && *home) path = std::string(home) + path.substr(1);
  }
  return path;
}

std::string seat_name(db::KivoDb& db, const std::string& author_id) {
  auto p = store::get_conversation_participant(db, author_id);
  if (!p || !*p) return author_id;
  if ((*p)->display_name && !base::trim_unicode(*(*p)->display_name).empty()) return *(*p)->display_name;
  if ((*p)->agent_id) {
    if (auto a = db::roster::get_agent(db, *(*p)->agent_id); a && *a) return (*a)->name;
    return *(*p)->agent_id;
  }
  return author_id;
}

}  // namespace

HvExpected<std::optional<std::string>> session_working_directory_setting(db::KivoDb& db, const std::string& session_id) {
  auto meta = metadata_of(db, session_id);
  if (!meta) return std::unexpected(meta.error());
  auto it = meta->find(kWorkingDirectory);
  if (it == meta->end() || !it->is_string() || base::trim_unicode(it->get_ref<const std::string&>()).empty())
    return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

HvExpected<std::string> session_working_directory(db::KivoDb& db, const std::string& session_id) {
  auto set = session_working_directory_setting(db, session_id);
  if (!set) return std::unexpected(set.error());
  std::error_code ec;
  if (*set) {
    if (!fs::is_directory(**set, ec))
      return hv_message(fmt::format("The session's working folder {} is not a folder any more; choose another in the seat's panel", **set));
    return **set;
  }
  const auto cwd = fs::current_path(ec);
  if (ec) return hv_message(fmt::format("Failed to resolve working directory: {}", ec.message()));
  return cwd.string();
}

HvExpected<void> set_session_working_directory(db::KivoDb& db, const std::string& session_id, const std::optional<std::string>& folder) {
  const std::string text = folder ? std::string(base::trim_unicode(*folder)) : std::string();
  if (text.empty()) return write_metadata_key(db, session_id, kWorkingDirectory, std::nullopt);
  const fs::path path(expand_home(text));
  if (!path.is_absolute()) return hv_fail(HvError::invalid_argument(fmt::format("The working folder must be an absolute path: {}", text)));
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return hv_fail(HvError::invalid_argument(fmt::format("Not a folder: {}", path.string())));
  const fs::path normal = fs::weakly_canonical(path, ec);
  return write_metadata_key(db, session_id, kWorkingDirectory, (ec ? path : normal).string());
}

HvExpected<void> apply_seat_settings(db::KivoDb& db, const std::string& session_id, const std::string& agent_id,
                                     const std::optional<std::string>& provider_override, const inference::ModelId& model,
                                     transport::TransportRequest& request) {
  if (!base::trim_unicode(model.name).empty()) request.model = model.name;
  std::optional<std::string> provider = provider_override;
  if (!provider || base::trim_unicode(*provider).empty()) {
    auto agent = db::roster::get_agent(db, agent_id);
    if (!agent) return std::unexpected(agent.error());
    if (*agent && !base::trim_unicode((*agent)->provider_id).empty()) provider = (*agent)->provider_id;
  }
  request.model_provider = std::move(provider);
  auto folder = session_working_directory(db, session_id);
  if (!folder) return std::unexpected(folder.error());
  request.working_directory = std::move(*folder);
  return {};
}

namespace {
// The party posts of others after `seen` (all of them for none) up to `up_to` (the newest post read
// before them, so one written meanwhile is left for the next turn; none: no bound), at most `limit`,
// as lines.
HvExpected<std::string> catch_up_lines(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                       const std::optional<std::string>& seen, uint32_t limit, const std::optional<std::string>& up_to) {
  auto window = load_party_messages_since(db, session_id, seen, std::max<uint32_t>(limit, 1));
  if (!window) return std::unexpected(window.error());
  if (up_to)
    if (auto last = std::ranges::find(*window, *up_to, &store::Item::id); last != window->end()) window->erase(last + 1, window->end());
  std::string lines;
  for (const auto& item : *window) {
    if (!item.author_id || *item.author_id == participant_id) continue;
    auto author = store::get_conversation_participant(db, *item.author_id);
    if (!author) return std::unexpected(author.error());
    if (!*author || (*author)->kind == store::ParticipantKind::self) continue;
    const std::string text(base::trim_unicode(item.content.value_or("")));
    if (text.empty()) continue;
    if (!lines.empty()) lines += "\n\n";
    lines += seat_name(db, *item.author_id) + ": " + text;
  }
  return lines;
}

std::optional<std::string> catch_up_text(const std::string& lines, bool from_start) {
  if (lines.empty()) return std::nullopt;
  return (from_start ? "Party posts so far:\n\n" : "Party posts since your last turn:\n\n") + lines;
}

std::optional<std::string> string_member(const ordered_json& o, const char* key) {
  if (auto it = o.find(key); it != o.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::string rendered_with(const inference::InferenceRequest& base, std::vector<inference::Message> messages,
                          std::optional<std::string> catch_up) {
  inference::InferenceRequest with = base;
  with.messages = std::move(messages);
  if (catch_up) insert_catch_up(with, std::move(*catch_up));
  return transport::render_harness_prompt(with);
}
}  // namespace

namespace {
HvExpected<std::optional<std::string>> seat_catch_up_up_to(db::KivoDb& db, const std::string& session_id,
                                                           const std::string& private_conversation_id, const std::string& participant_id,
                                                           uint32_t limit, bool from_start, const std::optional<std::string>& latest) {
  auto meta = metadata_of(db, private_conversation_id);
  if (!meta) return std::unexpected(meta.error());
  const std::optional<std::string> marked = string_member(*meta, kSeenUpTo);
  auto lines = catch_up_lines(db, session_id, participant_id, from_start ? std::nullopt : marked, limit, latest);
  if (!lines) return std::unexpected(lines.error());
  if (latest != marked)
    if (auto w = write_metadata_key(db, private_conversation_id, kSeenUpTo, latest); !w) return std::unexpected(w.error());
  return catch_up_text(*lines, from_start);
}
}  // namespace

HvExpected<std::optional<std::string>> harness_seat_catch_up(db::KivoDb& db, const std::string& session_id,
                                                             const std::string& private_conversation_id,
                                                             const std::string& participant_id, uint32_t limit, bool from_start) {
  auto latest = load_latest_party_message_id(db, session_id);
  if (!latest) return std::unexpected(latest.error());
  return seat_catch_up_up_to(db, session_id, private_conversation_id, participant_id, limit, from_start, *latest);
}

void insert_catch_up(inference::InferenceRequest& request, std::string text) {
  auto& m = request.messages;
  auto at = m.end();
  if (!m.empty() && m.back().role == inference::Role::User) at = m.end() - 1;
  m.insert(at, inference::Message::user(std::move(text)));
}

HvExpected<void> remember_program_turn(db::KivoDb& db, const std::string& private_conversation_id, const PartyInvocationRequest& built,
                                       const std::optional<std::string>& reply_item_id, const std::optional<std::string>& party_up_to,
                                       std::optional<uint64_t> instructions_at) {
  if (built.message_item_ids.empty()) return {};
  auto meta = metadata_of(db, private_conversation_id);
  if (!meta) return std::unexpected(meta.error());
  ordered_json mark = {{"up_to", built.message_item_ids.back()}, {"participant", built.participant_id}, {"agent", built.agent_id}};
  if (reply_item_id) mark["reply"] = *reply_item_id;
  if (party_up_to) mark["party_up_to"] = *party_up_to;
  // A turn that did not carry the instructions leaves them where the last one that did put them.
  if (!instructions_at)
    if (auto old = meta->find(kProgramTurn); old != meta->end() && old->is_object())
      if (auto at = old->find("instructions_at"); at != old->end() && at->is_number_unsigned()) instructions_at = at->get<uint64_t>();
  if (instructions_at) mark["instructions_at"] = *instructions_at;
  (*meta)[kProgramTurn] = std::move(mark);
  return store::update_conversation_metadata(db, private_conversation_id, meta->dump());
}

HvExpected<std::optional<std::string>> prepare_seat_request(db::KivoDb& db, const std::string& session_id,
                                                            const PartyInvocationRequest& built,
                                                            const std::string& private_conversation_id, uint32_t catch_up_limit,
                                                            transport::TransportRequest& request, bool program_keeps_conversation,
                                                            bool program_tells_what_it_holds) {
  if (auto s = apply_seat_settings(db, session_id, built.agent_id, built.overrides.provider_id, built.request.model, request); !s)
    return std::unexpected(s.error());
  // The newest party post first, then the catch-up up to it: a post written meanwhile is in neither
  // this prompt nor the mark, so the next turn's catch-up has it.
  auto latest = load_latest_party_message_id(db, session_id);
  if (!latest) return std::unexpected(latest.error());
  if (!program_tells_what_it_holds) {
    auto catch_up = seat_catch_up_up_to(db, session_id, private_conversation_id, built.participant_id, catch_up_limit,
                                        !program_keeps_conversation, *latest);
    if (!catch_up) return std::unexpected(catch_up.error());
    request.prompt = rendered_with(built.request, built.request.messages, std::move(*catch_up));
    return latest;
  }
  // Everything Kivo holds for the seat, for a program that holds nothing of it.
  auto all = seat_catch_up_up_to(db, session_id, private_conversation_id, built.participant_id, catch_up_limit, true, *latest);
  if (!all) return std::unexpected(all.error());
  request.prompt = rendered_with(built.request, built.request.messages, std::move(*all));
  // Only what came after the seat's last turn the program took: the thread's messages after the
  // last one that turn was sent, without the reply it gave, and the party posts since that turn.
  // The instructions are left out: the transport puts them before it when the program may have
  // let the copy it holds go (it keeps its recent messages only).
  request.instructions = transport::render_harness_instructions(built.request);
  auto meta = metadata_of(db, private_conversation_id);
  if (!meta) return std::unexpected(meta.error());
  const auto mark = meta->find(kProgramTurn);
  if (mark == meta->end() || !mark->is_object()) return latest;
  if (auto at = mark->find("instructions_at"); at != mark->end() && at->is_number_unsigned()) request.instructions_at = at->get<uint64_t>();
  const auto up_to = string_member(*mark, "up_to");
  const auto& ids = built.message_item_ids;
  const auto at = up_to ? std::ranges::find(ids, *up_to) : ids.end();
  if (at != ids.end()) {
    const auto reply = string_member(*mark, "reply");
    std::vector<inference::Message> since;
    for (size_t i = static_cast<size_t>(at - ids.begin()) + 1; i < built.request.messages.size(); ++i)
      if (i >= ids.size() || ids[i] != reply) since.push_back(built.request.messages[i]);
    if (!since.empty()) {
      auto lines = catch_up_lines(db, session_id, built.participant_id, string_member(*mark, "party_up_to"), catch_up_limit, *latest);
      if (!lines) return std::unexpected(lines.error());
      inference::InferenceRequest without = built.request;
      without.system.reset();
      request.prompt_since_last_turn = rendered_with(without, std::move(since), catch_up_text(*lines, false));
    }
  }
  return latest;
}

namespace {
// The mark of a conversation's metadata, when it has one naming its seat and agent.
std::optional<ordered_json> mark_of(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  ordered_json meta = base::json::parse_ordered(*metadata, {.allow_exceptions = false});
  if (!meta.is_object()) return std::nullopt;
  auto mark = meta.find(kProgramTurn);
  if (mark == meta.end() || !mark->is_object() || !string_member(*mark, "participant") || !string_member(*mark, "agent"))
    return std::nullopt;
  return std::move(*mark);
}
// Whether the mark's item `key` is at or after `item` in its conversation; false when it is gone
// (deleted before: nothing says how far the program got).
HvExpected<bool> reaches(db::KivoDb& db, const ordered_json& mark, const char* key, const store::Item& item) {
  const auto id = string_member(mark, key);
  if (!id) return false;
  auto last = store::get_item(db, *id);
  if (!last) return std::unexpected(last.error());
  return *last && (*last)->conversation_id == item.conversation_id && item.sequence_number <= (*last)->sequence_number;
}
}  // namespace

HvExpected<std::vector<HoldingSeat>> seats_holding(db::KivoDb& db, const std::string& item_id) {
  std::vector<HoldingSeat> out;
  auto item = store::get_item(db, item_id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return out;
  auto c = store::get_conversation(db, (*item)->conversation_id);
  if (!c) return std::unexpected(c.error());
  if (!*c) return out;
  auto seat_of = [](const std::string& conversation_id, const ordered_json& mark) {
    return HoldingSeat{conversation_id, *string_member(mark, "participant"), *string_member(mark, "agent")};
  };
  // An item of a seat's private thread: sent in the marked turn or before it, or that turn's reply.
  if (auto mark = mark_of((*c)->metadata)) {
    auto held = reaches(db, *mark, "up_to", **item);
    if (!held) return std::unexpected(held.error());
    if (*held || string_member(*mark, "reply") == item_id) out.push_back(seat_of((*item)->conversation_id, *mark));
    return out;
  }
  // A party post another seat wrote: in the catch-up of each seat whose marked turn came after it.
  if ((*item)->item_type != store::ItemType::message || !(*item)->author_id) return out;
  auto author = store::get_conversation_participant(db, *(*item)->author_id);
  if (!author) return std::unexpected(author.error());
  if (!*author || (*author)->kind == store::ParticipantKind::self) return out;
  auto threads = store::get_workspaces(db, (*item)->conversation_id);
  if (!threads) return std::unexpected(threads.error());
  for (const auto& thread : *threads) {
    auto mark = mark_of(thread.metadata);
    if (!mark || string_member(*mark, "participant") == (*item)->author_id) continue;
    auto held = reaches(db, *mark, "party_up_to", **item);
    if (!held) return std::unexpected(held.error());
    if (*held) out.push_back(seat_of(thread.id, *mark));
  }
  return out;
}

HvExpected<void> forget_program_turn(db::KivoDb& db, const std::string& private_conversation_id) {
  return write_metadata_key(db, private_conversation_id, kProgramTurn, std::nullopt);
}

HvExpected<bool> seat_posted_since(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                   const std::optional<std::string>& since) {
  auto window = load_party_messages_since(db, session_id, since, 200);
  if (!window) return std::unexpected(window.error());
  for (const auto& item : *window)
    if (item.author_id == participant_id) return true;
  return false;
}

namespace {
// A line of the session about one seat's turn: shown in the feed, never part of any agent's
// context, its details in its metadata.
HvExpected<void> add_seat_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id, std::string content,
                               const ordered_json& metadata) {
  store::NewItem item = system_item(session_id, std::move(content), false);
  item.author_id = participant_id;
  item.metadata = metadata.dump();
  auto added = store::add_item(db, item);
  if (!added) return std::unexpected(added.error());
  return {};
}
}  // namespace

HvExpected<std::optional<std::string>> newest_user_post(db::KivoDb& db, const std::string& session_id) {
  auto items = store::get_items(db, session_id, 200);
  if (!items) return std::unexpected(items.error());
  for (auto it = items->rbegin(); it != items->rend(); ++it)
    if (it->item_type == store::ItemType::message && it->role == store::ItemRole::user) return std::optional<std::string>(it->id);
  return std::optional<std::string>();
}

HvExpected<void> post_private_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                         const std::string& role, const std::string& agent_name,
                                         const std::string& private_conversation_id, const std::string& reply_item_id,
                                         const std::optional<std::string>& answers) {
  ordered_json meta = {{"private_reply",
                        {{"participant_id", participant_id},
                         {"role", role},
                         {"conversation_id", private_conversation_id},
                         {"item_id", reply_item_id}}}};
  if (answers) meta["private_reply"]["answers"] = *answers;
  return add_seat_line(db, session_id, participant_id, fmt::format("{} answered in their private thread", agent_name), meta);
}

namespace {
constexpr std::string_view kDraftPosted = "Its drafted post went to the party as it stood, not revised.";
}  // namespace

HvExpected<void> post_failed_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                        const std::string& agent_id, const std::string& agent_name, const std::string& error_text,
                                        const std::optional<KeptWords>& kept, const std::optional<std::string>& answers,
                                        const std::optional<std::string>& draft_post) {
  ordered_json meta = {{"failed_reply", {{"participant_id", participant_id}, {"agent_id", agent_id}, {"error", error_text}}}};
  if (answers) meta["failed_reply"]["answers"] = *answers;
  if (kept) {
    auto& failed = meta["failed_reply"];
    failed["role"] = kept->role;
    failed["conversation_id"] = kept->conversation_id;
    failed["item_id"] = kept->item_id;
  }
  if (draft_post) meta["failed_reply"]["post_id"] = *draft_post;
  const std::string line = draft_post ? fmt::format("{} — Could not answer: {} {}", agent_name, as_sentence(error_text), kDraftPosted)
                                      : fmt::format("{} — Could not answer: {}", agent_name, error_text);
  return add_seat_line(db, session_id, participant_id, line, meta);
}

HvExpected<void> post_stopped_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                         const std::string& agent_id, const std::string& agent_name, const std::string& reason,
                                         const std::string& notice, const std::string& private_conversation_id,
                                         const std::optional<std::string>& reply_item_id, const std::optional<std::string>& answers,
                                         const std::optional<std::string>& draft_post) {
  ordered_json stopped = {{"participant_id", participant_id}, {"agent_id", agent_id}, {"reason", reason}, {"notice", notice},
                          {"conversation_id", private_conversation_id}};
  if (answers) stopped["answers"] = *answers;
  // The seat's role, with which the line opens the seat's thread.
  auto seat = store::get_conversation_participant(db, participant_id);
  if (!seat) return std::unexpected(seat.error());
  if (*seat) stopped["role"] = (*seat)->role;
  if (reply_item_id) {
    stopped["item_id"] = *reply_item_id;
    if (auto marked = mark_cut_short(db, *reply_item_id, reason, notice); !marked) return marked;
  }
  if (draft_post) {
    stopped["post_id"] = *draft_post;
    if (auto marked = mark_not_revised(db, *draft_post, reason, notice); !marked) return marked;
  }
  // Nothing kept: nothing to open, and the line says so.
  const std::string line = draft_post      ? fmt::format("{} — {}. {}", agent_name, notice, kDraftPosted)
                           : reply_item_id ? fmt::format("{} — {}", agent_name, notice)
                                           : fmt::format("{} — {}. No words of it came.", agent_name, notice);
  return add_seat_line(db, session_id, participant_id, line, ordered_json{{"stopped_reply", std::move(stopped)}});
}


namespace {
// Sets `key` of the item's metadata object to {reason, notice} (other members kept), and the status,
// the item's own when none is given.
HvExpected<void> mark_item(db::KivoDb& db, const std::string& item_id, const char* key, const std::string& reason, const std::string& notice,
                           const std::optional<std::string>& status) {
  auto item = store::get_item(db, item_id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return hv_fail(HvError::invalid_argument(fmt::format("Item not found: {}", item_id)));
  ordered_json meta = ordered_json::object();
  if ((*item)->metadata)
    if (auto kept = base::json::parse_ordered(*(*item)->metadata, {.allow_exceptions = false}); kept.is_object()) meta = std::move(kept);
  meta[key] = {{"reason", reason}, {"notice", notice}};
  return store::update_item_status(db, item_id, status.value_or((*item)->status.value_or("completed")), meta.dump());
}
}  // namespace

HvExpected<void> mark_cut_short(db::KivoDb& db, const std::string& item_id, const std::string& reason, const std::string& notice) {
  return mark_item(db, item_id, "stopped_early", reason, notice, "incomplete");
}

HvExpected<void> mark_not_revised(db::KivoDb& db, const std::string& post_id, const std::string& reason, const std::string& notice) {
  return mark_item(db, post_id, "not_revised", reason, notice, std::nullopt);
}

HvExpected<PostedPartyMessage> post_unrevised_draft(db::KivoDb& db, const ShareToPartyContext& share, const std::string& draft,
                                                    const std::string& reason, const std::string& notice) {
  store::NewItem item;
  item.conversation_id = share.conversation_id;
  item.item_type = store::ItemType::message;
  item.status = "completed";
  item.role = store::ItemRole::assistant;
  item.author_id = share.participant_id;
  item.content = draft;
  item.metadata = ordered_json{{"not_revised", {{"reason", reason}, {"notice", notice}}}}.dump();
  auto added = store::add_item(db, item);
  if (!added) return std::unexpected(added.error());
  if (auto c = copy_message_attachments(db, share.attachment_source_message_id, added->id); !c) return std::unexpected(c.error());
  return PostedPartyMessage{added->id, added->conversation_id, share.participant_id, draft, added->created_at};
}

HvExpected<void> post_refused_and_stopped_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                               const std::string& agent_id, const std::string& program_name, const std::string& refused) {
  const ordered_json meta = {{"refused_and_stopped", {{"participant_id", participant_id}, {"agent_id", agent_id}, {"refused", refused}}}};
  return add_seat_line(db, session_id, participant_id, fmt::format("{} — refused and stopped by you: {}", program_name, refused), meta);
}

}  // namespace kivo::party

namespace kivo::party {

namespace {
// The program of an agent's harness when it tells what it holds, with the harness's name: the one
// a deletion reaches; none when the agent has no harness or its program keeps nothing of the seat.
struct TellingProgram {
  std::string name;
  std::unique_ptr<transport::Transport> program;
};
HvExpected<std::optional<TellingProgram>> telling_program(db::KivoDb& db, const std::string& agent_id,
                                                          const std::shared_ptr<transport::HarnessConnections>& connections) {
  auto agent = db::roster::get_agent(db, agent_id);
  if (!agent) return std::unexpected(agent.error());
  if (!*agent || !(*agent)->harness_id) return std::optional<TellingProgram>();
  auto definition = db::harness::get_harness(db, *(*agent)->harness_id);
  if (!definition) return std::unexpected(definition.error());
  if (!*definition) return std::optional<TellingProgram>();
  auto program = transport::create_for_harness(**definition, connections);
  if (!program) return hv_message(program.error().message);
  if (!(*program)->tells_what_it_holds()) return std::optional<TellingProgram>();
  return std::optional<TellingProgram>(TellingProgram{(*definition)->name, std::move(*program)});
}

// The programs of the seats holding one of `item_ids` that would be told to forget it, a seat once;
// none where the deletion stays in Kivo (no program holds the items, or it keeps nothing between
// turns).
struct ForgettingProgram {
  HoldingSeat seat;
  std::string name;
  std::unique_ptr<transport::Transport> program;
};
HvExpected<std::vector<ForgettingProgram>> forgetting_programs(db::KivoDb& db, const std::vector<std::string>& item_ids,
                                                               const std::shared_ptr<transport::HarnessConnections>& connections) {
  std::vector<ForgettingProgram> out;
  for (const auto& item_id : item_ids) {
    auto seats = seats_holding(db, item_id);
    if (!seats) return std::unexpected(seats.error());
    for (auto& seat : *seats) {
      if (std::ranges::find(out, seat.conversation_id, [](const ForgettingProgram& f) { return f.seat.conversation_id; }) != out.end())
        continue;
      auto program = telling_program(db, seat.agent_id, connections);
      if (!program) return std::unexpected(program.error());
      if (*program) out.push_back(ForgettingProgram{std::move(seat), std::move((*program)->name), std::move((*program)->program)});
    }
  }
  return out;
}

// The items deleting `item_id` removes: a user's party post's copies in the seats' threads, then
// the item (an empty list when it is gone).
HvExpected<std::vector<store::Item>> deleted_together(db::KivoDb& db, const std::string& item_id) {
  std::vector<store::Item> out;
  auto item = store::get_item(db, item_id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return out;
  if ((*item)->item_type == store::ItemType::message && (*item)->role == store::ItemRole::user && (*item)->author_id) {
    auto author = store::get_conversation_participant(db, *(*item)->author_id);
    if (!author) return std::unexpected(author.error());
    if (*author && (*author)->kind == store::ParticipantKind::self) {
      auto copies = party_post_copies(db, **item);
      if (!copies) return std::unexpected(copies.error());
      out = std::move(*copies);
    }
  }
  out.push_back(std::move(**item));
  return out;
}

// The seats whose turn may carry one of `items` to a program that tells what it holds: the seat of
// a private thread an item is in, and for a seat's party post, every other seat of the party (its
// catch-up); each once, by participant id, with the seat's name.
struct CarryingSeat {
  std::string participant_id;
  std::string name;
};
HvExpected<std::vector<CarryingSeat>> seats_carrying(db::KivoDb& db, const std::vector<store::Item>& items,
                                                     const std::shared_ptr<transport::HarnessConnections>& connections) {
  std::vector<std::pair<std::string, std::string>> seats;  // participant, agent
  for (const auto& item : items) {
    auto c = store::get_conversation(db, item.conversation_id);
    if (!c) return std::unexpected(c.error());
    if (!*c) continue;
    if ((*c)->parent_id) {
      // A private thread: its agent's seat is the party seat it belongs to.
      auto members = store::get_conversation_participants(db, item.conversation_id);
      if (!members) return std::unexpected(members.error());
      for (const auto& m : *members)
        if (m.parent_participant_id && m.agent_id) seats.emplace_back(*m.parent_participant_id, *m.agent_id);
      continue;
    }
    if (item.item_type != store::ItemType::message || !item.author_id) continue;
    auto author = store::get_conversation_participant(db, *item.author_id);
    if (!author) return std::unexpected(author.error());
    if (!*author || (*author)->kind == store::ParticipantKind::self) continue;
    auto members = store::get_conversation_participants(db, item.conversation_id);
    if (!members) return std::unexpected(members.error());
    for (const auto& m : *members)
      if (m.agent_id && m.id != *item.author_id && m.kind != store::ParticipantKind::self && !m.left_at) seats.emplace_back(m.id, *m.agent_id);
  }
  std::vector<CarryingSeat> out;
  for (const auto& [participant, agent] : seats) {
    if (std::ranges::find(out, participant, &CarryingSeat::participant_id) != out.end()) continue;
    auto program = telling_program(db, agent, connections);
    if (!program) return std::unexpected(program.error());
    if (*program) out.push_back(CarryingSeat{participant, seat_name(db, participant)});
  }
  return out;
}

// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

std::vector<std::string> ids_of(const std::vector<store::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}
}  // namespace

HvExpected<std::optional<std::string>> deletion_note(db::KivoDb& db, const std::string& item_id,
                                                     std::shared_ptr<transport::HarnessConnections> connections, SeatTurns* turns) {
  auto items = deleted_together(db, item_id);
  if (!items) return std::unexpected(items.error());
  auto found = forgetting_programs(db, ids_of(*items), connections);
  if (!found) return std::unexpected(found.error());
  // The seats whose turn runs now and may carry the item: once it ends, their programs hold it.
  std::vector<std::string> running;
  size_t seats = found->size();
  std::vector<std::string> names;
  for (const auto& f : *found)
    if (std::ranges::find(names, f.name) == names.end()) names.push_back(f.name);
  if (turns) {
    auto carrying = seats_carrying(db, *items, connections);
    if (!carrying) return std::unexpected(carrying.error());
    for (const auto& seat : *carrying) {
      if (!turns->running(seat.participant_id)) continue;
      running.push_back(seat.name);
      if (std::ranges::none_of(*found, [&](const ForgettingProgram& f) { return f.seat.participant_id == seat.participant_id; })) {
        ++seats;
        auto agent = store::get_conversation_participant(db, seat.participant_id);
        if (!agent) return std::unexpected(agent.error());
        if (!*agent || !(*agent)->agent_id) continue;
        auto program = telling_program(db, *(*agent)->agent_id, connections);
        if (!program) return std::unexpected(program.error());
        if (*program && std::ranges::find(names, (*program)->name) == names.end()) names.push_back((*program)->name);
      }
    }
  }
  if (seats == 0) return std::optional<std::string>();
  const std::string who = joined(names);
  std::string note =
      seats == 1 ? fmt::format("{} holds this message too: deleting it also deletes the seat's session there, and the seat's next turn sends "
                               "the thread as Kivo then holds it.",
                               who)
                 : fmt::format("{} hold this message too, for {} seats: deleting it also deletes their sessions there, and each seat's next "
                               "turn sends its thread as Kivo then holds it.",
                               who, seats);
  if (running.size() == 1)
    note += fmt::format(" {}'s turn is running: the message is deleted once it ends (or once you stop it), and its answer is kept.", running[0]);
  else if (!running.empty())
    note += fmt::format(" The turns of {} are running: the message is deleted once they end (or once you stop them), and their answers are kept.",
                        joined(running));
  return std::optional<std::string>(std::move(note));
}

HvExpected<void> delete_seat_item(const db::KivoDbPool& pool, const std::string& item_id,
                                  std::shared_ptr<transport::HarnessConnections> connections, const DeletionWait& wait) {
  // Kivo's quit leaves the programs up until the deletion has told them, however it crosses the
  // stop of the turns it waits for.
  const std::shared_ptr<void> held_through_quit = connections ? connections->hold_for_quit() : nullptr;
  // The seats whose turn may carry the item are taken first, as their turns end; the connection
  // is not kept while the deletion waits.
  std::optional<std::vector<SeatTurns::Hold>> held;
  if (wait.turns) {
    std::vector<CarryingSeat> carrying;
    {
      auto db = pool.get();
      if (!db) return std::unexpected(db.error());
      auto items = deleted_together(*db, item_id);
      if (!items) return std::unexpected(items.error());
      auto seats = seats_carrying(*db, *items, connections);
      if (!seats) return std::unexpected(seats.error());
      carrying = std::move(*seats);
    }
    std::vector<std::string> ids, names;
    for (const auto& seat : carrying) {
      ids.push_back(seat.participant_id);
      if (wait.turns->running(seat.participant_id)) names.push_back(seat.name);
    }
    held = wait.turns->take_for_deletion(ids, wait.stop, std::chrono::steady_clock::now() + wait.limit, wait.on_wait);
    if (!held) {
      if (wait.stop.stop_requested()) return hv_message("Kivo kept the message: Kivo is closing");
      return hv_message(fmt::format("Kivo kept the message: the turn of {} did not end within {} s; delete it again once it has",
                                    names.empty() ? std::string("its seat") : joined(names),
                                    std::chrono::duration_cast<std::chrono::seconds>(wait.limit).count()));
    }
  }
  auto db = pool.get();
  if (!db) return std::unexpected(db.error());
  // What the turns that ran left: the marks they wrote say which programs hold the items now.
  auto items = deleted_together(*db, item_id);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return hv_message("Item not found: " + item_id);
  auto found = forgetting_programs(*db, ids_of(*items), connections);
  if (!found) return std::unexpected(found.error());
  // The programs forget first: should one fail, the items stay, and the delete can be tried again
  // (a program that already forgot the seat starts its session again whole).
  for (auto& f : *found) {
    if (auto forgot = f.program->forget_conversation(f.seat.participant_id); !forgot)
      return hv_message(fmt::format("Kivo kept the message: {}", forgot.error().message));
    if (auto cleared = forget_program_turn(*db, f.seat.conversation_id); !cleared) return cleared;
  }
  // The copies and the item go together.
  auto tx = db->conn().transaction(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db::prefixed("Begin delete error: ", tx.error()));
  for (const auto& item : *items)
    if (auto deleted = store::delete_item(*db, item.id); !deleted) return deleted;
  if (auto c = tx->commit(); !c) return std::unexpected(db::prefixed("Commit delete error: ", c.error()));
  return {};
}

}  // namespace kivo::party

namespace kivo::party {

SeatTurns::Hold::~Hold() {
  if (!turns_) return;
  {
    std::lock_guard lk(turns_->mu_);
    turns_->busy_.erase(participant_id_);
  }
  turns_->cv_.notify_all();
}

std::optional<SeatTurns::Hold> SeatTurns::take(const std::string& participant_id, std::stop_token stop,
                                               const std::function<void()>& on_wait) {
  std::unique_lock lk(mu_);
  if (busy_.contains(participant_id) && on_wait) {
    lk.unlock();
    on_wait();
    lk.lock();
  }
  // A deletion waiting for the seat goes first.
  if (!cv_.wait(lk, stop, [&] { return !busy_.contains(participant_id) && !deleting_.contains(participant_id); })) return std::nullopt;
  busy_.insert(participant_id);
  return std::optional<Hold>(std::in_place, this, participant_id);
}

bool SeatTurns::running(const std::string& participant_id) {
  std::lock_guard lk(mu_);
  return busy_.contains(participant_id);
}

std::optional<std::vector<SeatTurns::Hold>> SeatTurns::take_for_deletion(std::vector<std::string> participant_ids, std::stop_token stop,
                                                                         std::chrono::steady_clock::time_point deadline,
                                                                         const std::function<void()>& on_wait) {
  std::ranges::sort(participant_ids);
  participant_ids.erase(std::unique(participant_ids.begin(), participant_ids.end()), participant_ids.end());
  std::vector<Hold> held;
  bool all = true;
  {
    std::unique_lock lk(mu_);
    for (const auto& id : participant_ids) ++deleting_[id];
    if (on_wait && std::ranges::any_of(participant_ids, [&](const std::string& id) { return busy_.contains(id); })) {
      lk.unlock();
      on_wait();
      lk.lock();
    }
    for (const auto& id : participant_ids) {
      if (!cv_.wait_until(lk, stop, deadline, [&] { return !busy_.contains(id); })) {
        all = false;
        break;
      }
      busy_.insert(id);
      held.emplace_back(this, id);
    }
    for (const auto& id : participant_ids)
      if (--deleting_[id] == 0) deleting_.erase(id);
  }
  // The seats not taken may go to the turns that waited; those taken go back with `held`.
  cv_.notify_all();
  if (!all) return std::nullopt;
  return held;
}

}  // namespace kivo::party
