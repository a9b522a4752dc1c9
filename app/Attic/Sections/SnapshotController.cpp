/*
 * Turns the callback dialogs of the snapshot actions into signals for a view and the view's
 * answers back into callbacks. A request stores its callback in a pending slot and emits a signal;
 * answerPanel or answerAlert later takes the callback out and runs it. The busy flag and the two
 * slots together decide whether a new export or import may start.
 */
#include "Attic/Sections/SnapshotController.h"

#include <QCoreApplication>

#include "App/KivoApp.h"

namespace kivo::attic {

SnapshotCore SnapshotController::withBusy(SnapshotCore core, SnapshotController* self) {
  // The earlier callback is moved into the capture before the new one is assigned, so a core that
  // already had a listener keeps it. The flag changes before the signal, so slots read the new
  // value.
  core.busyChanged = [self, forward = std::move(core.busyChanged)](bool busy) {
    if (forward) forward(busy);
    if (self->busy_ == busy) return;
    self->busy_ = busy;
    emit self->busyChanged();
  };
  return core;
}

// Passing `this` on during construction works because the base classes are built first, and
// actions_ is declared after the flag and the slots it relies on.
SnapshotController::SnapshotController(SnapshotCore core, QObject* parent)
    : QObject(parent), actions_(withBusy(std::move(core), this), *this) {}

SnapshotController::SnapshotController(const std::function<SnapshotCore(QObject*)>& makeCore, QObject* parent)
    : QObject(parent), actions_(withBusy(makeCore(this), this), *this) {}

CoreSnapshotController::CoreSnapshotController(QObject* parent)
    : SnapshotController([](QObject* self) { return coreSnapshotCalls(self, &KivoApp::relaunch, [] { QCoreApplication::quit(); }); },
                         parent) {}

void SnapshotController::exportSnapshot() {
  // A second request would overwrite the pending callback of the first, whose answer would then be
  // lost.
  if (!waiting()) actions_.exportSnapshot();
}

void SnapshotController::importSnapshot() {
  if (!waiting()) actions_.importSnapshot();
}

void SnapshotController::answerPanel(const QUrl& file) {
  // The slot is emptied before the callback runs: a repeated answer finds nothing.
  PathAnswer answer = std::exchange(pendingPanel_, nullptr);
  if (!answer) return;  // no panel was asked for
  answer(file.isEmpty() ? std::nullopt : std::optional<QString>(file.isLocalFile() ? file.toLocalFile() : file.toString()));
}

void SnapshotController::answerAlert(int button) {
  // Emptying first also matters because the callback may show another alert, as a failed relaunch
  // does; clearing afterwards would erase its callback.
  ButtonAnswer answer = std::exchange(pendingAlert_, nullptr);
  if (answer) answer(button);
}

void SnapshotController::chooseExportDestination(const QString& proposedName, PathAnswer answer) {
  // Stored before the signal, since a directly connected slot may answer during the emit.
  pendingPanel_ = std::move(answer);
  emit savePanelRequested(proposedName);
}

void SnapshotController::chooseSnapshotToImport(PathAnswer answer) {
  pendingPanel_ = std::move(answer);
  emit openPanelRequested();
}

void SnapshotController::showAlert(const Alert& alert, ButtonAnswer answer) {
  pendingAlert_ = std::move(answer);
  emit alertRequested(static_cast<int>(alert.style), alert.message, alert.informativeText, alert.buttons);
}

}  // namespace kivo::attic
