#pragma once
// The engine's install at launch, before the automatic start: a missing engine is installed once
// per release. A failed attempt is remembered in the user defaults (the version and the reason), so
// that later launches neither download that release again nor tell the user again; the engine
// section's install action stays for a retry. A newer release, or an engine that is installed by
// then (by the user, from the section), clears the memory. Nothing of it opens a window: the
// section shows the remembered failure (EngineLaunchStatus).
#include <QSettings>
#include <string>

#include "app/ambrel/installer.hpp"
#include "app/ambrel/versions.hpp"

namespace kivo::attic {

inline constexpr const char* failedEngineVersionKey = "kivo.ambrel.failedAutoInstall.version";
inline constexpr const char* failedEngineReasonKey = "kivo.ambrel.failedAutoInstall.reason";

struct EngineLaunchInstall {
  enum class Kind {
    present,    // an engine is there: start it
    installed,  // installed now: start it
    skipped,    // this release failed before: neither a download nor a new notice
    failed,     // failed now: the log says it once (`notice`), the section shows it
    unavailable,  // none installed and the build names no place to fetch one from: not tried
  };
  Kind kind = Kind::present;
  std::string notice;
};

// After the user's own install: the next launch tries the manifest's release again.
void forgetFailedEngineInstall(QSettings& defaults);

// The remembered failure in one sentence ("Kivo could not download its local engine 0.5.0: ...."),
// or "" when none is remembered.
QString rememberedEngineFailure(QSettings& defaults);

// Blocking (the manifest request and the download); on a worker thread with its own QSettings.
// `sourceNamed`: the build or the configuration names a release backend.
EngineLaunchInstall installEngineAtLaunch(app::ambrel::AmbrelManifestFetcher& fetcher,
                                          const app::ambrel::AmbrelEngineInstaller& installer, QSettings& defaults,
                                          bool sourceNamed = true);

}  // namespace kivo::attic
