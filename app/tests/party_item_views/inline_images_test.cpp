// Image attachments in the content store: the extension rule, the reference rule, where a file is
// read from, the thumbnails' list and count rules, and saving a copy.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#include "Party/Messages/Attachments/InlineImages.h"
#include "core/content/storage.hpp"
#include "content_folder.hpp"
#include "event_wait.hpp"
#include "glue_log_lines.hpp"
#include "message_builder.hpp"

namespace {

using kivo::GlueService::MessageAttachment;
using item_views_test::ContentFolder;

// The id is fixed to a1, which the image test below checks on the result. Leaving out the last
// argument gives an attachment with no stored content, which is different from one whose file
// cannot be found.
MessageAttachment attachment(std::optional<std::string> filename, std::optional<std::string> mime,
                             std::string kind = "image", std::optional<std::string> sha = std::nullopt) {
  MessageAttachment a;
  a.id = "a1";
  a.kind = std::move(kind);
  a.filename = std::move(filename);
  a.mimeType = std::move(mime);
  a.contentSha = std::move(sha);
  return a;
}

// As long as a SHA-256 in hex. It needs only the form of a hash, since the reference test reads no
// file.
const std::string kSha(64, 'a');

// The view looks for the very file the core stored: both name it by one rule.
TEST(AttachmentExtension, TheCoresOwn) {
  // The file name's extension wins over the media type and is lowercased, so Photo.JPG sent as
  // image/png gives jpg. A name without a usable extension leaves the choice to the media type,
  // whose letter case and parameters after the semicolon do not count. What neither can settle
  // becomes bin.
  struct Case {
    std::optional<std::string> filename, mime;
    QString ext;
  } cases[] = {
      {"Photo.JPG", "image/png", "jpg"},
      {"README", "image/gif", "gif"},
      {"   ", "image/webp", "webp"},
      {"shot.jpeg_2", "image/png", "png"},  // not an extension an object can have
      {"notes.abcdefghijk", std::nullopt, "bin"},
      {std::nullopt, "image/png; charset=utf-8", "png"},
      {std::nullopt, "IMAGE/JPEG", "jpg"},
      {std::nullopt, "image/svg+xml", "svg"},
      {std::nullopt, "image/x-icon", "bin"},
      {std::nullopt, "image/vnd.microsoft.icon", "bin"},
      {std::nullopt, "image/x-ms-bmp", "bin"},
      {std::nullopt, "text/plain", "txt"},
      {std::nullopt, "image/", "bin"},
      {std::nullopt, std::nullopt, "bin"},
  };
  for (const Case& c : cases) {
    const auto a = attachment(c.filename, c.mime);
    EXPECT_EQ(kivo::attachmentExtension(a), c.ext) << c.filename.value_or("-") << " " << c.mime.value_or("-");
    // The table alone would not notice a change in the core's rule, so each case is also put to
    // the core's own function. If the two part, the view looks for a file name that was never
    // written.
    EXPECT_EQ(kivo::attachmentExtension(a).toStdString(), kivo::content::storage::attachment_extension(c.filename, c.mime));
  }
}

TEST(ContentReference, OnlyTheStoresOwnForm) {
  const QString hex = QString::fromStdString(kSha);
  struct Case {
    QString reference;
    std::optional<QString> name;
  } cases[] = {
      {hex + ".png", hex + ".png"},
      {"kivo://content/" + hex + ".png", hex + ".png"},
      {hex + ".abcdefghij", hex + ".abcdefghij"},
      {hex + ".abcdefghijk", std::nullopt},  // 11 letters
      {hex + ".tar-gz", std::nullopt},
      {hex + ".PNG", std::nullopt},
      {hex.toUpper() + ".png", std::nullopt},
      {hex.left(63) + ".png", std::nullopt},
      {"../" + hex + ".png", std::nullopt},
      {"kivo://content/../" + hex + ".png", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kivo::contentObjectName(c.reference), c.name) << c.reference.toStdString();
}

TEST(ContentFile, TheCoresPathOrTheDataRootsButNothingOutsideItsContentFolder) {
  ContentFolder folder;
  const QString sha = folder.addPng({4, 4}, Qt::red);
  const QString stored = QFileInfo(folder.content() + "/" + sha + ".png").canonicalFilePath();
  QTemporaryDir elsewhere;
  // It bears the same name as the stored file, so the name cannot tell them apart: only the folder
  // it lies in can rule it out.
  QFile outside(elsewhere.path() + "/" + sha + ".png");
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.write("x");
  outside.close();
  // Builds a lookup that gives one fixed answer whatever it is asked; nullopt plays a core that
  // has no path to offer.
  const auto answer = [](std::optional<QString> path) {
    return [path](const std::string&) -> std::optional<std::string> {
      if (!path) return std::nullopt;
      return path->toStdString();
    };
  };
  // A lookup answer outside the content folder does not end the search: the file under the data
  // root is taken instead. A malformed reference gives nothing even when the lookup offers a good
  // path, so the form is a condition of its own.
  struct Case {
    const char* what;
    QString reference;
    kivo::ContentPathLookup lookup;
    std::optional<QString> file;
  } cases[] = {
      {"the core's path", sha + ".png", answer(stored), stored},
      {"the core is not running", "kivo://content/" + sha + ".png", answer(std::nullopt), stored},
      {"a path outside the folder", sha + ".png", answer(outside.fileName()), stored},
      {"no such file", QString(64, 'b') + ".png", answer(std::nullopt), std::nullopt},
      {"not the store's form", "../" + sha + ".png", answer(stored), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kivo::resolveContentFile(c.reference, c.lookup, folder.root()), c.file) << c.what;

  // A link in the content folder that leads out of it is not followed.
  const QString linked = QString(64, 'c') + ".png";
  // The link's name is well formed and lies in the content folder, so only following it to its
  // target shows that the file is elsewhere.
  ASSERT_TRUE(QFile::link(outside.fileName(), folder.content() + "/" + linked));
  EXPECT_EQ(kivo::resolveContentFile(linked, {}, folder.root()), std::nullopt);
}

TEST(InlineImage, ImagesWithAStoredPictureOnly) {
  ContentFolder folder;
  const std::string sha = folder.addPng({40, 30}, Qt::blue).toStdString();
  // The name and extension fit the store, so the lookup finds this file; it is the content that
  // cannot be read as a picture.
  QFile notPicture(folder.content() + "/" + QString(64, 'd') + ".png");
  ASSERT_TRUE(notPicture.open(QIODevice::WriteOnly));
  notPicture.write("not a picture");
  notPicture.close();
  // A filename of nullopt here means that no image is expected. An attachment without a name takes
  // the stored object's name, while an empty name is kept as it is. The GIF case finds nothing
  // because its extension leads to a .gif object, and the picture was stored as .png.
  struct Case {
    const char* what;
    MessageAttachment a;
    std::optional<QString> filename;
  } cases[] = {
      {"kind in any case", attachment("cat.png", std::nullopt, "Image", sha), "cat.png"},
      {"media type in any case", attachment(std::nullopt, "IMAGE/PNG", "file", sha), QString::fromStdString(sha) + ".png"},
      {"an empty file name stays", attachment("", "image/png", "image", sha), ""},
      {"not an image", attachment("doc.pdf", "application/pdf", "file", sha), std::nullopt},
      {"no content hash", attachment("cat.png", "image/png", "image", std::nullopt), std::nullopt},
      {"another extension", attachment("cat.gif", "image/gif", "image", sha), std::nullopt},
      {"not a picture", attachment("x.png", "image/png", "image", std::string(64, 'd')), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto image = kivo::resolveInlineImage(c.a, {}, folder.root());
    // This has to stop the test on a mismatch, since the lines below read both optionals.
    ASSERT_EQ(image.has_value(), c.filename.has_value()) << c.what;
    if (!image) continue;
    EXPECT_EQ(image->filename, *c.filename) << c.what;
    EXPECT_EQ(image->pixelSize, QSize(40, 30)) << c.what;
    EXPECT_EQ(image->id, "a1");
  }
}

// Pictures the core stored under a name the file's own extension could not give: the thumbnail
// finds the file the core wrote.
TEST(InlineImage, StoredUnderTheCoresName) {
  ContentFolder folder;
  // The bytes are a PNG in each case, while the stored extension follows the core's rule: png for
  // the first case and bin for the two icon types. The size must therefore be readable from a file
  // named .bin as well.
  const QByteArray png = item_views_test::pngBytes({24, 16}, Qt::green);
  struct Case {
    std::optional<std::string> filename, mime;
  } cases[] = {
      {"shot.jpeg_2", "image/png"},
      {std::nullopt, "image/x-icon"},
      {std::nullopt, "image/vnd.microsoft.icon"},
  };
  for (const Case& c : cases) {
    // The core writes the file and returns its hash. The attachment built from the same name and
    // media type must then lead back to that file.
    auto sha = kivo::content::storage::store_attachment_bytes(folder.root().toStdString(), png.toStdString(), c.filename, c.mime);
    ASSERT_TRUE(sha.has_value());
    const auto image = kivo::resolveInlineImage(attachment(c.filename, c.mime, "image", *sha), {}, folder.root());
    ASSERT_TRUE(image.has_value()) << c.filename.value_or("-") << " " << c.mime.value_or("-");
    EXPECT_EQ(image->pixelSize, QSize(24, 16));
  }
}

TEST(InlineImage, CountsAndTheToggle) {
  // Up to four images are all shown and need no toggle, whatever showAll says. From five on, the
  // collapsed list keeps four and the text counts the rest: 9 images give 9 - 4 = 5, so "+5 more".
  struct Case {
    int total;
    bool showAll;
    int visible;
    QString toggle;
  } cases[] = {{0, false, 0, ""}, {4, false, 4, ""}, {4, true, 4, ""}, {5, false, 4, "+1 more"},
               {5, true, 5, "Show less"}, {9, false, 4, "+5 more"}, {9, true, 9, "Show less"}};
  for (const Case& c : cases) {
    EXPECT_EQ(kivo::visibleInlineImageCount(c.total, c.showAll), c.visible) << c.total;
    EXPECT_EQ(kivo::inlineImageToggleText(c.total, c.showAll), c.toggle) << c.total;
  }
}

TEST(InlineImageSet, ResolvesTheListOnceInAttachmentOrder) {
  ContentFolder folder;
  // The lookup is shared by the whole process, so the one in place is kept and put back after the
  // checks. With an empty lookup the set has to find its files through KIVO_DATA_ROOT, which the
  // folder has set.
  const auto previous = kivo::setProcessContentLookup({});
  QVariantList attachments = folder.pngAttachments(3);
  // Placed between a0 and a1, this image has no file behind it. With the PDF added at the end,
  // five attachments must give three images, and the gap must not disturb the order of the others.
  attachments.insert(1, QVariantMap{{"id", "gone"}, {"kind", "image"}, {"content_sha", QString(64, 'e')}});
  attachments.push_back(QVariantMap{{"id", "doc"}, {"kind", "file"}, {"mime_type", "application/pdf"}});
  kivo::InlineImageSet set;
  set.setMessage(item_views_test::partyMessage({{"attachments", attachments}}));
  // The images are read only once the set reports that it is ready.
  ASSERT_TRUE(kivo_test::waitFor([&] { return set.ready(); }));
  ASSERT_EQ(set.count(), 3);
  QStringList ids;
  for (const QVariant& v : set.images()) ids << v.value<kivo::InlinePartyImage>().id;
  EXPECT_EQ(ids, (QStringList{"a0", "a1", "a2"}));
  kivo::setProcessContentLookup(previous);
}

TEST(SaveCopy, AFailedCopyKeepsTheFileThatWasThere) {
  QTemporaryDir dir;
  const QString target = dir.path() + "/saved.png";
  QFile old(target);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old picture");
  old.close();
  kivo_test::GlueLogLines lines;
  lines.install();
  kivo::InlinePartyImage image;
  image.filename = "cat.png";
  image.fileUrl = QUrl::fromLocalFile("/proc/self/mem");  // opens, then fails at the first read
  EXPECT_FALSE(kivo::InlineImageActions().saveImageAs(image, QUrl::fromLocalFile(target)));
  // Taken off before the assertion, which may leave the test early, so the log capture does not
  // outlast the failing save it is there to observe.
  lines.remove();
  ASSERT_EQ(lines.take().size(), 1u);
  QFile kept(target);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "old picture");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"saved.png"});  // no temporary left

  QFile source(dir.path() + "/source.png");
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  source.write("new picture");
  source.close();
  // The same target is used again, now with a readable source, to show that an existing file is
  // replaced when the copy succeeds.
  image.fileUrl = QUrl::fromLocalFile(source.fileName());
  EXPECT_TRUE(kivo::InlineImageActions().saveImageAs(image, QUrl::fromLocalFile(target)));
  QFile replaced(target);
  ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
  EXPECT_EQ(replaced.readAll(), "new picture");
}

TEST(InlineImageActions, TheSaveDialogStartsWithTheFileNameInAFolder) {
  kivo::InlinePartyImage image;
  image.fileUrl = QUrl::fromLocalFile("/data/content/" + QString(64, 'a') + ".png");
  // Only the last part of the attachment's name is used, so ../../etc/cat.png cannot move the
  // suggestion to another folder. An empty name falls back to the name of the stored file.
  struct Case {
    QString filename, saved;
  } cases[] = {{"cat.png", "cat.png"}, {"../../etc/cat.png", "cat.png"}, {"", QString(64, 'a') + ".png"}};
  for (const Case& c : cases) {
    image.filename = c.filename;
    const QUrl url = kivo::InlineImageActions().suggestedSaveUrl(image);
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_TRUE(QFileInfo(url.toLocalFile()).isAbsolute());
    EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), c.saved) << c.filename.toStdString();
    // A folder that is there (a home without Pictures gets the home), or the dialog opens elsewhere.
    EXPECT_TRUE(QFileInfo(url.toLocalFile()).dir().exists()) << url.toLocalFile().toStdString();
  }
}

// QDesktopServices calls a handler through the meta-object system, so this has to be a QObject
// with a slot. As the class is declared in a .cpp file, the .moc include at the end of the file is
// needed for it.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  // The name must match the string given to setUrlHandler, which finds the slot by name at run
  // time.
  void open(const QUrl& url) { urls << url; }
};

TEST(InlineImageActions, CopyPutsThePictureOnTheClipboardAndOpenHandsTheFileOn) {
  ContentFolder folder;
  const QString sha = folder.addPng({40, 30}, Qt::green);
  kivo::InlinePartyImage image;
  image.fileUrl = QUrl::fromLocalFile(folder.content() + "/" + sha + ".png");
  // Text is put there first, so a picture found afterwards can only come from the copy.
  QGuiApplication::clipboard()->setText("before");
  ASSERT_TRUE(kivo::InlineImageActions().copyImage(image));
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(40, 30));
  EXPECT_EQ(QGuiApplication::clipboard()->image().pixelColor(0, 0), QColor(Qt::green));

  OpenedUrls opened;
  // With a handler for the file scheme the URL arrives here and no desktop program is started. The
  // handler is a local object, so it is unset before it goes out of scope.
  QDesktopServices::setUrlHandler("file", &opened, "open");
  EXPECT_TRUE(kivo::InlineImageActions().openImage(image));
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_EQ(opened.urls, QList<QUrl>{image.fileUrl});
}

}  // namespace

#include "inline_images_test.moc"
