#pragma once
// The application's own updater. It reads the appcast of the current channel and, when the feed has
// a version higher than the running one:
//   - for an install folder this user may replace, downloads the archive (no more than the feed
//     declares), verifies its signature, stages the bundle beside the install folder, checks that the
//     version the bundle states is higher than the running one and tells the delegate that it will be
//     installed on quit (the delegate's handler installs it at once and relaunches);
//   - for an install owned by the system's package manager, only reports the newer version.
// Checks run on a worker; the properties change on the GUI thread.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Attic/AppcastParser.h"
#include "Services/Updates/UpdateInstaller.h"

namespace base::http {
class Client;
}

namespace kivo {

class LiveChannelUpdaterDelegate;

class SoftwareUpdater : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the application makes its updater")
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
  Q_PROPERTY(bool automaticallyDownloadsUpdates READ automaticallyDownloadsUpdates WRITE setAutomaticallyDownloadsUpdates
                 NOTIFY automaticallyDownloadsUpdatesChanged)
  Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableVersionChanged)
  Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
  Q_PROPERTY(QString checkNote READ checkNote NOTIFY checkNoteChanged)

 public:
  struct Setup {
    QString currentVersion;
    updates::InstallLocation install;
    QByteArray publicKey;
    std::function<std::expected<std::vector<AppcastVersion>, QString>(bool forceRefresh)> fetchFeed;
    std::shared_ptr<const base::http::Client> client;
    LiveChannelUpdaterDelegate* delegate = nullptr;
    // Starts the installed application after this process exits; false when it cannot start.
    std::function<bool()> relaunch;
    // Ends this process normally after a relaunch was started.
    std::function<void()> quit;
    // Whether this user may replace the install folder (by default: it and its parent are writable).
    std::function<bool(const std::filesystem::path&)> replaceable;
    int checkIntervalMs = 24 * 60 * 60 * 1000;
    // The most an update download may be (less when the feed declares its length).
    uint64_t maxArchiveBytes = updates::kMaxArchiveBytes;
  };
  explicit SoftwareUpdater(Setup setup, QObject* parent = nullptr);
  ~SoftwareUpdater() override;

  // Scheduled checks begin and checks by the user are possible from now on.
  void start();

  bool canCheckForUpdates() const { return canCheck_ && !checking_; }
  bool automaticallyDownloadsUpdates() const { return autoDownload_; }
  void setAutomaticallyDownloadsUpdates(bool on);
  QString availableVersion() const { return available_; }
  QString lastError() const { return lastError_; }
  // What the last check the user asked for found, or why it could not run; empty before one.
  QString checkNote() const { return checkNote_; }

  // A check the user asked for: a newer version is downloaded and staged even without automatic
  // downloads.
  Q_INVOKABLE void checkForUpdates();
  // Starts the schedule over (after a change of channel); the next scheduled check reads the feed anew.
  Q_INVOKABLE void resetUpdateCycle();
  // The quit path: swaps a staged update in (no relaunch). True when one was installed.
  bool installPendingOnQuit();

 signals:
  void canCheckForUpdatesChanged();
  void automaticallyDownloadsUpdatesChanged();
  void availableVersionChanged();
  void lastErrorChanged();
  void checkNoteChanged();
  // A check finished (found or not, failed or not).
  void checkFinished();

 private:
  struct Outcome {
    QString newer;            // the newer version found, empty when none
    updates::StagedBundle staged;
    QString error;
  };
  void runCheck(bool byUser);
  static Outcome check(const Setup& setup, bool download, bool forceRefresh);
  void finish(std::shared_ptr<Outcome> outcome);
  void installNow();
  void setError(const QString& error);
  void setCheckNote(const QString& note);
  static QString readyText(const QString& version);

  Setup setup_;
  QTimer schedule_;
  bool canCheck_ = false;
  bool checking_ = false;
  bool autoDownload_ = false;
  QString available_;
  QString lastError_;
  QString checkNote_;
  bool userCheck_ = false;    // the running check is the user's: its outcome goes to checkNote
  bool userWaiting_ = false;  // the user asked during a scheduled check: theirs runs when it ends
  QString stagedVersion_;
  updates::StagedBundle staged_;
};

// The "Check for Updates" command's state: enabled only while the updater can check. It starts
// disabled, takes the updater's value at once and follows every change for as long as it lives.
class CheckForUpdatesViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
 public:
  explicit CheckForUpdatesViewModel(SoftwareUpdater* updater, QObject* parent = nullptr);
  bool canCheckForUpdates() const { return canCheck_; }
 signals:
  void canCheckForUpdatesChanged(bool canCheck);

 private:
  void set(bool canCheck);
  bool canCheck_ = false;
};

}  // namespace kivo
