// The engine's install at launch over the fake release backend and a real user-defaults file: a
// failed download is told once and not repeated at later launches, a newer release or an installed
// engine clears what was remembered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Attic/Sections/Ambrel/EngineLaunchInstall.h"
#include "Attic/UserDefaults.h"
#include "base/fs.hpp"
#include "base/ids.hpp"
#include "testing/fake_backend.hpp"
#include "testing/signing_key.hpp"
#include "testing/tar_gz.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace app::ambrel;
using kivo::attic::EngineLaunchInstall;
using kivo::attic::installEngineAtLaunch;
namespace fs = std::filesystem;
using LaunchKind = EngineLaunchInstall::Kind;

constexpr const char* kLaunchManifest = "/functions/v1/get-release-manifest";

class EngineLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QEB_LOCAL_BUILD");
    ASSERT_TRUE(base::ensure_private_dir(ambrel));
  }
  // One launch of the app: a fresh fetcher (no cache in memory) and the defaults read from the file.
  // `sourceNamed` false: a build and configuration that name no release backend.
  EngineLaunchInstall launch(bool sourceNamed = true) {
    EngineFetcher engine(ambrel, {.backendURL = sourceNamed ? backend.base_url() : std::string(), .publicKey = key.public_key()});
    AmbrelManifestFetcher fetcher(engine, home / "cache" / "versions.json");
    AmbrelEngineInstaller installer(engine);
    auto defaults = kivo::openUserDefaults(defaultsFile());
    return installEngineAtLaunch(fetcher, installer, *defaults, sourceNamed);
  }
  QString shownFailure() const { return kivo::attic::rememberedEngineFailure(*kivo::openUserDefaults(defaultsFile())); }
  QString defaultsFile() const { return QString::fromStdString((home / "config" / "kivo.json").string()); }
  std::optional<std::string> remembered() const {
    auto defaults = kivo::openUserDefaults(defaultsFile());
    if (!defaults->contains(kivo::attic::failedEngineVersionKey)) return std::nullopt;
    return defaults->value(kivo::attic::failedEngineVersionKey).toString().toStdString();
  }
  // `version` listed as the latest, its archive at /<version>.tar.gz signed by the build's key.
  void offer(const std::string& version, const std::string& archive) {
    backend.answer(kLaunchManifest, {200, R"({"latest":")" + version + R"(","versions":{")" + version + R"(":{"url":")" + backend.base_url() +
                                        "/" + version + R"(.tar.gz","sha256":")" + base::sha256_hex(archive) + R"(","signature":")" +
                                        key.sign_base64(archive) + R"("}}})"});
  }
  size_t downloads(const std::string& version) const { return backend.requests_to("/" + version + ".tar.gz").size(); }

  testing_support::FakeBackend backend;
  testing_support::TempDir home;
  testing_support::SigningKey key;
  fs::path ambrel = home / ".ambrel";
  const std::string engine = testing_support::make_tar_gz(
      {{"bin/vantorel_inference_engine", "#!/bin/sh\n", testing_support::TarEntry::Type::File, 0755}});
};

TEST_F(EngineLaunch, AFailedDownloadIsToldOnceAndANewerReleaseIsTried) {
  offer("0.5.0", engine);
  backend.answer("/0.5.0.tar.gz", {404, "", "text/plain"});
  const auto first = launch();
  EXPECT_EQ(first.kind, LaunchKind::failed);
  EXPECT_EQ(first.notice,
            "Kivo could not download its local engine 0.5.0: Failed to download engine. Local models stay unavailable until it is "
            "installed from Attic, Ambrel.");
  EXPECT_EQ(downloads("0.5.0"), 1u);
  EXPECT_EQ(remembered(), "0.5.0");
  // What the section shows in place of a window.
  EXPECT_EQ(shownFailure().toStdString(), "Kivo could not download its local engine 0.5.0: Failed to download engine.");

  // The same release at the next launch: no download, nothing new to tell.
  const auto second = launch();
  EXPECT_EQ(second.kind, LaunchKind::skipped);
  EXPECT_EQ(second.notice, "");
  EXPECT_EQ(downloads("0.5.0"), 1u);

  offer("0.6.0", engine);
  backend.answer("/0.6.0.tar.gz", {200, engine, "application/gzip"});
  EXPECT_EQ(launch().kind, LaunchKind::installed);
  EXPECT_EQ(downloads("0.6.0"), 1u);
  EXPECT_EQ(remembered(), std::nullopt);
  EXPECT_EQ(shownFailure(), QString());
  EXPECT_TRUE(fs::is_regular_file(ambrel / "bin" / "vantorel_inference_engine"));
  EXPECT_EQ(launch().kind, LaunchKind::present);
  EXPECT_EQ(downloads("0.6.0"), 1u);
}

TEST_F(EngineLaunch, AnUnreadableListIsToldOnceAndAnInstalledEngineClearsTheMemory) {
  backend.answer(kLaunchManifest, {500, "down", "text/plain"});
  const auto first = launch();
  EXPECT_EQ(first.kind, LaunchKind::failed);
  EXPECT_TRUE(first.notice.starts_with("Kivo could not download its local engine: ")) << first.notice;
  EXPECT_NE(first.notice.find("500"), std::string::npos) << first.notice;
  EXPECT_EQ(launch().kind, LaunchKind::skipped);
  EXPECT_EQ(remembered(), "");

  // A listed release is tried even though the list failed before; its failure is news.
  offer("0.5.0", engine);
  backend.answer("/0.5.0.tar.gz", {200, "not an archive", "application/gzip"});
  const auto failed = launch();
  EXPECT_EQ(failed.kind, LaunchKind::failed);
  EXPECT_NE(failed.notice.find("0.5.0: Integrity check failed"), std::string::npos) << failed.notice;
  EXPECT_EQ(remembered(), "0.5.0");
  EXPECT_EQ(launch().kind, LaunchKind::skipped);

  // What the section does after the user's own install: the release is tried again at launch.
  kivo::attic::forgetFailedEngineInstall(*kivo::openUserDefaults(defaultsFile()));
  EXPECT_EQ(remembered(), std::nullopt);
  EXPECT_EQ(launch().kind, LaunchKind::failed);
  EXPECT_EQ(downloads("0.5.0"), 2u);

  // An engine installed by then: the launch starts it and forgets the failure.
  std::ofstream(ambrel / "version.txt") << "0.5.0\n";
  EXPECT_EQ(launch().kind, LaunchKind::present);
  EXPECT_EQ(remembered(), std::nullopt);
  EXPECT_EQ(downloads("0.5.0"), 2u);
}

// No release backend named anywhere: the launch asks nobody, remembers nothing, and starts no engine;
// an engine installed by hand still starts.
TEST_F(EngineLaunch, WithoutAReleaseBackendTheLaunchDoesNotTry) {
  const auto launched = launch(false);
  EXPECT_EQ(launched.kind, LaunchKind::unavailable);
  EXPECT_EQ(launched.notice, "");
  EXPECT_TRUE(backend.requests_to(kLaunchManifest).empty());
  EXPECT_EQ(remembered(), std::nullopt);
  EXPECT_EQ(shownFailure(), QString());
  std::ofstream(ambrel / "version.txt") << "0.5.0\n";
  EXPECT_EQ(launch(false).kind, LaunchKind::present);
}

}  // namespace
