// The stdio transport: one child process per server, one JSON message per line.
//
// Many callers may have requests in flight at once, so the costs per message are kept small:
// - Writing: a caller queues its line; the first caller to find nobody writing writes everything
//   queued by then with one writev, and goes on while more has been queued meanwhile. Lines of
//   callers that arrive during a write go out in the next batch, so a busy server reads many lines
//   at once. When the pipe is full the reader thread takes over writing (it polls for room), so no
//   caller and no reader ever blocks in a write.
// - Replies: each caller waits on a slot on its own stack, entered in the pending table by request
//   id. The reader thread takes the slot out of the table, fills it and wakes exactly that caller.
// One reader thread per transport watches the child's standard output and error (and a wake-up
// descriptor for `close` and for handing writing over).
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fmt/core.h>
#include <unordered_map>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/sse.hpp"
#include "base/text.hpp"
#include "core/mcp_client/transport.hpp"
#include "wire.hpp"

namespace kivo::mcp_client {

namespace {

constexpr std::string_view kStdioTarget = "mcp_client::transport";
// Big enough that a burst of replies is taken in with one read.
constexpr size_t kReadBuffer = 64 * 1024;
// A line longer than this is dropped rather than held: a server cannot make the core hold
// unbounded memory by never ending a line.
constexpr size_t kMaxLine = 64u << 20;
// Lines handed to one writev.
constexpr size_t kMaxBatch = 256;
// Batches written in a row before the rest is left to the reader thread's next turn, so that a
// caller is not kept from its own reply by a stream of other callers' lines, nor the reader from
// reading.
constexpr int kMaxBatchesInARow = 16;
// Variables a stdio server gets from the core's own environment; everything else it needs must be
// declared by its integration.
constexpr const char* kInheritedVariables[] = {"PATH", "HOME", "LANG"};

using Clock = std::chrono::steady_clock;
using Reply = HvExpected<JsonRpcResponse>;

// Where one caller waits for its outcome: the reply to its request, or how writing its notification
// went. It lives on the caller's stack. Whoever fills it has first taken it out of the pending
// table (or the write queue) under that structure's lock, so it fills it at most once and the
// caller, who must find it gone from there before leaving without a value, is still waiting.
struct Slot {
  static constexpr uint32_t kWaiting = 0, kSleeping = 1, kFilled = 2;
  std::atomic<uint32_t> state{kWaiting};
  std::optional<Reply> reply;

  void fill(Reply r) {
    reply.emplace(std::move(r));
    // Only a caller that went to sleep needs the system call. The address may already belong to a
    // later slot of the same thread by then; a wake-up it did not need makes that one look again.
    if (state.exchange(kFilled, std::memory_order_acq_rel) == kSleeping)
      ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

  // True once filled; false when `deadline` came first (none: wait as long as it takes).
  bool wait(std::optional<Clock::time_point> deadline) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    timespec until{};
    if (deadline) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
      until.tv_sec = static_cast<time_t>(std::max<long long>(ns, 0) / 1'000'000'000);
      until.tv_nsec = static_cast<long>(std::max<long long>(ns, 0) % 1'000'000'000);
    }
    uint32_t s = state.load(std::memory_order_acquire);
    while (s != kFilled) {
      if (s == kWaiting && !state.compare_exchange_weak(s, kSleeping, std::memory_order_acq_rel, std::memory_order_acquire))
        continue;
      // steady_clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures an absolute time by.
      const long r = ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state), FUTEX_WAIT_BITSET_PRIVATE, kSleeping,
                               deadline ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
      if (r != 0 && errno == ETIMEDOUT) return state.load(std::memory_order_acquire) == kFilled;
      s = state.load(std::memory_order_acquire);
    }
    return true;
  }
};

// Writes what `iov` holds to a non-blocking pipe, as far as it takes it now: the bytes written, or
// -errno (-EPIPE, not SIGPIPE, when the reader has gone).
ssize_t write_some(int fd, const iovec* iov, int count) { return base::writev_without_sigpipe(fd, iov, count); }

}  // namespace

struct StdioTransport::Shared {
  StdioTransportOptions options;

  // ---- Requests waiting for their replies ----
  struct Waiter {
    uint64_t seq = 0;
    Slot* slot = nullptr;
  };
  std::mutex pending_mu;
  std::unordered_map<RequestId, Waiter> pending;
  // Why no reply can come any more ("Transport closed", the server's output ended); under pending_mu.
  std::optional<std::string> ended;
  std::atomic<uint64_t> next_seq{0};

  // ---- Lines on their way to the child's input ----
  struct OutLine {
    std::string text;
    size_t written = 0;                 // bytes of it already in the pipe
    uint64_t seq = 0;                   // 0: a reply to a request of the server's
    std::optional<RequestId> request;   // a request: a failed write fails it through the pending table
    Slot* note = nullptr;               // a notification's caller, told how the write went
    bool dropped = false;               // its caller gave up before any of it was written
  };
  std::mutex out_mu;
  std::condition_variable out_idle;  // signalled when a write ends while `closing`
  base::UniqueFd stdin_fd;           // non-blocking; empty once closed
  std::deque<OutLine> out;
  size_t in_flight = 0;       // entries at the front of `out` a writev is writing now (outside the lock)
  bool writer = false;        // somebody owns writing: a caller, or the reader thread (`reader_writes`)
  bool closing = false;
  bool reader_gone = false;  // the reader thread has ended and waits for no room any more
  std::atomic<bool> reader_writes{false};  // the reader thread owns writing and waits for room

  std::mutex child_mu;
  std::optional<base::Process> child;

  base::UniqueFd wake;  // eventfd: stop, or look at `reader_writes`
  std::atomic<bool> stopping{false};
  std::atomic<bool> connected{true};

  void wake_reader() {
    const uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }

  // Fails every waiting request with `why` and refuses new ones with it.
  void end(const std::string& why) {
    std::unordered_map<RequestId, Waiter> waiting;
    {
      std::lock_guard lk(pending_mu);
      if (!ended) ended = why;
      waiting.swap(pending);
    }
    connected.store(false);
    for (auto& [id, w] : waiting) w.slot->fill(std::unexpected(HvError::message(*ended)));
  }

  // Takes the request out of the pending table when it is still the one waiting there.
  Slot* take_pending(const RequestId& id, uint64_t seq) {
    std::lock_guard lk(pending_mu);
    auto it = pending.find(id);
    if (it == pending.end() || it->second.seq != seq) return nullptr;
    Slot* slot = it->second.slot;
    pending.erase(it);
    return slot;
  }

  // Queues a line and, when nobody is writing, writes it (and whatever else is queued).
  std::optional<HvError> enqueue(OutLine line, bool on_reader) {
    std::unique_lock lk(out_mu);
    if (!stdin_fd || closing) return HvError::message("Transport closed");
    out.push_back(std::move(line));
    if (writer) return std::nullopt;
    writer = true;
    flush(lk, on_reader);
    return std::nullopt;
  }

  // Writes queued lines; the calling thread owns writing. Returns having given up ownership: the
  // queue is empty, or the pipe is full and the reader thread waits for room, or a write failed
  // and everything queued failed with it.
  void flush(std::unique_lock<std::mutex>& lk, bool on_reader) {
    iovec iov[kMaxBatch];
    for (int batch = 0;; ++batch) {
      while (!out.empty() && out.front().dropped) out.pop_front();
      if (out.empty() || closing || !stdin_fd) {
        writer = false;
        reader_writes.store(false);
        return;
      }
      if (batch == kMaxBatchesInARow) {
        hand_to_reader(lk, on_reader);
        return;
      }
      int count = 0;
      size_t total = 0;
      for (size_t i = 0; i < out.size() && static_cast<size_t>(count) < kMaxBatch; ++i) {
        OutLine& l = out[i];
        in_flight = i + 1;
        if (l.dropped) continue;
        iov[count++] = iovec{l.text.data() + l.written, l.text.size() - l.written};
        total += l.text.size() - l.written;
      }
      const int fd = stdin_fd.get();
      lk.unlock();
      const ssize_t n = write_some(fd, iov, count);
      lk.lock();

      size_t left = n > 0 ? static_cast<size_t>(n) : 0;
      while (in_flight > 0) {
        OutLine& l = out.front();
        const size_t rest = l.text.size() - l.written;
        if (!l.dropped && left < rest) {
          l.written += left;
          break;
        }
        if (!l.dropped) {
          left -= rest;
          if (l.note) l.note->fill(JsonRpcResponse{});
        }
        out.pop_front();
        --in_flight;
      }
      in_flight = 0;
      if (closing) out_idle.notify_all();

      if (n < 0 && n != -EAGAIN) {
        fail_queued(lk, "Failed to write to stdin: " + base::os_error_text(static_cast<int>(-n)));
        return;
      }
      if (static_cast<size_t>(std::max<ssize_t>(n, 0)) < total) {
        hand_to_reader(lk, on_reader);
        return;
      }
    }
  }

  // The pipe is full (or this caller has written enough for others): the reader thread writes the
  // rest when the pipe has room.
  void hand_to_reader(std::unique_lock<std::mutex>& lk, bool on_reader) {
    if (reader_gone) {
      writer = false;
      reader_writes.store(false);
      return;
    }
    reader_writes.store(true);
    if (on_reader) return;
    lk.unlock();
    wake_reader();
    lk.lock();
  }

  // A write failed: every queued line fails with `why` (the pipe will not take the others either).
  void fail_queued(std::unique_lock<std::mutex>& lk, const std::string& why) {
    std::deque<OutLine> failed;
    failed.swap(out);
    writer = false;
    reader_writes.store(false);
    for (OutLine& l : failed)
      if (!l.dropped && l.note) l.note->fill(std::unexpected(HvError::message(why)));
    lk.unlock();
    for (OutLine& l : failed) {
      if (l.dropped) continue;
      if (l.request) {
        if (Slot* slot = take_pending(*l.request, l.seq)) slot->fill(std::unexpected(HvError::message(why)));
      } else if (!l.note) {
        base::log::debug(kStdioTarget, "Could not answer the MCP server's request: {}", why);
      }
    }
    lk.lock();
  }

  // A caller whose time ran out takes its line back if none of it went out yet; otherwise the line
  // is finished (so the next one starts on a line of its own) but nobody is told about it.
  // False when the line has left the queue (a notification's slot has then been filled).
  bool withdraw(uint64_t seq) {
    std::lock_guard lk(out_mu);
    for (size_t i = 0; i < out.size(); ++i) {
      OutLine& l = out[i];
      if (l.seq != seq) continue;
      l.note = nullptr;
      if (i >= in_flight && l.written == 0) l.dropped = true;
      return true;
    }
    return false;
  }

  // Ends writing for good: waits out a write in progress, closes the child's input and fails the
  // notifications still queued.
  void close_input() {
    std::unique_lock lk(out_mu);
    closing = true;
    out_idle.wait(lk, [&] { return in_flight == 0; });
    stdin_fd.reset();
    for (OutLine& l : out)
      if (!l.dropped && l.note) l.note->fill(std::unexpected(HvError::message("Transport closed")));
    out.clear();
    writer = false;
    reader_writes.store(false);
  }

  // The reader thread stops (the transport closes, or polling failed). Lines it was left get one
  // last try (a child that has gone fails them with the write's own error); from then on a full pipe
  // leaves lines queued for the next writer or their time limits.
  void reader_exits() {
    std::unique_lock lk(out_mu);
    reader_gone = true;
    if (reader_writes.load()) flush(lk, true);
  }

  // The reader thread's turn at writing, once the pipe has room.
  void flush_from_reader() {
    std::unique_lock lk(out_mu);
    if (!reader_writes.load()) return;
    flush(lk, true);
  }

  // The child's input while the reader thread owns writing; -1 otherwise.
  int input_to_watch() {
    if (!reader_writes.load()) return -1;
    std::lock_guard lk(out_mu);
    return reader_writes.load() && stdin_fd ? stdin_fd.get() : -1;
  }

  void handle_output_line(std::string_view raw) {
    if (!base::is_valid_utf8(raw)) {
      base::log::warn(kStdioTarget, "Skipped a line from the MCP server that is not UTF-8: {}",
                      base::sse::utf8_error(raw).value_or("invalid utf-8"));
      return;
    }
    const std::string_view line = base::trim_ascii(raw);
    if (line.empty()) return;
    wire::Incoming in = wire::classify(line);
    switch (in.kind) {
      case wire::Kind::Response: {
        Slot* slot = nullptr;
        {
          std::lock_guard lk(pending_mu);
          auto it = pending.find(in.response.id);
          if (it != pending.end()) {
            slot = it->second.slot;
            pending.erase(it);
          }
        }
        if (slot)
          slot->fill(std::move(in.response));
        else
          base::log::debug(kStdioTarget, "Dropped a response from the MCP server that no request waits for: id {}",
                           in.response.id.to_json_text());
        return;
      }
      case wire::Kind::ServerRequest: {
        base::log::debug(kStdioTarget, "Refused the MCP server's own request {} (id {})", in.method, in.id_json);
        OutLine reply;
        reply.text = wire::method_not_found_reply(in.id_json, in.method) + "\n";
        if (auto e = enqueue(std::move(reply), true))
          base::log::debug(kStdioTarget, "Could not answer the MCP server's request: {}", e->to_string());
        return;
      }
      case wire::Kind::Notification:
        base::log::debug(kStdioTarget, "Notification from the MCP server: {}", in.method);
        return;
      case wire::Kind::Invalid:
        base::log::debug(kStdioTarget, "Skipped a line from the MCP server that is not a JSON-RPC message: {}", in.error);
        return;
    }
  }

  static void handle_error_line(std::string_view raw) {
    if (!base::is_valid_utf8(raw)) {
      base::log::debug(kStdioTarget, "Skipped a stderr line from the MCP server that is not UTF-8");
      return;
    }
    const std::string_view line = base::trim_ascii(raw);
    if (!line.empty()) base::log::debug(kStdioTarget, "{}", line);
  }
};

namespace {

// Splits what arrives on one stream into lines and hands each over. A line that arrived whole in
// one piece is handed over where it lies; only a line split across reads is gathered in `buf`.
struct LineSplitter {
  std::string buf;
  bool overlong = false;

  template <class F>
  void feed(std::string_view bytes, F&& on_line) {
    while (!bytes.empty()) {
      const size_t nl = bytes.find('\n');
      const std::string_view part = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1);
      bytes.remove_prefix(part.size());
      if (nl != std::string_view::npos && buf.empty() && !overlong) {
        on_line(part);
        continue;
      }
      if (!overlong) {
        if (buf.size() + part.size() > kMaxLine) {
          overlong = true;
          buf.clear();
          buf.shrink_to_fit();
          base::log::warn(kStdioTarget, "Skipped a line from the MCP server longer than {} bytes", kMaxLine);
        } else {
          buf.append(part);
        }
      }
      if (nl == std::string_view::npos) return;
      if (!overlong) on_line(std::string_view(buf));
      buf.clear();
      overlong = false;
    }
  }
  template <class F>
  void finish(F&& on_line) {
    if (!overlong && !buf.empty()) on_line(std::string_view(buf));
    buf.clear();
  }
};

void reader_loop(std::shared_ptr<StdioTransport::Shared> s, base::UniqueFd out, base::UniqueFd err) {
  LineSplitter out_lines, err_lines;
  std::unique_ptr<char[]> buf(new char[kReadBuffer]);
  // The server's last words on its error stream: a server that ends says why there (npm's "404 Not
  // Found" for a package that does not exist), which the end of its output alone does not.
  std::deque<std::string> last_errors;
  const auto keep_error = [&](std::string_view raw) {
    if (!base::is_valid_utf8(raw)) return;
    const std::string_view line = base::trim_ascii(raw);
    if (line.empty()) return;
    last_errors.emplace_back(line.substr(0, 300));
    if (last_errors.size() > 4) last_errors.pop_front();
  };
  const auto ended_text = [&] {
    std::string text = "MCP server closed its output";
    for (size_t i = 0; i < last_errors.size(); ++i) text += (i == 0 ? ": " : " | ") + last_errors[i];
    return text;
  };
  // Runs until `close`, even once the child's output and error have ended: lines handed over while
  // the pipe is full still need somebody to wait for room (or for the write to fail).
  for (;;) {
    pollfd fds[4];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1;
    if (out) {
      i_out = n;
      fds[n++] = {out.get(), POLLIN, 0};
    }
    if (err) {
      i_err = n;
      fds[n++] = {err.get(), POLLIN, 0};
    }
    if (const int in = s->input_to_watch(); in >= 0) {
      i_in = n;
      fds[n++] = {in, POLLOUT, 0};
    }
    const int i_wake = n;
    fds[n++] = {s->wake.get(), POLLIN, 0};
    const int pr = ::poll(fds, n, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      base::log::error(kStdioTarget, "Error reading from MCP server: {}", base::os_error_text(errno));
      break;
    }
    if (fds[i_wake].revents != 0) {
      uint64_t count = 0;
      (void)!::read(s->wake.get(), &count, sizeof count);
      if (s->stopping.load()) break;
    }
    if (i_in >= 0 && fds[i_in].revents != 0) s->flush_from_reader();

    auto pump = [&](int idx, base::UniqueFd& fd, LineSplitter& lines, bool is_out) {
      if (idx < 0 || fds[idx].revents == 0) return;
      const ssize_t r = ::read(fd.get(), buf.get(), kReadBuffer);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
      auto on_line = [&](std::string_view line) {
        if (is_out) {
          s->handle_output_line(line);
        } else {
          StdioTransport::Shared::handle_error_line(line);
          keep_error(line);
        }
      };
      if (r > 0) {
        lines.feed(std::string_view(buf.get(), static_cast<size_t>(r)), on_line);
        return;
      }
      if (r < 0) {
        if (is_out)
          base::log::error(kStdioTarget, "Error reading from MCP server: {}", base::os_error_text(errno));
        else
          base::log::debug(kStdioTarget, "Error reading stderr: {}", base::os_error_text(errno));
      }
      lines.finish(on_line);
      fd.reset();
      if (!is_out) return;
      // What the server still writes on its error stream as it goes, for a short while.
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
           err && std::chrono::steady_clock::now() < until;) {
        pollfd p{err.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t e = ::read(err.get(), buf.get(), kReadBuffer);
        if (e < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        auto on_error = [&](std::string_view line) {
          StdioTransport::Shared::handle_error_line(line);
          keep_error(line);
        };
        if (e > 0) {
          err_lines.feed(std::string_view(buf.get(), static_cast<size_t>(e)), on_error);
          continue;
        }
        err_lines.finish(on_error);
        err.reset();
      }
      s->end(ended_text());
    };
    pump(i_out, out, out_lines, true);
    pump(i_err, err, err_lines, false);
  }
  if (out) s->end("Transport closed");
  s->reader_exits();
}

}  // namespace

HvExpected<std::unique_ptr<StdioTransport>> StdioTransport::start(const std::string& command,
                                                                  const std::vector<std::string>& args,
                                                                  const std::map<std::string, std::string>& env,
                                                                  StdioTransportOptions options) {
  base::ProcessOptions po;
  po.argv.reserve(args.size() + 1);
  po.argv.push_back(command);
  po.argv.insert(po.argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> child_env;
  for (const char* name : kInheritedVariables)
    if (const char* v = std::getenv(name)) child_env[name] = v;
  for (const auto& [k, v] : env) child_env[k] = v;
  po.env = std::move(child_env);
  po.stdin_mode = base::Stdio::Pipe;
  po.stdout_mode = base::Stdio::Pipe;
  po.stderr_mode = base::Stdio::Pipe;

  auto child = base::Process::spawn(po);
  if (!child) {
    // base words it "Failed to start <program>: <system text>"; only the system's text is kept.
    std::string text = child.error().message;
    const std::string prefix = "Failed to start " + command + ": ";
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    // The system's "No such file or directory" names no program: say which one is missing.
    if (text.starts_with("No such file or directory"))
      return hv_message(fmt::format("Failed to spawn MCP server: '{}' was not found (is it installed and on PATH?): {}", command, text));
    return hv_message("Failed to spawn MCP server: " + text);
  }
  base::UniqueFd in = child->take_stdin();
  if (!in) return hv_message("Failed to get stdin");
  base::UniqueFd out = child->take_stdout();
  if (!out) return hv_message("Failed to get stdout");
  base::UniqueFd err = child->take_stderr();
  if (!err) return hv_message("Failed to get stderr");
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return hv_message("Failed to spawn MCP server: " + base::os_error_text(errno));

  std::unique_ptr<StdioTransport> t(new StdioTransport());
  t->s_ = std::make_shared<Shared>();
  t->s_->options = options;
  t->s_->pending.reserve(128);
  t->s_->stdin_fd = std::move(in);
  t->s_->wake.reset(wake);
  t->pid_ = child->pid();
  t->s_->child.emplace(std::move(*child));
  t->reader_ = std::thread(reader_loop, t->s_, std::move(out), std::move(err));
  return t;
}

StdioTransport::~StdioTransport() { (void)close(); }

HvExpected<JsonRpcResponse> StdioTransport::send(JsonRpcRequest request) {
  auto line = wire::serialize(request);
  if (!line) return hv_message("Failed to serialize request: " + line.error());
  line->push_back('\n');

  Slot slot;
  const uint64_t seq = ++s_->next_seq;
  Slot* cancelled = nullptr;
  {
    std::lock_guard lk(s_->pending_mu);
    if (s_->ended) return hv_message(*s_->ended);
    auto [it, inserted] = s_->pending.try_emplace(request.id);
    if (!inserted) cancelled = it->second.slot;
    it->second = Shared::Waiter{seq, &slot};
  }
  if (cancelled) cancelled->fill(std::unexpected(HvError::message("Request cancelled")));

  const auto deadline = Clock::now() + s_->options.request_timeout;
  Shared::OutLine out;
  out.text = std::move(*line);
  out.seq = seq;
  out.request = request.id;
  if (auto e = s_->enqueue(std::move(out), false)) {
    if (s_->take_pending(request.id, seq)) return std::unexpected(*e);
    slot.wait(std::nullopt);  // filled by now or very soon (the transport ended meanwhile)
    return std::move(*slot.reply);
  }
  if (!slot.wait(deadline)) {
    if (s_->take_pending(request.id, seq)) {
      s_->withdraw(seq);
      return hv_message("Request timed out");
    }
    slot.wait(std::nullopt);  // its reply (or failure) is being handed over right now
  }
  return std::move(*slot.reply);
}

HvExpected<void> StdioTransport::send_notification(JsonRpcNotification notification) {
  auto line = wire::serialize(notification);
  if (!line) return hv_message("Failed to serialize notification: " + line.error());
  line->push_back('\n');
  Slot slot;
  const uint64_t seq = ++s_->next_seq;
  Shared::OutLine out;
  out.text = std::move(*line);
  out.seq = seq;
  out.note = &slot;
  if (auto e = s_->enqueue(std::move(out), false)) return std::unexpected(*e);
  // Lines leave the queue with their notification's slot filled under the queue's lock, so a line
  // still there when the time is up is withdrawn before anybody can fill the slot.
  if (!slot.wait(Clock::now() + s_->options.request_timeout) && s_->withdraw(seq)) return hv_message("Request timed out");
  if (!*slot.reply) return std::unexpected(slot.reply->error());
  return {};
}

bool StdioTransport::is_connected() const { return s_ && s_->connected.load(); }

HvExpected<void> StdioTransport::close() {
  std::lock_guard closing(close_mu_);
  if (!s_) return {};
  s_->end("Transport closed");
  s_->close_input();
  {
    std::lock_guard lk(s_->child_mu);
    if (s_->child) {
      s_->child->kill();
      s_->child.reset();
    }
  }
  if (reader_.joinable()) {
    s_->stopping.store(true);
    s_->wake_reader();
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  return {};
}

}  // namespace kivo::mcp_client
