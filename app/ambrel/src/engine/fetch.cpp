/*
 * Turns a release channel into an installed engine in the home's .ambrel folder. A request address
 * is built from the backend setting, the manifest is fetched and decoded, the archive it names is
 * read into memory, its SHA-256 is compared with the manifest's, and the staged installer unpacks
 * it under an install lock. Network reads go through streamGet, which applies the size limit and
 * lets a sink take the body in pieces. The installed version is read back from version.txt, which
 * decides whether an update is offered and whether the latest release would be a step back.
 */
#include "app/ambrel/fetch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "app/ambrel/versions.hpp"
#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "base/staged_install.hpp"
#include "base/text.hpp"

namespace app::ambrel {

namespace fs = std::filesystem;
using nlohmann::json;

// The meaning of `reason` depends on the kind: for versionNotFound it is the version asked for,
// for integrityCheckFailed the expected digest, with the computed one in `actual`.
std::string FetchError::description() const {
  switch (kind) {
    case Kind::manifestFetchFailed: return "Failed to fetch release manifest: " + reason;
    case Kind::versionNotFound: {
      std::string list;
      // The separator goes in front of each name but the first, so 1.0 and 1.1 give "1.0, 1.1".
      for (const auto& v : available) list += (list.empty() ? "" : ", ") + v;
      return "Version " + reason + " not found. Available: " + list;
    }
    case Kind::downloadFailed: return "Download failed: " + reason;
    case Kind::integrityCheckFailed: return "SHA256 verification failed. Expected: " + reason + ", Got: " + actual;
    case Kind::extractionFailed: return "Failed to extract archive: " + reason;
    case Kind::binaryNotFound: return "Engine binary not found after installation";
    case Kind::transportFailed:
    case Kind::decodingFailed:
    case Kind::installFailed: return reason;
  }
  return reason;
}

namespace {
// Fills in only the kind and the reason; errors that carry `available` or `actual` are built where
// they arise.
std::unexpected<FetchError> fail(FetchError::Kind k, std::string reason = {}) { return std::unexpected(FetchError{k, std::move(reason)}); }

// stat follows links, so a link to a regular file counts; a path that cannot be examined counts as
// no file.
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string machine_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}
}  // namespace

// Strict reading: one version without a string `url` and `sha256` refuses the whole manifest,
// whereas readManifest drops an entry without a usable address and goes on. Members not named here
// are ignored.
FetchResult<ReleaseManifest> ReleaseManifest::decode(std::string_view text) {
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  json doc = json::parse(text, nullptr, false);
  auto bad = [](std::string what) { return fail(FetchError::Kind::decodingFailed, "Invalid release manifest: " + what); };
  if (doc.is_discarded()) return bad("not JSON");
  if (!doc.is_object()) return bad("not an object");
  ReleaseManifest m;
  auto latest = doc.find("latest");
  if (latest == doc.end()) return bad("missing field `latest`");
  if (!latest->is_string()) return bad("`latest` is not a string");
  m.latest = latest->get<std::string>();
  auto versions = doc.find("versions");
  if (versions == doc.end()) return bad("missing field `versions`");
  if (!versions->is_object()) return bad("`versions` is not an object");
  for (auto it = versions->begin(); it != versions->end(); ++it) {
    if (!it->is_object()) return bad(fmt::format("version {} is not an object", it.key()));
    VersionInfo info;
    for (const char* key : {"url", "sha256"}) {
      auto f = it->find(key);
      if (f == it->end()) return bad(fmt::format("missing field `{}` for version {}", key, it.key()));
      if (!f->is_string()) return bad(fmt::format("`{}` of version {} is not a string", key, it.key()));
      (std::string_view(key) == "url" ? info.url : info.sha256) = f->get<std::string>();
    }
    m.versions.emplace(it.key(), std::move(info));
  }
  return m;
}

std::string ReleaseManifest::encode() const {
  json v = json::object();
  // A braced list of pairs that each begin with a string becomes a JSON object, not an array; both
  // levels of the document rely on this.
  for (const auto& [name, info] : versions) v[name] = {{"url", info.url}, {"sha256", info.sha256}};
  return json{{"latest", latest}, {"versions", std::move(v)}}.dump();
}

// An unset HOME is passed on as empty text, since a string cannot be made from a null pointer.
// Without a usable home there is no fetcher at all.
std::optional<EngineFetcher> EngineFetcher::create(EngineFetcherOptions options) {
  const char* home = std::getenv("HOME");
  auto usable = base::usable_home_folder(home == nullptr ? "" : home);
  if (!usable) return std::nullopt;
  return EngineFetcher(*usable / ".ambrel", std::move(options));
}

EngineFetcher::EngineFetcher(fs::path home, EngineFetcherOptions options) : home_(std::move(home)), options_(std::move(options)) {
  base::http::Options o;
  // Read from options_, because the parameter has already been moved from. This is the client's
  // general limit; streamGet sets one on each request.
  o.total_timeout = options_.downloadTimeout;
  http_ = std::make_shared<base::http::Client>(std::move(o));
}

// A missing file or one that is not UTF-8 means nothing is installed. Surrounding white space is
// cut, so "1.2.0" with a line end reads as "1.2.0"; an empty file gives an empty text, not none.
std::optional<std::string> EngineFetcher::getInstalledVersion() const {
  auto text = base::read_file(home_ / "version.txt");
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return std::string(base::trim_unicode(*text));
}

// May block on the network and change the home folder: when no executable is found it downloads
// the default channel's latest release.
FetchResult<fs::path> EngineFetcher::getEnginePath() const {
  // A local build wins over the installed engine, but a variable that leads to no regular file is
  // passed over without an error.
  if (const char* local = std::getenv("QEB_LOCAL_BUILD"); local != nullptr && *local != '\0') {
    const fs::path exe = fs::path(local) / executableRelativePath;
    if (is_regular(exe)) return exe;
  }
  const fs::path exe = home_ / executableRelativePath;
  if (is_regular(exe)) return exe;
  if (auto ok = download(std::string(defaultChannel)); !ok) return std::unexpected(ok.error());
  // Looks at the disk again, so a path is returned only for a file that is there.
  if (is_regular(exe)) return exe;
  return fail(FetchError::Kind::binaryNotFound);
}

std::optional<std::string> EngineFetcher::manifestRequestURL(const std::string& channel) const {
  std::string url = options_.backendURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Trailing slashes are gone by now, so a base written with or without them gives the same
  // address.
  url += "/functions/v1/get-release-manifest";
  if (options_.backendURL.empty() || !base::http::https_or_loopback(url)) return std::nullopt;
  // Values are percent-encoded so that a `&` in a channel name cannot begin another parameter.
  // With nothing installed, `v` is "unknown".
  return url + "?channel=" + base::http::percent_encode(channel) + "&v=" + base::http::percent_encode(getInstalledVersion().value_or("unknown")) +
         "&os=linux&arch=" + base::http::percent_encode(machine_arch());
}

// An answer outside 200 to 299 is returned as a plain status with its body unread and the sink
// never called, so callers must check the status even on success.
FetchResult<int> EngineFetcher::streamGet(const std::string& url, std::chrono::milliseconds timeout, uint64_t maxBytes,
                                          const std::function<bool(std::string_view)>& sink) const {
  base::http::Request req;
  req.url = url;
  req.total_timeout = timeout;
  auto resp = http_->send(std::move(req));
  if (!resp) return fail(FetchError::Kind::transportFailed, resp.error().to_string());
  const int status = resp->status();
  if (status < 200 || status > 299) return status;
  uint64_t received = 0;
  std::optional<FetchError> stopped;
  auto read = resp->read_body([&](std::string_view chunk) {
    // Counted before the sink sees the chunk: with a limit of 10, chunks of 6 and 5 bytes deliver
    // the first and stop at the second, as 11 exceeds 10. A body of exactly the limit passes.
    received += chunk.size();
    if (received > maxBytes) stopped = FetchError{FetchError::Kind::downloadFailed, "Answer exceeds the size limit"};
    else if (!sink(chunk)) stopped = FetchError{FetchError::Kind::installFailed, "Download stopped"};
    return !stopped;
  });
  // Looked at before `read`, so the reason for stopping wins over whatever the ended read reports.
  if (stopped) return std::unexpected(std::move(*stopped));
  if (!read) return fail(FetchError::Kind::transportFailed, read.error().to_string());
  return status;
}

// The status is left to the caller: fetchManifest takes any 2xx answer, AmbrelManifestFetcher only
// 200.
FetchResult<HttpAnswer> EngineFetcher::requestManifest(const std::string& url) const {
  return readWhole(url, options_.manifestTimeout, options_.maxManifestBytes);
}

// Collects the body in memory, up to maxBytes; for a status outside 2xx the body stays empty.
FetchResult<HttpAnswer> EngineFetcher::readWhole(const std::string& url, std::chrono::milliseconds timeout, uint64_t maxBytes) const {
  HttpAnswer answer;
  auto status = streamGet(url, timeout, maxBytes, [&](std::string_view chunk) {
    answer.body.append(chunk);
    return true;
  });
  if (!status) return std::unexpected(status.error());
  answer.status = *status;
  return answer;
}

// The caller must keep the returned descriptor for as long as it changes the home folder. That
// folder has to exist first, as the lock file lies in it.
FetchResult<base::UniqueFd> EngineFetcher::lockInstall() const {
  auto fd = base::lock_file(home_ / "install.lock", options_.installLockTimeout);
  if (fd) return std::move(*fd);
  if (fd.error() == ETIMEDOUT) return fail(FetchError::Kind::installFailed, "Another engine install is still running");
  return fail(FetchError::Kind::installFailed, base::os_error_text(fd.error()));
}

FetchResult<ReleaseManifest> EngineFetcher::fetchManifest(const std::string& channel) const {
  auto url = manifestRequestURL(channel);
  if (!url) return fail(FetchError::Kind::manifestFetchFailed, "Invalid URL");
  auto resp = requestManifest(*url);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) return fail(FetchError::Kind::manifestFetchFailed, "Server returned error");
  return ReleaseManifest::decode(resp->body);
}

FetchResult<std::string> EngineFetcher::downloadWithProgress(const std::string& url, const std::string& expected) const {
  // An archive is a program this machine will run: it comes only over an authenticated channel.
  if (!base::http::https_or_loopback(url)) return fail(FetchError::Kind::downloadFailed, "Invalid URL");
  auto resp = readWhole(url, options_.downloadTimeout, options_.maxArchiveBytes);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) return fail(FetchError::Kind::downloadFailed, "Server returned error");
  std::string actual = base::sha256_hex(resp->body);
  // The error carries both digests, expected in `reason` and computed in `actual`, where
  // description() looks for them.
  if (actual != expected) return std::unexpected(FetchError{FetchError::Kind::integrityCheckFailed, expected, {}, std::move(actual)});
  return std::move(resp->body);
}

FetchResult<void> EngineFetcher::extractAndInstall(std::string_view archive, const std::string& version) const {
  if (auto ok = base::ensure_private_dir(home_); !ok) return fail(FetchError::Kind::installFailed, ok.error().message);
  // Held in a local variable until the function returns, so the unpacking below runs under it.
  auto lock = lockInstall();
  if (!lock) return std::unexpected(lock.error());
  base::InstallPlan plan;
  plan.required_file = std::string(executableRelativePath);
  plan.version = version;
  auto ok = base::install_archive(home_, archive, plan);
  if (!ok) return fail(FetchError::Kind::extractionFailed, ok.error().message);
  return {};
}

FetchResult<void> EngineFetcher::download(const std::string& channel, const std::optional<std::string>& version) const {
  auto manifest = fetchManifest(channel);
  if (!manifest) return std::unexpected(manifest.error());
  const std::string target = version.value_or(manifest->latest);
  // Only an unnamed target is held to the installed version: with 1.4.0 installed and 1.3.0 as
  // latest the call is refused, while naming 1.3.0 goes through. An equal version is installed
  // again.
  if (!version) {
    if (auto installed = getInstalledVersion(); installed && compareVersionText(target, *installed) < 0)
      return fail(FetchError::Kind::installFailed, fmt::format("The latest version {} is older than the installed {}: name the version to "
                                                               "roll back to it",
                                                               target, *installed));
  }
  auto entry = manifest->versions.find(target);
  if (entry == manifest->versions.end()) {
    FetchError e{FetchError::Kind::versionNotFound, target};
    for (const auto& [name, info] : manifest->versions) e.available.push_back(name);  // std::map: sorted
    return std::unexpected(std::move(e));
  }
  std::fputs(("\u2192 Downloading " + target + "\n").c_str(), stdout);
  // Flushed so that the line shows before the long download even when standard output is buffered.
  std::fflush(stdout);
  auto bytes = downloadWithProgress(entry->second.url, entry->second.sha256);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = extractAndInstall(*bytes, target); !ok) return ok;
  std::fputs(("\u2713 Installed " + target + "\n").c_str(), stdout);
  std::fflush(stdout);
  return {};
}

// None stands for several cases: nothing installed (no request is then sent), a manifest that
// could not be had, or nothing newer.
std::optional<std::string> EngineFetcher::checkForUpdates(const std::string& channel) const {
  auto installed = getInstalledVersion();
  if (!installed) return std::nullopt;
  auto manifest = fetchManifest(channel);
  // A manifest whose latest is older than what is installed offers no update: a rollback is only
  // ever the user's own choice of a version.
  if (!manifest || compareVersionText(manifest->latest, *installed) <= 0) return std::nullopt;
  return manifest->latest;
}

}  // namespace app::ambrel
