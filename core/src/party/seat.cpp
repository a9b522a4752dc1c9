#include "core/party/seat.hpp"

#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/db/party/store.hpp"
#include "core/db/roster/agents.hpp"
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
// ("up_to"), the item that keeps its reply ("reply"), the party's newest post then ("party_up_to").
constexpr const char* kProgramTurn = "program_turn";

// A conversation's metadata as an object: empty for none or for text that is not a JSON object
// (the key written here then starts a fresh object; nothing else reads such text).
HvExpected<ordered_json> metadata_of(db::KivoDb& db, const std::string& conversation_id) {
  auto c = store::get_conversation(db, conversation_id);
  if (!c) return std::unexpected(c.error());
  if (!*c) return hv_fail(HvError::invalid_argument(fmt::format("Conversation not found: {}", conversation_id)));
  if (!(*c)->metadata) return ordered_json::object();
  ordered_json v = ordered_json::parse(*(*c)->metadata, nullptr, false);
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
// The party posts of others after `seen` (all of them for none), at most `limit`, as lines.
HvExpected<std::string> catch_up_lines(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                       const std::optional<std::string>& seen, uint32_t limit) {
  auto window = load_party_messages_since(db, session_id, seen, std::max<uint32_t>(limit, 1));
  if (!window) return std::unexpected(window.error());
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

HvExpected<std::optional<std::string>> harness_seat_catch_up(db::KivoDb& db, const std::string& session_id,
                                                             const std::string& private_conversation_id,
                                                             const std::string& participant_id, uint32_t limit, bool from_start) {
  auto meta = metadata_of(db, private_conversation_id);
  if (!meta) return std::unexpected(meta.error());
  const std::optional<std::string> marked = string_member(*meta, kSeenUpTo);
  auto latest = load_latest_party_message_id(db, session_id);
  if (!latest) return std::unexpected(latest.error());
  auto lines = catch_up_lines(db, session_id, participant_id, from_start ? std::nullopt : marked, limit);
  if (!lines) return std::unexpected(lines.error());
  if (*latest != marked)
    if (auto w = write_metadata_key(db, private_conversation_id, kSeenUpTo, *latest); !w) return std::unexpected(w.error());
  return catch_up_text(*lines, from_start);
}

void insert_catch_up(inference::InferenceRequest& request, std::string text) {
  auto& m = request.messages;
  auto at = m.end();
  if (!m.empty() && m.back().role == inference::Role::User) at = m.end() - 1;
  m.insert(at, inference::Message::user(std::move(text)));
}

HvExpected<void> remember_program_turn(db::KivoDb& db, const std::string& private_conversation_id, const PartyInvocationRequest& built,
                                       const std::optional<std::string>& reply_item_id, const std::optional<std::string>& party_up_to) {
  if (built.message_item_ids.empty()) return {};
  ordered_json mark = {{"up_to", built.message_item_ids.back()}};
  if (reply_item_id) mark["reply"] = *reply_item_id;
  if (party_up_to) mark["party_up_to"] = *party_up_to;
  auto meta = metadata_of(db, private_conversation_id);
  if (!meta) return std::unexpected(meta.error());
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
  if (!program_tells_what_it_holds) {
    auto catch_up =
        harness_seat_catch_up(db, session_id, private_conversation_id, built.participant_id, catch_up_limit, !program_keeps_conversation);
    if (!catch_up) return std::unexpected(catch_up.error());
    request.prompt = rendered_with(built.request, built.request.messages, std::move(*catch_up));
    return load_latest_party_message_id(db, session_id);
  }
  // Everything Kivo holds for the seat, for a program that holds nothing of it.
  auto all = harness_seat_catch_up(db, session_id, private_conversation_id, built.participant_id, catch_up_limit, true);
  if (!all) return std::unexpected(all.error());
  request.prompt = rendered_with(built.request, built.request.messages, std::move(*all));
  // Only what came after the seat's last turn the program took: the thread's messages after the
  // last one that turn was sent, without the reply it gave, and the party posts since that turn.
  // The instructions go with every turn, as the program may have let the first turn's go (it keeps
  // its recent messages only).
  auto meta = metadata_of(db, private_conversation_id);
  if (!meta) return std::unexpected(meta.error());
  const auto mark = meta->find(kProgramTurn);
  const auto up_to = mark != meta->end() && mark->is_object() ? string_member(*mark, "up_to") : std::nullopt;
  const auto& ids = built.message_item_ids;
  const auto at = up_to ? std::ranges::find(ids, *up_to) : ids.end();
  if (at != ids.end()) {
    const auto reply = string_member(*mark, "reply");
    std::vector<inference::Message> since;
    for (size_t i = static_cast<size_t>(at - ids.begin()) + 1; i < built.request.messages.size(); ++i)
      if (i >= ids.size() || ids[i] != reply) since.push_back(built.request.messages[i]);
    if (!since.empty()) {
      auto lines = catch_up_lines(db, session_id, built.participant_id, string_member(*mark, "party_up_to"), catch_up_limit);
      if (!lines) return std::unexpected(lines.error());
      request.prompt_since_last_turn = rendered_with(built.request, std::move(since), catch_up_text(*lines, false));
    }
  }
  return load_latest_party_message_id(db, session_id);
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

HvExpected<void> post_private_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                         const std::string& role, const std::string& agent_name,
                                         const std::string& private_conversation_id, const std::string& reply_item_id) {
  const ordered_json meta = {{"private_reply",
                              {{"participant_id", participant_id},
                               {"role", role},
                               {"conversation_id", private_conversation_id},
                               {"item_id", reply_item_id}}}};
  return add_seat_line(db, session_id, participant_id, fmt::format("{} answered in their private thread", agent_name), meta);
}

HvExpected<void> post_failed_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                        const std::string& agent_id, const std::string& agent_name, const std::string& error_text,
                                        const std::optional<KeptWords>& kept) {
  ordered_json meta = {{"failed_reply", {{"participant_id", participant_id}, {"agent_id", agent_id}, {"error", error_text}}}};
  if (kept) {
    auto& failed = meta["failed_reply"];
    failed["role"] = kept->role;
    failed["conversation_id"] = kept->conversation_id;
    failed["item_id"] = kept->item_id;
  }
  return add_seat_line(db, session_id, participant_id, fmt::format("{} — Could not answer: {}", agent_name, error_text), meta);
}

HvExpected<void> post_stopped_reply_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                         const std::string& agent_id, const std::string& agent_name, const std::string& reason,
                                         const std::string& notice, const std::string& private_conversation_id,
                                         const std::optional<std::string>& reply_item_id) {
  ordered_json stopped = {{"participant_id", participant_id}, {"agent_id", agent_id}, {"reason", reason}, {"notice", notice},
                          {"conversation_id", private_conversation_id}};
  // The seat's role, with which the line opens the seat's thread.
  auto seat = store::get_conversation_participant(db, participant_id);
  if (!seat) return std::unexpected(seat.error());
  if (*seat) stopped["role"] = (*seat)->role;
  if (reply_item_id) {
    stopped["item_id"] = *reply_item_id;
    if (auto marked = mark_cut_short(db, *reply_item_id, reason, notice); !marked) return marked;
  }
  // Nothing kept: nothing to open, and the line says so.
  const std::string line = reply_item_id ? fmt::format("{} — {}", agent_name, notice) : fmt::format("{} — {}. No words of it came.", agent_name, notice);
  return add_seat_line(db, session_id, participant_id, line, ordered_json{{"stopped_reply", std::move(stopped)}});
}

HvExpected<void> mark_cut_short(db::KivoDb& db, const std::string& item_id, const std::string& reason, const std::string& notice) {
  auto item = store::get_item(db, item_id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return hv_fail(HvError::invalid_argument(fmt::format("Item not found: {}", item_id)));
  ordered_json meta = ordered_json::object();
  if ((*item)->metadata)
    if (auto kept = ordered_json::parse(*(*item)->metadata, nullptr, false); kept.is_object()) meta = std::move(kept);
  meta["stopped_early"] = {{"reason", reason}, {"notice", notice}};
  return store::update_item_status(db, item_id, "incomplete", meta.dump());
}

HvExpected<void> post_refused_and_stopped_line(db::KivoDb& db, const std::string& session_id, const std::string& participant_id,
                                               const std::string& agent_id, const std::string& program_name) {
  const ordered_json meta = {{"refused_and_stopped", {{"participant_id", participant_id}, {"agent_id", agent_id}}}};
  return add_seat_line(db, session_id, participant_id, fmt::format("{} — refused and stopped by you", program_name), meta);
}

}  // namespace kivo::party
