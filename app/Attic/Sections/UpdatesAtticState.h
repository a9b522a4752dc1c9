#pragma once
// The Updates block's logic: the running version and the build time a live build carries, and the
// view state of the release history (loading, the list, the rollback of one release). The loading
// and the rollback run on a worker; every state change happens on the GUI thread.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "Services/Updates/ReleaseHistory.h"

namespace kivo {

class UpdatesAtticState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY changed)
  Q_PROPERTY(QString rawBundleVersion READ rawBundleVersion NOTIFY changed)
  Q_PROPERTY(QString liveLastUpdatedText READ liveLastUpdatedText NOTIFY changed)
  // Each release as a map: id, version, channel, released (the date as text), isCurrent.
  Q_PROPERTY(QVariantList versions READ versions WRITE setVersions NOTIFY changed)
  Q_PROPERTY(bool isLoadingVersions MEMBER isLoadingVersions_ NOTIFY changed)
  Q_PROPERTY(bool hasLoadedVersions MEMBER hasLoadedVersions_ NOTIFY changed)
  Q_PROPERTY(QString loadError MEMBER loadError_ NOTIFY changed)  // empty: none
  Q_PROPERTY(QString rollbackVersionId MEMBER rollbackVersionId_ NOTIFY changed)  // empty: none
  Q_PROPERTY(double rollbackProgress MEMBER rollbackProgress_ NOTIFY changed)
  Q_PROPERTY(QString rollbackError MEMBER rollbackError_ NOTIFY changed)  // empty: none

 public:
  using Fetch = std::function<std::expected<std::vector<ReleaseVersion>, QString>(bool forceRefresh)>;
  using Rollback = std::function<std::expected<void, QString>(const ReleaseVersion&, const std::function<void(double)>&)>;

  explicit UpdatesAtticState(QObject* parent = nullptr);

  // The build time a build version carries: a Unix time in seconds (from 10^9) or milliseconds (from
  // 10^12), white space around it ignored; none for anything else.
  static std::optional<QDateTime> liveBuildTimestamp(const QString& rawBundleVersion);
  // "v" + the version without a build time, else the time as "MMMM d, yyyy 'at' h:mm AP" in the
  // user's locale and time zone.
  static QString liveLastUpdatedText(const QString& currentVersion, const QString& rawBundleVersion);
  // The status text of the row being installed for a progress value.
  Q_INVOKABLE static QString progressText(double progress);

  QString currentVersion() const { return currentVersion_; }
  QString rawBundleVersion() const { return rawBundleVersion_; }
  QString liveLastUpdatedText() const { return liveLastUpdatedText(currentVersion_, rawBundleVersion_); }
  QVariantList versions() const { return versionsList_; }
  void setVersions(const QVariantList& versions);

  // Starts a load of the stable channel's history and returns at once.
  Q_INVOKABLE void loadVersions(bool forceRefresh);
  // Starts installing the release with this id in place of the running application. One at a time.
  Q_INVOKABLE void performRollback(const QString& id);

  // What the loading and the rollback call (the backend and the rollback manager by default).
  void setServices(Fetch fetch, Rollback rollback);
  // How the application starts again after a rollback (the shell's relaunch); without one a
  // rollback installs but reports that Kivo could not restart.
  static void setRelaunch(std::function<bool()> relaunch);
  Q_INVOKABLE void setRunningVersion(const QString& currentVersion, const QString& rawBundleVersion);
  void setReleases(const std::vector<ReleaseVersion>& releases);

 signals:
  void changed();

 private:
  QString currentVersion_;
  QString rawBundleVersion_;
  std::vector<ReleaseVersion> releases_;
  QVariantList versionsList_;
  bool isLoadingVersions_ = false;
  bool hasLoadedVersions_ = false;
  QString loadError_;
  QString rollbackVersionId_;
  double rollbackProgress_ = 0;
  QString rollbackError_;
  Fetch fetch_;
  Rollback rollback_;
};

}  // namespace kivo
