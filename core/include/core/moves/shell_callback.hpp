#pragma once
// Shell callbacks: one command line run through a shell. The answer never becomes shell syntax:
// "{value}" in the command stands for "$KIVO_VALUE", and the answer is in the shell's environment
// under that name (readable by this user alone, where an argument would show in every user's
// process list). The shell leads a process group of its own, which is killed and reaped at the time-out,
// when the output passes its cap, and when the run is dropped.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/moves/callback_definition.hpp"
#include "core/moves/callback_run.hpp"

namespace kivo::moves {

inline constexpr uint64_t kShellDefaultTimeoutSeconds = 60;
inline constexpr uint64_t kShellMaxTimeoutSeconds = 600;
// $0 of every callback shell.
inline constexpr std::string_view kShellArgumentZero = "kivo-callback";
// Each captured stream holds at most this much; past it the run fails.
inline constexpr uint64_t kCallbackOutputCap = 16ull << 20;

// Absent or "~": the home directory; "~/rest": the home directory joined with rest; any other text
// unchanged. "Unable to resolve home directory for shell callback" when no home is known.
std::expected<std::filesystem::path, std::string> resolve_working_directory(const std::optional<std::string>& directory);

struct ShellCommand {
  std::string command;
  std::string shell;
  std::optional<std::string> working_directory;  // before resolution
  uint64_t timeout_seconds = kShellDefaultTimeoutSeconds;
  // The answer, given to the shell in its environment as KIVO_VALUE.
  std::optional<std::string> value;
};

// The environment variable holding a shell callback's answer.
inline constexpr std::string_view kShellValueVariable = "KIVO_VALUE";

// Runs `shell -c command kivo-callback` (with KIVO_VALUE when there is a value) and gives (standard output, standard
// error), each decoded as lossy UTF-8 and untrimmed, or an error text.
std::expected<std::pair<std::string, std::string>, std::string> run_shell_command(const ShellCommand& command,
                                                                                   std::stop_token stop = {});

// The shell callback: the command with "{value}" as "$KIVO_VALUE" and the answer in KIVO_VALUE; the working
// directory and the shell with "{value}" replaced; the time-out clamped to 1..600 seconds (60 when
// absent). Result: the standard output as a JSON string; message: the standard error when it holds
// more than white space.
CallbackRunResult run_shell_callback(const ShellCallback& callback, std::string_view value,
                                     const CallbackRunContext& context);

}  // namespace kivo::moves
