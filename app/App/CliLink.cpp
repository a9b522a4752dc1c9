/*
 * Makes the command-line client reachable through a symbolic link, trying the primary place, then
 * the fallback, and returns the outcome as one line of text. Each try resolves the present link
 * and compares it with the wanted path; only when they differ is a new link made and renamed into
 * place.
 */
#include "App/CliLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

std::optional<QString> resolvedSymlinkDestination(const QString& link) {
  const QByteArray path = QFile::encodeName(link);
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  // Some file systems report a link size of 0, hence the 4096. The extra byte reveals truncation:
  // a 20-byte destination gets a 21-byte buffer, and a result that fills all 21 may be cut off, so
  // it counts as none.
  QByteArray destination(static_cast<qsizetype>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
  const ssize_t length = ::readlink(path.constData(), destination.data(), static_cast<size_t>(destination.size()));
  if (length < 0 || length >= destination.size()) return std::nullopt;
  destination.truncate(length);
  const QString target = QFile::decodeName(destination);
  if (target.startsWith('/')) return QDir::cleanPath(target);
  // A link /a/bin/kivo that holds ../lib/x gives /a/bin/../lib/x, cleaned to /a/lib/x.
  return QDir::cleanPath(QFileInfo(link).absolutePath() + '/' + target);
}

bool ensureCliSymlink(const QString& source, const QString& link, bool createParentDirectory) {
  if (createParentDirectory && !QDir().mkpath(QFileInfo(link).absolutePath())) return false;
  const QString target = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
  // Compares path text, not files: a link that reaches the same file by another path is replaced.
  if (resolvedSymlinkDestination(link) == target) return true;
  const QByteArray linkPath = QFile::encodeName(link);
  struct stat info {};
  if (::lstat(linkPath.constData(), &info) == 0 && !S_ISLNK(info.st_mode) && !S_ISREG(info.st_mode)) return false;
  // A new link beside it, renamed over the old item in one step: never a moment without a `kivo`,
  // and nothing but the one item is ever removed.
  const QByteArray temporary = linkPath + ".new-" + QByteArray::number(::getpid());
  ::unlink(temporary.constData());
  // symlink() fails on an existing name, so a leftover temporary link has to be gone by now.
  if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0) return false;
  if (::rename(temporary.constData(), linkPath.constData()) != 0) {
    ::unlink(temporary.constData());
    return false;
  }
  return true;
}

CliLinkPlaces defaultCliLinkPlaces() {
  return {QCoreApplication::applicationDirPath(), QStringLiteral("/usr/local/bin/kivo"),
          QDir::homePath() + QStringLiteral("/.local/bin/kivo")};
}

QString installCliSymlinkIfNeeded(const CliLinkPlaces& places) {
  if (places.executableDir.isEmpty())
    return QStringLiteral("Warning: Could not determine app executable URL for CLI symlink");
  const QString source = QDir(places.executableDir).filePath(QStringLiteral("kivo-cli"));
  if (!QFileInfo::exists(source)) return "Warning: CLI binary not found at " + source;
  if (ensureCliSymlink(source, places.primary, false)) return "CLI symlinked at " + places.primary;
  if (ensureCliSymlink(source, places.fallback, true))
    return QStringLiteral("CLI symlinked at ~/.local/bin/kivo (fallback)");
  return QStringLiteral("Warning: Failed to symlink CLI at /usr/local/bin/kivo and ~/.local/bin/kivo");
}

}  // namespace kivo
