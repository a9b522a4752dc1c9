// The relay tunnel section driving the real core: a start that fails leaves the stored
// configuration disabled; switching on shows "Starting", then "Connected" with the relay address;
// switching off stops the program; the token, kept in a private keyring, is in no output or log.
#include <gtest/gtest.h>

#include <fstream>

#include "Attic/Sections/Quorvel/QuorvelSectionState.h"
#include "captured_output.hpp"
#include "event_wait.hpp"
#include "glue_log_lines.hpp"
#include "testing/glue_core_root.hpp"
#include "testing/private_keyring.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::attic::QuorvelSectionState;
using kivo_test::waitFor;

TEST(QuorvelSectionCore, SwitchingOnAndOffOnTheStandInProgram) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
  if (auto missing = testing_support::PrivateKeyring::missing_program()) GTEST_SKIP() << *missing << " is not installed";
  testing_support::GlueCoreRoot core;
  testing_support::PrivateKeyring keyring;
  auto started = keyring.start();
  ASSERT_TRUE(started) << started.error().message;
  ::unsetenv("KIVO_CREDENTIAL_STORE");  // the token goes to the keyring
  const std::string token = "tok-91c2-SECRET-relay";
  const fs::path bin = core.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "ready_status") << "503";  // not ready until the test says so
  ::setenv("FAKE_CLOUDFLARED_DIR", bin.c_str(), 1);
  const std::string searchPath = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", searchPath.c_str(), 1);

  kivo_test::CapturedOutput output(core.root() / "output.txt");
  kivo_test::GlueLogLines log;
  log.install();
  ASSERT_EQ(core.open(), HV_SUCCESS);
  QuorvelSectionState section;
  section.appear();
  ASSERT_TRUE(waitFor([&] { return !section.isReadingStatus(); }));
  EXPECT_EQ(section.statusText(), "Stopped");
  EXPECT_EQ(section.localPort(), "8000");
  const auto flip = [&](bool on) {
    section.toggle(on);
    return waitFor([&] { return !section.isFlipping(); }, 60000);
  };
  const auto pollUntil = [&](const char* text) {
    return waitFor([&] {
      section.readStatus();
      return section.statusText() == text;
    }, 60000);
  };

  // No tunnel program on the search path yet: the start fails and the configuration stays disabled.
  section.setUsername(" alice ");
  section.setTunnelToken(QString::fromStdString(" " + token + "\n"));
  ASSERT_TRUE(flip(true));
  EXPECT_FALSE(section.enabled());
  EXPECT_NE(section.errorMessage(), "");
  auto stored = kivo::GlueService::tunnelGetConfig();
  ASSERT_TRUE(stored && *stored);
  EXPECT_FALSE((*stored)->enabled);
  EXPECT_EQ((*stored)->username, "alice");

  fs::create_symlink(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_cloudflared/bin/cloudflared", bin / "cloudflared");
  ASSERT_TRUE(flip(true));
  EXPECT_TRUE(section.enabled());
  EXPECT_EQ(section.errorMessage(), "");
  EXPECT_TRUE(pollUntil("Starting"));
  EXPECT_EQ(section.relayAddress(), "");
  std::ofstream(bin / "ready_status") << "200";
  EXPECT_TRUE(pollUntil("Connected"));
  EXPECT_EQ(section.relayAddress(), QString("alice.") + QuorvelSectionState::relayDomain);

  ASSERT_TRUE(flip(false));
  EXPECT_FALSE(section.enabled());
  EXPECT_EQ(section.statusText(), "Stopped");
  stored = kivo::GlueService::tunnelGetConfig();
  ASSERT_TRUE(stored && *stored);
  EXPECT_FALSE((*stored)->enabled);
  EXPECT_EQ((*stored)->tunnelToken, token);

  section.disappear();
  log.remove();
  const std::string printed = output.finish();
  for (const auto& line : log.take()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  EXPECT_EQ(printed.find(token), std::string::npos) << printed;
  EXPECT_EQ(printed.find("SECRET"), std::string::npos);
}

}  // namespace
