/*
 * Carries an update from a URL to the install folder: downloadTo writes the archive, verifyArchive
 * checks it, stageBundle unpacks it, bundleVersion reads what it states and swapBundle puts it in
 * place. The steps are separate calls and do not check each other, so the caller must keep this
 * order and stop at the first error. ScopedFolder and StagedBundle own the folders made on the way
 * and delete them when dropped.
 */
#include "Services/Updates/UpdateInstaller.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "Services/Updates/UpdateConfig.h"
#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "base/staged_install.hpp"

namespace kivo::updates {

namespace fs = std::filesystem;

void logLine(const QString& text) {
  // One write per line, so lines from several threads never interleave.
  const QByteArray line = ("[Updates] " + text + "\n").toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

std::expected<void, QString> downloadTo(const base::http::Client& client, const std::string& url, const fs::path& file,
                                        uint64_t maxBytes) {
  if (!base::http::https_or_loopback(url)) {
    logLine("Refusing a download that is not https: " + QString::fromStdString(url));
    return std::unexpected(QString(kDownloadFailed));
  }
  auto response = client.send(base::http::Request{.url = url});
  if (!response) return std::unexpected(QString::fromStdString(response.error().to_string()));
  if (response->status() != 200) return std::unexpected(QString(kDownloadFailed));
  std::ofstream out(file, std::ios::binary);
  uint64_t received = 0;
  // Counts a chunk before writing it and stops the transfer by returning false. With a limit of
  // 100 bytes, a second chunk of 64 makes 128 and is not written.
  auto read = response->read_body([&](std::string_view chunk) {
    received += chunk.size();
    return received <= maxBytes && bool(out.write(chunk.data(), std::streamsize(chunk.size())));
  });
  // Closing flushes the last bytes, so a full disk may show only now; the stream is therefore
  // tested after this.
  out.close();
  // Tested before the read result, so that stopping an oversized answer is reported as such and
  // not as a transport error.
  if (received > maxBytes) {
    std::error_code ignored;
    fs::remove(file, ignored);
    logLine(QStringLiteral("The download is larger than the %1 bytes it may be: %2").arg(maxBytes).arg(QString::fromStdString(url)));
    return std::unexpected(QString(kDownloadFailed));
  }
  if (!read) return std::unexpected(QString::fromStdString(read.error().to_string()));
  if (!out) return std::unexpected(QStringLiteral("Could not write the download"));
  return {};
}

ScopedFolder::~ScopedFolder() {
  std::error_code ignored;
  if (!dir.empty()) fs::remove_all(dir, ignored);
}

InstallLocation runningInstall() {
  const fs::path exe = QCoreApplication::applicationFilePath().toStdString();
  return {exe.parent_path(), exe.filename()};
}

// The parent counts as well, because staging creates a folder in it and the swap renames entries
// there.
bool isReplaceable(const fs::path& folder) {
  return !folder.empty() && ::access(folder.c_str(), W_OK) == 0 && ::access(folder.parent_path().c_str(), W_OK) == 0;
}

std::expected<void, QString> verifyArchive(const fs::path& archive, const QByteArray& publicKey, const QString& signature,
                                           const std::optional<QString>& sha256) {
  const auto invalid = [](const QString& why) {
    logLine(why);
    return std::unexpected(QString(kInvalidArchive));
  };
  // With the abort option, a stray character gives an empty result, which then fails the test for
  // the 64 bytes of an Ed25519 signature.
  const QByteArray sig = QByteArray::fromBase64(signature.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (signature.trimmed().isEmpty() || sig.size() != 64) return invalid(QStringLiteral("The update archive has no valid signature"));
  // No digest and an empty one differ: without one the comparison is skipped, an empty one refuses
  // the archive.
  if (sha256 && sha256->isEmpty()) return invalid(QStringLiteral("The release has no digest"));
  QFile file(QString::fromStdString(archive.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
  // Mapped, so that a large archive is hashed and verified without a copy in memory.
  const qint64 size = file.size();
  // An empty file cannot be mapped, so it is passed on as an empty view. The mapping lasts as long
  // as the QFile, which must outlive the view.
  const uchar* bytes = size > 0 ? file.map(0, size) : nullptr;
  if (size > 0 && bytes == nullptr) return std::unexpected(file.errorString());
  const std::string_view data(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  if (sha256) {
    base::Sha256 digest;
    digest.update(data);
    if (QString::fromStdString(digest.finish_hex()).compare(sha256->trimmed(), Qt::CaseInsensitive) != 0)
      return invalid(QStringLiteral("The update archive's digest does not match"));
  }
  if (!base::ed25519_verify(std::string_view(publicKey.constData(), publicKey.size()), data,
                            std::string_view(sig.constData(), sig.size())))
    return invalid(QStringLiteral("The update archive's signature does not verify"));
  return {};
}

// Exchange leaves the source paths truly empty, which a plain move does not promise; otherwise the
// source's destructor could delete the folder now owned here.
StagedBundle::StagedBundle(StagedBundle&& other) noexcept
    : staging_(std::exchange(other.staging_, {})), bundle_(std::exchange(other.bundle_, {})) {}

StagedBundle& StagedBundle::operator=(StagedBundle&& other) noexcept {
  if (this != &other) {
    // Takes over the old folder and deletes it at the end of this block, so replacing a staged
    // bundle leaves nothing behind.
    StagedBundle dropped(std::move(*this));
    staging_ = std::exchange(other.staging_, {});
    bundle_ = std::exchange(other.bundle_, {});
  }
  return *this;
}

StagedBundle::~StagedBundle() {
  if (staging_.empty()) return;
  std::error_code ec;
  fs::remove_all(staging_, ec);
}

std::expected<StagedBundle, QString> stageBundle(const fs::path& archive, const InstallLocation& install) {
  // Beside the install folder, so that the swap is a rename on one file system.
  std::string name = ".";
  // Six random bytes give twelve hex digits: for a folder named Kivo, ".Kivo-update-" and those
  // digits.
  name.append(install.folder.filename().string()).append("-update-").append(base::to_hex(base::random_bytes(6)));
  const fs::path staging = install.folder.parent_path() / name;
  std::error_code ec;
  // An existing folder makes create_directory return false without an error code, hence the text
  // of its own. Reusing it would mix old content with the new.
  if (!fs::create_directory(staging, ec)) return std::unexpected(QString::fromStdString(ec ? ec.message() : "staging exists"));
  ScopedFolder cleanup{staging};  // on every way out but success
  const fs::path extracted = staging / "extracted";
  fs::create_directory(extracted, ec);
  if (ec) return std::unexpected(QString::fromStdString(ec.message()));
  if (auto ok = base::extract_archive_file(extracted, archive, base::ExtractOptions{{}, /*allow_inner_links=*/true}); !ok) {
    logLine(QString::fromStdString(ok.error().message));
    return std::unexpected(QString(ok.error().kind == base::InstallError::Kind::Extract ? kInvalidArchive : kExtractionFailed));
  }
  // An iterator that cannot be opened equals the end, so the loop is skipped and the archive is
  // refused below.
  for (const auto& entry : fs::directory_iterator(extracted, ec)) {
    // With the executable at "bin/app", a top-level folder X matches when X/bin/app is a regular
    // file. The status is read without following links, so a link in its place does not count.
    const fs::path program = entry.path() / install.executable;
    if (entry.is_directory() && !entry.is_symlink() && fs::is_regular_file(fs::symlink_status(program))) {
      // From here the StagedBundle owns the staging folder; without the release it would be
      // deleted on return.
      cleanup.release();
      return StagedBundle(staging, entry.path());
    }
  }
  logLine(QStringLiteral("The update archive holds no application folder at its top level"));
  return std::unexpected(QString(kInvalidArchive));
}

std::expected<QString, QString> bundleVersion(const StagedBundle& staged, const InstallLocation& install) {
  const fs::path info = (staged.bundle() / install.executable).parent_path() / "AppInfo.json";
  // Reads at most 1 MiB. A file that cannot be read ends like one without a version.
  auto text = base::read_regular_file(info, 1 << 20);
  const QString version = text ? UpdateConfig::fromInfo(QByteArray::fromStdString(*text)).shortVersion : QString();
  if (version.isEmpty() || version == u"Unknown") {
    logLine(QStringLiteral("The update archive states no version of its own"));
    return std::unexpected(QString(kInvalidArchive));
  }
  return version;
}

// Works by renames, so the staged bundle must be on the install folder's file system. For
// /opt/Kivo the old version waits in /opt/Kivo_backup until the new one is in.
std::expected<void, QString> swapBundle(StagedBundle& staged, const fs::path& installFolder) {
  if (staged.empty()) return std::unexpected(QString(kReplacementFailed));
  const fs::path backup = installFolder.parent_path() / (installFolder.filename().string() + "_backup");
  std::error_code ec;
  // The status does not follow links, so even a dangling link under the backup's name is found and
  // removed before the rename.
  if (fs::symlink_status(backup, ec).type() != fs::file_type::not_found) {
    fs::remove_all(backup, ec);
    if (ec) return std::unexpected(QString::fromStdString(ec.message()));
  }
  fs::rename(installFolder, backup, ec);
  if (ec) return std::unexpected(QString::fromStdString(ec.message()));
  fs::rename(staged.bundle(), installFolder, ec);
  if (ec) {
    logLine("Moving the new version in failed: " + QString::fromStdString(ec.message()));
    std::error_code ignored;
    fs::rename(backup, installFolder, ignored);
    return std::unexpected(QString(kReplacementFailed));
  }
  // The result is not looked at, since the new version is already in place; a leftover backup is
  // cleared by the next swap.
  fs::remove_all(backup, ec);
  // Deletes what remains of the staging folder and makes the caller's bundle empty, which marks it
  // as installed.
  staged = StagedBundle();
  return {};
}

}  // namespace kivo::updates
