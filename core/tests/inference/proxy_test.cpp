// A provider reached over HTTPS through the proxy that https_proxy names, as companies and many
// homes reach them: the answer's status is the provider's, never the tunnel's "200 Connection
// established"; no_proxy sends the request past the proxy; a refused tunnel is told in words.
#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "core/inference/client.hpp"
#include "fixtures.hpp"
#include "https_proxy.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace core_inference_test {

namespace {

using namespace kivo::inference;
using std::chrono::milliseconds;

struct Proxied {
  testing_support::TempDir dir;
  https_proxy::Certificate cert{dir.path()};
  https_proxy::Provider provider{cert};
  https_proxy::ConnectProxy proxy;
  testing_support::ScopedEnv env;
  std::vector<milliseconds> waits;

  Proxied() {
    env.set("SSL_CERT_FILE", cert.pem.c_str());
    env.set("CURL_CA_BUNDLE", nullptr);
    env.set("https_proxy", proxy.url().c_str());
    env.set("HTTPS_PROXY", nullptr);
    env.set("all_proxy", nullptr);
    env.set("ALL_PROXY", nullptr);
    env.set("no_proxy", nullptr);
    env.set("NO_PROXY", nullptr);
  }
  std::shared_ptr<InferenceClient> client() { return client_of(provider.base()); }
  std::shared_ptr<InferenceClient> client_of(const std::string& base) {
    ClientSettings s;
    s.providers.bases = {{"openai", {base}}};
    s.sleep = [this](milliseconds d, std::stop_token) { waits.push_back(d); };
    s.jitter = [] { return 0.0; };
    auto keys = std::make_shared<MemoryCredentialStore>(MemoryCredentialStore::with_credentials({{"openai", "sk-proxied"}}));
    return *InferenceClient::create(keys, s);
  }
  size_t tunnels() {
    size_t n = 0;
    for (const auto& r : proxy.requests()) n += r == "CONNECT provider.test:" + std::to_string(provider.port()) + " HTTP/1.1";
    return n;
  }
};

InferenceRequest chat() {
  return InferenceRequest::make(ModelId{ApiFormat::ChatCompletions, "gpt-x", std::nullopt, std::nullopt, std::nullopt}, {Message::user("hi")});
}

std::string run(const InferenceClient& client) {
  auto stream = client.stream(chat());
  if (!stream) return stream.error().to_string();
  for (;;) {
    std::optional<StreamItem> item;
    const auto poll = stream->next_for(milliseconds(10'000), item);
    if (poll == InferenceStream::Poll::End) return "stream";
    if (poll == InferenceStream::Poll::Pending) return "stalled";
  }
}

TEST(HttpsProxy, A500AndA429ThroughTheTunnelAreReadAndRetried) {
  Proxied p;
  p.provider.script({{500, R"({"error":{"message":"The server had an error while processing your request."}})"},
                     {429, R"({"error":{"message":"Rate limit reached for requests","code":"rate_limit_exceeded"}})"},
                     {200, fixtures::kChat, "text/event-stream"}});
  EXPECT_EQ(run(*p.client()), "stream");
  EXPECT_EQ(p.provider.paths(), (std::vector<std::string>{"/v1/chat/completions", "/v1/chat/completions", "/v1/chat/completions"}));
  EXPECT_EQ(p.waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));
  EXPECT_GE(p.tunnels(), 1u);

  // A refusal that is not retried keeps the provider's status and its message.
  p.provider.script({{400, R"({"error":{"message":"Invalid value: 'x'.","code":"invalid_value"}})"}});
  EXPECT_EQ(run(*p.client()), "API error: 400 - Invalid value: 'x'.");

  // The plain client reads the same: the status of the answer, its body, its content type.
  base::http::Client http;
  p.provider.script({{404, R"({"error":"no such tool"})"}});
  base::http::Request req;
  req.method = "POST";
  req.url = p.provider.base() + "/mcp";
  auto got = http.fetch(req);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, R"({"error":"no such tool"})");
}

TEST(HttpsProxy, NoProxySendsTheRequestPastTheProxy) {
  Proxied p;
  p.env.set("no_proxy", "example.com,127.0.0.1");
  p.provider.script({{200, fixtures::kChat, "text/event-stream"}});
  EXPECT_EQ(run(*p.client_of(p.provider.loopback_base())), "stream");
  EXPECT_TRUE(p.proxy.requests().empty());
  EXPECT_EQ(p.provider.paths().size(), 1u);
}

// A model API on this machine is reached directly whatever the proxy variables say, and whatever
// no_proxy leaves out: the proxy sees neither the request nor its key.
TEST(HttpsProxy, ALoopbackModelApiNeverGoesThroughTheProxy) {
  Proxied p;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    p.env.set(name, p.proxy.url().c_str());
  for (const char* no_proxy : {"", "example.com"}) {
    SCOPED_TRACE(no_proxy);
    p.env.set("no_proxy", no_proxy);
    p.provider.script({{200, fixtures::kChat, "text/event-stream"}});
    EXPECT_EQ(run(*p.client_of(p.provider.loopback_base())), "stream");
  }
  EXPECT_EQ(p.proxy.connections(), 0u);
  EXPECT_EQ(p.provider.paths().size(), 2u);
}

// A proxy that refuses the tunnel with a body that never ends: the request ends with the refusal
// as soon as the proxy's answer is in, not when the body would.
TEST(HttpsProxy, ARefusalWithAnEndlessBodyEndsTheRequest) {
  Proxied p;
  p.proxy.refuse_endlessly_with("HTTP/1.1 407 Proxy Authentication Required");
  base::http::Options o;
  o.connect_timeout = std::chrono::seconds(5);
  base::http::Client http(o);
  base::http::Request req;
  req.url = p.provider.base() + "/v1/models";
  auto got = http.send(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "The proxy refused to open a connection to provider.test:" + std::to_string(p.provider.port()) + ": it answered 407 to CONNECT");
  EXPECT_TRUE(p.provider.paths().empty());
}

TEST(HttpsProxy, ARefusedTunnelIsToldInWords) {
  Proxied p;
  p.proxy.refuse_with("HTTP/1.1 403 Forbidden");
  base::http::Client http;
  base::http::Request req;
  req.url = p.provider.base() + "/v1/models";
  auto got = http.send(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "The proxy refused to open a connection to provider.test:" + std::to_string(p.provider.port()) + ": it answered 403 to CONNECT");
  EXPECT_TRUE(p.provider.paths().empty());
  // The turn that meets it says the same.
  const std::string told = run(*p.client());
  EXPECT_NE(told.find("The proxy refused to open a connection to provider.test:"), std::string::npos) << told;
}

}  // namespace

}  // namespace core_inference_test
