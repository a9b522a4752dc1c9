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
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>
#include <future>
#include <mutex>
#include <thread>

namespace kivo::harness_manager::ws {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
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
    net::executor_work_guard<net::io_context::executor_type> guard{io.get_executor()};
  };
  std::shared_ptr<Context> context = std::make_shared<Context>();
  net::io_context& io = context->io;
  std::thread thread;

  IoRuntime() : thread([context = context] { context->io.run(); }) {}
  ~IoRuntime() {
    context->guard.reset();
    io.stop();
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else if (thread.joinable())
      thread.join();
  }
};

std::shared_ptr<IoRuntime> io_runtime() {
  static std::mutex mu;
  static std::weak_ptr<IoRuntime> current;
  std::lock_guard lk(mu);
  if (auto rt = current.lock()) return rt;
  auto rt = std::make_shared<IoRuntime>();
  current = rt;
  return rt;
}

bool is_end_of_stream(const error_code& ec) {
  return ec == net::error::eof || ec == beast::http::error::end_of_stream;
}

}  // namespace

std::string render_close(const std::optional<CloseInfo>& close) {
  if (!close) return "None";
  std::string reason;
  for (char ch : close->reason) {
    if (ch == '"' || ch == '\\') reason += '\\';
    reason += ch;
  }
  return fmt::format("Some(CloseFrame {{ code: {}, reason: \"{}\" }})", close->code, reason);
}

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  std::shared_ptr<IoRuntime> rt;
  net::strand<net::io_context::executor_type> strand;
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
  std::atomic<bool> reading_aborted{false};
  std::function<void(Frame&&)> on_frame;
  std::string subprotocol;

  explicit Impl(std::shared_ptr<IoRuntime> r) : rt(std::move(r)), strand(net::make_strand(rt->io)), ws(strand) {}

  // Closes the socket on the strand, which ends the operation in progress.
  void close_socket() {
    net::post(strand, [self = shared_from_this()] {
      error_code ignored;
      self->ws.next_layer().close(ignored);
    });
  }

  // Runs one asynchronous operation on the strand and waits for it at most `timeout`; on time out
  // (or a stop requested on `stop`) the socket is closed, which ends the operation. Never called on
  // the I/O thread.
  template <class Start>
  error_code run_blocking(Start&& start, Millis timeout, std::stop_token stop = {}) {
    auto done = std::make_shared<std::promise<error_code>>();
    auto fut = done->get_future();
    net::post(strand, [&start, done] { start([done](error_code ec) { done->set_value(ec); }); });
    std::stop_callback on_stop(stop, [this] { close_socket(); });
    if (fut.wait_for(timeout) == std::future_status::timeout) {
      close_socket();
      fut.wait();
      return make_error_code(beast::error::timeout);
    }
    return fut.get();
  }

  Frame frame_of(const error_code& ec) {
    Frame f;
    if (!ec) {
      f.kind = ws.got_text() ? Frame::Kind::Text : Frame::Kind::Binary;
      f.data = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
    } else if (ec == websocket::error::closed) {
      f.kind = Frame::Kind::Close;
      const auto& r = ws.reason();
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
    ws.async_read(buffer, [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->reading_aborted.load()) return;
      Frame f = self->frame_of(ec);
      const bool last = ec.failed();
      if (self->on_frame) self->on_frame(std::move(f));
      if (last) {
        self->on_frame = nullptr;
        return;
      }
      self->read_loop();
    });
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
  auto impl = std::make_shared<Impl>(io_runtime());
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
        net::async_connect(impl->ws.next_layer(), endpoints, [done](error_code e, const tcp::endpoint&) { done(e); });
      },
      remaining(), stop);
  if (ec && stop.stop_requested()) return std::unexpected(std::string("stopped"));
  if (refused) *refused = ec == net::error::connection_refused;
  if (ec) return std::unexpected(ec == beast::error::timeout ? std::string("timed out") : ec.message());
  if (options.check_peer)
    if (auto why = options.check_peer(impl->ws.next_layer().native_handle())) return std::unexpected(std::move(*why));
  const std::string host_header = host + ":" + port;
  if (!options.headers.empty())
    impl->ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
  websocket::response_type answer;
  ec = impl->run_blocking(
      [&](auto done) { impl->ws.async_handshake(answer, host_header, options.target, [done](error_code e) { done(e); }); },
      remaining(), stop);
  if (ec && stop.stop_requested()) return std::unexpected(std::string("stopped"));
  if (ec == websocket::error::upgrade_declined && declined) *declined = Declined{static_cast<int>(answer.result_int()), answer.body()};
  if (!ec) impl->subprotocol = std::string(answer[beast::http::field::sec_websocket_protocol]);
  if (ec) return std::unexpected(ec == beast::error::timeout ? std::string("timed out") : ec.message());
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::~Client() {
  // The socket closes with the last handler that holds the state.
  impl_->reading_aborted = true;
  net::post(impl_->strand, [self = impl_] {
    self->on_frame = nullptr;
    error_code ignored;
    self->ws.next_layer().close(ignored);
  });
}

std::string Client::subprotocol() const { return impl_->subprotocol; }

Frame Client::read(Millis timeout) {
  error_code ec = impl_->run_blocking(
      [&](auto done) { impl_->ws.async_read(impl_->buffer, [done](error_code e, std::size_t) { done(e); }); }, timeout);
  return impl_->frame_of(ec);
}

std::expected<void, std::string> Client::send_text(const std::string& text, Millis timeout) {
  error_code ec = impl_->run_blocking(
      [&](auto done) {
        impl_->ws.text(true);
        impl_->ws.async_write(net::buffer(text), [done](error_code e, std::size_t) { done(e); });
      },
      timeout);
  if (ec) return std::unexpected(ec == beast::error::timeout ? std::string("timed out") : ec.message());
  return {};
}

void Client::start_reading(std::function<void(Frame&&)> on_frame) {
  net::post(impl_->strand, [self = impl_, cb = std::move(on_frame)]() mutable {
    if (self->reading_aborted.load()) return;
    self->on_frame = std::move(cb);
    self->read_loop();
  });
}

void Client::abort_reading() {
  impl_->reading_aborted = true;
  net::post(impl_->strand, [self = impl_] { self->on_frame = nullptr; });
}

void Client::cancel() { impl_->close_socket(); }

void Client::close(Millis timeout) {
  impl_->run_blocking(
      [&](auto done) { impl_->ws.async_close(websocket::close_reason{}, [done](error_code e) { done(e); }); }, timeout);
  net::post(impl_->strand, [self = impl_] {
    error_code ignored;
    self->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    self->ws.next_layer().close(ignored);
  });
}

}  // namespace kivo::harness_manager::ws
