// A sign-in that waits for the user's browser, against the MCP TypeScript SDK's example server
// started with OAuth (testing/npm: @modelcontextprotocol/sdk's examples/server/simpleStreamableHttp
// with --oauth and its in-memory authorization server): while the browser step has not come back
// the board shows the server and the address, Cancel ends the connect at once; once connected, a
// call the server refuses fails at once with the address instead of waiting for the browser; an
// authorization server that does not answer fails the connect at once, named.
#include <atomic>
#include <thread>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/process.hpp"
#include "core/events/events.hpp"
#include "core/mcp_client/oauth.hpp"
#include "core/mcp_client/runtime.hpp"
#include "sign_in_server.hpp"
#include "support.hpp"
#include "testing/free_port.hpp"
#include "testing/wait.hpp"

namespace mcp_client_sign_in_test {
namespace {

using namespace std::chrono_literals;
using kivo::mcp_client::McpClientRuntimeManager;
namespace oauth = kivo::mcp_client::oauth;

std::filesystem::path example_server() {
  return mcp_client_test::npm_dir() / "node_modules/@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js";
}

// The SDK's example server with OAuth on two free ports, until destroyed.
class ExampleOAuthServer {
 public:
  ExampleOAuthServer() : mcp_port_(testing_support::free_port()), auth_port_(testing_support::free_port()) { start(); }
  void start() {
    base::ProcessOptions po;
    po.argv = {"node", example_server().string(), "--oauth"};
    po.env_set = {{"MCP_PORT", std::to_string(mcp_port_)}, {"MCP_AUTH_PORT", std::to_string(auth_port_)}};
    po.stdout_mode = base::Stdio::Null;
    po.stderr_mode = base::Stdio::Null;
    auto p = base::Process::spawn(po);
    ASSERT_TRUE(p) << p.error().message;
    process_ = std::make_unique<base::Process>(std::move(*p));
    ASSERT_TRUE(testing_support::eventually(
        [&] { return testing_support::accepts_connections(mcp_port_) && testing_support::accepts_connections(auth_port_); }, 30s))
        << "the example server did not start listening";
  }
  // A new process on the same ports: every token and client the old one issued is unknown to it.
  void restart() {
    process_.reset();
    ASSERT_TRUE(testing_support::eventually([&] { return !testing_support::accepts_connections(mcp_port_); }, 10s));
    start();
  }
  std::string url() const { return "http://localhost:" + std::to_string(mcp_port_) + "/mcp"; }
  std::string authorize_prefix() const { return "http://localhost:" + std::to_string(auth_port_) + "/authorize?"; }

 private:
  uint16_t mcp_port_, auth_port_;
  std::unique_ptr<base::Process> process_;
};

// What the user's browser does with the address Kivo opens: its one-use page redirects to the
// authorization server (the example's approves at once), whose redirect goes back to our loopback
// listener with the page's cookie.
void follow_in_browser(const std::string& url) {
  base::http::Options o;
  o.max_redirects = 5;
  o.cookies_within_request = true;
  auto done = base::http::Client(o).fetch(base::http::Request{.url = url});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->status, 200) << done->body;
}

std::shared_ptr<oauth::Authorizer> authorizer(McpClientRuntimeManager& rt, const std::string& url,
                                              std::function<kivo::HvExpected<void>(const std::string&)> browser) {
  oauth::Options o;
  o.open_browser = std::move(browser);
  o.server_name = "Example";
  o.board = rt.sign_ins();
  o.board_key = "ex";
  return std::make_shared<oauth::Authorizer>(url, std::move(o));
}

// The core events of sign-ins, as the application's callback receives them, while alive.
class SignInEvents {
 public:
  SignInEvents() { kivo::events::callback::register_callback(&record); }
  ~SignInEvents() { kivo::events::callback::unregister_callback(); }
  static std::vector<std::pair<std::string, nlohmann::json>> seen() {
    std::lock_guard lk(mu());
    return log();
  }

 private:
  static void record(const char* name, const char* payload) {
    std::string n(name);
    if (!n.starts_with("mcp_sign_in_")) return;
    std::lock_guard lk(mu());
    log().emplace_back(n, nlohmann::json::parse(payload)["data"]);
  }
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<std::string, nlohmann::json>>& log() {
    static std::vector<std::pair<std::string, nlohmann::json>> l;
    return l;
  }
  struct Clear {
    Clear() {
      std::lock_guard lk(mu());
      log().clear();
    }
  } clear_;
};

// The board's own events: a wait starts, a later sign-in of the same key replaces it (started again,
// the earlier one's end no longer ends anything), Cancel ends it once, a second Cancel is no event.
TEST(McpSignInEvents, EveryWaitThatStartsAndEndsIsAnnounced) {
  SignInEvents events;
  kivo::mcp_client::SignInBoard board;
  auto first = board.begin("gh", {"GitHub", "https://auth.example/authorize?a"});
  auto second = board.begin("gh", {"GitHub", "https://auth.example/authorize?b"});
  EXPECT_TRUE(first.stop_requested());
  board.end("gh", first);
  ASSERT_TRUE(board.cancel("gh"));
  EXPECT_FALSE(board.cancel("gh"));
  auto other = board.begin("fs", {"Files", "https://files.example/authorize"});
  board.end("fs", other);

  using E = std::pair<std::string, nlohmann::json>;
  const std::vector<E> want{
      {"mcp_sign_in_started", {{"integration_id", "gh"}, {"server", "GitHub"}, {"url", "https://auth.example/authorize?a"},
                               {"prompt", "Finish signing in to GitHub in your browser"}}},
      {"mcp_sign_in_started", {{"integration_id", "gh"}, {"server", "GitHub"}, {"url", "https://auth.example/authorize?b"},
                               {"prompt", "Finish signing in to GitHub in your browser"}}},
      {"mcp_sign_in_ended", {{"integration_id", "gh"}}},
      {"mcp_sign_in_started", {{"integration_id", "fs"}, {"server", "Files"}, {"url", "https://files.example/authorize"},
                               {"prompt", "Finish signing in to Files in your browser"}}},
      {"mcp_sign_in_ended", {{"integration_id", "fs"}}},
  };
  EXPECT_EQ(SignInEvents::seen(), want);
}

// A Cancel racing the step that shows the address: the application hears of them in the order the
// board took them, so the last word is always the end (a start told after its cancel would leave
// the card a wait that never ends).
TEST(McpSignInEvents, AStartShownWhileCancelledIsToldBeforeTheEnd) {
  for (int round = 0; round < 300; ++round) {
    SignInEvents events;
    kivo::mcp_client::SignInBoard board;
    const auto token = board.begin("gh", {"GitHub", ""});
    std::atomic<bool> go{false};
    std::thread shower([&] {
      while (!go) std::this_thread::yield();
      board.show("gh", token, {"GitHub", "http://127.0.0.1:1/oauth/start"});
    });
    go = true;
    while (board.pending("gh") && board.pending("gh")->url.empty()) std::this_thread::yield();
    board.cancel("gh");
    shower.join();
    const auto seen = SignInEvents::seen();
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back().first, "mcp_sign_in_ended") << "round " << round;
  }
}

#define SKIP_WITHOUT_EXAMPLE()                                               \
  if (!mcp_client_test::have_node()) GTEST_SKIP() << "node is not installed"; \
  if (!std::filesystem::exists(example_server())) GTEST_SKIP() << example_server() << " is missing (run scripts/test-deps.sh)"

TEST(McpSignInWait, TheWaitingBrowserStepIsShownAndCancelEndsIt) {
  SKIP_WITHOUT_EXAMPLE();
  SignInEvents events;
  ExampleOAuthServer server;
  McpClientRuntimeManager rt;
  // A browser that never comes back.
  auto connect = std::async(std::launch::async, [&] {
    return rt.connect_http("ex", server.url(), {}, authorizer(rt, server.url(), [](const std::string&) -> kivo::HvExpected<void> { return {}; }));
  });
  // On the board from the discovery on (Cancel works from there), the address once it is known.
  ASSERT_TRUE(testing_support::eventually([&] {
    auto p = rt.sign_ins()->pending("ex");
    return p && !p->url.empty();
  }, 20s));
  const auto shown = *rt.sign_ins()->pending("ex");
  EXPECT_EQ(shown.server, "Example");
  EXPECT_EQ(shown.prompt(), "Finish signing in to Example in your browser");
  // The listener's one-use page, which carries neither the state nor the challenge.
  EXPECT_TRUE(shown.url.starts_with("http://127.0.0.1:")) << shown.url;
  EXPECT_EQ(shown.url.find("code_challenge"), std::string::npos) << shown.url;
  EXPECT_EQ(shown.url.find("state="), std::string::npos) << shown.url;

  ASSERT_TRUE(rt.sign_ins()->cancel("ex"));
  ASSERT_EQ(connect.wait_for(10s), std::future_status::ready) << "Cancel did not end the connect";
  auto cancelled = connect.get();
  ASSERT_FALSE(cancelled);
  EXPECT_NE(cancelled.error().to_string().find("Sign-in cancelled"), std::string::npos) << cancelled.error().to_string();
  EXPECT_FALSE(rt.sign_ins()->pending("ex"));
  EXPECT_FALSE(rt.is_connected("ex"));
  // The application was told when the sign-in started (no address yet), each step it reached (the
  // client's registration, then the address once it is known), and when it ended.
  const auto seen = SignInEvents::seen();
  ASSERT_EQ(seen.size(), 4u);
  const std::pair<const char*, const char*> started[] = {{"", "Looking up how to sign in to Example"}, {"", "Registering Kivo with Example"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].first, "mcp_sign_in_started");
    EXPECT_EQ(seen[i].second["integration_id"], "ex");
    EXPECT_EQ(seen[i].second["url"], started[i].first);
    EXPECT_EQ(seen[i].second["prompt"], started[i].second);
  }
  EXPECT_EQ(seen[2].first, "mcp_sign_in_started");
  EXPECT_EQ(seen[2].second["integration_id"], "ex");
  EXPECT_EQ(seen[2].second["url"], shown.url);
  EXPECT_EQ(seen[2].second["prompt"], "Finish signing in to Example in your browser");
  EXPECT_EQ(seen[3].first, "mcp_sign_in_ended");
  EXPECT_EQ(seen[3].second["integration_id"], "ex");
}

using sign_in_test::MemoryStore;

TEST(McpSignInWait, ACallAfterTheConnectIsNotHeldByTheBrowser) {
  SKIP_WITHOUT_EXAMPLE();
  ExampleOAuthServer server;
  McpClientRuntimeManager rt;
  std::atomic<bool> follow{true};
  std::atomic<int> opened{0};
  auto auth = authorizer(rt, server.url(), [&](const std::string& url) -> kivo::HvExpected<void> {
    ++opened;
    if (follow) std::thread([url] { follow_in_browser(url); }).detach();
    return {};
  });
  auto connected = rt.connect_http("ex", server.url(), {}, auth);
  ASSERT_TRUE(connected) << connected.error().to_string();
  auto tools = rt.list_tools("ex");
  ASSERT_TRUE(tools && !tools->empty());
  ASSERT_TRUE(rt.call_tool("ex", "greet", kivo::mcp_client::Json{R"({"name":"Kivo"})"}));

  // The sign-in is forgotten while connected (as "Sign in again" does), and the browser now
  // never comes back: a turn's call fails at once, with the address to finish at.
  follow = false;
  auth->forget();
  auto call = std::async(std::launch::async, [&] { return rt.call_tool("ex", "greet", kivo::mcp_client::Json{R"({"name":"again"})"}); });
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << "the call waited for the browser";
  auto refused = call.get();
  ASSERT_FALSE(refused);
  const std::string why = refused.error().to_string();
  EXPECT_NE(why.find("Finish signing in to Example in your browser: http://127.0.0.1:"), std::string::npos) << why;
  auto shown = rt.sign_ins()->pending("ex");
  ASSERT_TRUE(shown);
  EXPECT_NE(why.find(shown->url), std::string::npos);
  EXPECT_EQ(opened, 2);
  // A second call while the sign-in waits is refused at once too, with no second browser page.
  auto again = rt.call_tool("ex", "greet", kivo::mcp_client::Json{R"({"name":"more"})"});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().to_string().find(shown->url), std::string::npos) << again.error().to_string();
  EXPECT_EQ(opened, 2);
  ASSERT_TRUE(rt.sign_ins()->cancel("ex"));
}

// The example server answers a token it no longer knows with 500, not 401: the kept sign-in is
// never replaced by itself. Forgetting it (what "Sign in again" does) signs in afresh, with the
// registered client of the new authorization server.
TEST(McpSignInWait, SigningInAgainReplacesATokenAnsweredWith500) {
  SKIP_WITHOUT_EXAMPLE();
  ExampleOAuthServer server;
  McpClientRuntimeManager rt;
  auto store = std::make_shared<MemoryStore>();
  auto make = [&] {
    oauth::Options o;
    o.open_browser = [](const std::string& url) -> kivo::HvExpected<void> {
      std::thread([url] { follow_in_browser(url); }).detach();
      return {};
    };
    o.server_name = "Example";
    o.board = rt.sign_ins();
    o.board_key = "ex";
    o.store = store;
    return std::make_shared<oauth::Authorizer>(server.url(), std::move(o));
  };
  ASSERT_TRUE(rt.connect_http("ex", server.url(), {}, make()));
  server.restart();
  auto stale = rt.call_tool("ex", "greet", kivo::mcp_client::Json{R"({"name":"stale"})"});
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().to_string().find("500"), std::string::npos) << stale.error().to_string();
  // A reconnect with the kept sign-in meets the same refusal.
  auto kept = rt.connect_http("ex", server.url(), {}, make());
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().to_string().find("500"), std::string::npos) << kept.error().to_string();

  make()->forget();
  auto fresh = rt.connect_http("ex", server.url(), {}, make());
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_TRUE(rt.call_tool("ex", "greet", kivo::mcp_client::Json{R"({"name":"fresh"})"}));
}

// An MCP server whose authorization server is down: the connect fails at once naming it, and no
// browser is sent anywhere.
TEST(McpSignInWait, AnAuthorizationServerThatDoesNotAnswerFailsAtOnce) {
  const uint16_t dead = testing_support::free_port();
  const std::string issuer = "http://127.0.0.1:" + std::to_string(dead);
  httplib::Server svr;
  std::string url;  // set once the port is known, before the first request
  svr.Post("/mcp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer");
  });
  svr.Get("/.well-known/oauth-protected-resource/mcp", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"resource", url}, {"authorization_servers", {issuer}}}.dump(), "application/json");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  std::thread t([&] { svr.listen_after_bind(); });
  McpClientRuntimeManager rt;
  int opened = 0;
  auto connected = rt.connect_http("down", url, {}, authorizer(rt, url, [&](const std::string&) -> kivo::HvExpected<void> {
    ++opened;
    return {};
  }));
  svr.stop();
  t.join();
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().to_string().find("The authorization server " + issuer + " does not answer"), std::string::npos)
      << connected.error().to_string();
  EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace mcp_client_sign_in_test
