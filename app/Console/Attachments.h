#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <vector>

namespace kivo::console {

// A file waiting to go with the next console message. The console sends paths, never contents: the
// core reads each file when the message arrives.
struct PendingAttachment {
  QUuid id;
  QString path;  // absolute, with "." and ".." resolved
  QString filename;
  QString mimeType;
};

// The MIME type of the file at `path`, from its content and name; "application/octet-stream" when
// neither tells.
QString attachmentMimeType(const QString& path);

// Appends the local files among `urls` to `list`, in order, skipping any whose resolved path is
// empty or already there (also earlier in `urls`). Other URLs (web, data, ...) are not files and are
// skipped. Files are neither opened nor checked here.
void appendAttachments(std::vector<PendingAttachment>& list, const QList<QUrl>& urls);

// The local file URL named by dropped text (trimmed), or none: text that is not a URL, or a URL of
// any other scheme, names no file (a dropped "https://host/etc/passwd" is not /etc/passwd).
std::optional<QUrl> fileUrlFromDropText(const QString& text);

// The JSON text sent with a message: a compact array with one object {"path", "filename",
// "mime_type"} per attachment, in order; none for an empty list.
std::optional<QString> attachmentsJson(const std::vector<PendingAttachment>& list);

// The folder where dropped image data is saved so that its path stays valid until the message is
// read: "kivo-console-drops" in $XDG_RUNTIME_DIR, else in the cache folder "com.vantorel". It is made
// 0700 and refused (error text) when it is a link, not a folder, or belongs to another user.
// `runtimeDir` and `cacheDir` stand in for the environment's (tests).
struct DropFolder {
  std::optional<QString> path;
  QString error;
};
DropFolder dropFolder(const QString& runtimeDir, const QString& cacheDir);
DropFolder dropFolder();

// Writes dropped image `data` of `mimeType` into `folder` as "<uuid>.<suffix of the type>" (no
// suffix when the type names none), readable by the user only. The path written, or none when the
// write failed (the partial file is removed; the reason goes to `error`).
std::optional<QString> saveDroppedData(const QString& folder, const QByteArray& data, const QString& mimeType,
                                       QString* error = nullptr);

}  // namespace kivo::console
