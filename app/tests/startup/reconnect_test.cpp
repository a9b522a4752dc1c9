// The reconnection of integrations at start-up, on the real core: nothing connected, a key missing,
// a launch form never confirmed, stdio and HTTP connections that work or fail, and the state each
// leaves behind.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "App/IntegrationReconnect.h"
#include "Services/Glue/Core/IntegrationRecords.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/McpServer.h"
#include "../support/glue_log_lines.hpp"
#include "testing/glue_core_root.hpp"

namespace {

using namespace kivo::GlueService;
using Lines = std::vector<std::string>;

struct Reconnect : ::testing::Test {
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    lines.install();
    ASSERT_EQ(core.open(), HV_SUCCESS);
  }
  void TearDown() override { lines.remove(); }
  // Adds an integration and marks it connected, as a run before this one left it; its launch form
  // counts as confirmed unless `confirm` is false (the custom form's input is confirmed).
  std::string connected(const char* name, AddIntegrationConfig::TransportConfigInput transport, const char* auth,
                        std::optional<std::string> credentialKey, bool confirm = true) {
    AddIntegrationConfig config{name, name, transport.url ? "http" : "stdio", std::move(transport), auth, std::nullopt};
    auto added = addIntegration(config);
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().text());
    if (!added) return {};
    if (confirm) kivo::integrations::rememberConfirmedLaunch(*added);
    EXPECT_EQ(markIntegrationConnected(added->id, credentialKey), std::nullopt);
    return added->id;
  }
  static AddIntegrationConfig::TransportConfigInput stdio(std::string command) {
    return {std::move(command), std::vector<std::string>{"--tools", "1"}, std::nullopt, std::nullopt, std::nullopt};
  }
  static AddIntegrationConfig::TransportConfigInput http(std::string url) {
    return {std::nullopt, std::nullopt, std::nullopt, std::move(url), std::nullopt};
  }
  QTemporaryDir config;
  testing_support::GlueCoreRoot core;
  kivo_test::GlueLogLines lines;
};

TEST_F(Reconnect, NothingConnectedLogsNothing) {
  AddIntegrationConfig config{"Idle", "idle", "stdio", stdio(FAKE_MCP_SERVER), "none", std::nullopt};
  ASSERT_TRUE(addIntegration(config).has_value());
  lines.take();
  kivo::reconnectIntegrations();
  EXPECT_EQ(lines.take(), Lines{});
}

TEST_F(Reconnect, EachConnectedIntegrationInTurn) {
  const std::string ok = connected("Works", stdio(FAKE_MCP_SERVER), "none", std::nullopt);
  const std::string broken = connected("Broken", stdio("/no/such/program"), "none", std::nullopt);
  const std::string away = connected("Away", http("http://127.0.0.1:9/mcp"), "none", std::nullopt);
  // The core's own MCP server is the HTTP peer that answers.
  ASSERT_TRUE(startMcpServer(0).has_value());
  const std::string self =
      connected("Self", http("http://127.0.0.1:" + std::to_string(getMcpPort()) + "/kivo/mcp"), "none", std::nullopt);
  const std::string unconfirmed = connected("Unseen", stdio(FAKE_MCP_SERVER), "none", std::nullopt, false);
  lines.take();
  kivo::reconnectIntegrations();
  const Lines out = lines.take();
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], "[Kivo] Auto-reconnecting 5 integration(s)");
  const auto has = [&](const std::string& prefix) {
    return std::count_if(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(has("[Kivo] Auto-reconnected: Works"), 1);
  EXPECT_EQ(has("[Kivo] Auto-reconnect failed for Broken: "), 1);
  EXPECT_EQ(has("[Kivo] Auto-reconnect failed for Away: "), 1);

  EXPECT_EQ(has("[Kivo] Auto-reconnected: Self"), 1);
  EXPECT_TRUE(isMcpServerConnected(ok));
  EXPECT_TRUE(isMcpServerConnected(self));
  // Nothing runs that the user has not seen.
  EXPECT_EQ(has("[Kivo] Not reconnecting Unseen: what it runs has not been confirmed"), 1);
  EXPECT_FALSE(isMcpServerConnected(unconfirmed));
  EXPECT_FALSE(getIntegration(unconfirmed).value()->isConnected());
  // A failure keeps the failure text as the integration's error.
  for (const auto& [id, name] : {std::pair{broken, std::string("Broken")}, std::pair{away, std::string("Away")}}) {
    EXPECT_FALSE(isMcpServerConnected(id));
    const auto row = getIntegration(id).value();
    ASSERT_TRUE(row->error_message.has_value()) << name;
    EXPECT_FALSE(row->error_message->empty()) << name;
    EXPECT_EQ(has("[Kivo] Auto-reconnect failed for " + name + ": " + *row->error_message), 1) << name;
  }
}

// Hand-made integrations use no key, so the key rules are shown on rows made here.
TEST(ReconnectStep, KeyConfirmationAndTransportTable) {
  using Kind = kivo::ReconnectStep::Kind;
  const TransportConfig transport{StdioTransport{"srv", {}, std::nullopt,
                                                 std::map<std::string, EnvVarMeta>{{"KEY", {.is_secret = true}}}}};
  const auto row = [&](AuthType auth, bool withTransport) {
    Integration i;
    i.id = "r1";
    i.auth_type = auth;
    if (withTransport) i.transport_config = transport;
    i.status = IntegrationStatus::connected;
    return i;
  };
  McpEnvVar key;
  key.name = "KEY";
  key.is_secret = true;
  key.is_required = true;
  const std::vector<McpEnvVar> vars{key};
  const kivo::integrations::StoredSecrets stored{{{"KEY", "secret"}}, std::nullopt};
  const kivo::integrations::StdioLaunch withKey{"srv", {}, TextMap{{"KEY", "secret"}}};
  const kivo::integrations::StdioLaunch bare{"srv", {}, std::nullopt};
  const kivo::LaunchConfirmation yes = [](const Integration&, const QString&) { return true; };
  const kivo::LaunchConfirmation no = [](const Integration&, const QString&) { return false; };
  struct Case {
    const char* name;
    Integration integration;
    kivo::integrations::StoredSecrets secrets;
    kivo::LaunchConfirmation confirmed;
    kivo::ReconnectStep step;
  };
  const Case cases[] = {
      {"no transport", row(AuthType::api_key, false), stored, yes, {Kind::MarkMissingTransport, std::nullopt}},
      {"no auth", row(AuthType::none, true), {}, yes, {Kind::Connect, bare}},
      {"oauth", row(AuthType::oauth2, true), {}, yes, {Kind::Connect, bare}},
      {"key found", row(AuthType::api_key, true), stored, yes, {Kind::Connect, withKey}},
      {"bare text key", row(AuthType::api_key, true), {{}, "secret"}, yes, {Kind::Connect, withKey}},
      {"key missing", row(AuthType::api_key, true), {}, yes, {Kind::MarkDisconnected, std::nullopt}},
      {"not confirmed", row(AuthType::none, true), {}, no, {Kind::MarkUnconfirmed, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(kivo::reconnectStep(c.integration, vars, c.secrets, c.confirmed), c.step) << c.name;
}

}  // namespace
