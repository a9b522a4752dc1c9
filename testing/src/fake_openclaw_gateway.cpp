/*
 * Plays a gateway over a loopback WebSocket: it challenges each client with a nonce, checks the
 * connect request that comes back, then answers agent and abort requests in JSON. Each connection
 * runs serve() on its own thread and keeps its runs in a local list. The reply function, piece
 * count, pause and log of received messages are shared between threads, and mu guards them. An
 * accepted agent request gets two responses under one id, an early acceptance and a final result,
 * with the reply streamed in pieces between them.
 */
#include "testing/fake_openclaw_gateway.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "base/ids.hpp"
#include "testing/fake_ws_server.hpp"

namespace testing_support {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// dist/client-info: GATEWAY_CLIENT_IDS and GATEWAY_CLIENT_MODES.
const std::set<std::string> kClientIds = {"webchat-ui", "openclaw-control-ui", "openclaw-browser-copilot", "openclaw-tui", "webchat",
                                          "cli", "gateway-client", "openclaw-macos", "openclaw-linux", "openclaw-ios",
                                          "openclaw-watchos", "openclaw-android", "node-host", "openclaw-worker", "test",
                                          "fingerprint", "openclaw-probe"};
const std::set<std::string> kClientModes = {"webchat", "cli", "ui", "backend", "node", "worker", "probe", "test"};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Swaps the two URL-safe characters for the standard ones and restores the dropped padding: a
// 32-byte key arrives as 43 characters and gains one '=', a 64-byte signature arrives as 86 and
// gains two.
std::optional<std::string> base64url_decode(std::string s) {
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (s.size() % 4) s += '=';
  auto d = base::base64_decode(s);
  if (!d) return std::nullopt;
  return *d;
}

// A missing path and a value that is not a string both come back as an empty string.
std::string str(const json& v, const char* ptr) {
  const json::json_pointer p(ptr);
  return v.contains(p) && v.at(p).is_string() ? v.at(p).get<std::string>() : std::string();
}

// The reason a connect is refused, or none. Texts as the gateway gives them.
std::optional<std::string> refuse(const json& req, const std::string& token, const std::string& nonce) {
  const json& p = req.value("params", json::object());
  for (const char* m : {"/client/id", "/client/mode"}) {
    const std::string v = str(p, m);
    const auto& allowed = std::string(m) == "/client/id" ? kClientIds : kClientModes;
    if (!allowed.contains(v)) return fmt::format("invalid connect params: at {}: must be equal to one of the allowed values", m);
  }
  // A device is optional, but once given it needs all five fields; d["signedAt"] below reads a
  // const object without a check and relies on this.
  if (p.contains("device")) {
    for (const char* f : {"id", "publicKey", "signature", "signedAt", "nonce"})
      if (!p["device"].contains(f)) return fmt::format("invalid connect params: at /device: must have required property '{}'", f);
  }
  // The client's range has to contain 4: 3 to 5 passes, 1 to 3 is refused, and so is a request
  // with neither bound, which reads as 0 to 0.
  const int lo = p.value("minProtocol", 0), hi = p.value("maxProtocol", 0);
  if (lo > 4 || hi < 4) return "protocol mismatch";
  if (str(p, "/auth/token") != token)
    return "unauthorized: gateway token mismatch (use this gateway's gateway.auth.token or pair the device)";
  if (!p.contains("device")) return std::nullopt;
  const json& d = p["device"];
  auto pub = base64url_decode(d.value("publicKey", ""));
  if (!pub || pub->size() != 32) return "device public key invalid";
  // The id is the hash of the 32 raw key bytes, not of their base64 text.
  if (d.value("id", "") != base::sha256_hex(*pub)) return "device identity mismatch";
  if (d.value("nonce", "") != nonce) return "device nonce mismatch";
  std::string scopes;
  for (const auto& s : p.value("scopes", json::array())) scopes += (scopes.empty() ? "" : ",") + s.get<std::string>();
  // The text the client must have signed, so field order and bars matter byte for byte. An absent
  // platform leaves an empty field, scopes are joined in the order sent, as in a,b, and signedAt
  // goes in as its JSON text. With this connection's nonce inside, a signature made for an earlier
  // connection does not verify.
  const std::string payload = fmt::format("v3|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", d.value("id", ""), str(p, "/client/id"), str(p, "/client/mode"),
                                          p.value("role", ""), scopes, d["signedAt"].dump(), str(p, "/auth/token"), nonce,
                                          str(p, "/client/platform"), str(p, "/client/deviceFamily"));
  auto sig = base64url_decode(d.value("signature", ""));
  if (!sig || !base::ed25519_verify(*pub, payload, *sig)) return "device signature invalid";
  return std::nullopt;
}

}  // namespace

struct FakeOpenClawGateway::Impl {
  std::string token;
  mutable std::mutex mu;
  std::function<std::string(const std::string&)> reply = [](const std::string& m) { return "reply to " + m; };
  size_t pieces = 1;
  std::chrono::milliseconds pause{0};
  std::vector<std::string> received;
  std::unique_ptr<FakeWsServer> server;

  void record(const std::string& text) {
    std::lock_guard lk(mu);
    received.push_back(text);
  }

  // One agent request in progress. next counts the pieces already sent, due is the earliest time
  // for the next step, and request_id is kept because the final response repeats it.
  struct Run {
    std::string id, session, request_id;
    std::vector<std::string> deltas;
    size_t next = 0;
    Clock::time_point due;
  };

  static json agent_event(const Run& r, const char* stream, json data) {
    return {{"type", "event"}, {"event", "agent"}, {"payload", {{"runId", r.id}, {"sessionKey", r.session}, {"stream", stream}, {"data", std::move(data)}}}};
  }

  void serve(FakeWsPeer& p) {
    const std::string nonce = base::uuid_v4();
    p.send_text(json{{"type", "event"}, {"event", "connect.challenge"}, {"payload", {{"nonce", nonce}, {"ts", now_ms()}}}}.dump());
    auto first = p.read(std::chrono::seconds(10));
    if (!first) return;
    record(*first);
    json connect = json::parse(*first, nullptr, false);
    if (auto why = refuse(connect, token, nonce)) {
      p.send_text(json{{"type", "res"}, {"id", connect.value("id", "")}, {"ok", false},
                       {"error", {{"code", "INVALID_REQUEST"}, {"message", *why}}}}.dump());
      // A WebSocket close reason holds at most 123 bytes, so it is cut; the full text has gone out
      // in the response above.
      p.close(1008, why->substr(0, 120));
      return;
    }
    p.send_text(json{{"type", "res"}, {"id", connect["id"]}, {"ok", true},
                     {"payload", {{"type", "hello-ok"}, {"protocol", 4}, {"auth", {{"role", "operator"}, {"scopes", connect["params"]["scopes"]}}}}}}
                    .dump());
    std::vector<Run> runs;
    for (;;) {
      auto wait = std::chrono::milliseconds(20'000);
      // Sleeps no longer than until the nearest due run: with runs due in 50 and 300 ms it waits
      // 50. An overdue run would give a negative time, so 1 ms is the floor.
      for (const auto& r : runs) wait = std::min(wait, std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(r.due - Clock::now())));
      auto m = p.read(wait);
      if (m) {
        record(*m);
        json req = json::parse(*m, nullptr, false);
        const std::string method = req.value("method", "");
        if (method == "agent") {
          Run r;
          r.id = str(req, "/params/idempotencyKey");
          r.session = str(req, "/params/sessionKey");
          r.request_id = req.value("id", "");
          std::string text;
          size_t pieces;
          {
            std::lock_guard lk(mu);
            // The callback runs with mu held, so it must not call set_reply() or received(), which
            // lock the same mutex.
            text = reply(str(req, "/params/message"));
            pieces = std::max<size_t>(pieces_or(1), 1);
          }
          // Rounds up, so the piece count is an upper limit: 10 bytes in 3 pieces are cut 4, 4, 2,
          // while 5 bytes in 4 pieces give only 2, 2, 1. An empty reply has no pieces, just the
          // ending after one pause.
          const size_t step = std::max<size_t>(1, (text.size() + pieces - 1) / pieces);
          for (size_t i = 0; i < text.size(); i += step) r.deltas.push_back(text.substr(i, step));
          p.send_text(json{{"type", "res"}, {"id", r.request_id}, {"ok", true},
                           {"payload", {{"runId", r.id}, {"sessionKey", r.session}, {"status", "accepted"}}}}.dump());
          p.send_text(agent_event(r, "lifecycle", {{"phase", "start"}}).dump());
          r.due = Clock::now() + pause_now();
          runs.push_back(std::move(r));
        } else if (method == "sessions.abort") {
          const std::string run_id = str(req, "/params/runId"), key = str(req, "/params/key");
          auto it = std::find_if(runs.begin(), runs.end(), [&](const Run& r) { return r.id == run_id && r.session == key; });
          if (it == runs.end()) {
            p.send_text(json{{"type", "res"}, {"id", req["id"]}, {"ok", true}, {"payload", {{"ok", true}, {"status", "no-active-run"}}}}.dump());
            continue;
          }
          p.send_text(agent_event(*it, "lifecycle", {{"phase", "end"}, {"status", "cancelled"}, {"aborted", true}}).dump());
          p.send_text(json{{"type", "res"}, {"id", req["id"]}, {"ok", true}, {"payload", {{"ok", true}, {"abortedRunId", run_id}, {"status", "aborted"}}}}.dump());
          // The aborted agent request still gets its final response, after the abort's own. It
          // needs the run's request_id, so the erase comes last.
          p.send_text(json{{"type", "res"}, {"id", it->request_id}, {"ok", true},
                           {"payload", {{"runId", run_id}, {"status", "timeout"}, {"summary", "aborted"}}}}.dump());
          runs.erase(it);
        } else {
          p.send_text(json{{"type", "res"}, {"id", req.value("id", "")}, {"ok", false},
                           {"error", {{"code", "INVALID_REQUEST"}, {"message", "unknown method: " + method}}}}.dump());
        }
      } else if (runs.empty()) {
        return;  // the client went (or stayed silent with nothing to do)
      }
      // Each due run takes one step a pass, a piece or its ending, so several runs interleave. Two
      // pieces with a 100 ms pause go out at about 100 and 200 ms, the ending at about 300.
      for (auto it = runs.begin(); it != runs.end();) {
        if (Clock::now() < it->due) {
          ++it;
          continue;
        }
        std::string so_far;
        for (size_t i = 0; i < it->next; ++i) so_far += it->deltas[i];
        if (it->next < it->deltas.size()) {
          // The event carries both forms: after "ab", the piece "cd" is sent with text "abcd" and
          // delta "cd".
          so_far += it->deltas[it->next];
          p.send_text(agent_event(*it, "assistant", {{"text", so_far}, {"delta", it->deltas[it->next]}}).dump());
          ++it->next;
          it->due = Clock::now() + pause_now();
          ++it;
          continue;
        }
        p.send_text(agent_event(*it, "lifecycle", {{"phase", "end"}, {"aborted", false}}).dump());
        p.send_text(json{{"type", "res"}, {"id", it->request_id}, {"ok", true},
                         {"payload", {{"runId", it->id}, {"status", "ok"}, {"summary", "completed"},
                                      {"result", {{"payloads", json::array({{{"text", so_far}}})},
                                                  {"meta", {{"durationMs", 42}, {"agentMeta", {{"usage", {{"input", 12}, {"output", 3}}}}}}}}}}}}
                        .dump());
        it = runs.erase(it);
      }
    }
  }
  // Reads pieces without locking, so the caller holds mu; pause_now() locks for itself and must be
  // called without it.
  size_t pieces_or(size_t d) const { return pieces ? pieces : d; }
  std::chrono::milliseconds pause_now() {
    std::lock_guard lk(mu);
    return pause;
  }
};

FakeOpenClawGateway::FakeOpenClawGateway(std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  // Comes last, because a client may connect at once and serve() reads token without a lock.
  impl_->server = std::make_unique<FakeWsServer>([impl = impl_.get()](FakeWsPeer& p) { impl->serve(p); });
}

// Stops the server and joins its threads while the rest of Impl still exists, since the script
// holds a plain pointer to it.
FakeOpenClawGateway::~FakeOpenClawGateway() { impl_->server.reset(); }

uint16_t FakeOpenClawGateway::port() const { return impl_->server->port(); }

// A new reply and piece count apply from the next agent request; a new pause also reaches runs in
// progress, once their current wait is over.
void FakeOpenClawGateway::set_reply(std::function<std::string(const std::string&)> reply, size_t pieces, std::chrono::milliseconds pause) {
  std::lock_guard lk(impl_->mu);
  impl_->reply = std::move(reply);
  impl_->pieces = pieces;
  impl_->pause = pause;
}

std::vector<std::string> FakeOpenClawGateway::received() const {
  std::lock_guard lk(impl_->mu);
  return impl_->received;
}

}  // namespace testing_support
