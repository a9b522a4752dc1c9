// The section as the application makes it: the process's one release fetcher and installer for
// the build's backend, and the stored settings' local build folder.
#include "Attic/SettingsStorage.h"
#include "Attic/Sections/Ambrel/AmbrelSectionState.h"
#include "Attic/Sections/Ambrel/EngineLaunchInstall.h"
#include "Attic/Sections/Ambrel/EngineLaunchStatus.h"
#include "Attic/UserDefaults.h"
#include "Services/Glue/Core/RegistrySync.h"
#include "base/signed_release.hpp"

#ifndef KIVO_AMBREL_BACKEND_URL
#define KIVO_AMBREL_BACKEND_URL "https://api.vantorel.com"
#endif

namespace kivo::attic {

namespace {

// The version check and the installer ask the backend the core's own engine fetch asks: one
// setting for both; the build's address only when the core names none.
// Releases are checked with the key the build carries for them, the one the core's own engine
// download uses; a build without one cannot verify an engine archive: it says so and installs only
// what the user confirms.
std::string releaseBackend() { return GlueService::backendBaseUrl().value_or(KIVO_AMBREL_BACKEND_URL); }

std::optional<app::ambrel::EngineFetcher> engineFetcher() {
  return app::ambrel::EngineFetcher::create({.backendURL = releaseBackend(), .publicKey = base::release::engine_release_key()});
}

}  // namespace

bool AmbrelSectionState::hasReleaseSource() { return !releaseBackend().empty(); }

std::shared_ptr<app::ambrel::AmbrelManifestFetcher> AmbrelSectionState::sharedFetcher() {
  static const std::shared_ptr<app::ambrel::AmbrelManifestFetcher> fetcher = [] {
    auto engine = engineFetcher();
    if (!engine) return std::shared_ptr<app::ambrel::AmbrelManifestFetcher>();
    return std::make_shared<app::ambrel::AmbrelManifestFetcher>(
        std::move(*engine), app::ambrel::AmbrelManifestFetcher::defaultDiskCachePath().value_or(std::filesystem::path()));
  }();
  return fetcher;
}

std::shared_ptr<const app::ambrel::AmbrelEngineInstaller> AmbrelSectionState::sharedInstaller() {
  static const std::shared_ptr<const app::ambrel::AmbrelEngineInstaller> installer = [] {
    auto engine = engineFetcher();
    return engine ? std::make_shared<const app::ambrel::AmbrelEngineInstaller>(std::move(*engine))
                  : std::shared_ptr<const app::ambrel::AmbrelEngineInstaller>();
  }();
  return installer;
}

AmbrelSectionState::AmbrelSectionState(QObject* parent)
    : AmbrelSectionState(Services{.fetcher = sharedFetcher(),
                                  .installer = sharedInstaller(),
                                  .configureLocalBuildOverride = [] { SettingsStorage::shared()->configureLocalBuildOverride(); },
                                  .pause = {},
                                  .installed =
                                      [] {
                                        forgetFailedEngineInstall(*openUserDefaults());
                                        EngineLaunchStatus::shared()->reload();
                                      }},
                         parent) {}

}  // namespace kivo::attic
