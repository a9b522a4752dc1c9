/*
 * Collects a child process's output and exit status. It first drains both pipes without blocking,
 * so that neither can fill up and stall the child, then waits for the exit, since a child may
 * close its streams and go on running. Cancellation, the deadline and the size cap end either
 * phase early by killing the child.
 */
#include "child_capture.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kivo::moves {

namespace {

// The longest single wait, and so about how late a stop request is noticed.
constexpr std::chrono::milliseconds kSlice{50};

// Reads what is there; false at the end of the stream (or a read error).
bool read_some(base::UniqueFd& fd, std::string& sink, uint64_t cap, bool& over) {
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r > 0) {
      // Output of exactly `cap` bytes passes. The piece that would cross it is not stored.
      if (sink.size() + static_cast<size_t>(r) > cap) {
        over = true;
        return true;
      }
      sink.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return true;
    fd.reset();
    return false;
  }
}

}  // namespace

std::expected<CapturedChild, CaptureFailure> capture_child(base::Process& child, const CaptureOptions& options) {
  base::UniqueFd out = child.take_stdout();
  base::UniqueFd err = child.take_stderr();
  for (auto* fd : {&out, &err})
    if (*fd) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

  CapturedChild got;
  auto fail = [&](CaptureEnd why, bool on_stderr = false) -> std::expected<CapturedChild, CaptureFailure> {
    child.kill();
    return std::unexpected(CaptureFailure{why, on_stderr});
  };

  while (out || err) {
    if (options.stop.stop_requested()) return fail(CaptureEnd::Cancelled);
    const auto now = std::chrono::steady_clock::now();
    if (now >= options.deadline) return fail(CaptureEnd::TimedOut);
    // Asked before the read: what an exited child wrote is then already in the pipes, and this
    // last pass picks it up.
    const bool exited = options.stop_reading_at_exit && child.try_wait().has_value();
    pollfd fds[2];
    int n = 0;
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    // Rounded up, so a remainder under a millisecond does not become a zero wait and a busy loop.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(options.deadline - now);
    const int wait_ms = exited ? 0 : static_cast<int>(std::min(left, kSlice).count());
    const int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0 && errno != EINTR) break;
    bool over_out = false, over_err = false;
    if (out) read_some(out, got.out, options.cap_bytes, over_out);
    if (err) read_some(err, got.err, options.cap_bytes, over_err);
    // If both streams went over in the same pass, standard output is the one named.
    if (over_out || over_err) return fail(CaptureEnd::OutputCap, !over_out);
    if (exited) break;  // what was in the pipes has been read
  }

  for (;;) {
    if (auto status = child.try_wait()) {
      got.status = *status;
      return got;
    }
    if (options.stop.stop_requested()) return fail(CaptureEnd::Cancelled);
    const auto now = std::chrono::steady_clock::now();
    if (now >= options.deadline) return fail(CaptureEnd::TimedOut);
    child.wait_for(std::min<std::chrono::steady_clock::duration>(options.deadline - now, kSlice));
  }
}

}  // namespace kivo::moves
