// The local engine section driving the real core: a start without an engine fails with the core's
// reason on standard output, the stored local build folder is honoured by the next start, restart
// keeps the buttons held through its pause, and stop ends the engine.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "Attic/Sections/Ambrel/AmbrelSectionState.h"
#include "Attic/SettingsStorage.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/LocalEngine.h"
#include "Services/Glue/Core/RegistrySync.h"
#include "event_wait.hpp"
#include "glue_log_lines.hpp"
#include "fake_engine_root.hpp"

namespace {

using kivo::attic::AmbrelSectionState;
using kivo_test::waitFor;

TEST(AmbrelSectionCore, StartStopRestartOnTheFakeEngine) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
  testing_support::GlueCoreRoot core;
  kivo_test::useFakeEngine(core, KIVO_FAKE_ENGINE);  // QEB_LOCAL_BUILD is cleared by the section's first start
  ::setenv("KIVO_SYNC_BASE_URL", "http://127.0.0.1:9", 1);  // the core looks for a release to download: nowhere
  kivo::KeychainService::setStore(std::make_shared<kivo::credentials::MemoryCredentialStore>());
  ASSERT_TRUE(kivo::GlueService::initializeInference(&kivo::KeychainService::getCredentialCallback,
                                                     &kivo::KeychainService::setCredentialCallback));
  ASSERT_EQ(core.open(), HV_SUCCESS);
  // The section's release checks ask the backend the core's own engine fetch asks: the override,
  // and without it the configuration's address.
  EXPECT_EQ(kivo::GlueService::backendBaseUrl(), std::optional<std::string>("http://127.0.0.1:9"));
  ::unsetenv("KIVO_SYNC_BASE_URL");
  const auto configured = kivo::GlueService::backendBaseUrl();
  ASSERT_TRUE(configured);
  EXPECT_NE(*configured, "http://127.0.0.1:9");
  ::setenv("KIVO_SYNC_BASE_URL", "http://127.0.0.1:9", 1);

  QTemporaryDir settingsDir;
  kivo::SettingsStorage settings(settingsDir.filePath("defaults.json"), settingsDir.filePath("autostart"), "/bin/true");
  kivo_test::GlueLogLines log;
  log.install();
  AmbrelSectionState section(AmbrelSectionState::Services{
      .fetcher = nullptr, .installer = nullptr, .configureLocalBuildOverride = [&] { settings.configureLocalBuildOverride(); }, .pause = {}});
  section.appear();
  EXPECT_FALSE(section.isRunning());
  const auto idle = [&] { return !section.isConnecting(); };

  // No build folder stored and no engine installed: the start fails, the reason goes to the output.
  section.startAmbrel();
  ASSERT_TRUE(waitFor(idle, 30000));
  EXPECT_FALSE(section.isRunning());
  EXPECT_FALSE(qEnvironmentVariableIsSet("QEB_LOCAL_BUILD"));
  auto lines = log.take();
  const auto failed = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("[AmbrelSettings] Start failed: "); });
  ASSERT_NE(failed, lines.end());
  EXPECT_GT(failed->size(), std::string("[AmbrelSettings] Start failed: ").size());

  // The stored build folder is what the next start launches.
  settings.setLocalBuildPath(KIVO_FAKE_ENGINE);
  section.startAmbrel();
  ASSERT_TRUE(waitFor(idle, 30000));
  EXPECT_EQ(qgetenv("QEB_LOCAL_BUILD"), QByteArray(KIVO_FAKE_ENGINE));
  EXPECT_TRUE(section.isRunning());
  EXPECT_EQ(section.engineButtons(), QStringList({"Stop", "Restart"}));

  section.restartAmbrel();
  EXPECT_FALSE(section.engineButtonsEnabled());
  ASSERT_TRUE(waitFor(idle, 30000));
  EXPECT_TRUE(section.isRunning());
  EXPECT_TRUE(kivo::GlueService::isAmbrelAvailable());

  section.stopAmbrel();
  ASSERT_TRUE(waitFor(idle, 30000));
  EXPECT_FALSE(section.isRunning());
  lines = log.take();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("[AmbrelSettings]") && l.find("failed") != std::string::npos; }), 0)
      << lines.size();
  log.remove();
  kivo::KeychainService::setStore(nullptr);
}

}  // namespace
