// The tail model on real files in a temporary folder: the start-up tail, appended lines, truncation,
// deletion and re-creation, a file that appears later, the buffer cap, start and stop, and a writer
// thread appending fast with nothing lost or doubled.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

#include "Attic/Sections/LogViewerCard/LiveLogTailModel.h"
#include "event_wait.hpp"

namespace {

using namespace kivo::attic;
using kivo_test::waitFor;

// Runs the GUI thread's events for `ms`.
void pump(int ms) { waitFor([] { return false; }, ms); }

QStringList texts(const LiveLogTailModel& model) {
  QStringList out;
  for (const LogLine& line : model.lines()) out << line.rawText;
  return out;
}

QList<qint64> ids(const LiveLogTailModel& model) {
  QList<qint64> out;
  for (const LogLine& line : model.lines()) out << line.id;
  return out;
}

// The expected ids for comparison with ids(): idRange(60, 3) gives 60, 61, 62, and a count of 0
// gives an empty list.
QList<qint64> idRange(qint64 from, qint64 count) {
  QList<qint64> out;
  for (qint64 i = 0; i < count; ++i) out << from + i;
  return out;
}

// Creates the file if it is missing. The QFile closes on return, so the bytes are in the file
// before the test's next step. A failed ASSERT here returns from this helper only, marking the
// test as failed while the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::Append) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | mode));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// The order of the members matters: path is built from dir, and the model, declared after both, is
// destroyed before the folder it follows is removed.
struct TailFixture {
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("app.log"));
  std::unique_ptr<LiveLogTailModel> model;
  int changes = 0;

  // Replaces any earlier model. The connection ends with the model that sends the signal, but
  // `changes` is not reset and so counts on across models made by the same fixture.
  void make(int initialLimit = 500, int maxLines = 750) {
    model = std::make_unique<LiveLogTailModel>(path, initialLimit, maxLines);
    QObject::connect(model.get(), &LiveLogTailModel::linesChanged, [this] { ++changes; });
  }
  void append(const QByteArray& bytes) { writeFile(path, bytes); }
  // Compares the whole list, so a doubled or leftover line fails just as a missing one does. On a
  // timeout it records the first 300 characters of what the model holds and returns false, which
  // lets a caller choose between stopping and going on.
  bool waitForTexts(const QStringList& expected) {
    const bool ok = waitFor([&] { return texts(*model) == expected; });
    if (!ok) ADD_FAILURE() << "lines: " << texts(*model).join(" | ").left(300).toStdString();
    return ok;
  }
};

QByteArray numberedLines(int from, int count, int width = 0) {
  QByteArray out;
  for (int i = from; i < from + count; ++i) {
    QByteArray line = "line " + QByteArray::number(i);
    if (width > 0) line = line.leftJustified(width - 1, '.');
    out += line + '\n';
  }
  return out;
}

// The same lines as the model should show them, padding included. Skipping empty parts drops the
// empty piece that follows the last newline.
QStringList numberedTexts(int from, int count, int width = 0) {
  return QString::fromUtf8(numberedLines(from, count, width)).split('\n', Qt::SkipEmptyParts);
}

// Each row gets its own folder and model and goes through the same steps: initial bytes, start,
// first publish, act, expected texts, then ids counted up from firstId. An ASSERT inside an act
// lambda leaves only that lambda, so the checks after it still run.
TEST(LiveLogTailModel, EdgeCases) {
  // One replacement character for each undecodable byte, so the two bytes ff and fe give two of
  // them.
  const QString bad = QStringLiteral("ok ") + QChar(0xFFFD) + QChar(0xFFFD) + QStringLiteral(" end");
  const struct Case {
    const char* name;
    std::optional<QByteArray> initial;  // none: no file at start
    std::function<void(TailFixture&)> act;  // runs after the first publish
    QStringList expected;
    qint64 firstId;
  } cases[] = {
      {"empty file", QByteArray(), [](TailFixture& f) { f.append("first\n"); }, {"first"}, 0},
      {"unterminated line completed later", QByteArray("a\npart"),
       [](TailFixture& f) {
         ASSERT_TRUE(f.waitForTexts({"a"}));
         f.append("ial\n");
       },
       {"a", "partial"}, 0},
      {"CRLF drops one carriage return", QByteArray("one\r\ntwo\r\r\n"), [](TailFixture& f) { f.append("three\r\n"); },
       {"one", "two\r", "three"}, 0},
      {"invalid UTF-8", QByteArray("ok \xff\xfe end\n"), [](TailFixture& f) { f.append("\xc3\n"); },
       {bad, QString(QChar(0xFFFD))}, 0},
      {"two newlines give an empty line", QByteArray("a\n\nb\n"), [](TailFixture& f) { f.append("c\n\nd\n"); },
       {"a", "", "b", "c", "", "d"}, 0},
      {"truncate then write appends after the old lines", QByteArray("old1\nold2\n"),
       [](TailFixture& f) {
         // The old lines must have been read before the truncation, or the model would find only
         // the new content. The 4 bytes written next are fewer than the 10 already read, so the
         // file has visibly shrunk. The old lines stay and "new" gets the next id, 2.
         ASSERT_TRUE(f.waitForTexts({"old1", "old2"}));
         writeFile(f.path, "new\n", QIODevice::Truncate);
       },
       {"old1", "old2", "new"}, 0},
      {"delete and re-create at once: read anew, ids from 0", QByteArray("a\nb\n"),
       [](TailFixture& f) {
         ASSERT_TRUE(f.waitForTexts({"a", "b"}));
         // Removing the file first makes the next write create a different file under the same
         // name. Unlike truncation, that discards the old lines and starts the ids at 0 again.
         ASSERT_TRUE(QFile::remove(f.path));
         writeFile(f.path, "c\n");
       },
       {"c"}, 0},
      {"renamed away, a new file under the name", QByteArray("a\n"),
       [](TailFixture& f) {
         ASSERT_TRUE(f.waitForTexts({"a"}));
         ASSERT_TRUE(QFile::rename(f.path, f.path + ".1"));
         // This goes to the file the model had been reading, now under another name. The expected
         // list holds only "fresh", so the model has to follow the path and not the renamed file.
         writeFile(f.path + ".1", "not followed\n");
         writeFile(f.path, "fresh\n");
       },
       {"fresh"}, 0},
      {"deleted, emptied, then re-created later: followed", QByteArray("a\n"),
       [](TailFixture& f) {
         ASSERT_TRUE(f.waitForTexts({"a"}));
         ASSERT_TRUE(QFile::remove(f.path));
         ASSERT_TRUE(f.waitForTexts({}));
         pump(300);  // past the reopen
         writeFile(f.path, "back\n");
         // Waiting here makes "more" a separate append, which proves that the re-created file is
         // being followed and was not just read once.
         ASSERT_TRUE(f.waitForTexts({"back"}));
         f.append("more\n");
       },
       {"back", "more"}, 0},
      {"file created after start", std::nullopt,
       [](TailFixture& f) {
         writeFile(f.path, "x\n");
         ASSERT_TRUE(f.waitForTexts({"x"}));
         f.append("y\n");
       },
       {"x", "y"}, 0},
      {"beyond 750 lines the oldest go, ids keep rising", numberedLines(0, 10),
       [](TailFixture& f) {
         ASSERT_TRUE(f.waitForTexts(numberedTexts(0, 10)));
         // 10 + 800 = 810 lines against a cap of 750: the 60 oldest go, leaving 60 to 809. Ids are
         // not reassigned after the trim, so the first one left is 60.
         f.append(numberedLines(10, 800));
       },
       numberedTexts(60, 750), 60},
      {"a child process writes", QByteArray(),
       [](TailFixture& f) {
         QProcess sh;
         // The path is passed as the argument the shell sees as $0, so it needs no escaping inside
         // the script. Each echo opens the file again for appending, which gives three separate
         // writes from another process.
         sh.start("/bin/sh", {"-c", "for i in 1 2 3; do echo child $i >> \"$0\"; done", f.path});
         ASSERT_TRUE(sh.waitForFinished());
       },
       {"child 1", "child 2", "child 3"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailFixture f;
    // An empty byte array still creates an empty file, while nullopt leaves the path without one.
    // The two rows test different starts.
    if (c.initial) writeFile(f.path, *c.initial);
    f.make();
    f.model->start();
    // The first publish is awaited even when there is nothing to show, so that act works on a
    // model that has finished its first read.
    ASSERT_TRUE(waitFor([&] { return f.changes > 0; }));
    c.act(f);
    // Goes on to the next row instead of ending the test. The ids are skipped because they mean
    // nothing once the texts are wrong.
    if (!f.waitForTexts(c.expected)) continue;
    EXPECT_EQ(ids(*f.model), idRange(c.firstId, c.expected.size()));
  }
}

TEST(LiveLogTailModel, StartUpTailIsTheLast500WholeLinesAcrossBlocks) {
  // 1,000 lines of 33 bytes: 16,384 is no multiple of 33, so a block boundary cuts a line of the tail.
  TailFixture f;
  writeFile(f.path, numberedLines(0, 1000, 33) + "unterminated");
  ASSERT_NE((1000 * 33 - 16384) % 33, 0);
  f.make();
  f.model->start();
  ASSERT_TRUE(f.waitForTexts(numberedTexts(500, 500, 33)));
  EXPECT_EQ(ids(*f.model), idRange(0, 500));
  f.append(" now\n");
  ASSERT_TRUE(f.waitForTexts(numberedTexts(500, 500, 33) << "unterminated now"));
}

TEST(LiveLogTailModel, StartAndStopInCallOrder) {
  TailFixture f;
  writeFile(f.path, "a\n");
  f.make();
  f.model->start();
  f.model->start();  // one start only: one replace, then one append
  ASSERT_TRUE(f.waitForTexts({"a"}));
  f.append("b\n");
  ASSERT_TRUE(f.waitForTexts({"a", "b"}));
  EXPECT_EQ(f.changes, 2);

  f.model->stop();
  f.model->stop();
  EXPECT_FALSE(f.model->isRunning());
  f.append("c\n");
  // "c" was written while the model was stopped and appears all the same, because a restart reads
  // the file again instead of waiting for new bytes. The ids begin at 0 once more.
  f.model->start();  // torn down, then read from scratch
  ASSERT_TRUE(f.waitForTexts({"a", "b", "c"}));
  EXPECT_EQ(ids(*f.model), idRange(0, 3));

  // Lines the file thread read and posted just before the stop are not shown after it.
  f.append("d\n");
  // Sleeping blocks the GUI thread, so "d" can be read by the file thread while its delivery stays
  // queued. Using pump() here would deliver the line before the stop and test nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // no events run here meanwhile
  f.model->stop();
  pump(300);
  EXPECT_EQ(texts(*f.model), (QStringList{"a", "b", "c"}));

  // Stopped: the file is no longer followed.
  f.append("e\n");
  pump(300);
  EXPECT_EQ(texts(*f.model), (QStringList{"a", "b", "c"}));
}

TEST(LiveLogTailModel, DestroyedWhileFollowingABusyFile) {
  TailFixture f;
  writeFile(f.path, numberedLines(0, 100));
  // Odd rounds run pending events between start and destruction, even rounds do not, so the model
  // is destroyed both with and without a chance to handle what was posted. The file grows by 50
  // lines each round.
  for (int round = 0; round < 20; ++round) {
    f.make();
    f.model->start();
    f.append(numberedLines(100, 50));
    if (round % 2) QCoreApplication::processEvents();
    f.model.reset();
  }
  pump(50);  // nothing posted to a destroyed model runs
}

TEST(LiveLogTailModel, FastWriterLosesAndDoublesNothing) {
  // 10,000 lines a second for 3 s, written in pieces that split lines; every line is seen once, in
  // order. The buffer is large here so that every published batch can be collected.
  constexpr int kLines = 30000;
  TailFixture f;
  writeFile(f.path, "");
  f.make(500, kLines);
  QStringList seen;
  qint64 lastId = -1;
  // The model publishes its whole buffer, so lines already collected are skipped by id. A line
  // read twice would come with a new id, be collected twice and break the final count.
  QObject::connect(f.model.get(), &LiveLogTailModel::linesChanged, [&] {
    for (const LogLine& line : f.model->lines())
      if (line.id > lastId) {
        seen << line.rawText;
        lastId = line.id;
      }
  });
  f.model->start();
  // The writer may start only after the first read. Otherwise lines already in the file would come
  // through the start-up tail, which keeps just the last 500.
  ASSERT_TRUE(waitFor([&] { return f.changes > 0; }));

  std::atomic<bool> writerDone = false;
  std::thread writer([&] {
    // The destructor sets the flag on every way out of the lambda, also when an ASSERT returns
    // early. Without it the wait below would run its full 60 seconds after a failed write.
    struct Done {
      std::atomic<bool>& done;
      ~Done() { done = true; }
    } markDone{writerDone};
    // A bare descriptor has no buffer of its own, so each write reaches the file at once and the
    // model can read between the two halves of a batch.
    const int fd = ::open(QFile::encodeName(f.path).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; i += 10) {
      const QByteArray batch = numberedLines(i, 10);
      // The cut moves between 7 and 29 bytes. For i = 10 it is 17: two lines of 8 bytes and the
      // first letter of the third. The shortest batch has 70 bytes, so neither piece is empty.
      const qsizetype cut = 7 + i % 23;  // inside the first lines
      ASSERT_EQ(::write(fd, batch.constData(), cut), cut);
      ASSERT_EQ(::write(fd, batch.constData() + cut, batch.size() - cut), batch.size() - cut);
      // Sleeping until fixed points in time keeps a late wake-up from adding to the next wait:
      // 3,000 batches, one per millisecond, make the 3 seconds.
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  });
  // Waiting this way keeps the GUI thread's events running, so lines are published while the
  // writer is still busy. Calling join() straight away would hold them all back until the end.
  kivo_test::waitFor([&] { return writerDone.load(); }, 60000);
  writer.join();
  waitFor([&] { return seen.size() >= kLines; });
  pump(100);  // nothing doubled after the last line
  ASSERT_EQ(seen.size(), kLines);
  EXPECT_EQ(seen, numberedTexts(0, kLines));
}

}  // namespace
