/*
 * Accepts WebSocket connections on loopback and runs a caller's script for each one that completes
 * the handshake, on a thread of its own. The accept loop detaches the socket and hands it to a
 * Peer with a private I/O context, so connections do not share one. The script drives the
 * connection through blocking calls, and the socket is closed once it returns. stop() raises a
 * flag that Peer::read() polls, ends the accept loop, then joins the session threads.
 */
#include "testing/fake_ws_server.hpp"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace testing_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

class Peer final : public FakeWsPeer {
 public:
  Peer(tcp::socket::native_handle_type fd, const std::atomic<bool>& stopping) : ws_(io_), stopping_(stopping) {
    ws_.next_layer().assign(tcp::v4(), fd);
    // Beast calls this while it reads, so pongs and the close frame show up only once the script
    // reads or closes.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      std::lock_guard lk(mu_);
      if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload);
      // The payload here is the reason text alone; the code adds two bytes. Code 1000 with "bye"
      // counts 5, an empty close frame 0.
      if (kind == websocket::frame_type::close) close_size_ = payload.size() + (ws_.reason().code != websocket::close_code::none ? 2 : 0);
    });
  }
  bool accept() {
    error_code ec;
    ws_.accept(ec);
    return !ec;
  }

  // A read that runs out of time stays pending, so the connection stays usable: the next call
  // waits for the same message (a script can wait briefly between its own sends).
  std::optional<std::string> read(std::chrono::milliseconds timeout) override {
    if (!reading_) {
      buf_.clear();
      // Stands for "no result yet" until the read handler overwrites it.
      result_ = net::error::would_block;
      reading_ = true;
      ws_.async_read(buf_, [this](error_code ec, size_t) { result_ = ec; });
    }
    // In slices, so a stopping server does not wait for the peer's time limit.
    const auto end = std::chrono::steady_clock::now() + timeout;
    // A context that has stopped or run out of work does nothing until it is restarted.
    io_.restart();
    while (result_ == net::error::would_block && !stopping_.load() && std::chrono::steady_clock::now() < end) {
      io_.run_for(std::min<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
      io_.restart();
    }
    if (result_ == net::error::would_block) {
      if (stopping_.load()) {
        error_code ignored;
        // Cancelling alone leaves the handler queued; running the context delivers it, so no read
        // is pending when the peer is destroyed.
        ws_.next_layer().cancel(ignored);
        io_.restart();
        io_.run();
        reading_ = false;
      }
      return std::nullopt;
    }
    reading_ = false;
    // A closed connection and an error give the same empty result as a timeout.
    if (result_) return std::nullopt;
    return beast::buffers_to_string(buf_.data());
  }
  bool send_text(const std::string& text) override {
    error_code ec;
    ws_.text(true);
    ws_.write(net::buffer(text), ec);
    return !ec;
  }
  bool send_binary(const std::string& bytes) override {
    error_code ec;
    ws_.binary(true);
    ws_.write(net::buffer(bytes), ec);
    return !ec;
  }
  bool ping(const std::string& payload) override {
    error_code ec;
    // The payload ends at its first zero byte and may hold at most 125 bytes, the limit for a
    // control frame.
    ws_.ping(websocket::ping_data(payload.c_str()), ec);
    return !ec;
  }
  bool close(uint16_t code, const std::string& reason) override {
    error_code ec;
    websocket::close_reason r;
    // Code 0 sends a close frame with no payload at all.
    if (code) {
      r.code = code;
      r.reason = reason;
    }
    ws_.close(r, ec);
    return !ec;
  }
  void drop() override {
    error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }
  std::vector<std::string> pongs() override {
    std::lock_guard lk(mu_);
    return pongs_;
  }
  std::optional<size_t> close_payload_size() override {
    std::lock_guard lk(mu_);
    return close_size_;
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
  error_code result_;
  bool reading_ = false;
  std::mutex mu_;
  std::vector<std::string> pongs_;
  std::optional<size_t> close_size_;
  const std::atomic<bool>& stopping_;
};

}  // namespace

struct FakeWsServer::Impl {
  Script script;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex mu;
  std::condition_variable cv;
  std::list<std::thread> sessions;
  int accepted = 0;
  std::atomic<int> active{0};
  bool stopped = false;
  std::atomic<bool> stopping{false};

  void accept_loop() {
    for (;;) {
      error_code ec;
      tcp::socket s(io);
      acceptor.accept(s, ec);
      if (ec) return;
      std::lock_guard lk(mu);
      if (stopped) return;
      ++accepted;
      ++active;
      auto fd = s.release(ec);
      sessions.emplace_back([this, fd] {
        {
          // The inner scope destroys the peer, closing its socket, before active drops.
          Peer peer(fd, stopping);
          if (peer.accept()) script(peer);
        }
        --active;
      });
      cv.notify_all();
    }
  }
};

FakeWsServer::FakeWsServer(Script script, uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeWsServer::~FakeWsServer() { stop(); }

// Usable until stop(), which closes the acceptor; asking a closed one throws.
uint16_t FakeWsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

int FakeWsServer::accepted() const {
  std::lock_guard lk(impl_->mu);
  return impl_->accepted;
}

int FakeWsServer::active() const { return impl_->active.load(); }

// Counts connections accepted at TCP level, before the WebSocket handshake, and returns at once if
// n was reached earlier.
bool FakeWsServer::wait_accepted(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->accepted >= n; });
}

void FakeWsServer::stop() {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
  }
  error_code ignored;
  // The accept is a blocking call, so the shutdown of the listening socket is what wakes it. The
  // acceptor is closed only after the join, when the accept thread no longer uses it.
  impl_->acceptor.cancel(ignored);
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  impl_->acceptor.close(ignored);
  std::list<std::thread> sessions;
  {
    std::lock_guard lk(impl_->mu);
    // The accept thread has ended, so no session can be added now. The joins run outside mu, so a
    // script that calls accepted() can still finish.
    sessions.swap(impl_->sessions);
  }
  for (auto& t : sessions) t.join();
}

}  // namespace testing_support
