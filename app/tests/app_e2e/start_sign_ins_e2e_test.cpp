// The start-up of a user whose integrations include two servers that now want a sign-in and a
// plain one: the plain one is connected within seconds, no browser page opens by itself, and the
// two cards wait for the user with "Sign in to continue" and a "Sign in" button. Before it, a server
// whose close fails keeps the words of it on its card through the installed list's reload. Then
// each step of a sign-in hanging in turn, and the Installed tab open while the start-up reconnects.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app_session.hpp"
#include "base/fs.hpp"
#include "testing/processes.hpp"
#include "testing/silent_port.hpp"
#include "testing/wait.hpp"

namespace {

using namespace app_e2e;

// One message to an MCP server over streamable HTTP, answered in JSON: initialize (with a session
// of its own, the transport's Mcp-Session-Id, when `session`), an empty tools/list, an empty result
// to any other request, 202 to a notification.
void answerMcp(const httplib::Request& req, httplib::Response& res, bool session) {
  const Json msg = Json::parse(req.body, nullptr, false);
  if (!msg.is_object() || !msg.contains("id")) {
    res.status = 202;
    return;
  }
  const Json result = msg.value("method", "") == "initialize"
                          ? Json{{"protocolVersion", "2025-06-18"},
                                 {"capabilities", {{"tools", Json::object()}}},
                                 {"serverInfo", {{"name", "s"}, {"version", "1"}}}}
                      : msg.value("method", "") == "tools/list" ? Json{{"tools", Json::array()}}
                                                                : Json::object();
  if (session && msg.value("method", "") == "initialize") res.set_header("Mcp-Session-Id", "session-1");
  res.set_content(Json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump(), "application/json");
}

// An MCP server over HTTP (the protocol's streamable HTTP transport, answers in JSON) that, once
// told to, refuses every request with a challenge that names its resource metadata (RFC 9728), as a
// server whose tokens have gone does. It counts every request of a sign-in that reaches it.
class McpHttpServer {
 public:
  McpHttpServer() {
    svr_.set_keep_alive_max_count(1);
    svr_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      if (wantsSignIn) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + base() + "/.well-known/oauth-protected-resource/mcp\"");
        return;
      }
      answerMcp(req, res, true);
    });
    svr_.Delete("/mcp", [this](const httplib::Request&, httplib::Response& res) { res.status = closeFails ? 500 : 200; });
    const auto signIn = [this](const httplib::Request&, httplib::Response& res) {
      ++signInRequests;
      res.status = 404;
    };
    svr_.Get("/.well-known/.*", signIn);
    svr_.Get("/authorize", signIn);
    svr_.Post("/register", signIn);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~McpHttpServer() {
    svr_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return base() + "/mcp"; }
  std::atomic<bool> wantsSignIn{false};
  std::atomic<bool> closeFails{false};
  std::atomic<int> signInRequests{0};

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

// The header row of the installed card named `name`.
std::optional<Json> cardRow(AppSession& app, const std::string& name) {
  for (const Json& text : app.find({{"name", "nameText"}, {"text", name}}))
    for (const Json& row : app.find(byName("headerRow")))
      if (inside(text, row)) return row;
  return std::nullopt;
}

// The text `text` in the card named `name` (its button's label, its message).
std::optional<Json> inCard(AppSession& app, const std::string& name, const std::string& text) {
  const auto row = cardRow(app, name);
  if (!row) return std::nullopt;
  const double bottom = row->value("y", 0.0) + row->value("height", 0.0);
  for (const Json& t : app.find({{"type", "QQuickText"}, {"text", text}})) {
    if (inside(t, *row)) return t;
    // The message line sits just under the header row.
    const double y = t.value("y", 0.0);
    if (y >= bottom && y < bottom + 40 && t.value("x", 0.0) >= row->value("x", 0.0) - 1) return t;
  }
  return std::nullopt;
}

void openInstalled(AppSession& app) {
  ASSERT_TRUE(app.openAtticSection("Integrations")) << "the Attic did not open at Integrations";
  ASSERT_TRUE(app.click(byName("tab_Installed")));
}

TEST(StartSignInsE2E, SignInsWaitOnTheirCardsWhileThePlainServerConnectsAndNoPageOpens) {
  McpHttpServer linear, notion, files;
  files.closeFails = true;
  AppSession app;
  // The desktop's opener, as Kivo calls it for a browser page: here it only notes the call.
  const std::filesystem::path bin = app.home() / "bin";
  const std::filesystem::path opened = app.home() / "opened.txt";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  app.setEnv("PATH", bin.string() + ":" + std::getenv("PATH"));
  ASSERT_EQ(app.start(), std::nullopt);

  // The user's integrations, connected by hand in an earlier run (each confirmed with Run).
  const std::pair<std::string, Json> integrations[] = {
      {"Plain", {{"command", FAKE_MCP_SERVER}, {"args", {"--tools", "1"}}}},
      {"Linear", {{"url", linear.url()}}},
      {"Notion", {{"url", notion.url()}}},
      {"Files", {{"url", files.url()}}},
  };
  for (const auto& [name, transport] : integrations) {
    const auto [status, body] = app.cli("POST", "/integrations/",
                                        {{"name", name},
                                         {"slug", name == "Plain" ? "plain" : name == "Linear" ? "linear" : name == "Notion" ? "notion" : "files"},
                                         {"transport", transport.contains("url") ? "http" : "stdio"},
                                         {"transport_config", transport}});
    ASSERT_EQ(status, 200) << body.dump();
  }
  openInstalled(app);
  for (const auto& [name, transport] : integrations) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(testing_support::eventually([&] { return inCard(app, name, "Connect").has_value(); }, 20s)) << "no card of " << name;
    ASSERT_TRUE(app.clickOn(*inCard(app, name, "Connect")));
    ASSERT_TRUE(app.click(byName("confirmLaunchButton")));
    ASSERT_TRUE(testing_support::eventually([&] { return inCard(app, name, "Disconnect").has_value(); }, 30s))
        << name << " did not connect; the log:\n"
        << app.log();
  }
  app.shot("connected_by_hand");
  // A server whose close fails: Disconnect still disconnects, and its words stay on the card after
  // the installed list reloads (the card is made afresh from the record then).
  ASSERT_TRUE(app.clickOn(*inCard(app, "Files", "Disconnect")));
  const std::string closeFailed = "Disconnected, but the server refused its close (500 Internal Server Error)";
  const auto closeWords = [&] {
    for (const Json& t : app.find(byName("errorText")))
      if (t.value("text", "").starts_with(closeFailed) && inCard(app, "Files", t.value("text", ""))) return true;
    return false;
  };
  EXPECT_TRUE(testing_support::eventually([&] { return inCard(app, "Files", "Connect").has_value() && closeWords(); }, 20s))
      << "the failed close's words are not on the card";
  // The reload has come by now, and the words stay.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(closeWords()) << "the reload dropped the failed close's words";
  app.shot("close_failed");

  // Their tokens are gone by the next start: both servers now want a sign-in.
  ASSERT_EQ(app.restart(true, [&] {
    linear.wantsSignIn = true;
    notion.wantsSignIn = true;
  }), std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  const auto connectedIds = [&] {
    const auto [status, list] = app.cli("GET", "/integrations/connected");
    return list.dump();
  };
  const auto [status, rows] = app.cli("GET", "/integrations/");
  ASSERT_EQ(status, 200) << rows.dump();
  std::string plainId;
  for (const Json& row : rows.contains("data") ? rows["data"] : rows)
    if (row.value("name", "") == "Plain") plainId = row.value("id", "");
  ASSERT_FALSE(plainId.empty()) << rows.dump();
  EXPECT_TRUE(testing_support::eventually([&] { return connectedIds().find(plainId) != std::string::npos; }, 10s))
      << "the plain server was not connected within seconds: " << connectedIds();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  openInstalled(app);
  for (const std::string name : {"Linear", "Notion"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(testing_support::eventually([&] { return inCard(app, name, "Sign in to continue").has_value(); }, 20s))
        << "the card does not say to sign in";
    EXPECT_TRUE(inCard(app, name, "Sign in").has_value()) << "the card has no Sign in button";
    EXPECT_FALSE(inCard(app, name, "Disconnect").has_value()) << "counted connected";
  }
  EXPECT_TRUE(inCard(app, "Plain", "Disconnect").has_value());
  app.shot("sign_ins_wait");
  // Nothing of a sign-in was asked for and no page was opened by itself.
  EXPECT_EQ(linear.signInRequests, 0);
  EXPECT_EQ(notion.signInRequests, 0);
  EXPECT_FALSE(std::filesystem::exists(opened)) << "a browser page was opened at start-up";
}

}  // namespace

namespace {

// An MCP server that wants a sign-in at an authorization server that never answers: Connect shows
// its Cancel within the first second, fails within the discovery's 10 s naming the silent address,
// and the user's own Cancel reads "Sign-in cancelled" (a note, not a failure).
TEST(StartSignInsE2E, ASilentAuthorizationServerFailsWithinTheBoundAndCancelIsThereAtOnce) {
  testing_support::SilentPort silent;
  httplib::Server mcp;
  std::string url;
  mcp.Post("/mcp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer");
  });
  mcp.Get("/.well-known/oauth-protected-resource/mcp", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"resource", url}, {"authorization_servers", {silent.origin()}}}.dump(), "application/json");
  });
  const int port = mcp.bind_to_any_port("127.0.0.1");
  url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  std::thread serving([&] { mcp.listen_after_bind(); });
  struct Stop {
    httplib::Server& s;
    std::thread& t;
    ~Stop() {
      s.stop();
      t.join();
    }
  } stop{mcp, serving};

  AppSession app;
  ASSERT_EQ(app.start(), std::nullopt);
  const auto [status, body] =
      app.cli("POST", "/integrations/", {{"name", "Linear"}, {"slug", "linear"}, {"transport", "http"}, {"transport_config", {{"url", url}}}});
  ASSERT_EQ(status, 200) << body.dump();
  openInstalled(app);
  ASSERT_TRUE(testing_support::eventually([&] { return inCard(app, "Linear", "Connect").has_value(); }, 20s));
  ASSERT_TRUE(app.clickOn(*inCard(app, "Linear", "Connect")));
  ASSERT_TRUE(app.click(byName("confirmLaunchButton")));
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_TRUE(app.waitFor(byName("lookupCancelButton"), {}, 1500ms)) << "no Cancel within the first second";
  app.shot("looking_up");
  const auto failed = app.waitFor(byName("errorText"), [](const Json& items) {
    for (const Json& t : items)
      if (t.value("text", "").find("did not answer within 10 s") != std::string::npos) return true;
    return false;
  }, 20s);
  ASSERT_TRUE(failed) << app.log();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 14s);
  bool named = false;
  for (const Json& t : app.find(byName("errorText"))) named = named || t.value("text", "").find(silent.origin()) != std::string::npos;
  EXPECT_TRUE(named) << "the failure does not name " << silent.origin();
  app.shot("silent_server");

  // Connect again (what it runs is confirmed now) and Cancel while it looks the sign-in up.
  ASSERT_TRUE(app.clickOn(*inCard(app, "Linear", "Connect")));
  ASSERT_TRUE(app.click(byName("lookupCancelButton")));
  EXPECT_TRUE(app.waitForText(byName("errorText"), "Sign-in cancelled", 5s));
  app.shot("cancelled");
}

}  // namespace

namespace {

// An MCP server that asks for OAuth and its authorization server on one loopback port, each step
// of a sign-in able to hang (take the request and never answer): the protected resource metadata
// (RFC 9728), the authorization server metadata (RFC 8414, section 3), dynamic registration (RFC
// 7591, section 3), the authorization endpoint's redirect back with the code (RFC 6749, section
// 4.1.2) and the token endpoint (RFC 6749, sections 4.1.3, 5.1 and 6: the code and the refresh
// token exchanged for tokens). The MCP endpoint takes only the access tokens it issued, until they
// expire.
class SignInPeer {
 public:
  enum class Hang { None, Discovery, Registration, Browser, Token };

  SignInPeer() {
    svr_.set_keep_alive_max_count(1);
    svr_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      if (!taken(req.get_header_value("Authorization"))) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + base() + "/.well-known/oauth-protected-resource/mcp\"");
        return;
      }
      answerMcp(req, res, false);
    });
    svr_.Delete("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    svr_.Get("/.well-known/oauth-protected-resource/mcp", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Json{{"resource", url()}, {"authorization_servers", {base()}}}.dump(), "application/json");
    });
    svr_.Get("/.well-known/oauth-authorization-server", [this](const httplib::Request&, httplib::Response& res) {
      if (hangs(Hang::Discovery)) return;
      res.set_content(Json{{"issuer", base()},
                           {"authorization_endpoint", base() + "/authorize"},
                           {"token_endpoint", base() + "/token"},
                           {"registration_endpoint", base() + "/register"},
                           {"code_challenge_methods_supported", {"S256"}}}
                          .dump(),
                      "application/json");
    });
    svr_.Post("/register", [this](const httplib::Request&, httplib::Response& res) {
      if (hangs(Hang::Registration)) return;
      res.status = 201;
      res.set_content(R"({"client_id":"kivo-client","token_endpoint_auth_method":"none"})", "application/json");
    });
    svr_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      if (hangs(Hang::Browser)) return;
      res.status = 302;
      res.set_header("Location", req.get_param_value("redirect_uri") + "?code=c0de&state=" + req.get_param_value("state"));
    });
    svr_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      if (hangs(Hang::Token)) return;
      const std::string grant = req.get_param_value("grant_type");
      if ((grant == "refresh_token" && req.get_param_value("refresh_token") != "rt") || (grant == "authorization_code" && req.get_param_value("code") != "c0de")) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      std::lock_guard lk(mu_);
      if (grant == "refresh_token") ++renewals;
      const std::string token = "at-" + std::to_string(++issued_);
      valid_["Bearer " + token] = std::chrono::system_clock::now() + std::chrono::seconds(expiresIn.load());
      res.set_content(Json{{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", expiresIn.load()}, {"refresh_token", "rt"}}.dump(),
                      "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~SignInPeer() {
    set(Hang::None);
    svr_.stop();
    thread_.join();
  }
  void set(Hang h) {
    std::lock_guard lk(mu_);
    hang_ = h;
    cv_.notify_all();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return base() + "/mcp"; }
  std::atomic<int> expiresIn{3600};
  int renewals = 0;  // under mu_

 private:
  // The step hangs: the request is taken and not answered until the step is let go.
  bool hangs(Hang step) {
    std::unique_lock lk(mu_);
    if (hang_ != step) return false;
    cv_.wait_for(lk, 60s, [&] { return hang_ != step; });
    return true;
  }
  // An access token it issued, until it expires.
  bool taken(const std::string& authorization) {
    std::lock_guard lk(mu_);
    const auto it = valid_.find(authorization);
    return it != valid_.end() && std::chrono::system_clock::now() < it->second;
  }
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  Hang hang_ = Hang::None;
  int issued_ = 0;
  std::map<std::string, std::chrono::system_clock::time_point> valid_;
};

// A browser for Kivo's opener: each page it is given is fetched, redirects followed with their
// cookies (curl), as the user's browser would when they finish the sign-in. Every page is noted in
// opened.txt.
void useFetchingBrowser(AppSession& app) {
  const std::filesystem::path bin = app.home() / "bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho \"$@\" >> '" << (app.home() / "opened.txt").string() << "'\n"
           << "jar=$(mktemp)\n(curl -s -L --noproxy '*' --max-time 30 -c \"$jar\" -b \"$jar\" \"$1\" > /dev/null 2>&1; rm -f \"$jar\") &\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  app.setEnv("PATH", bin.string() + ":" + std::getenv("PATH"));
}

// The shown item named `objectName` in the card named `name`: between its header row and the next
// card's.
std::optional<Json> cardItem(AppSession& app, const std::string& name, const std::string& objectName) {
  const auto row = cardRow(app, name);
  if (!row) return std::nullopt;
  const double top = row->value("y", 0.0);
  double next = 1e9;
  for (const Json& other : app.find(byName("headerRow")))
    if (const double y = other.value("y", 0.0); y > top + 1 && y < next) next = y;
  for (const Json& item : app.find(byName(objectName)))
    if (const double y = item.value("y", 0.0); y >= top && y < next) return item;
  return std::nullopt;
}
std::string cardText(AppSession& app, const std::string& name, const std::string& objectName) {
  const auto item = cardItem(app, name, objectName);
  return item ? item->value("text", "") : std::string();
}

std::string addHttpIntegration(AppSession& app, const std::string& name, const std::string& url) {
  std::string slug = name;
  for (char& c : slug) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto [status, body] =
      app.cli("POST", "/integrations/", {{"name", name}, {"slug", slug}, {"transport", "http"}, {"transport_config", {{"url", url}}}});
  EXPECT_EQ(status, 200) << body.dump();
  const Json& row = body.contains("data") ? body["data"] : body;
  return row.value("id", "");
}

// Each step of a sign-in hanging in turn, with short bounds from the settings (3 s a step, 4 s for
// the browser): its words and its Cancel on the card from the first moment, its failure within the
// bound naming the step and the address, and its Cancel ending it as "Sign-in cancelled".
TEST(StartSignInsE2E, EachStepOfASignInHangingEndsWithinItsBoundAndItsCancelIsThere) {
  using Hang = SignInPeer::Hang;
  struct Step {
    const char* name;
    Hang hang;
    const char* words;     // the step's words while it runs
    const char* cancel;    // its Cancel button
    std::string failure;   // what its failure says, after the address
  };
  SignInPeer look, reg, browse, swap;
  look.set(Hang::Discovery);
  reg.set(Hang::Registration);
  browse.set(Hang::Browser);
  swap.set(Hang::Token);
  const std::pair<Step, SignInPeer*> steps[] = {
      {{"Browse", Hang::Browser, "Finish signing in to Browse in your browser", "cancelSignInButton",
        "Sign-in timed out: the browser did not come back from Browse's sign-in page"},
       &browse},
      {{"Look", Hang::Discovery, "Looking up how to sign in to Look", "lookupCancelButton",
        "The authorization server " + look.base() + " (" + look.base() + "/.well-known/oauth-authorization-server) did not answer within 3 s"},
       &look},
      {{"Reg", Hang::Registration, "Registering Kivo with Reg", "lookupCancelButton",
        "Registering Kivo with Reg failed: " + reg.base() + "/register did not answer within 3 s"},
       &reg},
      {{"Swap", Hang::Token, "Finishing the sign-in to Swap", "lookupCancelButton",
        "Finishing the sign-in to Swap failed: " + swap.base() + "/token did not answer within 3 s"},
       &swap},
  };

  // Two sessions of two cards each: every card and the confirmation under it stay on screen.
  for (size_t first : {size_t(0), size_t(2)}) {
    AppSession app;
    useFetchingBrowser(app);
    app.setEnv("KIVO_SIGN_IN_STEP_SECONDS", "3");
    app.setEnv("KIVO_SIGN_IN_BROWSER_SECONDS", "4");
    ASSERT_EQ(app.start(), std::nullopt);
    const std::span<const std::pair<Step, SignInPeer*>> group(steps + first, 2);
    for (const auto& [step, peer] : group) addHttpIntegration(app, step.name, peer->url());
    openInstalled(app);

    for (const auto& [step, peer] : group) {
      SCOPED_TRACE(step.name);
      const std::string words = step.hang == Hang::Browser ? "signInPrompt" : "signInStep";
      ASSERT_TRUE(testing_support::eventually([&] { return inCard(app, step.name, "Connect").has_value(); }, 20s));
      ASSERT_TRUE(app.clickOn(*inCard(app, step.name, "Connect")));
      ASSERT_TRUE(app.click(byName("confirmLaunchButton")));
      const auto pressed = std::chrono::steady_clock::now();
      // Cancel from the first moment, and the words of the step once it is reached.
      EXPECT_TRUE(testing_support::eventually(
          [&] { return cardItem(app, step.name, "lookupCancelButton") || cardItem(app, step.name, "cancelSignInButton"); }, 1500ms))
          << "no Cancel in the first second";
      EXPECT_TRUE(testing_support::eventually(
          [&] { return cardText(app, step.name, words) == step.words && cardItem(app, step.name, step.cancel).has_value(); }, 10s))
          << "the card does not say \"" << step.words << "\": " << cardText(app, step.name, words);
      EXPECT_FALSE(inCard(app, step.name, "Connect").has_value()) << "Connect is offered while the connect runs";
      app.shot(std::string("hanging_") + step.name);
      // Left alone: the failure, within the bound, in Kivo's words.
      const bool failed = testing_support::eventually(
          [&] { return cardText(app, step.name, "errorText").find(step.failure) != std::string::npos; }, 20s);
      EXPECT_TRUE(failed) << "the card says: " << cardText(app, step.name, "errorText") << "\nthe log:\n" << app.log();
      std::cout << step.name << ": the failure after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count() << " ms\n";
      EXPECT_EQ(cardText(app, step.name, "errorText").find("MCP client connect"), std::string::npos);
      app.shot(std::string("failed_") + step.name);

      // Again, and the user's Cancel while the step hangs.
      ASSERT_TRUE(app.clickOn(*inCard(app, step.name, "Connect")));
      ASSERT_TRUE(testing_support::eventually([&] { return cardText(app, step.name, words) == step.words; }, 10s));
      const auto cancel = cardItem(app, step.name, step.cancel);
      ASSERT_TRUE(cancel);
      ASSERT_TRUE(app.clickOn(*cancel));
      EXPECT_TRUE(testing_support::eventually([&] { return cardText(app, step.name, "errorText") == "Sign-in cancelled"; }, 5s))
          << "the card says: " << cardText(app, step.name, "errorText");
      peer->set(Hang::None);
    }
  }
}

// Kivo quits (its key, Ctrl+Q) while the start-up's reconnect renews a kept sign-in whose
// authorization server takes the renewal and never answers (a minute a step): the quit ends the
// renewal as its Cancel would, the process leaves without waiting on that server, and Kivo started
// again half a second after the key comes up; the integration is still recorded connected, so that
// start reconnects it too. How long the first instance took to end after the key is in the test's
// log ("[timing]"), a figure, not a verdict.
TEST(StartSignInsE2E, AQuitDuringAHangingStartUpRenewalLetsAStartRightAfterComeUp) {
  using Hang = SignInPeer::Hang;
  SignInPeer hang;
  hang.expiresIn = 1;  // due for renewal at the next start
  AppSession app;
  useFetchingBrowser(app);
  app.setEnv("KIVO_SIGN_IN_STEP_SECONDS", "60");
  ASSERT_EQ(app.start(), std::nullopt);
  const std::string id = addHttpIntegration(app, "Hang", hang.url());
  openInstalled(app);
  ASSERT_TRUE(testing_support::eventually([&] { return inCard(app, "Hang", "Connect").has_value(); }, 20s));
  ASSERT_TRUE(app.clickOn(*inCard(app, "Hang", "Connect")));
  ASSERT_TRUE(app.click(byName("confirmLaunchButton")));
  ASSERT_TRUE(testing_support::eventually([&] { return inCard(app, "Hang", "Disconnect").has_value(); }, 30s)) << app.log();
  ASSERT_EQ(app.restart(true, [&] {
    hang.set(Hang::Token);
    // The quit's last requests may have renewed the tokens: past their second, they are due.
    std::this_thread::sleep_for(2s);
  }), std::nullopt);
  openInstalled(app);
  const auto renewing = [&] { return cardText(app, "Hang", "signInStep") == "Renewing the sign-in to Hang"; };
  ASSERT_TRUE(testing_support::eventually(renewing, 20s)) << "the start-up's renewal does not show; the log:\n" << app.log();
  app.shot("renewing_at_start");

  const pid_t first = app.pid();
  const auto alive = [first] { return testing_support::process_running(first); };
  std::optional<std::chrono::steady_clock::duration> ended;
  const auto pressed = std::chrono::steady_clock::now();
  std::jthread watch([&](std::stop_token stop) {
    while (!stop.stop_requested() && alive()) std::this_thread::sleep_for(10ms);
    if (!alive()) ended = std::chrono::steady_clock::now() - pressed;
  });
  ASSERT_TRUE(app.pressOnDisplay("ctrl+q")) << "xdotool did not press the keys";
  std::this_thread::sleep_until(pressed + 500ms);
  const auto again = app.launchAgain();
  ASSERT_FALSE(again) << *again;
  app.shot("started_right_after");
  const auto quitStatus = app.waitForPreviousExit(30s);
  ASSERT_TRUE(quitStatus) << "the quit instance did not end";
  EXPECT_TRUE(quitStatus->success()) << quitStatus->to_string();
  watch.request_stop();
  watch.join();
  ASSERT_TRUE(ended);
  std::cout << "[timing] the quit instance ended " << std::chrono::duration_cast<std::chrono::milliseconds>(*ended).count()
            << " ms after Ctrl+Q" << std::endl;
  const auto [status, row] = app.cli("GET", "/integrations/" + id);
  ASSERT_EQ(status, 200) << row.dump();
  const Json& r = row.contains("data") ? row["data"] : row;
  EXPECT_EQ(r.value("status", ""), "connected") << r.dump();
  EXPECT_EQ(r.value("error_message", Json()), Json()) << r.dump();
  openInstalled(app);
  EXPECT_TRUE(testing_support::eventually(renewing, 20s)) << "the next start did not reconnect the integration; the log:\n" << app.log();
  app.shot("renewing_again");
}

// The Installed tab open at start, with three integrations: a plain one, one whose server needs the
// browser to sign in again, and one whose kept sign-in is due for renewal while its authorization
// server hangs (10 s a step). Each card shows the start-up's reconnect while it runs, with no
// Connect over it, and its outcome as its record gets it; the hanging one keeps its sign-in, and
// once its server is back, Connect renews it without the browser.
TEST(StartSignInsE2E, TheInstalledTabOpenAtStartFollowsEachReconnect) {
  using Hang = SignInPeer::Hang;
  McpHttpServer notion;
  SignInPeer hang;
  hang.expiresIn = 1;  // due for renewal at the next start
  AppSession app;
  useFetchingBrowser(app);
  app.setEnv("KIVO_SIGN_IN_STEP_SECONDS", "10");
  ASSERT_EQ(app.start(), std::nullopt);
  const auto [status, plain] = app.cli("POST", "/integrations/", {{"name", "Plain"}, {"slug", "plain"}, {"transport", "stdio"},
                                                                  {"transport_config", {{"command", FAKE_MCP_SERVER}, {"args", {"--tools", "1"}}}}});
  ASSERT_EQ(status, 200) << plain.dump();
  const std::string notionId = addHttpIntegration(app, "Notion", notion.url());
  const std::string hangId = addHttpIntegration(app, "Hang", hang.url());
  openInstalled(app);
  // Connected by hand in this run; Hang signs in through the browser.
  for (const std::string name : {"Plain", "Notion", "Hang"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(testing_support::eventually([&] { return inCard(app, name, "Connect").has_value(); }, 20s));
    ASSERT_TRUE(app.clickOn(*inCard(app, name, "Connect")));
    ASSERT_TRUE(app.click(byName("confirmLaunchButton")));
    ASSERT_TRUE(testing_support::eventually([&] { return inCard(app, name, "Disconnect").has_value(); }, 30s)) << app.log();
  }
  const auto opened = [&] { return base::read_file(app.home() / "opened.txt").value_or(""); };
  const std::string pagesBefore = opened();

  // The next start: Notion's tokens are gone, Hang's authorization server takes the renewal and
  // never answers.
  ASSERT_EQ(app.restart(true, [&] {
    notion.wantsSignIn = true;
    hang.set(Hang::Token);
    // The quit's last requests may have renewed Hang's tokens: past their second, they are due.
    std::this_thread::sleep_for(2s);
  }), std::nullopt);
  openInstalled(app);
  // While the renewal hangs: its words and Cancel, and no Connect.
  EXPECT_TRUE(testing_support::eventually(
      [&] { return cardText(app, "Hang", "signInStep") == "Renewing the sign-in to Hang" && cardItem(app, "Hang", "lookupCancelButton"); }, 8s))
      << "the open card does not show the start-up's renewal; the log:\n" << app.log();
  EXPECT_FALSE(inCard(app, "Hang", "Connect").has_value()) << "Connect is offered over the start-up's connect";
  app.shot("renewing_at_start");

  // Each card's words as its record gets them.
  const auto recordError = [&](const std::string& id) {
    const auto [s, row] = app.cli("GET", "/integrations/" + id);
    const Json& r = row.contains("data") ? row["data"] : row;
    return r.is_object() && r.contains("error_message") && r["error_message"].is_string() ? r["error_message"].get<std::string>() : std::string();
  };
  std::optional<std::chrono::steady_clock::time_point> recorded, shown;
  ASSERT_TRUE(testing_support::eventually([&] {
    if (!recorded && !recordError(hangId).empty()) recorded = std::chrono::steady_clock::now();
    if (!shown && cardText(app, "Hang", "errorText").find("could not be renewed") != std::string::npos) shown = std::chrono::steady_clock::now();
    return recorded && shown;
  }, 30s)) << "the card says: " << cardText(app, "Hang", "errorText") << "; the record: " << recordError(hangId) << "; the log:\n" << app.log();
  std::cout << "Hang: the card's words " << std::chrono::duration_cast<std::chrono::milliseconds>(*shown - *recorded).count()
            << " ms after its record's\n";
  const std::string hangWords = cardText(app, "Hang", "errorText");
  EXPECT_NE(hangWords.find("The sign-in to Hang could not be renewed: its authorization server at " + hang.base() +
                           "/token did not answer within 10 s. The sign-in is kept, and the next connect renews it"),
            std::string::npos)
      << hangWords;
  EXPECT_TRUE(testing_support::eventually([&] { return inCard(app, "Notion", "Sign in to continue").has_value(); }, 10s));
  EXPECT_TRUE(inCard(app, "Notion", "Sign in").has_value());
  EXPECT_FALSE(cardItem(app, "Notion", "signInAgainButton").has_value()) << "two buttons that do the same";
  EXPECT_TRUE(inCard(app, "Plain", "Disconnect").has_value());
  app.shot("reconnect_ended");

  // Back up: Connect renews the kept sign-in, and no page opens.
  hang.set(Hang::None);
  ASSERT_TRUE(app.clickOn(*inCard(app, "Hang", "Connect")));
  EXPECT_TRUE(testing_support::eventually([&] { return inCard(app, "Hang", "Disconnect").has_value(); }, 20s))
      << cardText(app, "Hang", "errorText");
  EXPECT_EQ(opened(), pagesBefore) << "the browser was sent to sign in again";
  app.shot("renewed");
}

}  // namespace
