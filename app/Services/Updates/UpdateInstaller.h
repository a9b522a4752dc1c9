#pragma once
// The steps shared by the updater and the rollback: an update archive is trusted only when its
// Ed25519 signature over the archive bytes verifies with the build's public key (and its digest,
// when one is given, matches); it is unpacked with the archive checks into a staging folder beside
// the install folder, and the bundle it holds replaces the install folder in place, the old one kept
// beside it until the new one is there and put back on failure.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace base::http {
class Client;
}

namespace kivo::updates {

// "[Updates] " + text as one line on standard output.
void logLine(const QString& text);

inline constexpr const char* kInvalidArchive = "Invalid update archive";
inline constexpr const char* kExtractionFailed = "Failed to extract update";
inline constexpr const char* kReplacementFailed = "Failed to replace application";
inline constexpr const char* kDownloadFailed = "Failed to download version";
inline constexpr const char* kNotNewer = "The update is not newer than this version";

// The most an update download may be, whatever its feed declares.
inline constexpr uint64_t kMaxArchiveBytes = 2ull << 30;

// Downloads an https (or loopback http) URL into `file`, at most `maxBytes`; a status other than 200
// or a longer answer is "Failed to download version" (a longer answer's file removed), a transport
// failure its own text.
std::expected<void, QString> downloadTo(const base::http::Client& client, const std::string& url,
                                        const std::filesystem::path& file, uint64_t maxBytes = kMaxArchiveBytes);

// A folder removed with all its content when this goes out of scope, unless released.
struct ScopedFolder {
  std::filesystem::path dir;
  ~ScopedFolder();
  void release() { dir.clear(); }
};

// Where the application lives: the folder it was installed into (the bundle) and the executable's
// path inside it.
struct InstallLocation {
  std::filesystem::path folder;
  std::filesystem::path executable;  // relative to `folder`
};
// The running executable's folder and name.
InstallLocation runningInstall();
// Whether this user may replace the folder: it and the folder holding it are writable. An install
// owned by the system's package manager is not, and is only checked, never replaced.
bool isReplaceable(const std::filesystem::path& folder);

// The signature (base64) must verify over the file's bytes with `publicKey` (raw 32 bytes); a given
// digest must equal the file's SHA-256 in any letter case. Failure: "Invalid update archive".
std::expected<void, QString> verifyArchive(const std::filesystem::path& archive, const QByteArray& publicKey,
                                           const QString& signature, const std::optional<QString>& sha256 = std::nullopt);

// A bundle unpacked beside the install folder, waiting to be swapped in. Removes its staging folder
// when dropped.
class StagedBundle {
 public:
  StagedBundle() = default;
  explicit StagedBundle(std::filesystem::path staging, std::filesystem::path bundle)
      : staging_(std::move(staging)), bundle_(std::move(bundle)) {}
  StagedBundle(StagedBundle&& other) noexcept;
  StagedBundle& operator=(StagedBundle&& other) noexcept;
  ~StagedBundle();
  const std::filesystem::path& bundle() const { return bundle_; }
  bool empty() const { return bundle_.empty(); }

 private:
  std::filesystem::path staging_;
  std::filesystem::path bundle_;
};

// Unpacks the archive next to `install.folder` and finds the bundle: a folder at the archive's top
// level holding the executable at the same relative path. A refused archive or no such folder:
// "Invalid update archive"; an unreadable one: "Failed to extract update".
std::expected<StagedBundle, QString> stageBundle(const std::filesystem::path& archive, const InstallLocation& install);

// The version the bundle itself states: "CFBundleShortVersionString" of the information dictionary
// beside its executable ("AppInfo.json", as the running build carries it). A bundle that states
// none: "Invalid update archive".
std::expected<QString, QString> bundleVersion(const StagedBundle& staged, const InstallLocation& install);

// Puts the staged bundle in place of the install folder: a stale backup is removed, the folder moved
// to "<name>_backup" beside it, the bundle moved in (else the backup is moved back: "Failed to
// replace application"), the backup removed.
std::expected<void, QString> swapBundle(StagedBundle& staged, const std::filesystem::path& installFolder);

}  // namespace kivo::updates
