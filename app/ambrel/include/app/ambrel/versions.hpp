#pragma once
// The list of engine releases the settings offer: the release manifest read leniently into
// `AmbrelVersion`s (a bad entry is dropped, not the whole manifest), sorted newest first, kept in
// memory for 300 s and mirrored into a JSON file in the user's cache folder so the last known list
// shows at once after a start, before any request.
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ambrel/fetch.hpp"
#include "base/signed_release.hpp"

namespace app::ambrel {

struct AmbrelVersion {
  std::string id;       // the manifest's key, always equal to `version`
  std::string version;  // the same key
  std::string downloadURL;
  std::optional<std::string> sha256;
  // Ed25519 over the archive's bytes, base64, by the key the build carries for engine releases.
  std::optional<std::string> signature;
  bool operator==(const AmbrelVersion&) const = default;
};

// Version texts compared as a person reads them (base::release::compare_version_text, the order
// every engine installer uses).
inline std::strong_ordering compareVersionText(std::string_view a, std::string_view b) {
  return base::release::compare_version_text(a, b);
}

struct AmbrelVersionList {
  std::vector<AmbrelVersion> versions;  // newest first, unique ids
  std::optional<std::string> latest;
  bool operator==(const AmbrelVersionList&) const = default;
};

struct AmbrelManifestError {
  enum class Kind : uint8_t {
    fetchFailed,    // "Failed to fetch manifest: {message}"
    invalidFormat,  // "Invalid manifest format: {message}"
    invalidURL,     // "Invalid manifest URL"
    transportFailed,  // the HTTP client's own text, unchanged
    decodingFailed,   // the JSON reader's own text, unchanged
  };
  Kind kind = Kind::fetchFailed;
  std::string message;
  std::string description() const;
  bool operator==(const AmbrelManifestError&) const = default;
};

// Reads a manifest answer's body: an object whose "versions" member is an object of objects
// (else invalidFormat "Missing 'versions' in manifest"); entries without a string "url" that looks
// like a URL are dropped; a "sha256", "signature" or "latest" that is not a string counts as absent.
std::expected<AmbrelVersionList, AmbrelManifestError> readManifest(std::string_view body);

class AmbrelManifestFetcher {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::seconds cacheTimeout{300};
  static constexpr std::string_view diskCacheName = "com.vantorel.kivo.ambrel-versions.json";

  // `$XDG_CACHE_HOME` (when absolute), else `~/.cache`, with the cache file's name; none without
  // either.
  static std::optional<std::filesystem::path> defaultDiskCachePath();

  AmbrelManifestFetcher(EngineFetcher fetcher, std::filesystem::path diskCachePath, Clock clock = std::chrono::system_clock::now);

  std::optional<std::string> getInstalledVersion() const { return fetcher_.getInstalledVersion(); }
  // The memory cache when it holds a latest version, else the disk cache's content (which then
  // fills the memory cache); none otherwise. Never sends a request.
  std::optional<AmbrelVersionList> getCachedVersions();
  // The memory cache while it is younger than `cacheTimeout` and holds a latest version, unless
  // forced; otherwise a request, whose answer replaces both caches. Failures leave them alone.
  std::expected<AmbrelVersionList, AmbrelManifestError> fetchVersions(bool forceRefresh = false);

 private:
  EngineFetcher fetcher_;
  std::filesystem::path diskCachePath_;
  Clock clock_;
  std::mutex mu_;
  std::optional<AmbrelVersionList> cached_;
  std::optional<std::chrono::system_clock::time_point> lastFetch_;
};

}  // namespace app::ambrel
