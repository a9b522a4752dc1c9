/*
 * Drives entries through a running core in both directions. Creates, an update and a delete sent
 * over MCP on loopback must show up in an EntryService, and a deletion confirmed in an
 * EntryBrowserModel must leave the core and then the service. The order of setup matters: the core
 * is opened, the event callback registered and the server started before the service is built and
 * the writes begin, because core events are what make the service reload. Those reloads arrive
 * later than the tool's reply, so the test polls the service's titles with waitFor instead of
 * reading them once.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <base/http_client.hpp>
#include <nlohmann/json.hpp>

#include "Services/Entries/EntryService.h"
#include "Services/Glue/Core/Entries.h"
#include "Services/Glue/Core/Graph.h"
#include "Services/Glue/Core/McpServer.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Timeline/EntryBrowser/EntryBrowserModel.h"
#include "testing/glue_core_root.hpp"
#include "../support/event_wait.hpp"

namespace kivo {
namespace {

using kivo_test::waitFor;

// Calls one of the core's workspace tools over MCP; the reply's body.
std::string tool(const std::string& name, const nlohmann::json& arguments) {
  const nlohmann::json request = {{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "tools/call"},
                                  {"params", {{"name", name}, {"arguments", arguments}}}};
  base::http::Client client;
  // The port is asked for at the time of the call because the server is started with 0, so no
  // fixed number is known here.
  auto reply = client.fetch(base::http::Request{
      "POST", "http://127.0.0.1:" + std::to_string(GlueService::getMcpPort()) + "/kivo/mcp",
      {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, request.dump(), {}, {}, {}});
  return reply ? reply->body : "request failed: " + reply.error().to_string();
}

QStringList titles(const EntryService& service) {
  QStringList out;
  for (const TimelineEntry& e : service.timelineEntries()) out << e.normalizedTitle;
  return out;
}

TEST(EntriesOnTheCore, ToolWritesReachTheServiceAndABrowserDeletionReachesTheCore) {
  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);
  GlueService::registerEventCallback();
  ASSERT_TRUE(GlueService::startMcpServer(0).value_or(false));
  // The node has to exist before the entries, whose "about" list names a1.
  ASSERT_EQ(GlueService::statusCode(GlueService::createNode({{"id", "a1"}, {"kind", "entity"}, {"name", "Garden"}})), 0);
  EntryService service(EntryService::readFromCore);

  for (const auto& [id, type, title] : {std::tuple{"e1", "note", "First **note**"},
                                        std::tuple{"e2", "decision", "Go south"}}) {
    const std::string reply =
        tool("kivo_create", {{"entity_type", "entry"},
                             {"data", {{"id", id}, {"entry_type", type}, {"title", title}, {"content", "body"},
                                       {"about", {"a1"}}}}});
    // A tool can fail inside a successful HTTP reply, so the body is searched for the isError
    // mark.
    ASSERT_EQ(reply.find("\"isError\":true"), std::string::npos) << reply;
  }
  ASSERT_TRUE(waitFor([&] { return titles(service).size() == 2; })) << titles(service).join(", ").toStdString();
  // normalizedTitle drops the Markdown marks: "First **note**" is listed as "First note".
  EXPECT_TRUE(titles(service).contains("First note"));
  EXPECT_TRUE(titles(service).contains("Go south"));

  const std::string updated =
      tool("kivo_update", {{"entity_type", "entry"}, {"id", "e2"}, {"data", {{"title", "Go north"}}}});
  ASSERT_EQ(updated.find("\"isError\":true"), std::string::npos) << updated;
  ASSERT_TRUE(waitFor([&] { return titles(service).contains("Go north"); })) << titles(service).join(", ").toStdString();

  const std::string deleted = tool("kivo_delete", {{"entity_type", "entry"}, {"id", "e1"}});
  ASSERT_EQ(deleted.find("\"isError\":true"), std::string::npos) << deleted;
  // Comparing the whole list shows both that e1 has gone and that e2 stayed.
  ASSERT_TRUE(waitFor([&] { return titles(service) == QStringList{"Go north"}; }))
      << titles(service).join(", ").toStdString();

  // The browser over the service's entries deletes through the core; the core's event reloads the
  // service.
  EntryBrowserModel browser;
  int dismissals = 0;
  QObject::connect(&browser, &EntryBrowserModel::dismissRequested, [&] { ++dismissals; });
  browser.setEntries(service.timelineEntries(), std::nullopt);
  // Body and linked nodes may arrive after setEntries returns, so both are awaited before the
  // exact comparison below.
  ASSERT_TRUE(waitFor([&] { return browser.currentContentMarkdown() == "body" && !browser.aboutNodes().isEmpty(); }));
  EXPECT_EQ(browser.aboutNodes(), (QList<AboutNode>{{"a1", "Garden", "entity"}}));
  browser.requestDelete();
  browser.confirmDelete();
  ASSERT_TRUE(waitFor([&] { return dismissals == 1; }));
  EXPECT_EQ(GlueService::getEntry("e2").value_or(std::nullopt), std::nullopt);
  EXPECT_TRUE(waitFor([&] { return service.timelineEntries().isEmpty(); }));
  GlueService::unregisterEventCallback();
}

}  // namespace
}  // namespace kivo
