/*
 * Keeps the list of engine releases in memory and in a JSON file, and renews it from the backend
 * when it is too old. An answer goes through readManifest, which drops unusable entries and sorts
 * the rest, then replaces the memory copy and the file together. Reading the file back is stricter
 * than reading the manifest: one malformed entry voids it. One mutex guards the list and its fetch
 * time, and is released while a request runs.
 */
#include "app/ambrel/versions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/fs.hpp"
#include "base/url.hpp"

namespace app::ambrel {

namespace fs = std::filesystem;
using nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

// The cache file counts time in seconds from 1 January 2001 00:00:00 UTC.
constexpr double kReferenceEpochSeconds = 978'307'200.0;

std::unexpected<AmbrelManifestError> manifest_fail(AmbrelManifestError::Kind kind, std::string message = {}) {
  return std::unexpected(AmbrelManifestError{kind, std::move(message)});
}

// A scheme, "://" and something after it, without spaces or control characters.
bool looks_like_url(std::string_view s) {
  // The size test refuses a bare scheme: `https` plus the three characters after it makes 5 + 3 =
  // 8, so a text of 8 characters has nothing behind them.
  const auto pieces = base::split_url(s);
  if (!pieces || !pieces->authority || s.size() == pieces->scheme.size() + 3) return false;
  // Compared as unsigned, so bytes of 0x80 and above, as in UTF-8 text, are not taken for control
  // characters.
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

// A null or a value of another type counts as missing, without an error.
std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Absent optional texts are left out, which decode_disk_cache reads back as absent.
std::string encode_disk_cache(const AmbrelVersionList& list, TimePoint at) {
  json versions = json::array();
  for (const auto& v : list.versions) {
    json e = {{"id", v.id}, {"version", v.version}, {"downloadURL", v.downloadURL}};
    if (v.sha256) e["sha256"] = *v.sha256;
    if (v.signature) e["signature"] = *v.signature;
    versions.push_back(std::move(e));
  }
  json doc = {{"versions", std::move(versions)},
              {"timestamp", std::chrono::duration<double>(at.time_since_epoch()).count() - kReferenceEpochSeconds}};
  if (list.latest) doc["latest"] = *list.latest;
  return doc.dump();
}

// Optional members may be missing or null; present ones must have their type. Anything else, a
// torn write or another program's file, reads as no cache.
struct DiskCache {
  AmbrelVersionList list;
  // When the list was fetched, not when the file was read.
  TimePoint at;
};
std::optional<DiskCache> decode_disk_cache(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  // A failed parse gives a discarded value, which is not an object either, so this one test covers
  // both cases.
  if (!doc.is_object()) return std::nullopt;
  auto versions = doc.find("versions");
  auto stamp = doc.find("timestamp");
  if (versions == doc.end() || !versions->is_array() || stamp == doc.end() || !stamp->is_number()) return std::nullopt;
  const double seconds = stamp->get<double>();
  if (!std::isfinite(seconds) || std::abs(seconds) > 1e11) return std::nullopt;
  // False only for a value of the wrong type; a missing or null member returns true and leaves
  // `out` as it was.
  auto optional_member = [](const json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  DiskCache cache;
  if (!optional_member(doc, "latest", cache.list.latest)) return std::nullopt;
  for (const auto& e : *versions) {
    if (!e.is_object()) return std::nullopt;
    AmbrelVersion v;
    // The first pair spells out its type so that the braces after it can take the same one. The
    // pointers let one loop fill three fields of `v`.
    for (auto [key, field] : {std::pair{"id", &v.id}, {"version", &v.version}, {"downloadURL", &v.downloadURL}}) {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    if (!optional_member(e, "sha256", v.sha256) || !optional_member(e, "signature", v.signature)) return std::nullopt;
    cache.list.versions.push_back(std::move(v));
  }
  // Moves the count back to the Unix epoch: a stored 0 becomes 978307200 seconds after 1970.
  cache.at = TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds + kReferenceEpochSeconds)));
  return cache;
}

}  // namespace

std::string AmbrelManifestError::description() const {
  switch (kind) {
    case Kind::fetchFailed: return "Failed to fetch manifest: " + message;
    case Kind::invalidFormat: return "Invalid manifest format: " + message;
    case Kind::invalidURL: return "Invalid manifest URL";
    case Kind::transportFailed:
    case Kind::decodingFailed: return message;
  }
  return message;
}

std::expected<AmbrelVersionList, AmbrelManifestError> readManifest(std::string_view body) {
  json doc;
  // Parsed with exceptions on, unlike the cache file, because the reader's own text becomes the
  // error message.
  try {
    doc = json::parse(body);
  } catch (const json::exception& e) {
    return manifest_fail(AmbrelManifestError::Kind::decodingFailed, e.what());
  }
  if (!doc.is_object()) return manifest_fail(AmbrelManifestError::Kind::invalidFormat, "Response is not JSON object");
  auto versions = doc.find("versions");
  // An entry that is no object refuses the whole manifest; one that merely lacks a usable address
  // is skipped in the loop below.
  if (versions == doc.end() || !versions->is_object() || !std::all_of(versions->begin(), versions->end(), [](const json& e) { return e.is_object(); }))
    return manifest_fail(AmbrelManifestError::Kind::invalidFormat, "Missing 'versions' in manifest");
  AmbrelVersionList list;
  // Not compared with the list, so it can name a version whose entry was dropped.
  list.latest = optional_text(doc, "latest");
  for (auto it = versions->begin(); it != versions->end(); ++it) {
    auto url = optional_text(*it, "url");
    if (!url || !looks_like_url(*url)) continue;
    list.versions.push_back({it.key(), it.key(), std::move(*url), optional_text(*it, "sha256"), optional_text(*it, "signature")});
  }
  // Puts 1.10.0 before 1.9.0, which a plain text comparison would order the other way. Versions
  // that compare equal keep the order they were read in.
  std::stable_sort(list.versions.begin(), list.versions.end(),
                   [](const AmbrelVersion& x, const AmbrelVersion& y) { return compareVersionText(x.version, y.version) > 0; });
  return list;
}

std::optional<fs::path> AmbrelManifestFetcher::defaultDiskCachePath() {
  // A relative or empty value is ignored and the home folder is tried instead.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && fs::path(cache).is_absolute())
    return fs::path(cache) / diskCacheName;
  const char* home = std::getenv("HOME");
  auto usable = base::usable_home_folder(home == nullptr ? "" : home);
  if (!usable) return std::nullopt;
  return *usable / ".cache" / diskCacheName;
}

AmbrelManifestFetcher::AmbrelManifestFetcher(EngineFetcher fetcher, fs::path diskCachePath, Clock clock)
    : fetcher_(std::move(fetcher)), diskCachePath_(std::move(diskCachePath)), clock_(std::move(clock)) {}

// Does not look at age, so the list can be older than cacheTimeout; fetchVersions is where age
// counts.
std::optional<AmbrelVersionList> AmbrelManifestFetcher::getCachedVersions() {
  std::lock_guard lk(mu_);
  if (cached_ && cached_->latest) return cached_;
  auto text = base::read_regular_file(diskCachePath_);
  if (!text) return std::nullopt;
  auto disk = decode_disk_cache(*text);
  if (!disk) return std::nullopt;
  cached_ = disk->list;
  // Carries the file's own time over, so a list saved 100 s ago that names a latest version spares
  // fetchVersions a request for another 200 s.
  lastFetch_ = disk->at;
  // Can be moved out because cached_ received its own copy above.
  return std::move(disk->list);
}

// At an age of 299 s the memory copy is returned, at 300 s a request is made. Two callers may both
// send one, and the answer stored last stays.
std::expected<AmbrelVersionList, AmbrelManifestError> AmbrelManifestFetcher::fetchVersions(bool forceRefresh) {
  {
    std::lock_guard lk(mu_);
    // A clock set back makes the answer look younger, never older: still fresh.
    if (!forceRefresh && cached_ && cached_->latest && lastFetch_ && clock_() - *lastFetch_ < cacheTimeout) return *cached_;
  }
  // The request runs unlocked, so a slow backend never holds up getCachedVersions.
  auto url = fetcher_.manifestRequestURL(std::string(EngineFetcher::defaultChannel));
  if (!url) return manifest_fail(AmbrelManifestError::Kind::invalidURL);
  auto answer = fetcher_.requestManifest(*url);
  if (!answer) {
    // Everything but a transport failure, such as an answer over the size limit, becomes
    // fetchFailed and gets its prefix.
    const bool transport = answer.error().kind == FetchError::Kind::transportFailed;
    return manifest_fail(transport ? AmbrelManifestError::Kind::transportFailed : AmbrelManifestError::Kind::fetchFailed, answer.error().reason);
  }
  if (answer->status != 200) return manifest_fail(AmbrelManifestError::Kind::fetchFailed, "HTTP " + std::to_string(answer->status));
  auto list = readManifest(answer->body);
  if (!list) return list;

  // Held through the file write as well, so when two requests finish together, memory and file are
  // replaced in the same order.
  std::lock_guard lk(mu_);
  // Taken after the answer has arrived, so the wait does not count towards its age; memory and
  // file get the same time.
  const TimePoint now = clock_();
  cached_ = *list;
  lastFetch_ = now;
  // The mirror is a convenience: a folder or write that fails keeps the old file and the answer.
  std::error_code ec;
  base::create_private_directories(diskCachePath_.parent_path(), ec);
  (void)base::write_file_atomic(diskCachePath_, encode_disk_cache(*list, now));
  return list;
}

}  // namespace app::ambrel
