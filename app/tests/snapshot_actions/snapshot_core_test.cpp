// Export and import on the real core on a temporary root, with the core's calls on the thread pool.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "Attic/Sections/SnapshotActions.h"
#include "testing/glue_core_root.hpp"

namespace {

using namespace kivo::attic;

// The export's save panel answers `path`; an export shows alerts only on failure.
struct AnsweringDialogs final : SnapshotDialogs {
  std::optional<QString> path;
  QStringList alerts;
  void chooseExportDestination(const QString&, PathAnswer answer) override { answer(path); }
  void chooseSnapshotToImport(PathAnswer answer) override { answer(path); }
  void showAlert(const Alert& alert, ButtonAnswer answer) override {
    alerts << alert.message;
    answer(0);
  }
};

TEST(SnapshotCore, ExportAndStagedImportOnTheRealCore) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);

  QObject context;
  QEventLoop loop;
  int busy = 0;
  bool relaunched = false;
  SnapshotCore calls = coreSnapshotCalls(&context, [&] { return relaunched = true; }, [] {});
  calls.busyChanged = [&](bool b) {
    busy += b ? 1 : -1;
    if (!b) loop.quit();
  };
  AnsweringDialogs dialogs;
  const QString out = QString::fromStdString((core.root() / "exported.kivo").string());
  dialogs.path = out;
  SnapshotActions actions(calls, dialogs);

  // Export: the snapshot is created, then copied; each step ends on this thread.
  actions.exportSnapshot();
  loop.exec();  // creation
  loop.exec();  // copy
  EXPECT_EQ(busy, 0);
  EXPECT_TRUE(dialogs.alerts.isEmpty()) << dialogs.alerts.join(u'|').toStdString();
  EXPECT_GT(QFileInfo(out).size(), 0);
  EXPECT_TRUE(QDir(QString::fromStdString((core.data() / "snapshots").string())).entryList({"*.kivo"}).size() >= 1);

  // Import: confirmed, staged by the core; "Later" keeps the application running.
  struct Confirming final : SnapshotDialogs {
    QString path;
    QStringList alerts;
    void chooseExportDestination(const QString&, PathAnswer answer) override { answer(std::nullopt); }
    void chooseSnapshotToImport(PathAnswer answer) override { answer(path); }
    void showAlert(const Alert& alert, ButtonAnswer answer) override {
      alerts << alert.message;
      answer(alert.message == "Restore from Snapshot?" ? 0 : 1);
    }
  } confirming;
  confirming.path = out;
  SnapshotActions importer(calls, confirming);
  importer.importSnapshot();
  loop.exec();
  EXPECT_EQ(confirming.alerts, QStringList({"Restore from Snapshot?", "Restore Complete"}));
  EXPECT_FALSE(relaunched);

  // A file that is no snapshot is refused and nothing is staged over the data.
  const QString bogus = QString::fromStdString((core.root() / "bogus.kivo").string());
  QFile f(bogus);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not an archive");
  f.close();
  confirming.path = bogus;
  confirming.alerts.clear();
  importer.importSnapshot();
  loop.exec();
  EXPECT_EQ(confirming.alerts, QStringList({"Restore from Snapshot?", "Restore Failed"}));
}

}  // namespace
