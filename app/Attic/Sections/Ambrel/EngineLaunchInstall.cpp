#include "Attic/Sections/Ambrel/EngineLaunchInstall.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace kivo::attic {

void forgetFailedEngineInstall(QSettings& defaults) {
  if (!defaults.contains(failedEngineVersionKey) && !defaults.contains(failedEngineReasonKey)) return;
  defaults.remove(failedEngineVersionKey);
  defaults.remove(failedEngineReasonKey);
  defaults.sync();
}

namespace {

// The attempt for `version` ("" when no release list could be read) is remembered; true when it is
// new, i.e. the user has not been told about it.
bool remember(QSettings& defaults, const std::string& version, const std::string& reason) {
  const bool known = defaults.contains(failedEngineVersionKey) &&
                     defaults.value(failedEngineVersionKey).toString().toStdString() == version;
  defaults.setValue(failedEngineVersionKey, QString::fromStdString(version));
  defaults.setValue(failedEngineReasonKey, QString::fromStdString(reason));
  defaults.sync();
  return !known;
}

std::optional<std::string> rememberedVersion(QSettings& defaults) {
  if (!defaults.contains(failedEngineVersionKey)) return std::nullopt;
  return defaults.value(failedEngineVersionKey).toString().toStdString();
}

std::string failureSentence(const std::string& version, const std::string& reason) {
  return "Kivo could not download its local engine" + (version.empty() ? std::string() : " " + version) + ": " + reason + ".";
}

EngineLaunchInstall failure(QSettings& defaults, const std::string& version, const std::string& reason) {
  if (!remember(defaults, version, reason)) return {EngineLaunchInstall::Kind::skipped, {}};
  return {EngineLaunchInstall::Kind::failed,
          failureSentence(version, reason) + " Local models stay unavailable until it is installed from Attic, Ambrel."};
}

}  // namespace

QString rememberedEngineFailure(QSettings& defaults) {
  if (!defaults.contains(failedEngineVersionKey) && !defaults.contains(failedEngineReasonKey)) return {};
  return QString::fromStdString(failureSentence(defaults.value(failedEngineVersionKey).toString().toStdString(),
                                                defaults.value(failedEngineReasonKey).toString().toStdString()));
}

EngineLaunchInstall installEngineAtLaunch(app::ambrel::AmbrelManifestFetcher& fetcher,
                                          const app::ambrel::AmbrelEngineInstaller& installer, QSettings& defaults,
                                          bool sourceNamed) {
  const char* localBuild = std::getenv("QEB_LOCAL_BUILD");
  if ((localBuild && *localBuild) || fetcher.getInstalledVersion()) {
    forgetFailedEngineInstall(defaults);
    return {};
  }
  // Nothing to ask: the core's own fetch on connect would fail the same way.
  if (!sourceNamed) return {EngineLaunchInstall::Kind::unavailable, {}};
  auto list = fetcher.fetchVersions();
  if (!list) {
    // Asking for the list again is cheap and downloads nothing; only a first failure is told.
    return failure(defaults, "", list.error().description());
  }
  const std::string latest = list->latest.value_or(list->versions.empty() ? std::string() : list->versions.front().version);
  const auto release = std::ranges::find(list->versions, latest, &app::ambrel::AmbrelVersion::version);
  if (release == list->versions.end()) return failure(defaults, latest, "the release list offers no engine for this computer");
  if (rememberedVersion(defaults) == latest) return {EngineLaunchInstall::Kind::skipped, {}};
  if (auto done = installer.install(*release, [](double, std::string_view) {}); !done)
    return failure(defaults, latest, done.error().description());
  forgetFailedEngineInstall(defaults);
  return {EngineLaunchInstall::Kind::installed, {}};
}

}  // namespace kivo::attic
