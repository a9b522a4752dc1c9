#pragma once
// The Snapshots block of the General section: export of a new workspace snapshot to a place the
// user picks, and import of a snapshot (put in place at the next start), with the restart offered
// afterwards.
//
// The panels and alerts sit behind `SnapshotDialogs`, the core behind `SnapshotCore`, so both
// actions run the same way under a window and in a test. Core calls run through
// `SnapshotCore::background` (away from the GUI thread, the dialogs stay on it) and are announced
// through `busyChanged`, so a view disables its buttons and shows a spinner meanwhile.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kivo::attic {

enum class AlertStyle { warning, informational, critical };

struct Alert {
  AlertStyle style = AlertStyle::informational;
  QString message;
  QString informativeText;
  QStringList buttons;  // first is the default; empty means one "OK"

  bool operator==(const Alert&) const = default;
};

// The file panels (both show only "*.kivo" files) and modal alerts. Each answers through its
// callback, on the GUI thread, once the user has chosen (a QML dialog answers later, a test at once).
class SnapshotDialogs {
 public:
  using PathAnswer = std::function<void(std::optional<QString> path)>;
  using ButtonAnswer = std::function<void(int button)>;

  virtual ~SnapshotDialogs() = default;
  // The save panel titled "Export Snapshot" with the button "Export", proposing `proposedName`;
  // answers the chosen path, none when cancelled.
  virtual void chooseExportDestination(const QString& proposedName, PathAnswer answer) = 0;
  // The open panel "Select a snapshot to import" for one file; answers the chosen path, none when
  // cancelled.
  virtual void chooseSnapshotToImport(PathAnswer answer) = 0;
  // Shows the alert and answers the index of the button pressed (any index for a one-button alert).
  virtual void showAlert(const Alert& alert, ButtonAnswer answer) = 0;
};

// What the actions need of the core and the application shell.
struct SnapshotCore {
  // Writes a new snapshot in the data root's snapshots folder: its path, or the core's error text
  // (empty when it has none).
  std::function<std::optional<QString>(QString& error)> createSnapshot;
  // Stages the snapshot for the next start (a backup of the current data is written first).
  std::function<bool(const QString& path)> restoreSnapshot;
  // Starts the application again once this instance has gone; false when it cannot.
  std::function<bool()> relaunch;
  // Ends this instance through the application's normal shutdown.
  std::function<void()> quit;
  // Runs `work` away from the GUI thread and then `done` on it; unset, both run at once.
  std::function<void(std::function<void()> work, std::function<void()> done)> background;
  // True while a core call runs, false once its answer is back.
  std::function<void(bool busy)> busyChanged;
};

// A `SnapshotCore::background` over the global thread pool: `done` is queued to `context`'s thread
// and dropped when `context` is gone by then (so `context` should own the actions).
std::function<void(std::function<void()>, std::function<void()>)> threadPoolBackground(QObject* context);

// The core's snapshot calls (the restore is staged for the next start) run on the global thread pool
// for `context`; relaunch and quit are the application shell's.
SnapshotCore coreSnapshotCalls(QObject* context, std::function<bool()> relaunch, std::function<void()> quit);

// Copies `source` over `destination` through a temporary file in the destination's folder and a
// rename, so a failed copy leaves an existing destination as it was.
bool copyReplacing(const QString& source, const QString& destination);

class SnapshotActions {
 public:
  SnapshotActions(SnapshotCore core, SnapshotDialogs& dialogs) : core_(std::move(core)), dialogs_(dialogs) {}

  void exportSnapshot();
  void importSnapshot();
  // Relaunches and quits; when the relaunch cannot start, says so and the application stays open.
  void restartApp();

 private:
  void alert(AlertStyle style, const char* message, const QString& informativeText);
  // Runs a core call as `core_.background` says, with busyChanged around it.
  void runCore(std::function<void()> work, std::function<void()> done);
  void finishExport(const std::optional<QString>& snapshot, const QString& error);
  void finishImport(bool restored);

  SnapshotCore core_;
  SnapshotDialogs& dialogs_;
};

}  // namespace kivo::attic
