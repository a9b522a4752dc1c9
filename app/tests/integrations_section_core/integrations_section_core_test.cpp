// The Integrations section's store driving the real core on a temporary root: servers added by hand
// over stdio and HTTP, the installed list with the connected one first, a second add of the same
// slug refused with the core's reason, and Stop and Restart of the application's MCP server.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "Attic/Sections/Integrations/Cards/IntegrationLaunch.h"
#include "Attic/Sections/Integrations/IntegrationsSectionStore.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/McpServer.h"
#include "event_wait.hpp"
#include "glue_log_lines.hpp"
#include "integrations_custom_add.hpp"
#include "testing/fake_backend.hpp"
#include "testing/free_port.hpp"
#include "testing/glue_core_root.hpp"

namespace {

using kivo::attic::integrations::IntegrationsSectionStore;
using kivo_test::addCustomIntegration;
using kivo_test::waitFor;
namespace GS = kivo::GlueService;

class IntegrationsSectionCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    // A custom add remembers its launch as confirmed in the user defaults: never the real ones.
    ASSERT_TRUE(config_.isValid());
    ::setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
    ::setenv("KIVO_MCP_REGISTRY_URL", registry_.base_url().c_str(), 1);
    lines_.install();
    ASSERT_EQ(core_.open(), HV_SUCCESS);
  }
  void TearDown() override { lines_.remove(); }

  QTemporaryDir config_;
  testing_support::GlueCoreRoot core_;
  testing_support::FakeBackend registry_;
  kivo_test::GlueLogLines lines_;
};

TEST_F(IntegrationsSectionCore, CustomAddsAndTheConnectedOneFirst) {
  IntegrationsSectionStore store;
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing_support::free_port()) + "/mcp";
  ASSERT_EQ(addCustomIntegration(store, "Remote Notes", "http", QString::fromStdString(dead)), "");
  EXPECT_EQ(store.customName(), "") << "the form clears after an add";
  ASSERT_EQ(addCustomIntegration(store, "Fake Tools", "stdio", QString::fromStdString(FAKE_MCP_SERVER), "--tools  2"), "");
  ASSERT_EQ(store.integrations().size(), 2u);

  // Nothing started: the rows are only written.
  for (const auto& i : store.integrations()) EXPECT_FALSE(GS::isMcpServerConnected(i.id));
  const auto fake = std::find_if(store.integrations().begin(), store.integrations().end(),
                                 [](const auto& i) { return i.slug == "fake-tools"; });
  ASSERT_NE(fake, store.integrations().end());
  const std::string fakeId = fake->id;
  const auto& stdio = std::get<GS::StdioTransport>(fake->transport_config.value().value);
  EXPECT_EQ(stdio.args, (std::vector<std::string>{"--tools", "2"}));
  // What the user typed counts as confirmed: its first Connect asks nothing more.
  for (const auto& i : store.integrations()) {
    const auto launch = kivo::integrations::buildLaunch(i, {}, {});
    ASSERT_TRUE(launch.has_value()) << i.slug;
    EXPECT_TRUE(kivo::integrations::isLaunchConfirmed(QString::fromStdString(i.id),
                                                      kivo::integrations::launchFormDigest(kivo::integrations::launchForm(*launch))))
        << i.slug;
  }

  // Connected from its row, it keeps its place at a reload, and comes first when the section
  // appears again; not while a card's question is open, when the cards stay as they are until it
  // closes.
  ASSERT_EQ(GS::connectMcpServer(fakeId, stdio.command, stdio.args, stdio.env), std::nullopt);
  const auto before = store.installedCards();
  QSignalSpy reloaded(&store, &IntegrationsSectionStore::installedChanged);
  store.setPromptOpen(QString::fromStdString(store.integrations()[1].id), true);
  store.loadIntegrations();
  ASSERT_TRUE(waitFor([&] { return store.hasHeldInstalledList(); }));
  EXPECT_FALSE(store.isLoadingInstalled());
  EXPECT_EQ(reloaded.count(), 0);
  EXPECT_EQ(store.installedCards(), before);
  store.setPromptOpen(QString::fromStdString(store.integrations()[1].id), false);
  EXPECT_EQ(reloaded.count(), 1);
  EXPECT_FALSE(store.hasHeldInstalledList());
  const std::string shownFirst = store.integrations()[0].id;
  ASSERT_NE(shownFirst, fakeId);
  store.loadIntegrations();
  ASSERT_TRUE(waitFor([&] { return !store.isLoadingInstalled(); }));
  ASSERT_EQ(store.integrations().size(), 2u);
  EXPECT_EQ(store.integrations()[0].id, shownFirst);
  store.appear();
  ASSERT_TRUE(waitFor([&] { return !store.isLoadingInstalled(); }));
  ASSERT_EQ(store.integrations().size(), 2u);
  EXPECT_EQ(store.integrations()[0].id, fakeId);
  EXPECT_EQ(GS::listMcpTools(fakeId).value_or(std::vector<GS::McpTool>{}).size(), 2u);
  EXPECT_EQ(GS::disconnectMcpServer(fakeId), std::nullopt);

  // The same slug again: the core's reason is shown and the inputs stay.
  const QString refused = addCustomIntegration(store, "fake tools", "stdio", "true");
  EXPECT_TRUE(refused.startsWith("Add error: ")) << refused.toStdString();
  EXPECT_EQ(store.customName(), "fake tools");
  EXPECT_EQ(store.integrations().size(), 2u);
}

TEST_F(IntegrationsSectionCore, StopAndRestartTheApplicationsServer) {
  const uint16_t port = testing_support::free_port();
  ::setenv("KIVO_PORT", std::to_string(port).c_str(), 1);
  ASSERT_TRUE(GS::startMcpServer(0).has_value());  // some other port
  IntegrationsSectionStore store;
  store.appear();
  const int first = store.mcpPort();
  ASSERT_NE(first, 0);
  ASSERT_NE(first, port);

  store.restartMcpServer();
  ASSERT_TRUE(waitFor([&] { return !store.isMcpConnecting(); }));
  EXPECT_EQ(store.mcpPort(), port) << "back on the default port";

  store.stopMcpServer();
  ASSERT_TRUE(waitFor([&] { return !store.isMcpConnecting(); }));
  EXPECT_EQ(store.mcpPort(), 0);
  EXPECT_EQ(GS::getMcpPort(), 0);

  store.restartMcpServer();  // from stopped: only a start
  ASSERT_TRUE(waitFor([&] { return !store.isMcpConnecting(); }));
  EXPECT_EQ(store.mcpPort(), port);
  for (const auto& line : lines_.take()) EXPECT_EQ(line.find("[IntegrationsAtticSection]"), std::string::npos) << line;
  ASSERT_TRUE(waitFor([&] { return !store.isLoadingInstalled() && !store.isLoadingCatalog() && !store.isLoadingRegistry(); }));
}

TEST_F(IntegrationsSectionCore, RefreshedRegistryPagedAndMarkedInstalled) {
  const std::string servers = "/v0.1/servers";
  // One standing page, whether the core's own start-up copy or the refresh asks for it.
  std::string page = R"({"servers":[)";
  for (int i = 0; i < 48; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "io.t/server-%02d", i);
    page += std::string(i ? "," : "") + R"({"server":{"name":")" + name + R"(","title":"Server )" + std::to_string(i) +
            R"(","description":"d"}})";
  }
  registry_.answer(servers, {200, page + "]}"});

  IntegrationsSectionStore store;
  store.appear();
  ASSERT_TRUE(waitFor([&] { return !store.isLoadingRegistry() && !store.isLoadingInstalled(); }));
  store.refreshRegistry();
  ASSERT_TRUE(waitFor([&] { return !store.isRefreshingRegistry() && !store.isLoadingRegistry(); }, 30000));
  // The count comes with the categories, a load of its own that shows no progress: wait for it.
  EXPECT_TRUE(waitFor([&] { return store.totalRegistryCount() == 48u; })) << store.totalRegistryCount();
  ASSERT_EQ(store.registryEntries().size(), 24u);
  EXPECT_TRUE(store.hasMoreRegistryResults());
  store.loadMoreRegistry();
  ASSERT_TRUE(waitFor([&] { return !store.isLoadingMore(); }));
  EXPECT_EQ(store.registryEntries().size(), 48u);
  EXPECT_TRUE(store.hasMoreRegistryResults());
  store.loadMoreRegistry();
  ASSERT_TRUE(waitFor([&] { return !store.isLoadingMore(); }));
  EXPECT_EQ(store.registryEntries().size(), 48u);
  EXPECT_FALSE(store.hasMoreRegistryResults());

  // A server added by hand under an entry's title marks that entry installed.
  ASSERT_EQ(addCustomIntegration(store, "  server 7 ", "stdio", "true"), "");
  const QVariantList cards = store.registryCards();
  int marked = 0;
  for (const QVariant& card : cards)
    if (card.toMap()["isInstalled"].toBool()) {
      ++marked;
      EXPECT_EQ(card.toMap()["entry"].toMap()["name"].toString(), "io.t/server-07");
    }
  EXPECT_EQ(marked, 1);
}

}  // namespace
