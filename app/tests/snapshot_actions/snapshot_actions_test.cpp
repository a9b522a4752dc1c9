// Export and import of workspace snapshots, with the panels, alerts, core and relaunch scripted:
// each case lists what the user answers and what happens, in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <deque>

#include "Attic/Sections/SnapshotActions.h"
#include "testing/other_user.hpp"

namespace {

using namespace kivo::attic;

QString read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}
void write(const QString& path, const char* text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Answers from a script and records every call as one line.
struct ScriptedDialogs final : SnapshotDialogs {
  std::optional<QString> destination;
  std::optional<QString> chosen;
  std::deque<int> buttons;
  QStringList events;

  void chooseExportDestination(const QString& proposedName, PathAnswer answer) override {
    events << QStringLiteral("save panel ") + proposedName;
    answer(destination);
  }
  void chooseSnapshotToImport(PathAnswer answer) override {
    events << QStringLiteral("open panel");
    answer(chosen);
  }
  void showAlert(const Alert& alert, ButtonAnswer answer) override {
    const char* style = alert.style == AlertStyle::critical ? "critical" : alert.style == AlertStyle::warning ? "warning" : "info";
    events << QStringLiteral("%1: %2 / %3 [%4]").arg(QString::fromLatin1(style), alert.message, alert.informativeText, alert.buttons.join(u','));
    int b = 0;
    if (!buttons.empty()) {
      b = buttons.front();
      buttons.pop_front();
    }
    answer(b);
  }
};

struct Script {
  bool created = true;
  QString coreError;
  bool restored = true;
  bool relaunched = true;
};

SnapshotCore scriptedCore(const Script& script, const QString& snapshot, QStringList& log) {
  QStringList* events = &log;
  return {
      [events, script, snapshot](QString& error) -> std::optional<QString> {
        *events << QStringLiteral("create");
        if (script.created) return snapshot;
        error = script.coreError;
        return std::nullopt;
      },
      [events, script](const QString& path) {
        *events << QStringLiteral("restore ") + QFileInfo(path).fileName();
        return script.restored;
      },
      [events, script] {
        *events << QStringLiteral("relaunch");
        return script.relaunched;
      },
      [events] { *events << QStringLiteral("quit"); },
  };
}

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    snapshot_ = dir_.filePath(QStringLiteral("2026-12-17T10-00-00.kivo"));
    write(snapshot_, "new archive");
    QDir(dir_.path()).mkpath(QStringLiteral("out"));
  }
  QString out(const char* name) { return dir_.filePath(QStringLiteral("out/") + QString::fromLatin1(name)); }

  QTemporaryDir dir_;
  QString snapshot_;
};

TEST_F(Snapshots, Export) {
  const QString failed = QStringLiteral("critical: Export Failed / Failed to copy snapshot to the selected location. []");
  const struct {
    const char* name;
    Script script;
    const char* destination;  // nullptr: the panel is cancelled
    const char* existing;     // the destination's content before, nullptr: none
    QStringList events;
    const char* after;  // the destination's content after
  } cases[] = {
      {"new file", {}, "copy.kivo", nullptr, {"create", "save panel 2026-12-17T10-00-00.kivo"}, "new archive"},
      {"over a file", {}, "copy.kivo", "old", {"create", "save panel 2026-12-17T10-00-00.kivo"}, "new archive"},
      {"cancel", {}, nullptr, nullptr, {"create", "save panel 2026-12-17T10-00-00.kivo"}, "<missing>"},
      {"into a missing folder", {}, "gone/copy.kivo", nullptr, {"create", "save panel 2026-12-17T10-00-00.kivo", failed}, "<missing>"},
      {"core error", {.created = false, .coreError = "disk full"}, "copy.kivo", "old",
       {"create", "critical: Export Failed / disk full []"}, "old"},
      {"core without error", {.created = false}, "copy.kivo", nullptr,
       {"create", "critical: Export Failed / Failed to create snapshot. []"}, "<missing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString destination = out(c.destination ? c.destination : "copy.kivo");
    QFile::remove(destination);
    if (c.existing) write(destination, c.existing);
    ScriptedDialogs dialogs;
    if (c.destination) dialogs.destination = destination;
    SnapshotActions actions(scriptedCore(c.script, snapshot_, dialogs.events), dialogs);
    actions.exportSnapshot();
    EXPECT_EQ(dialogs.events, c.events);
    EXPECT_EQ(read(destination), QString::fromLatin1(c.after));
    // The core's snapshot stays where it was written.
    EXPECT_EQ(read(snapshot_), "new archive");
    // No temporary file is left beside the destination.
    EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), c.existing || std::string_view(c.after) != "<missing>" ? 1 : 0);
  }
}

// A folder the user cannot write into: the existing file is kept. The superuser writes anywhere, so
// under root the case runs again as an ordinary user.
TEST_F(Snapshots, ExportIntoAReadOnlyFolderKeepsTheOldFile) {
  if (::geteuid() == 0) {
    const auto status = testing_support::rerun_as_user(testing_support::kOtherUid, "Snapshots.ExportIntoAReadOnlyFolderKeepsTheOldFile");
    EXPECT_TRUE(status.success()) << status.to_string();
    return;
  }
  const QString destination = out("copy.kivo");
  write(destination, "old");
  QFile::setPermissions(dir_.filePath(QStringLiteral("out")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  ScriptedDialogs dialogs;
  dialogs.destination = destination;
  SnapshotActions(scriptedCore({}, snapshot_, dialogs.events), dialogs).exportSnapshot();
  QFile::setPermissions(dir_.filePath(QStringLiteral("out")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_EQ(dialogs.events.last(), "critical: Export Failed / Failed to copy snapshot to the selected location. []");
  EXPECT_EQ(read(destination), "old");
}

// Core calls and the copy run in the background, announced as busy; panels and alerts wait for
// their answers.
TEST_F(Snapshots, CoreCallsRunInTheBackgroundWhileBusy) {
  ScriptedDialogs dialogs;
  dialogs.destination = out("copy.kivo");
  dialogs.chosen = snapshot_;
  dialogs.buttons = {0, 1};
  std::deque<std::pair<std::function<void()>, std::function<void()>>> pending;
  SnapshotCore core = scriptedCore({}, snapshot_, dialogs.events);
  core.background = [&](std::function<void()> work, std::function<void()> done) { pending.emplace_back(work, done); };
  core.busyChanged = [&](bool busy) { dialogs.events << (busy ? QStringLiteral("busy") : QStringLiteral("idle")); };
  SnapshotActions actions(core, dialogs);
  auto runPending = [&] {
    ASSERT_EQ(pending.size(), 1u);
    auto [work, done] = pending.front();
    pending.pop_front();
    work();
    done();
  };

  actions.exportSnapshot();
  EXPECT_EQ(dialogs.events, QStringList({"busy"}));
  runPending();
  EXPECT_EQ(dialogs.events, QStringList({"busy", "create", "idle", "save panel 2026-12-17T10-00-00.kivo", "busy"}));
  EXPECT_EQ(read(out("copy.kivo")), "<missing>");
  runPending();
  EXPECT_EQ(dialogs.events.last(), "idle");
  EXPECT_EQ(read(out("copy.kivo")), "new archive");

  dialogs.events.clear();
  actions.importSnapshot();
  EXPECT_EQ(dialogs.events.last(), "busy");
  runPending();
  EXPECT_EQ(dialogs.events.mid(2, 3), QStringList({"busy", "restore 2026-12-17T10-00-00.kivo", "idle"}));
  EXPECT_TRUE(dialogs.events.last().startsWith("info: Restore Complete"));
  EXPECT_TRUE(pending.empty());
}

TEST(CopyReplacing, AMissingSourceLeavesTheDestination) {
  QTemporaryDir dir;
  const QString destination = dir.filePath(QStringLiteral("copy.kivo"));
  write(destination, "old");
  EXPECT_FALSE(copyReplacing(dir.filePath(QStringLiteral("none.kivo")), destination));
  EXPECT_EQ(read(destination), "old");
}

TEST_F(Snapshots, Import) {
  const QString confirm = QStringLiteral(
      "warning: Restore from Snapshot? / This will restore your data from this snapshot. A backup will be created first. "
      "Requires app restart. [Restore,Cancel]");
  const QString complete = QStringLiteral(
      "info: Restore Complete / Your Kivo data has been restored from the snapshot. Please restart Kivo for changes to take "
      "effect. [Restart Now,Later]");
  const struct {
    const char* name;
    Script script;
    bool chosen;
    std::deque<int> buttons;
    QStringList events;
  } cases[] = {
      {"panel cancelled", {}, false, {}, {"open panel"}},
      {"not confirmed", {}, true, {1}, {"open panel", confirm}},
      {"restore fails", {.restored = false}, true, {0},
       {"open panel", confirm, "restore 2026-12-17T10-00-00.kivo",
        "critical: Restore Failed / Failed to restore from snapshot. Your original data is unchanged. []"}},
      {"later", {}, true, {0, 1}, {"open panel", confirm, "restore 2026-12-17T10-00-00.kivo", complete}},
      {"restart now", {}, true, {0, 0}, {"open panel", confirm, "restore 2026-12-17T10-00-00.kivo", complete, "relaunch", "quit"}},
      {"relaunch fails: the application stays open", {.relaunched = false}, true, {0, 0},
       {"open panel", confirm, "restore 2026-12-17T10-00-00.kivo", complete, "relaunch",
        "critical: Restart Failed / Kivo could not be started again. Please quit and reopen it yourself. []"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialogs dialogs;
    if (c.chosen) dialogs.chosen = snapshot_;
    dialogs.buttons = c.buttons;
    SnapshotActions(scriptedCore(c.script, snapshot_, dialogs.events), dialogs).importSnapshot();
    EXPECT_EQ(dialogs.events, c.events);
  }
}

}  // namespace
