// An HTTP integration whose server asks for OAuth: the sign-in kept in the credential store is
// used on the next connect without the browser, an expired token is refreshed first, and an
// integration that signs in with an API key is never sent to a browser.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "core/credentials/store.hpp"
#include "core/integration/module.hpp"
#include "core/integration/secrets.hpp"
#include "core/mcp_client/oauth.hpp"

namespace kivo::integration {
namespace {

using OJson = nlohmann::ordered_json;

// An MCP server that takes only "Bearer <token>", and the token endpoint that refreshes "rt1" into
// "fresh".
class ProtectedServer {
 public:
  // The port is bound before the thread starts, so base() is right as soon as the constructor
  // returns.
  explicit ProtectedServer(std::string token) : token_(std::move(token)) {
    svr_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer " + token_) {
        ++refused;
        res.status = 401;
        // The header points to a metadata path this server has no handler for, so a sign-in begun
        // from it would find nothing here.
        res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + base() + "/.well-known/oauth-protected-resource/mcp\"");
        return;
      }
      const OJson msg = OJson::parse(req.body);
      // A message without an id is a notification, which JSON-RPC gives no response: 202 and no
      // body.
      if (!msg.contains("id")) {
        res.status = 202;
        return;
      }
      // Whatever is not `initialize` is answered with the tool list, enough for a client that only
      // connects and lists tools.
      OJson result = msg["method"] == "initialize"
                         ? OJson{{"protocolVersion", "2025-11-25"}, {"capabilities", OJson::object()}, {"serverInfo", {{"name", "p"}, {"version", "1"}}}}
                         : OJson{{"tools", {{{"name", "whoami"}, {"inputSchema", {{"type", "object"}}}}}}};
      res.set_content(OJson{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump(), "application/json");
    });
    svr_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      ++token_requests;
      // Only "rt1" is redeemed, and for the same token /mcp asks for; the answer brings no new
      // refresh token.
      if (req.get_param_value("refresh_token") != "rt1") {
        res.status = 400;
        return;
      }
      res.set_content(OJson{{"access_token", token_}, {"token_type", "Bearer"}, {"expires_in", 3600}}.dump(), "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  // stop() ends the listen loop that join() waits for; destroying the thread unjoined would end
  // the program.
  ~ProtectedServer() {
    svr_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Atomic because the server's threads count while the test reads.
  std::atomic<int> refused{0}, token_requests{0};

 private:
  std::string token_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

// The slug leads to the credential key the test fills, and the id is what the runtime lists tools
// by; the tests repeat both as literals, so change them together.
Integration http_integration(const std::string& url, AuthType auth) {
  Integration i;
  i.id = "int-1";
  i.slug = "protected";
  i.auth_type = auth;
  i.transport = Transport::Http;
  i.transport_config = HttpTransport{.url = url, .headers = {}};
  return i;
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(IntegrationSignIn, AKeptSignInIsUsedAndAnExpiredOneRefreshedFirst) {
  ProtectedServer server("fresh");
  struct Case {
    const char* name;
    mcp_client::oauth::Tokens kept;
    int token_requests;
  };
  // The valid token has an hour left and no refresh token, so connecting must do without /token.
  // The expired one ran out ten seconds ago, and "rt1" must be traded for "fresh" exactly once.
  const Case cases[] = {
      {"valid", {"fresh", "Bearer", std::nullopt, now_seconds() + 3600, ""}, 0},
      {"expired", {"stale", "Bearer", "rt1", now_seconds() - 10, ""}, 1},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<credentials::MemoryCredentialStore>();
    const std::string key = secrets::oauth_tokens_key("protected");
    // Stored under the slug's key as an earlier sign-in would have left it; the token endpoint in
    // it is where the refresh goes.
    ASSERT_TRUE(store->set(key, mcp_client::oauth::to_json_text({server.base(), server.base() + "/token",
                                                                   mcp_client::oauth::ClientRegistration{"cid", std::nullopt, "none", ""},
                                                                   c.kept})));
    // One server serves both cases and its counters run on, so only the growth is compared.
    const int before = server.token_requests;
    mcp_client::McpClientRuntimeManager runtime;
    auto connected = connect_integration(runtime, store, http_integration(server.base() + "/mcp", AuthType::OAuth2));
    ASSERT_TRUE(connected) << c.name << ": " << connected.error().to_string();
    EXPECT_EQ(runtime.list_tools("int-1")->size(), 1u) << c.name;
    // No refusal at all means the stale token was never tried: the refresh came before the first
    // request to /mcp.
    EXPECT_EQ(server.refused, 0) << c.name;
    EXPECT_EQ(server.token_requests - before, c.token_requests) << c.name;
    // The refreshed token must be written back, or the next connect would find the expired one
    // again.
    auto kept = mcp_client::oauth::read_stored_authorization(**store->get(key));
    ASSERT_TRUE(kept && kept->tokens) << c.name;
    EXPECT_EQ(kept->tokens->access_token, "fresh") << c.name;
  }
}

TEST(IntegrationSignIn, AnApiKeyIntegrationIsNotSentToABrowser) {
  ProtectedServer server("fresh");
  auto store = std::make_shared<credentials::MemoryCredentialStore>();
  EXPECT_EQ(http_authorizer(store, http_integration(server.base() + "/mcp", AuthType::ApiKey), server.base() + "/mcp"), nullptr);
  mcp_client::McpClientRuntimeManager runtime;
  auto connected = connect_integration(runtime, store, http_integration(server.base() + "/mcp", AuthType::ApiKey));
  // No key is stored, so the server answers 401. Its header offers OAuth, yet the refusal comes
  // back as a plain error.
  ASSERT_FALSE(connected);
  EXPECT_TRUE(connected.error().to_string().starts_with("HTTP error (401 Unauthorized)")) << connected.error().to_string();
}

}  // namespace
}  // namespace kivo::integration

#include "support.hpp"
#include "testing/wait.hpp"

namespace integration_test {
namespace {

// An authorization server for the settings flow: /authorize sends the browser back with a code,
// /token redeems it only with the client's secret and the PKCE verifier of the challenge.
class SettingsServer {
 public:
  SettingsServer() {
    svr_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      // Kept for /token to compare with. A second visit overwrites it, so the server follows one
      // sign-in at a time.
      challenge = req.get_param_value("code_challenge");
      res.set_redirect(req.get_param_value("redirect_uri") + "?code=c0de&state=" + req.get_param_value("state"));
    });
    svr_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // The verifier is hashed and must give the challenge seen at /authorize, which ties the two
      // requests to one client. The secret has to come in a Basic header, not in the form.
      const bool ok = req.get_param_value("code") == "c0de" &&
                      kivo::mcp_client::oauth::s256_code_challenge(req.get_param_value("code_verifier")) == challenge &&
                      req.get_header_value("Authorization") == "Basic " + ::base::base64_encode("cid:s3cret");
      if (!ok) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      res.set_content(R"({"access_token":"granted","token_type":"Bearer","expires_in":60,"refresh_token":"r"})", "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~SettingsServer() {
    svr_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string challenge;

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

class OAuthSettingsFlow : public Store {
 protected:
  // Each piece of work gets a pooled connection and a manager of its own, held until it returns,
  // because the flow finishes outside the test's thread while the fixture's connection is in use
  // there. The lambda captures the fixture, which must outlive the flow.
  ManagerRunner runner() {
    return [this](const std::function<HvExpected<void>(IntegrationManager&)>& work) -> HvExpected<void> {
      auto d = pool_->get();
      if (!d) return std::unexpected(d.error());
      IntegrationManager m(d->conn(), store_);
      return work(m);
    };
  }
  // The store is a member of the fixture, so the deleter does nothing; the default one would
  // delete memory that `new` never gave out.
  std::shared_ptr<credentials::CredentialStore> shared_store() { return {&store_, [](credentials::CredentialStore*) {}}; }
  // A failed query and a missing row both give "", which matches no status the test waits for.
  std::string status_of(const std::string& id) {
    auto v = conn().query_value<std::string>("SELECT status FROM integrations WHERE id = ?", id);
    return v && *v ? **v : std::string();
  }
};

TEST_F(OAuthSettingsFlow, TheRedirectComesBackToOurListenerAndTheCodeIsRedeemed) {
  SettingsServer as;
  auto m = manager();
  const Integration i = ok(m.add("Docs", "docs", Transport::Http, HttpTransport{"https://docs.example/mcp", {}}, AuthType::OAuth2,
                                 OAuthConfig{"cid", std::string("s3cret"), as.base() + "/authorize", as.base() + "/token", {"read"}, true,
                                             std::nullopt}));
  auto start = begin_oauth_flow(m, runner(), shared_store(), i.id);
  ASSERT_TRUE(start) << start.error().to_string();
  // What the app opens is the listener's own page, which sends the browser on to the address
  // with a cookie.
  EXPECT_TRUE(start->starts_with("http://127.0.0.1:") && start->ends_with("/oauth/start")) << *start;
  EXPECT_EQ(status_of(i.id), "pending");
  // The client hands back the 302 itself rather than following it, so the test plays the browser
  // and reads each hop.
  auto hop = ::base::http::Client().fetch(::base::http::Request{.url = *start});
  ASSERT_TRUE(hop) << hop.error().to_string();
  ASSERT_EQ(hop->status, 302);
  std::string url, cookie;
  for (const auto& h : hop->headers) {
    if (h.name == "Location") url = h.value;
    // Only the `name=value` part goes back in a Cookie header; the attributes after the first
    // semicolon are dropped.
    if (h.name == "Set-Cookie") cookie = h.value.substr(0, h.value.find(';'));
  }
  EXPECT_NE(url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << url;
  ASSERT_FALSE(cookie.empty());
  // The page is spent: opening it again is told so.
  EXPECT_EQ(::base::http::Client().fetch(::base::http::Request{.url = *start})->status, 410);

  // The browser: the authorization page sends it back to the listener, which takes the answer
  // only with the page's cookie.
  ::base::http::Client browser;
  auto authorized = browser.fetch(::base::http::Request{.url = url});
  ASSERT_TRUE(authorized) << authorized.error().to_string();
  std::string callback;
  for (const auto& h : authorized->headers)
    if (h.name == "Location") callback = h.value;
  // Refusing the cookieless request must not use up the state: the same address is opened again
  // below with the cookie and has to work.
  auto cookieless = browser.fetch(::base::http::Request{.url = callback});
  ASSERT_TRUE(cookieless) << cookieless.error().to_string();
  EXPECT_EQ(cookieless->status, 400);
  EXPECT_EQ(status_of(i.id), "pending");
  auto page = browser.fetch(::base::http::Request{.url = callback, .headers = {{"Cookie", cookie}}});
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->status, 200);

  // Polled, so the test does not depend on the status being written before the page is answered.
  ASSERT_TRUE(testing_support::eventually([&] { return status_of(i.id) == "connected"; })) << status_of(i.id);
  auto kept = kivo::mcp_client::oauth::read_stored_authorization(*ok(store_.get(secrets::oauth_tokens_key("docs"))));
  ASSERT_TRUE(kept && kept->tokens);
  EXPECT_EQ(kept->tokens->access_token, "granted");
  EXPECT_EQ(kept->tokens->refresh_token, "r");
  EXPECT_EQ(kept->token_endpoint, as.base() + "/token");
  // The state was spent: the same answer again is refused.
  EXPECT_EQ(err(complete_oauth_flow(m, store_, i.id, "c0de", kivo::mcp_client::oauth::state_of(url), "x")), "OAuth state mismatch");
}

}  // namespace
}  // namespace integration_test
