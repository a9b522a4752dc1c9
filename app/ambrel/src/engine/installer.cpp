/*
 * Installs one chosen engine release, reporting progress as it goes. Consent is settled first,
 * then the install lock is taken, the release's digest, address and signature are checked, and the
 * archive is streamed into a private folder while its SHA-256 is computed. Only an archive that
 * matches the digest, and the signature when the build carries a key, reaches the staged
 * installer. The download folder belongs to a guard object, so returning early at any step also
 * clears it away.
 */
#include "app/ambrel/installer.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "base/signed_release.hpp"
#include "base/staged_install.hpp"
#include "base/text.hpp"

namespace app::ambrel {

namespace fs = std::filesystem;

namespace {

// Used both to name a new folder and to find leftovers; the two must agree or old downloads would
// stay behind.
constexpr std::string_view kDownloadPrefix = ".download-";

std::unexpected<AmbrelInstallError> install_fail(AmbrelInstallError::Kind kind, std::string reason = {}) {
  return std::unexpected(AmbrelInstallError{kind, std::move(reason)});
}

// A SHA-256 is 32 bytes, hence 64 hex digits, in either case. The cast matters because isxdigit is
// undefined for negative char values.
bool is_hex_digest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The private download folder, removed with whatever it holds on every path out of the install.
struct DownloadFolder {
  fs::path dir;
  ~DownloadFolder() {
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// write may take fewer bytes than offered: if 60 of 100 are taken, the next turn offers the other
// 40. An interrupted call is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string AmbrelInstallError::description() const {
  switch (kind) {
    case Kind::downloadFailed: return "Failed to download engine";
    case Kind::integrityFailed: return reason.empty() ? "Integrity check failed" : "Integrity check failed: " + reason;
    case Kind::olderVersion:
      return "Version " + version + " is older than the installed " + reason + "; it is installed only as a rollback you choose";
    case Kind::unverified:
      return "This build carries no key to verify engine releases, so version " + version +
             " cannot be verified; it is installed only if you confirm that you trust where it comes from";
    case Kind::extractionFailed: return reason.empty() ? "Failed to extract archive" : "Failed to extract archive: " + reason;
    case Kind::other: return reason;
  }
  return reason;
}

std::expected<void, AmbrelInstallError> AmbrelEngineInstaller::install(const AmbrelVersion& version, const InstallProgress& progress,
                                                                       InstallConsent consent) const {
  using Kind = AmbrelInstallError::Kind;
  using base::release::Refusal;
  const base::release::ReleaseCheck check(fetcher_.options().publicKey);
  // Asked before anything is fetched: the answers do not depend on the archive.
  const auto installed = fetcher_.getInstalledVersion();
  if (auto refused = check.admit(version.version, installed, {.older_version = consent.olderVersion, .unverified = consent.unverified})) {
    // Reads *installed, so it relies on admit reporting OlderVersion only when a version is
    // installed.
    if (*refused == Refusal::OlderVersion) return std::unexpected(AmbrelInstallError{Kind::olderVersion, *installed, version.version});
    return std::unexpected(AmbrelInstallError{Kind::unverified, {}, version.version});
  }
  const fs::path& home = fetcher_.ambrelHome();
  if (auto ok = base::ensure_private_dir(home); !ok) return install_fail(Kind::other, ok.error().message);
  auto lock = fetcher_.lockInstall();
  if (!lock) return install_fail(Kind::other, lock.error().description());
  // Under the lock no other install is downloading: a download folder still here was left by a
  // process that died mid-install.
  std::error_code ec;
  // If the folder cannot be opened the loop has no turns, and a leftover that cannot be removed
  // does not stop the install.
  for (const auto& item : fs::directory_iterator(home, ec)) {
    std::error_code ignored;
    if (item.path().filename().string().starts_with(kDownloadPrefix)) fs::remove_all(item.path(), ignored);
  }
  progress(0.1, "Downloading...");
  // A release that cannot be checked is never fetched, let alone run.
  if (!version.sha256 || !is_hex_digest(*version.sha256)) return install_fail(Kind::integrityFailed);
  // An archive is a program this machine will run: it comes only over an authenticated channel.
  if (!base::http::https_or_loopback(version.downloadURL)) return install_fail(Kind::downloadFailed, "Invalid URL");
  // Refused here, before the download; the result is kept for the check over the archive's bytes
  // further down.
  auto signature = check.signature(version.signature);
  if (!signature) return install_fail(Kind::integrityFailed, "the release has no valid signature");

  DownloadFolder folder{home / (std::string(kDownloadPrefix) + base::to_hex(base::random_bytes(6)))};
  if (::mkdir(folder.dir.c_str(), 0700) != 0) {
    // Saved at once, since later calls may change errno.
    const int err = errno;
    // Clearing the path disarms the guard; if the name already existed, its destructor would
    // otherwise delete a folder this call did not make.
    folder.dir.clear();
    return install_fail(Kind::other, base::os_error_text(err));
  }
  const fs::path archive = folder.dir / "engine.tar.gz";
  // O_EXCL makes the open fail if the name exists already, so the file written is a new one.
  base::UniqueFd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return install_fail(Kind::other, base::os_error_text(errno));
  base::Sha256 digest;
  int write_error = 0;
  auto status = fetcher_.streamGet(version.downloadURL, fetcher_.options().downloadTimeout, fetcher_.options().maxArchiveBytes,
                                   [&](std::string_view chunk) {
                                     // Hashing in the same pass as writing means the digest needs
                                     // no second read.
                                     digest.update(chunk);
                                     if (write_all(out.get(), chunk)) return true;
                                     write_error = errno;
                                     return false;
                                   });
  // Comes before `status`, because a refused chunk also shows up there as "Download stopped",
  // which would hide a cause such as a full disk.
  if (write_error != 0) return install_fail(Kind::other, base::os_error_text(write_error));
  if (!status) {
    // Transport failures go out as `other`, whose description shows the reason; downloadFailed
    // shows only its fixed text.
    const bool transport = status.error().kind == FetchError::Kind::transportFailed;
    return install_fail(transport ? Kind::other : Kind::downloadFailed, status.error().reason);
  }
  // streamGet passes any 2xx, but only 200 promises the whole file; a 206 would be a part of it.
  if (*status != 200) return install_fail(Kind::downloadFailed, "HTTP " + std::to_string(*status));
  // Closes the file before it is read again by path.
  out.reset();

  progress(0.5, "Verifying...");
  if (digest.finish_hex() != base::ascii_lower(*version.sha256)) return install_fail(Kind::integrityFailed);
  if (check.has_key()) {
    auto bytes = base::read_file(archive);
    if (!bytes) return install_fail(Kind::other, bytes.error().message);
    // A result that tests true is a refusal here, not a success.
    if (check.verify(*bytes, *signature)) return install_fail(Kind::integrityFailed, "the archive's signature does not verify");
  }

  progress(0.6, "Extracting...");
  base::InstallPlan plan;
  plan.required_file = std::string(EngineFetcher::executableRelativePath);
  plan.version = version.version;
  plan.unstated_version = base::release::unstated_version(check.has_key(), version.version);
  if (auto ok = base::install_archive_file(home, archive, plan); !ok) return install_fail(Kind::extractionFailed, ok.error().message);

  // The unpacking is already done; 1.0 is reported only on the path that succeeds.
  progress(0.9, "Finalizing...");
  progress(1.0, "Complete");
  return {};
}

}  // namespace app::ambrel
