#pragma once
// Child processes. A program is started from an argument vector only (never through a shell), in
// a process group of its own by default, with an explicit environment when one is given and each
// standard stream inherited, tied to /dev/null, to a pipe or to a file. The `Process` object owns
// the child: destroying it kills the whole group and reaps the child. Every wait has a time limit.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"

namespace base {

enum class Stdio {
  Inherit,  // the parent's stream
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the Process holds
  File,     // a file (see ProcessOptions::*_file); output files are created with mode 0600
};

// A pipe to or from the child on a descriptor number of its own (3 and up).
struct ExtraPipe {
  int child_fd = 3;
  bool child_reads = true;  // the child reads (the parent writes), else the child writes
};

struct ProcessOptions {
  // argv[0] is the program: a path, or a bare name looked up in the parent's PATH.
  std::vector<std::string> argv;
  // The child's whole environment when set; otherwise the parent's, with `env_set` applied on top
  // and `env_unset` removed.
  std::optional<std::map<std::string, std::string>> env;
  std::map<std::string, std::string> env_set;
  std::vector<std::string> env_unset;
  std::optional<std::filesystem::path> cwd;

  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  std::filesystem::path stdin_file;
  std::filesystem::path stdout_file;
  std::filesystem::path stderr_file;
  bool append_output = false;  // File output: append instead of truncating
  bool stderr_to_stdout = false;  // standard error shares standard output's target

  // Further pipes beyond the standard streams, on descriptors 3, 4, ... in the order given (the
  // child's numbers must run from 3 without gaps); every other descriptor stays closed.
  std::vector<ExtraPipe> extra_pipes;

  bool own_process_group = true;  // the child leads a new process group
  bool kill_on_destroy = true;    // destroying the Process kills the group and reaps the child
};

struct ExitStatus {
  int code = -1;   // exit code, -1 when a signal ended the process
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
  // "exit status: 3" or "signal: 9 (SIGKILL)"
  std::string to_string() const;
};

struct ProcessOutput {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
};

class Process {
 public:
  // Starts the child. Fails with the reason when the program cannot be started (not found, not
  // executable, bad folder): "Failed to start {program}: {os error}".
  static Result<Process> spawn(const ProcessOptions& options);

  Process() = default;
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // The process group the child leads (its pid), or 0 when it stayed in the parent's group.
  pid_t process_group() const { return pgid_; }

  // Pipe ends (valid only for streams opened with Stdio::Pipe, until taken).
  int stdin_fd() const { return in_.get(); }
  int stdout_fd() const { return out_.get(); }
  int stderr_fd() const { return err_.get(); }
  UniqueFd take_stdin() { return std::move(in_); }
  UniqueFd take_stdout() { return std::move(out_); }
  UniqueFd take_stderr() { return std::move(err_); }
  void close_stdin() { in_.reset(); }
  // The parent's end of extra pipe `i` (in the order of ProcessOptions::extra_pipes).
  int extra_fd(size_t i) const { return i < extra_.size() ? extra_[i].get() : -1; }
  UniqueFd take_extra(size_t i) { return i < extra_.size() ? std::move(extra_[i]) : UniqueFd{}; }

  // The exit status if the child has ended (reaping it), none while it runs.
  std::optional<ExitStatus> try_wait();
  // Waits at most `timeout` for the child to end; none when it still runs then.
  std::optional<ExitStatus> wait_for(std::chrono::steady_clock::duration timeout);
  // The status once reaped.
  std::optional<ExitStatus> exit_status() const { return status_; }
  bool running();

  // Sends a signal to the child alone / to its whole process group (the child when it has none).
  Result<void> signal(int sig);
  Result<void> signal_group(int sig);

  // Sends `first` to the group, waits up to `grace`, then SIGKILLs the group and reaps the child.
  ExitStatus terminate(int first, std::chrono::steady_clock::duration grace);
  // SIGKILL to the group and reap.
  ExitStatus kill();

  // Writes `input` to standard input (then closes it), reads standard output and error to their
  // end and waits for the child, all within `timeout`; on time-out the group is killed and the
  // error is "Timed out after {ms} ms". Streams not opened as pipes read as empty.
  Result<ProcessOutput> communicate(std::string_view input, std::chrono::steady_clock::duration timeout);

 private:
  void destroy();

  pid_t pid_ = -1;
  pid_t pgid_ = 0;
  int pidfd_ = -1;
  bool kill_on_destroy_ = true;
  std::optional<ExitStatus> status_;
  UniqueFd in_, out_, err_;
  std::vector<UniqueFd> extra_;
};

// Runs a program to its end with `input` on standard input, capturing standard output and error.
Result<ProcessOutput> run_process(ProcessOptions options, std::string_view input,
                                  std::chrono::steady_clock::duration timeout);

}  // namespace base
