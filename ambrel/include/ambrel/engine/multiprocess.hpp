#pragma once
// Process-level primitives shared by the client processes of one user around one engine process:
// the pid file (`engine.pid`), the lease list (`engine.refs`), liveness and identity tests, and
// the signal sequence that stops the engine. No state of their own; callers hold the engine lock
// for every read-modify-write of the two files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace ambrel::engine::multiprocess {

using Pid = uint32_t;

// False for 0, for a zombie and for a process a signal-0 probe reports absent (EPERM counts as alive).
bool pid_is_alive(Pid pid);
bool pid_is_zombie(Pid pid);
// True when the process's executable path ends in "/vantorel_inference_engine" (an executable
// replaced on disk since it started still counts).
bool pid_is_engine(Pid pid);

// The trimmed content as an unsigned 32-bit decimal ("+" allowed); none when missing, malformed or 0.
std::optional<Pid> read_pid_file(const std::filesystem::path& path);
// "<pid>\n", in place, mode 0600.
std::error_code write_pid_file(const std::filesystem::path& path, Pid pid);
// The JSON array of ids in file order; empty when missing, unreadable or not such an array.
std::vector<Pid> read_ref_pids(const std::filesystem::path& path);
// Drops zeros and repeats; an empty result deletes the file, otherwise "[a,b]" goes through
// `<stem>.tmp` and a rename.
std::error_code write_ref_pids(const std::filesystem::path& path, const std::vector<Pid>& pids);
std::vector<Pid> filter_alive_pids(const std::vector<Pid>& pids);

// Polls every 50 ms until the process is gone (or a zombie, or reaped here); true when gone.
bool wait_for_exit(Pid pid, std::chrono::milliseconds timeout);
// Collects the exit status when this process is the parent; returns at once otherwise.
void reap_engine_process(Pid pid);
// SIGINT, then SIGTERM after `timeout`, then SIGKILL after another `timeout` (5 s wait after it).
// True when the process is gone.
bool stop_engine_process(Pid pid, std::chrono::milliseconds timeout);

}  // namespace ambrel::engine::multiprocess
