#pragma once
// Callbacks that act outside the graph: party posts a message into a party conversation, launch
// opens a target with the desktop's opener, cli sends a navigation command to the application.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/process.hpp"
#include "core/moves/callback_definition.hpp"
#include "core/moves/callback_run.hpp"

namespace kivo::moves {

// The message of a refused target: one beginning with "-" would be read as an opener option.
std::string launch_target_refusal(std::string_view target);

struct LauncherRun {
  std::string out;  // lossy UTF-8, untrimmed
  std::string err;
};

// The failure texts of one caller of the opener; each holds one "{}".
struct LauncherTexts {
  std::string_view start_failed;  // the system's text
  std::string_view timed_out;     // the seconds waited
  std::string_view cancelled;     // nothing
  std::string_view output_cap;    // the cap in MiB
  std::string_view exit_code;     // the exit code, or "unknown" after a signal
};

// Runs the opener with the target as its one argument (the target is not checked here), with the
// launch environment, standard input empty and both outputs captured, waiting at most the
// programs' launch time-out. Once the opener has exited, whatever it opened is left alone; at the
// time-out or a stop the opener's process group is killed. An exit status other than 0 fails with
// the trimmed standard error, else the exit-code text.
std::expected<LauncherRun, std::string> run_launcher(std::string_view target, const CallbackPrograms& programs,
                                                     const LauncherTexts& texts, std::stop_token stop = {});

// Message: the opener's standard error when it holds more than white space, else "Target opened";
// result: its standard output when it holds more than white space, else the target.
CallbackRunResult run_launch_callback(const LaunchCallback& callback, std::string_view value,
                                      const CallbackRunContext& context);

// Every string at any depth of `json_template` with "{value}" replaced; keys and other values kept.
JsonText substitute_json_placeholders(const JsonText& json_template, std::string_view value);

// Sends the command through the application bridge's move-callback entry (navigation commands
// only) with the substituted payload. Result: the application's answer; message: its "message"
// member when the answer is an object and that member is a string.
CallbackRunResult run_cli_callback(const CliCallback& callback, std::string_view value, const CallbackRunContext& context);

// Appends one user-role message, authored by the participant, to the conversation. The
// conversation must exist and the participant must sit in it as the user's own seat or as the
// agent that proposed the move; otherwise nothing is posted. Result {"message_id": ...}.
CallbackRunResult run_party_callback(const PartyCallback& callback, std::string_view value,
                                     const CallbackRunContext& context);

}  // namespace kivo::moves
