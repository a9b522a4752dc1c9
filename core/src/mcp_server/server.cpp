// The HTTP side of the local MCP server: accepting on 127.0.0.1, the Host and Origin checks, CORS,
// routing, request bodies, and the event streams. JSON-RPC handling itself is in messages.cpp.
#include "core/mcp_server/server.hpp"

#include "core/local_peer/local_peer.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/caller_processes.hpp"
#include "core/mcp_server/cli_router.hpp"
#include "core/mcp_server/tool_surface.hpp"

#include <fmt/core.h>
#include <strings.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "messages.hpp"

namespace kivo::mcp_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using detail::kLogTarget;

namespace {

constexpr auto kPingInterval = std::chrono::seconds(15);
constexpr auto kIdleTimeout = std::chrono::minutes(5);
constexpr auto kBodyTimeout = std::chrono::seconds(60);
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr std::string_view kOtherUserRefusal = "Forbidden: this server serves only the processes of the user who runs it";
// After a failed accept (out of descriptors): wait before the next, rather than spin.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// The header, and separately a chunked body's trailer section, must fit in this many bytes; the
// read buffer holds no more, so no line grows past it either.
constexpr size_t kHeaderLimit = 64 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view path_of(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == net::error::get_system_category()) {
    return base::os_error_text(ec.value());
  }
  return ec.message();
}

std::string sse_chunk(std::string_view data) {
  // One chunk of a chunked response body.
  return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}

}  // namespace

bool is_allowed_browser_origin(std::string_view origin, uint16_t port) {
  const std::string p = std::to_string(port);
  return origin == "http://localhost:" + p || origin == "http://127.0.0.1:" + p;
}

bool is_allowed_host(std::string_view host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || iequals(name, "localhost");
}

uint16_t port_from_environment() {
  const char* v = std::getenv("KIVO_PORT");
  if (!v || !*v) return kDefaultPort;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || n < 1 || n > 65535) return kDefaultPort;
  return static_cast<uint16_t>(n);
}

class Connection;

struct McpServer::Impl : std::enable_shared_from_this<McpServer::Impl> {
  uint16_t port = 0;
  std::shared_ptr<detail::SurfaceState> kivo;
  std::shared_ptr<detail::SurfaceState> party;
  std::shared_ptr<CliRouter> cli;
  std::shared_ptr<const detail::Dependencies> deps;
  std::atomic<bool> stopping{false};
  size_t max_connections = 0;
  size_t stream_outbox_limit = 0;
  std::chrono::milliseconds header_timeout{0};
  std::chrono::milliseconds first_head_timeout{0};
  std::chrono::milliseconds crowded_idle_timeout{0};
  // Connections of other users closed at accept.
  std::atomic<uint64_t> refused{0};

  // Connections are owned here until they finish, so nothing outside the network threads ever
  // keeps one (and its socket) alive past the io_context.
  std::mutex conns_mutex;
  std::condition_variable conns_cv;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> conns;
  // The connections waiting for a request, by the order they began to wait (oldest first), with
  // that moment; under conns_mutex.
  struct Idle {
    std::weak_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  std::map<uint64_t, Idle> idle;
  uint64_t idle_count = 0;  // numbers the waits
  size_t closing_for_room = 0;  // connections of `conns` told to close to make room, not yet gone

  // Open streams of the older SSE transport, by session id.
  std::mutex sse_mutex;
  std::unordered_map<std::string, std::weak_ptr<Connection>> sse_streams;

  // Guards posting from foreign threads (tool surfaces, routers) against the io_context going away.
  std::mutex post_mutex;
  bool accepting_posts = true;

  std::vector<std::thread> threads;
  // Declared last: destroyed first, while the members above still exist.
  std::optional<net::steady_timer> accept_backoff;
  // Keeps the network threads running while no operation is pending (a connection waiting for a
  // /cli answer from the pool has none), until the stop's grace period is over.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::io_context> ioc;

  void do_accept();
  void accept_later();
  void run_network_thread();
  void release(Connection* c);
  // The connection waits for its next request from now; true when the table is half full or more,
  // and the wait is then short.
  bool enter_idle(Connection* c);
  // It has a request coming; false when it was told to close to make room meanwhile.
  bool leave_idle(Connection* c);
  // Under conns_mutex: connections open and not on their way out.
  size_t open_locked() const { return conns.size() - closing_for_room; }
  bool crowded_locked() const { return 2 * open_locked() >= max_connections; }
  // Under conns_mutex: takes the idle connection at `at` out of the idle ones and, when it is still
  // there, into `told`, the connections to tell to close.
  void close_idle_locked(std::map<uint64_t, Idle>::iterator at, std::vector<std::shared_ptr<Connection>>& told);
  // Runs f on a connection's strand, from any thread; does nothing once the server has stopped
  // (surfaces and routers may answer long after that). With `here_on_strand`, f runs at once when
  // the caller is on that strand already (and after this returns otherwise).
  template <class F>
  static void post_from_outside(const std::weak_ptr<Impl>& server, const std::weak_ptr<Connection>& conn, F&& f, bool here_on_strand = false);
  std::shared_ptr<detail::SurfaceState> surface_for(std::string_view path, std::string_view* rest);
};

class Connection : public std::enable_shared_from_this<Connection> {
  friend struct McpServer::Impl;

 public:
  // `socket`'s client was told at accept: a process of this user's (whose socket is `peer_inode`),
  // or one gone before the kernel could say whose it was.
  Connection(McpServer::Impl* server, tcp::socket socket, uint16_t peer_port, bool peer_ours, std::string peer_inode)
      : server_(server), stream_(std::move(socket)), peer_port_(peer_port), peer_ours_(peer_ours), peer_inode_(std::move(peer_inode)),
        first_head_by_(std::chrono::steady_clock::now() + server->first_head_timeout), ping_timer_(stream_.get_executor()) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->do_read(); });
  }

  // Called on the connection's strand when the server stops.
  void on_server_stop() {
    if (streaming_) {
      end_stream();
    } else if (!busy_) {
      close();
    }
  }

  // Queues one event-stream event; on the strand.
  void push_event(std::string event) {
    if (!streaming_ || stream_closed_) return;
    enqueue(sse_chunk(event));
  }

  net::any_io_executor executor() { return stream_.get_executor(); }

 private:
  McpServer::Impl* server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  uint16_t peer_port_ = 0;
  bool peer_ours_ = false;  // whether the client's socket is this user's
  std::string peer_inode_;  // and that socket's inode, as the kernel named it
  std::chrono::steady_clock::time_point first_head_by_;  // when the first request's header must be whole
  bool busy_ = false;
  bool served_ = false;  // a request's header has come whole
  bool closed_ = false;
  bool awaiting_request_ = false;
  std::optional<std::string> cors_origin_;

  // Its place among the idle connections (0: not waiting) and whether it was told to close to make
  // room; both under the server's conns_mutex.
  uint64_t idle_key_ = 0;
  bool closing_for_room_ = false;

  // Event-stream state.
  bool streaming_ = false;
  bool stream_closed_ = false;
  bool writing_ = false;
  std::deque<std::string> outbox_;
  size_t outbox_bytes_ = 0;
  net::steady_timer ping_timer_;
  std::string sse_id_;
  std::array<char, 256> drain_{};
  std::vector<char> discard_;
  size_t discarded_ = 0;

  std::shared_ptr<http::response<http::string_body>> response_;

  void do_read() {
    if (closed_) return;
    if (server_->stopping) return close();
    busy_ = false;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    // An idle connection may wait long for its next request, unless the table is filling up; once
    // that request has begun, its header must be complete soon.
    awaiting_request_ = buffer_.size() == 0;
    if (awaiting_request_) {
      const bool crowded = server_->enter_idle(this);
      header_due_in(crowded ? std::min<std::chrono::steady_clock::duration>(kIdleTimeout, server_->crowded_idle_timeout) : kIdleTimeout);
    } else {
      header_due_in(server_->header_timeout);
    }
    read_more(true);
  }

  // Told to close to make room for another connection.
  void close_for_room() {
    if (!closed_) close();
  }

  // The header being read must be whole within `bound`, and a new connection's first one within
  // the short first bound from the accept as well: one that sends nothing holds no place for long.
  void header_due_in(std::chrono::steady_clock::duration bound) {
    auto at = std::chrono::steady_clock::now() + bound;
    if (!served_) at = std::min(at, first_head_by_);
    stream_.expires_at(at);
  }

  // Feeds the parser until it holds the header (header_only) or the whole message, reading more as
  // needed, then goes on with on_header, or with route once the body is in. The parsing runs here
  // rather than inside a composed read, so whatever the parser throws (a field it cannot store)
  // ends this connection, never the network thread.
  void read_more(bool header_only) {
    const auto reached = [&] { return header_only ? parser_->is_header_done() : parser_->is_done(); };
    while (buffer_.size() > 0 && !reached()) {
      beast::error_code ec;
      size_t used = 0;
      try {
        used = parser_->put(buffer_.data(), ec);
      } catch (const std::exception& e) {
        return parse_threw(e);
      }
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return read_done(header_only, ec);
      if (used == 0) break;
    }
    if (reached()) return read_done(header_only, {});
    const size_t room = std::min<size_t>(64 * 1024, buffer_.max_size() - buffer_.size());
    if (room == 0) return read_done(header_only, http::error::buffer_overflow);
    stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this(), header_only](beast::error_code ec, size_t n) {
      if (ec == net::error::eof && self->parser_->got_some()) {
        ec = {};
        try {
          self->parser_->put_eof(ec);
        } catch (const std::exception& e) {
          return self->parse_threw(e);
        }
        const bool complete = header_only ? self->parser_->is_header_done() : self->parser_->is_done();
        if (!ec && !complete) ec = http::error::partial_message;
        return self->read_done(header_only, ec);
      }
      if (ec == net::error::eof) ec = http::error::end_of_stream;
      if (ec) return self->read_done(header_only, ec);
      self->buffer_.commit(n);
      if (self->awaiting_request_) {
        self->awaiting_request_ = false;
        // Told to close meanwhile: the request came too late to be served.
        if (!self->server_->leave_idle(self.get())) return self->close();
        self->header_due_in(self->server_->header_timeout);
      }
      self->read_more(header_only);
    });
  }

  void read_done(bool header_only, beast::error_code ec) {
    if (header_only) return on_header(ec);
    if (ec) return body_failed(ec);
    route();
  }

  void parse_threw(const std::exception& e) {
    base::log::warn(kLogTarget, "MCP: request could not be read: {}", e.what());
    close();
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      // Content-Length already says the body is too large.
      busy_ = true;
      return body_failed(ec);
    }
    if (ec) return close();
    busy_ = true;
    served_ = true;
    auto& req = parser_->get();
    cors_origin_.reset();

    // DNS rebinding: a page on another name must not reach this server, whatever it sends. A
    // second Host or Origin is refused rather than judged by the first.
    auto host = req.find(http::field::host);
    if (host == req.end() || req.count(http::field::host) != 1 || req.count(http::field::origin) > 1 ||
        !is_allowed_host(std::string_view(host->value().data(), host->value().size()), server_->port)) {
      return respond(HttpResponse{403, {}, ""}, true);
    }
    auto origin_it = req.find(http::field::origin);
    if (origin_it != req.end()) {
      std::string_view origin(origin_it->value().data(), origin_it->value().size());
      if (!detail::is_visible_ascii(origin) || !is_allowed_browser_origin(origin, server_->port)) {
        return respond(HttpResponse{403, {}, ""}, true);
      }
      cors_origin_ = std::string(origin);
    }
    if (req.method() == http::verb::options && req.find(http::field::access_control_request_method) != req.end()) {
      return respond(preflight(), false);
    }
    if (!parser_->is_done()) {
      if (auto expect = req.find(http::field::expect);
          expect != req.end() && iequals(std::string_view(expect->value().data(), expect->value().size()), "100-continue")) {
        auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        net::async_write(stream_, net::buffer(*cont), [self = shared_from_this(), cont](beast::error_code ec, size_t) {
          if (ec) return self->close();
          self->read_body();
        });
        return;
      }
      return read_body();
    }
    route();
  }

  void read_body() {
    stream_.expires_after(kBodyTimeout);
    parser_->eager(true);
    read_more(false);
  }

  void body_failed(beast::error_code ec) {
    server_->deps->diag.line(fmt::format("ERROR: Failed to read request body: {}", ec.message()));
    // The command-line routes answer an oversized body as a router does: 413.
    const auto& req = parser_->get();
    const std::string_view path = path_of(std::string_view(req.target().data(), req.target().size()));
    if (ec == http::error::body_limit && (path == "/cli" || path.starts_with("/cli/"))) {
      return respond(detail::build_plain_http_response(413, "Failed to buffer the request body: length limit exceeded"), true);
    }
    respond(detail::build_plain_http_response(400, "Failed to read request body"), true);
  }

  HttpResponse preflight() {
    HttpResponse r{204, {}, ""};
    r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    // Listed by name: a "*" would not cover Authorization.
    r.headers.emplace_back("Access-Control-Allow-Headers",
                           "Content-Type, Accept, Authorization, Mcp-Session-Id, MCP-Protocol-Version, "
                           "X-Kivo-Agent-Id, X-Kivo-Participant-Id, Last-Event-ID");
    return r;
  }

  HttpRequest to_plain_request() {
    auto& req = parser_->get();
    HttpRequest out;
    out.method = std::string(req.method_string());
    out.target = std::string(req.target());
    out.path = std::string(path_of(out.target));
    out.headers.reserve(16);
    for (const auto& f : req) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(req.body());
    out.peer_port = peer_port_;
    out.peer_inode = peer_inode_;
    return out;
  }

  void route() {
    auto& req = parser_->get();
    const std::string_view path = path_of(std::string_view(req.target().data(), req.target().size()));
    const http::verb method = req.method();

    if (path == "/health") {
      if (method != http::verb::get) return respond(method_not_allowed("GET"), false);
      return respond(HttpResponse{200, {{"Content-Type", "text/plain; charset=utf-8"}}, "ok"}, false);
    }
    if (path == "/cli" || path.starts_with("/cli/")) {
      HttpRequest plain = to_plain_request();
      plain.path = plain.path.substr(4);
      if (plain.path.empty()) plain.path = "/";
      std::weak_ptr<McpServer::Impl> server = server_->weak_from_this();
      std::weak_ptr<Connection> weak = weak_from_this();
      server_->cli->handle(std::move(plain), [server, weak](HttpResponse r) {
        McpServer::Impl::post_from_outside(server, weak, [r = std::move(r)](Connection& c) mutable { c.respond(std::move(r), false); });
      });
      return;
    }
    std::string_view leaf;
    auto state = server_->surface_for(path, &leaf);
    if (!state) return respond(HttpResponse{404, {}, "Not Found"}, false);
    // Every tool serves this user's data: a client gone before the kernel could say whose it was
    // (another user's was closed at its accept) is no client of it. /cli has its own token.
    if (!peer_ours_) {
      server_->deps->diag.line(fmt::format("Refused a request whose process could not be told (it had closed; port {})", peer_port_));
      return respond(detail::build_plain_http_response(403, std::string(kOtherUserRefusal)), true);
    }
    if (leaf == "/mcp") {
      if (method == http::verb::post) return handle_post(state);
      if (method == http::verb::get) {
        log_request("GET", state->mcp_path);
        const HttpRequest asked = to_plain_request();
        const auto version = asked.header("MCP-Protocol-Version");
        const bool prime = version && detail::takes_priming_event(*version);
        return start_stream(prime ? std::optional<std::string>(detail::priming_event()) : std::nullopt, {});
      }
      return respond(method_not_allowed("GET, POST"), false);
    }
    // leaf == "/sse"
    if (method != http::verb::get) return respond(method_not_allowed("GET"), false);
    log_request("GET", state->sse_path);
    std::string id = state->new_session_id();
    std::string endpoint = fmt::format("event: endpoint\ndata: http://127.0.0.1:{}{}?sessionId={}\n\n", server_->port,
                                       state->mcp_path, id);
    return start_stream(std::move(endpoint), std::move(id));
  }

  static HttpResponse method_not_allowed(const char* allow) {
    return HttpResponse{405, {{"Allow", allow}}, "Method Not Allowed"};
  }

  void log_request(std::string_view method, std::string_view path) {
    auto& req = parser_->get();
    std::string length = "unknown";
    if (auto it = req.find(http::field::content_length); it != req.end()) {
      std::string_view v(it->value().data(), it->value().size());
      if (detail::is_visible_ascii(v)) length = std::string(v);
    }
    base::log::debug(kLogTarget, "MCP request method={} path={} content_length={}", method, path, length);
  }

  void handle_post(const std::shared_ptr<detail::SurfaceState>& state) {
    log_request("POST", state->mcp_path);
    HttpRequest plain = to_plain_request();
    detail::MessageContext context;
    std::weak_ptr<Connection> stream;
    if (auto sid = query_param(plain.target, "sessionId")) {
      // A message of the older SSE transport: its answer goes out on that session's stream.
      std::lock_guard lock(server_->sse_mutex);
      auto it = server_->sse_streams.find(*sid);
      if (it == server_->sse_streams.end() || it->second.expired() || !sid->starts_with(state->session_prefix)) {
        return respond(detail::build_plain_http_response(404, "Session not found"), false);
      }
      stream = it->second;
      context.sse_session_id = *sid;
    }
    const bool accepts_sse = [&] {
      auto a = plain.header("Accept");
      return a && detail::is_visible_ascii(*a) && a->find("text/event-stream") != std::string_view::npos;
    }();
    const bool via_stream = context.sse_session_id.has_value();
    std::weak_ptr<McpServer::Impl> server = server_->weak_from_this();
    std::weak_ptr<Connection> weak = weak_from_this();
    detail::handle_message(
        state, server_->deps, std::move(plain), std::move(context),
        [server, weak, stream, accepts_sse, via_stream](detail::MessageOutcome outcome) {
          if (outcome.plain) {
            McpServer::Impl::post_from_outside(
                server, weak, [r = std::move(*outcome.plain)](Connection& c) mutable { c.respond(std::move(r), false); }, true);
            return;
          }
          if (!via_stream) {
            HttpResponse r = detail::build_jsonrpc_http_response(outcome, accepts_sse);
            McpServer::Impl::post_from_outside(
                server, weak, [r = std::move(r)](Connection& c) mutable { c.respond(std::move(r), false); }, true);
            return;
          }
          // The event goes out before the POST is answered, so a client never sees its 202 ahead of
          // an answer that was lost.
          std::string event = fmt::format("event: message\ndata: {}\n\n", outcome.json);
          std::shared_ptr<Connection> target = stream.lock();
          if (!target) {
            McpServer::Impl::post_from_outside(server, weak, [](Connection& c) {
              c.respond(detail::build_plain_http_response(404, "Session not found"), false);
            });
            return;
          }
          target.reset();
          McpServer::Impl::post_from_outside(server, stream, [event = std::move(event)](Connection& s) mutable { s.push_event(std::move(event)); });
          McpServer::Impl::post_from_outside(server, weak, [](Connection& c) {
            c.respond(detail::build_plain_http_response(202, "Accepted"), false);
          });
        });
  }

  void add_cors(http::fields& f) {
    // Only a permitted page gets its own origin back; nothing ever gets "*".
    if (cors_origin_) f.set(http::field::access_control_allow_origin, *cors_origin_);
    f.set(http::field::vary, "Origin");
  }

  void respond(HttpResponse r, bool close_after) {
    if (closed_) return;
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(r.status));
    for (auto& [k, v] : r.headers) res->insert(k, v);
    add_cors(*res);
    res->body() = std::move(r.body);
    const bool keep = !close_after && !server_->stopping && parser_ && parser_->is_done() && parser_->get().keep_alive();
    res->keep_alive(keep);
    res->prepare_payload();
    response_ = res;
    stream_.expires_after(kBodyTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), keep](beast::error_code ec, size_t) {
      self->response_.reset();
      if (ec) return self->close();
      if (!keep) {
        // A refused request whose body is still arriving: closing at once would reset the
        // connection and the client would lose the answer, so read and drop the rest first.
        if (self->parser_ && !self->parser_->is_done()) return self->linger();
        return self->close();
      }
      self->do_read();
    });
  }

  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(3));
    discard_.resize(16 * 1024);
    drain_more();
  }

  void drain_more() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->discarded_ += n;
      if (ec || self->discarded_ > 8 * kBodyLimit) return self->close();
      self->drain_more();
    });
  }

  // ---- Event streams ----

  void start_stream(std::optional<std::string> first_event, std::string sse_id) {
    streaming_ = true;
    sse_id_ = std::move(sse_id);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                       "MCP-Protocol-Version: 2025-11-25\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
    if (cors_origin_) head += fmt::format("Access-Control-Allow-Origin: {}\r\n", *cors_origin_);
    head += "Vary: Origin\r\n\r\n";
    enqueue(std::move(head), false);
    if (first_event) enqueue(sse_chunk(*first_event), false);
    if (!sse_id_.empty()) {
      std::lock_guard lock(server_->sse_mutex);
      server_->sse_streams[sse_id_] = weak_from_this();
    }
    stream_.expires_never();
    // The client sends nothing more; a read that completes means it went away.
    stream_.socket().async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
    schedule_ping();
    flush();
    if (server_->stopping) end_stream();
  }

  void schedule_ping() {
    ping_timer_.expires_after(kPingInterval);
    ping_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->stream_closed_ || self->closed_) return;
      self->enqueue(sse_chunk(": ping\n\n"));
      self->schedule_ping();
    });
  }

  void end_stream() {
    if (stream_closed_ || closed_) return;
    stream_closed_ = true;
    ping_timer_.cancel();
    enqueue("0\r\n\r\n", false);
    flush();
  }

  // Queues bytes of the stream. A client that does not read cannot make the queue grow without
  // end: once more than the limit is waiting, its stream is closed.
  void enqueue(std::string bytes, bool send = true) {
    if (closed_) return;
    if (outbox_bytes_ > server_->stream_outbox_limit) {
      base::log::warn(kLogTarget, "MCP: event stream not read, {} bytes waiting; closing it", outbox_bytes_);
      return close();
    }
    outbox_bytes_ += bytes.size();
    outbox_.push_back(std::move(bytes));
    if (send) flush();
  }

  void flush() {
    if (writing_ || closed_) return;
    if (outbox_.empty()) {
      if (stream_closed_) close();
      return;
    }
    writing_ = true;
    net::async_write(stream_.socket(), net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return self->close();
      self->outbox_bytes_ -= self->outbox_.front().size();
      self->outbox_.pop_front();
      self->flush();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    ping_timer_.cancel();
    if (!sse_id_.empty()) {
      std::lock_guard lock(server_->sse_mutex);
      server_->sse_streams.erase(sse_id_);
    }
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    server_->release(this);
  }
};

std::shared_ptr<detail::SurfaceState> McpServer::Impl::surface_for(std::string_view path, std::string_view* rest) {
  for (const auto& s : {kivo, party}) {
    if (!s) continue;
    std::string_view prefix(s->mcp_path.data(), s->mcp_path.size() - 4);  // "/kivo"
    if (path.starts_with(prefix)) {
      std::string_view leaf = path.substr(prefix.size());
      if (leaf == "/mcp" || leaf == "/sse") {
        *rest = leaf;
        return s;
      }
    }
  }
  return nullptr;
}

void McpServer::Impl::release(Connection* c) {
  std::shared_ptr<Connection> keep;  // destroyed outside the lock
  {
    std::lock_guard lock(conns_mutex);
    auto it = conns.find(c);
    if (it == conns.end()) return;
    if (c->idle_key_ != 0) idle.erase(std::exchange(c->idle_key_, 0));
    if (c->closing_for_room_) --closing_for_room;
    keep = std::move(it->second);
    conns.erase(it);
  }
  conns_cv.notify_all();
}

bool McpServer::Impl::enter_idle(Connection* c) {
  std::lock_guard lock(conns_mutex);
  if (c->idle_key_ == 0 && !c->closing_for_room_) {
    c->idle_key_ = ++idle_count;
    idle.emplace(c->idle_key_, Idle{c->weak_from_this(), std::chrono::steady_clock::now()});
  }
  return crowded_locked();
}

bool McpServer::Impl::leave_idle(Connection* c) {
  std::lock_guard lock(conns_mutex);
  if (c->idle_key_ != 0) idle.erase(std::exchange(c->idle_key_, 0));
  return !c->closing_for_room_;
}

void McpServer::Impl::close_idle_locked(std::map<uint64_t, Idle>::iterator at, std::vector<std::shared_ptr<Connection>>& told) {
  std::shared_ptr<Connection> c = at->second.conn.lock();
  idle.erase(at);
  if (!c) return;
  c->idle_key_ = 0;
  c->closing_for_room_ = true;
  ++closing_for_room;
  told.push_back(std::move(c));
}

template <class F>
void McpServer::Impl::post_from_outside(const std::weak_ptr<Impl>& server, const std::weak_ptr<Connection>& conn, F&& f, bool here_on_strand) {
  std::shared_ptr<Impl> impl = server.lock();
  if (!impl) return;
  std::shared_ptr<Connection> here;
  {
    std::lock_guard lock(impl->post_mutex);
    if (!impl->accepting_posts) return;
    auto c = conn.lock();
    if (!c) return;
    auto ex = c->executor();
    // An answer made on the connection's own strand (a ping, tools/list) may go out from here: a
    // post would hand it to another network thread, and waking that thread costs more than the
    // answer.
    const auto* strand = ex.target<net::strand<net::io_context::executor_type>>();
    if (!here_on_strand || !strand || !strand->running_in_this_thread()) {
      net::post(ex, [c = std::move(c), f = std::forward<F>(f)]() mutable { f(*c); });
      return;
    }
    here = std::move(c);
  }
  f(*here);
}

void McpServer::Impl::do_accept() {
  acceptor->async_accept(net::make_strand(*ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor->is_open() || stopping) return;
      // A transient failure (out of descriptors): keep serving, after a pause, so a full
      // descriptor table does not turn the accept loop into a busy one.
      base::log::warn(kLogTarget, "MCP: accept failed: {}", error_text(ec));
      return accept_later();
    }
    if (stopping) return;
    // Every route serves this user's data: a process of another local user is no client of it
    // (from any source address: the listener binds loopback, so every client is a process of this
    // machine). Told at once and closed, it holds no place among the connections. A client already
    // gone cannot hold one either; what it sent is read, and only /cli, with its token, serves it.
    boost::system::error_code ignored;
    const auto ep = socket.remote_endpoint(ignored);
    const uint16_t peer_port = ignored ? 0 : ep.port();
    auto peer = local_peer::connection_peer(socket.native_handle());
    if (peer.owner == local_peer::PeerOwner::OtherUser) {
      // Said for the first refusal and then at each doubling, so a flood of them cannot flood the log.
      const uint64_t n = ++refused;
      if ((n & (n - 1)) == 0)
        deps->diag.line(fmt::format("Refused a connection from another user's process (port {}; {} refused so far)", peer_port, n));
      socket.close(ignored);
      return do_accept();
    }
    // Room is made by closing the connections that have waited longest for a request: once the
    // table is half full, every one that has waited past the short bound; when it is full, the
    // oldest, whatever its wait.
    bool full = false;
    std::vector<std::shared_ptr<Connection>> told;
    {
      std::lock_guard lock(conns_mutex);
      if (crowded_locked()) {
        const auto due = std::chrono::steady_clock::now() - crowded_idle_timeout;
        while (!idle.empty() && idle.begin()->second.since <= due) close_idle_locked(idle.begin(), told);
      }
      while (open_locked() >= max_connections && !idle.empty()) close_idle_locked(idle.begin(), told);
      full = open_locked() >= max_connections;
    }
    for (auto& c : told) net::post(c->executor(), [c] { c->close_for_room(); });
    if (full) {
      // Refused at once: a short answer if the socket takes it, never a wait.
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      socket.non_blocking(true, ignored);
      socket.write_some(net::buffer(kBusy.data(), kBusy.size()), ignored);
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      return do_accept();
    }
    auto c = std::make_shared<Connection>(this, std::move(socket), peer_port, peer.ours(), std::move(peer.inode));
    {
      std::lock_guard lock(conns_mutex);
      conns.emplace(c.get(), c);
    }
    c->start();
    do_accept();
  });
}

void McpServer::Impl::accept_later() {
  accept_backoff->expires_after(kAcceptBackoff);
  accept_backoff->async_wait([this](beast::error_code ec) {
    if (ec || stopping || !acceptor->is_open()) return;
    do_accept();
  });
}

void McpServer::Impl::run_network_thread() {
  // A handler that throws must not take the process down: the failure is logged and the thread
  // goes on serving every other connection.
  for (;;) {
    try {
      ioc->run();
      return;
    } catch (const std::exception& e) {
      base::log::error(kLogTarget, "MCP: a connection's handler failed: {}", e.what());
    } catch (...) {
      base::log::error(kLogTarget, "MCP: a connection's handler failed");
    }
  }
}

McpServer::McpServer(McpServerOptions options) : options_(std::move(options)) {}

McpServer::~McpServer() { stop(); }

uint16_t McpServer::port() const { return impl_ ? impl_->port : 0; }

HvExpected<std::string> McpServer::start(uint16_t port) {
  stop();
  auto impl = std::make_shared<Impl>();
  // Two network threads unless told otherwise: what a request costs them (its header, its JSON, its
  // write) is a few microseconds, while with more threads nearly every step that starts an
  // operation wakes an idle one, which costs a request more than its work (a single client's ping
  // took 108 us with four, 49 with two); two keep most of four's throughput for 32 clients.
  // Blocking work runs on the pools, never here.
  const unsigned threads = options_.threads ? options_.threads : 2u;
  impl->ioc.emplace(static_cast<int>(threads));

  std::optional<boost::system::error_code> first_error;
  for (int i = 0; i <= kFallbackPorts; ++i) {
    const int candidate = static_cast<int>(port) + i;
    if (candidate > 65535 || (port == 0 && i > 0)) break;
    tcp::acceptor acc(*impl->ioc);
    boost::system::error_code ec;
    const tcp::endpoint ep(net::ip::address_v4::loopback(), static_cast<uint16_t>(candidate));
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acc.bind(ep, ec);
    if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) {
      impl->port = acc.local_endpoint().port();
      impl->acceptor.emplace(std::move(acc));
      break;
    }
    if (!first_error) first_error = ec;
    // Only a busy port moves on to the next one.
    if (i == 0 && ec != net::error::address_in_use) break;
  }
  if (!impl->acceptor) {
    return hv_fail(HvError::mcp(fmt::format("Failed to bind to port {}: {}", port, error_text(*first_error))));
  }

  if (options_.workspace_surface) {
    impl->kivo = std::make_shared<detail::SurfaceState>(impl->port, options_.workspace_surface, std::string(kWorkspaceMcpPath), "/kivo/sse",
                                                        options_.max_sessions);
  }
  if (options_.party_surface) {
    impl->party = std::make_shared<detail::SurfaceState>(impl->port, options_.party_surface, std::string(kPartyMcpPath), "/party/sse",
                                                         options_.max_sessions);
  }
  impl->max_connections = std::max<size_t>(1, options_.max_connections);
  impl->stream_outbox_limit = options_.stream_outbox_limit;
  impl->header_timeout = options_.header_timeout;
  impl->first_head_timeout = options_.first_head_timeout;
  impl->crowded_idle_timeout = options_.crowded_idle_timeout;
  impl->accept_backoff.emplace(*impl->ioc);
  impl->work.emplace(impl->ioc->get_executor());
  impl->cli = options_.cli_router ? options_.cli_router : std::make_shared<EmptyCliRouter>();
  auto deps = std::make_shared<detail::Dependencies>();
  deps->tokens = options_.tokens;
  deps->processes = options_.processes;
  deps->agents = options_.agents;
  deps->diag.enabled = options_.diagnostics_to_stderr;
  impl->deps = std::move(deps);

  impl->do_accept();
  for (unsigned i = 0; i < threads; ++i) {
    impl->threads.emplace_back([raw = impl.get()] { raw->run_network_thread(); });
  }
  if (impl->port != port && port != 0) {
    base::log::warn(kLogTarget, "MCP: port {} in use, fell back to {}", port, impl->port);
  }
  base::log::info(kLogTarget, "MCP server started on 127.0.0.1:{} with routes /kivo/mcp and /party/mcp", impl->port);
  const uint16_t bound = impl->port;
  impl_ = std::move(impl);
  return fmt::format("http://127.0.0.1:{}", bound);
}

void McpServer::stop() {
  if (!impl_) return;
  std::shared_ptr<Impl> impl = std::move(impl_);
  impl->stopping = true;
  net::post(*impl->ioc, [raw = impl.get()] {
    boost::system::error_code ec;
    raw->acceptor->close(ec);
    raw->accept_backoff->cancel();
  });
  {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(impl->conns_mutex);
      for (auto& [_, c] : impl->conns) open.push_back(c);
    }
    for (auto& c : open) {
      net::post(c->executor(), [c] { c->on_server_stop(); });
    }
  }
  {
    std::unique_lock lock(impl->conns_mutex);
    impl->conns_cv.wait_for(lock, kStopGrace, [&] { return impl->conns.empty(); });
  }
  {
    std::lock_guard lock(impl->post_mutex);
    impl->accepting_posts = false;
  }
  impl->work.reset();
  impl->ioc->stop();
  for (auto& t : impl->threads) t.join();
  impl->threads.clear();
  {
    std::unordered_map<Connection*, std::shared_ptr<Connection>> left;
    {
      std::lock_guard lock(impl->conns_mutex);
      left.swap(impl->conns);
    }
  }
  impl->acceptor.reset();
  impl->accept_backoff.reset();
  impl->ioc.reset();
  base::log::info(kLogTarget, "MCP server stopped");
}

}  // namespace kivo::mcp_server
