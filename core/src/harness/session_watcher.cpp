/*
 * Keeps a SessionAgentRegistry in step with a folder of event files, each named after a process.
 * SessionWatcher::start prepares the folder and the shared State, then a thread runs State::run:
 * one sweep over the files already there, then inotify events, with a reconcile pass at each
 * interval. A written file registers or updates an agent, and a deleted one marks its process as
 * exited. The reconcile pass makes up for events that were missed and processes that died without
 * removing their file. Stopping wakes the thread through an eventfd and joins it.
 */
#include "core/harness/session_watcher.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unordered_set>
#include <unistd.h>

#include "base/log.hpp"
#include "base/fs.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "core/config/config.hpp"
#include "core/harness/discovery.hpp"
#include "core/harness/process.hpp"

namespace kivo::harness {

namespace fs = std::filesystem;
namespace bj = base::json;

namespace {

template <class... A>
void say(fmt::format_string<A...> f, A&&... a) {
  std::string line = "[SESSION_WATCHER] " + fmt::format(f, std::forward<A>(a)...) + "\n";
  base::log::write_stderr(line);
}
template <class... A>
void say_harness(fmt::format_string<A...> f, A&&... a) {
  std::string line = "[HARNESS] " + fmt::format(f, std::forward<A>(a)...) + "\n";
  base::log::write_stderr(line);
}

std::string quoted(const fs::path& p) { return base::debug_quoted(base::utf8_lossy(p.string())); }

}  // namespace

std::optional<SessionEvent> parse_session_event(std::string_view text, std::string* error) {
  // The positions here are the case numbers below, the bound in i >= 3 and the indices given to
  // require. A name inserted in the middle shifts all of them.
  static constexpr std::string_view kFields[] = {"event", "harness", "session_id", "cwd", "pid", "timestamp"};
  auto r = bj::read_text(text, [](const bj::Node& n) -> bj::ReadResult<SessionEvent> {
    SessionEvent e;
    bj::StructReader sr(n, "SessionEvent", std::span<const std::string_view>(kFields));
    auto ok = sr.read(
        [&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
          switch (i) {
            case 0: return bj::read_into(v, e.event);
            case 1: return bj::read_into(v, e.harness);
            case 2: return bj::read_into(v, e.session_id);
            case 3: return bj::read_into(v, e.cwd);
            case 4: return bj::read_into(v, e.pid);
            default: return bj::read_into(v, e.timestamp);
          }
        },
        [](size_t i) { return i >= 3; });
    if (!ok) return std::unexpected(ok.error());
    if (auto q = sr.require({0, 1, 2}); !q) return std::unexpected(q.error());
    return e;
  });
  // The reason is written only when the caller passed a place for it.
  if (!r) {
    if (error) *error = r.error().to_string();
    return std::nullopt;
  }
  return std::move(*r);
}

std::optional<fs::path> default_events_dir() { return config::data_root_from_environment() / "events"; }

// "pid-.json" passes this test although it holds no pid; pid_from_event_filename turns it away.
bool is_event_filename(std::string_view name) {
  return base::is_valid_utf8(name) && name.size() >= 9 && name.starts_with("pid-") && name.ends_with(".json");
}

std::optional<int32_t> pid_from_event_filename(std::string_view name) {
  if (!is_event_filename(name)) return std::nullopt;
  // Prefix and suffix take 4 + 5 = 9 characters: "pid-42.json" has 11, so 2 are left, "42".
  std::string middle(name.substr(4, name.size() - 9));
  if (middle.empty()) return std::nullopt;
  // One sign is accepted, so "pid--5.json" gives -5. is_pid_alive reports zero and negative pids
  // as not alive, and a sweep therefore deletes such files.
  size_t i = (middle[0] == '+' || middle[0] == '-') ? 1 : 0;
  if (i == middle.size()) return std::nullopt;
  for (size_t j = i; j < middle.size(); ++j)
    if (middle[j] < '0' || middle[j] > '9') return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  long long v = std::strtoll(middle.c_str(), nullptr, 10);
  if (errno || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

// Looks in the default folder, even if a running watcher was given another one in its options.
std::optional<SessionEvent> read_session_event_by_pid(int32_t pid) {
  auto dir = default_events_dir();
  if (!dir) {
    say_harness("Home directory lookup returned None");
    return std::nullopt;
  }
  const fs::path path = *dir / fmt::format("pid-{}.json", pid);
  say_harness("Looking for event file: {}", quoted(path));
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) {
    say_harness("File does not exist");
    return std::nullopt;
  }
  auto text = base::read_file(path);
  if (!text) {
    say_harness("Failed to read file: {}", text.error().message);
    return std::nullopt;
  }
  std::string error;
  auto e = parse_session_event(*text, &error);
  if (!e) say_harness("Failed to parse JSON: {}", error);
  return e;
}

// ---- The watcher ----

struct SessionWatcher::State {
  std::shared_ptr<SessionAgentRegistry> registry;
  fs::path dir;
  std::chrono::milliseconds interval;
  int wake_fd = -1;  // eventfd written by stop

  // The watcher object and its thread both hold the State, so the descriptor stays open until the
  // last of them lets go.
  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // The agent's pid comes from the file's content; the name only has to have the right form. The
  // event field is not examined, so a file that parses and carries a pid is enough.
  void handle_create(const fs::path& path) {
    const std::string name = path.filename().string();
    if (!is_event_filename(name)) return;
    say("New event file: {}", name);
    auto text = base::read_file(path);
    if (!text) {
      say("Failed to read {}: {}", name, text.error().message);
      return;
    }
    if (!base::is_valid_utf8(*text)) {
      say("Failed to read {}: stream did not contain valid UTF-8", name);
      return;
    }
    std::string error;
    auto e = parse_session_event(*text, &error);
    if (!e) {
      say("Failed to parse {}: {}", name, error);
      return;
    }
    if (!e->pid) return;
    say("Updating agent: PID={}, harness={}, session_id={}", *e->pid, e->harness, e->session_id);
    // The update runs only when registration returns false.
    if (!registry->register_user_agent(e->session_id, e->harness, e->pid, e->cwd))
      registry->update_harness_id(*e->pid, e->session_id, e->harness);
  }

  // The file is already gone, so the pid can come only from its name.
  void handle_remove(const std::string& name) {
    if (auto pid = pid_from_event_filename(name)) {
      say("Session ended for PID={}", *pid);
      registry->mark_exited_by_pid(*pid);
    }
  }

  // The event files with a pid in their name, in listing order; none when the folder can't be read.
  std::optional<std::vector<std::pair<fs::path, int32_t>>> list_event_files(std::string* error) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      *error = base::os_error_text(ec.value());
      return std::nullopt;
    }
    // The list is completed before the sweep deletes files, so the folder does not change under
    // the iterator through its own work. An error part way through keeps the entries gathered so
    // far.
    std::vector<std::pair<fs::path, int32_t>> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (auto pid = pid_from_event_filename(it->path().filename().string())) out.emplace_back(it->path(), *pid);
    }
    return out;
  }

  // One pass over the event files: files of dead processes are deleted; live ones are read at
  // start-up, and during a reconcile pass only when their process is not tracked yet.
  void sweep_event_files(const std::unordered_set<int32_t>* tracked) {
    // A null set means start-up, when every live file is read.
    const bool startup = tracked == nullptr;
    std::string error;
    auto files = list_event_files(&error);
    if (!files) {
      say("{}: {}", startup ? "Failed to read events dir" : "Reconcile: failed to read events dir", error);
      return;
    }
    for (const auto& [path, pid] : *files) {
      if (!is_pid_alive(pid)) {
        say("{}: removing stale file for dead PID={}", startup ? "Startup" : "Reconcile", pid);
        std::error_code ec;
        // remove returns false without an error when the file has already vanished, and that case
        // is not logged.
        if (!fs::remove(path, ec) && ec)
          say("{}: {}", startup ? "Failed to remove stale file" : "Reconcile: failed to remove stale file",
              base::os_error_text(ec.value()));
      } else if (startup) {
        say("Startup: found live session PID={}", pid);
        handle_create(path);
      } else if (!tracked->contains(pid)) {
        say("Reconcile: discovered untracked live PID={}, processing event file", pid);
        handle_create(path);
      }
    }
  }

  void scan_existing_events() { sweep_event_files(nullptr); }

  void reconcile() {
    std::vector<SessionAgentRegistry::Agent> agents = registry->list();
    // Agents that are no longer running count as tracked too, so a reconcile pass does not read
    // their files again while the pid is alive.
    std::unordered_set<int32_t> tracked;
    for (const auto& a : agents)
      if (a.pid) tracked.insert(*a.pid);
    sweep_event_files(&tracked);
    // This walks the list taken before the sweep, so agents registered during the sweep are first
    // checked in the next pass.
    for (const auto& a : agents) {
      if (a.running && a.pid && !is_pid_alive(*a.pid)) {
        say("Reconcile: marking dead running agent PID={} as exited", *a.pid);
        registry->mark_exited_by_pid(*a.pid);
      }
    }
  }

  void run(std::stop_token stop) {
    // The scan comes before the watch exists. A file that arrives between the two raises no event,
    // but the first reconcile pass picks it up if its live pid is untracked.
    scan_existing_events();
    // Non-blocking mode is what ends the inner read loop: once the queue is empty, read fails
    // instead of holding up the thread.
    int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ino < 0) {
      say("Failed to create watcher: {}", base::os_error_text(errno));
      return;
    }
    // A file written in place counts once it is closed, so it is never read half-written; a file
    // moved in (as the start hook does) counts as created.
    if (::inotify_add_watch(ino, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
      say("Failed to watch {}: {}", quoted(dir), base::os_error_text(errno));
      ::close(ino);
      return;
    }
    say("Watching {}", quoted(dir));
    auto next_tick = std::chrono::steady_clock::now() + interval;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buf[16 * 1024];
    while (!stop.stop_requested()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= next_tick) {
        reconcile();
        // Adding to the planned time rather than to the present one keeps the rhythm steady. After
        // a pass longer than the interval, the overdue ones follow at once.
        next_tick += interval;
        continue;
      }
      pollfd fds[2] = {{ino, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      // Rounding up matters: with 0.4 ms left, rounding down would give a wait of 0 and the loop
      // would spin until the tick.
      int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count());
      int n = ::poll(fds, 2, wait_ms);
      // An interrupted poll is not an error; the next line sends it round the loop again, as it
      // does a timeout.
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      for (;;) {
        ssize_t len = ::read(ino, buf, sizeof buf);
        if (len <= 0) break;
        // Records vary in length, since the kernel pads the name with NUL bytes. "pid-42.json"
        // takes 12 bytes with its NUL, padded to 16, so with the 16-byte header the next record
        // starts 32 bytes on. Building the string from ev->name stops at the first NUL and drops
        // the padding.
        for (char* p = buf; p < buf + len;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          p += sizeof(inotify_event) + ev->len;
          // Events without a name concern the folder itself or an overflowed queue. Files whose
          // creation was lost that way are left to the reconcile pass.
          if (!ev->len) continue;
          std::string name(ev->name);
          if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
            handle_create(dir / name);
          else if (ev->mask & IN_DELETE)
            handle_remove(name);
        }
      }
    }
    ::close(ino);
  }
};

SessionWatcher::SessionWatcher(std::shared_ptr<State> s) : state_(std::move(s)) {
  // The thread captures its own reference to the State rather than the watcher object.
  thread_ = std::jthread([st = state_](std::stop_token stop) { st->run(stop); });
}

// Returns null when the folder can't be prepared. A failure to set up inotify happens later on the
// thread and is only logged, so a non-null result does not prove that events are being received.
std::unique_ptr<SessionWatcher> SessionWatcher::start(std::shared_ptr<SessionAgentRegistry> registry, Options options) {
  fs::path dir = options.events_dir;
  if (dir.empty()) {
    auto d = default_events_dir();
    if (!d) {
      say("No home directory");
      return nullptr;
    }
    dir = *d;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    say("Failed to create events dir: {}", base::os_error_text(ec.value()));
    return nullptr;
  }
  say("Starting watcher for {}", quoted(dir));
  auto st = std::make_shared<State>();
  st->registry = std::move(registry);
  st->dir = std::move(dir);
  st->interval = options.reconcile_interval;
  // The eventfd must be in place before the constructor below starts the thread, which polls it.
  st->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::unique_ptr<SessionWatcher>(new SessionWatcher(std::move(st)));
}

SessionWatcher::~SessionWatcher() { stop(); }

// The joinable test makes a second call harmless, including the destructor's call after an
// explicit stop. It must not be called on the watcher thread, which would then be joining itself.
void SessionWatcher::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  uint64_t one = 1;
  // The eventfd keeps its count, so a write made before the thread reaches poll still wakes it.
  // Without the write, the join could wait for up to a whole reconcile interval.
  [[maybe_unused]] auto w = ::write(state_->wake_fd, &one, sizeof one);
  thread_.join();
}

}  // namespace kivo::harness
