// The integration calls on the real core against servers that speak MCP over HTTP and over stdio:
// the core's own MCP server (always there), and the pinned npm server-everything over stdio and
// streamable HTTP (skipped when node or the package is missing; scripts/test-deps.sh installs it).
// Each server is added as a row first (nothing starts), then connected from that row's own
// transport config, its tools listed, and disconnected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Services/Glue/Core/McpServer.h"
#include "base/process.hpp"
#include "integrations_core_support.hpp"
#include "testing/free_port.hpp"
#include "testing/refused_port.hpp"
#include "testing/wait.hpp"

namespace {

using namespace kivo::GlueService;
using integrations_core_test::IntegrationsCore;
using integrations_core_test::Lines;
using namespace std::chrono_literals;

const std::filesystem::path kEverything =
    std::filesystem::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

bool haveEverything() { return std::filesystem::exists(kEverything) && std::system("node --version > /dev/null 2>&1") == 0; }

std::vector<std::string> toolNames(const std::vector<McpTool>& tools) {
  std::vector<std::string> out;
  for (const McpTool& t : tools) out.push_back(t.name);
  return out;
}

AddIntegrationConfig stdioConfig(const std::string& slug, const std::string& command, std::vector<std::string> args) {
  AddIntegrationConfig config{slug, slug, "stdio", {}, "none", std::nullopt};
  config.transport_config.command = command;
  config.transport_config.args = std::move(args);
  return config;
}

AddIntegrationConfig httpConfig(const std::string& slug, const std::string& url) {
  AddIntegrationConfig config{slug, slug, "http", {}, "none", std::nullopt};
  config.transport_config.url = url;
  return config;
}

class IntegrationPeers : public IntegrationsCore {
 protected:
  // Adds the row (nothing starts), connects the server its row describes and returns its tools;
  // the client stays connected.
  std::vector<McpTool> addAndConnect(const AddIntegrationConfig& config, const std::optional<std::string>& apiKey) {
    auto added = addIntegration(config);
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().text());
    if (!added) return {};
    id_ = added->id;
    EXPECT_FALSE(isMcpServerConnected(id_));
    EXPECT_TRUE(added->transport_config.has_value());
    if (!added->transport_config) return {};
    CommandError connected;
    if (const auto* stdio = std::get_if<StdioTransport>(&added->transport_config->value)) {
      EXPECT_EQ(added->transport, TransportType::stdio);
      connected = connectMcpServer(id_, stdio->command, stdio->args, injectApiKeyIntoEnv(stdio->env, stdio->env_meta, apiKey));
    } else {
      const auto& http = std::get<HttpTransport>(added->transport_config->value);
      EXPECT_EQ(added->transport, TransportType::http);
      connected = connectMcpServerHttp(id_, http.url, injectApiKeyIntoHeaders(http.headers, apiKey));
    }
    EXPECT_EQ(connected, std::nullopt);
    EXPECT_TRUE(isMcpServerConnected(id_));
    auto tools = listMcpTools(id_);
    EXPECT_TRUE(tools.has_value());
    auto listed = listConnectedMcpServers();
    EXPECT_TRUE(listed.has_value() && listed->size() == 1u);
    if (listed && listed->size() == 1u) {
      EXPECT_EQ(listed->at(0).integration_id, id_);
      EXPECT_EQ(listed->at(0).tool_count, static_cast<int64_t>(tools.value_or(std::vector<McpTool>{}).size()));
    }
    return tools.value_or(std::vector<McpTool>{});
  }

  // Disconnects the client and marks the row as a user would see a later failure.
  void disconnectAndMark() {
    EXPECT_EQ(disconnectMcpServer(id_), std::nullopt);
    EXPECT_FALSE(isMcpServerConnected(id_));
    EXPECT_TRUE(listConnectedMcpServers().value().empty());
    EXPECT_EQ(markIntegrationError(id_, "went away"), std::nullopt);
    EXPECT_EQ(getIntegration(id_).value()->error_message, "went away");
    EXPECT_EQ(take_lines(), Lines{});
  }

  std::string id_;
};

// The echo tool's nested schema arrives whole: {"message": {"type": "string", ...}}, required.
void expectEchoSchema(const std::vector<McpTool>& tools) {
  const auto echo = std::find_if(tools.begin(), tools.end(), [](const McpTool& t) { return t.name == "echo"; });
  ASSERT_NE(echo, tools.end());
  EXPECT_EQ(echo->inputSchema.type, "object");
  ASSERT_TRUE(echo->inputSchema.properties.has_value());
  const auto message = echo->inputSchema.properties->find("message");
  ASSERT_NE(message, echo->inputSchema.properties->end());
  const auto* schema = message->second.get<kivo::AnyCodable::Object>();
  ASSERT_NE(schema, nullptr);
  ASSERT_TRUE(schema->contains("type"));
  EXPECT_EQ(schema->at("type"), kivo::AnyCodable("string"));
  EXPECT_EQ(echo->inputSchema.required, std::vector<std::string>{"message"});
}

TEST_F(IntegrationPeers, TheCoresOwnServerOverHttp) {
  ASSERT_TRUE(startMcpServer(0).has_value());
  take_lines();  // its start line
  const std::string url = "http://127.0.0.1:" + std::to_string(getMcpPort()) + "/kivo/mcp";
  const auto tools = addAndConnect(httpConfig("kivo-self", url), std::nullopt);
  const auto names = toolNames(tools);
  EXPECT_NE(std::find(names.begin(), names.end(), "kivo_create"), names.end());
  disconnectAndMark();

  // Nothing listens there: the core's text for the caller to show, no line, nothing held.
  const testing_support::RefusedPort refused;
  const std::string dead = refused.origin() + "/mcp";
  const auto failed = connectMcpServerHttp(id_, dead, std::nullopt);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->find("MCP client connect HTTP failed: "), 0u) << *failed;
  EXPECT_FALSE(isMcpServerConnected(id_));
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(IntegrationPeers, EverythingOverStdio) {
  if (!haveEverything()) GTEST_SKIP() << "node or server-everything missing (bash scripts/test-deps.sh)";
  const auto tools = addAndConnect(stdioConfig("everything", "node", {kEverything.string(), "stdio"}), "key-1");
  expectEchoSchema(tools);
  disconnectAndMark();
}

TEST_F(IntegrationPeers, EverythingOverStreamableHttp) {
  if (!haveEverything()) GTEST_SKIP() << "node or server-everything missing (bash scripts/test-deps.sh)";
  const uint16_t port = testing_support::free_port();
  base::ProcessOptions options;
  options.argv = {"node", kEverything.string(), "streamableHttp"};
  options.env_set = {{"PORT", std::to_string(port)}};
  options.stdout_mode = base::Stdio::Null;
  options.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(options);  // killed with its group when the test ends
  ASSERT_TRUE(server.has_value()) << server.error().message;
  ASSERT_TRUE(testing_support::eventually([&] { return testing_support::accepts_connections(port); }, 30s)) << "server-everything did not listen";

  // A key goes as the bearer header the facade adds (this server takes any).
  const auto tools = addAndConnect(httpConfig("everything-http", "http://127.0.0.1:" + std::to_string(port) + "/mcp"), "key-2");
  expectEchoSchema(tools);
  disconnectAndMark();
}

}  // namespace
