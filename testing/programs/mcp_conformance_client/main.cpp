// The MCP client as the conformance suite of the Model Context Protocol drives one
// (@modelcontextprotocol/conformance, "client" mode): the scenario's server address as the only
// argument, the scenario's name in MCP_CONFORMANCE_SCENARIO and its extra data (pre-registered
// client credentials) as JSON in MCP_CONFORMANCE_CONTEXT. It connects with core/mcp_client,
// initializes, lists the tools and calls the first one, then closes; a failure exits 1.
//
// The browser step of a sign-in is played by fetching the address the client opens as a browser
// would: the client's own start page, then the authorization server's redirect, back to the
// client's loopback listener with the start page's cookie.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/http_client.hpp"
#include "core/mcp_client/client.hpp"
#include "core/mcp_client/inference_tools.hpp"
#include "core/mcp_client/oauth.hpp"
#include "core/mcp_client/transport.hpp"

namespace {

using namespace kivo;
using namespace kivo::mcp_client;

// The client ID metadata document's address the suite's own client uses: where the suite's
// authorization server supports such documents, it takes this address as the client's ID.
constexpr const char* kClientMetadataUrl = "https://conformance-test.local/client-metadata.json";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A browser is a process of its own: the page is fetched on another thread while the client's
// listener waits for the redirect.
HvExpected<void> follow_in_browser(const std::string& url) {
  std::thread([url] {
    base::http::Options o;
    o.max_redirects = 5;
    // The sign-in's first page is the client's own, which hands the browser a cookie that the
    // redirect back must carry.
    o.cookies_within_request = true;
    const base::http::Client browser(o);
    base::http::Request req;
    req.url = url;
    auto r = browser.fetch(std::move(req));
    if (!r) std::fprintf(stderr, "browser: %s: %s\n", url.c_str(), r.error().to_string().c_str());
    else if (r->status != 200) std::fprintf(stderr, "browser: ended on %d: %s\n", r->status, r->body.c_str());
  }).detach();
  return {};
}

int fail(const std::string& what) {
  std::fprintf(stderr, "mcp_conformance_client: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: mcp_conformance_client <server URL>");
  const std::string url = argv[1];
  const std::string scenario = env("MCP_CONFORMANCE_SCENARIO");
  const bool auth = scenario.starts_with("auth/");

  HttpTransportOptions options;
  if (auth) {
    oauth::Options o;
    o.client_name = "kivo-conformance-client";
    o.open_browser = follow_in_browser;
    o.client_metadata_url = kClientMetadataUrl;
    const auto context = nlohmann::json::parse(env("MCP_CONFORMANCE_CONTEXT"), nullptr, false);
    if (context.is_object() && context.contains("client_id") && context["client_id"].is_string()) {
      oauth::ClientRegistration pre;
      pre.client_id = context["client_id"].get<std::string>();
      if (context.contains("client_secret") && context["client_secret"].is_string())
        pre.client_secret = context["client_secret"].get<std::string>();
      o.pre_registered = std::move(pre);
    }
    options.authorizer = std::make_shared<oauth::Authorizer>(url, std::move(o));
  }

  McpClient client(std::make_unique<HttpTransport>(url, std::map<std::string, std::string>{}, options));
  if (auto init = client.initialize(); !init) return fail("initialize: " + init.error().to_string());
  auto tools = client.list_tools();
  if (!tools) return fail("tools/list: " + tools.error().to_string());
  if (scenario == "json-schema-2020-12-preservation") {
    // The focal tool's schema as the model would be given it, echoed back for the suite to compare.
    auto focal = std::find_if(tools->begin(), tools->end(), [](const Tool& t) { return t.name == "json_schema_2020_12_tool"; });
    if (focal == tools->end()) return fail("tools/list: no json_schema_2020_12_tool");
    const std::string schema = convert_tool_to_inference(*focal).input_schema.text;
    auto echoed = client.call_tool("json_schema_echo", Json{"{\"schema\":" + schema + "}"});
    if (!echoed) return fail("tools/call: " + echoed.error().to_string());
  } else if (!tools->empty()) {
    // The arithmetic tool of the tool-call scenario takes two numbers; other tools ignore them.
    const std::optional<Json> arguments = auth ? Json{"{}"} : Json{R"({"a":2,"b":3})"};
    auto called = client.call_tool(tools->front().name, arguments);
    if (!called) return fail("tools/call: " + called.error().to_string());
  }
  if (auto closed = client.close(); !closed) return fail("close: " + closed.error().to_string());
  return 0;
}
