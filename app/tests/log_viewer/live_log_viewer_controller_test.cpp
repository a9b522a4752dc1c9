// The viewer's logic: the level filters, its empty texts and scroll token, the copy actions with
// their feedback (on an injected timer), and clearing the file.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "Attic/Sections/LogViewerCard/LiveLogViewerController.h"
#include "event_wait.hpp"

namespace {

using namespace kivo::attic;
using kivo_test::waitFor;

const QString kTime = QStringLiteral("[2025-03-01 09:15:02.345] ");

// A filter is a lower bound: INFO keeps info, warn and error. A line without a recognised level,
// such as a continuation line, passes ALL only.
TEST(LogLevelFilter, KeepsLinesByLevel) {
  const struct {
    QString raw;
    bool all, debug, info, warn, error;
  } cases[] = {
      {kTime + "[DEBUG] d", true, true, false, false, false},
      {kTime + "[INFO] i", true, true, true, false, false},
      {kTime + "[WARN] w", true, true, true, true, false},
      {kTime + "[ERROR] e", true, true, true, true, true},
      {"2026-12-28T14:04:45.257936Z warn kivo::core: late", true, true, true, true, false},
      {"  continuation line", true, false, false, false, false},
  };
  for (const auto& c : cases) {
    const LogLine line = LogLine::make(0, c.raw);
    EXPECT_EQ(includes(LogLevelFilter::all, line), c.all) << c.raw.toStdString();
    EXPECT_EQ(includes(LogLevelFilter::debug, line), c.debug) << c.raw.toStdString();
    EXPECT_EQ(includes(LogLevelFilter::info, line), c.info) << c.raw.toStdString();
    EXPECT_EQ(includes(LogLevelFilter::warn, line), c.warn) << c.raw.toStdString();
    EXPECT_EQ(includes(LogLevelFilter::error, line), c.error) << c.raw.toStdString();
  }
  EXPECT_EQ(LiveLogViewerController::filters(), (QStringList{"ALL", "DEBUG", "INFO", "WARN", "ERROR"}));
  // Filter names must match exactly, in capitals. That is stricter than the levels inside log
  // lines, where a lower-case "warn" counts.
  EXPECT_EQ(logLevelFilterFromRaw("INFO"), LogLevelFilter::info);
  EXPECT_EQ(logLevelFilterFromRaw("ERROR"), LogLevelFilter::error);
  EXPECT_EQ(logLevelFilterFromRaw("info"), std::nullopt);
  EXPECT_EQ(logLevelFilterFromRaw("WARNING"), std::nullopt);
}

// A scheduler whose work runs only when the test says so.
struct FakeTimers {
  struct Item {
    int ms;
    std::function<void()> work;
    bool cancelled = false;
  };
  // Shared with the cancel functions handed out, so an item stays valid when the vector grows and
  // the test can still read its `cancelled` flag.
  std::vector<std::shared_ptr<Item>> items;
  LiveLogViewerController::Scheduler scheduler() {
    // The scheduler keeps a pointer to this object, so FakeTimers must not be moved or destroyed
    // while the scheduler may still be called.
    return [this](int ms, std::function<void()> work) {
      auto item = std::make_shared<Item>(Item{ms, std::move(work)});
      items.push_back(item);
      // Cancelling only marks the item. It stays in the list, so indexes keep matching the order
      // in which work was scheduled.
      return [item] { item->cancelled = true; };
    };
  }
  void fire(size_t i) {
    // Running cancelled work would hide a mistake in the test, so this fails and returns before
    // the work is called.
    ASSERT_FALSE(items.at(i)->cancelled);
    items.at(i)->work();
  }
};

struct ViewerFixture {
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("kivo.log"));
  LiveLogViewerController viewer;
  FakeTimers timers;
  ViewerFixture() {
    viewer.setFilePath(path);
    viewer.setScheduler(timers.scheduler());
  }
  void write(const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
  }
  // isRunning() is part of the condition because a count of 0 would already be true before the
  // model has started.
  bool startAndWaitFor(qsizetype lines) {
    viewer.start();
    return waitFor([&] { return viewer.model()->lines().size() == lines && viewer.model()->isRunning(); });
  }
};

TEST(LiveLogViewerController, EmptyTextsAndTokens) {
  ViewerFixture f;
  int changes = 0;
  QObject::connect(&f.viewer, &LiveLogViewerController::contentChanged, [&] { ++changes; });
  f.viewer.start();
  ASSERT_TRUE(waitFor([&] { return changes > 0; }));
  // The token is the filter, the number of lines shown and the id of the last one, with -1 when
  // there is none, hence "ALL-0--1". The fourth row returns to ALL to show that the text follows
  // the current filter and not the earlier ones.
  const struct {
    const char* filter;
    const char* empty;
    const char* token;
  } empty[] = {{"ALL", "Waiting for log output...", "ALL-0--1"}, {"DEBUG", "No logs.", "DEBUG-0--1"},
               {"INFO", "No logs.", "INFO-0--1"}, {"ALL", "Waiting for log output...", "ALL-0--1"}};
  for (const auto& e : empty) {
    f.viewer.setSelectedFilter(e.filter);
    EXPECT_EQ(f.viewer.emptyStateMessage(), e.empty);
    EXPECT_EQ(f.viewer.autoScrollToken(), e.token);
  }
  EXPECT_FALSE(QFile::exists(f.path));  // looking creates nothing

  f.write((kTime + "[DEBUG] d\n" + kTime + "[INFO] i\nplain\n").toUtf8());
  ASSERT_TRUE(waitFor([&] { return f.viewer.model()->lines().size() == 3; }));
  // The lines have ids 0, 1 and 2. DEBUG drops the plain line and leaves two, the last with id 1:
  // "DEBUG-2-1". INFO leaves only id 1: "INFO-1-1".
  const struct {
    const char* filter;
    const char* token;
  } filled[] = {{"ALL", "ALL-3-2"}, {"DEBUG", "DEBUG-2-1"}, {"INFO", "INFO-1-1"}};
  for (const auto& e : filled) {
    f.viewer.setSelectedFilter(e.filter);
    EXPECT_EQ(f.viewer.emptyStateMessage(), "");
    EXPECT_EQ(f.viewer.autoScrollToken(), e.token);
  }
  f.viewer.setSelectedFilter("WARNING");  // no such filter: unchanged
  EXPECT_EQ(f.viewer.selectedFilter(), "INFO");
}

// A log that already has lines when the viewer first starts (the core's glue.log, written since
// launch) shows them with the first read, never the waiting text; the level filters read the core's
// line format.
TEST(LiveLogViewerController, FirstReadShowsTheLinesAlreadyThere) {
  ViewerFixture f;
  f.write("2026-12-28T14:04:45.257936Z info kivo::core: started\n"
          "2026-12-28T14:04:46.000001Z warn kivo::engine: not fetched\n"
          "2026-12-28T14:04:47.5Z error kivo::party: turn failed\n");
  QList<QString> firstShown;
  QObject::connect(&f.viewer, &LiveLogViewerController::contentChanged, [&] {
    // Only the first non-empty content is kept. If the first read were published in pieces, the
    // list would hold too few messages and the comparison below would fail.
    if (firstShown.isEmpty() && f.viewer.model())
      for (const LogLine& line : f.viewer.filteredLines()) firstShown << line.parsed.message;
  });
  f.viewer.start();
  ASSERT_TRUE(waitFor([&] { return !firstShown.isEmpty(); }));
  EXPECT_EQ(firstShown, (QList<QString>{"kivo::core: started", "kivo::engine: not fetched", "kivo::party: turn failed"}));
  EXPECT_EQ(f.viewer.emptyStateMessage(), "");
  const struct {
    const char* filter;
    qsizetype shown;
  } levels[] = {{"INFO", 3}, {"WARN", 2}, {"ERROR", 1}};
  for (const auto& l : levels) {
    f.viewer.setSelectedFilter(l.filter);
    EXPECT_EQ(f.viewer.filteredLines().size(), l.shown) << l.filter;
  }
}

TEST(LiveLogViewerController, CopyLast100TakesTheFilteredRawLines) {
  ViewerFixture f;
  QByteArray bytes;
  QStringList info;
  // Sixty lines, every second one without a level. INFO therefore shows 30 and ALL shows 60, both
  // below 100, so each copy takes everything its filter shows.
  for (int i = 0; i < 30; ++i) {
    const QString line = kTime + "[INFO] message " + QString::number(i);
    bytes += (line + "\nnoise " + QString::number(i) + "\n").toUtf8();
    info << line;
  }
  f.write(bytes);
  ASSERT_TRUE(f.startAndWaitFor(60));
  f.viewer.setSelectedFilter("INFO");
  f.viewer.copyLast100Lines();
  // The raw lines are copied with their date and level, not the shorter form shown on screen, and
  // with no newline at the end.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), info.join('\n'));
  EXPECT_TRUE(f.viewer.didCopyLast100());
  EXPECT_FALSE(f.viewer.didCopyLog());

  f.viewer.setSelectedFilter("ALL");
  f.viewer.copyLast100Lines();
  EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n').size(), 60);
}

TEST(LiveLogViewerController, CopyLogOfAMissingFileCopiesNothingAndSaysCopied) {
  ViewerFixture f;
  // Puts known text on the clipboard so that the check below can tell an emptied clipboard from an
  // untouched one.
  QGuiApplication::clipboard()->setText("before");
  f.viewer.copyEntireLog();
  ASSERT_TRUE(waitFor([&] { return f.viewer.didCopyLog(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
  EXPECT_FALSE(QFile::exists(f.path));

  // With a file: all of it, whatever the filter.
  f.write("a\r\nb \xff\n" + QByteArray("partial"));
  f.viewer.setSelectedFilter("INFO");
  f.viewer.copyEntireLog();
  // didCopyLog() cannot be waited for here: it is still true from the first copy, since nothing
  // fires the fake timer. The clipboard, empty until now, shows when the second copy is done.
  ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() != ""; }));
  // The carriage return and the unterminated last line are kept, and the undecodable byte becomes
  // one replacement character.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("a\r\nb ") + QChar(0xFFFD) + "\npartial");
}

TEST(LiveLogViewerController, CopiedFeedbackLastsUntilTheTimerOfTheLastCopy) {
  ViewerFixture f;
  // The viewer was never started and there is no file, yet the copy still gives its feedback.
  f.viewer.copyLast100Lines();
  ASSERT_EQ(f.timers.items.size(), 1u);
  EXPECT_EQ(f.timers.items[0]->ms, 1500);
  EXPECT_TRUE(f.viewer.didCopyLast100());
  f.viewer.copyLast100Lines();  // a second copy restarts the wait
  ASSERT_EQ(f.timers.items.size(), 2u);
  EXPECT_TRUE(f.timers.items[0]->cancelled);
  f.viewer.copyEntireLog();  // the other button has its own
  // The whole-log copy finishes later, and its timer is the third item only once it has, so the
  // count is checked after this wait.
  ASSERT_TRUE(waitFor([&] { return f.viewer.didCopyLog(); }));
  ASSERT_EQ(f.timers.items.size(), 3u);
  // Item 1 belongs to the second copy of the last lines. Running it clears that button's flag
  // alone; the whole-log flag waits for item 2.
  f.timers.fire(1);
  EXPECT_FALSE(f.viewer.didCopyLast100());
  EXPECT_TRUE(f.viewer.didCopyLog());
  f.viewer.stop();  // off screen: the pending reset is dropped
  EXPECT_TRUE(f.timers.items[2]->cancelled);
}

TEST(LiveLogViewerController, ClearEmptiesOrCreatesTheFileAndReadsItAnew) {
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "existing file" : "missing file");
    ViewerFixture f;
    if (exists) f.write("one\ntwo\n");
    ASSERT_TRUE(f.startAndWaitFor(exists ? 2 : 0));
    f.viewer.setSelectedFilter("DEBUG");
    f.viewer.clearLogFile();
    // Both conditions are needed: an existing file passes the first before clearing has happened,
    // and a missing file passes the second.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(f.path) && f.viewer.model()->lines().isEmpty(); }));
    EXPECT_EQ(QFileInfo(f.path).size(), 0);
    EXPECT_EQ(f.viewer.selectedFilter(), "DEBUG");
    EXPECT_EQ(f.viewer.emptyStateMessage(), "No logs.");
    // This line has no level and the DEBUG filter would hide it, so the check counts the model's
    // lines and not the filtered ones.
    f.write("three\n");  // followed again
    EXPECT_TRUE(waitFor([&] { return f.viewer.model()->lines().size() == 1; }));
  }
}

}  // namespace
