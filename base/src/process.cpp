/*
 * Starts child processes with posix_spawn, talks to them over pipes and follows them until they
 * are reaped. spawn() turns the options into file actions, attributes, arguments and an
 * environment, and returns a Process holding the pid and the parent's pipe ends. try_wait() and
 * kill() store what they reap in status_, after which the pid alone is no longer signalled or
 * waited for. communicate() serves the standard pipes, then uses wait_for(); run_process() joins
 * it to spawn().
 */
#include "base/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/fs.hpp"

extern char** environ;

namespace base {

std::string ExitStatus::to_string() const {
  if (signal != 0) {
    const char* abbrev = ::sigabbrev_np(signal);
    if (abbrev != nullptr) return fmt::format("signal: {} (SIG{})", signal, abbrev);
    return fmt::format("signal: {}", signal);
  }
  return fmt::format("exit status: {}", code);
}

namespace {

// On Linux a child that calls exit(3) yields 0x0300, so code is 3; one ended by SIGKILL yields 9,
// so signal is 9.
ExitStatus decode(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus)) {
    s.code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    s.signal = WTERMSIG(wstatus);
  }
  return s;
}

// RAII for the spawn attribute and file-action objects.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

// A pidfd turns readable when the process ends, which lets wait_for() sleep in poll. -1 is no
// error for the caller: wait_for() then checks at short intervals.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

}  // namespace

Result<Process> Process::spawn(const ProcessOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return fail("Failed to start process: empty argument vector");
  const std::string& program = options.argv[0];
  auto start_error = [&](int e) { return fail(fmt::format("Failed to start {}: {}", program, os_error_text(e))); };

  SpawnSetup setup;
  Process p;

  // Pipes: the parent's ends are close-on-exec; the child's ends are moved onto 0/1/2.
  UniqueFd child_in, child_out, child_err;
  auto make_pipe = [&](UniqueFd& parent_end, UniqueFd& child_end, bool child_reads) -> bool {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    if (child_reads) {
      child_end.reset(fds[0]);
      parent_end.reset(fds[1]);
    } else {
      parent_end.reset(fds[0]);
      child_end.reset(fds[1]);
    }
    return true;
  };

  const int out_flags = O_WRONLY | O_CREAT | (options.append_output ? O_APPEND : O_TRUNC);
  auto setup_stream = [&](Stdio mode, int target, const std::filesystem::path& file, UniqueFd& parent_end,
                          UniqueFd& child_end) -> int {
    switch (mode) {
      case Stdio::Inherit:
        return 0;
      case Stdio::Null:
        return posix_spawn_file_actions_addopen(&setup.fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      case Stdio::File:
        if (file.empty()) return EINVAL;
        return posix_spawn_file_actions_addopen(&setup.fa, target, file.c_str(), target == 0 ? O_RDONLY : out_flags, 0600);
      case Stdio::Pipe:
        if (!make_pipe(parent_end, child_end, target == 0)) return errno;
        return posix_spawn_file_actions_adddup2(&setup.fa, child_end.get(), target);
    }
    return 0;
  };

  int rc = setup_stream(options.stdin_mode, 0, options.stdin_file, p.in_, child_in);
  if (rc == 0) rc = setup_stream(options.stdout_mode, 1, options.stdout_file, p.out_, child_out);
  if (rc == 0) {
    // File actions run in the order added, so descriptor 1 is already in its final place, be it
    // pipe, file or inherited, when 2 is copied from it.
    if (options.stderr_to_stdout)
      rc = posix_spawn_file_actions_adddup2(&setup.fa, 1, 2);
    else
      rc = setup_stream(options.stderr_mode, 2, options.stderr_file, p.err_, child_err);
  }
  // Extra pipes: the child's ends are first moved above every target number, so that putting one
  // in place never overwrites another still to be placed.
  const int first_free = 3 + static_cast<int>(options.extra_pipes.size());
  std::vector<UniqueFd> child_extra;
  for (size_t i = 0; rc == 0 && i < options.extra_pipes.size(); ++i) {
    const ExtraPipe& e = options.extra_pipes[i];
    if (e.child_fd != 3 + static_cast<int>(i)) return fail("Failed to start process: extra pipes must use descriptors 3, 4, ... in order");
    UniqueFd parent_end, child_end;
    if (!make_pipe(parent_end, child_end, e.child_reads)) return start_error(errno);
    // With two extra pipes first_free is 5: the child's ends land on 5 or above, are copied to 3
    // and 4, and closefrom then closes the originals.
    const int high = ::fcntl(child_end.get(), F_DUPFD_CLOEXEC, first_free);
    if (high < 0) return start_error(errno);
    child_end.reset(high);
    rc = posix_spawn_file_actions_adddup2(&setup.fa, child_end.get(), e.child_fd);
    p.extra_.push_back(std::move(parent_end));
    child_extra.push_back(std::move(child_end));
  }
  // Comes after the opens, so relative stream files are resolved in the parent's directory, but a
  // relative program path containing a slash is resolved in the new one.
  if (rc == 0 && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&setup.fa, options.cwd->c_str());
  // Nothing else of the parent leaks into the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.fa, first_free);
  if (rc != 0) return start_error(rc);

  // Blocked and ignored signals would survive exec, hence the empty mask and default actions.
  // SIGKILL and SIGSTOP are left out because their action cannot be changed.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The environment: explicit, or the parent's with changes.
  std::vector<std::string> env_strings;
  // A full env replaces everything: env_set and env_unset are then not looked at. Otherwise a name
  // in both of them ends up set.
  if (options.env) {
    for (const auto& [k, v] : *options.env) env_strings.push_back(k + "=" + v);
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      const std::string key(entry.substr(0, entry.find('=')));
      if (options.env_set.count(key) != 0) continue;
      bool unset = false;
      for (const auto& u : options.env_unset) unset = unset || u == key;
      if (!unset) env_strings.emplace_back(entry);
    }
    for (const auto& [k, v] : options.env_set) env_strings.push_back(k + "=" + v);
  }
  // Filled only once env_strings is complete: growing that vector could move the strings and leave
  // these pointers dangling.
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // A bare name is looked up in the parent's PATH, not in one given through env or env_set.
  const bool search_path = program.find('/') == std::string::npos;
  rc = search_path ? ::posix_spawnp(&pid, program.c_str(), &setup.fa, &setup.attr, argv.data(), envp.data())
                   : ::posix_spawn(&pid, program.c_str(), &setup.fa, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return start_error(rc);

  p.pid_ = pid;
  p.pgid_ = options.own_process_group ? pid : 0;
  p.kill_on_destroy_ = options.kill_on_destroy;
  p.pidfd_ = pidfd_open(pid);
  // Returning closes the child's ends in the parent. Were a write end kept open here, reading out_
  // or err_ would never reach end of file.
  return p;
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pgid_(std::exchange(o.pgid_, 0)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      kill_on_destroy_(o.kill_on_destroy_),
      status_(std::move(o.status_)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      extra_(std::move(o.extra_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    destroy();
    pid_ = std::exchange(o.pid_, -1);
    pgid_ = std::exchange(o.pgid_, 0);
    pidfd_ = std::exchange(o.pidfd_, -1);
    kill_on_destroy_ = o.kill_on_destroy_;
    status_ = std::move(o.status_);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    extra_ = std::move(o.extra_);
  }
  return *this;
}

Process::~Process() { destroy(); }

// Without kill_on_destroy_ the child is neither signalled nor waited for. With it, the call blocks
// until the killed child is reaped, so no zombie stays behind.
void Process::destroy() {
  in_.reset();
  out_.reset();
  err_.reset();
  extra_.clear();
  if (pid_ > 0) {
    if (kill_on_destroy_) {
      // The group may outlive its leader (grandchildren); end it as well.
      if (pgid_ > 0) ::kill(-pgid_, SIGKILL);
      if (!status_) {
        ::kill(pid_, SIGKILL);
        int ws = 0;
        while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

// An empty result means still running or no process held. A reaped status is kept, since the
// kernel hands it out just once.
std::optional<ExitStatus> Process::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int ws = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &ws, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = decode(ws);
    return status_;
  }
  if (r < 0 && errno == ECHILD) {
    // Reaped elsewhere (a SIGCHLD handler set to ignore): no status can be known.
    status_ = ExitStatus{};
    return status_;
  }
  return std::nullopt;
}

// Checks the child before the clock, so a zero timeout still reports one that has already ended.
std::optional<ExitStatus> Process::wait_for(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto s = try_wait()) return s;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and a busy loop until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (pidfd_ >= 0) {
      pollfd pfd{pidfd_, POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
    }
  }
}

bool Process::running() { return pid_ > 0 && !try_wait().has_value(); }

// Refuses once the child was reaped, as its pid may by then belong to another process.
Result<void> Process::signal(int sig) {
  if (pid_ <= 0 || status_) return fail("Process has already ended");
  if (::kill(pid_, sig) != 0) return fail(os_error_text(errno));
  return {};
}

// Still reaches the group after the leader was reaped, because grandchildren may live on in it.
// Without a group, only the child is signalled.
Result<void> Process::signal_group(int sig) {
  if (pid_ <= 0) return fail("Process has already ended");
  if (pgid_ <= 0) return signal(sig);
  if (::kill(-pgid_, sig) != 0) return fail(os_error_text(errno));
  return {};
}

// The grace period is for the child alone: as soon as it ends, whatever is left of its group gets
// SIGKILL. If it outlasts the grace, kill() ends it.
ExitStatus Process::terminate(int first, std::chrono::steady_clock::duration grace) {
  if (auto s = try_wait()) {
    if (pgid_ > 0) ::kill(-pgid_, SIGKILL);
    return *s;
  }
  (void)signal_group(first);
  if (auto s = wait_for(grace)) {
    if (pgid_ > 0) ::kill(-pgid_, SIGKILL);
    return *s;
  }
  return kill();
}

// Waits without a limit. A child that exited just before keeps its own exit code, since SIGKILL
// does not change an ended process.
ExitStatus Process::kill() {
  if (pid_ <= 0) return status_.value_or(ExitStatus{});
  if (pgid_ > 0) ::kill(-pgid_, SIGKILL);
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int ws = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &ws, 0);
    } while (r < 0 && errno == EINTR);
    status_ = r == pid_ ? decode(ws) : ExitStatus{};
  }
  return *status_;
}

// One poll loop serves input and both outputs: a child blocked on a full stdout pipe may stop
// reading its input, and both sides would wait forever. Extra pipes are not served.
Result<ProcessOutput> Process::communicate(std::string_view input, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessOutput out;
  size_t written = 0;
  if (in_ && input.empty()) in_.reset();
  // poll reports room for some bytes, not for all of them; a blocking write of a long input could
  // still hang.
  if (in_) ::fcntl(in_.get(), F_SETFL, ::fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
  char buf[65536];
  while (in_ || out_ || err_) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in_) { idx_in = n; fds[n++] = {in_.get(), POLLOUT, 0}; }
    if (out_) { idx_out = n; fds[n++] = {out_.get(), POLLIN, 0}; }
    if (err_) { idx_err = n; fds[n++] = {err_.get(), POLLIN, 0}; }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int pr = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (pr < 0 && errno != EINTR) return fail(os_error_text(errno));
    if (pr <= 0) continue;
    if (idx_in >= 0 && fds[idx_in].revents != 0) {
      const ssize_t w = ::write(in_.get(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A pipe with room for 65536 bytes takes a 100000-byte input in parts: written goes to
      // 65536, then on to 100000, and the close tells the child that input is over.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_.reset();
    }
    // A hang-up can come without POLLIN and shows as a read of 0, so any event leads to a read.
    // With no event the read could block.
    auto drain = [&](int idx, UniqueFd& fd, std::string& sink) {
      if (idx < 0 || fds[idx].revents == 0) return;
      const ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.reset();
      }
    };
    drain(idx_out, out_, out.stdout_text);
    drain(idx_err, err_, out.stderr_text);
  }
  const auto now = std::chrono::steady_clock::now();
  auto status = wait_for(now < deadline ? deadline - now : std::chrono::steady_clock::duration::zero());
  // A stream still open means the deadline passed, perhaps because a grandchild holds the ended
  // child's stdout. Output read so far is not returned.
  if (!status || in_ || out_ || err_) {
    kill();
    return fail(fmt::format("Timed out after {} ms",
                            std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
  }
  out.status = *status;
  return out;
}

// Overrides the caller's stream modes. With stderr_to_stdout there is no err_ pipe, and both
// outputs arrive in stdout_text.
Result<ProcessOutput> run_process(ProcessOptions options, std::string_view input,
                                  std::chrono::steady_clock::duration timeout) {
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  if (!options.stderr_to_stdout) options.stderr_mode = Stdio::Pipe;
  auto p = Process::spawn(options);
  if (!p) return std::unexpected(p.error());
  return p->communicate(input, timeout);
}

}  // namespace base
