#pragma once
// Installs a chosen engine release into the engine home: the archive streams into a file in a
// private folder inside the home while its SHA-256 is computed, is checked against the version's
// digest (64 hexadecimal digits, either case) and its Ed25519 signature with the key the build
// carries (the manifest's digest alone proves nothing: it comes with the archive's address from the
// same unsigned answer), and goes through base's staged install, which keeps the old engine on any
// failure and writes `version.txt` last. A build without a key, and a version older than the
// installed one, install only with the user's consent. The download folder is removed on every
// path. One install at a time across threads and processes (the home's `install.lock`).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/ambrel/fetch.hpp"
#include "app/ambrel/versions.hpp"

namespace app::ambrel {

struct AmbrelInstallError {
  enum class Kind : uint8_t {
    downloadFailed,    // "Failed to download engine"
    integrityFailed,   // "Integrity check failed", or "Integrity check failed: {reason}"
    olderVersion,      // the version is older than the installed one (reason: the installed)
    unverified,        // the build carries no key to verify the archive with
    extractionFailed,  // "Failed to extract archive: {reason}"
    other,             // the failing step's own text
  };
  Kind kind = Kind::other;
  std::string reason;
  std::string version;  // the version being installed
  std::string description() const;
};

// What the user agreed to after being told: to go back to an older version, to install an archive
// that this build cannot verify.
struct InstallConsent {
  bool olderVersion = false;
  bool unverified = false;
};

// Called with a fraction and a short status: 0.1 "Downloading...", 0.5 "Verifying...",
// 0.6 "Extracting...", 0.9 "Finalizing...", 1.0 "Complete"; on the installing thread.
using InstallProgress = std::function<void(double fraction, std::string_view status)>;

class AmbrelEngineInstaller {
 public:
  explicit AmbrelEngineInstaller(EngineFetcher fetcher) : fetcher_(std::move(fetcher)) {}
  std::expected<void, AmbrelInstallError> install(const AmbrelVersion& version, const InstallProgress& progress,
                                                  InstallConsent consent = {}) const;

 private:
  EngineFetcher fetcher_;
};

}  // namespace app::ambrel
