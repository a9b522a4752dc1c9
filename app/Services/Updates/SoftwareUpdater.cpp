/*
 * Runs one update check at a time: runCheck takes the decision to download on the object's own
 * thread, check does the network and disk work on a pool thread, and finish brings the outcome
 * back through a queued call. The worker gets a copy of the setup and returns an Outcome, so the
 * updater's fields are left to the object's thread. A staged bundle waits in staged_ until the
 * quit path or the delegate's handler swaps it in. Nothing is checked before start, and the view
 * model mirrors whether a check can begin.
 */
#include "Services/Updates/SoftwareUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <utility>

#include "Services/Updates/LiveChannelUpdaterDelegate.h"
#include "base/http_client.hpp"
#include "base/ids.hpp"

namespace kivo {

namespace fs = std::filesystem;

using updates::logLine;

// Fills in what the caller left out before anything is scheduled, because check calls the client
// and replaceable without testing them. The timer gets its interval here but does not run until
// start.
SoftwareUpdater::SoftwareUpdater(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
  if (!setup_.client) setup_.client = std::make_shared<const base::http::Client>();
  if (!setup_.replaceable) setup_.replaceable = updates::isReplaceable;
  if (!setup_.delegate) setup_.delegate = LiveChannelUpdaterDelegate::shared();
  schedule_.setInterval(setup_.checkIntervalMs);
  connect(&schedule_, &QTimer::timeout, this, [this] { runCheck(false); });
}

SoftwareUpdater::~SoftwareUpdater() = default;

// A second call does nothing, so the running interval is not restarted. No check runs at once: the
// first scheduled one comes a full interval later, 24 hours by default.
void SoftwareUpdater::start() {
  if (canCheck_) return;
  canCheck_ = true;
  schedule_.start();
  emit canCheckForUpdatesChanged();
}

void SoftwareUpdater::setAutomaticallyDownloadsUpdates(bool on) {
  if (on == autoDownload_) return;
  autoDownload_ = on;
  emit automaticallyDownloadsUpdatesChanged();
}

void SoftwareUpdater::checkForUpdates() {
  // Without a feed and its key the updater never starts: the user is told so rather than nothing.
  if (!canCheck_) {
    setCheckNote(QStringLiteral("This build of Kivo has no update feed, so it cannot check for updates."));
    return;
  }
  // A scheduled check may not download and says nothing: the user's own check follows it.
  if (checking_) userWaiting_ = userWaiting_ || !userCheck_;
  else runCheck(true);
}

// Before start this must do nothing, or it would set the timer running in an updater that cannot
// check.
void SoftwareUpdater::resetUpdateCycle() {
  if (canCheck_) schedule_.start();  // restarts the interval
}

// The checking_ flag set here and cleared in finish keeps checks from overlapping. A user's check
// downloads whatever autoDownload_ says and also forces a fresh feed; a scheduled one does neither
// on its own.
void SoftwareUpdater::runCheck(bool byUser) {
  if (checking_) return;
  checking_ = true;
  userCheck_ = byUser;
  // Clearing the old note first makes a repeated answer, such as "up to date" twice in a row,
  // notify again, since setCheckNote ignores an unchanged text.
  if (byUser) setCheckNote({});
  emit canCheckForUpdatesChanged();
  const bool download = byUser || autoDownload_;
  // The updater may be destroyed while the worker runs. The pointer is tested in the queued call;
  // if the updater is gone, the outcome is dropped and its StagedBundle removes the staging
  // folder.
  QPointer<SoftwareUpdater> self(this);
  QThreadPool::globalInstance()->start([self, setup = setup_, download, byUser] {
    auto outcome = std::make_shared<Outcome>(check(setup, download, byUser));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, outcome] { if (self) self->finish(outcome); }, Qt::QueuedConnection);
  });
}

// Works from its arguments alone, being static and off the GUI thread. The outcome has three
// shapes: an error with newer cleared, a newer version with nothing staged (reported only), or a
// newer version with its bundle. All fields empty means up to date.
SoftwareUpdater::Outcome SoftwareUpdater::check(const Setup& setup, bool download, bool forceRefresh) {
  Outcome outcome;
  auto feed = setup.fetchFeed ? setup.fetchFeed(forceRefresh) : std::unexpected(QString(appcast_error::kNoFeedURL));
  if (!feed) {
    outcome.error = feed.error();
    return outcome;
  }
  // The feed is sorted highest first: only its top item can be newer than everything else.
  if (feed->empty() || compareVersions(feed->front().version, setup.currentVersion) <= 0) return outcome;
  const AppcastVersion& item = feed->front();
  outcome.newer = item.version;
  // Comes before the download, since an archive for a folder that cannot be replaced would be of
  // no use. The version stays in newer and no error is set, so the user still hears of it.
  if (!setup.replaceable(setup.install.folder)) {
    logLine(QStringLiteral("Kivo %1 is available; this installation is managed by the system, update it there").arg(item.version));
    return outcome;
  }
  if (!download) return outcome;
  if (item.edSignature.isEmpty()) {
    logLine(QStringLiteral("Kivo %1 is not signed; not offered").arg(item.version));
    outcome.newer.clear();
    outcome.error = updates::kInvalidArchive;
    return outcome;
  }
  const fs::path temp = fs::temp_directory_path() / ("kivo-update-" + base::uuid_v4());
  std::error_code ec;
  fs::create_directories(temp, ec);
  // Deletes the download on every return below. The staged bundle outlives this because
  // stageBundle unpacks beside the install folder, not in here.
  updates::ScopedFolder cleanup{temp};
  const fs::path archive = temp / "update.archive";
  // No more than the feed declares, and never more than the hard limit.
  const uint64_t cap = std::min<uint64_t>(setup.maxArchiveBytes, item.length ? uint64_t(*item.length) : setup.maxArchiveBytes);
  // A failure to create the folder takes the same route as a failed download: verification is
  // skipped and the error reaches the single test below.
  auto fetched = ec ? std::unexpected(QString::fromStdString(ec.message()))
                    : updates::downloadTo(*setup.client, item.downloadURL.toString().toStdString(), archive, cap);
  auto verified = fetched ? updates::verifyArchive(archive, setup.publicKey, item.edSignature) : fetched;
  if (!verified) {
    outcome.newer.clear();  // an archive that does not verify is no update
    outcome.error = verified.error();
    return outcome;
  }
  auto staged = updates::stageBundle(archive, setup.install);
  // The signature covers the archive, not the feed's version text: the version that counts is the
  // one the verified bundle states, and an update goes only forward (going back is the rollback's,
  // the user's explicit choice).
  auto version = staged ? updates::bundleVersion(*staged, setup.install) : std::unexpected(staged.error());
  // For example, with 2.0 running, a feed entry of 2.1 whose bundle states 1.9 ends here with
  // kNotNewer. An equal version is refused too.
  if (version && compareVersions(*version, setup.currentVersion) <= 0) {
    logLine(QStringLiteral("The update archive holds Kivo %1, not newer than %2; not installed").arg(*version, setup.currentVersion));
    version = std::unexpected(QString(updates::kNotNewer));
  }
  if (!version) {
    outcome.newer.clear();
    outcome.error = version.error();
    return outcome;
  }
  outcome.newer = *version;
  // Moving the bundle out hands over the duty to delete its staging folder; until then the local
  // one would remove it.
  outcome.staged = std::move(*staged);
  return outcome;
}

// The order matters: checking_ is cleared first, or the follow-up check at the end would be turned
// away, and userCheck_ is taken before that check sets it again. An empty error clears the one
// from an earlier check.
void SoftwareUpdater::finish(std::shared_ptr<Outcome> outcome) {
  checking_ = false;
  const bool staged = !outcome->staged.empty();
  setError(outcome->error);
  if (!outcome->error.isEmpty()) logLine("Update check failed: " + outcome->error);
  if (available_ != outcome->newer) {
    available_ = outcome->newer;
    emit availableVersionChanged();
  }
  if (staged) {
    // Stored before the delegate is told, so that its handler finds the bundle whenever it runs.
    // An earlier staged bundle is replaced and its folder deleted; a check that stages nothing
    // leaves it waiting.
    staged_ = std::move(outcome->staged);
    stagedVersion_ = outcome->newer;
    logLine(readyText(stagedVersion_));
    QPointer<SoftwareUpdater> self(this);
    setup_.delegate->updateWillInstallOnQuit([self] { if (self) self->installNow(); });
  }
  if (std::exchange(userCheck_, false)) {
    if (!outcome->error.isEmpty()) setCheckNote(QStringLiteral("Update check failed: ") + outcome->error);
    else if (staged) setCheckNote(readyText(stagedVersion_));
    else if (!outcome->newer.isEmpty()) setCheckNote(QStringLiteral("Kivo %1 is available.").arg(outcome->newer));
    else setCheckNote(QStringLiteral("Kivo is up to date."));
  }
  // Starts the check the user asked for during a scheduled one. The signal after it then reports
  // that checking is still not possible, as a new check is already running.
  if (std::exchange(userWaiting_, false)) runCheck(true);
  emit canCheckForUpdatesChanged();
  emit checkFinished();
}

QString SoftwareUpdater::readyText(const QString& version) {
  return QStringLiteral("Kivo %1 is ready; it is installed when Kivo quits.").arg(version);
}

void SoftwareUpdater::setCheckNote(const QString& note) {
  if (note == checkNote_) return;
  checkNote_ = note;
  emit checkNoteChanged();
}

void SoftwareUpdater::setError(const QString& error) {
  if (error == lastError_) return;
  lastError_ = error;
  emit lastErrorChanged();
}

// A successful swap empties staged_, so the quit that follows installNow finds nothing left to
// install. After a failed swap the bundle is kept and a later call tries again.
bool SoftwareUpdater::installPendingOnQuit() {
  if (staged_.empty()) return false;
  auto ok = updates::swapBundle(staged_, setup_.install.folder);
  if (!ok) {
    logLine("Installing the update failed: " + ok.error());
    setError(ok.error());
    return false;
  }
  logLine(QStringLiteral("Installed Kivo %1").arg(stagedVersion_));
  return true;
}

// Quits only once a relaunch has been arranged, because the new process waits for this one to
// exit. If that fails, the application keeps running although its folder already holds the new
// version.
void SoftwareUpdater::installNow() {
  if (!installPendingOnQuit()) return;
  setup_.delegate->willRelaunch();
  if (!setup_.relaunch || !setup_.relaunch()) {
    logLine(QStringLiteral("Kivo couldn't restart; the new version starts with the next launch"));
    return;
  }
  if (setup_.quit) setup_.quit();
}

// Reads the current value before connecting, since the signal reports changes only. Without an
// updater the command stays disabled.
CheckForUpdatesViewModel::CheckForUpdatesViewModel(SoftwareUpdater* updater, QObject* parent) : QObject(parent) {
  if (!updater) return;
  set(updater->canCheckForUpdates());
  connect(updater, &SoftwareUpdater::canCheckForUpdatesChanged, this, [this, updater] { set(updater->canCheckForUpdates()); });
}

void CheckForUpdatesViewModel::set(bool canCheck) {
  if (canCheck == canCheck_) return;
  canCheck_ = canCheck;
  emit canCheckForUpdatesChanged(canCheck);
}

}  // namespace kivo
