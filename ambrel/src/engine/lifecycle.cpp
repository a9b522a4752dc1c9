/*
 * Starts, shares and stops one engine process on behalf of several client processes. acquire_lease
 * looks for a running engine through the recorded pid, launches one if needed, waits for its
 * telemetry heartbeat and adds this process to the lease list. close takes the process off that
 * list and stops the engine once no live holder is left, while shutdown_in stops it whatever the
 * list says. The pid file and the lease list are read and changed under an exclusive lock on the
 * lock file. Inside one process, lease_mutex and global_context let several engine objects share a
 * single list entry.
 */
#include "ambrel/engine/lifecycle.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/core.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <nng/nng.h>
#include <nng/protocol/pubsub0/sub.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "ambrel/engine/ipc_client.hpp"
#include "ambrel/engine/multiprocess.hpp"
#include "ambrel/prompt/formatter.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace ambrel::engine::lifecycle {

using error::Error;
using error::Kind;
namespace fs = std::filesystem;
namespace mp = multiprocess;

namespace {
constexpr std::string_view kTarget = "ambrel::engine::lifecycle";
constexpr std::string_view kTelemetryTopic = "__QEB_EVENT__:telemetry";

// Leases and releases of this process's engine objects run one at a time, so that the counter
// and the lease list always agree on which object is the last.
std::mutex& lease_mutex() {
  static std::mutex mu;
  return mu;
}

// The file's content carries nothing, so truncating it is harmless; only the lock on the
// descriptor counts. O_CLOEXEC keeps the launched engine from inheriting the descriptor and with
// it the lock, and O_NOFOLLOW makes the open fail if the path is a symbolic link.
error::Result<base::UniqueFd> open_lock_file(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return error::fail(Error::io(errno));
  return fd;
}

// Callers hold the engine lock. with_refs is false where the caller keeps the lease list or
// rewrites it itself (acquire_lease, close), and true where the leases are dropped too
// (shutdown_in).
void remove_stale_state(const EnginePaths& paths, bool with_refs) {
  remove_if_exists(paths.pid_file);
  remove_if_exists(paths.ready_file);
  if (with_refs) remove_if_exists(paths.refs_file);
  const fs::path ipc = paths.base_dir / "ipc";
  std::error_code ec;
  if (fs::is_directory(ipc, ec)) {
    for (const char* f : {"qeb_requests.ipc", "qeb_responses.ipc", "qeb_management.ipc"}) remove_if_exists(ipc / f);
  }
}
}  // namespace

// Number of leases held by the engine objects of this process. It goes up at the end of
// acquire_lease and down in close, both under lease_mutex, so a value of 1 in close means the
// closing object is the last holder here.
std::atomic<uint32_t>& global_context() {
  static std::atomic<uint32_t> counter{0};
  return counter;
}

// Whole seconds are tested first, so 5000 gives "5s" and 0 gives "0s"; 250 gives "250ms"; 1500
// fails both tests and is formatted from 1.5 as seconds.
std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{}s", base::format_float(static_cast<double>(ms) / 1000.0));
}

// Only composes paths; nothing is created on disk until acquire_lease makes the folder.
EnginePaths EnginePaths::in(const fs::path& base_dir) {
  EnginePaths p;
  p.base_dir = base_dir;
  p.pid_file = base_dir / "engine.pid";
  p.refs_file = base_dir / "engine.refs";
  p.lock_file = base_dir / "engine.lock";
  p.ready_file = base_dir / "engine.ready";
  p.engine_log = base_dir / "engine.log";
  p.client_log = base_dir / "client.log";
  return p;
}

// An empty or relative XDG_CACHE_HOME is passed over in favour of HOME, which must be absolute as
// well. Otherwise the folder would depend on the working directory and clients would not find each
// other's files.
error::Result<EnginePaths> EnginePaths::create() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && fs::path(cache).is_absolute()) return in(fs::path(cache) / "com.vantorel");
  const char* home = std::getenv("HOME");
  if (home != nullptr && fs::path(home).is_absolute()) return in(fs::path(home) / ".cache" / "com.vantorel");
  return error::fail(Kind::Internal, {"Cannot determine cache directory"});
}

// ETIMEDOUT means the wait ran out and gets a message with the time-out; any other errno is
// reported with the system's text.
error::Result<void> lock_timeout_failure(int err, std::chrono::milliseconds timeout) {
  if (err == ETIMEDOUT) return error::fail(Kind::LockFailed, {fmt::format("Timed out acquiring engine lock after {}", duration_text(timeout))});
  return error::fail(Kind::LockFailed, {base::os_error_text(err)});
}

error::Result<void> lock_exclusive_with_timeout(int fd, std::chrono::milliseconds timeout) {
  if (auto ok = base::flock_exclusive_within(fd, timeout); !ok) return lock_timeout_failure(ok.error(), timeout);
  return {};
}

// A missing file counts as removed. Other failures are only logged, so one stubborn file does not
// stop the rest of a cleanup.
void remove_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    base::log::warn(kTarget, "Failed to remove {}: {}", path.string(), base::os_error_text(errno));
}

InferenceEngine::InferenceEngine(EnginePaths paths, fetch::EngineFetcher fetcher, EngineOptions options)
    : paths_(std::move(paths)), fetcher_(std::move(fetcher)), options_(options) {}

// The lease moves along with the object, so global_context stays as it is. The source is marked
// closed: its destructor would otherwise release the same lease a second time.
InferenceEngine::InferenceEngine(InferenceEngine&& o) noexcept
    : paths_(std::move(o.paths_)),
      fetcher_(std::move(o.fetcher_)),
      options_(o.options_),
      child_(std::move(o.child_)),
      spawned_pid_(o.spawned_pid_),
      lease_held_(o.lease_held_),
      closed_(o.closed_) {
  o.lease_held_ = false;
  o.closed_ = true;
}

error::Result<InferenceEngine> InferenceEngine::create(fetch::FetcherOptions fetcher, EngineOptions options) {
  auto paths = EnginePaths::create();
  if (!paths) return std::unexpected(paths.error());
  auto f = fetch::EngineFetcher::create(std::move(fetcher));
  if (!f) return std::unexpected(f.error());
  return InferenceEngine(std::move(*paths), std::move(*f), options);
}

// A failed close leaves closed_ false, so the destructor tries once more and may again wait for
// the engine lock. It can only log the error, having no way to return it.
InferenceEngine::~InferenceEngine() {
  if (!closed_) {
    if (auto r = close(); !r) base::log::error(kTarget, "Failed to close InferenceEngine: {}", r.error().display());
  }
  // The engine keeps running for the other holders: the handle is let go without a signal.
}

uint64_t InferenceEngine::generate_response_channel_id() { return ipc::rand_u64(); }

void InferenceEngine::discard_child() {
  if (!child_) return;
  child_->terminate(SIGTERM, std::chrono::seconds(2));  // SIGKILL after the grace, always reaped
  child_.reset();
}

// Does nothing if the lease is already held, so repeated calls count once. The outer `lock` lives
// until the function returns, which keeps the check, the launch and the list update one step for
// other clients.
error::Result<void> InferenceEngine::acquire_lease() {
  std::lock_guard guard(lease_mutex());
  if (lease_held_ || closed_) return {};
  if (auto ok = ipc::ensure_private_dir(paths_.base_dir); !ok) return ok;
  // Resolving the executable may download and install it: done before the engine lock, under a
  // lock of the engine home, so that other clients are not held up for the length of a download.
  std::optional<fs::path> exe;
  auto lock = open_lock_file(paths_.lock_file);
  if (!lock) return std::unexpected(lock.error());
  if (auto ok = lock_exclusive_with_timeout(lock->get(), options_.lock_timeout); !ok) return ok;
  // Pids of dead processes are dropped here, so a client that crashed without closing does not
  // keep the engine alive forever.
  auto refs = mp::filter_alive_pids(mp::read_ref_pids(paths_.refs_file));
  const auto pid = mp::read_pid_file(paths_.pid_file);
  // A live pid is not proof enough: the system may have given the number to another program after
  // the engine died.
  const bool running = pid && mp::pid_is_alive(*pid) && mp::pid_is_engine(*pid);
  if (!running) {
    lock->reset();  // not while a download may run
    auto path = fetcher_.get_engine_path("stable", std::nullopt);
    if (!path) return std::unexpected(path.error());
    exe = std::move(*path);
    auto relock = open_lock_file(paths_.lock_file);
    if (!relock) return std::unexpected(relock.error());
    if (auto ok = lock_exclusive_with_timeout(relock->get(), options_.lock_timeout); !ok) return ok;
    *lock = std::move(*relock);
    // Another client may have launched the engine meanwhile: read the state again.
    refs = mp::filter_alive_pids(mp::read_ref_pids(paths_.refs_file));
    const auto again = mp::read_pid_file(paths_.pid_file);
    if (!(again && mp::pid_is_alive(*again) && mp::pid_is_engine(*again))) {
      base::log::debug(kTarget, "Inference engine not running. Launching new instance.");
      // The lease list stays: `refs` was just read from it and is written back below.
      remove_stale_state(paths_, false);
      if (auto ok = launch_engine(*exe); !ok) return ok;
      // The engine lock is still held during this wait, so clients arriving now wait for the lock
      // instead of launching a second engine.
      auto ready = wait_for_engine_ready();
      if (!ready) {
        discard_child();
        return std::unexpected(ready.error());
      }
    }
  }
  const auto self = static_cast<mp::Pid>(::getpid());
  // The process appears once in the list however many engine objects it has; global_context counts
  // the objects.
  if (std::find(refs.begin(), refs.end(), self) == refs.end()) refs.push_back(self);
  if (auto ec = mp::write_ref_pids(paths_.refs_file, refs)) return error::fail(Error::io(ec.value()));
  global_context().fetch_add(1);
  lease_held_ = true;
  return {};
}

error::Result<void> InferenceEngine::launch_engine(const fs::path& exe) {
  base::log::info(kTarget, "Launching QEB from {}", formatter::quoted_path(exe));
  base::ProcessOptions o;
  o.argv = {exe.string()};
  o.stdin_mode = base::Stdio::Inherit;
  o.stdout_mode = base::Stdio::File;
  o.stdout_file = paths_.engine_log;  // created 0600, truncated
  o.stderr_to_stdout = true;
  o.own_process_group = false;
  // The engine must outlive this object, since other processes may hold leases on it.
  o.kill_on_destroy = false;
  auto p = base::Process::spawn(o);
  if (!p) return error::fail(Kind::StartupFailed, {fmt::format("Failed to spawn engine: {}", p.error().message)});
  child_ = std::make_unique<base::Process>(std::move(*p));
  // This is the pid of the spawned process; the pid file gets the one the engine reports in its
  // heartbeat.
  spawned_pid_ = static_cast<uint32_t>(child_->pid());
  return {};
}

// Success means the engine is publishing and its pid file is written. Any early return after the
// socket is open still passes through Closer.
error::Result<uint32_t> InferenceEngine::wait_for_engine_ready() {
  base::log::info(kTarget, "Waiting for telemetry heartbeat from engine...");
  auto url = ipc::endpoints::response_url();
  if (!url) return std::unexpected(url.error());
  nng_socket sock;
  if (int rv = nng_sub0_open(&sock); rv != 0)
    return error::fail(Kind::StartupFailed, {fmt::format("Failed to create Sub0 socket: {}", nng_strerror(rv))});
  // nng 1.5.2 can hang in a close of a socket with a live connection (see the IPC client): the
  // close runs on a thread of its own and the lease never waits for it.
  struct Closer {
    nng_socket s;
    ~Closer() {
      std::thread([s = s] { nng_close(s); }).detach();
    }
  } closer{sock};
  if (int rv = nng_socket_set(sock, NNG_OPT_SUB_SUBSCRIBE, kTelemetryTopic.data(), kTelemetryTopic.size()); rv != 0)
    return error::fail(Kind::StartupFailed, {fmt::format("Failed to subscribe: {}", nng_strerror(rv))});
  // The short receive time-out paces the loop: about every 250 ms without a message, the deadline
  // and the child's exit are checked again.
  if (int rv = nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, 250); rv != 0)
    return error::fail(Kind::StartupFailed, {fmt::format("Failed to set timeout: {}", nng_strerror(rv))});
  // A non-blocking dial returns at once and nng keeps retrying in the background, which is needed
  // because the engine may not have created its endpoint yet.
  if (int rv = nng_dial(sock, url->c_str(), nullptr, NNG_FLAG_NONBLOCK); rv != 0)
    return error::fail(Kind::StartupFailed, {fmt::format("Failed to dial {}: {}", *url, nng_strerror(rv))});
  const auto deadline = std::chrono::steady_clock::now() + options_.startup_timeout;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      return error::fail(Kind::StartupFailed,
                         {fmt::format("Timed out after {}s waiting for telemetry heartbeat from engine",
                                      std::chrono::duration_cast<std::chrono::seconds>(options_.startup_timeout).count())});
    if (child_ && child_->try_wait())
      return error::fail(Kind::StartupFailed, {"Engine process exited before signaling readiness; check the engine log"});
    nng_msg* m = nullptr;
    if (int rv = nng_recvmsg(sock, &m, 0); rv != 0) {
      if (rv != NNG_ETIMEDOUT) base::log::debug(kTarget, "Error receiving telemetry: {}", nng_strerror(rv));
      continue;
    }
    // Copied out so that the nng message can be freed here, before the many ways out of this
    // round.
    const std::string msg(static_cast<const char*>(nng_msg_body(m)), nng_msg_len(m));
    nng_msg_free(m);
    // A message is the topic, a zero byte, then JSON: "__QEB_EVENT__:telemetry", 0, "{...}".
    const size_t zero = msg.find('\0');
    if (zero == std::string::npos) {
      base::log::warn(kTarget, "Discarding malformed event message while waiting for telemetry");
      continue;
    }
    // nng subscriptions match by prefix, so a longer topic that merely begins with this one would
    // arrive too; the exact comparison drops it.
    if (std::string_view(msg).substr(0, zero) != kTelemetryTopic) {
      base::log::debug(kTarget, "Ignoring unexpected startup topic '{}'", base::utf8_lossy(std::string_view(msg).substr(0, zero)));
      continue;
    }
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing out of the
    // wait.
    nlohmann::json payload = nlohmann::json::parse(msg.substr(zero + 1), nullptr, false);
    if (payload.is_discarded()) {
      base::log::warn(kTarget, "Discarding malformed telemetry payload: {}", "not JSON");
      continue;
    }
    uint32_t pid = 0;
    if (payload.is_object() && payload.contains("health") && payload["health"].is_object()) {
      // A missing "pid" yields null here, which fails both number tests and leaves pid at 0, the
      // mark for "not usable".
      const auto& p = payload["health"]["pid"];
      if (p.is_number_unsigned() || (p.is_number_integer() && p.get<int64_t>() >= 0))
        pid = static_cast<uint32_t>(p.get<uint64_t>());
    }
    if (pid == 0) {
      base::log::warn(kTarget, "Telemetry payload missing valid PID; waiting for next heartbeat");
      continue;
    }
    // Without the pid file no later client could find (or stop) this engine: a failure here
    // fails the launch.
    if (auto ec = mp::write_pid_file(paths_.pid_file, pid)) {
      base::log::warn(kTarget, "Failed to write PID file: {}", base::os_error_text(ec.value()));
      return error::fail(Error::io(ec.value()));
    }
    base::log::info(kTarget, "Received telemetry heartbeat. Engine PID {} recorded.", pid);
    return pid;
  }
}

// The caller holds the engine lock. A pid that is dead or belongs to another program counts as
// success: only the files are cleaned and no signal is sent.
error::Result<void> InferenceEngine::stop_engine_locked(uint32_t pid) const {
  if (!mp::pid_is_alive(pid)) {
    base::log::debug(kTarget, "Engine PID {} already exited", pid);
    remove_stale_state(paths_, false);
    return {};
  }
  if (!mp::pid_is_engine(pid)) {
    base::log::warn(kTarget, "PID {} does not belong to vantorel_inference_engine; cleaning stale files.", pid);
    remove_stale_state(paths_, false);
    return {};
  }
  // On failure the pid file is kept, so a later attempt can still find the engine.
  if (!mp::stop_engine_process(pid, options_.stop_timeout))
    return error::fail(Kind::ShutdownFailed, {fmt::format("Failed to stop engine PID {}", pid)});
  mp::reap_engine_process(pid);
  remove_stale_state(paths_, false);
  base::log::info(kTarget, "Engine PID {} stopped", pid);
  return {};
}

// With two engine objects in this process, the first close only lowers the counter from 2 to 1;
// the second finds 1 and goes through the lease list. An error return leaves lease_held_ and
// closed_ unchanged, so close can be called again.
error::Result<void> InferenceEngine::close() {
  std::lock_guard guard(lease_mutex());
  if (closed_) return {};
  if (lease_held_) {
    auto& counter = global_context();
    if (counter.load() <= 1) {
      // The last lease of this process: release it in the lease list. The counter goes down only
      // once that succeeded, so a retried close never counts twice.
      auto lock = open_lock_file(paths_.lock_file);
      if (!lock) return std::unexpected(lock.error());
      if (auto ok = lock_exclusive_with_timeout(lock->get(), options_.lock_timeout); !ok) return ok;
      const auto self = static_cast<mp::Pid>(::getpid());
      std::vector<mp::Pid> refs;
      for (mp::Pid p : mp::filter_alive_pids(mp::read_ref_pids(paths_.refs_file))) {
        if (p != self) refs.push_back(p);
      }
      // No other live process holds a lease, so the engine has no users left.
      if (refs.empty()) {
        const auto pid = mp::read_pid_file(paths_.pid_file);
        if (pid && mp::pid_is_alive(*pid)) {
          if (auto ok = stop_engine_locked(*pid); !ok) return ok;
        } else {
          remove_if_exists(paths_.pid_file);
          remove_if_exists(paths_.ready_file);
        }
      }
      (void)mp::write_ref_pids(paths_.refs_file, refs);
    }
    // The test keeps the unsigned counter from wrapping around below zero.
    if (counter.load() > 0) counter.fetch_sub(1);
  }
  child_.reset();  // already stopped and reaped when this object's engine was the one stopped
  lease_held_ = false;
  closed_ = true;
  return {};
}

error::Result<void> InferenceEngine::shutdown(std::chrono::milliseconds timeout) {
  auto paths = EnginePaths::create();
  if (!paths) return std::unexpected(paths.error());
  return shutdown_in(*paths, timeout);
}

// Leases of other clients do not prevent the stop, and the list is deleted with the other files.
// `timeout` bounds only the stopping of the process; the wait for the lock uses its default.
error::Result<void> InferenceEngine::shutdown_in(const EnginePaths& paths, std::chrono::milliseconds timeout) {
  auto lock = open_lock_file(paths.lock_file);
  if (!lock) return std::unexpected(lock.error());
  if (auto ok = lock_exclusive_with_timeout(lock->get()); !ok) return ok;
  const auto pid = mp::read_pid_file(paths.pid_file);
  if (pid && mp::pid_is_alive(*pid)) {
    if (mp::pid_is_engine(*pid)) {
      base::log::info(kTarget, "Sending shutdown signal to engine process {}", *pid);
      if (!mp::stop_engine_process(*pid, timeout))
        return error::fail(Kind::ShutdownFailed, {fmt::format("Failed to stop engine process {}", *pid)});
      remove_stale_state(paths, true);
      mp::reap_engine_process(*pid);
      base::log::info(kTarget, "Engine process {} terminated gracefully", *pid);
      return {};
    }
    base::log::warn(kTarget, "PID {} does not belong to vantorel_inference_engine; cleaning stale files.", *pid);
    remove_stale_state(paths, true);
    return {};
  }
  base::log::info(kTarget, "Engine is not running. Cleaning up stale files.");
  remove_stale_state(paths, true);
  return {};
}

}  // namespace ambrel::engine::lifecycle
