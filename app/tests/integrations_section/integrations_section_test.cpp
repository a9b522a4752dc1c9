// The section's frame on the stand-in core: what it loads when it comes into view, the installed
// list (newest reload wins, connected first), the port poll on its timer, Stop and Restart of the
// application's MCP server, and the custom form's add.
#include <atomic>
#include <set>

#include "Services/Glue/Core/McpServer.h"
#include "integrations_support.hpp"

namespace integrations_test {
namespace {

using facade_test::answer;

class IntegrationsSection : public IntegrationsTest {};

TEST_F(IntegrationsSection, AppearLoadsEverythingInOrder) {
  QThreadPool::globalInstance()->setMaxThreadCount(1);  // the workers run in the order they were started
  glue_fake::script("glue_get_all_integrations", answer(jsonList(std::vector{integration("a", "A", "a")})));
  glue_fake::script("glue_get_mcp_port", numberAnswer(51711));
  EXPECT_TRUE(store->isLoadingInstalled());
  EXPECT_EQ(store->mcpPort(), 0);
  store->appear();
  EXPECT_EQ(store->mcpPort(), 51711);  // read at once, on the GUI thread
  EXPECT_TRUE(store->isLoadingInstalled() && store->isLoadingCatalog() && store->isLoadingRegistry());
  settle();
  QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
  EXPECT_EQ(functions(), (std::vector<std::string>{"glue_get_mcp_port", "glue_get_all_integrations",
                                                   "glue_mcp_client_is_connected", "glue_get_mcp_registry_categories",
                                                   "glue_get_mcp_registry_count", "glue_get_mcp_registry_state", "glue_get_mcps",
                                                   "glue_search_mcp_registry"}));
  EXPECT_EQ(glue_fake::calls_of("glue_get_mcp_port").at(0).thread, std::this_thread::get_id());
  EXPECT_NE(glue_fake::calls_of("glue_get_all_integrations").at(0).thread, std::this_thread::get_id());
  EXPECT_EQ(glue_fake::calls_of("glue_search_mcp_registry").at(0).args,
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "name", "24", "0"}));
  EXPECT_FALSE(store->isLoadingInstalled() || store->isLoadingCatalog() || store->isLoadingRegistry());
  EXPECT_EQ(store->installedCount(), 1);
  EXPECT_EQ(store->selectedTab(), "Installed");
  take_lines();  // the facade's lines for the empty answers
}

TEST_F(IntegrationsSection, OnlyTheNewestInstalledReloadCounts) {
  for (const bool firstIsSlow : {true, false}) {
    glue_fake::reset();
    kivo_test::Gate gate;
    std::atomic<int> call = 0;
    glue_fake::respond("glue_get_all_integrations", [&](const auto&) {
      const int n = call++;
      if ((n == 0) == firstIsSlow) gate.wait();
      return answer(jsonList(std::vector{integration(n == 0 ? "first" : "second", "N", "n")}));
    });
    // The second reload starts once the first one's call was made, so the calls keep their order.
    store->loadIntegrations();
    if (firstIsSlow) gate.waitForCaller();
    else
      while (call != 1) std::this_thread::yield();  // no events: its reply stays queued
    store->loadIntegrations();
    if (firstIsSlow) {
      ASSERT_TRUE(kivo_test::waitFor([&] { return !store->isLoadingInstalled(); }));
    } else {
      gate.waitForCaller();
      QCoreApplication::processEvents();
      EXPECT_TRUE(store->isLoadingInstalled()) << "the newest reload has not answered yet";
      EXPECT_TRUE(store->integrations().empty() || store->integrations()[0].id != "first");
    }
    gate.open();
    settle();
    ASSERT_EQ(store->installedCount(), 1);
    EXPECT_EQ(store->integrations()[0].id, "second") << firstIsSlow;
    EXPECT_FALSE(store->isLoadingInstalled());
  }
}

TEST_F(IntegrationsSection, ConnectedFirstWithTheirCatalogEntries) {
  auto brave = catalogEntry("brave", "Brave Search");
  brave.setup_url = "https://brave.example/keys";
  brave.auth_type = GS::AuthType::api_key;
  glue_fake::script("glue_get_mcps", answer(jsonList(std::vector{brave})));
  glue_fake::script("glue_get_all_integrations",
                    answer(jsonList(std::vector{integration("1", "One", "one"), integration("2", "brave search  ", "b"),
                                                integration("3", "Three", "three")})));
  glue_fake::respond("glue_mcp_client_is_connected", [](const auto& args) {
    glue_fake::Answer a;
    a.flag = args[0] == "2" || args[0] == "3";
    return a;
  });
  store->loadCatalogEntries();
  settle();
  store->loadIntegrations();
  settle();
  const QVariantList cards = store->installedCards();
  ASSERT_EQ(cards.size(), 3);
  std::vector<QString> ids;
  for (const QVariant& c : cards) ids.push_back(c.toMap()["integration"].toMap()["id"].toString());
  EXPECT_EQ(ids, (std::vector<QString>{"2", "3", "1"}));
  EXPECT_EQ(cards[0].toMap()["mcpSetupURL"].toString(), "https://brave.example/keys");
  EXPECT_EQ(cards[0].toMap()["mcpAuthType"].toString(), "api_key");
  EXPECT_EQ(cards[1].toMap()["mcpAuthType"].toString(), "");
  EXPECT_EQ(cards[1].toMap()["mcpSetupURL"].toString(), "");
  EXPECT_EQ(cards[0].toMap()["integration"].toMap()["created_at"].toString(), "2026-01-01T00:00:00Z");
  // The catalog's mark and the Recommended tab follow the installed list.
  EXPECT_TRUE(store->catalogCards()[0].toMap()["isInstalled"].toBool());
  EXPECT_TRUE(store->recommendedCards().isEmpty());
}

// The installed list is sorted, connected first, when the section comes into view; a reload while
// the user works in it (a card's connect ended, an install, an uninstall) keeps every card where it
// was, so a click aimed from the old layout lands on the card it was aimed at.
TEST_F(IntegrationsSection, TheInstalledListKeepsItsOrderUntilTheSectionAppearsAgain) {
  std::vector<GS::Integration> rows{integration("1", "One", "one"), integration("2", "Two", "two"), integration("3", "Three", "three")};
  std::set<std::string> connected{"2"};
  glue_fake::respond("glue_get_all_integrations", [&](const auto&) { return answer(jsonList(rows)); });
  glue_fake::respond("glue_mcp_client_is_connected", [&](const auto& args) {
    glue_fake::Answer a;
    a.flag = args[0] && connected.contains(*args[0]);
    return a;
  });
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& i : store->integrations()) out.push_back(i.id);
    return out;
  };
  store->appear();
  settle();
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "1", "3"}));
  // Three's connect ends connected: its card's reload moves nothing.
  connected.insert("3");
  store->loadIntegrations();
  settle();
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "1", "3"})) << "a card moved when a connect ended";
  // Two disconnects, Four is installed and One uninstalled: the cards left keep their places, the
  // new one comes last.
  connected.erase("2");
  rows = {integration("4", "Four", "four"), integration("2", "Two", "two"), integration("3", "Three", "three")};
  store->loadIntegrations();
  settle();
  EXPECT_EQ(ids(), (std::vector<std::string>{"2", "3", "4"}));
  // Shown again: sorted again.
  store->appear();
  settle();
  EXPECT_EQ(ids(), (std::vector<std::string>{"3", "4", "2"}));
  take_lines();
}

TEST_F(IntegrationsSection, PortPollEveryTwoSecondsOnItsTimer) {
  std::atomic<int> port = 0;
  glue_fake::respond("glue_get_mcp_port", [&](const auto&) { return numberAnswer(port.load()); });
  store->appear();
  settle();
  take_lines();
  port = 51711;
  manual->advance(1999);
  EXPECT_EQ(store->mcpPort(), 0);
  manual->advance(1);
  EXPECT_EQ(store->mcpPort(), 51711);
  port = 0;  // stopped elsewhere
  manual->advance(2000);
  EXPECT_EQ(store->mcpPort(), 0);
  const size_t reads = glue_fake::calls_of("glue_get_mcp_port").size();
  EXPECT_EQ(reads, 3u);
  store.reset();  // the poll ends with the section
  EXPECT_EQ(timers->size(), 0u);
}

// A core whose server runs on `port` (0: none): start runs it on the port asked for, stop ends it.
struct ServerCore {
  std::atomic<int> port = 0;
  std::atomic<int> stopCode = 0, startCode = 0;
  void install() {
    glue_fake::respond("glue_get_mcp_port", [this](const auto&) { return numberAnswer(port.load()); });
    glue_fake::respond("glue_stop_mcp_server", [this](const auto&) {
      if (stopCode != 0) return numberAnswer(stopCode, "port busy");
      port = 0;
      return numberAnswer(0);
    });
    glue_fake::respond("glue_start_mcp_server", [this](const auto& args) {
      if (startCode != 0) return numberAnswer(startCode);
      port = std::stoi(args[0].value());
      return numberAnswer(0);
    });
  }
};

TEST_F(IntegrationsSection, StopAndRestart) {
  struct Case {
    const char* what;
    int running;  // port before
    bool restart;
    int stopCode, startCode;
    int portAfter;
    std::vector<std::string> calls;  // stop and start calls in order
    std::vector<std::string> sectionLines;
  };
  const int kDefault = GS::defaultMcpPort();
  const Case cases[] = {
      {"stop", 51711, false, 0, 0, 0, {"stop"}, {}},
      {"stop fails", 51711, false, -3, 0, 51711, {"stop"}, {"[IntegrationsAtticSection] MCP stop failed: port busy"}},
      {"restart while stopped", 0, true, 0, 0, kDefault, {"start " + std::to_string(kDefault)}, {}},
      {"restart from another port", 4000, true, 0, 0, kDefault, {"stop", "start " + std::to_string(kDefault)}, {}},
      {"restart whose stop fails", 4000, true, -3, -1, 4000, {"stop", "start " + std::to_string(kDefault)},
       {"[IntegrationsAtticSection] MCP restart stop failed: port busy",
        "[IntegrationsAtticSection] MCP restart start failed: unknown error"}},
  };
  for (const Case& c : cases) {
    glue_fake::reset();
    ServerCore core;
    core.port = c.running;
    core.stopCode = c.stopCode;
    core.startCode = c.startCode;
    core.install();
    store->pollMcpPort();
    ASSERT_EQ(store->mcpPort(), c.running);
    take_lines();
    if (c.restart) store->restartMcpServer();
    else store->stopMcpServer();
    EXPECT_TRUE(store->isMcpConnecting()) << c.what;
    store->stopMcpServer();  // inert while one runs
    ASSERT_TRUE(kivo_test::waitFor([&] { return !store->isMcpConnecting(); })) << c.what;
    settle();
    EXPECT_EQ(store->mcpPort(), c.portAfter) << c.what;
    std::vector<std::string> calls;
    for (const auto& call : glue_fake::calls()) {
      if (call.function == "glue_stop_mcp_server") calls.push_back("stop");
      if (call.function == "glue_start_mcp_server") calls.push_back("start " + call.args[0].value());
    }
    EXPECT_EQ(calls, c.calls) << c.what;
    std::vector<std::string> sectionLines;
    for (const auto& line : take_lines())
      if (line.starts_with("[IntegrationsAtticSection]")) sectionLines.push_back(line);
    EXPECT_EQ(sectionLines, c.sectionLines) << c.what;
  }
}

TEST_F(IntegrationsSection, CustomAddClearsTheFormOrShowsTheCoresReason) {
  struct Case {
    std::optional<std::string> created;  // the row the core answers, none: it fails
    std::optional<std::string> error;
    QString shown;
  };
  const Case cases[] = {
      {std::nullopt, std::string("Add error: slug cannot be empty"), "Add error: slug cannot be empty"},
      {std::nullopt, std::nullopt, "Failed to add integration"},
      {jsonOf(integration("new", "  GitHub MCP  ", "--github-mcp--")).dump(), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    glue_fake::reset();
    store->setCustomName("  GitHub MCP  ");
    store->setCustomCommand("npx srv");
    store->setCustomArgs("--token  abc");
    store->setCustomEnv("A=1");
    ASSERT_TRUE(store->canSaveCustom());
    glue_fake::script("glue_add_integration", answer(c.created, 0, c.error));
    store->saveCustomIntegration();
    EXPECT_TRUE(store->customIsSaving());
    store->setCustomName("edited while saving");  // the request was built at the press
    settle();
    EXPECT_FALSE(store->customIsSaving());
    EXPECT_EQ(store->customErrorMessage(), c.shown);
    const auto sent = nlohmann::json::parse(glue_fake::calls_of("glue_add_integration").at(0).args[0].value());
    EXPECT_EQ(sent["name"], "  GitHub MCP  ");
    EXPECT_EQ(sent["transport_config"]["env"], nlohmann::json({{"A", "1"}}));
    const bool added = c.created.has_value();
    EXPECT_EQ(store->customName(), added ? "" : "edited while saving");
    EXPECT_EQ(store->customCommand(), added ? "" : "npx srv");
    settle();
    EXPECT_EQ(glue_fake::calls_of("glue_get_all_integrations").size(), added ? 1u : 0u);
    take_lines();
  }
}

}  // namespace
}  // namespace integrations_test
