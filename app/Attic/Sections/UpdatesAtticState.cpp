/*
 * Keeps what a view shows about the running version, the release history and a rollback in
 * progress. Loads and rollbacks run on the global thread pool with copies of what they need, and
 * post their results to the application object's thread, where the state changes and one shared
 * signal announces it. A QPointer checked in the posted call drops results for an object that is
 * gone. The default services share one HTTP client and one rollback manager, both created on first
 * use.
 */
#include "Attic/Sections/UpdatesAtticState.h"

#include <QCoreApplication>
#include <algorithm>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <cmath>
#include <memory>

#include "Attic/AppcastParser.h"
#include "Services/Updates/UpdateConfig.h"
#include "base/http_client.hpp"

namespace kivo {

namespace {

std::shared_ptr<const base::http::Client> sharedClient() {
  // A function-local static is initialised once even when several pool threads arrive together, so
  // the fetch and the rollback manager get the same client.
  static const auto client = std::make_shared<const base::http::Client>();
  return client;
}

// The application's own services: the backend's history, the rollback manager over the running
// install, the relaunch after this process exits.
UpdatesAtticState::Fetch backendFetch() {
  return [](bool forceRefresh) {
    // The configuration is looked up at each fetch, on the worker, not when the state object is
    // made.
    const UpdateConfig& config = UpdateConfig::current();
    return release_history::fetch(*sharedClient(), config.releasesHost, config.anonKey, QStringLiteral("stable"), forceRefresh);
  };
}

// Returned by reference so that setRelaunch can fill it at any time. The rollback manager reads it
// when it is about to restart, so a hook set after the manager was made still counts.
std::function<bool()>& relaunchHook() {
  static std::function<bool()> relaunch;
  return relaunch;
}

RollbackManager& rollbackManager() {
  // Made at the first rollback and never destroyed, so no exit-time destructor can pull it away
  // from a pool thread still using it.
  static RollbackManager* const manager = new RollbackManager(RollbackManager::Setup{
      updates::runningInstall(), UpdateConfig::current().publicKey, sharedClient(),
      [](const QString& version) -> std::optional<QString> {
        auto feed = AppcastParser::shared().fetchVersions(false);
        // A feed that cannot be fetched gives the same answer as a version without a signature:
        // none.
        if (!feed) return std::nullopt;
        // Entries with an empty signature are passed over, so a later entry of the same version
        // can still supply one.
        for (const auto& item : *feed)
          if (item.version == version && !item.edSignature.isEmpty()) return item.edSignature;
        return std::nullopt;
      },
      [] {
        // Without a hook, or when the hook cannot relaunch, no quit is scheduled and the
        // application stays open.
        if (!relaunchHook() || !relaunchHook()()) return false;
        // Half a second for the last progress to show, then the normal quit path.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QTimer::singleShot(500, QCoreApplication::instance(), &QCoreApplication::quit); },
            Qt::QueuedConnection);
        return true;
      },
      QDir::tempPath().toStdString()});
  return *manager;
}

}  // namespace

// The rollback service is wrapped in a lambda, so making this object does not yet create the
// manager.
UpdatesAtticState::UpdatesAtticState(QObject* parent)
    : QObject(parent),
      currentVersion_(UpdateConfig::current().shortVersion),
      rawBundleVersion_(UpdateConfig::current().bundleVersion),
      fetch_(backendFetch()),
      rollback_([](const ReleaseVersion& r, const std::function<void(double)>& p) { return rollbackManager().rollback(r, p); }) {}

// Tells the two units apart by size. "1700000000" is taken as seconds; "1700000000000" is at least
// 10^12, is divided by 1000 and gives the same moment. An ordinary build number such as "42" is
// below 10^9 and gives none.
std::optional<QDateTime> UpdatesAtticState::liveBuildTimestamp(const QString& rawBundleVersion) {
  const QString text = rawBundleVersion.trimmed();
  bool ok = false;
  double value = text.toDouble(&ok);
  if (text.isEmpty() || !ok || !std::isfinite(value)) return std::nullopt;
  if (value >= 1e12) value /= 1000;
  if (value < 1e9) return std::nullopt;
  // Converting through rounded milliseconds keeps a fraction: 1700000000.5 seconds becomes
  // 1700000000500.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(value * 1000)), Qt::UTC);
}

QString UpdatesAtticState::liveLastUpdatedText(const QString& currentVersion, const QString& rawBundleVersion) {
  const auto at = liveBuildTimestamp(rawBundleVersion);
  // For example, version "1.4.0" with build "42" shows as "v1.4.0".
  if (!at) return "v" + currentVersion;
  return QLocale().toString(at->toLocalTime(), QStringLiteral("MMMM d, yyyy 'at' h:mm AP"));
}

// Each band includes its lower bound and excludes its upper one: 0.49 is still downloading, 0.5 is
// extracting, 0.7 is installing and 1.0 falls through to relaunching.
QString UpdatesAtticState::progressText(double progress) {
  if (progress >= 0 && progress < 0.5) return QStringLiteral("Downloading...");
  if (progress >= 0.5 && progress < 0.7) return QStringLiteral("Extracting...");
  if (progress >= 0.7 && progress < 1.0) return QStringLiteral("Installing...");
  return QStringLiteral("Relaunching...");
}

void UpdatesAtticState::setRelaunch(std::function<bool()> relaunch) { relaunchHook() = std::move(relaunch); }

void UpdatesAtticState::setServices(Fetch fetch, Rollback rollback) {
  // Tasks already running hold their own copies, so a replacement takes effect from the next load
  // or rollback.
  fetch_ = std::move(fetch);
  rollback_ = std::move(rollback);
}

void UpdatesAtticState::setRunningVersion(const QString& currentVersion, const QString& rawBundleVersion) {
  currentVersion_ = currentVersion;
  rawBundleVersion_ = rawBundleVersion;
  // The list is built again because each row's isCurrent compares against the version just
  // replaced; this also emits the change.
  setReleases(releases_);
}

void UpdatesAtticState::setVersions(const QVariantList& versions) {
  // Replaces only the shown list. performRollback searches releases_, so rows that come in this
  // way alone cannot be installed.
  versionsList_ = versions;
  emit changed();
}

void UpdatesAtticState::setReleases(const std::vector<ReleaseVersion>& releases) {
  // The full records are kept beside the list because a rollback needs the whole release, while
  // the view gets only display values.
  releases_ = releases;
  QVariantList list;
  for (const auto& r : releases) {
    list.push_back(QVariantMap{{"id", r.id},
                               {"version", r.version},
                               {"channel", r.channel},
                               {"released", QLocale().toString(r.createdAt.toLocalTime().date(), QLocale::ShortFormat)},
                               {"isCurrent", r.version == currentVersion_}});
  }
  setVersions(list);
}

void UpdatesAtticState::loadVersions(bool forceRefresh) {
  isLoadingVersions_ = true;
  loadError_.clear();
  emit changed();
  QPointer<UpdatesAtticState> self(this);
  // The fetch function is copied into the task, so the worker does not touch this object, which
  // may be destroyed meanwhile.
  QThreadPool::globalInstance()->start([self, fetch = fetch_, forceRefresh] {
    auto result = std::make_shared<std::expected<std::vector<ReleaseVersion>, QString>>(fetch(forceRefresh));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, result] {
          // Checked here and not on the worker, so the test and the changes that follow it run in
          // one go on the application's thread.
          if (!self) return;
          // On success setReleases already emits once while loading is still true; the emit at the
          // end publishes the final flags. On failure the earlier list and hasLoadedVersions_
          // stay, and only the error text is new.
          if (*result) {
            self->setReleases(**result);
            self->hasLoadedVersions_ = true;
          } else {
            self->loadError_ = result->error();
          }
          self->isLoadingVersions_ = false;
          emit self->changed();
        },
        Qt::QueuedConnection);
  });
}

void UpdatesAtticState::performRollback(const QString& id) {
  // A set id is the lock: it is taken below before the task starts, and released only when a
  // rollback fails.
  if (!rollbackVersionId_.isEmpty()) return;  // one at a time
  const auto it = std::find_if(releases_.begin(), releases_.end(), [&](const ReleaseVersion& r) { return r.id == id; });
  // An id that is not in the current history is ignored without an error text.
  if (it == releases_.end()) return;
  rollbackVersionId_ = id;
  rollbackProgress_ = 0;
  rollbackError_.clear();
  emit changed();
  QPointer<UpdatesAtticState> self(this);
  // Carries a state change from the worker to the application's thread, dropping it when the
  // object is gone by then. Progress and failure both go this way.
  const auto post = [self](std::function<void(UpdatesAtticState&)> apply) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, apply = std::move(apply)] { if (self) apply(*self); }, Qt::QueuedConnection);
  };
  // The release is captured by value because a load finishing meanwhile replaces releases_ and
  // would leave the iterator dangling.
  QThreadPool::globalInstance()->start([post, rollback = rollback_, release = *it] {
    auto result = rollback(release, [post](double p) {
      post([p](UpdatesAtticState& s) {
        s.rollbackProgress_ = p;
        emit s.changed();
      });
    });
    // Success posts nothing: the id stays set, so the row keeps its status and no second rollback
    // can begin. A failure clears the id, which permits another try.
    if (!result) {
      post([error = result.error()](UpdatesAtticState& s) {
        s.rollbackVersionId_.clear();
        s.rollbackError_ = error;
        emit s.changed();
      });
    }
  });
}

}  // namespace kivo
