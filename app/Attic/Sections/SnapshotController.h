#pragma once
// The Snapshots block's actions for a QML view: the view shows the panels and alerts this object
// asks for and hands the user's answer back; `busy` is true while a core call or the export's copy
// runs (the view disables its buttons and shows a spinner).
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "Attic/Sections/SnapshotActions.h"

namespace kivo::attic {

class SnapshotController : public QObject, private SnapshotDialogs {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  explicit SnapshotController(SnapshotCore core, QObject* parent = nullptr);
  // The core's calls made for this object (they hold it as the context of their answers).
  explicit SnapshotController(const std::function<SnapshotCore(QObject* self)>& makeCore, QObject* parent = nullptr);

  bool busy() const { return busy_; }

  // Ignored while busy or while a panel or alert waits for its answer.
  Q_INVOKABLE void exportSnapshot();
  Q_INVOKABLE void importSnapshot();
  // The chosen file of the panel asked for; an empty URL when it was cancelled.
  Q_INVOKABLE void answerPanel(const QUrl& file);
  // The index of the pressed button of the alert asked for.
  Q_INVOKABLE void answerAlert(int button);

 signals:
  void busyChanged();
  // Save panel "Export Snapshot" / "Export", "*.kivo" files, proposing the name.
  void savePanelRequested(const QString& proposedName);
  // Open panel "Select a snapshot to import", one "*.kivo" file.
  void openPanelRequested();
  // style: 0 warning, 1 informational, 2 critical; an empty button list means one "OK".
  void alertRequested(int style, const QString& message, const QString& informativeText, const QStringList& buttons);

 private:
  void chooseExportDestination(const QString& proposedName, PathAnswer answer) override;
  void chooseSnapshotToImport(PathAnswer answer) override;
  void showAlert(const Alert& alert, ButtonAnswer answer) override;
  bool waiting() const { return busy_ || pendingPanel_ || pendingAlert_; }
  static SnapshotCore withBusy(SnapshotCore core, SnapshotController* self);

  bool busy_ = false;
  PathAnswer pendingPanel_;
  ButtonAnswer pendingAlert_;
  SnapshotActions actions_;
};

// The General section's controller in QML: the core's snapshot calls, the application's relaunch and
// its normal quit.
class CoreSnapshotController : public SnapshotController {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit CoreSnapshotController(QObject* parent = nullptr);
};

}  // namespace kivo::attic
