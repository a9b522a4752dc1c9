/*
 * Turns a message's attachments into checked local image files and offers copy, save and open on
 * them. An attachment passes from its hash and extension to an object name, then to a file
 * confined to the content folder, then to a header check. `InlineImageSet` runs that chain on a
 * small thread pool and uses a generation counter to drop results for a replaced list. The content
 * lookup is one process-wide function that can be swapped, and a copy of it travels with each run.
 */
#include "Party/Messages/Attachments/InlineImages.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include "App/KivoApp.h"
#include "Environment/PoolTask.h"
#include "Services/Glue/Core/Content.h"
#include "Services/Glue/Core/GlueService.h"
#include "core/content/storage.hpp"

namespace kivo {

namespace {

// The file's canonical path when it is a regular file directly inside `folder` (canonical too).
std::optional<QString> fileInside(const QString& path, const QString& canonicalFolder) {
  // `isFile` follows links, so the resolved path has to be compared as well: a link in the content
  // folder to /other/a.png resolves to the parent /other and is refused. A file in a subfolder is
  // refused too, since its parent is not the folder itself.
  const QFileInfo info(path);
  if (!info.isFile()) return std::nullopt;
  const QString canonical = info.canonicalFilePath();
  if (canonical.isEmpty() || QFileInfo(canonical).absolutePath() != canonicalFolder) return std::nullopt;
  return canonical;
}

// Returned by reference so that `setProcessContentLookup` can replace the function in place. There
// is no lock, so a swap must not run alongside another access.
ContentPathLookup& contentLookup() {
  static ContentPathLookup current = [](const std::string& name) -> std::optional<std::string> {
    auto path = GlueService::getContentPath(name);
    if (!path) return std::nullopt;
    return path->string();
  };
  return current;
}

// Header checks of all messages' images: a few bytes per file.
QThreadPool& resolverPool() {
  static QThreadPool pool;
  pool.setMaxThreadCount(2);
  return pool;
}

// Compares the fields that `resolveInlineImage` reads. A field added to the resolving must be
// added here, or a change in it would not start a new run.
bool sameInlineAttachment(const GlueService::MessageAttachment& a, const GlueService::MessageAttachment& b) {
  return a.id == b.id && a.kind == b.kind && a.mimeType == b.mimeType && a.filename == b.filename &&
         a.contentSha == b.contentSha;
}

void logSaveFailure(const InlinePartyImage& image, const QString& reason) {
  GlueService::printLine(("[MessageItemView] Failed to save image " + image.filename + ": " + reason).toStdString());
}

}  // namespace

// The core names the stored file; the view must look for that very name, so it asks the core's rule.
QString attachmentExtension(const GlueService::MessageAttachment& attachment) {
  return QString::fromStdString(content::storage::attachment_extension(attachment.filename, attachment.mimeType));
}

bool isImageAttachment(const GlueService::MessageAttachment& attachment) {
  if (QString::fromStdString(attachment.kind).toLower() == u"image") return true;
  return attachment.mimeType && QString::fromStdString(*attachment.mimeType).toLower().startsWith(u"image/");
}

std::optional<QString> contentObjectName(const QString& reference) {
  const std::string text = reference.toStdString();
  const auto name = content::object_name_of(text);
  if (!name) return std::nullopt;
  return QString::fromUtf8(name->data(), qsizetype(name->size()));
}

std::optional<QString> resolveContentFile(const QString& reference, const ContentPathLookup& lookup, const QString& dataRoot) {
  const std::optional<QString> name = contentObjectName(reference);
  if (!name) return std::nullopt;
  // The canonical form is empty when the folder does not exist. It is also what `fileInside`
  // compares with, so a data root reached through a link still matches.
  const QString folder = QFileInfo(QDir(dataRoot).filePath(QStringLiteral("content"))).canonicalFilePath();
  if (folder.isEmpty()) return std::nullopt;
  if (lookup) {
    if (auto path = lookup(name->toStdString())) {
      // A looked-up path that is missing or lies outside the folder does not end the search; the
      // file of the same name in the folder is still tried.
      if (auto file = fileInside(QString::fromStdString(*path), folder)) return file;
    }
  }
  return fileInside(QDir(folder).filePath(*name), folder);
}

std::optional<InlinePartyImage> resolveInlineImage(const GlueService::MessageAttachment& attachment,
                                                   const ContentPathLookup& lookup, const QString& dataRoot) {
  if (!isImageAttachment(attachment) || !attachment.contentSha) return std::nullopt;
  const QString reference = QString::fromStdString(*attachment.contentSha) + u'.' + attachmentExtension(attachment);
  const std::optional<QString> path = resolveContentFile(reference, lookup, dataRoot);
  if (!path) return std::nullopt;
  // `canRead` and `size` work from the header, so no pixels are decoded on this path.
  QImageReader reader(*path);
  if (!reader.canRead()) return std::nullopt;
  InlinePartyImage image;
  image.id = QString::fromStdString(attachment.id);
  image.fileUrl = QUrl::fromLocalFile(*path);
  image.filename = attachment.filename ? QString::fromStdString(*attachment.filename) : QFileInfo(*path).fileName();
  image.pixelSize = reader.size();
  return image;
}

// The limits go together with `inlineImageToggleText`: four images show four and no control, while
// five collapse to four with "+1 more".
int visibleInlineImageCount(int total, bool showAll) { return showAll || total < 5 ? total : 4; }

QString inlineImageToggleText(int total, bool showAll) {
  if (total < 5) return {};
  return showAll ? QStringLiteral("Show less") : QStringLiteral("+%1 more").arg(total - 4);
}

std::optional<QString> saveFileCopy(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return in.errorString();
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) return out.errorString();
  QByteArray chunk;
  // Copies in blocks of 65536 bytes, so a large file is not held in memory whole.
  while (!(chunk = in.read(1 << 16)).isEmpty()) {
    if (out.write(chunk) != chunk.size()) {
      out.cancelWriting();
      return out.errorString();
    }
  }
  // `read` returns an empty array both at the end of the file and on an error. Without this check
  // a half-read source would be committed as a complete copy.
  if (in.error() != QFileDevice::NoError) {
    out.cancelWriting();
    return in.errorString();
  }
  if (!out.commit()) return out.errorString();
  return std::nullopt;
}

InlineImageSet::InlineImageSet(QObject* parent) : QObject(parent) {}

void InlineImageSet::setMessage(const PartyMessage& message) {
  if (message == message_) return;
  message_ = message;
  emit messageChanged();
  // A message that changed elsewhere, such as in its text, keeps its images and any run in
  // progress, because the generation is left alone.
  if (std::ranges::equal(message_.attachments(), resolvedFor_, sameInlineAttachment)) return;
  resolvedFor_ = message_.attachments();
  // Raised before the empty case too, so clearing the list also invalidates a run still under way.
  // If list A starts run 1 and list B run 2, A's late result finds 1 != 2 and changes neither the
  // images nor `ready`.
  const uint64_t run = ++generation_;
  if (resolvedFor_.empty()) {
    if (!images_.empty()) {
      images_.clear();
      emit imagesChanged();
    }
    setReady(true);
    return;
  }
  // The previous images stay in place until the new result arrives; `ready` tells the view that
  // they may be out of date.
  setReady(false);
  // The worker gets its own copies of the attachments and the lookup and does not capture `this`,
  // so it shares no member with the object while that goes on changing.
  std::function<std::vector<InlinePartyImage>()> resolve = [attachments = resolvedFor_, find = processContentLookup()] {
    const QString root = dataRootFromEnvironment().path;
    std::vector<InlinePartyImage> out;
    for (const auto& a : attachments)
      if (auto image = resolveInlineImage(a, find, root)) out.push_back(std::move(*image));
    return out;
  };
  runOnPool(resolverPool(), std::move(resolve)).then(this, [this, run](const std::vector<InlinePartyImage>& images) {
    if (run != generation_) return;
    // An equal result emits nothing, which spares the view from rebuilding its thumbnails. `ready`
    // is set last, so a listener sees the final list.
    if (images != images_) {
      images_ = images;
      emit imagesChanged();
    }
    setReady(true);
  });
}

QVariantList InlineImageSet::images() const {
  QVariantList out;
  for (const InlinePartyImage& image : images_) out.push_back(QVariant::fromValue(image));
  return out;
}

void InlineImageSet::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  emit readyChanged();
}

ContentPathLookup processContentLookup() { return contentLookup(); }

ContentPathLookup setProcessContentLookup(ContentPathLookup next) {
  // Moves the old function out before storing the new one, so the caller can put it back later.
  ContentPathLookup previous = std::move(contentLookup());
  contentLookup() = std::move(next);
  return previous;
}

bool InlineImageActions::copyImage(const InlinePartyImage& image) const {
  // Decodes the whole picture, since the clipboard takes pixels and not a file reference.
  const QImage picture(image.fileUrl.toLocalFile());
  if (picture.isNull()) return false;
  QGuiApplication::clipboard()->setImage(picture);
  return true;
}

bool InlineImageActions::saveImageAs(const InlinePartyImage& image, const QUrl& target) const {
  // A URL that is not a local file has no usable path, so it is refused here with the URL itself
  // as the logged reason.
  if (!target.isLocalFile()) {
    logSaveFailure(image, QStringLiteral("not a local file: ") + target.toString());
    return false;
  }
  if (auto error = saveFileCopy(image.fileUrl.toLocalFile(), target.toLocalFile())) {
    logSaveFailure(image, *error);
    return false;
  }
  return true;
}

QUrl InlineImageActions::suggestedSaveUrl(const InlinePartyImage& image) const {
  // Qt names the pictures folder whether or not it is there; the dialog needs one that is.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  // Keeps only the last part of the attachment's name: "../x/cat.png" becomes "cat.png", so the
  // suggestion stays in the chosen folder. When nothing is left, the stored file's name is used.
  const QString name = QFileInfo(image.filename).fileName();
  return QUrl::fromLocalFile(QDir(folder).filePath(name.isEmpty() ? QFileInfo(image.fileUrl.toLocalFile()).fileName() : name));
}

bool InlineImageActions::openImage(const InlinePartyImage& image) const { return QDesktopServices::openUrl(image.fileUrl); }

}  // namespace kivo
