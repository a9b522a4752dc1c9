#include "testing/fake_zeroclaw_gateway.hpp"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <condition_variable>
#include <deque>
#include <fmt/core.h>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/ids.hpp"

namespace testing_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using nlohmann::json;

namespace {

// ws.rs: WS_PROTOCOL and BEARER_SUBPROTO_PREFIX.
constexpr std::string_view kProtocol = "zeroclaw.v1";
constexpr std::string_view kBearerPrefix = "bearer.";
// api.rs: require_auth's refusal; ws.rs: handle_ws_chat's.
constexpr std::string_view kApiUnauthorized = "Unauthorized — pair first via POST /pair, then send Authorization: Bearer <token>";
constexpr std::string_view kWsUnauthorized =
    "Unauthorized: provide Authorization header, Sec-WebSocket-Protocol bearer, or ?token= query param";
// locales/en/cli.ftl 905 turn-interrupted-by-user and 910 turn-stream-interrupted.
constexpr std::string_view kInterrupted = "[interrupted by user]";
constexpr std::string_view kStreamInterrupted = "[stream interrupted]";

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const size_t amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) out[percent_decode(part)] = "";
    else out[percent_decode(part.substr(0, eq))] = percent_decode(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// pairing.rs: generate_token, "zc_" and 32 random bytes in hex.
std::string new_token() { return "zc_" + base::to_hex(base::random_bytes(32)); }

}  // namespace

// approval/mod.rs: truncate_for_summary, a value of more than `max` characters cut to them and "…".
std::string truncate_for_summary(const std::string& value, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max) return value.substr(0, i) + "…";
  }
  return value;
}

// lib.rs run_gateway with [gateway.tls] enabled: each accepted connection is a TLS one. The stand-in
// ends TLS in front of its own listener: the plain bytes of each connection go to a connection of
// its own to the gateway on loopback, both ways, on one thread (a TLS stream takes one read and one
// write at a time from the same thread only).
class TlsFront {
 public:
  TlsFront(const tcp::endpoint& at, const std::string& cert, const std::string& key, tcp::endpoint inner) : inner_(inner) {
    ctx_.use_certificate_chain_file(cert);
    ctx_.use_private_key_file(key, net::ssl::context::pem);
    acceptor_.open(at.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsFront() { stop(); }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Link : std::enable_shared_from_this<Link> {
    Link(tcp::socket s, net::ssl::context& ctx, net::io_context& io) : outer(std::move(s), ctx), inner(io) {}
    net::ssl::stream<tcp::socket> outer;
    tcp::socket inner;
    std::array<char, 16 * 1024> up{}, down{};
    void start(const tcp::endpoint& to) {
      outer.async_handshake(net::ssl::stream_base::server, [self = shared_from_this(), to](error_code ec) {
        if (ec) return;
        self->inner.async_connect(to, [self](error_code e) {
          if (e) return;
          self->pump_up();
          self->pump_down();
        });
      });
    }
    void pump_up() {
      outer.async_read_some(net::buffer(up), [self = shared_from_this()](error_code ec, size_t n) {
        if (ec) {
          error_code ignored;
          self->inner.shutdown(tcp::socket::shutdown_send, ignored);
          return;
        }
        net::async_write(self->inner, net::buffer(self->up.data(), n), [self](error_code e, size_t) {
          if (!e) self->pump_up();
        });
      });
    }
    void pump_down() {
      inner.async_read_some(net::buffer(down), [self = shared_from_this()](error_code ec, size_t n) {
        if (ec) {
          error_code ignored;
          self->outer.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
          return;
        }
        net::async_write(self->outer, net::buffer(self->down.data(), n), [self](error_code e, size_t) {
          if (!e) self->pump_down();
        });
      });
    }
  };
  void accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<Link>(std::move(s), ctx_, io_)->start(inner_);
      accept();
    });
  }

  net::io_context io_;
  net::ssl::context ctx_{net::ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  tcp::endpoint inner_;
  std::thread thread_;
};

// zeroclaw-infra lib.rs 19-33 effective_gateway_bind_socket_addr: format!("{host}:{port}") parsed as a
// SocketAddr (an IPv4 address, or an IPv6 one in brackets; nothing trimmed), else 127.0.0.1
// (fallback_gateway_bind_socket_addr; gateway lib.rs 599-617 run_gateway logs and binds there).
net::ip::address bind_address(const std::string& host) {
  error_code ec;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = net::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    if (!ec) return v6;
  } else if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos) {
    auto v4 = net::ip::make_address_v4(host, ec);
    if (!ec) return v4;
  }
  return net::ip::make_address_v4("127.0.0.1");
}

// pairing.rs: generate_code, six decimal digits.
std::string new_code() {
  const auto bytes = base::random_bytes(4);
  uint32_t raw = 0;
  for (unsigned char b : bytes) raw = raw << 8 | b;
  return fmt::format("{:06}", raw % 1'000'000);
}

struct FakeZeroClawGateway::Impl : std::enable_shared_from_this<Impl> {
  std::vector<std::string> agents;
  Options options;
  uint16_t port = 0;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::unique_ptr<TlsFront> tls;  // with TLS on: the port clients reach
  std::string bound;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> pairing_code;
  std::set<std::string> tokens;
  std::vector<std::string> issued, received, requests, answers, aborted, abort_statuses;
  std::map<std::string, std::vector<Message>> session_messages;  // the session store (persistence on)
  std::vector<Received> got_messages;
  std::vector<std::string> trim_frames;
  size_t turns_begun = 0;
  bool hold_build = false;
  std::set<std::string> running_turns, cancelled_turns;
  // session_sqlite.rs session_metadata: the sessions that exist (a socket's open stamps its agent,
  // an append adds the row); a deleted one is gone until a socket opens it again.
  std::set<std::string> existing_sessions;
  // session_queue.rs SessionActorQueue: the session whose turn holds its one permit, and how many
  // turns hold or wait for each.
  std::set<std::string> queue_busy;
  std::map<std::string, size_t> queue_pending;
  std::vector<std::string> deleted;
  Script script;
  bool stopping = false;
  std::list<std::shared_ptr<tcp::socket>> sockets;
  std::list<std::thread> threads;

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      error_code ec;
      acceptor.accept(*socket, ec);
      std::lock_guard lk(mu);
      if (stopping) return;
      if (ec) continue;
      sockets.push_back(socket);
      threads.emplace_back([self = shared_from_this(), socket] { self->serve(socket); });
    }
  }

  // pairing.rs: is_authenticated; with pairing off every request is taken.
  bool authenticated(const std::string& token) {
    std::lock_guard lk(mu);
    if (!options.require_pairing) return true;
    return !token.empty() && tokens.contains(token);
  }

  template <class Body>
  static void reply(tcp::socket& s, const http::request<http::string_body>& req, http::status status, Body body,
                    const char* type = "application/json") {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, type);
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    error_code ec;
    http::write(s, res, ec);
  }

  void serve(const std::shared_ptr<tcp::socket>& s) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    error_code ec;
    http::read(*s, buf, req, ec);
    if (ec) return;
    const std::string target(req.target());
    {
      std::lock_guard lk(mu);
      requests.push_back(fmt::format("{} {}", std::string(req.method_string()), target));
    }
    const size_t qm = target.find('?');
    std::string path = target.substr(0, qm);
    // lib.rs: with a path prefix every route is nested under it.
    if (!options.path_prefix.empty()) {
      if (!path.starts_with(options.path_prefix + "/")) return reply(*s, req, http::status::not_found, json{{"error", "Not found"}}.dump());
      path = path.substr(options.path_prefix.size());
    }
    const auto query = parse_query(qm == std::string::npos ? std::string_view() : std::string_view(target).substr(qm + 1));
    std::string bearer;
    if (auto it = req.find(http::field::authorization); it != req.end()) {
      const std::string v(it->value());
      if (v.starts_with("Bearer ")) bearer = v.substr(7);
    }

    if (path == "/ws/chat" && websocket::is_upgrade(req)) return chat(s, req, query, bearer);
    if (path == "/health" && req.method() == http::verb::get) {
      bool paired;
      {
        std::lock_guard lk(mu);
        paired = !tokens.empty();
      }
      return reply(*s, req, http::status::ok,
                   json{{"status", "ok"}, {"paired", paired}, {"require_pairing", options.require_pairing}, {"runtime", json::object()}}.dump());
    }
    if (path == "/pair" && req.method() == http::verb::post) {
      std::string code;
      if (auto it = req.find("X-Pairing-Code"); it != req.end()) code = trim(std::string(it->value()));
      std::unique_lock lk(mu);
      if (pairing_code && !code.empty() && code == *pairing_code) {
        pairing_code.reset();  // one time only
        const std::string token = new_token();
        tokens.insert(token);
        issued.push_back(token);
        lk.unlock();
        return reply(*s, req, http::status::ok,
                     json{{"paired", true}, {"persisted", true}, {"token", token},
                          {"message", "Save this token — use it as Authorization: Bearer <token>"}}
                         .dump());
      }
      lk.unlock();
      return reply(*s, req, http::status::forbidden, json{{"error", "Invalid pairing code"}}.dump());
    }
    // lib.rs: the admin routes answer loopback peers only, which every peer here is.
    if (path == "/admin/paircode" && req.method() == http::verb::get) {
      std::lock_guard lk(mu);
      const char* message = pairing_code                ? "Use this one-time code to pair"
                            : options.require_pairing ? "Pairing is active but no new code available (already paired or code expired)"
                                                      : "Pairing is disabled for this gateway";
      return reply(*s, req, http::status::ok,
                   json{{"success", true}, {"pairing_required", options.require_pairing},
                        {"pairing_code", pairing_code ? json(*pairing_code) : json(nullptr)}, {"message", message}}
                       .dump());
    }
    if (path == "/admin/paircode/new" && req.method() == http::verb::post) {
      std::unique_lock lk(mu);
      if (!options.require_pairing) {
        lk.unlock();
        return reply(*s, req, http::status::bad_request,
                     json{{"success", false}, {"pairing_required", false}, {"pairing_code", nullptr},
                          {"message", "Pairing is disabled for this gateway"}}
                         .dump());
      }
      pairing_code = new_code();
      const std::string code = *pairing_code;
      lk.unlock();
      return reply(*s, req, http::status::ok,
                   json{{"success", true}, {"pairing_required", true}, {"pairing_code", code},
                        {"message", "New pairing code generated — use this one-time code to pair"}}
                       .dump());
    }
    if (path == "/admin/reload" && req.method() == http::verb::post)
      return reply(*s, req, http::status::service_unavailable,
                   json{{"error", "no daemon supervisor — running as standalone gateway. Restart the process to pick up config changes."}}
                       .dump());
    if (path.starts_with("/api/")) {
      if (!authenticated(bearer)) return reply(*s, req, http::status::unauthorized, json{{"error", kApiUnauthorized}}.dump());
      if (path == "/api/status" && req.method() == http::verb::get)
        return reply(*s, req, http::status::ok, json{{"status", "ok"}, {"paired", true}}.dump());
      constexpr std::string_view kSessions = "/api/sessions/", kAbort = "/abort";
      if (req.method() == http::verb::post && path.starts_with(kSessions) && path.ends_with(kAbort)) {
        const std::string id = path.substr(kSessions.size(), path.size() - kSessions.size() - kAbort.size());
        std::unique_lock lk(mu);
        // api.rs: only a turn that holds its cancel token (it has begun) can be aborted.
        if (running_turns.contains(id)) {
          cancelled_turns.insert(id);
          abort_statuses.push_back("aborted");
          cv.notify_all();
          lk.unlock();
          return reply(*s, req, http::status::ok, json{{"status", "aborted"}}.dump());
        }
        abort_statuses.push_back("no_active_response");
        lk.unlock();
        return reply(*s, req, http::status::ok, json{{"status", "no_active_response"}}.dump());
      }
      if (req.method() == http::verb::delete_ && path.starts_with(kSessions) && path.find('/', kSessions.size()) == std::string::npos)
        return delete_session(*s, req, percent_decode(path.substr(kSessions.size())));
    }
    return reply(*s, req, http::status::not_found, json{{"error", "Not found"}}.dump());
  }

  // api.rs 1835-1885 handle_api_session_delete: 404 without persistence; the key is the id itself when
  // it starts with "gw_" or holds a "_", else "gw_<id>"; a running turn of the session is cancelled
  // (its messages are then not stored, ws.rs persist_conversation_messages), and the session's
  // messages and metadata go (session_sqlite.rs delete_session), 404 "Session not found" when it had none.
  void delete_session(tcp::socket& s, const http::request<http::string_body>& req, const std::string& id) {
    if (!options.session_persistence)
      return reply(s, req, http::status::not_found, json{{"error", "Session persistence is disabled"}}.dump());
    const std::string key = id.starts_with("gw_") || id.find('_') != std::string::npos ? id : "gw_" + id;
    std::unique_lock lk(mu);
    // The stand-in keeps each chat session under its session_id, which the gateway keys "gw_<id>".
    const std::string session = key.starts_with("gw_") ? key.substr(3) : std::string();
    if (running_turns.contains(session)) {
      cancelled_turns.insert(session);
      cv.notify_all();
    }
    if (session.empty() || !existing_sessions.contains(session)) {
      lk.unlock();
      return reply(s, req, http::status::not_found, json{{"error", "Session not found"}}.dump());
    }
    existing_sessions.erase(session);
    session_messages.erase(session);
    deleted.push_back(session);
    save_sessions();
    lk.unlock();
    return reply(s, req, http::status::ok, json{{"deleted", true}, {"session_id", id}}.dump());
  }

  // session_queue.rs acquire (the gateway's queue: 8 deep, 30 s): the session's one permit, or the
  // error frame's message and code.
  std::optional<json> acquire_session(const std::string& session) {
    const std::string key = "gw_" + session;
    std::unique_lock lk(mu);
    size_t& pending = queue_pending[session];
    if (pending >= 8) return json{{"type", "error"}, {"message", fmt::format("Session {} queue full ({} pending requests)", key, pending)},
                                  {"code", "SESSION_QUEUE_FULL"}};
    ++pending;
    if (!cv.wait_for(lk, options.session_lock_timeout, [&] { return !queue_busy.contains(session) || stopping; }) || stopping) {
      --queue_pending[session];
      return json{{"type", "error"}, {"message", fmt::format("Timed out waiting for session {}", key)}, {"code", "SESSION_QUEUE_TIMEOUT"}};
    }
    queue_busy.insert(session);
    return std::nullopt;
  }
  void release_session(const std::string& session) {
    {
      std::lock_guard lk(mu);
      queue_busy.erase(session);
      --queue_pending[session];
    }
    cv.notify_all();
  }

  // One chat socket's incoming frames, filled by a reader thread.
  struct Inbox {
    std::deque<std::string> frames;
    bool closed = false;
    // approval/mod.rs: the session allowlist "always" builds, of this socket's agent alone.
    std::set<std::string> always;
    // The history of this socket's agent (seeded from the session store when persistence is on).
    std::vector<Message> history;
  };

  void chat(const std::shared_ptr<tcp::socket>& s, const http::request<http::string_body>& req, const std::map<std::string, std::string>& query,
            std::string token) {
    bool wants_protocol = false;
    if (auto it = req.find(http::field::sec_websocket_protocol); it != req.end()) {
      const std::string protos(it->value());
      size_t from = 0;
      while (from <= protos.size()) {
        const size_t comma = protos.find(',', from);
        const std::string p = trim(std::string_view(protos).substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (p == kProtocol) wants_protocol = true;
        if (token.empty() && p.starts_with(kBearerPrefix)) token = p.substr(kBearerPrefix.size());
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
    if (token.empty())
      if (auto it = query.find("token"); it != query.end()) token = it->second;
    if (!authenticated(token)) return reply(*s, req, http::status::unauthorized, std::string(kWsUnauthorized), "text/plain; charset=utf-8");
    std::string agent;
    for (const char* k : {"agent_alias", "agentAlias", "agent"})
      if (auto it = query.find(k); it != query.end() && agent.empty()) agent = trim(it->second);
    if (agent.empty())
      return reply(*s, req, http::status::bad_request,
                   std::string("Missing required `agent` query parameter — pass `?agent=<alias>` matching a configured [agents.<alias>] entry."),
                   "text/plain; charset=utf-8");
    if (std::find(agents.begin(), agents.end(), agent) == agents.end())
      return reply(*s, req, http::status::bad_request,
                   fmt::format("Unknown agent `{}` — no [agents.{}] entry configured.", agent, agent), "text/plain; charset=utf-8");

    websocket::stream<tcp::socket&> ws(*s);
    ws.set_option(websocket::stream_base::decorator([wants_protocol](websocket::response_type& res) {
      if (wants_protocol) res.set(http::field::sec_websocket_protocol, kProtocol);
    }));
    error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    std::mutex write_mu;
    auto send = [&](const json& frame) {
      std::lock_guard lk(write_mu);
      error_code e;
      ws.text(true);
      ws.write(net::buffer(frame.dump()), e);
    };
    auto inbox = std::make_shared<Inbox>();
    std::thread reader([&ws, inbox, this] {
      for (;;) {
        beast::flat_buffer b;
        error_code e;
        ws.read(b, e);
        std::lock_guard lk(mu);
        if (e) {
          inbox->closed = true;
          cv.notify_all();
          return;
        }
        std::string text = beast::buffers_to_string(b.data());
        received.push_back(json::parse(text, nullptr, false).dump());
        inbox->frames.push_back(std::move(text));
        cv.notify_all();
      }
    });

    const std::string session_id = query.contains("session_id") ? query.at("session_id") : base::uuid_v4();
    std::optional<std::string> cwd;
    for (const char* k : {"cwd", "workspace_dir"})
      if (auto it = query.find(k); it != query.end() && !cwd) cwd = it->second;
    std::vector<Message> stored;
    {
      std::lock_guard lk(mu);
      // ws.rs 358-378: without a session backend (persistence off) nothing is loaded, else the session's
      // messages, and its agent is stamped (which makes the session exist); 381-391 session_start.
      if (options.session_persistence) {
        stored = session_messages[session_id];
        existing_sessions.insert(session_id);
      }
    }
    send(json{{"type", "session_start"}, {"session_id", session_id}, {"resumed", !stored.empty()}, {"message_count", stored.size()}});

    // The next frame, or none once the socket closed (or the gateway stops), or, given `until`, once
    // that time came first (`*timed_out` then says so).
    auto next_frame = [&](const std::function<bool()>& interrupt, std::optional<std::chrono::steady_clock::time_point> until = std::nullopt,
                          bool* timed_out = nullptr) -> std::optional<json> {
      std::unique_lock lk(mu);
      const auto ready = [&] { return !inbox->frames.empty() || inbox->closed || stopping || (interrupt && interrupt()); };
      if (!until) cv.wait(lk, ready);
      else if (!cv.wait_until(lk, *until, ready) && timed_out) *timed_out = true;
      if (inbox->frames.empty()) return std::nullopt;
      std::string text = std::move(inbox->frames.front());
      inbox->frames.pop_front();
      return json::parse(text, nullptr, false);
    };
    auto end_socket = [&] {
      {
        std::lock_guard lk(mu);
        inbox->closed = true;
      }
      error_code ignored;
      s->shutdown(tcp::socket::shutdown_both, ignored);
      reader.join();
    };
    // ws.rs: the agent is built after the socket's first frame (a "connect" is answered first, and
    // may name the cwd); until its turn begins the session has no cancel token. A socket closed
    // meanwhile does not stop the build: the turn then begins and is cancelled at once (the close
    // is the first thing its forwarder reads, ws.rs 1066-1071), which stores its message with the
    // interrupted marker (agent.rs 1086-1091 records the message as the turn starts).
    auto first = next_frame(nullptr);
    if (!first) return end_socket();
    std::optional<json> pending;  // the first frame, when it was not a connect
    if (first->is_object() && first->value("type", "") == "connect") {
      if (auto c = first->find("cwd"); c != first->end() && c->is_string()) cwd = c->get<std::string>();
      send(json{{"type", "connected"}, {"message", "Connection established"}});
    } else {
      pending = std::move(*first);
    }
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return !hold_build || stopping; });
      if (stopping) {
        lk.unlock();
        return end_socket();
      }
    }
    // ws.rs 437-449, resolve_session_cwd: the folder must canonicalize (the agent's own workspace without one).
    if (cwd) {
      std::error_code fec;
      (void)std::filesystem::canonical(*cwd, fec);
      if (fec) {
        send(json{{"type", "error"},
                  {"message", fmt::format("cwd is not a usable directory ({}): {} (os error {})", *cwd, fec.message(), fec.value())},
                  {"code", "INVALID_CWD"}});
        return end_socket();
      }
    }
    // ws.rs 452-455 and needs_onboarding_ws_error; locales/en/cli.ftl channel-needs-quickstart-reply.
    if (options.needs_onboarding) {
      send(json{{"type", "error"},
                {"error", "needs_onboarding"},
                {"code", "NEEDS_ONBOARDING"},
                {"message", "This agent isn't fully set up yet. The operator needs to run Quickstart before I can reply."},
                {"url", "/onboard"}});
      return end_socket();
    }
    if (options.agent_init_error) {
      // ws.rs 473-497: the gateway closes with 1011 "Agent initialization failed" after the frame; the stand-in
      // ends the connection instead (its reader thread holds the socket's read side).
      send(json{{"type", "error"}, {"message", "Failed to initialise agent: " + *options.agent_init_error}, {"code", "AGENT_INIT_FAILED"}});
      return end_socket();
    }
    // ws.rs 505-509 and 545-553, agent.rs seed_history_with_event: the stored messages, cut to the cap.
    inbox->history = std::move(stored);
    if (auto trimmed = trim_history(inbox->history)) send(*trimmed);

    for (;;) {
      const bool first_frame = pending.has_value();
      std::optional<json> frame = std::exchange(pending, std::nullopt);
      if (!frame) frame = next_frame(nullptr);
      if (!frame) break;
      const std::string type = frame->is_object() ? frame->value("type", "") : "";
      if (type == "approval_response") {
        const std::string decision = frame->value("decision", "");
        if (frame->value("request_id", "").empty() || (decision != "approve" && decision != "deny" && decision != "always"))
          send(json{{"type", "error"},
                    {"message", "approval_response requires request_id and decision in {approve,deny,always}"},
                    {"code", "INVALID_APPROVAL_RESPONSE"}});
        continue;
      }
      if (type != "message") {
        send(json{{"type", "error"},
                  {"message", fmt::format("Unsupported message type \"{}\". Send {{\"type\":\"message\",\"content\":\"your text\"}}", type)},
                  {"code", "UNKNOWN_MESSAGE_TYPE"}});
        continue;
      }
      const std::string content = frame->value("content", "");
      if (content.empty()) {
        send(json{{"type", "error"}, {"message", "Message content cannot be empty"}, {"code", "EMPTY_CONTENT"}});
        continue;
      }
      // ws.rs 561-573 and 719-731: one turn of a session at a time, across sockets; the agent was
      // seeded before, so a turn that waited does not see the one it waited for.
      if (auto refused = acquire_session(session_id)) {
        send(*refused);
        // A first message's refusal ends the socket; a later one's leaves it open.
        if (first_frame) break;
        continue;
      }
      const bool open = run_turn(session_id, content, send, next_frame, *inbox);
      release_session(session_id);
      if (!open) break;
    }
    end_socket();
  }

  // history_trim.rs 47-122 trim_conversation_to_recent_turns: past the cap, the oldest whole turns (a user
  // message and what follows it) go, keeping at least the last; the frame that says so.
  std::optional<json> trim_history(std::vector<Message>& history) {
    if (history.size() <= options.max_history_messages) return std::nullopt;
    std::vector<size_t> turns;
    for (size_t i = 0; i < history.size(); ++i)
      if (history[i].role == "user") turns.push_back(i);
    if (turns.size() <= 1) return std::nullopt;
    size_t first_kept = turns[1], dropped_turns = 1;
    for (size_t t = 1; t < turns.size(); ++t) {
      first_kept = turns[t];
      dropped_turns = t;
      if (history.size() - turns[t] <= options.max_history_messages || t == turns.size() - 1) break;
    }
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(first_kept));
    // ws.rs history_trimmed_ws_frame; locales/en/cli.ftl history-trim-reason-message-cap.
    json frame{{"type", "history_trimmed"},
               {"dropped_messages", first_kept},
               {"kept_turns", turns.size() - dropped_turns},
               {"reason", "history message limit exceeded"}};
    std::lock_guard lk(mu);
    trim_frames.push_back(frame.dump());
    return frame;
  }

  // False when the socket went away during the turn.
  template <class Send, class Next>
  bool run_turn(const std::string& session, const std::string& content, Send& send, Next& next_frame, Inbox& inbox) {
    Turn t;
    size_t prior;
    {
      std::lock_guard lk(mu);
      prior = inbox.history.size();
      got_messages.push_back({session, content, inbox.history});
      running_turns.insert(session);
      cancelled_turns.erase(session);
      ++turns_begun;
    }
    if (script) t = script(content, session, prior);
    else t.chunks = {fmt::format("Reply {} in {}", prior / 2 + 1, session)};
    auto cancelled = [&] { return cancelled_turns.contains(session) || inbox.closed; };
    auto end_turn = [&] {
      std::lock_guard lk(mu);
      running_turns.erase(session);
    };
    std::string full;
    // Whether a tool call came: the words streamed before it belong to the provider call that made
    // it, which the session store does not keep (ws.rs 858-865 persist_conversation_messages keeps
    // chat messages only; agent.rs 2058-2111 replay_loop_messages makes that call's message an
    // AssistantToolCalls). In the stand-in every chunk comes before the tool calls.
    bool tool_called = false;
    auto aborted_turn = [&] {
      bool gone;
      {
        std::lock_guard lk(mu);
        gone = inbox.closed;
        running_turns.erase(session);
        // The gateway ended (stop, or SIGTERM to the program, which ZeroClaw's `gateway start` does
        // not handle: src/main.rs 4013-4021 and lib.rs 1469-1473 install no signal handler): the turn
        // is gone with the process, stored nowhere and answered with nothing.
        if (stopping) return false;
        aborted.push_back(session);
        // ws.rs 1247-1290, agent.rs 2667-2685 and 2940-2974, turn/mod.rs 794-805: the cancelled turn
        // stores its message and one assistant message, the words the cut provider call streamed and
        // the marker (locales/en/cli.ftl 905), or the marker alone when that call streamed none.
        const std::string partial = tool_called ? std::string() : full;
        const std::string marker(kInterrupted);
        remember(session, inbox, {{"user", content}, {"assistant", partial.empty() ? marker : partial + "\n\n" + marker}});
      }
      if (!gone) send(json{{"type", "aborted"}});
      return !gone;
    };
    auto is_cancelled = [&] {
      std::lock_guard lk(mu);
      return cancelled();
    };
    if (t.thinking) send(json{{"type", "thinking"}, {"content", "Thinking it over."}});
    for (const auto& c : t.chunks) {
      if (is_cancelled()) return aborted_turn();
      full += c;
      send(json{{"type", "chunk"}, {"content", c}});
    }
    std::vector<std::string> calls = t.commands;
    if (calls.empty() && t.tool) calls.push_back(t.command);
    for (const auto& command : calls) {
      const std::string call_id = "call_" + base::to_hex(base::random_bytes(4));
      json args{{"command", command}};
      bool allowed = true;
      bool listed;
      {
        std::lock_guard lk(mu);
        listed = inbox.always.contains("shell");
      }
      // The provider call that made the tool call has ended: its words go with it, also when the
      // turn is cancelled while the call's request waits. The cancel drains the request as a refusal
      // (ws.rs 1056-1064 drops the pending answer, ws_approval.rs 117-125 takes that as Deny,
      // approval_gate.rs 83 and 98-130 refuse the call), the tool round joins the history
      // (turn/mod.rs 1133-1139), the next iteration finds the turn cancelled (turn/mod.rs 487-491)
      // and, with no partial streamed since, the bare marker is its assistant message
      // (agent.rs 2940-2974).
      tool_called = true;
      // approval/mod.rs 203-207 approval_requirement: the session allowlist skips the prompt.
      if (t.approval && !listed) {
        const std::string request_id = base::uuid_v4();
        send(json{{"type", "approval_request"},
                  {"request_id", request_id},
                  {"tool", "shell"},
                  {"arguments_summary", "command: " + truncate_for_summary(command, 80)},
                  {"timeout_secs", t.approval_timeout_secs}});
        // ws_approval.rs 117-131 request_approval: no answer within timeout_secs (ws.rs 30 and 514-518:
        // 120 s) is a refusal, and so is a socket that closes meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(t.approval_timeout_secs);
        for (;;) {
          bool timed_out = false;
          auto f = next_frame([&] { return cancelled(); }, until, &timed_out);
          if (timed_out) {
            allowed = false;
            break;
          }
          if (!f) return aborted_turn();
          if (!f->is_object() || f->value("type", "") != "approval_response") continue;
          const std::string decision = f->value("decision", "");
          // ws.rs 1101-1109 process_chat_message: a decision outside approve/deny/always is no answer.
          if (decision != "approve" && decision != "deny" && decision != "always") continue;
          if (f->value("request_id", "") != request_id) continue;
          {
            std::lock_guard lk(mu);
            answers.push_back(decision);
            // approval/mod.rs 221-225 record_decision: "always" puts the tool on the allowlist.
            if (decision == "always") inbox.always.insert("shell");
          }
          allowed = decision != "deny";
          break;
        }
      }
      send(json{{"type", "tool_call"}, {"id", call_id}, {"name", "shell"}, {"args", args}});
      // turn/approval_gate.rs 98-99: a refused call's result.
      send(json{{"type", "tool_result"}, {"id", call_id}, {"name", "shell"}, {"output", allowed ? "README.md\nsrc" : "Denied by user."}});
    }
    if (t.hang) {
      for (;;) {
        auto f = next_frame([&] { return cancelled(); });
        if (!f) return aborted_turn();
      }
    }
    if (is_cancelled()) return aborted_turn();
    if (t.error_message) {
      {
        std::lock_guard lk(mu);
        // ws.rs 1440-1446: a failed turn stores what it added, its message and (turn/mod.rs 781-792)
        // the words the failing provider call streamed, marked (locales/en/cli.ftl 910); a call after
        // a tool call streamed none.
        std::vector<Message> added{{"user", content}};
        if (!tool_called && !full.empty()) added.push_back({"assistant", full + "\n\n" + std::string(kStreamInterrupted)});
        remember(session, inbox, added);
      }
      end_turn();
      send(json{{"type", "error"}, {"message", *t.error_message}, {"code", t.error_code}});
      return true;
    }
    {
      std::lock_guard lk(mu);
      remember(session, inbox, {{"user", content}, {"assistant", full}});
      running_turns.erase(session);
    }
    // ws.rs 1213-1217, agent.rs trim_history: a turn that grows the history past the cap trims it, and says so in the turn.
    if (auto trimmed = trim_history(inbox.history)) send(*trimmed);
    json done{{"type", "done"},
              {"full_response", full},
              {"input_tokens", t.input_tokens},
              {"output_tokens", t.output_tokens},
              {"tokens_used", t.input_tokens + t.output_tokens},
              {"cost_usd", t.cost_usd ? json(*t.cost_usd) : json(nullptr)},
              {"model", "claude-sonnet-4-5"},
              {"provider", "anthropic"},
              {"max_context_tokens", 200000},
              {"last_input_tokens", t.input_tokens}};
    send(done);
    return true;
  }

  // A turn's messages join the socket's agent history, and the session store's when it is on.
  // Caller holds `mu`.
  void remember(const std::string& session, Inbox& inbox, const std::vector<Message>& added) {
    // A gateway that ended keeps nothing more (see aborted_turn).
    if (stopping) return;
    inbox.history.insert(inbox.history.end(), added.begin(), added.end());
    // ws.rs 846-858: a session deleted while its turn ran is not made again.
    if (options.session_persistence && existing_sessions.contains(session)) {
      auto& kept = session_messages[session];
      kept.insert(kept.end(), added.begin(), added.end());
      save_sessions();
    }
  }

  // The session store in its file, written whole (a new file renamed over the old). Caller holds `mu`.
  void save_sessions() {
    if (options.sessions_file.empty()) return;
    json all = json::object();
    for (const auto& id : existing_sessions) all[id] = json::array();
    for (const auto& [id, messages] : session_messages) {
      if (!existing_sessions.contains(id)) continue;
      json list = json::array();
      for (const auto& m : messages) list.push_back(json{{"role", m.role}, {"content", m.content}});
      all[id] = std::move(list);
    }
    const std::string tmp = options.sessions_file + ".new";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << all.dump();
    std::error_code ec;
    std::filesystem::rename(tmp, options.sessions_file, ec);
  }
  void load_sessions() {
    if (options.sessions_file.empty()) return;
    std::ifstream in(options.sessions_file, std::ios::binary);
    if (!in) return;
    const json all = json::parse(in, nullptr, false);
    if (!all.is_object()) return;
    for (const auto& [id, list] : all.items()) {
      if (!list.is_array()) continue;
      existing_sessions.insert(id);
      auto& kept = session_messages[id];
      for (const auto& m : list)
        if (m.is_object()) kept.push_back({m.value("role", ""), m.value("content", "")});
    }
  }

  void stop() {
    if (tls) tls->stop();
    std::list<std::thread> joined;
    {
      std::lock_guard lk(mu);
      if (stopping) return;
      stopping = true;
      cv.notify_all();
      for (auto& s : sockets) {
        error_code ignored;
        s->shutdown(tcp::socket::shutdown_both, ignored);
      }
    }
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    if (accept_thread.joinable()) accept_thread.join();
    {
      std::lock_guard lk(mu);
      joined.swap(threads);
    }
    for (auto& t : joined) t.join();
    error_code ignored;
    acceptor.close(ignored);
  }
};

FakeZeroClawGateway::FakeZeroClawGateway(std::vector<std::string> agents, std::optional<std::string> pairing_code, uint16_t port)
    : FakeZeroClawGateway(std::move(agents), std::move(pairing_code), port, Options{}) {}

FakeZeroClawGateway::FakeZeroClawGateway(std::vector<std::string> agents, std::optional<std::string> pairing_code, uint16_t port,
                                         Options options)
    : impl_(std::make_shared<Impl>()) {
  impl_->agents = std::move(agents);
  impl_->options = std::move(options);
  impl_->load_sessions();
  // pairing.rs: with pairing off no code exists.
  if (impl_->options.require_pairing) impl_->pairing_code = std::move(pairing_code);
  const tcp::endpoint at(bind_address(impl_->options.host), port);
  // With TLS the gateway itself listens on a loopback port of its own, behind the TLS front.
  const tcp::endpoint plain_at = impl_->options.tls ? tcp::endpoint(at.address(), 0) : at;
  impl_->acceptor.open(plain_at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(plain_at);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->bound = at.address().to_string();
  if (impl_->options.tls) {
    impl_->tls = std::make_unique<TlsFront>(at, impl_->options.tls_cert_path, impl_->options.tls_key_path,
                                            impl_->acceptor.local_endpoint());
    impl_->port = impl_->tls->port();
  }
  impl_->accept_thread = std::thread([impl = impl_] { impl->accept_loop(); });
}

FakeZeroClawGateway::~FakeZeroClawGateway() { impl_->stop(); }

uint16_t FakeZeroClawGateway::port() const { return impl_->port; }
std::string FakeZeroClawGateway::bound_address() const { return impl_->bound; }
std::vector<FakeZeroClawGateway::Received> FakeZeroClawGateway::messages() const {
  std::lock_guard lk(impl_->mu);
  return impl_->got_messages;
}
std::vector<FakeZeroClawGateway::Message> FakeZeroClawGateway::session(const std::string& session_id) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->session_messages.find(session_id);
  return it == impl_->session_messages.end() ? std::vector<Message>{} : it->second;
}
void FakeZeroClawGateway::forget_sessions() {
  std::lock_guard lk(impl_->mu);
  impl_->session_messages.clear();
  impl_->existing_sessions.clear();
  impl_->save_sessions();
}
std::vector<std::string> FakeZeroClawGateway::trims() const {
  std::lock_guard lk(impl_->mu);
  return impl_->trim_frames;
}

void FakeZeroClawGateway::set_script(Script script) {
  std::lock_guard lk(impl_->mu);
  impl_->script = std::move(script);
}

void FakeZeroClawGateway::add_token(const std::string& token) {
  std::lock_guard lk(impl_->mu);
  impl_->tokens.insert(token);
}

std::vector<std::string> FakeZeroClawGateway::issued_tokens() const {
  std::lock_guard lk(impl_->mu);
  return impl_->issued;
}
std::vector<std::string> FakeZeroClawGateway::received() const {
  std::lock_guard lk(impl_->mu);
  return impl_->received;
}
std::vector<std::string> FakeZeroClawGateway::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}
std::vector<std::string> FakeZeroClawGateway::approval_answers() const {
  std::lock_guard lk(impl_->mu);
  return impl_->answers;
}
std::vector<std::string> FakeZeroClawGateway::aborted_sessions() const {
  std::lock_guard lk(impl_->mu);
  return impl_->aborted;
}
std::vector<std::string> FakeZeroClawGateway::abort_answers() const {
  std::lock_guard lk(impl_->mu);
  return impl_->abort_statuses;
}
std::vector<std::string> FakeZeroClawGateway::deleted_sessions() const {
  std::lock_guard lk(impl_->mu);
  return impl_->deleted;
}
size_t FakeZeroClawGateway::turns_begun() const {
  std::lock_guard lk(impl_->mu);
  return impl_->turns_begun;
}
std::optional<std::string> FakeZeroClawGateway::pairing_code() const {
  std::lock_guard lk(impl_->mu);
  return impl_->pairing_code;
}
void FakeZeroClawGateway::hold_agent_build(bool hold) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->hold_build = hold;
  }
  impl_->cv.notify_all();
}
void FakeZeroClawGateway::stop() { impl_->stop(); }

}  // namespace testing_support
