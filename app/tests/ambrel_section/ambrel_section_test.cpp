// The local engine section's state on the stand-in core, with the fake backend serving the release
// list and the archives: the engine button table, the picker's selection rules and LATEST badge, one
// backend request per run, the load error, the install rows, and the order of the engine calls.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <fstream>
#include <mutex>

#include "Attic/Sections/Ambrel/AmbrelSectionState.h"
#include "base/fs.hpp"
#include "base/ids.hpp"
#include "event_wait.hpp"
#include "glue_fake.hpp"
#include "glue_log_lines.hpp"
#include "testing/fake_backend.hpp"
#include "testing/refused_port.hpp"
#include "testing/signing_key.hpp"
#include "testing/tar_gz.hpp"
#include "testing/temp_dir.hpp"

namespace {

using kivo::attic::AmbrelSectionState;
using kivo_test::waitFor;
namespace fs = std::filesystem;
using namespace app::ambrel;

constexpr const char* kManifest = "/functions/v1/get-release-manifest";

// A manifest offering `versions` (each served as an archive with its digest), with `latest`.
std::string manifest(const std::string& base, const std::vector<std::string>& versions, const std::string& latest,
                     const std::string& digest = std::string(64, 'a'), const std::string& signature = "") {
  std::string out = R"({"latest":")" + latest + R"(","versions":{)";
  const std::string signed_by = signature.empty() ? "" : R"(,"signature":")" + signature + "\"";
  for (size_t i = 0; i < versions.size(); ++i)
    out += (i ? "," : "") + ("\"" + versions[i] + R"(":{"url":")" + base + "/" + versions[i] + R"(.tar.gz","sha256":")" + digest + "\"" +
                             signed_by + "}");
  return out + "}}";
}

class AmbrelSection : public ::testing::Test {
 protected:
  void SetUp() override {
    glue_fake::reset();
    AmbrelSectionState::resetInitialVersionRefreshForTesting();
    glue_fake::respond("glue_inference_is_ambrel_available", [this](const auto&) {
      return glue_fake::Answer{.flag = running.load()};
    });
    log.install();
  }
  void TearDown() override {
    // No worker may outlive the objects it captured.
    EXPECT_TRUE(waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    log.remove();
  }

  std::unique_ptr<AmbrelSectionState> make() {
    return std::make_unique<AmbrelSectionState>(AmbrelSectionState::Services{
        .fetcher = fetcher,
        .installer = std::make_shared<const AmbrelEngineInstaller>(
            EngineFetcher(ambrel, {.backendURL = backend.base_url(), .publicKey = keyless ? std::string() : key.public_key()})),
        .configureLocalBuildOverride =
            [this] {
              EXPECT_EQ(QThread::currentThread(), qApp->thread());
              note("override");
            },
        .pause = [this](std::chrono::milliseconds d) { note("pause " + std::to_string(d.count())); },
        .installed = [this] { note("installed"); }});
  }
  void serve(const std::vector<std::string>& versions, const std::string& latest, int status = 200) {
    backend.answer(kManifest, {status, manifest(backend.base_url(), versions, latest)});
  }
  void install(const std::string& version) {
    ASSERT_TRUE(base::ensure_private_dir(ambrel));
    std::ofstream(ambrel / "version.txt") << version << "\n";
  }
  size_t requests() const { return backend.requests_to(kManifest).size(); }
  void note(const std::string& e) {
    std::lock_guard lock(m);
    events.push_back(e);
  }
  std::vector<std::string> takeEvents() {
    std::lock_guard lock(m);
    return std::exchange(events, {});
  }
  // The section after its first appearance, once its list (if any) has arrived.
  std::unique_ptr<AmbrelSectionState> shown() {
    auto s = make();
    s->appear();
    EXPECT_TRUE(waitFor([&] { return !s->isRefreshing(); }));
    return s;
  }

  testing_support::FakeBackend backend;
  testing_support::TempDir home;
  testing_support::SigningKey key;  // the build's key for engine releases
  bool keyless = false;             // a build that carries none
  fs::path ambrel = home / ".ambrel";
  std::shared_ptr<AmbrelManifestFetcher> newFetcher() {
    return std::make_shared<AmbrelManifestFetcher>(EngineFetcher(ambrel, {backend.base_url()}), home / "cache" / "versions.json");
  }
  std::shared_ptr<AmbrelManifestFetcher> fetcher = newFetcher();
  std::atomic<bool> running{false};
  kivo_test::GlueLogLines log;
  std::mutex m;
  std::vector<std::string> events;
};

TEST_F(AmbrelSection, EngineButtonTable) {
  struct Case {
    bool running, connecting;
    QStringList buttons;
  };
  const std::vector<Case> cases = {{false, false, {"Start"}},
                                   {false, true, {"Start"}},
                                   {true, false, {"Stop", "Restart"}},
                                   {true, true, {"Stop", "Restart"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.running << c.connecting);
    running = c.running;
    auto s = make();
    s->appear();
    kivo_test::Gate gate;
    glue_fake::on_call("glue_inference_connect_ambrel", [&] { gate.wait(); });
    glue_fake::on_call("glue_inference_shutdown", [&] { gate.wait(); });
    if (c.connecting) {
      c.running ? s->stopAmbrel() : s->startAmbrel();
      gate.waitForCaller();
    } else {
      gate.open();
    }
    EXPECT_EQ(s->engineButtons(), c.buttons);
    EXPECT_EQ(s->engineButtonsEnabled(), !c.connecting);
    EXPECT_EQ(s->isConnecting(), c.connecting);
    gate.open();
    EXPECT_TRUE(waitFor([&] { return !s->isConnecting(); }));
    glue_fake::on_call("glue_inference_connect_ambrel", {});
    glue_fake::on_call("glue_inference_shutdown", {});
  }
}

TEST_F(AmbrelSection, SelectionRulesAndLatestBadge) {
  struct Case {
    const char* what;
    std::optional<std::string> installed;
    std::vector<std::string> listed;
    std::string latest;
    QString selected;
    bool badge, installRow;
  };
  const std::vector<Case> cases = {
      {"installed and listed", "0.4.1", {"0.5.0", "0.4.1"}, "0.4.1", "0.4.1", true, false},
      {"installed, a newer latest", "0.4.1", {"0.5.0", "0.4.1"}, "0.5.0", "0.4.1", false, false},
      {"nothing installed: the latest", std::nullopt, {"0.5.0", "0.4.1"}, "0.4.1", "0.4.1", true, true},
      {"latest not listed: the newest", std::nullopt, {"0.5.0", "0.4.1"}, "0.9.0", "0.5.0", false, true},
      {"installed not listed: the latest", "0.3.0", {"0.5.0", "0.4.1"}, "0.4.1", "0.4.1", true, true},
      {"empty list: none", "0.4.1", {}, "0.4.1", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ambrel);
    fs::remove_all(home / "cache");
    fetcher = newFetcher();  // no list remembered from the case before
    if (c.installed) install(*c.installed);
    serve(c.listed, c.latest);
    AmbrelSectionState::resetInitialVersionRefreshForTesting();
    auto s = shown();
    EXPECT_EQ(s->selectedVersionId(), c.selected);
    EXPECT_EQ(s->showLatestBadge(), c.badge);
    EXPECT_EQ(s->showInstallRow(), c.installRow);
    EXPECT_EQ(s->installLabel(), c.installRow ? "Install " + c.selected : (c.selected.isEmpty() ? "" : "Install " + c.selected));
  }

  // A choice of the user's survives refreshes while it is listed, and shows the install button.
  fs::remove_all(ambrel);
  install("0.4.1");
  serve({"0.5.0", "0.4.1"}, "0.4.1");
  AmbrelSectionState::resetInitialVersionRefreshForTesting();
  auto s = shown();
  s->setSelectedVersionId("0.5.0");
  EXPECT_TRUE(s->showInstallRow());
  EXPECT_EQ(s->installLabel(), "Install 0.5.0");
  EXPECT_FALSE(s->showLatestBadge());
  serve({"0.6.0", "0.5.0", "0.4.1"}, "0.6.0");
  s->refreshVersions();
  ASSERT_TRUE(waitFor([&] { return !s->isRefreshing(); }));
  EXPECT_EQ(s->versions(), QStringList({"0.6.0", "0.5.0", "0.4.1"}));
  EXPECT_EQ(s->selectedVersionId(), "0.5.0");
  serve({"0.6.0", "0.4.1"}, "0.6.0");
  s->refreshVersions();
  ASSERT_TRUE(waitFor([&] { return !s->isRefreshing(); }));
  EXPECT_EQ(s->selectedVersionId(), "0.4.1");  // gone from the list: the installed one again
}

TEST_F(AmbrelSection, OneBackendRequestPerRunAndTheCachedList) {
  serve({"0.5.0", "0.4.1"}, "0.5.0");
  auto first = shown();
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(AmbrelSectionState::didInitialVersionRefresh());
  EXPECT_TRUE(first->isPolling());
  first->disappear();
  EXPECT_FALSE(first->isPolling());
  first.reset();

  // Opened again in the same run: the list from the cache, no request.
  auto second = make();
  second->appear();
  EXPECT_FALSE(second->isRefreshing());
  ASSERT_TRUE(waitFor([&] { return !second->versions().isEmpty(); }));
  EXPECT_EQ(second->versions(), QStringList({"0.5.0", "0.4.1"}));
  EXPECT_EQ(second->selectedVersionId(), "0.5.0");
  EXPECT_EQ(requests(), 1u);
  // Refresh always asks.
  second->refreshVersions();
  EXPECT_TRUE(second->isRefreshing());
  ASSERT_TRUE(waitFor([&] { return !second->isRefreshing(); }));
  EXPECT_EQ(requests(), 2u);
}

TEST_F(AmbrelSection, LoadErrorOnlyWithAnEmptyList) {
  serve({}, "", 503);
  auto s = shown();
  EXPECT_EQ(s->loadError(), "Failed to fetch manifest: HTTP 503");
  EXPECT_TRUE(s->showLoadError());
  EXPECT_EQ(s->versions(), QStringList());
  EXPECT_EQ(s->selectedVersionId(), "");
  EXPECT_FALSE(s->showInstallRow());

  serve({"0.5.0"}, "0.5.0");  // a later success clears it
  s->refreshVersions();
  ASSERT_TRUE(waitFor([&] { return !s->isRefreshing(); }));
  EXPECT_EQ(s->loadError(), "");
  EXPECT_FALSE(s->showLoadError());

  serve({}, "", 503);  // a failure over a shown list changes nothing
  s->refreshVersions();
  ASSERT_TRUE(waitFor([&] { return !s->isRefreshing(); }));
  EXPECT_EQ(s->loadError(), "");
  EXPECT_EQ(s->versions(), QStringList({"0.5.0"}));
  EXPECT_EQ(s->selectedVersionId(), "0.5.0");
}

// The release list cannot be read: every opening of the section in the run says why (a section
// opened again asks no one and would otherwise wait for a list that is not coming), and Refresh
// asks again.
TEST_F(AmbrelSection, AFailedListIsToldInEveryOpeningAndRefreshAsksAgain) {
  // Nothing listens at the backend's address.
  const testing_support::RefusedPort refused;
  const std::string closed = refused.origin();
  fetcher = std::make_shared<AmbrelManifestFetcher>(EngineFetcher(ambrel, {closed}), home / "cache" / "versions.json");
  auto first = shown();
  const QString why = first->loadError();
  EXPECT_FALSE(why.isEmpty());
  EXPECT_TRUE(first->showLoadError());
  EXPECT_FALSE(first->isRefreshing());
  EXPECT_TRUE(first->versions().isEmpty());
  first.reset();
  auto second = make();
  second->appear();
  EXPECT_FALSE(second->isRefreshing());
  EXPECT_EQ(second->loadError(), why);
  EXPECT_TRUE(second->showLoadError());
  second.reset();

  // The same with a backend that answers 503, then the list: Refresh asks each time.
  fetcher = newFetcher();
  AmbrelSectionState::resetInitialVersionRefreshForTesting();
  serve({}, "", 503);
  auto s = shown();
  EXPECT_EQ(s->loadError(), "Failed to fetch manifest: HTTP 503");
  s.reset();
  auto again = make();
  again->appear();
  EXPECT_EQ(again->loadError(), "Failed to fetch manifest: HTTP 503");
  EXPECT_EQ(requests(), 1u);
  again->refreshVersions();
  ASSERT_TRUE(waitFor([&] { return !again->isRefreshing(); }));
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(again->loadError(), "Failed to fetch manifest: HTTP 503");
  serve({"0.5.0"}, "0.5.0");
  again->refreshVersions();
  ASSERT_TRUE(waitFor([&] { return !again->isRefreshing(); }));
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(again->loadError(), "");
  again.reset();
  // Once a list came, a new opening shows it (from the cache) and no old failure.
  auto later = make();
  later->appear();
  EXPECT_EQ(later->loadError(), "");
  ASSERT_TRUE(waitFor([&] { return !later->versions().isEmpty(); }));
  EXPECT_FALSE(later->showLoadError());
}

TEST_F(AmbrelSection, InstallRows) {
  // A release stating its own version, which the signature covers and the section then shows.
  const std::string archive = testing_support::make_tar_gz(
      {{"bin/vantorel_inference_engine", "#!/bin/sh\n", testing_support::TarEntry::Type::File, 0755},
       {"version.txt", "0.5.0\n", testing_support::TarEntry::Type::File, 0644}});
  backend.answer("/0.5.0.tar.gz", {200, archive, "application/gzip"});
  backend.answer(kManifest, {200, manifest(backend.base_url(), {"0.5.0"}, "0.5.0", base::sha256_hex(archive), key.sign_base64(archive))});
  ASSERT_TRUE(base::ensure_private_dir(ambrel));
  auto s = shown();
  auto other = make();  // another section of the same process
  ASSERT_TRUE(s->showInstallRow());
  EXPECT_EQ(s->installedVersion(), "");

  QStringList statuses;
  QObject::connect(s.get(), &AmbrelSectionState::changed, [&] {
    if (statuses.isEmpty() || statuses.back() != s->installStatus()) statuses << s->installStatus();
  });
  // Hold the engine folder's install lock so the installation waits inside the installer.
  const int lock = ::open((ambrel / "install.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  s->installSelected();
  EXPECT_TRUE(s->isInstalling());
  EXPECT_EQ(s->installProgress(), 0);
  EXPECT_EQ(s->installStatus(), "Starting...");
  EXPECT_FALSE(s->canInstall());
  EXPECT_FALSE(other->canInstall());
  s->installSelected();  // refused while one runs
  ::close(lock);
  ASSERT_TRUE(waitFor([&] { return !s->isInstalling(); }));
  EXPECT_EQ(statuses, QStringList({"Starting...", "Downloading...", "Verifying...", "Extracting...", "Finalizing...", "Complete"}));
  EXPECT_EQ(s->installProgress(), 1.0);
  EXPECT_EQ(s->installedVersion(), "0.5.0");
  EXPECT_FALSE(s->showInstallRow());
  EXPECT_EQ(s->installError(), "");
  EXPECT_TRUE(other->canInstall());
  EXPECT_EQ(backend.requests_to("/0.5.0.tar.gz").size(), 1u);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"installed"});

  // A failure shows its text until dismissed; the button is back. An older version asks first,
  // and goes ahead only when the user confirms the rollback.
  backend.answer("/0.4.1.tar.gz", {200, "not an archive", "application/gzip"});
  backend.answer(kManifest, {200, manifest(backend.base_url(), {"0.5.0", "0.4.1"}, "0.5.0", base::sha256_hex(archive), key.sign_base64(archive))});
  s->refreshVersions();
  ASSERT_TRUE(waitFor([&] { return !s->isRefreshing(); }));
  s->setSelectedVersionId("0.4.1");
  s->installSelected();
  ASSERT_TRUE(waitFor([&] { return !s->isInstalling(); }));
  EXPECT_EQ(s->installError(), "Version 0.4.1 is older than the installed 0.5.0; it is installed only as a rollback you choose");
  EXPECT_TRUE(s->installNeedsConsent());
  EXPECT_TRUE(backend.requests_to("/0.4.1.tar.gz").empty());
  s->confirmInstall();
  ASSERT_TRUE(waitFor([&] { return !s->isInstalling(); }));
  EXPECT_FALSE(s->installNeedsConsent());
  EXPECT_EQ(s->installError(), "Integrity check failed");
  EXPECT_TRUE(s->showInstallRow());
  EXPECT_TRUE(s->canInstall());
  EXPECT_EQ(s->installedVersion(), "0.5.0");
  s->dismissInstallError();
  EXPECT_EQ(s->installError(), "");
  EXPECT_TRUE(takeEvents().empty());  // told only of a success
}

// A build without a key for engine releases says so, and installs only once the user confirms.
TEST_F(AmbrelSection, AnUnverifiableEngineInstallsOnlyWhenConfirmed) {
  keyless = true;
  const std::string archive = testing_support::make_tar_gz(
      {{"bin/vantorel_inference_engine", "#!/bin/sh\n", testing_support::TarEntry::Type::File, 0755}});
  backend.answer("/0.5.0.tar.gz", {200, archive, "application/gzip"});
  backend.answer(kManifest, {200, manifest(backend.base_url(), {"0.5.0"}, "0.5.0", base::sha256_hex(archive))});
  ASSERT_TRUE(base::ensure_private_dir(ambrel));
  auto s = shown();
  s->installSelected();
  ASSERT_TRUE(waitFor([&] { return !s->isInstalling(); }));
  EXPECT_EQ(s->installError(),
            "This build carries no key to verify engine releases, so version 0.5.0 cannot be verified; it is installed only if you "
            "confirm that you trust where it comes from");
  EXPECT_TRUE(s->installNeedsConsent());
  EXPECT_EQ(s->installedVersion(), "");
  EXPECT_TRUE(backend.requests_to("/0.5.0.tar.gz").empty());
  s->confirmInstall();
  ASSERT_TRUE(waitFor([&] { return !s->isInstalling(); }));
  EXPECT_EQ(s->installError(), "");
  EXPECT_EQ(s->installedVersion(), "0.5.0");
}

TEST_F(AmbrelSection, StartAppliesTheBuildFolderFirstAndLogsAFailure) {
  glue_fake::on_call("glue_inference_connect_ambrel", [this] {
    EXPECT_NE(QThread::currentThread(), qApp->thread());
    note("connect");
  });
  auto s = make();
  s->appear();
  running = true;
  s->startAmbrel();
  s->startAmbrel();  // ignored while one runs
  ASSERT_TRUE(waitFor([&] { return !s->isConnecting(); }));
  EXPECT_EQ(takeEvents(), std::vector<std::string>({"override", "connect"}));
  EXPECT_TRUE(s->isRunning());
  EXPECT_EQ(log.take(), kivo_test::GlueLogLines::Lines{});

  running = false;
  s->stopAmbrel();
  ASSERT_TRUE(waitFor([&] { return !s->isConnecting(); }));
  EXPECT_EQ(takeEvents(), std::vector<std::string>{});  // no override for a stop
  EXPECT_FALSE(s->isRunning());
  log.take();

  // The thread's last error names the failure; an older error of the thread is never reported.
  // The section shows each failure too, and a start that works clears it.
  EXPECT_EQ(s->engineError(), "");
  glue_fake::script("glue_inference_connect_ambrel", {.flag = false, .error = "Engine binary not found"});
  s->startAmbrel();
  ASSERT_TRUE(waitFor([&] { return !s->isConnecting(); }));
  EXPECT_EQ(s->engineError(), "Start failed: Engine binary not found");
  glue_fake::script("glue_inference_connect_ambrel", {.flag = false});
  s->startAmbrel();
  ASSERT_TRUE(waitFor([&] { return !s->isConnecting(); }));
  EXPECT_EQ(s->engineError(), "Start failed: unknown error");
  EXPECT_EQ(log.take(), kivo_test::GlueLogLines::Lines({"[AmbrelSettings] Start failed: Engine binary not found",
                                                        "[AmbrelSettings] Start failed: unknown error"}));
  EXPECT_FALSE(s->isRunning());
  running = true;
  s->startAmbrel();
  ASSERT_TRUE(waitFor([&] { return !s->isConnecting(); }));
  EXPECT_EQ(s->engineError(), "");
}

TEST_F(AmbrelSection, RestartStopsPausesAndStartsWithTheButtonsHeld) {
  running = true;
  kivo_test::Gate gate;
  glue_fake::on_call("glue_inference_shutdown", [this] { note("shutdown"); });
  glue_fake::on_call("glue_inference_connect_ambrel", [&] {
    note("connect");
    gate.wait();
  });
  auto s = make();
  s->appear();
  glue_fake::script("glue_inference_shutdown", {.flag = false, .error = "not connected"});
  running = false;
  s->restartAmbrel();
  gate.waitForCaller();
  // The stop half's state is shown while the start half still runs; the row stays disabled.
  const std::string stopLine = "[AmbrelSettings] Restart stop failed: not connected";
  kivo_test::GlueLogLines::Lines lines;
  ASSERT_TRUE(waitFor([&] {
    for (auto& l : log.take()) lines.push_back(l);
    return std::ranges::find(lines, stopLine) != lines.end();
  }));
  EXPECT_FALSE(s->isRunning());
  EXPECT_TRUE(s->isConnecting());
  ASSERT_TRUE(waitFor([&] { return s->engineError() == "Restart stop failed: not connected"; }));
  EXPECT_FALSE(s->engineButtonsEnabled());
  EXPECT_EQ(s->engineButtons(), QStringList{"Start"});
  running = true;
  gate.open();
  ASSERT_TRUE(waitFor([&] { return !s->isConnecting(); }));
  EXPECT_EQ(takeEvents(), std::vector<std::string>({"override", "shutdown", "pause 300", "connect"}));
  EXPECT_TRUE(s->isRunning());
  EXPECT_EQ(s->engineError(), "");
  EXPECT_EQ(log.take(), kivo_test::GlueLogLines::Lines{});  // the start half succeeded
}

}  // namespace
