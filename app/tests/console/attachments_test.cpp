/*
 * Checks how files, links and dropped bytes become attachments. The first tests call the free
 * functions that build the pending list, its JSON text, the private drop folder and the saved
 * copies; the last one goes through ConsoleState, which puts these together. Tests that write
 * files do so in temporary folders that vanish when the test ends. Folder and file modes are read
 * back with stat, so the real permission bits are compared.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Console/Attachments.h"
#include "Console/Console.h"

namespace {

using namespace kivo::console;

// Makes the parent folders first, so a nested path such as docs/a.txt works. The file closes on
// return, which puts the bytes on disk before the caller uses the path. A function that returns a
// value cannot use ASSERT, so a failed open marks the test as failed and goes on.
QString write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489");

TEST(Attachments, PathsThroughDotSegmentsAreOneFile) {
  QTemporaryDir dir;
  const QString a = write(dir.filePath("docs/a.txt"), "a");
  std::vector<PendingAttachment> list;
  // These spellings cover duplicates within one call; the next call covers a duplicate of an entry
  // already listed. docs/sub is never created, so the ".." has to be resolved on the path text.
  appendAttachments(list, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(dir.filePath("docs/./a.txt")),
                           QUrl::fromLocalFile(dir.filePath("docs/sub/../a.txt"))});
  appendAttachments(list, {QUrl::fromLocalFile(dir.path() + "/./docs/a.txt")});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, a);
  EXPECT_EQ(list[0].filename, "a.txt");
  EXPECT_EQ(list[0].mimeType, "text/plain");
  // The id has to survive later appends, so it is kept here and compared after b.txt joins the
  // list.
  const QUuid first = list[0].id;
  // b.txt was never written: appending does not require the file to exist.
  appendAttachments(list, {QUrl::fromLocalFile(dir.filePath("b.txt"))});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, first);
  EXPECT_NE(list[1].id, first);
}

TEST(Attachments, OnlyLocalFilesAttach) {
  std::vector<PendingAttachment> list;
  appendAttachments(list, {QUrl("https://host/etc/passwd"), QUrl("data:text/plain,hi"), QUrl()});
  EXPECT_TRUE(list.empty());
  struct Row {
    const char* text;
    const char* url;  // "" = none
  };
  // Surrounding blanks are trimmed, a bare path without a scheme is refused, and %20 counts as a
  // space in the file name.
  for (const Row& row : {Row{"https://host/etc/passwd", ""}, Row{"  file:///etc/hosts\n", "file:///etc/hosts"},
                         Row{"ftp://h/x", ""}, Row{"not a url", ""}, Row{"/etc/hosts", ""}, Row{"", ""},
                         Row{"file:///tmp/a%20b.txt", "file:///tmp/a b.txt"}}) {
    SCOPED_TRACE(row.text);
    const auto url = fileUrlFromDropText(row.text);
    // A missing result becomes a null QString, which compares equal to the empty text that stands
    // for none.
    EXPECT_EQ(url ? url->toString() : QString(), QString(row.url));
  }
}

TEST(Attachments, JsonMembersAndMimeTypes) {
  QTemporaryDir dir;
  const QString image = write(dir.filePath("shot.png"), png);
  // The length is given because the data holds a zero byte, where a plain C string would end.
  // Neither suffix nor content names a type, so the general binary type is expected.
  const QString unknown = write(dir.filePath("blob.zzqq"), QByteArray("\x01\x02\x03\xff\x00\x10", 6));
  const QString spaced = write(dir.filePath("my notes/résumé ü.txt"), "text");
  std::vector<PendingAttachment> list;
  // An empty list gives no value at all, not an empty JSON array.
  EXPECT_FALSE(attachmentsJson(list).has_value());
  appendAttachments(list, {QUrl::fromLocalFile(image), QUrl::fromLocalFile(unknown), QUrl::fromLocalFile(spaced)});
  const auto json = attachmentsJson(list);
  ASSERT_TRUE(json.has_value());
  EXPECT_FALSE(json->contains('\n')) << "compact";
  EXPECT_FALSE(json->contains("%20")) << "plain path text, not a URL";
  const QJsonArray array = QJsonDocument::fromJson(json->toUtf8()).array();
  ASSERT_EQ(array.size(), 3);
  // QJsonObject returns its keys sorted, so this list must stay alphabetical. Comparing whole
  // lists also catches an extra member, such as the id.
  const QStringList members{"filename", "mime_type", "path"};
  for (const auto& value : array) EXPECT_EQ(value.toObject().keys(), members);
  EXPECT_EQ(array[0].toObject()["mime_type"].toString(), "image/png");
  EXPECT_EQ(array[0].toObject()["filename"].toString(), "shot.png");
  EXPECT_EQ(array[1].toObject()["mime_type"].toString(), "application/octet-stream");
  EXPECT_EQ(array[2].toObject()["path"].toString(), spaced);
  EXPECT_EQ(array[2].toObject()["filename"].toString(), QString::fromUtf8("résumé ü.txt"));
}

TEST(Attachments, DropFolderIsPrivate) {
  QTemporaryDir runtime;
  const DropFolder made = dropFolder(runtime.path(), "/nonexistent");
  ASSERT_TRUE(made.path.has_value()) << made.error.toStdString();
  EXPECT_EQ(*made.path, runtime.filePath("kivo-console-drops"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(*made.path).constData(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // No runtime folder: the cache folder of the vendor.
  QTemporaryDir cache;
  const DropFolder cached = dropFolder(QString(), cache.path());
  ASSERT_TRUE(cached.path.has_value());
  EXPECT_EQ(*cached.path, cache.filePath("com.vantorel/kivo-console-drops"));

  // A link planted where the folder goes is refused, and nothing is written through it.
  QTemporaryDir planted;
  QTemporaryDir elsewhere;
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                      QFile::encodeName(planted.filePath("kivo-console-drops")).constData()),
            0);
  // A usable cache folder is passed as well: a bad entry in the runtime folder is an error, not a
  // reason to fall back.
  const DropFolder refused = dropFolder(planted.path(), cache.path());
  EXPECT_FALSE(refused.path.has_value());
  EXPECT_TRUE(refused.error.contains("link")) << refused.error.toStdString();

  QTemporaryDir file;
  write(file.filePath("kivo-console-drops"), "x");
  EXPECT_FALSE(dropFolder(file.path(), cache.path()).path.has_value());
}

TEST(Attachments, DroppedDataIsSavedPrivately) {
  QTemporaryDir dir;
  QString error;
  const auto path = saveDroppedData(dir.path(), png, "image/png", &error);
  ASSERT_TRUE(path.has_value()) << error.toStdString();
  EXPECT_TRUE(path->endsWith(".png"));
  // The base name must parse as a UUID; fromString gives a null one for other text.
  EXPECT_FALSE(QUuid::fromString(QFileInfo(*path).completeBaseName()).isNull());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  QFile file(*path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), png);

  const auto bare = saveDroppedData(dir.path(), "x", "application/x-no-such-type");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(QUuid::fromString(QFileInfo(*bare).fileName()).isNull()) << "no suffix";

  // The target folder must already exist: saving does not create it, and the reason comes back
  // through the error pointer.
  EXPECT_FALSE(saveDroppedData(dir.filePath("missing"), png, "image/png", &error).has_value());
  EXPECT_FALSE(error.isEmpty());
}

// A drop whose data cannot be saved attaches nothing, rather than a path that is gone at send time.
TEST(Attachments, ConsoleDropsAttachSavedCopiesOnly) {
  QTemporaryDir dir;
  kivo::ConsoleState console;
  console.setDropFolderOverride(dir.filePath("missing"));
  EXPECT_FALSE(console.dropImageData(png, "image/png"));
  EXPECT_EQ(console.attachmentCount(), 0);
  console.setDropFolderOverride(dir.path());
  EXPECT_TRUE(console.dropImageData(png, "image/png"));
  ASSERT_EQ(console.attachmentCount(), 1);
  EXPECT_EQ(console.attachments()[0].mimeType, "image/png");
  EXPECT_TRUE(console.attachments()[0].path.startsWith(dir.path()));
  EXPECT_FALSE(console.dropText("https://host/etc/passwd"));
  EXPECT_FALSE(console.dropUrls({QUrl("https://host/etc/passwd")}));
  // Refused drops leave the earlier attachment in place.
  EXPECT_EQ(console.attachmentCount(), 1);
  EXPECT_TRUE(console.dropText("file:///etc/hosts"));
  EXPECT_EQ(console.attachmentCount(), 2);
}

}  // namespace
