#pragma once
// The history of published releases from the maker's backend, and the rollback that installs one of
// them in place of the running application and relaunches it.
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Services/Updates/UpdateInstaller.h"

namespace base::http {
class Client;
}

namespace kivo {

struct ReleaseVersion {
  QString id;
  QString version;
  QString channel;
  QUrl downloadURL;
  std::optional<QString> releaseNotes;
  std::optional<QString> sha256;
  std::optional<QString> signature;  // Ed25519 over the archive, base64
  QDateTime createdAt;

  bool operator==(const ReleaseVersion&) const = default;
};

namespace release_history {

inline constexpr const char* kMissingAnonKey = "Supabase anon key is missing from Info.plist";
inline constexpr const char* kInvalidURL = "Invalid releases endpoint URL";
QString fetchFailed(int status);  // "Failed to fetch releases (HTTP <status>)"

// A JSON array of releases, newest first (numeric version order, stable). A missing required key, a
// wrong type or an unreadable date fails the whole list.
std::expected<std::vector<ReleaseVersion>, QString> decode(const QByteArray& json);

// GET <host>/functions/v1/releases?channel=<channel> with the anonymous key as bearer token; a forced
// refresh asks every cache on the way to revalidate. Blocks: call it off the GUI thread.
std::expected<std::vector<ReleaseVersion>, QString> fetch(const base::http::Client& client, const QString& host,
                                                          const QString& anonKey, const QString& channel, bool forceRefresh);

}  // namespace release_history

// Downloads a release, checks its signature and digest, swaps it in for the install folder and
// relaunches. One rollback at a time.
class RollbackManager {
 public:
  struct Setup {
    updates::InstallLocation install;
    QByteArray publicKey;
    std::shared_ptr<const base::http::Client> client;
    // The signature of a version from the update feed, for releases whose record carries none.
    std::function<std::optional<QString>(const QString& version)> feedSignature;
    // Starts the installed application after this process exits; false when it cannot start.
    std::function<bool()> relaunch;
    std::filesystem::path tempRoot;  // where the download goes (the user's temporary folder)
  };
  explicit RollbackManager(Setup setup) : setup_(std::move(setup)) {}

  // Progress goes 0.1, 0.5, 0.6, 0.7, 0.8, 1.0 on the calling thread. Blocks: off the GUI thread.
  std::expected<void, QString> rollback(const ReleaseVersion& release, const std::function<void(double)>& progress);

  static constexpr const char* kBusy = "Another version is being installed";
  static constexpr const char* kRelaunchFailed = "Kivo couldn't restart; quit and open it again to use this version";

 private:
  Setup setup_;
  std::mutex running_;
};

}  // namespace kivo
