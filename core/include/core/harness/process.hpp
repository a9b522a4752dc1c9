#pragma once
// Running harness programs through the user's login shell, and what the system tells about other
// processes (from /proc): the owner of a local TCP port, a process's working directory and
// arguments, and whether it still lives. Nothing here fails with an error: failures give an empty
// or absent result.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp_server/caller_processes.hpp"

namespace kivo::harness {

// The shell that runs harness commands as a login shell: zsh when installed, else /bin/sh.
std::filesystem::path login_shell();

// One word of a POSIX shell command line: unchanged when made only of ASCII letters, digits and
// - . / : = _ (and not empty); otherwise single-quoted, a quote written '"'"'; the empty text is ''.
std::string escape_shell_arg(std::string_view arg);

struct HarnessCommandResult {
  std::string stdout_text;  // UTF-8, invalid sequences replaced
  std::string stderr_text;  // the system's error text when the shell was not started
  int32_t exit_status = -1;  // -1: not started, ended by a signal, or stopped at the time limit
  bool operator==(const HarnessCommandResult&) const = default;
};
// {"stdout":..,"stderr":..,"exit_status":..}
std::string command_result_json(const HarnessCommandResult& r);

// Each captured stream's cap.
inline constexpr size_t kMaxCommandStreamBytes = size_t{16} << 20;

// Runs `binary` with `args` through the login shell (`-lc 'exec "$0" "$@"'`, the binary and the
// arguments passed as positional parameters, so no argument is ever read as shell text), with
// `env` added to this process's environment, empty standard input, output captured. A command
// still running after `timeout` has its process group killed and reaped: exit status -1, the output
// read so far kept, and "Command timed out after {seconds} s" ending the standard error text. A
// stream passing `max_stream_bytes` stops it the same way, with "Command stopped: its output
// exceeded {bytes} bytes".
HarnessCommandResult run_harness_command(const std::string& binary, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env,
                                         std::chrono::milliseconds timeout = std::chrono::minutes(2),
                                         size_t max_stream_bytes = kMaxCommandStreamBytes);

// The process, other than this one, that owns a TCP socket whose local port is `port`.
std::optional<int32_t> find_pid_by_local_port(uint16_t port);
// The process, other than this one, that holds the socket `inode` (the lowest pid of those that do).
std::optional<int32_t> find_pid_by_socket_inode(const std::string& inode);
std::optional<std::string> get_process_working_directory(int32_t pid);
// The process's arguments (its command line); none when unreadable or empty. Arguments that are
// not valid UTF-8 are skipped.
std::optional<std::vector<std::string>> get_process_argv(int32_t pid);
// kill(pid, 0): the process exists (also when it belongs to another user). Never true for pid <= 0.
bool is_pid_alive(int32_t pid);

// The processes under `root` (its children, theirs, ...), each with its process group, from /proc.
struct DescendantProcess {
  int32_t pid = 0;
  int32_t group = 0;
};
std::vector<DescendantProcess> descendant_processes(int32_t root);
// SIGKILL to each of `processes` and to every process group of theirs other than `root`'s own and
// this process's: a program runs some commands in groups of their own (detached), which the end of
// its own group does not reach.
void kill_processes_and_their_groups(const std::vector<DescendantProcess>& processes, int32_t root);

// The MCP server's view of the functions above.
class ProcProcessProbe final : public mcp_server::ProcessProbe {
 public:
  std::optional<int32_t> find_pid_by_local_port(uint16_t port, const std::string& inode) override;
  std::optional<std::filesystem::path> working_directory(int32_t pid) override;
};

}  // namespace kivo::harness
