#include "core/moves/shell_callback.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "child_capture.hpp"

namespace kivo::moves {

namespace {

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

// The system's own text from a spawn failure ("Failed to start <program>: <text>").
std::string spawn_error_text(const std::string& message, const std::string& program) {
  const std::string prefix = fmt::format("Failed to start {}: ", program);
  return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_working_directory(const std::optional<std::string>& directory) {
  if (directory && *directory != "~" && !directory->starts_with("~/")) return std::filesystem::path(*directory);
  auto home = home_directory();
  if (!home) return std::unexpected(std::string("Unable to resolve home directory for shell callback"));
  if (!directory || *directory == "~") return *home;
  return *home / directory->substr(2);
}

std::expected<std::pair<std::string, std::string>, std::string> run_shell_command(const ShellCommand& command,
                                                                                   std::stop_token stop) {
  auto dir = resolve_working_directory(command.working_directory);
  if (!dir) return std::unexpected(dir.error());

  base::ProcessOptions options;
  options.argv = {command.shell, "-c", command.command, std::string(kShellArgumentZero)};
  options.env = callback_child_environment(false);
  if (command.value) (*options.env)[std::string(kShellValueVariable)] = *command.value;
  options.cwd = *dir;
  options.stdin_mode = base::Stdio::Null;
  options.stdout_mode = base::Stdio::Pipe;
  options.stderr_mode = base::Stdio::Pipe;
  options.own_process_group = true;
  options.kill_on_destroy = true;  // whatever the shell left behind goes with the run

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(command.timeout_seconds);
  auto child = base::Process::spawn(options);
  if (!child)
    return std::unexpected(
        fmt::format("Failed to execute shell callback: {}", spawn_error_text(child.error().message, command.shell)));

  auto got = capture_child(*child, CaptureOptions{.deadline = deadline, .stop = stop, .cap_bytes = kCallbackOutputCap});
  if (!got) {
    switch (got.error().why) {
      case CaptureEnd::TimedOut:
        return std::unexpected(fmt::format("Shell command timed out after {} seconds", command.timeout_seconds));
      case CaptureEnd::Cancelled:
        return std::unexpected(std::string("Shell command cancelled"));
      case CaptureEnd::OutputCap:
        return std::unexpected(fmt::format("Shell command output exceeded {} MiB on standard {}",
                                           kCallbackOutputCap >> 20, got.error().on_stderr ? "error" : "output"));
    }
  }
  std::string out = base::utf8_lossy(got->out);
  std::string err = base::utf8_lossy(got->err);
  if (got->status.success()) return std::pair{std::move(out), std::move(err)};
  const std::string_view trimmed = base::trim_unicode(err);
  if (!trimmed.empty()) return std::unexpected(std::string(trimmed));
  return std::unexpected(fmt::format("Shell command failed with exit code {}",
                                     got->status.signal != 0 ? std::string("unknown") : std::to_string(got->status.code)));
}

CallbackRunResult run_shell_callback(const ShellCallback& callback, std::string_view value,
                                     const CallbackRunContext& context) {
  ShellCommand command;
  command.command = substitute_placeholder(callback.command, fmt::format("\"${}\"", kShellValueVariable));
  command.value = std::string(value);
  if (callback.working_directory) command.working_directory = substitute_placeholder(*callback.working_directory, value);
  command.shell = callback.shell ? substitute_placeholder(*callback.shell, value) : context.programs.default_shell;
  command.timeout_seconds =
      std::clamp<uint64_t>(callback.timeout_seconds.value_or(kShellDefaultTimeoutSeconds), 1, kShellMaxTimeoutSeconds);
  auto ran = run_shell_command(command, context.stop);
  if (!ran) return std::unexpected(std::move(ran.error()));
  CallbackOutcome outcome;
  outcome.result = JsonText::from(nlohmann::ordered_json(ran->first));
  if (!base::trim_unicode(ran->second).empty()) outcome.message = std::move(ran->second);
  return outcome;
}

}  // namespace kivo::moves
