/*
 * Turns file URLs and dropped image bytes into a list of attachments and the JSON sent with a
 * message. File URLs are resolved to clean absolute paths, and the path is the key that keeps
 * duplicates out. Image bytes are first saved: dropFolder yields a folder private to the user, and
 * saveDroppedData writes a new file in it, whose path can then be attached like any other.
 */
#include "Console/Attachments.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::console {

QString attachmentMimeType(const QString& path) {
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(path);
  const QString name = type.isValid() ? type.name() : QString();
  return name.isEmpty() ? QStringLiteral("application/octet-stream") : name;
}

namespace {

QString resolvedPath(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  const QString path = url.toLocalFile();
  if (path.isEmpty()) return {};
  // A relative path is taken from the process's current folder. The cleaning works on the text
  // alone ("/a/../b.png" becomes "/b.png"), so two links to one file still count as two paths.
  return QDir::cleanPath(QDir(path).isAbsolute() ? path : QDir::current().absoluteFilePath(path));
}

}  // namespace

void appendAttachments(std::vector<PendingAttachment>& list, const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  QSet<QString> seen;
  for (const PendingAttachment& a : list) seen.insert(a.path);
  std::vector<PendingAttachment> next = list;
  for (const QUrl& url : urls) {
    const QString path = resolvedPath(url);
    if (path.isEmpty() || seen.contains(path)) continue;
    next.push_back({QUuid::createUuid(), path, QFileInfo(path).fileName(), attachmentMimeType(path)});
    // Recorded at once, so the same file twice in one call is added only once.
    seen.insert(path);
  }
  list = std::move(next);
}

std::optional<QUrl> fileUrlFromDropText(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  // A bare path such as "/tmp/a.png" has no scheme, so it is not a local file URL and gives none.
  if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) return std::nullopt;
  return url;
}

std::optional<QString> attachmentsJson(const std::vector<PendingAttachment>& list) {
  if (list.empty()) return std::nullopt;
  QJsonArray array;
  for (const PendingAttachment& a : list)
    array.append(QJsonObject{{"path", a.path}, {"filename", a.filename}, {"mime_type", a.mimeType}});
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

DropFolder dropFolder(const QString& runtimeDir, const QString& cacheDir) {
  QString base = runtimeDir;
  if (base.isEmpty()) {
    if (cacheDir.isEmpty()) return {std::nullopt, QStringLiteral("no runtime or cache folder")};
    base = QDir(cacheDir).filePath(QStringLiteral("com.vantorel"));
    QDir().mkpath(base);
  }
  const QString path = QDir(base).filePath(QStringLiteral("kivo-console-drops"));
  const QByteArray native = QFile::encodeName(path);
  // An existing entry is no failure here, since the folder outlives one call; the checks below
  // decide whether it can be used.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    return {std::nullopt, QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
  struct stat st {};
  // lstat describes the entry itself; stat would follow a link, and the link check below could
  // never match.
  if (::lstat(native.constData(), &st) != 0)
    return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
  if (S_ISLNK(st.st_mode)) return {std::nullopt, QStringLiteral("%1 is a link").arg(path)};
  if (!S_ISDIR(st.st_mode)) return {std::nullopt, QStringLiteral("%1 is not a folder").arg(path)};
  if (st.st_uid != ::geteuid()) return {std::nullopt, QStringLiteral("%1 belongs to another user").arg(path)};
  // The mask also covers the setuid, setgid and sticky bits, so both 0755 and 02700 are brought
  // back to 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
    return {std::nullopt, QStringLiteral("cannot restrict %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
  return {path, {}};
}

DropFolder dropFolder() {
  return dropFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                    QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

std::optional<QString> saveDroppedData(const QString& folder, const QByteArray& data, const QString& mimeType,
                                       QString* error) {
  static const QMimeDatabase db;
  // An unknown type name gives an empty suffix, and the file is then named by its UUID alone.
  const QString suffix = db.mimeTypeForName(mimeType).preferredSuffix();
  QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
  const QString path = QDir(folder).filePath(name);
  const QByteArray native = QFile::encodeName(path);
  auto fail = [&](const QString& what) -> std::optional<QString> {
    if (error) *error = QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  };
  // O_EXCL makes the call fail when the name already exists, so no existing file is overwritten.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(QStringLiteral("cannot create"));
  qsizetype written = 0;
  while (written < data.size()) {
    // One write may take only part of the data; the next one starts after the bytes already
    // written.
    const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      // close and unlink may change errno, which fail reads for its message, so the write's own
      // error is kept and put back.
      const int saved = errno;
      ::close(fd);
      ::unlink(native.constData());
      errno = saved;
      return fail(QStringLiteral("cannot write"));
    }
    written += n;
  }
  // Some file systems report a failed write only on close, so the file counts as saved only after
  // this succeeds.
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(native.constData());
    errno = saved;
    return fail(QStringLiteral("cannot write"));
  }
  return path;
}

}  // namespace kivo::console
