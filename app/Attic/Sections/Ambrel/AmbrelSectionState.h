#pragma once
// The local engine section's state: whether the engine runs, which version is installed, the
// release list with its selection, an installation's progress and the engine's start, stop and
// restart. The view binds to it; every property changes on the GUI thread.
//
// Blocking work (the engine's connect and shutdown, the release request, the cache read and the
// installation) runs on the thread pool; its result comes back to the GUI thread and is dropped
// when the section is gone by then (the work itself still runs to its end).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ambrel/installer.hpp"
#include "app/ambrel/versions.hpp"

namespace kivo::attic {

class AmbrelSectionState : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
  Q_PROPERTY(QString installedVersion READ installedVersion NOTIFY changed)  // "" when none is installed
  Q_PROPERTY(QStringList versions READ versions NOTIFY changed)              // newest first
  Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY changed)
  Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
  Q_PROPERTY(QString selectedVersionId READ selectedVersionId WRITE setSelectedVersionId NOTIFY changed)
  Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY changed)
  Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY changed)
  Q_PROPERTY(double installProgress READ installProgress NOTIFY changed)
  Q_PROPERTY(QString installStatus READ installStatus NOTIFY changed)
  Q_PROPERTY(QString installError READ installError NOTIFY changed)
  // Why the last start, stop or restart failed ("" after one that worked, and while one runs).
  Q_PROPERTY(QString engineError READ engineError NOTIFY changed)
  // The error asks the user to agree (to a rollback, to an archive this build cannot verify):
  // confirmInstall() installs with that agreement.
  Q_PROPERTY(bool installNeedsConsent READ installNeedsConsent NOTIFY changed)
  Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY changed)
  // Derived for the view.
  Q_PROPERTY(bool showLatestBadge READ showLatestBadge NOTIFY changed)
  Q_PROPERTY(bool showLoadError READ showLoadError NOTIFY changed)
  Q_PROPERTY(bool showInstallRow READ showInstallRow NOTIFY changed)
  Q_PROPERTY(QString installLabel READ installLabel NOTIFY changed)
  Q_PROPERTY(bool canInstall READ canInstall NOTIFY changed)
  Q_PROPERTY(QStringList engineButtons READ engineButtons NOTIFY changed)
  Q_PROPERTY(bool engineButtonsEnabled READ engineButtonsEnabled NOTIFY changed)

 public:
  // What the section reaches outside itself. Engine calls go through the facade directly.
  struct Services {
    std::shared_ptr<app::ambrel::AmbrelManifestFetcher> fetcher;  // none: no list, nothing installed
    std::shared_ptr<const app::ambrel::AmbrelEngineInstaller> installer;
    // Exports or clears the local build folder for the next connect; called on the GUI thread.
    std::function<void()> configureLocalBuildOverride;
    // The wait between a restart's shutdown and its connect, on the worker.
    std::function<void(std::chrono::milliseconds)> pause;
    // After a successful install, on the GUI thread (the application forgets a failed launch install).
    std::function<void()> installed;
  };
  static constexpr std::chrono::milliseconds restartPause{300};
  static constexpr int pollIntervalMs = 2000;

  // The application's services: the process-wide fetcher and installer, the stored settings.
  explicit AmbrelSectionState(QObject* parent = nullptr);
  AmbrelSectionState(Services services, QObject* parent = nullptr);
  ~AmbrelSectionState() override;

  // The process's one fetcher and installer (for the build's backend); none without a home folder.
  static std::shared_ptr<app::ambrel::AmbrelManifestFetcher> sharedFetcher();
  static std::shared_ptr<const app::ambrel::AmbrelEngineInstaller> sharedInstaller();
  // Whether the build or the configuration names a release backend at all.
  static bool hasReleaseSource();
  // Whether this run already asked the backend on a section's first appearance.
  static bool didInitialVersionRefresh();
  static void resetInitialVersionRefreshForTesting();

  bool isRunning() const { return isRunning_; }
  QString installedVersion() const { return installedVersion_; }
  QStringList versions() const;
  QString latestVersion() const { return latestVersion_; }
  QString loadError() const { return loadError_; }
  QString selectedVersionId() const { return selectedVersionId_; }
  void setSelectedVersionId(const QString& id);
  bool isRefreshing() const { return isRefreshing_; }
  bool isInstalling() const { return isInstalling_; }
  double installProgress() const { return installProgress_; }
  QString installStatus() const { return installStatus_; }
  QString installError() const { return installError_; }
  QString engineError() const { return engineError_; }
  bool installNeedsConsent() const { return asked_.has_value(); }
  bool isConnecting() const { return isConnecting_; }

  bool showLatestBadge() const;
  bool showLoadError() const { return !loadError_.isEmpty() && available_.empty(); }
  bool showInstallRow() const;
  QString installLabel() const;
  // Not while this section or any other in the process installs.
  bool canInstall() const;
  QStringList engineButtons() const;
  bool engineButtonsEnabled() const { return !isConnecting_; }
  bool isPolling() const { return poll_.isActive(); }

  // On screen: reads the engine state and the cached list, asks the backend once per run, then
  // polls the engine state every two seconds until disappear().
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  Q_INVOKABLE void refreshVersions();
  Q_INVOKABLE void startAmbrel();
  Q_INVOKABLE void stopAmbrel();
  Q_INVOKABLE void restartAmbrel();
  Q_INVOKABLE void installSelected();
  Q_INVOKABLE void dismissInstallError();
  Q_INVOKABLE void confirmInstall();

 signals:
  void changed();

 private:
  const app::ambrel::AmbrelVersion* selectedVersion() const;
  void readEngineState();
  void loadCachedVersions();
  void applyList(const app::ambrel::AmbrelVersionList& list);
  void initializeSelection();

  Services services_;
  QTimer poll_;
  bool isRunning_ = false;
  QString installedVersion_;
  std::vector<app::ambrel::AmbrelVersion> available_;
  QString latestVersion_;
  QString loadError_;
  QString selectedVersionId_;
  bool isRefreshing_ = false;
  bool isInstalling_ = false;
  double installProgress_ = 0;
  QString installStatus_;
  QString installError_;
  QString engineError_;
  // What the user agreed to for the selected version, and what the last install asked for.
  app::ambrel::InstallConsent consent_;
  std::optional<app::ambrel::AmbrelInstallError::Kind> asked_;
  bool isConnecting_ = false;
  bool refreshedOnce_ = false;
};

}  // namespace kivo::attic
