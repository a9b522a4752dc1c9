#pragma once
// Reading a callback child's standard output and error to their end, bounded in time and size and
// watching the run's stop token. Whenever the read does not end with the child's exit, the child's
// process group is killed and the child reaped before returning.
#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

#include "base/process.hpp"

namespace kivo::moves {

struct CapturedChild {
  base::ExitStatus status;
  std::string out;
  std::string err;
};

enum class CaptureEnd { TimedOut, Cancelled, OutputCap };

struct CaptureFailure {
  CaptureEnd why;
  bool on_stderr = false;  // OutputCap: which stream went past the cap
};

struct CaptureOptions {
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;
  uint64_t cap_bytes = 16ull << 20;  // per stream
  // Stop reading once the child has exited (what is already in the pipes is still read): for a
  // launcher whose opened program inherits the pipes and keeps them open.
  bool stop_reading_at_exit = false;
};

std::expected<CapturedChild, CaptureFailure> capture_child(base::Process& child, const CaptureOptions& options);

}  // namespace kivo::moves
