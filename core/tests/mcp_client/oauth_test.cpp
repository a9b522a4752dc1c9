// Signing in to an MCP server: the pieces of the discovery, the loopback redirect listener and its
// state check, what is kept between runs, and a token refreshed before it is used expired, against
// a loopback authorization server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/http_client.hpp"
#include "core/mcp_client/oauth.hpp"

namespace kivo::mcp_client::oauth {
namespace {

using namespace std::chrono_literals;
using OJson = nlohmann::ordered_json;

TEST(McpOAuth, ReadsTheFirstChallenge) {
  struct Case {
    const char* header;
    const char* scheme;
    std::optional<std::string> metadata, scope, error;
  };
  const Case cases[] = {
      {R"(Bearer resource_metadata="http://a/.well-known/oauth-protected-resource", scope="read write")", "bearer",
       "http://a/.well-known/oauth-protected-resource", "read write", std::nullopt},
      {R"(Bearer error="insufficient_scope", scope="admin", Resource_Metadata="x\"y")", "bearer", "x\"y", "admin", "insufficient_scope"},
      {"Bearer realm=mcp, scope=one", "bearer", std::nullopt, "one", std::nullopt},
      {"Basic realm=x, Bearer scope=other", "basic", std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Challenge got = parse_challenge(c.header);
    EXPECT_EQ(got.scheme, c.scheme) << c.header;
    EXPECT_EQ(got.resource_metadata, c.metadata) << c.header;
    EXPECT_EQ(got.scope, c.scope) << c.header;
    EXPECT_EQ(got.error, c.error) << c.header;
  }
}

TEST(McpOAuth, DiscoveryAddressesInTheOrderToTry) {
  EXPECT_EQ(protected_resource_metadata_urls("https://h.example:8443/public/mcp?x=1"),
            (std::vector<std::string>{"https://h.example:8443/.well-known/oauth-protected-resource/public/mcp",
                                      "https://h.example:8443/.well-known/oauth-protected-resource"}));
  EXPECT_EQ(protected_resource_metadata_urls("https://h.example"),
            (std::vector<std::string>{"https://h.example/.well-known/oauth-protected-resource"}));
  EXPECT_EQ(authorization_server_metadata_urls("https://auth.example/tenant1"),
            (std::vector<std::string>{"https://auth.example/.well-known/oauth-authorization-server/tenant1",
                                      "https://auth.example/.well-known/openid-configuration/tenant1",
                                      "https://auth.example/tenant1/.well-known/openid-configuration"}));
  EXPECT_EQ(authorization_server_metadata_urls("https://auth.example/"),
            (std::vector<std::string>{"https://auth.example/.well-known/oauth-authorization-server",
                                      "https://auth.example/.well-known/openid-configuration"}));
}

TEST(McpOAuth, PkceAndTheTokenEndpointsMethod) {
  // RFC 7636, appendix B.
  EXPECT_EQ(s256_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(new_code_verifier().size(), 43u);
  EXPECT_NE(new_code_verifier(), new_code_verifier());
  const ClientRegistration public_client{"c", std::nullopt, "", ""};
  const ClientRegistration secret_client{"c", "s", "", ""};
  const ClientRegistration registered{"c", "s", "client_secret_post", ""};
  EXPECT_EQ(choose_token_auth_method(public_client, {"client_secret_basic"}), "none");
  EXPECT_EQ(choose_token_auth_method(secret_client, {"none", "client_secret_post", "client_secret_basic"}), "client_secret_post");
  EXPECT_EQ(choose_token_auth_method(secret_client, {}), "client_secret_basic");
  EXPECT_EQ(choose_token_auth_method(registered, {"client_secret_basic"}), "client_secret_post");
}

TEST(McpOAuth, StoredAuthorizationRoundTrips) {
  StoredAuthorization s{"https://auth.example", "https://auth.example/token", ClientRegistration{"id", "secret", "client_secret_basic", "http://127.0.0.1:5/cb"},
                        Tokens{"at", "Bearer", "rt", 1'800'000'000, "read"}};
  auto back = read_stored_authorization(to_json_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->issuer, "https://auth.example");
  EXPECT_EQ(back->token_endpoint, "https://auth.example/token");
  ASSERT_TRUE(back->client);
  EXPECT_EQ(back->client->client_secret, "secret");
  EXPECT_EQ(back->client->redirect_uri, "http://127.0.0.1:5/cb");
  ASSERT_TRUE(back->tokens);
  EXPECT_EQ(back->tokens->refresh_token, "rt");
  EXPECT_EQ(back->tokens->expires_at, 1'800'000'000);
  EXPECT_FALSE(read_stored_authorization("not json"));
}

base::http::FullResponse browse(const std::string& url) {
  base::http::Client c;
  base::http::Request r;
  r.url = url;
  auto got = c.fetch(std::move(r));
  EXPECT_TRUE(got) << got.error().to_string();
  return got ? *got : base::http::FullResponse{};
}

TEST(McpOAuth, TheListenerTakesOnlyTheRedirectWithItsState) {
  auto l = LoopbackRedirect::open();
  ASSERT_TRUE(l) << l.error().to_string();
  const std::string base = (*l)->redirect_uri();
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  auto code = std::async(std::launch::async, [&] { return (*l)->wait("s3cret", 20s); });
  // A forged redirect, one to another path and one without a state are refused and waited past.
  EXPECT_EQ(browse(base + "?code=evil&state=guess").status, 400);
  EXPECT_EQ(browse("http://127.0.0.1:" + std::to_string((*l)->port()) + "/other?code=x&state=s3cret").status, 404);
  EXPECT_EQ(browse(base + "?code=x").status, 400);
  auto ok = browse(base + "?code=the%2Fcode&state=s3cret&iss=x");
  EXPECT_EQ(ok.status, 200);
  auto got = code.get();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, "the/code");

  auto refused = std::async(std::launch::async, [&] { return (*l)->wait("t", 20s); });
  browse(base + "?error=access_denied&error_description=no+thanks&state=t");
  auto r = refused.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "The authorization server refused: access_denied (no thanks)");

  auto late = (*l)->wait("u", 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "Sign-in timed out: the browser did not come back");
}

class MemoryStore : public TokenStore {
 public:
  std::optional<std::string> load() override { return text; }
  HvExpected<void> save(const std::string& t) override {
    text = t;
    return {};
  }
  std::optional<std::string> text;
};

// An authorization server that only refreshes: "rt1" becomes "at2" (and "rt2").
class RefreshServer {
 public:
  RefreshServer() {
    svr_.Get("/.well-known/oauth-authorization-server", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(OJson{{"issuer", base()}, {"token_endpoint", base() + "/token"}, {"authorization_endpoint", base() + "/authorize"},
                            {"token_endpoint_auth_methods_supported", {"client_secret_post"}}}
                          .dump(),
                      "application/json");
    });
    svr_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      ++token_requests;
      form = req.body;
      if (req.get_param_value("grant_type") != "refresh_token" || req.get_param_value("refresh_token") != "rt1") {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      res.set_content(R"({"access_token":"at2","token_type":"Bearer","expires_in":3600,"refresh_token":"rt2"})", "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~RefreshServer() {
    svr_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> token_requests{0};
  std::string form;

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

TEST(McpOAuth, AnExpiredTokenIsRefreshedBeforeUseAndKept) {
  RefreshServer as;
  auto store = std::make_shared<MemoryStore>();
  int64_t clock = 1'000'000;
  store->text = to_json_text(StoredAuthorization{as.base(), {}, ClientRegistration{"cid", "sec", "client_secret_post", ""},
                                                 Tokens{"at1", "Bearer", "rt1", clock + 3600, ""}});
  Options o;
  o.store = store;
  o.now = [&] { return clock; };
  Authorizer a("http://127.0.0.1:1/mcp", o);
  EXPECT_EQ(a.authorization(), "Bearer at1");  // still valid: nothing asked
  EXPECT_EQ(as.token_requests, 0);

  clock += 3600;  // now expired
  EXPECT_EQ(a.authorization(), "Bearer at2");
  EXPECT_EQ(as.token_requests, 1);
  EXPECT_NE(as.form.find("client_secret=sec"), std::string::npos) << as.form;
  EXPECT_NE(as.form.find("resource=http%3A%2F%2F127.0.0.1%3A1%2Fmcp"), std::string::npos) << as.form;
  auto kept = read_stored_authorization(*store->text);
  ASSERT_TRUE(kept && kept->tokens);
  EXPECT_EQ(kept->tokens->access_token, "at2");
  EXPECT_EQ(kept->tokens->refresh_token, "rt2");
  EXPECT_EQ(kept->tokens->expires_at, clock + 3600);

  // A refused refresh drops the tokens: the next refusal signs in again instead of reusing them.
  clock += 7200;
  EXPECT_EQ(a.authorization(), std::nullopt);
  EXPECT_FALSE(read_stored_authorization(*store->text)->tokens);
}

}  // namespace
}  // namespace kivo::mcp_client::oauth
