#pragma once
// The image attachments of a chat message as files of the content store: which extension the file
// was stored under, where it lies, and the thumbnails' list. Only the core's own reference form
// resolves, and only files inside the data root's content folder are read. A message's list is
// resolved and its headers checked once, on a worker; the pictures themselves are decoded by the
// views, asynchronously and at display size.
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Party/State/PartyModels.h"
#include "Services/Glue/Core/Messages.h"

namespace kivo {

// The extension (no dot) the core stores the attachment's file under, by the core's own rule: the
// file name's when it can name a stored object, else one from the media type, else "bin".
QString attachmentExtension(const GlueService::MessageAttachment& attachment);

// An image by its kind ("image", any case) or by a media type starting with "image/" (any case).
bool isImageAttachment(const GlueService::MessageAttachment& attachment);

// The object file name of a content reference in the core's form, "<64 lower-case hex>.<1 to 10 of
// [a-z0-9]>", bare or behind "kivo://content/"; none for anything else.
std::optional<QString> contentObjectName(const QString& reference);

// The stored file of a reference: the core's path (`lookup`, none when the core cannot say) when
// that file exists, else the file of that name in `dataRoot`/content when it exists; either only
// when it really lies in that content folder (a link out of it does not count). None otherwise.
using ContentPathLookup = std::function<std::optional<std::string>(const std::string& objectName)>;
std::optional<QString> resolveContentFile(const QString& reference, const ContentPathLookup& lookup, const QString& dataRoot);

// The process's lookup: the facade's content path unless a test replaced it (the replaced one is
// returned).
ContentPathLookup processContentLookup();
ContentPathLookup setProcessContentLookup(ContentPathLookup lookup);

// One image attachment found on disk; its header says it is a picture of `pixelSize`.
class InlinePartyImage {
  Q_GADGET
  QML_VALUE_TYPE(inlinePartyImage)
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QUrl fileUrl MEMBER fileUrl CONSTANT)
  Q_PROPERTY(QString filename MEMBER filename CONSTANT)
  Q_PROPERTY(QSize pixelSize MEMBER pixelSize CONSTANT)

 public:
  QString id;
  QUrl fileUrl;
  QString filename;  // the attachment's own (even empty), else the stored file's name
  QSize pixelSize;
  bool operator==(const InlinePartyImage&) const = default;
};

// The attachment as an inline image: an image attachment with a content hash whose file resolves
// and whose header reads as a picture; none at any missing step.
std::optional<InlinePartyImage> resolveInlineImage(const GlueService::MessageAttachment& attachment,
                                                   const ContentPathLookup& lookup, const QString& dataRoot);

// How many thumbnails show: all while expanded or under five, else the first four.
int visibleInlineImageCount(int total, bool showAll);
// The show-more control's label: none under five images, "+N more" collapsed, "Show less" expanded.
QString inlineImageToggleText(int total, bool showAll);

// Copies `source` to `target` through a temporary file beside the target that replaces it only once
// complete: a failed copy leaves whatever was at `target`. The error's text on failure.
std::optional<QString> saveFileCopy(const QString& source, const QString& target);

// The inline images of one message for its view. A new attachment list is resolved on a worker
// (the core's lookup, the existence checks and the image headers); a list that was replaced before
// its result came stores nothing.
class InlineImageSet : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(kivo::PartyMessage message READ message WRITE setMessage NOTIFY messageChanged)
  Q_PROPERTY(QVariantList images READ images NOTIFY imagesChanged)
  Q_PROPERTY(int count READ count NOTIFY imagesChanged)
  // False while a list is being resolved.
  Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

 public:
  explicit InlineImageSet(QObject* parent = nullptr);

  const PartyMessage& message() const { return message_; }
  void setMessage(const PartyMessage& message);
  QVariantList images() const;
  int count() const { return int(images_.size()); }
  bool ready() const { return ready_; }

 signals:
  void messageChanged();
  void imagesChanged();
  void readyChanged();

 private:
  void setReady(bool ready);

  PartyMessage message_;
  PartyMessage::Attachments resolvedFor_;
  std::vector<InlinePartyImage> images_;
  uint64_t generation_ = 0;
  bool ready_ = true;
};

// The two rules above for QML.
class InlineImageLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE int visibleCount(int total, bool showAll) const { return visibleInlineImageCount(total, showAll); }
  Q_INVOKABLE QString toggleText(int total, bool showAll) const { return inlineImageToggleText(total, showAll); }
};

// The thumbnails' actions: copy the picture, save a copy, open the file.
class InlineImageActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // The picture onto the clipboard; false when the file does not read as one.
  Q_INVOKABLE bool copyImage(const kivo::InlinePartyImage& image) const;
  // A copy of the image's file at `target` (a file URL); a failure logs
  // "[MessageItemView] Failed to save image <filename>: <reason>".
  Q_INVOKABLE bool saveImageAs(const kivo::InlinePartyImage& image, const QUrl& target) const;
  // Where the save dialog starts: the image's file name in the user's pictures folder (home when
  // there is none).
  Q_INVOKABLE QUrl suggestedSaveUrl(const kivo::InlinePartyImage& image) const;
  // The file in the user's default application for its type.
  Q_INVOKABLE bool openImage(const kivo::InlinePartyImage& image) const;
};

}  // namespace kivo
