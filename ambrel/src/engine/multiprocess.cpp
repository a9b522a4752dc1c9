/*
 * Tracks engine processes by pid and shuts them down. Pids are kept in two kinds of file, one
 * holding a single number and one holding a JSON list, and both readers turn malformed content
 * into an empty result. Liveness combines signal probes with /proc, because a zombie still answers
 * a probe. The stop path builds on the same checks and polls between ever stronger signals.
 */
#include "ambrel/engine/multiprocess.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ambrel/engine/engine_exe.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace ambrel::engine::multiprocess {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "ambrel::engine::multiprocess";

// Signal 0 delivers nothing and only tests whether the pid exists. EPERM means the process is
// there but may not be signalled, so it does not count as gone.
bool gone_by_probe(Pid pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM; }

std::optional<std::string> read_text(const fs::path& path) {
  auto text = base::read_file(path);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}
}  // namespace

bool pid_is_zombie(Pid pid) {
  if (pid == 0) return false;
  auto stat = base::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return false;
  // The command name in parentheses may itself contain spaces or ')', so the state is located from
  // the last one: "42 (a) b) Z 1" gives 'Z'.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

bool pid_is_alive(Pid pid) {
  // To kill(), pid 0 means the caller's own process group and negative pids mean other groups;
  // values above INT32_MAX would turn negative in the cast.
  if (pid == 0 || pid > static_cast<Pid>(INT32_MAX)) return false;
  if (pid_is_zombie(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

bool pid_is_engine(Pid pid) {
  if (pid == 0) return false;
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 1) return false;
  std::string path = base::utf8_lossy(std::string_view(buf, static_cast<size_t>(n)));
  // An engine whose executable was replaced by a newer install keeps running from the old file.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  // The leading slash makes the whole file name match, not just its ending.
  return path.ends_with(std::string("/") + kEngineExecutableName);
}

std::optional<Pid> read_pid_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  std::string_view t = base::trim_unicode(*text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Ten characters hold 4294967295 and cannot overflow the 64-bit sum; the range check after the
  // loop rejects 4294967296.
  if (t.empty() || t.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > UINT32_MAX) return std::nullopt;
  return static_cast<Pid>(v);
}

std::error_code write_pid_file(const fs::path& path, Pid pid) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return {errno, std::generic_category()};
  const std::string text = std::to_string(pid) + "\n";
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return {errno ? errno : EIO, std::generic_category()};
  return {};
}

std::vector<Pid> read_ref_pids(const fs::path& path) {
  auto text = read_text(path);
  if (!text || text->empty()) return {};
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_array()) return {};
  std::vector<Pid> out;
  out.reserve(doc.size());
  for (const auto& v : doc) {
    // One bad entry discards the whole list: [12, -1] yields no pids at all.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) return {};
    const uint64_t n = v.get<uint64_t>();
    if (n > UINT32_MAX) return {};
    out.push_back(static_cast<Pid>(n));
  }
  return out;
}

std::error_code write_ref_pids(const fs::path& path, const std::vector<Pid>& pids) {
  std::vector<Pid> keep;
  for (Pid p : pids) {
    // Zeros and repeats are dropped in order, so {7, 0, 7, 9} is stored as [7,9].
    if (p != 0 && std::find(keep.begin(), keep.end(), p) == keep.end()) keep.push_back(p);
  }
  if (keep.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    return {};
  }
  std::string text = "[";
  for (size_t i = 0; i < keep.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(keep[i]);
  }
  text += ']';
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  {
    base::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return {errno, std::generic_category()};
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return {errno ? errno : EIO, std::generic_category()};
  }
  // The temporary file is in the same directory and already closed, so the rename swaps in the
  // complete list in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::vector<Pid> filter_alive_pids(const std::vector<Pid>& pids) {
  std::vector<Pid> out;
  for (Pid p : pids) {
    if (pid_is_alive(p)) out.push_back(p);
  }
  return out;
}

bool wait_for_exit(Pid pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (pid == 0) return true;
  while (std::chrono::steady_clock::now() < deadline) {
    // A zombie counts as exited but is not collected here; for a child process,
    // reap_engine_process does that.
    if (pid_is_zombie(pid) || gone_by_probe(pid)) return true;
    int ws = 0;
    if (::waitpid(static_cast<pid_t>(pid), &ws, WNOHANG) == static_cast<pid_t>(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A last look after the deadline, and the only one when the timeout is zero.
  return pid_is_zombie(pid) || gone_by_probe(pid);
}

void reap_engine_process(Pid pid) {
  int ws = 0;
  // Blocks until the child ends. Only an interrupted wait is repeated; other errors, such as not
  // being the parent, end the loop.
  while (::waitpid(static_cast<pid_t>(pid), &ws, 0) < 0 && errno == EINTR) {
  }
}

bool stop_engine_process(Pid pid, std::chrono::milliseconds timeout) {
  const auto p = static_cast<pid_t>(pid);
  // A signal that could not be sent is a success only if the process has already ended; lacking
  // permission gives false.
  auto cannot_signal = [&] { return pid == 0 || pid_is_zombie(pid) || gone_by_probe(pid); };
  if (pid == 0 || ::kill(p, SIGINT) != 0) return cannot_signal();
  if (wait_for_exit(pid, timeout) || pid_is_zombie(pid)) return true;
  base::log::warn(kTarget, "Engine did not respond to SIGINT, sending SIGTERM");
  if (::kill(p, SIGTERM) != 0) return cannot_signal();
  if (wait_for_exit(pid, timeout) || pid_is_zombie(pid)) return true;
  base::log::error(kTarget, "Engine did not respond to SIGTERM, sending SIGKILL");
  ::kill(p, SIGKILL);
  // The caller's timeout applies to each of the first two signals, so with 2 s the whole stop can
  // take about 9 s.
  return wait_for_exit(pid, std::chrono::seconds(5)) || pid_is_zombie(pid);
}

}  // namespace ambrel::engine::multiprocess
