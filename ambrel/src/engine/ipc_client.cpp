#include "ambrel/engine/ipc_client.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fmt/core.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <nng/nng.h>
#include <nng/protocol/pipeline0/push.h>
#include <nng/protocol/pubsub0/sub.h>
#include <nng/protocol/reqrep0/req.h>
#include <optional>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "base/log.hpp"
#include "base/text.hpp"

namespace ambrel::ipc {

using error::Error;
using error::Kind;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "ambrel::ipc::client";

// An error of the nng library: its own text, and its number as the debug form.
Error nng_error(int rv) { return Error::wrapped(Kind::Nng, nng_strerror(rv), fmt::format("NngError({})", rv), rv); }

// Closes sockets off the caller's thread and waits a few seconds at most: nng 1.5 can hang inside a
// close that races with traffic still in flight, and a hung close must not hang the caller.
void close_bounded(std::vector<nng_socket> sockets) {
  if (sockets.empty()) return;
  auto [tx, rx] = base::make_oneshot<bool>();
  std::thread([sockets = std::move(sockets), tx = std::make_shared<base::OneShotSender<bool>>(std::move(tx))] {
    for (nng_socket s : sockets) nng_close(s);
    tx->send(true);
  }).detach();
  if (!rx.recv(std::chrono::seconds(3))) base::log::warn(kTarget, "Closing the engine sockets did not finish in time");
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Folders and endpoints

error::Result<void> check_private_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return error::fail(Error::io(errno));
  auto refuse = [&](std::string_view why) {
    return error::fail(Kind::Io, {fmt::format("Refusing folder {}: {}", dir.string(), why)});
  };
  if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("it is not a folder");
  if (st.st_uid != ::geteuid()) return refuse("it is owned by another user");
  if ((st.st_mode & 077) != 0) return refuse(fmt::format("its mode {:o} gives access to other users", st.st_mode & 0777));
  return {};
}

error::Result<void> ensure_private_dir(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return error::fail(Error::io(errno));
  }
  return check_private_dir(dir);
}

namespace endpoints {

error::Result<fs::path> ipc_root() {
  if (auto root = env("AMBREL_IPC_ROOT")) return fs::path(*root);
  fs::path base;
  if (auto cache = env("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute()) {
    base = *cache;
  } else if (auto home = env("HOME")) {
    base = fs::path(*home) / ".cache";
  } else if (auto runtime = env("XDG_RUNTIME_DIR")) {
    base = *runtime;
  } else {
    return error::fail(Kind::Internal, {"Cannot determine cache directory"});
  }
  const fs::path state = base / "com.vantorel";
  const fs::path root = state / "ipc";
  if (auto r = ensure_private_dir(state); !r) return std::unexpected(r.error());
  if (auto r = ensure_private_dir(root); !r) return std::unexpected(r.error());
  return root;
}

namespace {
error::Result<std::string> url(std::string_view file) {
  auto root = ipc_root();
  if (!root) return std::unexpected(root.error());
  return "ipc://" + (*root / file).string();
}
}  // namespace

error::Result<std::string> request_url() { return url("qeb_requests.ipc"); }
error::Result<std::string> response_url() { return url("qeb_responses.ipc"); }
error::Result<std::string> management_url() { return url("qeb_management.ipc"); }

}  // namespace endpoints

uint64_t rand_u64() {
  thread_local std::mt19937 gen{std::random_device{}()};
  const uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) | gen();
  return v == 0 ? 1 : v;
}

// ---------------------------------------------------------------------------------------------
// Client

struct ActiveRequest {
  base::Sender<ResponseDelta> sender;
  uint64_t remaining_finals = 1;
};

struct IPCClient::Impl {
  IpcOptions options;
  EventCallback callback;
  uint64_t channel_id = rand_u64();
  std::atomic<uint64_t> request_counter{0};

  std::optional<nng_socket> push;
  std::optional<nng_socket> sub;  // moved to the listener when it starts
  std::mutex mgmt_mu;
  std::optional<nng_socket> mgmt;

  mutable std::mutex active_mu;
  std::unordered_map<uint64_t, ActiveRequest> active;

  std::thread listener;
  // Set by the listener thread as its very last step, so that disconnect can bound its wait:
  // nng 1.5 can hang inside a socket close, and a hung close must not hang the caller too.
  std::shared_ptr<base::OneShotReceiver<bool>> listener_done;
  std::optional<nng_dialer> sub_dialer;
  std::atomic<bool> stop{false};
  // Set by nng when the engine's end of the response socket goes away.
  std::atomic<bool> engine_lost{false};

  // Sends the failure delta to every open request and forgets them.
  size_t fail_all() {
    std::lock_guard lk(active_mu);
    const size_t n = active.size();
    for (auto& [id, req] : active) req.sender.try_send(failure_delta(id));
    active.clear();
    return n;
  }

  void route(ResponseDelta&& delta) {
    base::Sender<ResponseDelta> sender;
    {
      std::lock_guard lk(active_mu);
      auto it = active.find(delta.request_id);
      if (it == active.end()) return;
      if (delta.is_final_delta) {
        const uint64_t before = it->second.remaining_finals;
        if (before > 0) --it->second.remaining_finals;
        if (before <= 1) {
          sender = std::move(it->second.sender);
          active.erase(it);
        } else {
          sender = it->second.sender;
        }
      } else {
        sender = it->second.sender;
      }
    }
    sender.try_send(delta);  // a gone receiver drops it
  }

  void handle_event(std::string_view msg, const EventCallback& cb) {
    const size_t zero = msg.find('\0');
    if (zero == std::string_view::npos) {
      base::log::warn(kTarget, "Received malformed event message");
      return;
    }
    if (zero <= kEventTopicPrefix.size()) {
      base::log::warn(kTarget, "Event message has empty event name");
      return;
    }
    const std::string name = base::utf8_lossy(msg.substr(kEventTopicPrefix.size(), zero - kEventTopicPrefix.size()));
    nlohmann::json payload;
    try {
      payload = nlohmann::json::parse(msg.substr(zero + 1));
    } catch (const std::exception& e) {
      base::log::error(kTarget, "Failed to parse engine event payload: {}", e.what());
      return;
    }
    if (name != "telemetry") base::log::debug(kTarget, "Received engine event: {}", name);
    if (cb) cb(name, payload);
  }

  void listen(nng_socket sock, EventCallback cb, std::optional<nng_dialer> dialer) {
    const std::string prefix = response_topic(channel_id);
    nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, 10);
    while (!stop.load(std::memory_order_acquire)) {
      nng_msg* m = nullptr;
      const int rv = nng_recvmsg(sock, &m, 0);
      if (rv != 0) {
        // Nothing queued: every message of a lost engine has been handled, so the requests
        // still open will get nothing more from it.
        if (rv == NNG_ETIMEDOUT && engine_lost.exchange(false)) {
          const size_t n = fail_all();
          if (n > 0) base::log::warn(kTarget, "Engine connection lost with {} active requests; failing them.", n);
        }
        continue;
      }
      const std::string_view msg(static_cast<const char*>(nng_msg_body(m)), nng_msg_len(m));
      if (msg.size() >= prefix.size() && msg.substr(0, prefix.size()) == prefix) {
        auto delta = read_response_delta(msg.substr(prefix.size()));
        // Deltas arrive by the thousand per second: no per-delta log line on this path.
        if (delta) route(std::move(*delta));
      } else if (msg.size() >= kEventTopicPrefix.size() && msg.substr(0, kEventTopicPrefix.size()) == kEventTopicPrefix) {
        handle_event(msg, cb);
      }
      nng_msg_free(m);
    }
    base::log::info(kTarget, "IPC listener shutting down");
    {
      std::lock_guard lk(active_mu);
      if (!active.empty()) {
        base::log::warn(kTarget, "IPC listener exiting with {} active requests; failing them.", active.size());
        for (auto& [id, req] : active) req.sender.try_send(failure_delta(id));
      }
    }
    if (dialer) nng_dialer_close(*dialer);
    nng_close(sock);
  }

  static void on_pipe_removed(nng_pipe, nng_pipe_ev, void* arg) {
    static_cast<Impl*>(arg)->engine_lost.store(true);
  }
};

IPCClient::IPCClient() : IPCClient(EventCallback{}) {}

IPCClient::IPCClient(EventCallback callback, IpcOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->callback = std::move(callback);
  impl_->options = options;
}

std::shared_ptr<IPCClient> IPCClient::with_event_callback(EventCallback callback, IpcOptions options) {
  return std::make_shared<IPCClient>(std::move(callback), options);
}

IPCClient::~IPCClient() { disconnect(); }

void IPCClient::set_event_callback(EventCallback callback) { impl_->callback = std::move(callback); }

uint64_t IPCClient::response_channel_id() const { return impl_->channel_id; }

size_t IPCClient::active_request_count() const {
  std::lock_guard lk(impl_->active_mu);
  return impl_->active.size();
}

uint64_t IPCClient::next_request_id() {
  const uint64_t prev = impl_->request_counter.fetch_add(1);
  if (prev >= UINT64_MAX - 1) impl_->request_counter.store(1);
  return prev >= UINT64_MAX - 1 ? 1 : prev + 1;
}

error::Result<void> IPCClient::connect() {
  Impl& im = *impl_;
  auto root = endpoints::ipc_root();
  if (!root) return std::unexpected(root.error());
  if (std::error_code ec; fs::exists(*root, ec)) {
    if (auto ok = check_private_dir(*root); !ok) return std::unexpected(ok.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + im.options.dial_timeout;
  auto dial = [&](nng_socket s, const fs::path& file) -> int {
    const std::string url = "ipc://" + (*root / file).string();
    for (;;) {
      const int rv = nng_dial(s, url.c_str(), nullptr, 0);
      if (rv == 0 || std::chrono::steady_clock::now() >= deadline) return rv;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };

  nng_socket push;
  if (int rv = nng_push0_open(&push); rv != 0) return error::fail(nng_error(rv));
  nng_socket_set_ms(push, NNG_OPT_SENDTIMEO, static_cast<nng_duration>(im.options.send_timeout.count()));
  if (im.push) nng_close(*im.push);
  im.push = push;
  if (int rv = dial(push, "qeb_requests.ipc"); rv != 0) return error::fail(nng_error(rv));

  nng_socket sub;
  if (int rv = nng_sub0_open(&sub); rv != 0) return error::fail(nng_error(rv));
  if (im.sub) nng_close(*im.sub);
  im.sub = sub;
  const std::string topic = response_topic(im.channel_id);
  if (int rv = nng_socket_set(sub, NNG_OPT_SUB_SUBSCRIBE, topic.data(), topic.size()); rv != 0)
    return error::fail(nng_error(rv));
  if (int rv = nng_socket_set(sub, NNG_OPT_SUB_SUBSCRIBE, kEventTopicPrefix.data(), kEventTopicPrefix.size()); rv != 0)
    return error::fail(nng_error(rv));
  // pub/sub drops messages when a queue is full: give bursts of deltas room so that no final
  // delta is lost while the listener is busy.
  nng_socket_set_int(sub, NNG_OPT_RECVBUF, 8192);
  nng_pipe_notify(sub, NNG_PIPE_EV_REM_POST, &Impl::on_pipe_removed, &im);
  {
    const std::string url = "ipc://" + (*root / "qeb_responses.ipc").string();
    nng_dialer d;
    int rv;
    for (;;) {
      rv = nng_dial(sub, url.c_str(), &d, 0);
      if (rv == 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (rv != 0) return error::fail(nng_error(rv));
    im.sub_dialer = d;
  }

  nng_socket req;
  if (int rv = nng_req0_open(&req); rv != 0) return error::fail(nng_error(rv));
  {
    std::lock_guard lk(im.mgmt_mu);
    if (im.mgmt) nng_close(*im.mgmt);
    im.mgmt = req;
  }
  if (int rv = dial(req, "qeb_management.ipc"); rv != 0) return error::fail(nng_error(rv));

  im.stop.store(false, std::memory_order_release);
  im.engine_lost.store(false);
  // Start the listener with the response socket and the callback of this moment.
  nng_socket listen_sock = *im.sub;
  im.sub.reset();
  if (im.listener.joinable()) im.listener.detach();
  auto [done_tx, done_rx] = base::make_oneshot<bool>();
  im.listener_done = std::make_shared<base::OneShotReceiver<bool>>(std::move(done_rx));
  try {
    im.listener = std::thread([impl = impl_, listen_sock, cb = im.callback, dialer = im.sub_dialer,
                               done = std::make_shared<base::OneShotSender<bool>>(std::move(done_tx))] {
      pthread_setname_np(pthread_self(), "ambrel-ipc-list");
      impl->listen(listen_sock, cb, dialer);
      done->send(true);
    });
  } catch (const std::exception& e) {
    base::log::error(kTarget, "Failed to spawn IPC listener thread: {}", e.what());
    nng_close(listen_sock);
  }
  return {};
}

void IPCClient::disconnect() {
  Impl& im = *impl_;
  im.stop.store(true, std::memory_order_release);
  im.fail_all();
  if (im.listener.joinable()) {
    // The listener notices the flag within one 10 ms receive time-out; its socket close is
    // given a few seconds more before the thread is left to finish on its own.
    if (im.listener_done && im.listener_done->recv(std::chrono::seconds(3))) {
      im.listener.join();
    } else {
      base::log::warn(kTarget, "IPC listener did not stop in time; leaving it to finish");
      im.listener.detach();
    }
  }
  im.listener_done.reset();
  std::vector<nng_socket> to_close;
  if (im.push) to_close.push_back(*im.push);
  im.push.reset();
  if (im.sub) to_close.push_back(*im.sub);
  im.sub.reset();
  {
    std::lock_guard lk(im.mgmt_mu);
    if (im.mgmt) to_close.push_back(*im.mgmt);
    im.mgmt.reset();
  }
  close_bounded(std::move(to_close));
  std::lock_guard lk(im.active_mu);
  im.active.clear();
}

error::Result<std::pair<size_t, base::Receiver<ResponseDelta>>> IPCClient::send_batch_request(
    uint64_t request_id, const std::string& model_id, const std::string& model_path,
    const std::vector<PromptPayload>& prompts) {
  Impl& im = *impl_;
  if (!im.push) return error::fail(Error(Kind::NotConnected));
  base::log::debug(kTarget, "Serializing and sending IPC batch request request_id={} model_id={} prompt_count={}",
                   request_id, model_id, prompts.size());
  auto payload = build_batch_request_payload(request_id, model_id, model_path, 0, im.channel_id, prompts);
  if (!payload) return std::unexpected(payload.error());
  auto [tx, rx] = base::make_channel<ResponseDelta>();
  const uint64_t expected = expected_final_count(prompts);
  {
    std::lock_guard lk(im.active_mu);
    im.active.insert_or_assign(request_id, ActiveRequest{tx, expected});
  }
  tx.reset();  // the table holds the only sender
  if (int rv = nng_send(*im.push, payload->data(), payload->size(), 0); rv != 0) {
    // Nothing can answer a request the engine never took: withdraw it.
    std::lock_guard lk(im.active_mu);
    im.active.erase(request_id);
    return error::fail(nng_error(rv));
  }
  base::log::debug(kTarget, "IPC batch request sent request_id={} model_id={} expected_final_count={}", request_id,
                   model_id, expected);
  return std::pair<size_t, base::Receiver<ResponseDelta>>{prompts.size(), std::move(rx)};
}

error::Result<nlohmann::json> IPCClient::send_management_command(const nlohmann::json& command,
                                                                 std::chrono::steady_clock::duration timeout) {
  Impl& im = *impl_;
  std::lock_guard lk(im.mgmt_mu);
  if (!im.mgmt) return error::fail(Error(Kind::NotConnected));
  const auto ms = std::min<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 2147483647);
  if (int rv = nng_socket_set_ms(*im.mgmt, NNG_OPT_RECVTIMEO, static_cast<nng_duration>(ms)); rv != 0)
    return error::fail(nng_error(rv));
  // A send must not wait forever either.
  nng_socket_set_ms(*im.mgmt, NNG_OPT_SENDTIMEO, static_cast<nng_duration>(ms));
  std::string text;
  try {
    text = command.dump();
  } catch (const std::exception& e) {
    return error::fail(Error::json(e.what()));
  }
  if (int rv = nng_send(*im.mgmt, text.data(), text.size(), 0); rv != 0) return error::fail(nng_error(rv));
  nng_msg* m = nullptr;
  if (int rv = nng_recvmsg(*im.mgmt, &m, 0); rv != 0) return error::fail(nng_error(rv));
  const std::string_view reply(static_cast<const char*>(nng_msg_body(m)), nng_msg_len(m));
  error::Result<nlohmann::json> out;
  try {
    out = nlohmann::json::parse(reply);
  } catch (const std::exception& e) {
    out = error::fail(Error::json(e.what()));
  }
  nng_msg_free(m);
  return out;
}

}  // namespace ambrel::ipc
