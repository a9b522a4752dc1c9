/*
 * Runs a program through the login shell, feeds its input and hands its output on as valid UTF-8
 * while it runs. One thread per run polls both output streams, the input pipe and a wake pipe, and
 * calls both callbacks. Other threads only queue input under the lock or set the cancel flag, then
 * write a wake byte so the poll takes notice. The run ends by exit, deadline, output cap or
 * cancel, and the exit callback comes last.
 */
#include "core/harness/command_run.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/core.h>

#include "base/process.hpp"
#include "base/text.hpp"

namespace kivo::harness {

// Gives the length that can be decoded without cutting a sequence at the end. For "a" E2 82, the
// lead E2 is two bytes back but needs three, so the result is 1; once AC follows, all 4 bytes
// count.
size_t complete_utf8_prefix(std::string_view bytes) {
  // Look back over at most three bytes for the lead byte of an unfinished sequence.
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for its lead
    size_t need = 1;
    if ((c & 0xE0) == 0xC0) need = 2;
    else if ((c & 0xF0) == 0xE0) need = 3;
    else if ((c & 0xF8) == 0xF0) need = 4;
    return need > back ? n - back : n;
  }
  // Reached on empty input and when the last three bytes are all continuations, as in the complete
  // sequence F0 9F 98 80.
  return n;
}

std::expected<std::shared_ptr<HarnessCommandRun>, std::string> HarnessCommandRun::start(const std::string& binary,
                                                                                     const std::vector<std::string>& args,
                                                                                     Options options, OnOutput on_output,
                                                                                     OnExit on_exit) {
  std::shared_ptr<HarnessCommandRun> run(new HarnessCommandRun());
  int wake[2];
  // Non-blocking matters at both ends: the thread reads until the pipe is empty, and a waker must
  // not hang on a full one.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(base::os_error_text(errno));
  run->wake_read_.reset(wake[0]);
  run->wake_write_.reset(wake[1]);
  base::ProcessOptions o;
  // The binary becomes $0 and the arguments "$@", so spaces and quotes in them need no escaping.
  // The exec puts the program in the shell's place, under the same pid.
  o.argv = {login_shell().string(), "-lc", "exec \"$0\" \"$@\"", binary};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env_set = std::move(options.env);
  o.stdin_mode = base::Stdio::Pipe;
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  o.own_process_group = true;
  auto p = base::Process::spawn(o);
  if (!p) return std::unexpected(p.error().message);
  run->pid_ = p->pid();
  run->input_ = p->take_stdin();
  // The run's thread writes the input, never waiting on the pipe.
  if (run->input_) (void)::fcntl(run->input_.get(), F_SETFL, ::fcntl(run->input_.get(), F_GETFL) | O_NONBLOCK);
  // Input given up front is queued and then closed; the close waits until the queue is written.
  // Without it the pipe stays open for later write_input calls.
  if (options.input) {
    (void)run->write_input(*options.input);
    run->close_input();
  }
  // Started last, because the thread uses the pipes set above. It holds a plain pointer, so it
  // does not keep the run alive; the destructor ends it.
  run->thread_ = std::thread(&HarnessCommandRun::run, run.get(), std::move(*p), options.timeout, options.max_stream_bytes,
                             std::move(on_output), std::move(on_exit));
  return run;
}

HarnessCommandRun::~HarnessCommandRun() {
  cancel();
  if (!thread_.joinable()) return;
  // The last owner may be the run's own callback: then the thread ends by itself right after.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

// Takes the whole text or none of it. True means queued, not that the program has read it.
bool HarnessCommandRun::write_input(std::string_view text) {
  {
    std::lock_guard guard(input_lock_);
    if (!input_ || input_closing_ || input_pending_.size() + text.size() > kMaxPendingInput) return false;
    input_pending_.append(text);
  }
  wake();
  return true;
}

// Text already queued still goes out first, while later write_input calls return false.
void HarnessCommandRun::close_input() {
  {
    std::lock_guard guard(input_lock_);
    if (input_pending_.empty()) input_.reset();
    else input_closing_ = true;
  }
  wake();
}

void HarnessCommandRun::drop_input() {
  std::lock_guard guard(input_lock_);
  input_.reset();
  input_pending_.clear();
}

// Writes until the queue is empty or the pipe is full; in the latter case the rest waits for the
// next POLLOUT.
void HarnessCommandRun::flush_input() {
  std::lock_guard guard(input_lock_);
  while (input_ && !input_pending_.empty()) {
    iovec part{input_pending_.data(), input_pending_.size()};
    const ssize_t wrote = base::writev_without_sigpipe(input_.get(), &part, 1);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (wrote < 0) {
      // The program closed its input or ended: nothing more reaches it.
      input_.reset();
      input_pending_.clear();
      return;
    }
    // A write may be partial: with 10 bytes queued and 4 taken, 6 stay for the next round.
    input_pending_.erase(0, static_cast<size_t>(wrote));
  }
  if (input_closing_ && input_pending_.empty()) input_.reset();
}

// The result can be ignored: if the pipe is full, the bytes in it already wake the poll.
void HarnessCommandRun::wake() {
  const char byte = 1;
  (void)!::write(wake_write_.get(), &byte, 1);
}

// Only asks for the stop and returns at once; a second call, or one after the end, does nothing.
void HarnessCommandRun::cancel() {
  if (finished_.load() || cancelled_.exchange(true)) return;
  wake();
}

void HarnessCommandRun::run(base::Process process, std::chrono::milliseconds timeout, size_t cap, OnOutput on_output,
                            OnExit on_exit) {
  struct Stream {
    int fd;
    bool is_stderr;
    std::string all;      // what the result reports, up to the cap
    std::string pending;  // an unfinished UTF-8 sequence waiting for its rest
    bool open = true;
  };
  std::array<Stream, 2> streams{{{process.stdout_fd(), false, {}, {}}, {process.stderr_fd(), true, {}, {}}}};
  enum class Stop { None, Deadline, Cap, Cancel } stop = Stop::None;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  // Without flush an unfinished sequence stays pending for the next read. With flush it goes out
  // too, decoded lossily, since no more bytes will come.
  const auto hand_on = [&](Stream& st, bool flush) {
    const size_t whole = flush ? st.pending.size() : complete_utf8_prefix(st.pending);
    if (whole == 0) return;
    Output piece{st.is_stderr, base::utf8_lossy(std::string_view(st.pending).substr(0, whole))};
    st.pending.erase(0, whole);
    if (on_output) on_output(piece);
  };
  while ((streams[0].open || streams[1].open) && stop == Stop::None) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stop = Stop::Deadline;
      break;
    }
    std::array<pollfd, 4> fds{};
    std::array<Stream*, 4> polled{};
    nfds_t n = 0;
    // The wake pipe always takes slot 0, which lets an input_at of 0 mean that the input is not
    // watched.
    fds[n++] = {.fd = wake_read_.get(), .events = POLLIN, .revents = 0};
    for (auto& st : streams) {
      if (!st.open) continue;
      fds[n] = {.fd = st.fd, .events = POLLIN, .revents = 0};
      polled[n++] = &st;
    }
    // The input's pipe is watched only while something waits to go into it.
    nfds_t input_at = 0;
    {
      std::lock_guard guard(input_lock_);
      if (input_ && !input_pending_.empty()) {
        input_at = n;
        fds[n++] = {.fd = input_.get(), .events = POLLOUT, .revents = 0};
      }
    }
    // The added millisecond makes up for the rounding down of the time left. With 2500 ms left the
    // wait is 1000 ms, and the loop then works out the rest anew.
    const int ready = ::poll(fds.data(), n, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (cancelled_.load()) {
      stop = Stop::Cancel;
      break;
    }
    if (ready > 0 && fds[0].revents) {
      char drained[64];
      // Bytes left in the pipe would make each later poll return at once.
      while (::read(wake_read_.get(), drained, sizeof drained) > 0) {
      }
    }
    if (ready > 0 && input_at != 0 && fds[input_at].revents) flush_input();
    for (nfds_t i = 1; ready > 0 && i < n; ++i) {
      if (i == input_at) continue;
      if (!fds[i].revents) continue;
      Stream& st = *polled[i];
      const ssize_t got = ::read(st.fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of stream and a read error both close the stream here, after its last partial sequence
      // is handed on.
      if (got <= 0) {
        st.open = false;
        hand_on(st, true);
        continue;
      }
      // With a cap of 100 and 90 bytes held, a read of 30 keeps 10 and stops the run. A read of
      // exactly 10 fills the cap without stopping; the next byte does.
      const size_t room = cap - std::min(cap, st.all.size());
      const size_t kept = std::min(room, static_cast<size_t>(got));
      st.all.append(buf, kept);
      st.pending.append(buf, kept);
      hand_on(st, false);
      if (static_cast<size_t>(got) > room) {
        stop = Stop::Cap;
        break;
      }
    }
  }
  // Closing our end first: a program blocked reading its input sees the end of it.
  drop_input();
  HarnessCommandResult r;
  base::ExitStatus status;
  // A program can close both streams and still run, so its exit is waited for separately, in steps
  // of 100 ms.
  if (stop == Stop::None) {
    for (;;) {
      // Both streams ended; the wait for the exit stays bounded by the limit and open to a cancel.
      auto ended = process.wait_for(std::chrono::milliseconds(100));
      if (ended) {
        status = *ended;
        break;
      }
      if (cancelled_.load()) {
        stop = Stop::Cancel;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        stop = Stop::Deadline;
        break;
      }
    }
  }
  // The whole process group goes, so no grandchild (a browser helper, a local login server)
  // outlives the command.
  if (stop != Stop::None) process.kill();
  // Matters for a stream cut off by a stop; one that ended by itself has nothing pending.
  for (auto& st : streams) hand_on(st, true);
  r.stdout_text = base::utf8_lossy(streams[0].all);
  r.stderr_text = base::utf8_lossy(streams[1].all);
  switch (stop) {
    // Death by a signal is reported as -1. The other cases add their reason to the result's stderr
    // text, which on_output does not receive.
    case Stop::None: r.exit_status = status.signal == 0 ? status.code : -1; break;
    case Stop::Deadline: r.stderr_text += fmt::format("Command timed out after {:g} s", static_cast<double>(timeout.count()) / 1000.0); break;
    case Stop::Cap: r.stderr_text += fmt::format("Command stopped: its output exceeded {} bytes", cap); break;
    case Stop::Cancel: r.stderr_text += "Cancelled"; break;
  }
  // Set before the callback, so a cancel from inside it does nothing. No member is used after
  // on_exit, which may release the last owner.
  finished_.store(true);
  if (on_exit) on_exit(r, stop == Stop::Cancel);
}

}  // namespace kivo::harness
