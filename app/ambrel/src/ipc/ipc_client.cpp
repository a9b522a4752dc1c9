/*
 * Sends generation requests and management commands to the engine and routes streamed answers back
 * to their callers. connect takes a socket set from a process-wide pool or dials a new one,
 * subscribes to a topic built from a random channel id and starts a listener thread. sendRequest
 * registers a sender under the request id and returns the receiving end as a DeltaStream; the
 * listener matches incoming deltas to senders by that id. disconnect stops the listener first,
 * then returns the sockets to the pool and closes the remaining streams. The two mutexes in Impl
 * are never held together.
 */
#include "app/ambrel/ipc_client.hpp"

#include <atomic>
#include <fmt/core.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <random>
#include <thread>
#include <unordered_map>

#include "base/keyed_pool.hpp"

namespace app::ambrel {

using nlohmann::json;

std::string IPCError::description() const {
  switch (kind) {
    case Kind::notConnected: return "IPC client not connected";
    case Kind::invalidResponse: return "Invalid response from QEB";
    case Kind::alreadyConnected: return "IPC client already connected";
    case Kind::idleTimeout: return "No response from QEB within the idle limit";
  }
  return "IPC error";
}

std::string PackageError::description() const {
  return std::visit([](const auto& e) { return e.description(); }, error);
}

// A field that is absent or of the wrong JSON type keeps its default instead of failing the whole
// delta. Parsed JSON stores 7 as unsigned, while a value built from a signed int is stored as
// signed, so both forms of the id are accepted; -1 and 7.0 are ignored.
ResponseDelta ResponseDelta::fromJSON(const json& o) {
  ResponseDelta d;
  if (!o.is_object()) return d;
  if (auto it = o.find("request_id"); it != o.end()) {
    if (it->is_number_unsigned()) d.requestId = it->get<uint64_t>();
    else if (it->is_number_integer() && it->get<int64_t>() >= 0) d.requestId = static_cast<uint64_t>(it->get<int64_t>());
  }
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  d.content = text("content");
  d.finishReason = text("finish_reason");
  d.error = text("error");
  if (auto it = o.find("is_final_delta"); it != o.end() && it->is_boolean()) d.isFinalDelta = it->get<bool>();
  return d;
}

// ---------------------------------------------------------------------------------------------

DeltaStream& DeltaStream::operator=(DeltaStream&& o) noexcept {
  // The stream being replaced is ended first, so its request is unregistered before its hook is
  // overwritten.
  if (this != &o) {
    cancel();
    rx_ = std::move(o.rx_);
    on_end_ = std::move(o.on_end_);
    idle_ = o.idle_;
  }
  return *this;
}

DeltaStream::~DeltaStream() { cancel(); }

// The exchange empties the hook before running it, so repeated calls run it once at most. The hook
// set by sendRequest locks Impl::mu, which is not recursive, so a stream must not be cancelled or
// destroyed while that mutex is held.
void DeltaStream::cancel() {
  if (auto end = std::exchange(on_end_, nullptr)) end();
  rx_.reset();
}

// Gives a delta, an empty optional at the end of the stream, or idleTimeout. The limit covers each
// wait by itself, not the whole answer.
std::expected<std::optional<ResponseDelta>, IPCError> DeltaStream::next() {
  if (!rx_) return std::nullopt;
  auto d = rx_.recv(idle_);
  if (d) return std::optional<ResponseDelta>(std::move(*d));
  if (d.error() == base::RecvError::Timeout) {
    cancel();
    return std::unexpected(IPCError{IPCError::Kind::idleTimeout});
  }
  cancel();
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

namespace {

// nng 1.5 can deadlock its reaper thread when a subscribe socket with a live engine connection is
// closed, after which every later close in the process hangs. So a dialed set is never closed:
// disconnect unsubscribes and drains it and hands it to the next client of the same folder.
struct SocketSet {
  std::string root;
  std::shared_ptr<PushSocket> push;
  std::shared_ptr<SubSocket> sub;
  std::shared_ptr<ReqSocket> req;
};

base::KeyedPool<SocketSet>& pool() {
  static auto* p = new base::KeyedPool<SocketSet>();  // never destroyed: its sockets live as long as the process
  return *p;
}

// The range starts at 1, so a connected client never has channel 0, the value Impl::channel holds
// before the first connect.
uint64_t random_channel_id() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lk(mu);
  std::uniform_int_distribution<uint64_t> dist(1, UINT64_MAX);
  return dist(gen);
}

// Channel 255 gives "resp:ff:". Subscriptions match by prefix, so without the closing colon
// channel 0xf would also receive the messages of channel 0xff.
std::string topic_of(uint64_t channel) { return fmt::format("resp:{:x}:", channel); }

PackageError err(IPCError::Kind k) { return PackageError{IPCError{k}}; }
PackageError err(SocketError e) { return PackageError{std::move(e)}; }

}  // namespace

struct IPCClient::Impl {
  IPCClientOptions options;
  // Set and cleared by connect and disconnect, read by the requests of other threads: under
  // sockets_mu, and a request uses its own reference to the socket it sends on.
  std::mutex sockets_mu;
  std::optional<SocketSet> sockets;
  uint64_t channel = 0;
  mutable std::mutex mu;  // the counter, the registrations and the stop flag
  uint64_t counter = 0;
  // An entry lasts until the final delta, the end of its stream or disconnect, whichever comes
  // first.
  std::unordered_map<uint64_t, base::Sender<ResponseDelta>> active;
  bool stop = false;
  std::thread listener;

  // Runs on the listener thread with its own reference to the socket, so it does not need
  // sockets_mu. A message with another prefix (such as an event), broken JSON or an unknown
  // request id is dropped and the loop goes on.
  void listen(std::shared_ptr<SubSocket> sub, std::string prefix) {
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (stop) return;
      }
      auto msg = sub->receive(0.1);
      if (!msg) continue;
      if (!std::string_view(*msg).starts_with(prefix)) continue;
      // With exceptions turned off, bad JSON yields a discarded value; a throw escaping the thread
      // function would terminate the process.
      json body = json::parse(std::string_view(*msg).substr(prefix.size()), nullptr, false);
      if (body.is_discarded() || !body.is_object()) continue;
      ResponseDelta delta = ResponseDelta::fromJSON(body);
      base::Sender<ResponseDelta> tx;
      {
        std::lock_guard lk(mu);
        // The sender is copied under the lock but used after it, so a stream ending meanwhile can
        // take mu to unregister. Once a final delta has removed the entry, later messages with
        // that id are dropped.
        auto it = active.find(delta.requestId);
        if (it == active.end()) continue;
        tx = it->second;
        if (delta.isFinalDelta) active.erase(it);
      }
      const bool final = delta.isFinalDelta;
      tx.try_send(std::move(delta));
      if (final) tx.close();
    }
  }
};

IPCClient::IPCClient(IPCClientOptions options) : impl_(std::make_shared<Impl>()) { impl_->options = options; }

IPCClient::~IPCClient() { disconnect(); }

bool IPCClient::isConnected() const {
  std::lock_guard lk(impl_->sockets_mu);
  return impl_->sockets.has_value();
}

uint64_t IPCClient::responseChannelId() const { return impl_->channel; }

size_t IPCClient::activeRequestCount() const {
  std::lock_guard lk(impl_->mu);
  return impl_->active.size();
}

// Ids run from 1 to UINT64_MAX - 1 and then start again: a counter of UINT64_MAX - 1 gives 1, and
// so does UINT64_MAX, whose increment overflows to 0.
uint64_t IPCClient::nextRequestId() {
  std::lock_guard lk(impl_->mu);
  uint64_t next = impl_->counter + 1;
  if (next == UINT64_MAX || next == 0) next = 1;
  impl_->counter = next;
  return next;
}

void setRequestIdCounterForTesting(IPCClient& client, uint64_t value) {
  std::lock_guard lk(client.impl_->mu);
  client.impl_->counter = value;
}

PackageResult<void> IPCClient::connect() {
  Impl& im = *impl_;
  {
    std::lock_guard lk(im.sockets_mu);
    if (im.sockets) return std::unexpected(err(IPCError::Kind::alreadyConnected));
  }
  (void)nngInitialized();
  auto root = IPCEndpoints::ipcRoot();
  if (!root) return std::unexpected(err(SocketError{SocketError::Kind::unsafeRoot, 0, {}, root.error().message}));
  const uint64_t channel = random_channel_id();
  const std::string topic = topic_of(channel);
  // A pooled set is already dialed, so the dial options are not used on a hit.
  std::optional<SocketSet> set = pool().take(root->string());
  if (!set) {
    SocketSet fresh;
    fresh.root = root->string();
    const int attempts = im.options.dialAttempts;
    const double delay = im.options.dialDelay;
    auto push = PushSocket::open();
    if (!push) return std::unexpected(err(push.error()));
    if (auto ok = (*push)->dial("ipc://" + (*root / "qeb_requests.ipc").string(), attempts, delay); !ok) return std::unexpected(err(ok.error()));
    auto sub = SubSocket::open();
    if (!sub) return std::unexpected(err(sub.error()));
    if (auto ok = (*sub)->dial("ipc://" + (*root / "qeb_responses.ipc").string(), attempts, delay); !ok)
      return std::unexpected(err(ok.error()));
    auto req = ReqSocket::open();
    if (!req) return std::unexpected(err(req.error()));
    if (auto ok = (*req)->dial("ipc://" + (*root / "qeb_management.ipc").string(), attempts, delay); !ok)
      return std::unexpected(err(ok.error()));
    // The set is filled after all three dials have succeeded, so the pool never receives an
    // incomplete one.
    fresh.push = std::move(*push);
    fresh.sub = std::move(*sub);
    fresh.req = std::move(*req);
    set = std::move(fresh);
  }
  // Done on every connect, because a pooled socket still has the previous client's time-out.
  set->push->setSendTimeout(std::chrono::duration<double>(im.options.sendTimeout).count());
  auto sub_ok = set->sub->subscribe(topic);
  if (sub_ok) sub_ok = set->sub->subscribe(IPCEndpoints::eventTopicPrefix);
  if (!sub_ok) {
    pool().give(set->root, std::move(*set));
    return std::unexpected(err(sub_ok.error()));
  }
  // Copied before the set is moved into im.sockets, for the listener to own.
  std::shared_ptr<SubSocket> sub = set->sub;
  {
    std::lock_guard lk(im.sockets_mu);
    im.sockets = std::move(set);
    im.channel = channel;
  }
  {
    // A previous disconnect left the flag set; it must be cleared before the thread starts, or the
    // new listener would return at once.
    std::lock_guard lk(im.mu);
    im.stop = false;
  }
  im.listener = std::thread([impl = impl_, sub = std::move(sub), topic] {
    // Linux allows 15 characters in a thread name, and this one uses them all.
    pthread_setname_np(pthread_self(), "ambrel-ipc-list");
    impl->listen(sub, topic);
  });
  return {};
}

// The listener is joined before the socket is drained, so the two never compete for messages. A
// repeated call finds no thread, sockets or streams left to end.
void IPCClient::disconnect() {
  Impl& im = *impl_;
  {
    std::lock_guard lk(im.mu);
    im.stop = true;
  }
  if (im.listener.joinable()) im.listener.join();  // it sees the flag within one 0.1 s receive
  std::optional<SocketSet> taken;
  uint64_t channel = 0;
  {
    std::lock_guard lk(im.sockets_mu);
    // From here on new requests get notConnected, while one that already copied its socket
    // reference can still send on it.
    taken.swap(im.sockets);
    channel = im.channel;
  }
  if (taken) {
    SocketSet set = std::move(*taken);
    (void)set.sub->unsubscribe(topic_of(channel));
    (void)set.sub->unsubscribe(IPCEndpoints::eventTopicPrefix);
    // A zero time-out polls without waiting. Unsubscribing first stops new messages from refilling
    // the queue, and the next client starts without this one's leftovers.
    while (set.sub->receive(0.0)) {
    }
    pool().give(set.root, std::move(set));
  }
  std::unordered_map<uint64_t, base::Sender<ResponseDelta>> pending;
  {
    std::lock_guard lk(im.mu);
    pending.swap(im.active);
  }
  for (auto& [id, tx] : pending) tx.close();
}

PackageResult<DeltaStream> IPCClient::sendRequest(uint64_t requestId, const std::string& modelId, const std::string& modelPath,
                                                  const std::string& prompt, int64_t maxTokens, double temperature, double topP,
                                                  const std::vector<std::string>& stopSequences) {
  Impl& im = *impl_;
  std::shared_ptr<PushSocket> push;
  uint64_t channel = 0;
  {
    std::lock_guard lk(im.sockets_mu);
    if (!im.sockets) return std::unexpected(err(IPCError::Kind::notConnected));
    push = im.sockets->push;
    channel = im.channel;
  }
  PromptInput p;
  p.prompt = prompt;
  p.max_generated_tokens = maxTokens;
  p.sampling_params.temperature = temperature;
  p.sampling_params.top_p = topP;
  p.stop_sequences = stopSequences;
  auto payload = Serialization::buildRequestPayload(requestId, modelId, modelPath, RequestType::generate, channel, {p}, 0);
  if (!payload) return std::unexpected(PackageError{payload.error()});
  auto [tx, rx] = base::make_channel<ResponseDelta>();
  {
    // Registered before the send, because the engine may answer before send returns and the
    // listener drops deltas with unknown ids. The id must not belong to a request still in flight,
    // whose sender would be replaced.
    std::lock_guard lk(im.mu);
    im.active.insert_or_assign(requestId, tx);
  }
  tx.reset();
  DeltaStream stream;
  stream.rx_ = std::move(rx);
  stream.idle_ = im.options.streamIdleTimeout;
  // The weak pointer lets a stream outlive its client: the hook then finds nothing to unregister.
  stream.on_end_ = [weak = std::weak_ptr<Impl>(impl_), requestId] {
    if (auto impl = weak.lock()) {
      std::lock_guard lk(impl->mu);
      impl->active.erase(requestId);
    }
  };
  // On failure the local stream is destroyed on return, and its hook removes the registration made
  // above.
  if (auto sent = push->send(*payload); !sent) return std::unexpected(err(sent.error()));
  return stream;
}

// sockets_mu is released before the blocking exchange, so a slow reply does not hold up other
// requests or isConnected. Text that is not UTF-8 and a reply that is not JSON come back as
// JSONError; valid JSON other than an object is invalidResponse.
PackageResult<json> IPCClient::sendManagementCommand(const json& command, double timeoutSeconds) {
  Impl& im = *impl_;
  std::shared_ptr<ReqSocket> req;
  {
    std::lock_guard lk(im.sockets_mu);
    if (!im.sockets) return std::unexpected(err(IPCError::Kind::notConnected));
    req = im.sockets->req;
  }
  std::string text;
  try {
    text = command.dump();
  } catch (const json::exception& e) {
    return std::unexpected(PackageError{JSONError{e.what()}});
  }
  auto reply = req->request(text, timeoutSeconds);
  if (!reply) return std::unexpected(err(reply.error()));
  json doc;
  try {
    doc = json::parse(*reply);
  } catch (const json::exception& e) {
    return std::unexpected(PackageError{JSONError{e.what()}});
  }
  if (!doc.is_object()) return std::unexpected(err(IPCError::Kind::invalidResponse));
  return doc;
}

}  // namespace app::ambrel
