// The stdio transport: one child process per server, one JSON message per line. One reader thread
// per transport watches the child's standard output and error (and a wake-up descriptor for
// `close`); callers write their own lines and wait on a one-shot slot for the reply that carries
// their request's id.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <unordered_map>

#include "base/channel.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/sse.hpp"
#include "base/text.hpp"
#include "core/mcp_client/transport.hpp"
#include "wire.hpp"

namespace kivo::mcp_client {

namespace {

constexpr std::string_view kTarget = "mcp_client::transport";
constexpr size_t kReadBuffer = 8192;
// A line longer than this is dropped rather than held: a server cannot make the core hold
// unbounded memory by never ending a line.
constexpr size_t kMaxLine = 64u << 20;
// Variables a stdio server gets from the core's own environment; everything else it needs must be
// declared by its integration.
constexpr const char* kInheritedVariables[] = {"PATH", "HOME", "LANG"};

using Clock = std::chrono::steady_clock;
using Reply = HvExpected<JsonRpcResponse>;

enum class WriteFault { None, TimedOut, Failed };
struct WriteOutcome {
  WriteFault fault = WriteFault::None;
  std::string text;
};

// Writes every byte to a non-blocking pipe by `deadline`. A write to a pipe whose reader has gone
// fails with EPIPE instead of raising SIGPIPE: the signal is blocked for this thread while writing
// and a SIGPIPE the write raised is consumed before it is unblocked.
WriteOutcome write_all(int fd, std::string_view data, Clock::time_point deadline) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending_before;
  sigpending(&pending_before);
  const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;

  WriteOutcome out;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto now = Clock::now();
      if (now >= deadline) {
        out.fault = WriteFault::TimedOut;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      continue;
    }
    out.fault = WriteFault::Failed;
    out.text = n < 0 ? base::os_error_text(errno) : "failed to write whole buffer";
    break;
  }

  if (!was_pending) {
    sigset_t now_pending;
    sigpending(&now_pending);
    if (sigismember(&now_pending, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return out;
}

}  // namespace

struct StdioTransport::Shared {
  StdioTransportOptions options;

  std::mutex stdin_mu;
  base::UniqueFd stdin_fd;  // non-blocking; empty once closed

  std::mutex child_mu;
  std::optional<base::Process> child;

  struct Waiter {
    uint64_t seq = 0;
    base::OneShotSender<Reply> slot;
  };
  std::mutex pending_mu;
  std::unordered_map<RequestId, Waiter> pending;
  uint64_t next_seq = 0;
  // Why no reply can come any more ("Transport closed", the server's output ended); under pending_mu.
  std::optional<std::string> ended;

  base::UniqueFd wake;  // eventfd that stops the reader
  std::atomic<bool> connected{true};

  // Fails every waiting request with `why` and refuses new ones with it.
  void end(const std::string& why) {
    std::unordered_map<RequestId, Waiter> waiting;
    {
      std::lock_guard lk(pending_mu);
      if (!ended) ended = why;
      waiting.swap(pending);
    }
    connected.store(false);
    for (auto& [id, w] : waiting) w.slot.send(std::unexpected(HvError::message(*ended)));
  }

  // Writes one line to the child's input; an error text when it could not.
  std::optional<HvError> write_line(const std::string& line, Clock::time_point deadline) {
    std::lock_guard lk(stdin_mu);
    if (!stdin_fd) return HvError::message("Transport closed");
    WriteOutcome w = write_all(stdin_fd.get(), line, deadline);
    if (w.fault == WriteFault::TimedOut) return HvError::message("Request timed out");
    if (w.fault == WriteFault::Failed) return HvError::message("Failed to write to stdin: " + w.text);
    return std::nullopt;
  }

  void handle_output_line(std::string_view raw) {
    if (!base::is_valid_utf8(raw)) {
      base::log::warn(kTarget, "Skipped a line from the MCP server that is not UTF-8: {}",
                      base::sse::utf8_error(raw).value_or("invalid utf-8"));
      return;
    }
    const std::string_view line = base::trim_ascii(raw);
    if (line.empty()) return;
    wire::Incoming in = wire::classify(line);
    switch (in.kind) {
      case wire::Kind::Response: {
        base::OneShotSender<Reply> slot;
        bool found = false;
        {
          std::lock_guard lk(pending_mu);
          auto it = pending.find(in.response.id);
          if (it != pending.end()) {
            slot = std::move(it->second.slot);
            pending.erase(it);
            found = true;
          }
        }
        if (found)
          slot.send(std::move(in.response));
        else
          base::log::debug(kTarget, "Dropped a response from the MCP server that no request waits for: id {}",
                           in.response.id.to_json_text());
        return;
      }
      case wire::Kind::ServerRequest: {
        base::log::debug(kTarget, "Refused the MCP server's own request {} (id {})", in.method, in.id_json);
        const std::string reply = wire::method_not_found_reply(in.id_json, in.method) + "\n";
        if (auto e = write_line(reply, Clock::now() + options.request_timeout))
          base::log::debug(kTarget, "Could not answer the MCP server's request: {}", e->to_string());
        return;
      }
      case wire::Kind::Notification:
        base::log::debug(kTarget, "Notification from the MCP server: {}", in.method);
        return;
      case wire::Kind::Invalid:
        base::log::debug(kTarget, "Skipped a line from the MCP server that is not a JSON-RPC message: {}", in.error);
        return;
    }
  }

  static void handle_error_line(std::string_view raw) {
    if (!base::is_valid_utf8(raw)) {
      base::log::debug(kTarget, "Skipped a stderr line from the MCP server that is not UTF-8");
      return;
    }
    const std::string_view line = base::trim_ascii(raw);
    if (!line.empty()) base::log::debug(kTarget, "{}", line);
  }
};

namespace {

// Splits what arrives on one stream into lines and hands each over.
struct LineSplitter {
  std::string buf;
  bool overlong = false;

  template <class F>
  void feed(std::string_view bytes, F&& on_line) {
    while (!bytes.empty()) {
      const size_t nl = bytes.find('\n');
      const std::string_view part = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1);
      bytes.remove_prefix(part.size());
      if (!overlong) {
        if (buf.size() + part.size() > kMaxLine) {
          overlong = true;
          buf.clear();
          buf.shrink_to_fit();
          base::log::warn(kTarget, "Skipped a line from the MCP server longer than {} bytes", kMaxLine);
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
  char buf[kReadBuffer];
  while (out || err) {
    pollfd fds[3];
    int n = 0;
    int i_out = -1, i_err = -1;
    if (out) {
      i_out = n;
      fds[n++] = {out.get(), POLLIN, 0};
    }
    if (err) {
      i_err = n;
      fds[n++] = {err.get(), POLLIN, 0};
    }
    const int i_wake = n;
    fds[n++] = {s->wake.get(), POLLIN, 0};
    const int pr = ::poll(fds, n, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      base::log::error(kTarget, "Error reading from MCP server: {}", base::os_error_text(errno));
      break;
    }
    if (fds[i_wake].revents != 0) break;

    auto pump = [&](int idx, base::UniqueFd& fd, LineSplitter& lines, bool is_out) {
      if (idx < 0 || fds[idx].revents == 0) return;
      const ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
      auto on_line = [&](std::string_view line) {
        if (is_out)
          s->handle_output_line(line);
        else
          StdioTransport::Shared::handle_error_line(line);
      };
      if (r > 0) {
        lines.feed(std::string_view(buf, static_cast<size_t>(r)), on_line);
        return;
      }
      if (r < 0) {
        if (is_out)
          base::log::error(kTarget, "Error reading from MCP server: {}", base::os_error_text(errno));
        else
          base::log::debug(kTarget, "Error reading stderr: {}", base::os_error_text(errno));
      }
      lines.finish(on_line);
      fd.reset();
      if (is_out) s->end("MCP server closed its output");
    };
    pump(i_out, out, out_lines, true);
    pump(i_err, err, err_lines, false);
  }
  if (out) s->end("Transport closed");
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

  auto [slot, reply] = base::make_oneshot<Reply>();
  uint64_t seq = 0;
  {
    std::lock_guard lk(s_->pending_mu);
    if (s_->ended) return hv_message(*s_->ended);
    seq = ++s_->next_seq;
    auto [it, inserted] = s_->pending.try_emplace(request.id);
    if (!inserted) it->second.slot.send(std::unexpected(HvError::message("Request cancelled")));
    it->second = Shared::Waiter{seq, std::move(slot)};
  }
  auto forget = [&] {
    std::lock_guard lk(s_->pending_mu);
    auto it = s_->pending.find(request.id);
    if (it != s_->pending.end() && it->second.seq == seq) s_->pending.erase(it);
  };

  const auto deadline = Clock::now() + s_->options.request_timeout;
  if (auto e = s_->write_line(*line, deadline)) {
    forget();
    return std::unexpected(*e);
  }
  auto got = reply.recv(std::max(Clock::duration::zero(), deadline - Clock::now()));
  if (got) return std::move(*got);
  forget();
  if (got.error() == base::RecvError::Timeout) return hv_message("Request timed out");
  return hv_message("Request cancelled");
}

HvExpected<void> StdioTransport::send_notification(JsonRpcNotification notification) {
  auto line = wire::serialize(notification);
  if (!line) return hv_message("Failed to serialize notification: " + line.error());
  line->push_back('\n');
  if (auto e = s_->write_line(*line, Clock::now() + s_->options.request_timeout)) return std::unexpected(*e);
  return {};
}

bool StdioTransport::is_connected() const { return s_ && s_->connected.load(); }

HvExpected<void> StdioTransport::close() {
  std::lock_guard closing(close_mu_);
  if (!s_) return {};
  s_->end("Transport closed");
  {
    std::lock_guard lk(s_->stdin_mu);
    s_->stdin_fd.reset();
  }
  {
    std::lock_guard lk(s_->child_mu);
    if (s_->child) {
      s_->child->kill();
      s_->child.reset();
    }
  }
  if (reader_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(s_->wake.get(), &one, sizeof one);
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  return {};
}

}  // namespace kivo::mcp_client
