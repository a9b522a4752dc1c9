#pragma once
// One engine process serves every client process of the user. Clients coordinate through the
// state folder `com.vantorel` in the user's cache folder: `engine.pid` names the engine,
// `engine.refs` lists the processes holding a lease, and an exclusive flock on `engine.lock`
// serialises every lease and release across processes.
//
// `InferenceEngine::acquire_lease` joins a live engine or launches one (the executable resolved,
// and downloaded and installed when missing, before the lock is taken), waits for its first
// telemetry heartbeat and records the process in the lease list. `close` releases the lease; the
// last holder stops the engine. A spawned engine that fails to come up is stopped and reaped
// before the lease fails, so no orphan engine stays behind.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "ambrel/engine/fetch.hpp"
#include "ambrel/prompt/error.hpp"
#include "base/fs.hpp"

namespace base {
class Process;
}

namespace ambrel::engine::lifecycle {

struct EnginePaths {
  std::filesystem::path base_dir;
  std::filesystem::path pid_file;
  std::filesystem::path refs_file;
  std::filesystem::path lock_file;
  std::filesystem::path ready_file;
  std::filesystem::path engine_log;
  std::filesystem::path client_log;

  // `com.vantorel` in $XDG_CACHE_HOME, else in ~/.cache. Creates nothing. Internal "Cannot
  // determine cache directory" when neither is known (never a shared folder such as /tmp).
  static error::Result<EnginePaths> create();
  static EnginePaths in(const std::filesystem::path& base_dir);
};

// The number of engine objects of this process that hold its lease.
std::atomic<uint32_t>& global_context();

// Polls a non-blocking exclusive flock: pauses of 10 ms doubling to 250 ms, until `timeout`;
// LockFailed "Timed out acquiring engine lock after 5s" (the time-out's own text) then.
error::Result<void> lock_exclusive_with_timeout(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The failure of such a wait from its errno value (ETIMEDOUT: the time-out's text above).
error::Result<void> lock_timeout_failure(int err, std::chrono::milliseconds timeout);
// Deletes a file; a missing one is silent, other failures are logged as warnings.
void remove_if_exists(const std::filesystem::path& path);
// "5s", "250ms", "1.5s".
std::string duration_text(std::chrono::milliseconds d);

struct EngineOptions {
  std::chrono::milliseconds startup_timeout{60'000};
  std::chrono::milliseconds lock_timeout{5'000};
  // Wait after each of SIGINT and SIGTERM when the last lease stops the engine.
  std::chrono::milliseconds stop_timeout{5'000};
};

class InferenceEngine {
 public:
  static error::Result<InferenceEngine> create(fetch::FetcherOptions fetcher = {}, EngineOptions options = {});
  InferenceEngine(EnginePaths paths, fetch::EngineFetcher fetcher, EngineOptions options = {});
  InferenceEngine(InferenceEngine&&) noexcept;
  InferenceEngine& operator=(InferenceEngine&&) = delete;
  InferenceEngine(const InferenceEngine&) = delete;
  // Closes the lease when one is held (errors are logged); never signals the engine otherwise.
  ~InferenceEngine();

  error::Result<void> acquire_lease();
  error::Result<void> close();
  // Stops the shared engine whoever holds leases; `timeout` after SIGINT and after SIGTERM.
  static error::Result<void> shutdown(std::chrono::milliseconds timeout);
  static error::Result<void> shutdown_in(const EnginePaths& paths, std::chrono::milliseconds timeout);
  static uint64_t generate_response_channel_id();

  bool lease_held() const { return lease_held_; }
  bool closed() const { return closed_; }
  const EnginePaths& paths() const { return paths_; }
  const fetch::EngineFetcher& fetcher() const { return fetcher_; }
  // The pid of the last engine this object spawned (0 when none), for diagnostics.
  uint32_t spawned_pid() const { return spawned_pid_; }

 private:
  error::Result<void> launch_engine(const std::filesystem::path& exe);
  error::Result<uint32_t> wait_for_engine_ready();
  error::Result<void> stop_engine_locked(uint32_t pid) const;
  void discard_child();

  EnginePaths paths_;
  fetch::EngineFetcher fetcher_;
  EngineOptions options_;
  std::unique_ptr<base::Process> child_;
  uint32_t spawned_pid_ = 0;
  bool lease_held_ = false;
  bool closed_ = false;
};

}  // namespace ambrel::engine::lifecycle
