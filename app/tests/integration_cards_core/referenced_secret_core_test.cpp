// A registry entry whose secret variable the core moved behind a credential reference at install:
// the card shows and passes only the reference, and the server still receives the value.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

#include "Attic/Sections/Integrations/Cards/EntryCardState.h"
#include "Attic/Sections/Integrations/Cards/IntegrationCardState.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/Registry.h"
#include "event_wait.hpp"
#include "glue.h"
#include "testing/fake_backend.hpp"
#include "testing/glue_core_root.hpp"
#include "testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kivo::GlueService;

// The wait for the first request and the prepared answer must use the same path, so both take it
// from here.
const std::string kServers = "/v0.1/servers";

TEST(CardOnTheCore, AReferencedSecretReachesTheServerWithItsValue) {
  testing_support::GlueCoreRoot core;
  testing_support::FakeBackend registry;
  ::setenv("KIVO_MCP_REGISTRY_URL", registry.base_url().c_str(), 1);
  // The installed entry runs "npx -y <package>": here npx is the test server.
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  QFile npx(bin.filePath("npx"));
  ASSERT_TRUE(npx.open(QIODevice::WriteOnly));
  // exec replaces the shell, so the started process is the server itself, with the same standard
  // streams; "$@" hands on the arguments unchanged.
  npx.write(QByteArray("#!/bin/sh\nexec '") + FAKE_MCP_SERVER + "' \"$@\"\n");
  // Closing writes out the buffered script before anything can run it.
  npx.close();
  npx.setPermissions(npx.permissions() | QFileDevice::ExeOwner);
  // The directory goes in front, so this npx is found before an installed one; the rest of PATH
  // stays for other programs.
  const std::string path = bin.path().toStdString() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  // The registry address and PATH are set before the core opens, since opening it already leads to
  // a registry request.
  ASSERT_EQ(core.open(), HV_SUCCESS);

  // That first request must have arrived before the single-use answer below is set, or it could
  // take the answer meant for refreshMcpRegistry.
  ASSERT_TRUE(testing_support::eventually([&] { return !registry.requests_to(kServers).empty(); }, 10s));
  registry.answer_once(kServers, {200, R"({"servers":[{"server":{"name":"io.t/notes","title":"Notes",
      "description":"notes","version":"1.0.0","packages":[{"registryType":"npm","identifier":"@t/notes",
      "version":"1.0.0","runtimeHint":"npx","transport":{"type":"stdio"},"environmentVariables":[
      {"name":"NOTES_TOKEN","isSecret":true,"isRequired":true,"default":"s3cret-value"},
      {"name":"NOTES_REGION","default":"eu"}]}]}}]})", "application/json", {}});
  ASSERT_EQ(refreshMcpRegistry(), std::nullopt);
  // Both variables have defaults, so the install needs no values passed in, although NOTES_TOKEN
  // is required.
  const auto row = installMcpRegistryEntry("io.t/notes");
  ASSERT_TRUE(row.has_value()) << row.error().text();
  ASSERT_TRUE(row->transport_config);
  const auto& stdio = std::get<StdioTransport>(row->transport_config->value);
  ASSERT_TRUE(stdio.env);
  // The value is already a reference in the installed row, before any card sees it.
  ASSERT_TRUE(stdio.env->at("NOTES_TOKEN").starts_with("kivo-credential:")) << stdio.env->at("NOTES_TOKEN");

  kivo::IntegrationCardState card;
  card.setIntegration(kivo::recordMap(*row));
  card.appear();
  // The first press starts nothing: it prepares the launch form and leaves it pending until
  // confirmLaunch.
  card.pressConnection();
  ASSERT_TRUE(kivo_test::waitFor([&] { return card.pendingWork() == 0; }));
  ASSERT_EQ(card.errorMessage(), "");
  // The form names the variables and shows neither the value nor the reference.
  const QString form = card.pendingLaunch();
  EXPECT_TRUE(form.contains("Environment: NOTES_REGION, NOTES_TOKEN")) << form.toStdString();
  EXPECT_FALSE(form.contains("s3cret")) << form.toStdString();
  EXPECT_FALSE(form.contains("kivo-credential")) << form.toStdString();
  card.confirmLaunch();
  // The longer limit leaves time for the server process to start and answer.
  ASSERT_TRUE(kivo_test::waitFor([&] { return card.pendingWork() == 0; }, 30000));
  ASSERT_EQ(card.errorMessage(), "");
  ASSERT_TRUE(card.isConnectedRuntime());

  char* env = glue_mcp_client_call_tool(row->id.c_str(), "env", "{}");
  ASSERT_NE(env, nullptr);
  // The returned text belongs to the caller, so it is copied before being freed; the checks below
  // still print it.
  const std::string text(env);
  glue_free_string(env);
  // The card handled only the reference, so finding the value here shows it was resolved on the
  // way to the server's environment.
  EXPECT_NE(text.find("NOTES_TOKEN=s3cret-value"), std::string::npos) << text;
  EXPECT_NE(text.find("NOTES_REGION=eu"), std::string::npos) << text;
  EXPECT_EQ(disconnectMcpServer(row->id), std::nullopt);
}

}  // namespace
