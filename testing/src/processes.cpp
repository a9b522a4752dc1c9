#include "testing/processes.hpp"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "base/fs.hpp"

namespace testing_support {

namespace {

// The parent of a process, from /proc/<pid>/stat: its fourth field, after the name in parentheses
// (which may itself hold spaces and parentheses, so the last ')' ends it).
pid_t parent_of(const std::string& stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  const char* p = stat.data() + close + 4;  // past ") S "
  pid_t ppid = 0;
  std::from_chars(p, stat.data() + stat.size(), ppid);
  return ppid;
}

}  // namespace

std::vector<std::string> descendant_command_lines() {
  std::unordered_map<pid_t, pid_t> parents;
  std::unordered_map<pid_t, std::string> commands;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return {};
  while (dirent* e = ::readdir(proc.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    // A process can end between the listing and the reads, which then fail: it is left out.
    auto stat = base::read_file(dir + "/stat");
    auto cmd = base::read_file(dir + "/cmdline");
    if (!stat || !cmd || cmd->empty()) continue;
    const pid_t pid = std::atoi(e->d_name);
    parents[pid] = parent_of(*stat);
    commands[pid] = std::move(*cmd);
  }
  const pid_t self = ::getpid();
  std::vector<std::string> lines;
  for (auto& [pid, cmd] : commands) {
    // Up the chain of parents to this process, or to the top (bounded, should /proc be caught
    // mid-change with a loop in it).
    pid_t at = parents[pid];
    for (int depth = 0; at > 1 && at != self && depth < 64; ++depth) {
      auto it = parents.find(at);
      at = it == parents.end() ? 0 : it->second;
    }
    if (at == self) lines.push_back(std::move(cmd));
  }
  return lines;
}

bool some_process_runs(std::string_view text) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return false;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(proc.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const pid_t pid = std::atoi(e->d_name);
    if (pid != self && command_line_of(pid).find(text) != std::string::npos) return true;
  }
  return false;
}

bool process_running(pid_t pid) {
  // Read whole, by the descriptor: a process that ends between the open and the read fails the
  // read (ESRCH), which a stream would throw for.
  auto stat = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

std::string command_line_of(pid_t pid) {
  auto cmd = base::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  return cmd ? std::move(*cmd) : std::string();
}

std::string command_until_let_go(const std::filesystem::path& began, const std::filesystem::path& go_on, const std::filesystem::path& later) {
  return "touch " + began.string() + "; n=0; while [ ! -e " + go_on.string() + " ] && [ $n -lt 1500 ]; do sleep 0.2; n=$((n+1)); done; touch " +
         later.string();
}

pid_t child_running(const std::filesystem::path& program, pid_t except) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return -1;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(proc.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const pid_t pid = std::atoi(e->d_name);
    if (pid == except) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    auto stat = base::read_file(dir + "/stat");
    if (!stat || parent_of(*stat) != self) continue;
    const size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z') continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(dir + "/exe", ec) == program) return pid;
  }
  return -1;
}

pid_t start_child(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
