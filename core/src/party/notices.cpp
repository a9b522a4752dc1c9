/*
 * Writes the system notes of a party and words errors and waits for people to read. system_item
 * builds a completed system row, and the functions that store one differ in where it goes and how
 * its context flag is set: a private thread for moderator notes and errors, the session itself for
 * a stopped round. The error texts are built in layers: inference_error_message adds a wait
 * through with_wait, which relies on gives_wait, as_sentence and wait_text to finish the sentence.
 */
#include "core/party/notices.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "base/http_status.hpp"
#include "base/text.hpp"
#include "core/db/party/store.hpp"

namespace kivo::party {

namespace store = db::party;
using inference::InferenceError;

store::NewItem system_item(const std::string& conversation_id, std::string content, std::optional<bool> in_context) {
  store::NewItem item;
  item.conversation_id = conversation_id;
  item.item_type = store::ItemType::system;
  item.status = "completed";
  item.role = store::ItemRole::system;
  item.content = std::move(content);
  // True and false are both explicit choices; nullopt leaves the flag unset, as
  // persist_private_error does.
  item.include_in_context = in_context;
  return item;
}

HvExpected<std::optional<Invocation>> build_post_round_dispatch(db::KivoDb& db, const std::string& session_id,
                                                                const std::string& post_round_role,
                                                                const std::vector<std::string>& messages) {
  const std::string role(base::trim_unicode(post_round_role));
  // Checked before the database is touched: no messages or a blank role means there is nothing to
  // dispatch, which is a success with an empty value.
  if (messages.empty() || role.empty()) return std::optional<Invocation>();
  auto seats = store::get_conversation_participants(db, session_id);
  if (!seats) return std::unexpected(seats.error());
  const store::ConversationParticipant* seat = nullptr;
  for (const auto& s : *seats) {
    if (s.role == role) {
      // The first seat with the role is taken; a later one with the same role is not notified.
      seat = &s;
      break;
    }
  }
  if (!seat || !seat->agent_id) return std::optional<Invocation>();
  auto thread = ensure_private_thread(db, session_id, seat->id, role);
  if (!thread) return std::unexpected(thread.error());
  std::string list;
  // One message is quoted inline; several become dashed rows, as in "- a" and then "- b".
  if (messages.size() == 1) {
    list = fmt::format("\"{}\"", base::trim_unicode(messages[0]));
  } else {
    for (size_t i = 0; i < messages.size(); ++i) {
      if (i) list += "\n";
      list += "- " + std::string(base::trim_unicode(messages[i]));
    }
  }
  // The note goes in first because the returned Invocation carries its id.
  auto note = store::add_item(
      db, system_item(*thread,
                      fmt::format("Party messages arrived while this round was active:\n\n{}\n\nReview the process and intervene if "
                                  "facilitation is needed.",
                                  list),
                      true));
  if (!note) return std::unexpected(note.error());
  return std::optional<Invocation>(Invocation{*seat->agent_id, seat->id, role, *thread, note->id, std::nullopt});
}

HvExpected<void> notify_moderator_of_error(db::KivoDb& db, const std::string& session_id, const std::string& agent_name,
                                           const std::string& error_text) {
  auto seats = store::get_conversation_participants(db, session_id);
  if (!seats) return std::unexpected(seats.error());
  for (const auto& s : *seats) {
    if (s.role != "moderator") continue;
    auto thread = ensure_private_thread(db, session_id, s.id, "moderator");
    if (!thread) return std::unexpected(thread.error());
    auto item = store::add_item(
        db, system_item(*thread,
                        fmt::format("System notice: {} encountered an error and may need facilitation.\n\n{}", agent_name, error_text),
                        true));
    if (!item) return std::unexpected(item.error());
    // One moderator is told; a session with none ends in success below, without a note.
    return {};
  }
  return {};
}

HvExpected<void> post_round_stopped_line(db::KivoDb& db, const std::string& session_id, const std::string& text, const std::string& by,
                                         bool not_sent) {
  // Stored in the session with the context flag false. The cause goes into metadata as a
  // round_stopped object holding "by", and "not_sent" is written only when it is true.
  store::NewItem item = system_item(session_id, text, false);
  nlohmann::ordered_json stopped{{"by", by}};
  if (not_sent) stopped["not_sent"] = true;
  item.metadata = nlohmann::ordered_json{{"round_stopped", std::move(stopped)}}.dump();
  auto added = store::add_item(db, item);
  if (!added) return std::unexpected(added.error());
  return {};
}

HvExpected<void> persist_private_error(db::KivoDb& db, const Invocation& invocation, const std::string& error_text) {
  auto item = store::add_item(db, system_item(invocation.private_conversation_id, std::string(base::trim_unicode(error_text)), std::nullopt));
  if (!item) return std::unexpected(item.error());
  return {};
}

std::string hv_error_message(const HvError& error) {
  switch (error.kind()) {
    case HvErrorKind::Mcp:
    case HvErrorKind::InvalidArgument:
    case HvErrorKind::Message: return error.detail();
    default: return error.to_string();
  }
}

std::string wait_text(uint64_t ms) {
  // Rounds up at each step so that the stated wait is not too short. 1500 ms gives 2 s, 0 gives
  // the minimum of 1 s, 119001 ms gives 120 seconds and so 2 min, and 5400000 ms gives 90 minutes,
  // shown as 1 h 30 min.
  const uint64_t seconds = (ms + 999) / 1000;
  if (seconds < 120) return fmt::format("{} s", std::max<uint64_t>(seconds, 1));
  const uint64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return fmt::format("{} min", minutes);
  const uint64_t hours = minutes / 60;
  return minutes % 60 ? fmt::format("{} h {} min", hours, minutes % 60) : fmt::format("{} h", hours);
}

std::string as_sentence(std::string_view text) {
  std::string out(base::trim_unicode(text));
  // Closing punctuation is kept and an empty text stays empty, so no lone full stop appears.
  if (out.empty() || out.ends_with('.') || out.ends_with('!') || out.ends_with('?') || out.ends_with("…")) return out;
  return out + ".";
}

namespace {

// Whether the provider's words already say when to try again ("Please try again in 2s.",
// "Please retry in 43.2s.", "retry after 20 seconds"): a number follows one of those phrases.
bool gives_wait(std::string_view message) {
  const std::string lower = base::ascii_lower(message);
  for (std::string_view phrase : {"try again in ", "try again after ", "retry in ", "retry after "}) {
    // Looks at each occurrence, because an early "retry after that" has no digit and may be
    // followed by one with a number.
    for (size_t at = lower.find(phrase); at != std::string::npos; at = lower.find(phrase, at + 1)) {
      const size_t next = at + phrase.size();
      if (next < lower.size() && lower[next] >= '0' && lower[next] <= '9') return true;
    }
  }
  return false;
}

// `line` with when to try again, unless its words already say it.
std::string with_wait(std::string line, uint64_t wait_ms) {
  // Without this test a line such as "Please retry in 43.2s." would end with a second, differently
  // rounded wait.
  if (gives_wait(line)) return as_sentence(line);
  return fmt::format("{} Try again in {}.", as_sentence(line), wait_text(wait_ms));
}

}  // namespace

std::string inference_error_message(const InferenceError& e) {
  switch (e.kind()) {
    case InferenceError::Kind::RateLimited:
      // With no provider named, neither the provider nor its message is quoted, and the wait is
      // given in raw milliseconds.
      if (e.provider().empty()) return fmt::format("Rate limited, retry after {}ms", e.retry_after_ms());
      // What the provider said, and when to try again.
      return with_wait(fmt::format("{} is limiting requests{}{}", e.provider(), e.message().empty() ? "" : ": ", e.message()), e.retry_after_ms());
    case InferenceError::Kind::ApiError: {
      const std::string who = e.provider().empty() ? std::string("The provider") : e.provider();
      const std::string status = base::http::status_text(e.status());
      std::string line = base::trim_unicode(e.message()).empty() ? fmt::format("{} answered {}", who, status)
                                                                  : fmt::format("{} answered {}: {}", who, status, e.message());
      // An API error gains a wait only when the server sent one; otherwise the line is returned as
      // built, and a caller that needs a closed sentence uses as_sentence.
      if (auto wait = e.server_retry_after_ms()) line = with_wait(std::move(line), *wait);
      return line;
    }
    case InferenceError::Kind::InsufficientQuota: return fmt::format("Insufficient quota for {}: {}", e.provider(), e.message());
    case InferenceError::Kind::Cancelled: return "Request cancelled";
    // It carries no message, only the provider: its own display is the readable text.
    case InferenceError::Kind::MissingApiKey: return e.to_string();
    default: return e.message();
  }
}

}  // namespace kivo::party
