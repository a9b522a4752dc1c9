/*
 * Runs callbacks that act outside the move itself: opening a target with the launcher program,
 * sending a command to the app, or posting a message to a party conversation. In each, the chosen
 * value is first put into the callback's template, then the action runs, and its answer is turned
 * into a CallbackOutcome with a message and a JSON result. Failures come back as error text. The
 * launcher part is split in two, so that run_launcher handles the process and takes its wording
 * from the caller, while run_launch_callback prepares the target and shapes the outcome.
 */
#include "core/moves/outside_callbacks.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "child_capture.hpp"
#include "core/app_bridge/bridge.hpp"
#include "core/db/party/store.hpp"
#include "core/db/pool.hpp"
#include "core/moves/shell_callback.hpp"

namespace kivo::moves {

using nlohmann::ordered_json;

std::string launch_target_refusal(std::string_view target) {
  return fmt::format("Launch target must not begin with '-': {}", target);
}

// Expects a target that the caller has already tested for a leading '-', as the launcher could
// take such an argument for an option. A clean exit returns both output streams; everything else
// becomes an error worded by `texts`.
std::expected<LauncherRun, std::string> run_launcher(std::string_view target, const CallbackPrograms& programs,
                                                     const LauncherTexts& texts, std::stop_token stop) {
  // The forms arrive at run time, so fmt cannot check them while compiling; one that does not fit
  // its argument throws when it is used.
  auto text = [](std::string_view form, const auto& arg) { return fmt::format(fmt::runtime(form), arg); };
  base::ProcessOptions options;
  options.argv = {programs.launcher, std::string(target)};
  options.env = callback_child_environment(true);
  options.stdin_mode = base::Stdio::Null;
  options.stdout_mode = base::Stdio::Pipe;
  options.stderr_mode = base::Stdio::Pipe;
  options.own_process_group = true;
  // What the opener started lives on after a clean exit; only a hung opener is killed.
  options.kill_on_destroy = false;
  // Taken before the spawn, so the time needed to start the process counts against the timeout
  // too.
  const auto deadline = std::chrono::steady_clock::now() + programs.launch_timeout;
  auto child = base::Process::spawn(options);
  if (!child) {
    // The spawn error may already begin with this prefix. Removing it keeps a form such as "Failed
    // to execute launch callback: {}" from announcing the failure twice.
    const std::string prefix = fmt::format("Failed to start {}: ", programs.launcher);
    const std::string& m = child.error().message;
    return std::unexpected(text(texts.start_failed, m.starts_with(prefix) ? m.substr(prefix.size()) : m));
  }
  // A program that the opener left running may still hold the write ends of the pipes. Reading on
  // to end of file could then last until the deadline, so reading stops once the opener exits.
  auto got = capture_child(*child, CaptureOptions{.deadline = deadline,
                                                  .stop = stop,
                                                  .cap_bytes = kCallbackOutputCap,
                                                  .stop_reading_at_exit = true});
  if (!got) {
    // The timeout is shown in whole seconds, rounded down (1500 ms reads as 1), and the shift by
    // 20 turns bytes into MiB, so 8388608 would read as 8. The cancelled text is used as it
    // stands, without an argument.
    switch (got.error().why) {
      case CaptureEnd::TimedOut:
        return std::unexpected(
            text(texts.timed_out, std::chrono::duration_cast<std::chrono::seconds>(programs.launch_timeout).count()));
      case CaptureEnd::Cancelled: return std::unexpected(std::string(texts.cancelled));
      case CaptureEnd::OutputCap: return std::unexpected(text(texts.output_cap, kCallbackOutputCap >> 20));
    }
  }
  LauncherRun run{base::utf8_lossy(got->out), base::utf8_lossy(got->err)};
  if (got->status.success()) return run;
  // On failure the opener's own stderr text takes precedence over the exit code. `trimmed` is a
  // view into run.err, hence the copy into a new string before `run` goes away.
  const std::string_view trimmed = base::trim_unicode(run.err);
  if (!trimmed.empty()) return std::unexpected(std::string(trimmed));
  // A process ended by a signal has no exit code of its own, so the text says "unknown".
  return std::unexpected(
      text(texts.exit_code, got->status.signal != 0 ? std::string("unknown") : std::to_string(got->status.code)));
}

CallbackRunResult run_launch_callback(const LaunchCallback& callback, std::string_view value,
                                      const CallbackRunContext& context) {
  static constexpr LauncherTexts kTexts{.start_failed = "Failed to execute launch callback: {}",
                                        .timed_out = "Launch callback timed out after {} seconds",
                                        .cancelled = "Launch callback cancelled",
                                        .output_cap = "Launch callback output exceeded {} MiB",
                                        .exit_code = "Launch callback failed with exit code {}"};
  const std::string target = substitute_placeholder(callback.target, value);
  // Tested after substitution because the value can supply the dash: a template made up of the
  // placeholder alone turns the value "-x" into the target "-x".
  if (target.starts_with('-')) return std::unexpected(launch_target_refusal(target));
  auto ran = run_launcher(target, context.programs, kTexts, context.stop);
  if (!ran) return std::unexpected(std::move(ran.error()));
  CallbackOutcome outcome;
  // Trimming only decides whether there is any text; what gets stored is the untrimmed output.
  // Output of just a newline counts as empty, so the message falls back to "Target opened" and the
  // result to the target.
  outcome.message = base::trim_unicode(ran->err).empty() ? std::string("Target opened") : ran->err;
  outcome.result = JsonText::from(ordered_json(base::trim_unicode(ran->out).empty() ? target : ran->out));
  return outcome;
}

namespace {

// Walks the parsed JSON and rewrites string values at any depth; object keys, numbers, booleans
// and null stay as they are. Since the value lands inside a parsed string, a quote or brace in it
// cannot change the structure of the document.
void substitute_in_place(ordered_json& v, std::string_view value) {
  if (v.is_string()) {
    v = substitute_placeholder(v.get_ref<const std::string&>(), value);
  } else if (v.is_array() || v.is_object()) {
    for (auto& child : v) substitute_in_place(child, value);
  }
}

}  // namespace

JsonText substitute_json_placeholders(const JsonText& json_template, std::string_view value) {
  ordered_json v = json_template.value();
  substitute_in_place(v, value);
  return JsonText::from(v);
}

CallbackRunResult run_cli_callback(const CliCallback& callback, std::string_view value, const CallbackRunContext&) {
  ordered_json payload = callback.payload_template.value();
  substitute_in_place(payload, value);
  auto answer = app_bridge::call_app_for_move_callback(callback.command, payload);
  if (!answer) return std::unexpected(answer.error().to_string());
  CallbackOutcome outcome;
  // The answer may be any JSON value, and find is called just for objects. Without a "message"
  // string the outcome keeps its default message, while the whole answer is still returned as the
  // result.
  if (answer->is_object()) {
    if (auto it = answer->find("message"); it != answer->end() && it->is_string()) outcome.message = it->get<std::string>();
  }
  outcome.result = JsonText::from(*answer);
  return outcome;
}

CallbackRunResult run_party_callback(const PartyCallback& callback, std::string_view value,
                                     const CallbackRunContext& context) {
  namespace party = db::party;
  // The store is optional in the context, so this has to come before the first use of the pointer.
  if (context.db == nullptr) return std::unexpected(std::string("Party callbacks need the party store"));
  auto conn = context.db->get();
  if (!conn) return std::unexpected(conn.error().to_string());
  auto conversation = party::get_conversation(*conn, callback.party_id);
  if (!conversation) return std::unexpected(conversation.error().to_string());
  if (!*conversation) return std::unexpected(fmt::format("Party conversation '{}' does not exist", callback.party_id));
  auto seats = party::get_conversation_participants(*conn, callback.party_id);
  if (!seats) return std::unexpected(seats.error().to_string());
  // Points into `seats`, which must stay alive and unchanged while `seat` is in use. A participant
  // with left_at set is skipped, so someone who has left is reported as not being in the
  // conversation.
  const party::ConversationParticipant* seat = nullptr;
  for (const auto& s : *seats)
    if (s.id == callback.participant_id && !s.left_at) seat = &s;
  if (seat == nullptr)
    return std::unexpected(fmt::format("Participant '{}' is not in party conversation '{}'", callback.participant_id,
                                       callback.party_id));
  // Both agent ids must be present before they are compared; a seat or a move without one does not
  // count as the proposer.
  const bool proposer = seat->kind == party::ParticipantKind::agent && seat->agent_id && context.proposing_agent_id &&
                        *seat->agent_id == *context.proposing_agent_id;
  // Posting is limited to the user's own seat and the seat of the agent that proposed the move. An
  // agent seat with a different agent id is refused here, before anything is written.
  if (seat->kind != party::ParticipantKind::self && !proposer)
    return std::unexpected(fmt::format("Participant '{}' is neither the user nor the agent that proposed the move",
                                       callback.participant_id));
  // The item is stored with the user role in both permitted cases, including when the seat belongs
  // to the proposing agent; participant_id tells the two apart.
  auto item = party::add_message_item(*conn, callback.party_id, callback.participant_id, party::ItemRole::user,
                                      substitute_placeholder(callback.message_template, value), std::nullopt,
                                      std::nullopt, std::nullopt);
  if (!item) return std::unexpected(item.error().to_string());
  CallbackOutcome outcome;
  outcome.message = "Message posted to party";
  outcome.result = JsonText::from(ordered_json{{"message_id", item->id}});
  return outcome;
}

}  // namespace kivo::moves
