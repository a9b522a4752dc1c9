/*
 * Runs the export and the import of a snapshot as chains of callbacks, each step starting the next
 * from the answer of a dialog or the end of a core call. An export creates the snapshot, asks for
 * a destination and copies the file there; an import asks for a file, asks for confirmation,
 * stages the restore and then offers a restart. Slow steps pass through runCore, which reports the
 * busy state and hands the work to the background runner when there is one. The callbacks hold a
 * plain pointer to the actions object, so it must outlive every dialog and call it has started.
 */
#include "Attic/Sections/SnapshotActions.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <memory>

#include "Services/Glue/Core/Snapshots.h"
#include <QFileInfo>
#include <QSaveFile>

namespace kivo::attic {

bool copyReplacing(const QString& source, const QString& destination) {
  QFile in(source);
  // The source is opened first, so an unreadable source fails before anything is created beside
  // the destination.
  if (!in.open(QIODevice::ReadOnly)) return false;
  // QSaveFile writes beside the destination and renames on commit; it never writes in place.
  QSaveFile out(destination);
  if (!out.open(QIODevice::WriteOnly)) return false;
  while (!in.atEnd()) {
    // Reading at most 1 << 20 bytes (1 MiB) at a time bounds the memory used, whatever the size of
    // the snapshot.
    const QByteArray chunk = in.read(1 << 20);
    // An empty chunk alone is no proof of failure, so the error state of the file decides.
    if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
      out.cancelWriting();
      break;
    }
    // A short write, as on a full disk, counts as a failure too; otherwise a truncated copy could
    // be committed.
    if (out.write(chunk) != chunk.size()) {
      out.cancelWriting();
      break;
    }
  }
  // After cancelWriting, commit discards the temporary file and returns false, so both failing
  // exits of the loop report through this one return.
  return out.commit();
}

std::function<void(std::function<void()>, std::function<void()>)> threadPoolBackground(QObject* context) {
  // The QPointer turns null when the context is destroyed, which lets the pool task notice that
  // nobody waits for the answer any more. The work itself runs in either case.
  return [guard = QPointer<QObject>(context)](std::function<void()> work, std::function<void()> done) {
    // The lambda is mutable so that `done` can really be moved on into the queued call; in a const
    // lambda the move would be a copy.
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
      work();
      if (guard) QMetaObject::invokeMethod(guard.data(), std::move(done), Qt::QueuedConnection);
    });
  };
}

SnapshotCore coreSnapshotCalls(QObject* context, std::function<bool()> relaunch, std::function<void()> quit) {
  SnapshotCore core;
  core.createSnapshot = [](QString& error) -> std::optional<QString> {
    auto created = GlueService::createSnapshot();
    if (!created) {
      // A missing error text becomes an empty string, which finishExport replaces with its own
      // wording.
      error = QString::fromStdString(created.error().error.value_or(std::string()));
      return std::nullopt;
    }
    return QString::fromStdString(*created);
  };
  // An error from the core and a plain false both end as false here, so the import can only show a
  // general failure message.
  core.restoreSnapshot = [](const QString& path) { return GlueService::restoreSnapshot(path.toStdString()).value_or(false); };
  core.relaunch = std::move(relaunch);
  core.quit = std::move(quit);
  // busyChanged stays unset in this core; whoever wants the busy state adds it before building the
  // actions.
  core.background = threadPoolBackground(context);
  return core;
}

// Both callbacks are optional: without busyChanged nothing is announced, and without background
// the work and its answer run before this method returns.
void SnapshotActions::runCore(std::function<void()> work, std::function<void()> done) {
  if (core_.busyChanged) core_.busyChanged(true);
  // Busy is cleared before `done` runs because `done` may start the next core call. In an export
  // whose panel answers at once, finishExport begins the copy from inside `done`; clearing
  // afterwards would announce idle while that copy is still running.
  auto finish = [this, done = std::move(done)] {
    if (core_.busyChanged) core_.busyChanged(false);
    done();
  };
  if (core_.background) {
    core_.background(std::move(work), std::move(finish));
  } else {
    work();
    finish();
  }
}

void SnapshotActions::exportSnapshot() {
  struct Answer {
    std::optional<QString> snapshot;
    QString error;
  };
  // Both lambdas share one Answer on the heap: the work fills it in, and `done` reads it only
  // after the work has returned, so no lock is needed. The local variable itself is gone by then
  // when the call runs in the background.
  auto answer = std::make_shared<Answer>();
  // createSnapshot is copied into the work, so the worker does not reach through `this`.
  runCore([answer, create = core_.createSnapshot] { answer->snapshot = create(answer->error); },
          [this, answer] { finishExport(answer->snapshot, answer->error); });
}

void SnapshotActions::alert(AlertStyle style, const char* message, const QString& informativeText) {
  // With an empty button list the dialog has a single button, so the index it answers carries no
  // choice and is ignored.
  dialogs_.showAlert({style, QString::fromUtf8(message), informativeText, {}}, [](int) {});
}

void SnapshotActions::finishExport(const std::optional<QString>& snapshot, const QString& error) {
  if (!snapshot) {
    alert(AlertStyle::critical, "Export Failed", error.isEmpty() ? QStringLiteral("Failed to create snapshot.") : error);
    return;
  }
  // The new snapshot stays in the snapshots folder whatever happens next.
  dialogs_.chooseExportDestination(QFileInfo(*snapshot).fileName(), [this, from = *snapshot](std::optional<QString> destination) {
    // Cancelling the panel ends the export without a message.
    if (!destination) return;
    // The flag starts as false, so only a copy that returned true suppresses the alert below.
    auto copied = std::make_shared<bool>(false);
    runCore([copied, from, to = *destination] { *copied = copyReplacing(from, to); },
            [this, copied] {
              if (!*copied) alert(AlertStyle::critical, "Export Failed", QStringLiteral("Failed to copy snapshot to the selected location."));
            });
  });
}

void SnapshotActions::importSnapshot() {
  dialogs_.chooseSnapshotToImport([this](std::optional<QString> chosen) {
    if (!chosen) return;
    const Alert confirm{
        AlertStyle::warning, QStringLiteral("Restore from Snapshot?"),
        QStringLiteral("This will restore your data from this snapshot. A backup will be created first. Requires app restart."),
        {QStringLiteral("Restore"), QStringLiteral("Cancel")}};
    // The path is copied because the alert may be answered long after `chosen` is gone.
    dialogs_.showAlert(confirm, [this, path = *chosen](int button) {
      // The index follows the button list above: 0 is Restore and 1 is Cancel. Reordering the list
      // would make Cancel start the restore.
      if (button != 0) return;
      auto restored = std::make_shared<bool>(false);
      runCore([restored, restore = core_.restoreSnapshot, path] { *restored = restore(path); },
              [this, restored] { finishImport(*restored); });
    });
  });
}

void SnapshotActions::finishImport(bool restored) {
  if (!restored) {
    alert(AlertStyle::critical, "Restore Failed", QStringLiteral("Failed to restore from snapshot. Your original data is unchanged."));
    return;
  }
  const Alert complete{
      AlertStyle::informational, QStringLiteral("Restore Complete"),
      QStringLiteral("Your Kivo data has been restored from the snapshot. Please restart Kivo for changes to take effect."),
      {QStringLiteral("Restart Now"), QStringLiteral("Later")}};
  dialogs_.showAlert(complete, [this](int button) {
    // Button 0 is Restart Now; any other answer leaves the application running, and the staged
    // snapshot waits for the next start.
    if (button == 0) restartApp();
  });
}

// relaunch and quit are called without a check, so a core used for imports must provide both. The
// relaunch comes first, since after quitting there would be no window left to show its failure.
void SnapshotActions::restartApp() {
  if (!core_.relaunch()) {
    alert(AlertStyle::critical, "Restart Failed", QStringLiteral("Kivo could not be started again. Please quit and reopen it yourself."));
    return;
  }
  core_.quit();
}

}  // namespace kivo::attic
