/*
 * Checks that a timeline picture survives in the defaults file from one store to the next. The
 * fixture's helpers write and read the cache entry directly, beside the store under test, so both
 * its starting state and what it leaves on disk can be compared. Updates show in memory at once
 * while the write is waited for separately, either by waitForWrites or by destroying the store.
 * The last test repeats the round trip across two processes.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

#include "Attic/UserDefaults.h"
#include "Stores/TimelineStore.h"

namespace {

QImage solid(QColor color, QSize size = {8, 4}) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

QByteArray pngOf(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data;
}

class TimelineStoreTest : public ::testing::Test {
 protected:
  QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }
  // The sync puts the entry on disk before a TimelineStore opens the same path.
  void store(const QVariant& value) {
    auto defaults = kivo::openUserDefaults(path());
    defaults->setValue(kivo::kTimelineSnapshotCacheKey, value);
    defaults->sync();
  }
  QVariant stored() const { return kivo::openUserDefaults(path())->value(kivo::kTimelineSnapshotCacheKey); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(TimelineStoreTest, StartsWithTheCachedPicture) {
  struct Case {
    const char* name;
    std::optional<QVariant> stored;
    bool hasImage;
  } cases[] = {
      {"png", QString::fromLatin1(pngOf(solid(Qt::red)).toBase64()), true},
      {"not an image", QStringLiteral("bm90IGFuIGltYWdl"), false},
      {"not text", 42, false},
      {"absent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file; otherwise "absent" would find the entry left by the case
    // before it.
    QFile::remove(path());
    if (c.stored) store(*c.stored);
    kivo::TimelineStore timeline(path());
    EXPECT_EQ(timeline.hasTimelineSnapshot(), c.hasImage);
    if (c.hasImage) {
      EXPECT_EQ(timeline.timelineSnapshot().pixelColor(0, 0), QColor(Qt::red));
    }
    // An undecodable entry is left for the next capture to replace.
    if (c.stored) {
      EXPECT_EQ(stored(), *c.stored);
    }
  }
}

TEST_F(TimelineStoreTest, UpdatesShowAtOnceAndTheCacheEndsWithTheNewest) {
  store(QStringLiteral("bm90IGFuIGltYWdl"));
  kivo::TimelineStore timeline(path());
  int changed = 0;
  QObject::connect(&timeline, &kivo::TimelineStore::timelineSnapshotChanged, [&] { ++changed; });
  // A large picture first, so that its encoding takes longest.
  QImage big(1600, 1200, QImage::Format_ARGB32_Premultiplied);
  // The remainders keep each channel below 256, and the varied pixels make the PNG costly to
  // encode.
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x) big.setPixel(x, y, qRgb(x % 251, y % 241, (x * y) % 239));
  const QImage pictures[] = {big, solid(Qt::green), solid(Qt::blue, {4, 2})};
  for (const QImage& picture : pictures) {
    timeline.updateTimelineSnapshot(picture);
    EXPECT_EQ(timeline.timelineSnapshot(), picture);
  }
  // A null image is ignored: three pictures give three signals, and this fourth call adds none and
  // keeps the blue one.
  timeline.updateTimelineSnapshot(QImage());
  EXPECT_EQ(changed, 3);
  EXPECT_EQ(timeline.timelineSnapshot(), pictures[2]);
  // Without this wait the second store could read the file before the last write has landed.
  timeline.waitForWrites();
  kivo::TimelineStore next(path());
  ASSERT_TRUE(next.hasTimelineSnapshot());
  // Size and colour both tell the pictures apart: green is 8 by 4, blue 4 by 2.
  EXPECT_EQ(next.timelineSnapshot().size(), QSize(4, 2));
  EXPECT_EQ(next.timelineSnapshot().pixelColor(0, 0), QColor(Qt::blue));
}

// The application started again: a second process of this test, told where the first one's
// store is, prints what its own store starts with; the first one reads what it printed.
TEST_F(TimelineStoreTest, ASecondProcessReadsTheCache) {
  // The variable marks the child, which must return here or it would start a child of its own.
  if (const QString first = qEnvironmentVariable("KIVO_TIMELINE_STORE_CHILD"); !first.isEmpty()) {
    kivo::TimelineStore timeline(first);
    const QImage image = timeline.timelineSnapshot();
    std::printf("picture %dx%d %s\n", image.width(), image.height(),
                image.isNull() ? "none" : qPrintable(image.pixelColor(0, 0).name()));
    std::fflush(stdout);
    return;
  }
  {
    kivo::TimelineStore timeline(path());
    timeline.updateTimelineSnapshot(solid(QColor(0x12, 0x34, 0x56), {5, 3}));
  }  // the store waits for its write when it goes
  QProcess child;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("KIVO_TIMELINE_STORE_CHILD"), path());
  child.setProcessEnvironment(environment);
  // The filter limits the child to this one test.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=TimelineStoreTest.ASecondProcessReadsTheCache")});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0);
  // Searched for within the output because gtest prints its own lines around it.
  EXPECT_TRUE(child.readAllStandardOutput().contains("picture 5x3 #123456")) << child.readAllStandardError().data();
}
