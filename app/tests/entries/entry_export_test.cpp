/*
 * Checks the file name suggested for an exported entry and the writing of its Markdown. Names are
 * compared for awkward titles, missing titles and titles too long for a file name; writing is
 * checked for exact bytes and for a folder that does not exist. Files go to temporary folders that
 * are removed with the test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Services/Entries/EntryExport.h"

using kivo::TimelineEntry;

namespace {

TimelineEntry entry(std::optional<QString> title, QString type = "note") {
  // 14:07 in Berlin is stored as 13:07 UTC, so a name ending in 1407 shows that the time was
  // converted to the zone passed in.
  const QTimeZone zone("Europe/Berlin");
  return TimelineEntry("e1", std::move(title), QDateTime(QDate(2025, 3, 5), QTime(14, 7), zone).toUTC(),
                       std::move(type), "body", std::nullopt);
}

}  // namespace

TEST(EntryExport, SuggestedNames) {
  struct Case {
    std::optional<QString> title;
    QString type;
    QString name;
  };
  const QString nul(QChar(0));
  for (const Case& c : std::initializer_list<Case>{
           {"Plan: Q3/Q4", "note", "Plan- Q3-Q4.md"},
           {std::nullopt, "note", "note-2025-03-05-1407.md"},
           {"", "note", "note-2025-03-05-1407.md"},
           {"???", "note", "entry.md"},
           {"   ", "issue", "issue-2025-03-05-1407.md"},
           {"a\nb", "note", "a-b.md"},
           {"a\r\nb", "note", "a-b.md"},
           {"/notes/", "note", "notes.md"},
           {"a" + nul + "b", "note", "a-b.md"},
           {"x <y> \"z\" | 100% * \\ w", "note", "x -y- -z- - 100- - - w.md"},
           {"  Ünïcode ✓ – ok.  ", "note", "Ünïcode ✓ – ok..md"},
       }) {
    EXPECT_EQ(kivo::suggestedMarkdownFilename(entry(c.title, c.type), QTimeZone("Europe/Berlin")), c.name)
        << c.title.value_or("<none>").toStdString();
  }
}

TEST(EntryExport, LongTitlesAreCutOnCharacterBoundariesToFit255Bytes) {
  struct Case {
    QString unit;  // repeated to 300 characters
    qsizetype bytesPerUnit;
  };
  for (const Case& c : std::initializer_list<Case>{{"a", 1}, {"é", 2}, {"✓", 3}, {QString::fromUcs4(U"😀"), 4}}) {
    // ".md" takes 3 of the 255 bytes and leaves 252: 252 "a", 126 "é", 84 "✓" or 63 emoji.
    const QString title = c.unit.repeated(300);
    const QString name = kivo::suggestedMarkdownFilename(entry(title), QTimeZone("UTC"));
    const QByteArray bytes = name.toUtf8();
    EXPECT_LE(bytes.size(), 255) << c.unit.toStdString();
    // The lower bound requires the longest name that fits: one more unit would pass the limit.
    EXPECT_GT(bytes.size(), 255 - c.bytesPerUnit) << c.unit.toStdString();
    EXPECT_TRUE(name.endsWith(".md"));
    // Sizes here are in UTF-16 units, two for the emoji, so a cut inside a surrogate pair would
    // fail the comparison.
    EXPECT_EQ(name.chopped(3), c.unit.repeated(name.chopped(3).size() / c.unit.size())) << "split character";
  }
  // A cut that ends on a space does not leave it before the extension.
  const QString spaced = QString("a").repeated(251) + "  bcdef";
  // 251 letters and one space fill the 252 bytes; dropping the space leaves 251.
  EXPECT_EQ(kivo::suggestedMarkdownFilename(entry(spaced), QTimeZone("UTC")), QString("a").repeated(251) + ".md");
}

TEST(EntryExport, WritesTheMarkdownBytesExactly) {
  QTemporaryDir dir;
  // The second round writes a null text over the first file, which must end up empty.
  for (const QString& markdown : {QString("# Title\r\n\n*body* ✓\n"), QString()}) {
    const QString path = dir.filePath("out.md");
    EXPECT_EQ(kivo::writeMarkdownFile(path, markdown), std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), markdown.toUtf8());
  }
}

TEST(EntryExport, UnwritableFolderGivesTheError) {
  QTemporaryDir dir;
  // The folders must not be created on the way.
  const QString missing = dir.filePath("no/such/folder/out.md");
  const auto error = kivo::writeMarkdownFile(missing, "x");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->isEmpty());
  EXPECT_FALSE(QFile::exists(missing));
}
