#include "Attic/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"

namespace kivo {
namespace {

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray bytes = device.readAll();
  if (bytes.trimmed().isEmpty()) {
    return true;  // a new, empty file
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return false;  // QSettings reports FormatError and keeps the file as it is
  }
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    map.insert(it.key(), it.value().toVariant());
  }
  return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) {
    object.insert(it.key(), QJsonValue::fromVariant(it.value()));
  }
  // QSettings hands over the file it writes and renames into place: it is the user's alone,
  // whatever the modes of the file it replaces or the umask.
  if (auto* file = qobject_cast<QFileDevice*>(&device); file && !file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return false;
  return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

// The folders QSettings would make for the file are made the user's alone first (it makes them with
// the umask's modes), and a file an earlier version left open to others is narrowed (a link is left
// alone: its target is not the application's to change).
void preparePrivateFile(const QString& file) {
  const std::filesystem::path path = QFile::encodeName(file).toStdString();
  std::error_code ec;
  if (path.has_parent_path()) (void)base::create_private_directories(path.parent_path(), ec);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::chmod(path.c_str(), 0600);
}

}  // namespace

QSettings::Format jsonSettingsFormat() {
  static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
  return format;
}

QString userDefaultsPath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(config).filePath(QStringLiteral("com.vantorel/kivo.json"));
}

std::unique_ptr<QSettings> openUserDefaults(const QString& path) {
  const QString file = path.isEmpty() ? userDefaultsPath() : path;
  preparePrivateFile(file);
  auto settings = std::make_unique<QSettings>(file, jsonSettingsFormat());
  if (settings->status() != QSettings::FormatError) {
    return settings;
  }
  // QSettings would replace an unreadable file with the next write, and the user's settings would be
  // gone: the file is kept beside under a name of its own, and the settings start from defaults.
  settings.reset();
  QString kept = file + QStringLiteral(".damaged");
  for (int n = 2; QFileInfo::exists(kept); ++n) {
    kept = file + QStringLiteral(".damaged-%1").arg(n);
  }
  if (QFile::rename(file, kept)) {
    std::fprintf(stdout, "[Kivo] User defaults could not be read; the file is kept as %s\n", qPrintable(kept));
  } else {
    std::fprintf(stdout, "[Kivo] User defaults could not be read nor set aside: %s\n", qPrintable(file));
  }
  std::fflush(stdout);
  preparePrivateFile(file);
  return std::make_unique<QSettings>(file, jsonSettingsFormat());
}

}  // namespace kivo
