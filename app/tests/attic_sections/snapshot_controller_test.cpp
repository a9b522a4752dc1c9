// The Snapshots block's controller as a QML view drives it: requests out as signals, the user's
// answers back in; busy around the core calls; presses ignored while something waits.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Attic/Sections/SnapshotController.h"

namespace {

using namespace kivo::attic;

TEST(SnapshotController, RequestsAnswersAndBusy) {
  QTemporaryDir dir;
  const QString snapshot = dir.filePath(QStringLiteral("2026-12-17T10-00-00.kivo"));
  {
    // The inner scope closes the file, so its bytes are written out before the controller copies
    // it.
    QFile f(snapshot);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("archive");
  }
  QStringList log;
  SnapshotCore core;
  core.createSnapshot = [&](QString&) -> std::optional<QString> {
    log << "create";
    return snapshot;
  };
  core.restoreSnapshot = [&](const QString& path) {
    log << "restore " + QFileInfo(path).fileName();
    return true;
  };
  core.relaunch = [&] {
    log << "relaunch";
    // Reports failure, so that the restart step reaches the "Restart Failed" alert; a call to quit
    // would show up as an extra "quit" in the log.
    return false;
  };
  core.quit = [&] { log << "quit"; };
  SnapshotController controller(core);
  QObject::connect(&controller, &SnapshotController::busyChanged, [&] { log << (controller.busy() ? "busy" : "idle"); });
  QObject::connect(&controller, &SnapshotController::savePanelRequested, [&](const QString& name) { log << "save " + name; });
  QObject::connect(&controller, &SnapshotController::openPanelRequested, [&] { log << "open"; });
  // Only style, message and buttons are logged; the third argument is left out.
  QObject::connect(&controller, &SnapshotController::alertRequested,
                   [&](int style, const QString& message, const QString&, const QStringList& buttons) {
                     log << QStringLiteral("alert %1 %2 [%3]").arg(style).arg(message, buttons.join(u','));
                   });

  const QString destination = dir.filePath(QStringLiteral("copy.kivo"));
  // The steps form one conversation: each starts from the state the one before left, so they can't
  // be reordered or run alone. The save panel is requested after busy has ended, yet the next
  // press is ignored, because an unanswered request blocks it too. An answer uses up its request,
  // so a second one does nothing.
  const struct {
    const char* what;
    std::function<void()> act;
    QStringList log;
  } steps[] = {
      {"export asks for a place", [&] { controller.exportSnapshot(); }, {"busy", "create", "idle", "save 2026-12-17T10-00-00.kivo"}},
      {"a second press waits", [&] { controller.importSnapshot(); }, {}},
      {"an alert answer nobody asked for", [&] { controller.answerAlert(0); }, {}},
      {"the place is chosen", [&] { controller.answerPanel(QUrl::fromLocalFile(destination)); }, {"busy", "idle"}},
      {"a stale panel answer", [&] { controller.answerPanel(QUrl()); }, {}},
      {"import asks for a file", [&] { controller.importSnapshot(); }, {"open"}},
      {"the file is chosen", [&] { controller.answerPanel(QUrl::fromLocalFile(snapshot)); },
       {"alert 0 Restore from Snapshot? [Restore,Cancel]"}},
      {"restore confirmed", [&] { controller.answerAlert(0); },
       {"busy", "restore 2026-12-17T10-00-00.kivo", "idle", "alert 1 Restore Complete [Restart Now,Later]"}},
      {"restart now, relaunch fails", [&] { controller.answerAlert(0); }, {"relaunch", "alert 2 Restart Failed []"}},
      {"the alert closes", [&] { controller.answerAlert(0); }, {}},
      {"import cancelled", [&] {
         // Two calls in one step: the empty URL cancels the request, so no alert follows "open"
         // and nothing is restored.
         controller.importSnapshot();
         controller.answerPanel(QUrl());
       },
       {"open"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Cleared each time, so a step is compared with only what it caused, and an empty list means
    // that it caused nothing.
    log.clear();
    step.act();
    EXPECT_EQ(log, step.log);
  }
  // The log shows only busy and idle for the copy, so the file itself proves that the snapshot's
  // bytes reached the chosen place.
  QFile copied(destination);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), "archive");
  EXPECT_FALSE(controller.busy());
}

}  // namespace
