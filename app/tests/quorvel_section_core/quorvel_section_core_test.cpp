// The relay tunnel section driving the real core: a start that fails leaves the stored
// configuration disabled; switching on shows "Starting", then "Connected" with the relay address;
// switching off stops the program; the token, kept in a private keyring, is in no output or log.
// Switched off with blank fields, the tunnel stays off when the core starts again (the headless
// host on the same data root).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Attic/Sections/Quorvel/QuorvelSectionState.h"
#include "captured_output.hpp"
#include "event_wait.hpp"
#include "glue_log_lines.hpp"
#include "testing/free_port.hpp"
#include "testing/glue_core_root.hpp"
#include "testing/private_keyring.hpp"
#include "testing/tunnel_token.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::attic::QuorvelSectionState;
using kivo_test::waitFor;

// The core on a temporary root with its secrets in a private keyring, and the folder `bin` first
// on the search path, where a test puts the stand-in tunnel program and its control files.
class QuorvelSectionCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    if (auto missing = testing_support::PrivateKeyring::missing_program()) GTEST_SKIP() << *missing << " is not installed";
    auto started = keyring.start();
    ASSERT_TRUE(started) << started.error().message;
    ::unsetenv("KIVO_CREDENTIAL_STORE");  // the token goes to the keyring
    fs::create_directories(bin);
    ::setenv("FAKE_CLOUDFLARED_DIR", bin.c_str(), 1);
    const std::string searchPath = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", searchPath.c_str(), 1);
  }
  void installProgram() {
    fs::create_symlink(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_cloudflared/bin/cloudflared", bin / "cloudflared");
  }

  testing_support::GlueCoreRoot core;
  testing_support::PrivateKeyring keyring;
  const fs::path bin = core.root() / "bin";
};

TEST_F(QuorvelSectionCore, SwitchingOnAndOffOnTheStandInProgram) {
  const std::string token = testing_support::cloudflared_token("91c2-SECRET-relay");
  std::ofstream(bin / "ready_status") << "503";  // not ready until the test says so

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

  installProgram();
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

// The headless host started on a data root with this process's environment: its standard output
// is read until it says it is ready (the core is open by then, and a tunnel stored on has been
// sent to start); SIGTERM and a wait when it goes.
class HostRun {
 public:
  ~HostRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 3000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  // True once the host printed its ready line, within `limit`.
  bool start(const fs::path& dataRoot, std::chrono::milliseconds limit) {
    const std::string host = KIVO_HOST_PROGRAM;
    const std::string port = std::to_string(testing_support::free_port());
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::setenv("KIVO_DATA_ROOT", dataRoot.c_str(), 1);
      ::setenv("KIVO_PORT", port.c_str(), 1);
      ::execl(host.c_str(), host.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      text_.append(buf, static_cast<size_t>(n));
      if (text_.find("\nready (") != std::string::npos || text_.starts_with("ready (")) return true;
    }
    return false;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// The token stays in the keyring, where the next start reads it.
TEST_F(QuorvelSectionCore, OffWithBlankFieldsStaysOffAtTheNextStart) {
  std::ofstream(bin / "ready_status") << "200";
  installProgram();

  ASSERT_EQ(core.open(), HV_SUCCESS);
  QuorvelSectionState section;
  section.appear();
  ASSERT_TRUE(waitFor([&] { return !section.isReadingStatus(); }));
  const auto flip = [&](bool on) {
    section.toggle(on);
    return waitFor([&] { return !section.isFlipping(); }, 60000);
  };
  section.setUsername("alice");
  section.setTunnelToken(QString::fromStdString(testing_support::cloudflared_token("3c1f")));
  ASSERT_TRUE(flip(true));
  ASSERT_TRUE(section.enabled()) << section.errorMessage().toStdString();
  ASSERT_TRUE(waitFor([&] { return fs::exists(bin / "record.txt"); }, 60000));

  // Both fields cleared, then off: the stop goes ahead and off is what is stored.
  section.setUsername("");
  section.setTunnelToken(" ");
  ASSERT_TRUE(flip(false));
  EXPECT_FALSE(section.enabled());
  EXPECT_EQ(section.errorMessage(), "");
  EXPECT_EQ(section.statusText(), "Stopped");
  auto stored = kivo::GlueService::tunnelGetConfig();
  ASSERT_TRUE(stored && *stored);
  EXPECT_FALSE((*stored)->enabled);
  EXPECT_EQ((*stored)->username, "alice");
  section.disappear();
  ASSERT_EQ(glue_deinit(), HV_SUCCESS);

  // The next start of the core on the same data root runs no tunnel program. A tunnel stored on
  // is sent to start before the host says it is ready; its program writes its record at once.
  fs::remove(bin / "record.txt");
  HostRun host;
  ASSERT_TRUE(host.start(core.data(), std::chrono::seconds(120))) << host.text();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_FALSE(fs::exists(bin / "record.txt")) << "the tunnel program was started again";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace
