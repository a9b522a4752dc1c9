/*
 * Runs WebSocket connections, plain or over TLS, on one shared I/O thread and offers them to
 * callers as blocking calls. `Client::connect` goes through name lookup, TCP connect, peer check,
 * TLS handshake and upgrade under one deadline, then wraps the resulting `Impl` in a `Client`.
 * Work on a stream is posted to its strand, and `run_blocking` waits on a future for the outcome,
 * so the blocking calls must stay off the I/O thread. Pending handlers hold the `Impl`, which in
 * turn holds the runtime, so both outlive the `Client` until the last handler is gone.
 */
#include "ws_client.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <future>
#include <mutex>
#include <thread>

namespace kivo::harness_manager::ws {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// One I/O thread for every harness socket of the process, alive while some client uses it.
struct IoRuntime {
  // The thread holds the context too: when the last client goes away inside one of its own
  // handlers, the runtime ends on the I/O thread, within run(), and the context must outlive that
  // run() (it is destroyed on the same thread once run() has returned).
  struct Context {
    net::io_context io{1};
    // Keeps run() from returning while no socket has work pending, as right after the thread
    // starts.
    net::executor_work_guard<net::io_context::executor_type> guard{io.get_executor()};
  };
  std::shared_ptr<Context> context = std::make_shared<Context>();
  net::io_context& io = context->io;
  std::thread thread;

  // `thread` is declared last, so `context` is already set when the new thread copies it.
  IoRuntime() : thread([context = context] { context->io.run(); }) {}
  ~IoRuntime() {
    context->guard.reset();
    io.stop();
    // A thread cannot join itself, so on the I/O thread it is detached and ends once run()
    // returns.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else if (thread.joinable())
      thread.join();
  }
};

std::shared_ptr<IoRuntime> io_runtime() {
  static std::mutex mu;
  // Weak, so this cache does not keep the thread alive: once the last client is gone, lock() gives
  // null and the next connect starts a new runtime. The mutex keeps two simultaneous connects from
  // starting one each.
  static std::weak_ptr<IoRuntime> current;
  std::lock_guard lk(mu);
  if (auto rt = current.lock()) return rt;
  auto rt = std::make_shared<IoRuntime>();
  current = rt;
  return rt;
}

bool is_end_of_stream(const error_code& ec) {
  // `stream_truncated` is a TLS peer that closed the TCP connection without the TLS closing
  // message; it is reported as an end, like a plain eof, and not as an error.
  return ec == net::error::eof || ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated;
}

// The client side's TLS settings: the system's trusted certificates and `tls.trusted_files`, the
// peer verified. A chain may end at any trusted certificate (a server's own, or an intermediate),
// as curl and the browsers take it.
std::expected<std::unique_ptr<ssl::context>, std::string> client_context(const TlsOptions& tls) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return std::unexpected(fmt::format("the system's trusted certificates could not be read: {}", ec.message()));
  // These add to the system's certificates rather than replace them. One unreadable file fails the
  // whole connect instead of being skipped.
  for (const auto& file : tls.trusted_files) {
    ctx->load_verify_file(file, ec);
    if (ec) return std::unexpected(fmt::format("the certificate file {} could not be read: {}", file, ec.message()));
  }
  ctx->set_verify_mode(ssl::verify_peer);
  // Without this flag OpenSSL accepts only chains that end at a self-signed certificate, and a
  // trusted intermediate would not be enough.
  X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx->native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
  return ctx;
}

// The peer must name `host`: its address when `host` is one, else the name (also sent as SNI).
std::optional<std::string> expect_host(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  error_code ec;
  net::ip::make_address(host, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return fmt::format("the address {} cannot be checked", host);
    return std::nullopt;
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
    return fmt::format("the host name {} cannot be checked", host);
  return std::nullopt;
}

}  // namespace

std::string render_close(const std::optional<CloseInfo>& close) {
  if (!close) return "None";
  std::string reason;
  for (char ch : close->reason) {
    // Escaped so that the quoted reason stays unambiguous: a"b is rendered as a\"b.
    if (ch == '"' || ch == '\\') reason += '\\';
    reason += ch;
  }
  return fmt::format("Some(CloseFrame {{ code: {}, reason: \"{}\" }})", close->code, reason);
}

// The state behind a `Client`, shared with the handlers in flight. The streams, `buffer` and
// `on_frame` belong to the strand while operations run; `reading_aborted` is atomic because other
// threads set it directly.
struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  using Strand = net::strand<net::io_context::executor_type>;
  using Plain = websocket::stream<tcp::socket>;
  using Secure = websocket::stream<beast::ssl_stream<tcp::socket>>;
  // Declared first and so destroyed last: the strand and the sockets need its I/O context until
  // they are gone.
  std::shared_ptr<IoRuntime> rt;
  Strand strand;
  std::unique_ptr<ssl::context> tls;  // outlives `secure`
  // One of the two, as the socket speaks TLS or not.
  std::unique_ptr<Plain> plain;
  std::unique_ptr<Secure> secure;
  // Shared by `Client::read` and the read loop, so only one of them may be reading at a time.
  beast::flat_buffer buffer;
  std::atomic<bool> reading_aborted{false};
  std::function<void(Frame&&)> on_frame;
  std::string subprotocol;

  Impl(std::shared_ptr<IoRuntime> r, std::unique_ptr<ssl::context> context)
      : rt(std::move(r)), strand(net::make_strand(rt->io)), tls(std::move(context)) {
    if (tls) secure = std::make_unique<Secure>(strand, *tls);
    else plain = std::make_unique<Plain>(strand);
  }

  // `f` with the WebSocket stream, whichever it is.
  template <class F>
  decltype(auto) with_ws(F&& f) {
    // Both calls must yield the same type, and `f` has to accept either stream, hence the generic
    // lambdas passed in.
    return secure ? f(*secure) : f(*plain);
  }
  tcp::socket& socket() { return secure ? beast::get_lowest_layer(*secure) : plain->next_layer(); }

  // Closes the socket on the strand, which ends the operation in progress.
  void close_socket() {
    // Posted because a socket must not be touched from two threads at once; `self` keeps the state
    // alive until the handler has run.
    net::post(strand, [self = shared_from_this()] {
      error_code ignored;
      self->socket().close(ignored);
    });
  }

  // Runs one asynchronous operation on the strand and waits for it at most `timeout`; on time out
  // (or a stop requested on `stop`) the socket is closed, which ends the operation. Never called on
  // the I/O thread.
  template <class Start>
  error_code run_blocking(Start&& start, Millis timeout, std::stop_token stop = {}) {
    auto done = std::make_shared<std::promise<error_code>>();
    auto fut = done->get_future();
    // `start` is captured by reference, as are the caller's locals inside it. That holds only
    // because this function does not return before `done` has been called, not even on a time out.
    net::post(strand, [&start, done] { start([done](error_code ec) { done->set_value(ec); }); });
    // Registered after the operation is posted: if the stop was already requested, the callback
    // runs right here, and its close must queue behind the start to end it.
    std::stop_callback on_stop(stop, [this] { close_socket(); });
    if (fut.wait_for(timeout) == std::future_status::timeout) {
      close_socket();
      // Waits for the aborted operation to finish, since it may still use the caller's buffers.
      // Should it have succeeded at the last moment, the result is still a time out, as the socket
      // is being closed.
      fut.wait();
      return make_error_code(beast::error::timeout);
    }
    return fut.get();
  }

  Frame frame_of(const error_code& ec) {
    Frame f;
    if (!ec) {
      f.kind = with_ws([](auto& ws) { return ws.got_text(); }) ? Frame::Kind::Text : Frame::Kind::Binary;
      f.data = beast::buffers_to_string(buffer.data());
      // Emptied after each message, or the next read would append to this one and return both.
      buffer.consume(buffer.size());
    } else if (ec == websocket::error::closed) {
      f.kind = Frame::Kind::Close;
      const websocket::close_reason r = with_ws([](auto& ws) { return ws.reason(); });
      // A close frame without a payload has no code, so `close` stays empty and `render_close`
      // gives "None".
      if (r.code != websocket::close_code::none) f.close = CloseInfo{static_cast<uint16_t>(r.code), std::string(r.reason.data(), r.reason.size())};
    } else if (is_end_of_stream(ec)) {
      f.kind = Frame::Kind::End;
    } else {
      f.kind = Frame::Kind::Error;
      f.data = ec == beast::error::timeout ? std::string("timed out") : ec.message();
    }
    return f;
  }

  void read_loop() {
    with_ws([&](auto& ws) { ws.async_read(buffer, [self = shared_from_this()](error_code ec, std::size_t) {
      // Checked before the buffer or the callback is touched, so an aborted loop ends silently and
      // starts no further read.
      if (self->reading_aborted.load()) return;
      Frame f = self->frame_of(ec);
      const bool last = ec.failed();
      if (self->on_frame) self->on_frame(std::move(f));
      if (last) {
        // Drops the callback, and with it whatever it captured, as soon as no more frames can
        // come.
        self->on_frame = nullptr;
        return;
      }
      // The next read starts only after the callback has returned, so frames arrive one at a time
      // and in order. A slow callback holds up every socket on the thread, and one that makes a
      // blocking call waits for itself.
      self->read_loop();
    }); });
  }
};

std::expected<std::shared_ptr<Client>, std::string> Client::connect(const std::string& host, const std::string& port,
                                                                    Millis timeout, std::stop_token stop, bool* refused,
                                                                    const PeerCheck& check_peer) {
  ConnectOptions options;
  options.check_peer = check_peer;
  return connect(host, port, options, timeout, std::move(stop), refused);
}

std::expected<std::shared_ptr<Client>, std::string> Client::connect(const std::string& host, const std::string& port,
                                                                    const ConnectOptions& options, Millis timeout,
                                                                    std::stop_token stop, bool* refused,
                                                                    std::optional<Declined>* declined) {
  if (refused) *refused = false;
  if (declined) declined->reset();
  std::unique_ptr<ssl::context> context;
  if (options.tls) {
    auto made = client_context(*options.tls);
    if (!made) return std::unexpected(std::move(made.error()));
    context = std::move(*made);
  }
  auto impl = std::make_shared<Impl>(io_runtime(), std::move(context));
  // One deadline covers all steps: with a timeout of 5000 ms and a lookup that took 1200, the TCP
  // connect gets at most 3800. Past the deadline a step still gets 1 ms, never a negative wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto remaining = [&] {
    return std::max(Millis(1), std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()));
  };
  // A name lookup cannot be interrupted: after a time out it finishes on its own, holding what it
  // needs, while the caller has its answer already.
  struct Lookup {
    explicit Lookup(net::strand<net::io_context::executor_type> s) : resolver(s) {}
    tcp::resolver resolver;
    std::promise<std::pair<error_code, tcp::resolver::results_type>> done;
  };
  auto lookup = std::make_shared<Lookup>(impl->strand);
  auto looked_up = lookup->done.get_future();
  // The handlers hold `lookup` and the runtime but not `impl`, so a late lookup still has its I/O
  // context after this function has returned.
  net::post(impl->strand, [lookup, rt = impl->rt, host, port] {
    lookup->resolver.async_resolve(host, port, [lookup, rt](error_code e, tcp::resolver::results_type r) {
      lookup->done.set_value({e, std::move(r)});
    });
  });
  if (looked_up.wait_for(remaining()) == std::future_status::timeout) {
    net::post(impl->strand, [lookup] { lookup->resolver.cancel(); });
    return std::unexpected(std::string("timed out"));
  }
  auto [lookup_error, found] = looked_up.get();
  error_code ec = lookup_error;
  const tcp::resolver::results_type endpoints = std::move(found);
  if (!ec && endpoints.empty()) ec = net::error::host_not_found;
  if (ec) return std::unexpected(ec.message());
  ec = impl->run_blocking(
      [&](auto done) {
        net::async_connect(impl->socket(), endpoints, [done](error_code e, const tcp::endpoint&) { done(e); });
      },
      remaining(), stop);
  // Asked before the error is looked at, because a stop shows up only as an aborted operation.
  // `refused` then keeps the false it was given at the start.
  if (ec && stop.stop_requested()) return std::unexpected(std::string("stopped"));
  if (refused) *refused = ec == net::error::connection_refused;
  if (ec) return std::unexpected(ec == beast::error::timeout ? std::string("timed out") : ec.message());
  // No operation is pending on the socket here, so its descriptor can be handed out on the
  // caller's thread.
  if (options.check_peer)
    if (auto why = options.check_peer(impl->socket().native_handle())) return std::unexpected(std::move(*why));
  if (impl->secure) {
    auto& stream = impl->secure->next_layer();
    // Must come before the handshake, which is when the certificate is compared with the host.
    if (auto why = expect_host(stream.native_handle(), host)) return std::unexpected(fmt::format("TLS handshake failed: {}", *why));
    ec = impl->run_blocking([&](auto done) { stream.async_handshake(ssl::stream_base::client, [done](error_code e) { done(e); }); },
                            remaining(), stop);
    if (ec && stop.stop_requested()) return std::unexpected(std::string("stopped"));
    if (ec) {
      // The verifier's own words say more than the handshake's error ("certificate verify failed").
      const long verdict = SSL_get_verify_result(stream.native_handle());
      // The time out is tested first, then the certificate's verdict; a verdict of X509_V_OK means
      // the handshake failed for another reason, and the plain error is used.
      const std::string why = ec == beast::error::timeout ? std::string("timed out")
                              : verdict != X509_V_OK     ? fmt::format("the gateway's certificate is not trusted ({})",
                                                                       X509_verify_cert_error_string(verdict))
                                                         : ec.message();
      return std::unexpected(fmt::format("TLS handshake failed: {}", why));
    }
  }
  const std::string host_header = host + ":" + port;
  if (!options.headers.empty())
    impl->with_ws([&](auto& ws) {
      // The decorator runs when the handshake builds its request, so it has to be set before that.
      // It keeps its own copy of the headers, and with set() a name listed twice ends up with its
      // last value.
      ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
      }));
    });
  // Filled by the handshake even when the peer declines, which is where `declined` gets its status
  // and body, for example 401.
  websocket::response_type answer;
  ec = impl->run_blocking(
      [&](auto done) {
        impl->with_ws([&](auto& ws) { ws.async_handshake(answer, host_header, options.target, [done](error_code e) { done(e); }); });
      },
      remaining(), stop);
  if (ec && stop.stop_requested()) return std::unexpected(std::string("stopped"));
  if (ec == websocket::error::upgrade_declined && declined) *declined = Declined{static_cast<int>(answer.result_int()), answer.body()};
  // An absent field reads as empty. It is written before the `Client` exists and not changed
  // afterwards, so `subprotocol` can read it without the strand.
  if (!ec) impl->subprotocol = std::string(answer[beast::http::field::sec_websocket_protocol]);
  if (ec) return std::unexpected(ec == beast::error::timeout ? std::string("timed out") : ec.message());
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

// Does not wait, so the last reference may also be dropped on the I/O thread. Closing the socket
// is what ends a pending read, whose handler would otherwise keep the `Impl` alive.
Client::~Client() {
  // The socket closes with the last handler that holds the state.
  impl_->reading_aborted = true;
  net::post(impl_->strand, [self = impl_] {
    self->on_frame = nullptr;
    error_code ignored;
    self->socket().close(ignored);
  });
}

std::string Client::subprotocol() const { return impl_->subprotocol; }

Frame Client::read(Millis timeout) {
  error_code ec = impl_->run_blocking(
      [&](auto done) {
        impl_->with_ws([&](auto& ws) { ws.async_read(impl_->buffer, [done](error_code e, std::size_t) { done(e); }); });
      },
      timeout);
  return impl_->frame_of(ec);
}

std::expected<void, std::string> Client::send_text(const std::string& text, Millis timeout) {
  error_code ec = impl_->run_blocking(
      [&](auto done) {
        impl_->with_ws([&](auto& ws) {
          ws.text(true);
          // The buffer only refers to `text`; it stays valid because `run_blocking` waits for the
          // write to end.
          ws.async_write(net::buffer(text), [done](error_code e, std::size_t) { done(e); });
        });
      },
      timeout);
  if (ec) return std::unexpected(ec == beast::error::timeout ? std::string("timed out") : ec.message());
  return {};
}

void Client::start_reading(std::function<void(Frame&&)> on_frame) {
  // Returns before the first read has started. An abort that comes before this handler runs wins,
  // and the loop then never starts.
  net::post(impl_->strand, [self = impl_, cb = std::move(on_frame)]() mutable {
    if (self->reading_aborted.load()) return;
    self->on_frame = std::move(cb);
    self->read_loop();
  });
}

void Client::abort_reading() {
  impl_->reading_aborted = true;
  // Cleared through the strand and not here, so a callback that calls this function is not
  // destroyed while it runs.
  net::post(impl_->strand, [self = impl_] { self->on_frame = nullptr; });
}

// Unlike `abort_reading`, this leaves the callback in place: a running read loop still delivers
// its final frame when the closed socket ends the read.
void Client::cancel() { impl_->close_socket(); }

void Client::close(Millis timeout) {
  // The result is dropped on purpose: whether the closing handshake succeeds, fails or times out,
  // the socket is closed below.
  impl_->run_blocking(
      [&](auto done) {
        impl_->with_ws([&](auto& ws) { ws.async_close(websocket::close_reason{}, [done](error_code e) { done(e); }); });
      },
      timeout);
  // Not waited for: the call may return before the socket is closed, and `self` keeps the state
  // alive until then.
  net::post(impl_->strand, [self = impl_] {
    error_code ignored;
    self->socket().shutdown(tcp::socket::shutdown_both, ignored);
    self->socket().close(ignored);
  });
}

}  // namespace kivo::harness_manager::ws
