/*
 * Wraps nng push, sub and req sockets in shared objects that report failures as values, and works
 * out the folder and URLs through which the engine is reached. Each socket object holds a
 * SocketCore, which owns the nng handle and closes it when the last reference goes. open creates
 * the core, dial connects it, and sends and receives then run under the core's mutex, as does
 * close. The helpers in detail handle message ownership and the translation of nng codes into
 * SocketError for all three kinds.
 */
#include "app/ambrel/socket.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/core.h>
#include <nng/nng.h>
#include <nng/protocol/pipeline0/push.h>
#include <nng/protocol/pubsub0/sub.h>
#include <nng/protocol/reqrep0/req.h>
#include <thread>

#include "base/fs.hpp"

namespace app::ambrel {

namespace fs = std::filesystem;

std::string SocketError::description() const {
  switch (kind) {
    case Kind::openFailed: return "Failed to open socket: " + nngError(code);
    case Kind::dialFailed: return "Failed to dial " + url + ": " + nngError(code);
    case Kind::sendFailed: return "Failed to send: " + nngError(code);
    case Kind::receiveFailed: return "Failed to receive: " + nngError(code);
    case Kind::subscribeFailed: return "Failed to subscribe: " + nngError(code);
    case Kind::timeout: return "Operation timed out";
    case Kind::messageAllocFailed: return "Failed to allocate message";
    case Kind::unsafeRoot: return "Unusable socket folder: " + reason;
  }
  return "Unknown socket error";
}

std::string nngError(uint32_t code) {
  // nng answers every number, its own or not, with some text; a code outside its tables (and
  // outside the system's error numbers it passes through) gets the fallback text.
  const char* text = (code == 0 || code > 0x20000000u) ? nullptr : nng_strerror(static_cast<int>(code));
  // The 13 characters are the length of the phrase, so the comparison matches whatever nng puts
  // after it. take reports a missing message with code 0, which reads "Unknown error (0)".
  if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return fmt::format("Unknown error ({})", code);
  return text;
}

bool nngInitialized() {
  static const bool done = true;  // nng 1.5 sets itself up on first use
  return done;
}

namespace detail {

struct SocketCore {
  nng_socket sock = NNG_SOCKET_INITIALIZER;
  // Held for the whole of a send or receive, so close waits until the call in progress has
  // returned.
  std::mutex mu;
  bool closed = false;

  ~SocketCore() { close(); }

  void close() {
    std::lock_guard lk(mu);
    if (closed) return;
    closed = true;
    nng_close(sock);
  }
};

namespace {
// Fractions of a millisecond are cut off: 0.1 gives 100, but 0.0009 gives 0, which nng takes as
// not waiting at all.
nng_duration millis(double seconds) { return static_cast<nng_duration>(static_cast<int32_t>(std::trunc(seconds * 1000.0))); }

template <class Opener>
SocketResult<std::shared_ptr<SocketCore>> open_core(Opener opener) {
  auto core = std::make_shared<SocketCore>();
  if (int rv = opener(&core->sock); rv != 0) {
    // There is no socket to close after a failed open, so the destructor must be told to skip it.
    core->closed = true;
    return std::unexpected(SocketError{SocketError::Kind::openFailed, static_cast<uint32_t>(rv)});
  }
  // A limit of 0 means none; otherwise nng would refuse incoming messages above its default size.
  nng_socket_set_size(core->sock, NNG_OPT_RECVMAXSZ, 0);
  return core;
}

// Tries at least once, even for zero or negative attempts, and sleeps between tries but not after
// the last. With 3 attempts and a delay of 0.5 the sleeps add up to 1 second at most. The error
// returned is that of the last try.
SocketResult<void> dial(SocketCore& c, const std::string& url, int attempts, double delay) {
  int rv = 0;
  for (int i = 1; i <= std::max(attempts, 1); ++i) {
    rv = nng_dial(c.sock, url.c_str(), nullptr, 0);
    if (rv == 0) return {};
    if (i < attempts) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
  return std::unexpected(SocketError{SocketError::Kind::dialFailed, static_cast<uint32_t>(rv), url});
}

// Takes over the message: its body is copied into the result and the message freed. A time-out has
// its own kind, so callers can tell a quiet socket from a broken one.
SocketResult<std::string> take(int rv, nng_msg* m) {
  if (rv == NNG_ETIMEDOUT) return std::unexpected(SocketError{SocketError::Kind::timeout});
  if (rv != 0) return std::unexpected(SocketError{SocketError::Kind::receiveFailed, static_cast<uint32_t>(rv)});
  if (m == nullptr) return std::unexpected(SocketError{SocketError::Kind::receiveFailed, 0});
  std::string out(static_cast<const char*>(nng_msg_body(m)), nng_msg_len(m));
  nng_msg_free(m);
  return out;
}

// The caller must hold the core's mutex.
SocketResult<void> send_locked(SocketCore& c, std::string_view data) {
  nng_msg* m = nullptr;
  if (nng_msg_alloc(&m, data.size()) != 0 || m == nullptr) return std::unexpected(SocketError{SocketError::Kind::messageAllocFailed});
  if (!data.empty()) std::memcpy(nng_msg_body(m), data.data(), data.size());
  // nng takes ownership of the message when the send succeeds; on failure it stays with the caller
  // and would leak without the free. An expired send time-out is reported as sendFailed with nng's
  // code, not as timeout.
  if (int rv = nng_sendmsg(c.sock, m, 0); rv != 0) {
    nng_msg_free(m);
    return std::unexpected(SocketError{SocketError::Kind::sendFailed, static_cast<uint32_t>(rv)});
  }
  return {};
}
}  // namespace
}  // namespace detail

// ---------------------------------------------------------------------------------------------

SocketResult<std::shared_ptr<PushSocket>> PushSocket::open() {
  auto core = detail::open_core(nng_push0_open);
  if (!core) return std::unexpected(core.error());
  std::shared_ptr<PushSocket> s(new PushSocket());
  s->core_ = std::move(*core);
  return s;
}
PushSocket::~PushSocket() = default;
SocketResult<void> PushSocket::dial(const std::string& url, int attempts, double delay) { return detail::dial(*core_, url, attempts, delay); }
// Limits how long send may block when no peer can take the message.
void PushSocket::setSendTimeout(double seconds) { nng_socket_set_ms(core_->sock, NNG_OPT_SENDTIMEO, detail::millis(seconds)); }
SocketResult<void> PushSocket::send(std::string_view data) {
  std::lock_guard lk(core_->mu);
  return detail::send_locked(*core_, data);
}
void PushSocket::close() { core_->close(); }

SocketResult<std::shared_ptr<SubSocket>> SubSocket::open() {
  auto core = detail::open_core(nng_sub0_open);
  if (!core) return std::unexpected(core.error());
  std::shared_ptr<SubSocket> s(new SubSocket());
  s->core_ = std::move(*core);
  return s;
}
SubSocket::~SubSocket() = default;
SocketResult<void> SubSocket::dial(const std::string& url, int attempts, double delay) { return detail::dial(*core_, url, attempts, delay); }
// nng compares the topic with the first bytes of each message and delivers the message with those
// bytes still in place, which is why the client strips the prefix itself.
SocketResult<void> SubSocket::subscribe(std::string_view topic) {
  if (int rv = nng_socket_set(core_->sock, NNG_OPT_SUB_SUBSCRIBE, topic.data(), topic.size()); rv != 0)
    return std::unexpected(SocketError{SocketError::Kind::subscribeFailed, static_cast<uint32_t>(rv)});
  return {};
}
// The topic must be byte for byte one that was subscribed; nng reports an error for any other.
SocketResult<void> SubSocket::unsubscribe(std::string_view topic) {
  if (int rv = nng_socket_set(core_->sock, NNG_OPT_SUB_UNSUBSCRIBE, topic.data(), topic.size()); rv != 0)
    return std::unexpected(SocketError{SocketError::Kind::subscribeFailed, static_cast<uint32_t>(rv)});
  return {};
}
// Waits as long as the socket's current setting allows, which is whatever the last receive with a
// time-out left there.
SocketResult<std::string> SubSocket::receive() {
  std::lock_guard lk(core_->mu);
  nng_msg* m = nullptr;
  const int rv = nng_recvmsg(core_->sock, &m, 0);
  // Without a time-out of its own, an expired socket time-out is a receive failure.
  if (rv != 0) return std::unexpected(SocketError{SocketError::Kind::receiveFailed, static_cast<uint32_t>(rv)});
  return detail::take(0, m);
}
// The time-out is a setting of the socket, not of the call, so it is set under the same lock as
// the receive; otherwise two callers could wait with each other's value.
SocketResult<std::string> SubSocket::receive(double timeout_seconds) {
  std::lock_guard lk(core_->mu);
  nng_socket_set_ms(core_->sock, NNG_OPT_RECVTIMEO, detail::millis(timeout_seconds));
  nng_msg* m = nullptr;
  const int rv = nng_recvmsg(core_->sock, &m, 0);
  return detail::take(rv, m);
}
void SubSocket::close() { core_->close(); }

SocketResult<std::shared_ptr<ReqSocket>> ReqSocket::open() {
  auto core = detail::open_core(nng_req0_open);
  if (!core) return std::unexpected(core.error());
  std::shared_ptr<ReqSocket> s(new ReqSocket());
  s->core_ = std::move(*core);
  return s;
}
ReqSocket::~ReqSocket() = default;
SocketResult<void> ReqSocket::dial(const std::string& url, int attempts, double delay) { return detail::dial(*core_, url, attempts, delay); }
// The lock covers both halves of the exchange, because a second request sent on a req socket
// abandons the one still waiting for its reply. The time-out applies to the send and to the
// receive separately, so a call with 5 seconds may take nearly 10.
SocketResult<std::string> ReqSocket::request(std::string_view data, double timeout_seconds) {
  std::lock_guard lk(core_->mu);
  nng_socket_set_ms(core_->sock, NNG_OPT_RECVTIMEO, detail::millis(timeout_seconds));
  nng_socket_set_ms(core_->sock, NNG_OPT_SENDTIMEO, detail::millis(timeout_seconds));
  if (auto sent = detail::send_locked(*core_, data); !sent) return std::unexpected(sent.error());
  nng_msg* m = nullptr;
  const int rv = nng_recvmsg(core_->sock, &m, 0);
  return detail::take(rv, m);
}
void ReqSocket::close() { core_->close(); }

// ---------------------------------------------------------------------------------------------

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}
base::Result<std::string> url_of(std::string_view file) {
  auto root = IPCEndpoints::ipcRoot();
  if (!root) return std::unexpected(root.error());
  return "ipc://" + (*root / file).string();
}
}  // namespace

// A folder named by the environment variable is neither created nor changed here, while the
// default one is created on demand.
base::Result<fs::path> IPCEndpoints::ipcRoot() {
  if (const char* set = std::getenv("AMBREL_IPC_ROOT"); set != nullptr) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(set), ec);
    if (ec) p = fs::path(set);
    // The client uses this path as its pool key, so "/tmp/a/../q" and "/tmp/q" must come out the
    // same. The step works on the text alone and does not resolve symbolic links.
    return p.lexically_normal();
  }
  auto home = base::usable_home_folder(env("HOME"));
  if (!home) return base::fail("Cannot determine home directory");
  std::error_code ec;
  const fs::path caches = *home / "Library" / "Caches";
  // The error code overload does not throw; a folder that is missing or cannot be examined leads
  // to .cache.
  const fs::path base_dir = fs::is_directory(caches, ec) ? caches : *home / ".cache";
  const fs::path state = base_dir / "com.vantorel.qeb";
  const fs::path root = state / "ipc";
  // The engine's sockets take requests from anyone who can reach them: only this user may.
  if (auto ok = base::ensure_private_dir(state); !ok) return std::unexpected(ok.error());
  // Comes second because root lies inside state.
  if (auto ok = base::ensure_private_dir(root); !ok) return std::unexpected(ok.error());
  return root;
}

base::Result<std::string> IPCEndpoints::requestURL() { return url_of("qeb_requests.ipc"); }
base::Result<std::string> IPCEndpoints::responseURL() { return url_of("qeb_responses.ipc"); }
base::Result<std::string> IPCEndpoints::managementURL() { return url_of("qeb_management.ipc"); }

}  // namespace app::ambrel
