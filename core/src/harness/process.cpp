#include "core/harness/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "core/local_peer/local_peer.hpp"

namespace kivo::harness {

namespace fs = std::filesystem;

fs::path login_shell() {
  for (const char* zsh : {"/bin/zsh", "/usr/bin/zsh"})
    if (::access(zsh, X_OK) == 0) return zsh;
  return "/bin/sh";
}

std::string escape_shell_arg(std::string_view arg) {
  auto plain = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
           ch == '/' || ch == ':' || ch == '=' || ch == '_';
  };
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), plain)) return std::string(arg);
  std::string out = "'";
  for (char ch : arg) {
    if (ch == '\'')
      out += "'\"'\"'";
    else
      out += ch;
  }
  out += '\'';
  return out;
}

std::string command_result_json(const HarnessCommandResult& r) {
  std::string out = "{\"stdout\":";
  base::append_json_string(out, r.stdout_text);
  out += ",\"stderr\":";
  base::append_json_string(out, r.stderr_text);
  out += ",\"exit_status\":" + std::to_string(r.exit_status) + "}";
  return out;
}

namespace {

// Reads standard output and error until both end, the deadline passes or one stream exceeds the
// cap; the texts read so far are kept. Returns why reading stopped early, or none.
enum class Stop { None, Deadline, Cap };

Stop read_streams(base::Process& p, std::string& out, std::string& err, std::chrono::steady_clock::time_point deadline, size_t cap) {
  struct Stream {
    int fd;
    std::string* text;
    bool open = true;
  };
  std::array<Stream, 2> streams{{{p.stdout_fd(), &out}, {p.stderr_fd(), &err}}};
  char buf[65536];
  // Appends what was read up to the cap; false when the read went past it.
  const auto keep = [&](std::string& text, ssize_t got) {
    const size_t room = cap - std::min(cap, text.size());
    text.append(buf, std::min(room, static_cast<size_t>(got)));
    return static_cast<size_t>(got) <= room;
  };
  // Reads what `fd` holds now, without waiting for more.
  const auto drain_ready = [&](int fd, std::string& text) {
    for (;;) {
      pollfd one{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&one, 1, 0) <= 0 || !(one.revents & POLLIN)) return;
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0 || !keep(text, got)) return;
    }
  };
  while (streams[0].open || streams[1].open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Stop::Deadline;
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    std::array<Stream*, 2> polled{};
    for (auto& st : streams) {
      if (!st.open) continue;
      fds[n] = {.fd = st.fd, .events = POLLIN, .revents = 0};
      polled[n++] = &st;
    }
    const int ready = ::poll(fds.data(), n, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
    if (ready < 0 && errno != EINTR) return Stop::None;
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        polled[i]->open = false;
        continue;
      }
      if (!keep(*polled[i]->text, got)) {
        // What the other stream holds was written before this one passed its cap (a command's
        // own order: a line on standard error, then a flood on standard output): it is kept.
        for (auto& other : streams)
          if (&other != polled[i] && other.open) drain_ready(other.fd, *other.text);
        return Stop::Cap;
      }
    }
  }
  return Stop::None;
}

std::string seconds_text(std::chrono::milliseconds d) { return fmt::format("{:g}", static_cast<double>(d.count()) / 1000.0); }

}  // namespace

HarnessCommandResult run_harness_command(const std::string& binary, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout,
                                         size_t max_stream_bytes) {
  base::ProcessOptions o;
  o.argv = {login_shell().string(), "-lc", "exec \"$0\" \"$@\"", binary};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env_set = env;
  o.stdin_mode = base::Stdio::Null;
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  o.own_process_group = true;
  HarnessCommandResult r;
  auto p = base::Process::spawn(o);
  if (!p) {
    r.stderr_text = p.error().message;
    return r;
  }
  std::string out, err;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const Stop stop = read_streams(*p, out, err, deadline, max_stream_bytes);
  base::ExitStatus status;
  if (stop == Stop::None) {
    // Both streams ended; what is left of the time limit still bounds the wait for the exit.
    auto ended = p->wait_for(std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    status = ended ? *ended : p->kill();
    if (!ended) {
      r.stdout_text = base::utf8_lossy(out);
      r.stderr_text = base::utf8_lossy(err) + fmt::format("Command timed out after {} s", seconds_text(timeout));
      return r;
    }
  } else {
    // The whole process group goes, so no grandchild outlives the command holding its pipes.
    p->kill();
  }
  r.stdout_text = base::utf8_lossy(out);
  r.stderr_text = base::utf8_lossy(err);
  if (stop == Stop::Deadline) {
    r.stderr_text += fmt::format("Command timed out after {} s", seconds_text(timeout));
  } else if (stop == Stop::Cap) {
    r.stderr_text += fmt::format("Command stopped: its output exceeded {} bytes", max_stream_bytes);
  } else {
    r.exit_status = status.signal == 0 ? status.code : -1;
  }
  return r;
}

namespace {

// Inodes of the TCP sockets (IPv4 and IPv6) whose local port is `port`.
std::unordered_set<std::string> socket_inodes_on_port(uint16_t port) {
  std::unordered_set<std::string> inodes;
  for (auto& s : local_peer::tcp_sockets_on_local_port(port)) inodes.insert(std::move(s.inode));
  return inodes;
}

std::optional<int32_t> parse_pid(const char* name) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(name, &end, 10);
  if (errno || end == name || *end || v <= 0 || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

// The lowest pid, other than this process's, that holds one of the sockets `inodes`.
std::optional<int32_t> find_pid_holding(const std::unordered_set<std::string>& inodes) {
  if (inodes.empty()) return std::nullopt;
  const pid_t self = ::getpid();
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return std::nullopt;
  std::optional<int32_t> best;
  while (dirent* e = ::readdir(proc.get())) {
    auto pid = parse_pid(e->d_name);
    // The lowest pid wins (the process that opened the socket, rather than a child that inherited
    // it), so a process above the one found needs no look: /proc lists them in ascending order,
    // so in practice the scan ends at the first match.
    if (!pid || *pid == self || (best && *pid > *best)) continue;
    const std::string fd_dir = std::string(e->d_name) + "/fd";
    const int dir_fd = ::openat(::dirfd(proc.get()), fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) continue;
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::fdopendir(dir_fd), ::closedir);
    if (!fds) {
      ::close(dir_fd);
      continue;
    }
    while (dirent* f = ::readdir(fds.get())) {
      if (f->d_name[0] == '.') continue;
      char target[64];
      ssize_t n = ::readlinkat(dir_fd, f->d_name, target, sizeof target - 1);
      // The kernel lets this process read all of another's descriptors or none of them: one
      // refusal stands for the rest, which would cost a refused call each.
      if (n < 0 && errno == EACCES) break;
      if (n <= 0) continue;
      std::string_view t(target, static_cast<size_t>(n));
      if (!t.starts_with("socket:[") || !t.ends_with("]")) continue;
      if (inodes.contains(std::string(t.substr(8, t.size() - 9)))) {
        best = pid;  // below any found before: higher ones were skipped
        break;
      }
    }
  }
  return best;
}

}  // namespace

std::optional<int32_t> find_pid_by_local_port(uint16_t port) { return find_pid_holding(socket_inodes_on_port(port)); }

std::optional<int32_t> find_pid_by_socket_inode(const std::string& inode) { return find_pid_holding({inode}); }

std::optional<std::string> get_process_working_directory(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (ec) return std::nullopt;
  return p.string();
}

std::optional<std::vector<std::string>> get_process_argv(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  auto bytes = base::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!bytes || bytes->empty()) return std::nullopt;
  std::vector<std::string> args;
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    size_t nul = rest.find('\0');
    std::string_view arg = rest.substr(0, nul);
    if (base::is_valid_utf8(arg)) args.emplace_back(arg);
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  if (args.empty()) return std::nullopt;
  return args;
}

bool is_pid_alive(int32_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::vector<DescendantProcess> descendant_processes(int32_t root) {
  std::map<int32_t, std::pair<int32_t, int32_t>> parent_and_group;  // pid -> (parent, group)
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto stat = base::read_file(entry.path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    parent_and_group[int32_t(std::stol(name))] = {int32_t(ppid), int32_t(pgrp)};
  }
  std::vector<DescendantProcess> out;
  std::vector<int32_t> frontier{root};
  while (!frontier.empty()) {
    const int32_t p = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, pg] : parent_and_group)
      if (pg.first == p && std::ranges::find(out, pid, &DescendantProcess::pid) == out.end()) {
        out.push_back({pid, pg.second});
        frontier.push_back(pid);
      }
  }
  return out;
}

void kill_processes_and_their_groups(const std::vector<DescendantProcess>& processes, int32_t root) {
  for (const auto& [pid, group] : processes) {
    if (group != root && group > 1 && group != ::getpgrp()) (void)::kill(-group, SIGKILL);
    if (pid > 1) (void)::kill(pid, SIGKILL);
  }
}

std::optional<int32_t> ProcProcessProbe::find_pid_by_local_port(uint16_t port, const std::string& inode) {
  return inode.empty() ? harness::find_pid_by_local_port(port) : harness::find_pid_by_socket_inode(inode);
}

std::optional<fs::path> ProcProcessProbe::working_directory(int32_t pid) {
  auto d = get_process_working_directory(pid);
  if (!d) return std::nullopt;
  return fs::path(*d);
}

}  // namespace kivo::harness
