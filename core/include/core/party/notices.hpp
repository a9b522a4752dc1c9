#pragma once
// Failures and late party messages turned into text and conversation items: the moderator's
// post-round follow-up, the moderator's error notice, the failed agent's private note, and the
// error texts of notes and events.
#include <optional>
#include <string>
#include <vector>

#include "core/db/party/store.hpp"
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/inference/error.hpp"
#include "core/party/fanout.hpp"

namespace kivo::party {

// A completed system line of `conversation_id` (the feed shows it; `in_context` says whether agents read it).
db::party::NewItem system_item(const std::string& conversation_id, std::string content, std::optional<bool> in_context);

HvExpected<std::optional<Invocation>> build_post_round_dispatch(db::KivoDb& db, const std::string& session_id,
                                                                const std::string& post_round_role,
                                                                const std::vector<std::string>& messages);
HvExpected<void> notify_moderator_of_error(db::KivoDb& db, const std::string& session_id, const std::string& agent_name,
                                           const std::string& error_text);
// A stopped round's line in the session, out of every seat's context; its metadata
// "round_stopped" says by whom ("user", "left" when the user left the session, or "quit" when Kivo
// quit), and "not_sent" true when the line is of a post the stop kept from being sent.
HvExpected<void> post_round_stopped_line(db::KivoDb& db, const std::string& session_id, const std::string& text, const std::string& by,
                                         bool not_sent = false);
HvExpected<void> persist_private_error(db::KivoDb& db, const Invocation& invocation, const std::string& error_text);
// The carried message for the MCP, invalid-argument and message kinds; the display text otherwise.
std::string hv_error_message(const HvError& error);
// The line a failed turn shows: a refusal names the provider and its status with the provider's
// message ("OpenAI answered 500 Internal Server Error: ..."), a rate limit what the provider said
// and when to try again ("xAI is limiting requests: .... Try again in 2 min."), the wait said once:
// in the provider's words when they give it, else in Kivo's; others their message.
std::string inference_error_message(const inference::InferenceError& error);
// `text` as a sentence: a full stop added unless it already ends one ("…" too).
std::string as_sentence(std::string_view text);
// A wait as the user reads it: "2 s", "2 min", "1 h 30 min" (rounded up).
std::string wait_text(uint64_t ms);

}  // namespace kivo::party
