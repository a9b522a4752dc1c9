// The Integrations section end to end on the real core, driven through the objects its views use
// (the section's store, the entry cards, the installed cards): a curated catalog entry and a public
// registry entry of the pinned npm server-everything installed, confirmed, connected (over HTTP and
// over stdio), disconnected and uninstalled; a registry entry's secret, which the core keeps behind
// a credential reference, reaching the server; servers added through the custom form; and the
// application's own MCP server stopped and restarted from the section.
//
// One FakeBackend is the maker's registry (its sync brings the curated catalog) and the public
// registry. npx is stood in by a script that runs the installed package, so nothing is fetched.
// Skipped without node or the package (bash scripts/test-deps.sh installs it).
#include <gtest/gtest.h>

#include <QObject>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Attic/Sections/Integrations/Cards/EntryCardState.h"
#include "Attic/Sections/Integrations/Cards/IntegrationCardState.h"
#include "Attic/Sections/Integrations/IntegrationsSectionStore.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/RegistrySync.h"
#include "base/process.hpp"
#include "event_wait.hpp"
#include "glue.h"
#include "integrations_custom_add.hpp"
#include "testing/fake_backend.hpp"
#include "testing/free_port.hpp"
#include "testing/glue_core_root.hpp"
#include "testing/node_probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace GS = kivo::GlueService;
using kivo::EntryCardState;
using kivo::IntegrationCardState;
using kivo::attic::integrations::IntegrationsSectionStore;
using kivo_test::addCustomIntegration;
using kivo_test::waitFor;

const std::string kPinnedPackage = "@modelcontextprotocol/server-everything@2026.8.31";
const std::string kSync = "/functions/v1/registry-sync";
const std::string kServers = "/v0.1/servers";
const QString kRegistryName = "io.github.modelcontextprotocol/everything";
// A Node server takes its time to start on a busy machine.
constexpr int kServerMs = 60000;

fs::path everythingScript() {
  return fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

// The card of `cards` whose entry has `value` under `key`; empty when none has.
QVariantMap cardWith(const QVariantList& cards, const QString& key, const QString& value) {
  for (const QVariant& c : cards)
    if (c.toMap()["entry"].toMap()[key].toString() == value) return c.toMap();
  return {};
}

// The Installed tab's card of the integration; empty when the list has none.
QVariantMap installedCard(const IntegrationsSectionStore& store, const QString& id) {
  for (const QVariant& c : store.installedCards())
    if (c.toMap()["integration"].toMap()["id"].toString() == id) return c.toMap();
  return {};
}

// The text of the first content item of a tool call's result, or what went wrong.
std::string callTool(const QString& id, const char* tool, const char* arguments) {
  char* out = glue_mcp_client_call_tool(id.toUtf8().constData(), tool, arguments);
  if (!out) return "call failed: " + GS::getLastError().value_or("");
  const auto result = nlohmann::json::parse(out, nullptr, false);
  glue_free_string(out);
  if (!result.is_object() || !result.contains("content") || result["content"].empty()) return "no content";
  return result["content"][0].value("text", "");
}

// The section's loads have answered.
bool sectionSettled(const IntegrationsSectionStore& store) {
  return waitFor([&] { return !store.isLoadingInstalled() && !store.isLoadingCatalog() && !store.isLoadingRegistry(); });
}

bool cardSettled(IntegrationCardState& card) { return waitFor([&] { return card.pendingWork() == 0; }, kServerMs); }

class IntegrationsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    if (!fs::exists(everythingScript()) || !testing_support::find_node())
      GTEST_SKIP() << "node or server-everything missing (bash scripts/test-deps.sh)";
    // The maker's registry, whose sync brings the curated catalog, and the public registry.
    fs::create_directories(core_.data());
    const nlohmann::json sync = {{"enabled", true}, {"encrypted", false}, {"base_url", backend_.base_url()}};
    const nlohmann::json config = {{"device_id", "device-1"}, {"created_at", "2026-01-01T00:00:00Z"}, {"sync", sync}};
    std::ofstream(core_.data() / "config.json") << config.dump();
    ::setenv("KIVO_MCP_REGISTRY_URL", backend_.base_url().c_str(), 1);
    standInNpx();
    ASSERT_EQ(core_.open(), HV_SUCCESS);
    ASSERT_TRUE(GS::setSyncAnonKey("anon-key").value_or(false));
  }

  // npx runs the pinned package from the tree's test peers, and refuses anything else.
  void standInNpx() {
    const fs::path bin = core_.root() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "npx") << "#!/bin/sh\n[ \"$*\" = '-y " << kPinnedPackage
                               << "' ] || { echo \"npx stand-in: $*\" >&2; exit 2; }\nexec node '"
                               << everythingScript().string() << "' stdio\n";
    fs::permissions(bin / "npx", fs::perms::owner_all, fs::perm_options::add);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  }

  // The section as it opens, then Refresh: the public registry fetched and the maker's synced.
  void openAndRefresh(IntegrationsSectionStore& store) {
    store.appear();
    ASSERT_TRUE(sectionSettled(store));
    store.refreshRegistry();
    ASSERT_TRUE(waitFor([&] { return !store.isRefreshingRegistry(); }, 30000));
    ASSERT_TRUE(sectionSettled(store));
  }

  // Installs from the entry's card as the tab does (the card hands its row to the section); the
  // installed row. An entry that asks for values opens its install form, which `fill` fills in as
  // the user would before it is submitted; an entry that asks for nothing installs at once.
  QVariantMap installFromCard(IntegrationsSectionStore& store, const QString& kind, const QVariantMap& offered,
                              const std::function<void(EntryCardState&)>& fill = {}) {
    EntryCardState entry;
    entry.setKind(kind);
    entry.setEntry(offered["entry"].toMap());
    entry.setInstalled(offered["isInstalled"].toBool());
    std::optional<QVariantMap> row;
    QObject::connect(&entry, &EntryCardState::installed, &store, [&](const QVariantMap& installed) {
      row = installed;
      store.installFinished(installed);
    });
    entry.install();
    EXPECT_TRUE(waitFor([&] { return row.has_value() || entry.formOpen(); }, 30000));
    EXPECT_EQ(entry.formOpen(), static_cast<bool>(fill)) << "an install form opens exactly when the entry asks for values";
    if (entry.formOpen() && fill) {
      fill(entry);
      EXPECT_TRUE(entry.canSubmitForm());
      entry.submitForm();
    }
    EXPECT_TRUE(waitFor([&] { return row.has_value(); }, 30000));
    EXPECT_FALSE(entry.formOpen());
    EXPECT_TRUE(waitFor([&] { return !store.isLoadingInstalled(); }));
    EXPECT_TRUE(entry.showsInstalled()) << entry.installError().toStdString();
    return row.value_or(QVariantMap());
  }

  // The Installed tab's card of the row; its status changes reload the section's list, as there.
  void bind(IntegrationCardState& card, IntegrationsSectionStore& store, const QString& id) {
    const QVariantMap shown = installedCard(store, id);
    ASSERT_FALSE(shown.isEmpty()) << id.toStdString();
    card.setIntegration(shown["integration"].toMap());
    card.setMcpSetupURL(shown["mcpSetupURL"].toString());
    card.setMcpAuthType(shown["mcpAuthType"].toString());
    QObject::connect(&card, &IntegrationCardState::statusChange, &store, &IntegrationsSectionStore::loadIntegrations);
    card.appear();
    ASSERT_TRUE(cardSettled(card));
    EXPECT_FALSE(card.isConnectedRuntime());
  }

  // Presses the connection button and waits for the card and the section's reload.
  void press(IntegrationCardState& card, IntegrationsSectionStore& store) {
    card.pressConnection();
    EXPECT_TRUE(cardSettled(card));
    EXPECT_TRUE(waitFor([&] { return !store.isLoadingInstalled(); }));
  }

  // The first Connect shows what would run, runs nothing yet, and connects once confirmed; the form
  // it showed.
  QString connectConfirming(IntegrationCardState& card, IntegrationsSectionStore& store, const QString& id) {
    press(card, store);
    const QString form = card.pendingLaunch();
    EXPECT_FALSE(form.isEmpty());
    EXPECT_FALSE(GS::isMcpServerConnected(id.toStdString()));
    card.confirmLaunch();
    EXPECT_TRUE(cardSettled(card));
    EXPECT_TRUE(waitFor([&] { return !store.isLoadingInstalled(); }));
    EXPECT_EQ(card.errorMessage(), "");
    EXPECT_TRUE(card.isConnectedRuntime());
    EXPECT_TRUE(GS::isMcpServerConnected(id.toStdString()));
    return form;
  }

  // Disconnect; a later Connect runs the confirmed form without asking; Disconnect again and
  // Uninstall: the row leaves the section.
  void disconnectReconnectUninstall(IntegrationCardState& card, IntegrationsSectionStore& store, const QString& id) {
    press(card, store);
    EXPECT_FALSE(card.isConnectedRuntime());
    EXPECT_FALSE(GS::isMcpServerConnected(id.toStdString()));
    ASSERT_EQ(store.integrations().size(), 1u);
    EXPECT_EQ(store.integrations()[0].status, GS::IntegrationStatus::available);

    press(card, store);
    EXPECT_EQ(card.pendingLaunch(), "");
    EXPECT_TRUE(card.isConnectedRuntime()) << card.errorMessage().toStdString();
    EXPECT_EQ(callTool(id, "echo", R"({"message":"again"})"), "Echo: again");
    press(card, store);
    EXPECT_FALSE(GS::isMcpServerConnected(id.toStdString()));

    card.uninstall();
    ASSERT_TRUE(cardSettled(card));
    ASSERT_TRUE(waitFor([&] { return !store.isLoadingInstalled(); }));
    EXPECT_EQ(store.installedCount(), 0);
    EXPECT_TRUE(installedCard(store, id).isEmpty());
  }

  testing_support::FakeBackend backend_;
  testing_support::GlueCoreRoot core_;
};

TEST_F(IntegrationsEndToEnd, CatalogEntryRunsOverHttp) {
  const uint16_t port = testing_support::free_port();
  base::ProcessOptions options;
  options.argv = {"node", everythingScript().string(), "streamableHttp"};
  options.env_set = {{"PORT", std::to_string(port)}};
  options.stdout_mode = base::Stdio::Null;
  options.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(options);  // its group is killed when the test ends
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const QString url = QString("http://127.0.0.1:%1/mcp").arg(port);
  backend_.answer(kSync, {200, R"({"mcps":[{"id":"everything-web","name":"Everything Web","description":"Every feature",
      "category":"Testing","auth_type":"none","transport_type":"http","transport_url":")" + url.toStdString() +
                                   R"(","recommended":true,"ordering":1}]})"});

  IntegrationsSectionStore store;
  openAndRefresh(store);
  const QVariantMap offered = cardWith(store.catalogCards(), "id", "everything-web");
  ASSERT_FALSE(offered.isEmpty()) << "the synced catalog lists the entry";
  EXPECT_FALSE(offered["isInstalled"].toBool());
  EXPECT_EQ(store.recommendedCards().size(), 1);

  const QString id = installFromCard(store, "catalog", offered)["id"].toString();
  ASSERT_FALSE(id.isEmpty());
  EXPECT_TRUE(cardWith(store.catalogCards(), "id", "everything-web")["isInstalled"].toBool());
  EXPECT_TRUE(store.recommendedCards().isEmpty());
  EXPECT_FALSE(GS::isMcpServerConnected(id.toStdString())) << "installing starts nothing";

  IntegrationCardState card;
  bind(card, store, id);
  EXPECT_EQ(card.effectiveAuthType(), "none");
  ASSERT_TRUE(waitFor([&] { return testing_support::accepts_connections(port); }, kServerMs))
      << "server-everything did not listen";
  EXPECT_EQ(connectConfirming(card, store, id), "URL: " + url + "\nHeaders: (none)");
  EXPECT_EQ(store.integrations()[0].status, GS::IntegrationStatus::connected);
  EXPECT_EQ(callTool(id, "echo", R"({"message":"over http"})"), "Echo: over http");

  disconnectReconnectUninstall(card, store, id);
  EXPECT_FALSE(cardWith(store.catalogCards(), "id", "everything-web")["isInstalled"].toBool());
  EXPECT_EQ(store.recommendedCards().size(), 1);
}

TEST_F(IntegrationsEndToEnd, RegistryEntryRunsOverStdioWithItsSecret) {
  backend_.answer(kServers, {200, R"({"servers":[{"server":{"name":"io.github.modelcontextprotocol/everything",
      "title":"Everything Local","description":"Every feature","version":"2026.8.31","packages":[{"registryType":"npm",
      "identifier":"@modelcontextprotocol/server-everything","version":"2026.8.31","runtimeHint":"npx",
      "transport":{"type":"stdio"},"environmentVariables":[
      {"name":"EVERYTHING_TOKEN","description":"Access token","isSecret":true,"isRequired":true},
      {"name":"EVERYTHING_REGION","default":"eu"}]}]}}]})"});

  IntegrationsSectionStore store;
  openAndRefresh(store);
  const QVariantMap offered = cardWith(store.registryCards(), "name", kRegistryName);
  ASSERT_FALSE(offered.isEmpty()) << "the refreshed registry lists the entry";
  EXPECT_FALSE(offered["isInstalled"].toBool());

  // The entry's variables are asked for in its install form: the token, a required secret, typed
  // by the user; the region offered with its default.
  const QString id = installFromCard(store, "registry", offered, [](EntryCardState& form) {
                       const QVariantList inputs = form.formInputs();
                       ASSERT_EQ(inputs.size(), 2);
                       const QVariantMap token = inputs[0].toMap(), region = inputs[1].toMap();
                       EXPECT_EQ(token["name"].toString(), "EVERYTHING_TOKEN");
                       EXPECT_TRUE(token["isSecret"].toBool());
                       EXPECT_TRUE(token["isRequired"].toBool());
                       EXPECT_EQ(region["name"].toString(), "EVERYTHING_REGION");
                       EXPECT_FALSE(region["isSecret"].toBool());
                       EXPECT_EQ(form.formValue(region["key"].toString()), "eu");
                       EXPECT_FALSE(form.canSubmitForm()) << "the required token has no value yet";
                       form.setFormValue(token["key"].toString(), "s3cret-value");
                     })["id"].toString();
  ASSERT_FALSE(id.isEmpty());
  EXPECT_TRUE(cardWith(store.registryCards(), "name", kRegistryName)["isInstalled"].toBool());
  // The row keeps the secret only as a reference to the credential store.
  ASSERT_EQ(store.integrations().size(), 1u);
  ASSERT_TRUE(store.integrations()[0].transport_config);
  const auto& stdio = std::get<GS::StdioTransport>(store.integrations()[0].transport_config->value);
  ASSERT_TRUE(stdio.env);
  EXPECT_TRUE(stdio.env->at("EVERYTHING_TOKEN").starts_with("kivo-credential:")) << stdio.env->at("EVERYTHING_TOKEN");

  IntegrationCardState card;
  bind(card, store, id);
  // The form names the variables, never their values or the reference.
  EXPECT_EQ(connectConfirming(card, store, id),
            QString::fromStdString("Command: npx\nArguments: -y " + kPinnedPackage +
                                   "\nEnvironment: EVERYTHING_REGION, EVERYTHING_TOKEN"));
  const auto env = nlohmann::json::parse(callTool(id, "get-env", "{}"), nullptr, false);
  ASSERT_TRUE(env.is_object()) << env.dump();
  EXPECT_EQ(env.value("EVERYTHING_TOKEN", ""), "s3cret-value");
  EXPECT_EQ(env.value("EVERYTHING_REGION", ""), "eu");

  disconnectReconnectUninstall(card, store, id);
  EXPECT_FALSE(cardWith(store.registryCards(), "name", kRegistryName)["isInstalled"].toBool());
}

TEST_F(IntegrationsEndToEnd, ServersAddedByHandAndTheApplicationsServer) {
  const uint16_t port = testing_support::free_port();
  ::setenv("KIVO_PORT", std::to_string(port).c_str(), 1);
  IntegrationsSectionStore store;
  store.appear();
  ASSERT_TRUE(sectionSettled(store));

  // What the user typed counts as confirmed: the first Connect asks nothing.
  const QString script = QString::fromStdString(everythingScript().string());
  ASSERT_EQ(addCustomIntegration(store, "Everything by hand", "stdio", "node", script + " stdio"), "");
  ASSERT_EQ(store.integrations().size(), 1u);
  const QString handId = QString::fromStdString(store.integrations()[0].id);
  IntegrationCardState hand;
  bind(hand, store, handId);
  press(hand, store);
  EXPECT_EQ(hand.pendingLaunch(), "");
  EXPECT_TRUE(hand.isConnectedRuntime()) << hand.errorMessage().toStdString();
  EXPECT_EQ(callTool(handId, "echo", R"({"message":"by hand"})"), "Echo: by hand");
  press(hand, store);
  EXPECT_FALSE(GS::isMcpServerConnected(handId.toStdString()));

  // The application's own server, added by hand over HTTP, follows Stop and Restart.
  store.restartMcpServer();
  ASSERT_TRUE(waitFor([&] { return !store.isMcpConnecting(); }));
  ASSERT_EQ(store.mcpPort(), port);
  ASSERT_EQ(addCustomIntegration(store, "Kivo itself", "http", QString("http://127.0.0.1:%1/kivo/mcp").arg(port)), "");
  const auto self = std::find_if(store.integrations().begin(), store.integrations().end(),
                                 [](const GS::Integration& i) { return i.slug == "kivo-itself"; });
  ASSERT_NE(self, store.integrations().end());
  const QString selfId = QString::fromStdString(self->id);
  IntegrationCardState own;
  bind(own, store, selfId);
  press(own, store);
  EXPECT_TRUE(own.isConnectedRuntime()) << own.errorMessage().toStdString();
  press(own, store);

  store.stopMcpServer();
  ASSERT_TRUE(waitFor([&] { return !store.isMcpConnecting(); }));
  EXPECT_EQ(store.mcpPort(), 0);
  EXPECT_FALSE(testing_support::accepts_connections(port));
  press(own, store);
  EXPECT_FALSE(own.isConnectedRuntime());
  // The card's line is the reason itself, without the facade's "MCP client connect HTTP failed: ".
  EXPECT_FALSE(own.errorMessage().isEmpty());
  EXPECT_FALSE(own.errorMessage().startsWith("MCP client connect")) << own.errorMessage().toStdString();

  store.restartMcpServer();
  ASSERT_TRUE(waitFor([&] { return !store.isMcpConnecting(); }));
  EXPECT_EQ(store.mcpPort(), port);
  press(own, store);
  EXPECT_TRUE(own.isConnectedRuntime()) << own.errorMessage().toStdString();
  EXPECT_EQ(own.errorMessage(), "");
  press(own, store);
  EXPECT_FALSE(GS::isMcpServerConnected(selfId.toStdString()));
}

}  // namespace
