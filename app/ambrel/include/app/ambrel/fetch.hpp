#pragma once
// The package's installer of the engine executable: finds it (QEB_LOCAL_BUILD's build, else the
// install folder `~/.ambrel`), or fetches the release manifest from the maker's backend, downloads
// the chosen version's archive, checks its SHA-256 and installs it through base's staged install
// (nothing is written outside the install folder, and a failed install leaves the old one whole).
// Releases come over https only (plain http to a loopback host is allowed for tests).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"

namespace base::http {
class Client;
}

namespace app::ambrel {

struct FetchError {
  enum class Kind : uint8_t {
    manifestFetchFailed,
    versionNotFound,
    downloadFailed,
    integrityCheckFailed,
    extractionFailed,
    binaryNotFound,
    transportFailed,  // the HTTP client's own error, text unchanged
    decodingFailed,   // the manifest's JSON did not decode, the decoder's text
    installFailed,    // the file system refused a step
  };
  Kind kind = Kind::manifestFetchFailed;
  std::string reason;  // or the version for versionNotFound, the expected digest for integrityCheckFailed
  std::vector<std::string> available;
  std::string actual;
  std::string description() const;
};

template <class T>
using FetchResult = std::expected<T, FetchError>;

struct VersionInfo {
  std::string url;
  std::string sha256;
  bool operator==(const VersionInfo&) const = default;
};

struct ReleaseManifest {
  std::string latest;
  std::map<std::string, VersionInfo> versions;
  // Every member is required and must have its type; the error names the first fault.
  static FetchResult<ReleaseManifest> decode(std::string_view json_text);
  std::string encode() const;
};

struct EngineFetcherOptions {
  // Scheme and host of the maker's backend; empty: releases cannot be fetched.
  std::string backendURL;
  std::chrono::milliseconds manifestTimeout{30'000};
  std::chrono::milliseconds downloadTimeout{600'000};
  // A manifest answer's body is read up to this size, no further; an archive up to the archive size cap.
  size_t maxManifestBytes = 4u << 20;
  uint64_t maxArchiveBytes = 4ull << 30;
  // The raw 32-byte Ed25519 key the build carries for engine releases; empty when the build has
  // none, and then no archive can be verified.
  std::string publicKey;
  // Longest wait for another install (of this or another process) to finish.
  std::chrono::milliseconds installLockTimeout{std::chrono::minutes(15)};
};

// An answer's status, and its body when the status is a success.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

class EngineFetcher {
 public:
  static constexpr std::string_view defaultChannel = "stable";
  static constexpr std::string_view executableRelativePath = "bin/vantorel_inference_engine";

  // Rooted at `~/.ambrel`; none without a usable home.
  static std::optional<EngineFetcher> create(EngineFetcherOptions options = {});
  EngineFetcher(std::filesystem::path ambrelHome, EngineFetcherOptions options);

  const std::filesystem::path& ambrelHome() const { return home_; }
  const EngineFetcherOptions& options() const { return options_; }
  FetchResult<std::filesystem::path> getEnginePath() const;
  FetchResult<void> download(const std::string& channel, const std::optional<std::string>& version = std::nullopt) const;
  std::optional<std::string> getInstalledVersion() const;
  // The manifest's latest version when it is newer than the installed one; none on any failure.
  std::optional<std::string> checkForUpdates(const std::string& channel) const;

  FetchResult<ReleaseManifest> fetchManifest(const std::string& channel) const;
  // The manifest's address with its query ("channel", "v", "os", "arch"); none when no backend is
  // set or it is neither https nor plain http to a loopback host.
  std::optional<std::string> manifestRequestURL(const std::string& channel) const;
  // One GET of `url` with the manifest's time limit; a body over maxManifestBytes fails.
  FetchResult<HttpAnswer> requestManifest(const std::string& url) const;
  // One GET of `url` within `timeout`: its status and, for a success, its body handed to `sink`
  // piece by piece. More than `maxBytes` of body fails (downloadFailed "Answer exceeds the size
  // limit"), and so does a sink that returns false (installFailed "Download stopped").
  FetchResult<int> streamGet(const std::string& url, std::chrono::milliseconds timeout, uint64_t maxBytes,
                             const std::function<bool(std::string_view)>& sink) const;
  // The engine home's install lock (`install.lock`, the core's installer takes the same), held
  // while the descriptor lives. The home must exist.
  FetchResult<base::UniqueFd> lockInstall() const;
  FetchResult<std::string> downloadWithProgress(const std::string& url, const std::string& expectedSha256) const;
  FetchResult<void> extractAndInstall(std::string_view archive, const std::string& version) const;

 private:
  FetchResult<HttpAnswer> readWhole(const std::string& url, std::chrono::milliseconds timeout, uint64_t maxBytes) const;

  std::filesystem::path home_;
  EngineFetcherOptions options_;
  std::shared_ptr<base::http::Client> http_;
};

}  // namespace app::ambrel
