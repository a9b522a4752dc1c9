#include "ambrel/engine/ipc_client.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fmt/core.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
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

#include "base/fs.hpp"
#include "base/keyed_pool.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace ambrel::ipc {

using error::Error;
using error::Kind;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "ambrel::ipc::client";
// How often an idle listener looks whether the engine's end of the response connection went away.
constexpr nng_duration kEngineLostCheckMs = 200;

// An error of the nng library: its own text, and its number as the debug form.
Error nng_error(int rv) { return Error::wrapped(Kind::Nng, nng_strerror(rv), fmt::format("NngError({})", rv), rv); }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Folders and endpoints

namespace {
error::Result<void> private_dir_result(base::Result<void> r) {
  if (!r) return error::fail(Kind::Io, {r.error().message});
  return {};
}
}  // namespace

error::Result<void> check_private_dir(const fs::path& dir) { return private_dir_result(base::check_private_dir(dir)); }

error::Result<void> ensure_private_dir(const fs::path& dir) { return private_dir_result(base::ensure_private_dir(dir)); }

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

// The three sockets of one client, dialed to one socket folder. nng 1.5.2 can deadlock its reaper
// thread in a close of a socket whose engine connection is live (after which every later close
// of the process hangs), so sockets are never closed once dialed: a disconnected client hands its
// set back, unsubscribed and drained, and the next client of the same folder takes it over.
struct SocketSet {
  std::string root;
  nng_socket push;
  nng_socket sub;
  nng_socket req;
  // Set by nng when the engine's end of the response connection goes away; lives as long as the
  // socket (that is, as long as the process).
  std::shared_ptr<std::atomic<bool>> engine_lost;
};

base::KeyedPool<SocketSet>& socket_pool() {
  static auto* pool = new base::KeyedPool<SocketSet>();  // never destroyed: its sockets live until the process ends
  return *pool;
}

void on_pipe_removed(nng_pipe, nng_pipe_ev, void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }

// Opens and dials a new set; a failure closes what was opened (nothing is connected then).
error::Result<SocketSet> open_socket_set(const fs::path& root, std::chrono::steady_clock::time_point deadline,
                                         std::chrono::milliseconds send_timeout) {
  SocketSet set;
  set.root = root.string();
  set.engine_lost = std::make_shared<std::atomic<bool>>(false);
  int opened = 0;
  auto undo = [&](int rv) {
    if (opened > 0) nng_close(set.push);
    if (opened > 1) nng_close(set.sub);
    if (opened > 2) nng_close(set.req);
    return error::fail(nng_error(rv));
  };
  auto dial = [&](nng_socket s, const char* file) -> int {
    const std::string url = "ipc://" + (root / file).string();
    for (;;) {
      const int rv = nng_dial(s, url.c_str(), nullptr, 0);
      if (rv == 0 || std::chrono::steady_clock::now() >= deadline) return rv;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  if (int rv = nng_push0_open(&set.push); rv != 0) return undo(rv);
  opened = 1;
  nng_socket_set_ms(set.push, NNG_OPT_SENDTIMEO, static_cast<nng_duration>(send_timeout.count()));
  if (int rv = nng_sub0_open(&set.sub); rv != 0) return undo(rv);
  opened = 2;
  // pub/sub drops messages when a queue is full: give bursts of deltas room so that no final
  // delta is lost while the listener is busy.
  nng_socket_set_int(set.sub, NNG_OPT_RECVBUF, 8192);
  nng_pipe_notify(set.sub, NNG_PIPE_EV_REM_POST, &on_pipe_removed, set.engine_lost.get());
  if (int rv = nng_req0_open(&set.req); rv != 0) return undo(rv);
  opened = 3;
  if (int rv = dial(set.push, "qeb_requests.ipc"); rv != 0) return undo(rv);
  if (int rv = dial(set.sub, "qeb_responses.ipc"); rv != 0) return undo(rv);
  if (int rv = dial(set.req, "qeb_management.ipc"); rv != 0) return undo(rv);
  return set;
}

// Drops whatever the response socket still holds for its last user.
void drain(nng_socket sub) {
  for (;;) {
    nng_msg* m = nullptr;
    if (nng_recvmsg(sub, &m, NNG_FLAG_NONBLOCK) != 0) return;
    nng_msg_free(m);
  }
}

struct ActiveRequest {
  base::Sender<ResponseDelta> sender;
  uint64_t remaining_finals = 1;
};

struct IPCClient::Impl {
  IpcOptions options;
  EventCallback callback;
  uint64_t channel_id = rand_u64();
  std::atomic<uint64_t> request_counter{0};

  // Sends hold it shared for the whole send; handing the sockets back holds it exclusively, so
  // a socket never changes hands under a send.
  std::shared_mutex push_mu;
  std::optional<SocketSet> sockets;  // the push and management sockets are used under their locks
  std::mutex mgmt_mu;

  mutable std::mutex active_mu;
  std::unordered_map<uint64_t, ActiveRequest> active;

  std::thread listener;
  // Set by the listener thread as its very last step, so that disconnect can bound its wait:
  // nng 1.5 can hang inside a socket close, and a hung close must not hang the caller too.
  std::shared_ptr<base::OneShotReceiver<bool>> listener_done;
  std::atomic<bool> stop{false};
  // The listener's receive. Stopping it ends a receive in progress and fails every later one at
  // once, so disconnect never waits out a time-out.
  nng_aio* listen_aio = nullptr;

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

  void listen(nng_socket sock, nng_aio* aio, EventCallback cb, std::shared_ptr<std::atomic<bool>> engine_lost) {
    const std::string prefix = response_topic(channel_id);
    // The time-out only paces the check for a lost engine: stopping needs none. Each time-out costs
    // nng's timer thread a spin of up to a millisecond, so a short one kept an idle client busy.
    nng_aio_set_timeout(aio, kEngineLostCheckMs);
    while (!stop.load(std::memory_order_acquire)) {
      nng_recv_aio(sock, aio);
      nng_aio_wait(aio);
      const int rv = nng_aio_result(aio);
      if (rv != 0) {
        // Nothing queued: every message of a lost engine has been handled, so the requests
        // still open will get nothing more from it.
        if (rv == NNG_ETIMEDOUT && engine_lost->exchange(false)) {
          const size_t n = fail_all();
          if (n > 0) base::log::warn(kTarget, "Engine connection lost with {} active requests; failing them.", n);
        }
        continue;
      }
      nng_msg* m = nng_aio_get_msg(aio);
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
  // A second connect starts over: the running listener is stopped before its socket goes.
  if (im.listener.joinable()) disconnect();
  auto root = endpoints::ipc_root();
  if (!root) return std::unexpected(root.error());
  if (std::error_code ec; fs::exists(*root, ec)) {
    if (auto ok = check_private_dir(*root); !ok) return std::unexpected(ok.error());
  }
  std::unique_ptr<nng_aio, decltype(&nng_aio_free)> aio(nullptr, &nng_aio_free);
  {
    nng_aio* fresh = nullptr;
    if (int rv = nng_aio_alloc(&fresh, nullptr, nullptr); rv != 0) return error::fail(nng_error(rv));
    aio.reset(fresh);
  }
  const auto deadline = std::chrono::steady_clock::now() + im.options.dial_timeout;
  std::optional<SocketSet> set = socket_pool().take(root->string());
  if (set) {
    nng_socket_set_ms(set->push, NNG_OPT_SENDTIMEO, static_cast<nng_duration>(im.options.send_timeout.count()));
    set->engine_lost->store(false);
  } else {
    auto fresh = open_socket_set(*root, deadline, im.options.send_timeout);
    if (!fresh) return std::unexpected(fresh.error());
    set = std::move(*fresh);
  }
  const std::string topic = response_topic(im.channel_id);
  int rv = nng_socket_set(set->sub, NNG_OPT_SUB_SUBSCRIBE, topic.data(), topic.size());
  if (rv == 0) rv = nng_socket_set(set->sub, NNG_OPT_SUB_SUBSCRIBE, kEventTopicPrefix.data(), kEventTopicPrefix.size());
  if (rv != 0) {
    socket_pool().give(set->root, std::move(*set));
    return error::fail(nng_error(rv));
  }
  {
    std::unique_lock lk(im.push_mu);
    std::lock_guard mk(im.mgmt_mu);
    im.sockets = std::move(*set);
  }

  im.stop.store(false, std::memory_order_release);
  // Start the listener with the response socket and the callback of this moment.
  nng_socket listen_sock = im.sockets->sub;
  nng_aio* listen_aio = im.listen_aio = aio.release();
  if (im.listener.joinable()) im.listener.detach();
  auto [done_tx, done_rx] = base::make_oneshot<bool>();
  im.listener_done = std::make_shared<base::OneShotReceiver<bool>>(std::move(done_rx));
  try {
    im.listener = std::thread([impl = impl_, listen_sock, listen_aio, cb = im.callback, lost = im.sockets->engine_lost,
                               done = std::make_shared<base::OneShotSender<bool>>(std::move(done_tx))] {
      pthread_setname_np(pthread_self(), "ambrel-ipc-list");
      impl->listen(listen_sock, listen_aio, cb, lost);
      done->send(true);
    });
  } catch (const std::exception& e) {
    base::log::error(kTarget, "Failed to spawn IPC listener thread: {}", e.what());
  }
  return {};
}

void IPCClient::disconnect() {
  Impl& im = *impl_;
  im.stop.store(true, std::memory_order_release);
  im.fail_all();
  // Stop, join, then close: the response socket only once its receiving thread is gone.
  bool listener_stopped = true;
  // Ends the listener's receive now; the flag then ends its loop.
  if (im.listen_aio) nng_aio_stop(im.listen_aio);
  if (im.listener.joinable()) {
    if (im.listener_done && im.listener_done->recv(std::chrono::seconds(3))) {
      im.listener.join();
    } else {
      base::log::warn(kTarget, "IPC listener did not stop in time; leaving it to finish");
      im.listener.detach();
      listener_stopped = false;
    }
  }
  im.listener_done.reset();
  // A listener left to finish may still be inside its receive: its aio goes with the process.
  if (listener_stopped && im.listen_aio) nng_aio_free(im.listen_aio);
  im.listen_aio = nullptr;
  std::optional<SocketSet> set;
  {
    std::unique_lock lk(im.push_mu);  // waits for a send in flight (bounded by the send time-out)
    std::lock_guard mk(im.mgmt_mu);   // and for a command in flight (bounded by its time-out)
    set = std::move(im.sockets);
    im.sockets.reset();
  }
  // A set whose listener is still reading is left alone rather than handed on under its reader.
  if (set && listener_stopped) {
    const std::string topic = response_topic(im.channel_id);
    nng_socket_set(set->sub, NNG_OPT_SUB_UNSUBSCRIBE, topic.data(), topic.size());
    nng_socket_set(set->sub, NNG_OPT_SUB_UNSUBSCRIBE, kEventTopicPrefix.data(), kEventTopicPrefix.size());
    drain(set->sub);
    socket_pool().give(set->root, std::move(*set));
  }
  std::lock_guard lk(im.active_mu);
  im.active.clear();
}

error::Result<std::pair<size_t, base::Receiver<ResponseDelta>>> IPCClient::send_batch_request(
    uint64_t request_id, const std::string& model_id, const std::string& model_path,
    const std::vector<PromptPayload>& prompts) {
  Impl& im = *impl_;
  std::shared_lock send_lock(im.push_mu);
  if (!im.sockets) return error::fail(Error(Kind::NotConnected));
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
  if (int rv = nng_send(im.sockets->push, payload->data(), payload->size(), 0); rv != 0) {
    // Nothing can answer a request the engine never took: withdraw it.
    std::lock_guard lk(im.active_mu);
    im.active.erase(request_id);
    return error::fail(nng_error(rv));
  }
  base::log::debug(kTarget, "IPC batch request sent request_id={} model_id={} expected_final_count={}", request_id,
                   model_id, expected);
  return std::pair<size_t, base::Receiver<ResponseDelta>>{prompts.size(), std::move(rx)};
}

namespace {
template <class J>
error::Result<std::string> dump_command(const J& command) {
  try {
    return command.dump();
  } catch (const std::exception& e) {
    return error::fail(Error::json(e.what()));
  }
}
}  // namespace

error::Result<nlohmann::json> IPCClient::send_management_command(const nlohmann::json& command,
                                                                 std::chrono::steady_clock::duration timeout) {
  auto text = dump_command(command);
  if (!text) return std::unexpected(text.error());
  return exchange_management_text(*text, timeout);
}

error::Result<nlohmann::json> IPCClient::send_ordered_management_command(const nlohmann::ordered_json& command,
                                                                         std::chrono::steady_clock::duration timeout) {
  auto text = dump_command(command);
  if (!text) return std::unexpected(text.error());
  return exchange_management_text(*text, timeout);
}

error::Result<nlohmann::json> IPCClient::exchange_management_text(const std::string& text,
                                                                  std::chrono::steady_clock::duration timeout) {
  Impl& im = *impl_;
  std::lock_guard lk(im.mgmt_mu);
  if (!im.sockets) return error::fail(Error(Kind::NotConnected));
  const nng_socket mgmt = im.sockets->req;
  const auto ms = std::min<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 2147483647);
  if (int rv = nng_socket_set_ms(mgmt, NNG_OPT_RECVTIMEO, static_cast<nng_duration>(ms)); rv != 0)
    return error::fail(nng_error(rv));
  // A send must not wait forever either.
  nng_socket_set_ms(mgmt, NNG_OPT_SENDTIMEO, static_cast<nng_duration>(ms));
  std::string buf = text;
  if (int rv = nng_send(mgmt, buf.data(), buf.size(), 0); rv != 0) return error::fail(nng_error(rv));
  nng_msg* m = nullptr;
  if (int rv = nng_recvmsg(mgmt, &m, 0); rv != 0) return error::fail(nng_error(rv));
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
