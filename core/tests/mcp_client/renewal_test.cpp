// Renewing kept tokens at the start-up's connect when the authorization server is down for a
// while: refused connections, silence, a 503 and at last a refused grant. Only the refused grant
// forgets the tokens; each of the others fails the connect with the server "could not be reached",
// and the next connect renews again. Also what an error answer is summed up as, and when tokens
// are due for renewal.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/mcp_client/oauth.hpp"
#include "core/mcp_client/runtime.hpp"
#include "core/mcp_client/transport.hpp"
#include "sign_in_server.hpp"
#include "testing/free_port.hpp"

namespace mcp_client_renewal_test {
namespace {

using namespace std::chrono_literals;
namespace oauth = kivo::mcp_client::oauth;
using kivo::mcp_client::McpClientRuntimeManager;
using Json = nlohmann::json;

using sign_in_test::MemoryStore;

// An authorization server's token endpoint as RFC 6749 gives it (section 3.2: a form POST; section
// 5.1: the JSON token answer; section 5.2: the JSON error answer, 400 with "error"), its metadata
// as RFC 8414 section 3 gives it, on one loopback port, in the states of a server down for a
// while: not listening (connections refused), listening and never answering, 503 with an HTML page,
// up, and refusing the refresh token ("invalid_grant").
class AuthorizationServer {
 public:
  enum class State { Down, Silent, Unavailable, Up, RefusingGrant };

  AuthorizationServer() : port_(testing_support::free_port()) {}
  ~AuthorizationServer() { stop(); }

  void set(State s) {
    if (s == State::Down) {
      stop();
    } else if (!svr_) {
      start();
    }
    std::lock_guard lk(mu_);
    state_ = s;
    cv_.notify_all();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string token_endpoint() const { return base() + "/token"; }
  std::atomic<int> refresh_requests{0};
  std::atomic<int> token_requests{0};  // every request of the token endpoint, answered or not
  // The refresh token the server takes ("rt1" becomes "at2" with "rt2").
  std::string valid_refresh_token = "rt1";

 private:
  void start() {
    svr_ = std::make_unique<httplib::Server>();
    svr_->set_keep_alive_max_count(1);
    svr_->Get("/.well-known/oauth-authorization-server", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Json{{"issuer", base()}, {"authorization_endpoint", base() + "/authorize"}, {"token_endpoint", token_endpoint()},
                           {"code_challenge_methods_supported", {"S256"}}}
                          .dump(),
                      "application/json");
    });
    svr_->Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      ++token_requests;
      std::unique_lock lk(mu_);
      if (state_ == State::Silent) {
        // Takes the request and never answers it (until the state changes or the server stops).
        cv_.wait_for(lk, 30s, [&] { return state_ != State::Silent || stopping_; });
        return;
      }
      if (req.get_param_value("grant_type") == "refresh_token") ++refresh_requests;
      if (state_ == State::Unavailable) {
        res.status = 503;
        res.set_content("<html><head><title>503 Service Temporarily Unavailable</title></head><body>down</body></html>", "text/html");
        return;
      }
      if (state_ == State::RefusingGrant || req.get_param_value("refresh_token") != valid_refresh_token) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant","error_description":"the refresh token was revoked"})", "application/json");
        return;
      }
      res.set_content(R"({"access_token":"at2","token_type":"Bearer","expires_in":3600,"refresh_token":"rt2"})", "application/json");
    });
    if (!svr_->bind_to_port("127.0.0.1", port_)) ADD_FAILURE() << "could not listen again on " << port_;
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
  }
  void stop() {
    if (!svr_) return;
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    svr_->stop();
    thread_.join();
    svr_.reset();
    std::lock_guard lk(mu_);
    stopping_ = false;
  }

  int port_ = 0;
  std::unique_ptr<httplib::Server> svr_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Down;
  bool stopping_ = false;
};

// An MCP server that takes only one access token ("at2") and refuses every other with 401. With
// sessions, it names one at the initialize ("Mcp-Session-Id", as the streamable HTTP transport of
// MCP 2025-11-25 gives it) and takes its DELETE, answering it or, while `hold_close`, not.
class McpServer {
 public:
  explicit McpServer(std::string token = "at2", bool sessions = false) : token_(std::move(token)) {
    svr_.set_keep_alive_max_count(1);
    svr_.Post("/mcp", [this, sessions](const httplib::Request& req, httplib::Response& res) {
      ++posts;
      if (req.get_header_value("Authorization") != "Bearer " + accepted()) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return;
      }
      const Json msg = Json::parse(req.body);
      if (!msg.contains("id")) {
        res.status = 202;
        return;
      }
      const Json result = msg["method"] == "initialize"
                              ? Json{{"protocolVersion", "2025-11-25"}, {"capabilities", {{"tools", Json::object()}}},
                                     {"serverInfo", {{"name", "s"}, {"version", "1"}}}}
                              : Json{{"tools", Json::array()}};
      if (sessions && msg["method"] == "initialize") res.set_header("Mcp-Session-Id", "session-1");
      res.set_content(Json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump(), "application/json");
    });
    svr_.Delete("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lk(mu_);
      closes.push_back(req.get_header_value("Authorization"));
      cv_.wait_for(lk, 30s, [&] { return !hold_close || stopping_; });
      res.status = 200;
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~McpServer() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  // The Authorization header of each DELETE, as it came.
  std::vector<std::string> closes_seen() {
    std::lock_guard lk(mu_);
    return closes;
  }
  std::atomic<bool> hold_close{false};
  std::atomic<int> posts{0};  // every request it was sent
  // The one access token taken from now on.
  void accept(std::string token) {
    std::lock_guard lk(mu_);
    token_ = std::move(token);
  }

 private:
  std::string accepted() {
    std::lock_guard lk(mu_);
    return token_;
  }
  std::string token_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> closes;
  bool stopping_ = false;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

TEST(McpRenewal, OnlyARefusedGrantForgetsTheTokensAndTheNextConnectRenewsAfterABlip) {
  using State = AuthorizationServer::State;
  AuthorizationServer as;
  McpServer mcp;
  McpClientRuntimeManager rt;
  auto store = std::make_shared<MemoryStore>();
  std::atomic<int64_t> clock{1'000'000};
  // Signed in an hour ago, by a registered client; the access token has just expired.
  store->text = oauth::to_json_text(oauth::StoredAuthorization{
      as.base(), as.token_endpoint(), oauth::ClientRegistration{"cid", std::nullopt, "none", ""},
      oauth::Tokens{"at1", "Bearer", "rt1", clock - 1, "", "ada@example.com", clock - 3601}, ""});
  // Each connect as the start-up makes it: nobody watching, a fresh authorizer over the kept store.
  const auto connect = [&] {
    oauth::Options o;
    o.attended = false;
    o.open_browser = [](const std::string&) -> kivo::HvExpected<void> { return kivo::hv_message("no browser at start-up"); };
    o.server_name = "Linear";
    o.store = store;
    o.board = rt.sign_ins();
    o.board_key = "linear";
    o.step_timeout = 1s;
    o.now = [&] { return clock.load(); };
    (void)rt.disconnect("linear");
    return rt.connect_http("linear", mcp.url(), {}, std::make_shared<oauth::Authorizer>(mcp.url(), std::move(o)));
  };

  // Each failure said once, as it happened: not reached, not answered, or answered with an error.
  struct Blip {
    const char* name;
    State state;
    const char* detail;  // what the failure says of the address
  };
  const Blip blips[] = {
      {"refused connections", State::Down, " could not be reached"},
      {"silence", State::Silent, " did not answer within 1 s"},
      {"a 503", State::Unavailable, " answered 503: 503 Service Temporarily Unavailable"},
  };
  for (const Blip& blip : blips) {
    SCOPED_TRACE(blip.name);
    as.set(blip.state);
    auto r = connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "The sign-in to Linear could not be renewed: its authorization server at " + as.token_endpoint() +
                                         blip.detail + ". The sign-in is kept, and the next connect renews it");
    const auto kept = store->kept();
    ASSERT_TRUE(kept.tokens) << "the tokens were forgotten";
    EXPECT_FALSE(kept.renewal_refused);
    EXPECT_EQ(kept.tokens->refresh_token, "rt1");
    EXPECT_FALSE(rt.sign_ins()->pending("linear")) << "the renewal was left on the board";
  }

  // Back up: the next connect renews, and the renewed tokens are kept.
  as.set(State::Up);
  ASSERT_TRUE(connect()) << "the connect after the blip did not renew";
  EXPECT_TRUE(rt.is_connected("linear"));
  auto renewed = store->kept();
  ASSERT_TRUE(renewed.tokens);
  EXPECT_EQ(renewed.tokens->access_token, "at2");
  EXPECT_EQ(renewed.tokens->refresh_token, "rt2");
  EXPECT_EQ(renewed.tokens->account, "ada@example.com");

  // An hour on, the server has revoked the refresh token: the tokens go, and the connect waits for
  // the user's sign-in.
  clock += 3600;
  as.set(State::RefusingGrant);
  const int asked = as.refresh_requests;
  auto refused = connect();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find(std::string(oauth::kSignInToContinue)), std::string::npos) << refused.error().to_string();
  EXPECT_EQ(as.refresh_requests, asked + 1);
  const auto forgotten = store->kept();
  EXPECT_FALSE(forgotten.tokens) << "a refused grant kept the tokens";
  EXPECT_EQ(forgotten.ended_account, "ada@example.com");
  EXPECT_TRUE(forgotten.renewal_refused);
  ASSERT_TRUE(forgotten.client) << "the registered client went with the tokens";
}

// The card's Cancel, or Kivo quitting, ends a renewal whose authorization server hangs: the
// connect fails "Sign-in cancelled" with the tokens kept, and its request, whose token has run
// out, is not sent. After the quit's, a renewal that begins ends as it begins, asking nothing.
TEST(McpRenewal, ACancelOfTheRenewalEndsItAtOnceAndKeepsTheTokens) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "Kivo quits" : "the card's Cancel");
    AuthorizationServer as;
    as.set(AuthorizationServer::State::Silent);
    McpServer mcp;
    McpClientRuntimeManager rt;
    auto store = std::make_shared<MemoryStore>();
    store->text = oauth::to_json_text(oauth::StoredAuthorization{as.base(), as.token_endpoint(), oauth::ClientRegistration{"cid", std::nullopt, "none", ""},
                                                                 oauth::Tokens{"at1", "Bearer", "rt1", 10, "", "", 0}, ""});
    oauth::Options o;
    o.attended = false;
    o.store = store;
    o.board = rt.sign_ins();
    o.board_key = "k";
    o.server_name = "Linear";
    o.step_timeout = 60s;
    std::optional<kivo::HvExpected<void>> done;
    std::thread connecting([&] { done = rt.connect_http("k", mcp.url(), {}, std::make_shared<oauth::Authorizer>(mcp.url(), o)); });
    // On the board from its first request, with the step's words.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!rt.sign_ins()->pending("k") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(rt.sign_ins()->pending("k"));
    EXPECT_EQ(rt.sign_ins()->pending("k")->prompt(), "Renewing the sign-in to Linear");
    if (quit) rt.sign_ins()->close();
    else ASSERT_TRUE(rt.sign_ins()->cancel("k"));
    connecting.join();
    ASSERT_TRUE(done && !*done);
    EXPECT_TRUE(done->error().to_string().ends_with("Sign-in cancelled")) << done->error().to_string();
    EXPECT_TRUE(store->kept().tokens);
    EXPECT_EQ(mcp.posts, 0) << "the request went out with the token that had run out";
    if (!quit) continue;
    const int asked = as.token_requests;
    auto again = rt.connect_http("k", mcp.url(), {}, std::make_shared<oauth::Authorizer>(mcp.url(), o));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().to_string().ends_with("Sign-in cancelled")) << again.error().to_string();
    EXPECT_EQ(as.token_requests, asked) << "a renewal begun after the quit asked its server";
    EXPECT_EQ(mcp.posts, 0);
    EXPECT_FALSE(rt.sign_ins()->pending("k"));
  }
}

// Requests that find the tokens due together wait for one renewal; when the authorization server
// never answers it, they all take its failure and go out with the kept token, rather than each
// asking again in turn (the last would wait once per request).
TEST(McpRenewal, RequestsThatWaitedForAFailedRenewalShareItsAnswer) {
  AuthorizationServer as;
  as.set(AuthorizationServer::State::Silent);
  auto store = std::make_shared<MemoryStore>();
  // An hour's token with five minutes left: due, and still good.
  store->text = oauth::to_json_text(oauth::StoredAuthorization{as.base(), as.token_endpoint(), oauth::ClientRegistration{"cid", std::nullopt, "none", ""},
                                                               oauth::Tokens{"at1", "Bearer", "rt1", 1'000'300, "", "", 996'700}, ""});
  std::atomic<int> clock_reads{0};
  oauth::Options o;
  o.attended = false;
  o.store = store;
  o.server_name = "Linear";
  o.step_timeout = 60s;
  o.now = [&] {
    ++clock_reads;
    return int64_t{1'000'000};
  };
  auto authorizer = std::make_shared<oauth::Authorizer>("http://127.0.0.1:1/mcp", std::move(o));
  constexpr int kRequests = 4;
  std::vector<std::optional<std::string>> sent(kRequests);
  std::vector<std::thread> requests;
  const int reads_before = clock_reads;
  for (int i = 0; i < kRequests; ++i) requests.emplace_back([&, i] { sent[i] = authorizer->authorization().value_or(std::nullopt); });
  // The first renewal is held by the silent server, the other requests have found the tokens due
  // (and wait for their turn); then the server fails it.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while ((as.token_requests < 1 || clock_reads - reads_before < kRequests) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(as.token_requests, 1);
  std::this_thread::sleep_for(200ms);  // the waiting requests reach the renewal's turn
  as.set(AuthorizationServer::State::Unavailable);
  for (auto& t : requests) t.join();
  for (const auto& s : sent) EXPECT_EQ(s, std::optional<std::string>("Bearer at1"));
  EXPECT_EQ(as.token_requests, 1) << "each waiting request renewed again";
  EXPECT_EQ(store->kept().tokens->refresh_token, "rt1");
}

// Signed in with tokens that expire at `expires`, kept in `store`, against the silent authorization
// server `as`: a connect as the start-up makes it (nobody watching).
std::shared_ptr<oauth::Authorizer> signed_in(const AuthorizationServer& as, const McpServer& mcp, const std::shared_ptr<MemoryStore>& store,
                                             std::atomic<int64_t>& clock, const std::string& token, const std::string& key,
                                             McpClientRuntimeManager& rt) {
  store->text = oauth::to_json_text(oauth::StoredAuthorization{as.base(), as.token_endpoint(), oauth::ClientRegistration{"cid", std::nullopt, "none", ""},
                                                               oauth::Tokens{token, "Bearer", "rt1", clock + 3600, "", "", clock.load()}, ""});
  oauth::Options o;
  o.attended = false;
  o.store = store;
  o.board = rt.sign_ins();
  o.board_key = key;
  o.server_name = key;
  o.step_timeout = 60s;
  o.now = [&clock] { return clock.load(); };
  return std::make_shared<oauth::Authorizer>(mcp.url(), std::move(o));
}

// The session's close goes with the token held, expired or not: closing never renews it, so a
// hanging authorization server holds up neither a Disconnect nor a quit, and the kept sign-in is
// left as it was. A server that does not answer the close is let go within the close's bound.
TEST(McpRenewal, AClosePastTheTokensEndSendsTheHeldTokenAndRenewsNothing) {
  AuthorizationServer as;
  as.set(AuthorizationServer::State::Silent);
  McpServer mcp("at1", true);
  McpClientRuntimeManager rt;
  auto store = std::make_shared<MemoryStore>();
  std::atomic<int64_t> clock{1'000'000};
  auto authorizer = signed_in(as, mcp, store, clock, "at1", "linear", rt);
  ASSERT_TRUE(rt.connect_http("linear", mcp.url(), {}, authorizer));
  const std::optional<std::string> kept = store->text;
  // An hour and more on: the token has expired, and its authorization server takes requests and
  // never answers them.
  clock += 7200;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(rt.disconnect("linear"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, kivo::mcp_client::kCloseTimeout) << "the close waited on something";
  EXPECT_EQ(mcp.closes_seen(), std::vector<std::string>{"Bearer at1"});
  EXPECT_EQ(as.token_requests, 0) << "the close renewed the token";
  EXPECT_EQ(store->text, kept) << "the close changed the kept sign-in";
  EXPECT_FALSE(rt.sign_ins()->pending("linear"));

  // Connected again while the token is good, and the server now holds the close without answering.
  clock -= 7200;
  ASSERT_TRUE(rt.connect_http("linear", mcp.url(), {}, authorizer));
  clock += 7200;
  mcp.hold_close = true;
  auto held = rt.disconnect("linear");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().to_string(), "Disconnected, but the server did not answer its close within 3 s");
  EXPECT_FALSE(rt.is_connected("linear"));
  EXPECT_EQ(as.token_requests, 0);
}

// A quit closes every session at once, each within the close's bound: with expired tokens, a
// silent authorization server and a server that never answers its close, the runtime's shutdown
// ends within the application's teardown bound (10 s), nothing renewed and every sign-in as kept.
TEST(McpRenewal, AQuitWithExpiredTokensAndSilentServersEndsWithinTheTeardownBound) {
  AuthorizationServer as;
  as.set(AuthorizationServer::State::Silent);
  constexpr int kConnections = 5;
  std::vector<std::unique_ptr<McpServer>> servers;
  std::vector<std::shared_ptr<MemoryStore>> stores;
  std::atomic<int64_t> clock{1'000'000};
  McpClientRuntimeManager rt;
  for (int i = 0; i < kConnections; ++i) {
    servers.push_back(std::make_unique<McpServer>("at1", true));
    stores.push_back(std::make_shared<MemoryStore>());
    const std::string key = "i" + std::to_string(i);
    ASSERT_TRUE(rt.connect_http(key, servers.back()->url(), {}, signed_in(as, *servers.back(), stores.back(), clock, "at1", key, rt)));
    servers.back()->hold_close = true;
  }
  std::vector<std::optional<std::string>> kept;
  for (const auto& s : stores) kept.push_back(s->text);
  clock += 7200;
  const auto began = std::chrono::steady_clock::now();
  rt.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "the quit outlived the teardown bound";
  EXPECT_TRUE(rt.list_connected().empty());
  EXPECT_EQ(as.token_requests, 0) << "the quit renewed a token";
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(servers[i]->closes_seen(), std::vector<std::string>{"Bearer at1"}) << i;
    EXPECT_EQ(stores[i]->text, kept[i]) << "the quit changed sign-in " << i;
  }
}

// A live connection whose tokens fall due while the authorization server is down: the call goes
// out with the kept token, and when the server refuses it the call fails with the renewal's own
// words (nothing of Kivo's before them); the failure stays on the board for the card until a
// renewal succeeds.
TEST(McpRenewal, ALiveConnectionsFailedRenewalIsOnTheBoardUntilItRenews) {
  AuthorizationServer as;
  as.set(AuthorizationServer::State::Up);
  McpServer mcp("at2");
  McpClientRuntimeManager rt;
  auto store = std::make_shared<MemoryStore>();
  std::atomic<int64_t> clock{1'000'000};
  oauth::Options o;
  o.attended = false;
  o.store = store;
  o.board = rt.sign_ins();
  o.board_key = "linear";
  o.server_name = "Linear";
  o.step_timeout = 1s;
  o.now = [&clock] { return clock.load(); };
  // Connected with the renewed token "at2" (the kept one, "at1", had expired).
  store->text = oauth::to_json_text(oauth::StoredAuthorization{as.base(), as.token_endpoint(), oauth::ClientRegistration{"cid", std::nullopt, "none", ""},
                                                               oauth::Tokens{"at1", "Bearer", "rt1", clock - 1, "", "", clock - 3601}, ""});
  ASSERT_TRUE(rt.connect_http("linear", mcp.url(), {}, std::make_shared<oauth::Authorizer>(mcp.url(), std::move(o))));
  EXPECT_FALSE(rt.sign_ins()->renewal_failure("linear"));
  // An hour on "at2" is due; its authorization server is down, and the MCP server refuses "at2".
  clock += 3600;
  as.set(AuthorizationServer::State::Down);
  mcp.accept("at3");
  auto call = rt.call_tool("linear", "echo", std::nullopt);
  ASSERT_FALSE(call);
  // A live connection's words say nothing of a next connect: its next call asks again.
  const std::string words = "The sign-in to Linear could not be renewed: its authorization server at " + as.token_endpoint() +
                            " could not be reached. The sign-in is kept, and the next call tries again";
  EXPECT_EQ(call.error().to_string(), words);
  EXPECT_EQ(rt.sign_ins()->renewal_failure("linear"), words);
  EXPECT_EQ(store->kept().tokens->refresh_token, "rt2");
  // Up again, and the server takes the renewed token again: the next call renews, and the board
  // no longer speaks of a failure.
  as.valid_refresh_token = "rt2";
  as.set(AuthorizationServer::State::Up);
  mcp.accept("at2");
  (void)rt.call_tool("linear", "echo", std::nullopt);
  EXPECT_FALSE(rt.sign_ins()->renewal_failure("linear"));
}

TEST(McpRenewal, TokensAreDueWithinATenthOfTheirLifetime) {
  struct Case {
    const char* name;
    std::optional<int64_t> issued, expires;
    int64_t now;
    bool due;
  };
  const Case cases[] = {
      {"an hour's token, 7 minutes left", 0, 3600, 3600 - 420, false},
      {"an hour's token, 5 minutes left", 0, 3600, 3600 - 300, true},
      {"a 20 s token, 3 s left", 0, 20, 17, false},
      {"a 20 s token, 2 s left", 0, 20, 18, true},
      {"lifetime unknown, before its end", std::nullopt, 100, 99, false},
      {"lifetime unknown, at its end", std::nullopt, 100, 100, true},
      {"no end", std::nullopt, std::nullopt, 1'000'000, false},
  };
  for (const Case& c : cases) {
    oauth::Tokens t;
    t.issued_at = c.issued;
    t.expires_at = c.expires;
    EXPECT_EQ(oauth::renewal_due(t, c.now), c.due) << c.name;
  }
}

// A token answer's "expires_in" as the token's lifetime, held to between 10 seconds and 10 years:
// a number past what the clock holds, or below zero, never makes a token due on every request.
TEST(McpRenewal, ALifetimeIsHeldToASaneRange) {
  std::string answer;
  httplib::Server svr;
  svr.Post("/token", [&](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::jthread serving([&] { svr.listen_after_bind(); });
  struct Stop {
    httplib::Server& svr;
    ~Stop() { svr.stop(); }
  } stop{svr};
  constexpr int64_t kNow = 1'800'000'000, kTenYears = 10LL * 365 * 24 * 3600;
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"3600", 3600},
      {"20", 20},
      {"3600.9", 3600},
      {"0", 10},
      {"-5", 10},
      {"9223372036854775807", kTenYears},
      {"18446744073709551615", kTenYears},
      {"1e300", kTenYears},
      {"\"3600\"", std::nullopt},
  };
  for (const auto& [expires_in, lifetime] : cases) {
    answer = R"({"access_token":"a","token_type":"Bearer","expires_in":)" + expires_in + "}";
    auto t = oauth::request_tokens("http://127.0.0.1:" + std::to_string(port) + "/token", oauth::ClientRegistration{"c"}, "none",
                                   {{"grant_type", "refresh_token"}}, kNow);
    ASSERT_TRUE(t) << expires_in << ": " << t.error().to_string();
    EXPECT_EQ(t->expires_at ? std::optional(*t->expires_at - kNow) : std::nullopt, lifetime) << expires_in;
    EXPECT_FALSE(oauth::renewal_due(*t, kNow + 1)) << expires_in;
  }
}

TEST(McpRenewal, AnErrorAnswerIsSummedUpInALine) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error":"invalid_grant","error_description":"revoked"})", "invalid_grant (revoked)"},
      {R"({"error":{"code":"token_expired","message":"The token has expired"}})", "token_expired (The token has expired)"},
      {R"({"message":"Internal error: stale session token"})", "Internal error: stale session token"},
      {"<!DOCTYPE html><html><head>\n<title>\n  502 Bad\n Gateway </title></head><body><h1>x</h1></body></html>", "502 Bad Gateway"},
      {"sign in first\n", "sign in first"},
      {"<html><body>no title</body></html>", ""},
      {R"({"ok":false})", ""},
  };
  for (const auto& [body, summary] : cases) EXPECT_EQ(oauth::answer_summary(body), summary) << body;
  EXPECT_TRUE(oauth::grant_refused("invalid_grant"));
  EXPECT_FALSE(oauth::grant_refused("invalid_request"));
  EXPECT_FALSE(oauth::grant_refused("temporarily_unavailable"));
}

}  // namespace
}  // namespace mcp_client_renewal_test
