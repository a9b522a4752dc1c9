// The integration calls on the real core: a hand-made integration is added (nothing starts), equipped,
// its server started from the row's own command line, its tools listed, then disconnected and marked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using integrations_core_test::IntegrationsCore;
using integrations_core_test::Lines;

TEST_F(IntegrationsCore, AddEquipConnectToolsDisconnectAndMark) {
  AddIntegrationConfig config{"Fake tools", "fake-tools", "stdio",
                              {FAKE_MCP_SERVER, std::vector<std::string>{"--tools", "2"}, std::nullopt, std::nullopt, std::nullopt},
                              "none", std::nullopt};
  auto added = addIntegration(config);
  ASSERT_TRUE(added.has_value()) << added.error().text();
  EXPECT_EQ(added->slug, "fake-tools");
  EXPECT_EQ(added->transport, TransportType::stdio);
  EXPECT_FALSE(added->isConnected());
  // Adding starts nothing: the row holds the command line the user confirms before any connect.
  ASSERT_TRUE(added->transport_config.has_value());
  const auto& stdio = std::get<StdioTransport>(added->transport_config->value);
  EXPECT_EQ(stdio.command, FAKE_MCP_SERVER);
  EXPECT_EQ(stdio.args, (std::vector<std::string>{"--tools", "2"}));
  EXPECT_FALSE(isMcpServerConnected(added->id));
  EXPECT_TRUE(listConnectedMcpServers().value().empty());

  // The same slug again is the core's refusal, as one line.
  EXPECT_FALSE(addIntegration(config).has_value());
  const Lines refused = take_lines();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "[GlueService] glue_add_integration failed: Add error: integration slug 'fake-tools' already exists");

  EXPECT_EQ(getIntegrationBySlug("fake-tools").value()->id, added->id);
  EXPECT_EQ(getIntegration("int_nobody").value(), std::nullopt);
  // A loadout to equip: the active one of a new agent (made through the core directly).
  CoreString agent(glue_create_agent(R"({"name":"Ada","avatar_ref":"a"})"));
  ASSERT_TRUE(agent);
  CoreString active(glue_get_active_loadout(nlohmann::json::parse(agent.view())["id"].get<std::string>().c_str()));
  ASSERT_TRUE(active);
  const std::string loadout = nlohmann::json::parse(active.view())["id"];
  EXPECT_EQ(equipIntegration(loadout, added->id), std::nullopt);
  EXPECT_EQ(equipIntegration(loadout, added->id), std::nullopt);  // twice is no error
  auto equipped = getLoadoutIntegrations(loadout);
  ASSERT_TRUE(equipped.has_value());
  ASSERT_EQ(equipped->size(), 1u);
  EXPECT_EQ(equipped->at(0).id, added->id);

  EXPECT_EQ(connectMcpServer(added->id, stdio.command, stdio.args, injectApiKeyIntoEnv(stdio.env, stdio.env_meta, "key")),
            std::nullopt);
  EXPECT_TRUE(isMcpServerConnected(added->id));
  auto tools = listMcpTools(added->id);
  ASSERT_TRUE(tools.has_value());
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ(tools->at(0).name, "tool-0");
  auto connected = listConnectedMcpServers();
  ASSERT_TRUE(connected.has_value());
  ASSERT_EQ(connected->size(), 1u);
  EXPECT_EQ(connected->at(0).tool_count, 2);
  EXPECT_EQ(markIntegrationConnected(added->id, std::nullopt), std::nullopt);
  EXPECT_TRUE(getIntegration(added->id).value()->isConnected());
  EXPECT_EQ(getConnectedIntegrations().value().size(), 1u);

  EXPECT_EQ(disconnectMcpServer(added->id), std::nullopt);
  EXPECT_FALSE(isMcpServerConnected(added->id));
  EXPECT_EQ(disconnectMcpServer(added->id).value_or("").find("MCP client disconnect failed: "), 0u);
  EXPECT_EQ(markIntegrationError(added->id, "it broke"), std::nullopt);
  auto marked = getIntegration(added->id).value();
  EXPECT_EQ(marked->error_message, "it broke");
  EXPECT_EQ(marked->status, IntegrationStatus::connected);  // marking an error keeps the status
  EXPECT_EQ(markIntegrationDisconnected(added->id), std::nullopt);
  EXPECT_EQ(getIntegration(added->id).value()->status, IntegrationStatus::available);
  EXPECT_EQ(take_lines(), Lines{});

  // A server that cannot start: the core's text for the caller to show, no line.
  const auto failed = connectMcpServer(added->id, "/no/such/program", {}, std::nullopt);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->find("MCP client connect failed: "), 0u) << *failed;
  EXPECT_FALSE(listMcpTools(added->id).has_value());
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_mcp_client_list_tools failed: MCP client list tools failed: ")) << lines[0];

  EXPECT_EQ(unequipIntegration(loadout, added->id), std::nullopt);
  EXPECT_TRUE(getLoadoutIntegrations(loadout).value().empty());
  EXPECT_EQ(deleteIntegration(added->id), std::nullopt);
  EXPECT_EQ(deleteIntegration(added->id), "Delete error: integration not found");
  EXPECT_FALSE(startOAuthFlow(added->id).has_value());
  EXPECT_EQ(take_lines().size(), 1u);
}

}  // namespace
