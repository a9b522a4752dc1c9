#include "ambrel/engine/fetch.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>

#include "ambrel/engine/engine_exe.hpp"
#include "ambrel/engine/ipc_client.hpp"
#include "ambrel/engine/lifecycle.hpp"
#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/signed_release.hpp"
#include "base/text.hpp"

namespace ambrel::engine::fetch {

using error::Error;
using error::Kind;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "ambrel::engine::fetch";
constexpr std::string_view kManifestPath = "/functions/v1/get-release-manifest";

std::string status_text(int status) {
  std::string_view phrase;
  switch (status) {
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    default: break;
  }
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The engine home's install lock, the same file and flock the application's installer takes.
error::Result<base::UniqueFd> lock_file(const fs::path& path, std::chrono::milliseconds timeout) {
  auto fd = base::lock_file(path, timeout);
  if (!fd) return std::unexpected(lifecycle::lock_timeout_failure(fd.error(), timeout).error());
  return std::move(*fd);
}
}  // namespace

bool https_or_loopback(std::string_view url) { return base::http::https_or_loopback(url); }

std::string platform_os() {
#if defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string platform_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "arm64") return "aarch64";
  if (m == "amd64") return "x86_64";
  return m;
}

EngineFetcher::EngineFetcher(fs::path home, FetcherOptions options) : home_(std::move(home)), options_(std::move(options)) {}

const base::http::Client& EngineFetcher::client() const {
  std::call_once(client_->once, [this] {
    base::http::Options o;
    o.total_timeout = options_.download_timeout;
    client_->client = std::make_shared<base::http::Client>(std::move(o));
  });
  return *client_->client;
}

error::Result<EngineFetcher> EngineFetcher::create(FetcherOptions options) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !fs::path(home).is_absolute())
    return error::fail(Kind::Internal, {"Cannot determine home directory"});
  return EngineFetcher(fs::path(home) / ".ambrel", std::move(options));
}

EngineFetcher EngineFetcher::with_home(fs::path home, FetcherOptions options) {
  return EngineFetcher(std::move(home), std::move(options));
}

fs::path EngineFetcher::executable() const { return home_ / "bin" / kEngineExecutableName; }

std::optional<std::string> EngineFetcher::get_installed_version() const {
  auto text = base::read_file(home_ / "version.txt");
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  const std::string_view t = base::trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

error::Result<fs::path> EngineFetcher::get_engine_path(const std::string& channel,
                                                       const std::optional<std::string>& version) const {
  if (auto local = local_build_executable()) {
    base::log::debug(kTarget, "Using local QEB build: {}", base::debug_quoted(local->string()));
    return *local;
  }
  // A home that others could write to could hold anybody's program: it is checked before use.
  if (auto ok = ipc::ensure_private_dir(home_); !ok) return std::unexpected(ok.error());
  if (is_regular(executable())) return executable();
  auto lock = lock_file(home_ / "install.lock", options_.install_lock_timeout);
  if (!lock) return std::unexpected(lock.error());
  // Another process may have installed it while this one waited for the lock.
  if (!is_regular(executable())) {
    if (auto ok = download_engine(channel, version); !ok) return std::unexpected(ok.error());
  }
  if (!is_regular(executable())) return error::fail(Kind::Network, {"Download completed but binary not found"});
  return executable();
}

error::Result<nlohmann::json> EngineFetcher::fetch_manifest(const std::string& channel) const {
  if (options_.backend_url.empty())
    return error::fail(Kind::InvalidManifest, {"Failed to fetch manifest: no release server is configured"});
  std::string url = options_.backend_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += kManifestPath;
  if (!https_or_loopback(url)) return error::fail(Kind::InvalidManifest, {fmt::format("Failed to fetch manifest: refusing {}", url)});
  const std::string installed = get_installed_version().value_or("unknown");
  url += "?channel=" + base::http::percent_encode(channel) + "&v=" + base::http::percent_encode(installed) +
         "&os=" + base::http::percent_encode(platform_os()) + "&arch=" + base::http::percent_encode(platform_arch());
  base::http::Request req;
  req.url = url;
  req.total_timeout = options_.manifest_timeout;
  auto resp = client().fetch(std::move(req));
  if (!resp) return error::fail(Kind::InvalidManifest, {fmt::format("Failed to fetch manifest: {}", resp.error().to_string())});
  if (resp->status < 200 || resp->status > 299)
    return error::fail(Kind::InvalidManifest, {fmt::format("Server returned {}", status_text(resp->status))});
  nlohmann::json doc = nlohmann::json::parse(resp->body, nullptr, false);
  if (doc.is_discarded()) return error::fail(Kind::InvalidManifest, {"Invalid manifest format: not JSON"});
  return doc;
}

error::Result<void> EngineFetcher::download_engine(const std::string& channel, const std::optional<std::string>& requested) const {
  auto manifest = fetch_manifest(channel);
  if (!manifest) return std::unexpected(manifest.error());
  const nlohmann::json& m = *manifest;
  std::string version;
  if (requested) {
    version = *requested;
  } else {
    if (!m.is_object() || !m.contains("latest") || !m["latest"].is_string())
      return error::fail(Kind::InvalidManifest, {fmt::format("No latest version defined for {} channel", channel)});
    version = m["latest"].get<std::string>();
  }
  if (!m.is_object() || !m.contains("versions") || !m["versions"].is_object())
    return error::fail(Kind::InvalidManifest, {"Missing versions in manifest"});
  const auto& versions = m["versions"];
  auto entry = versions.find(version);
  if (entry == versions.end()) {
    std::string available;
    for (auto it = versions.begin(); it != versions.end(); ++it) {
      if (!available.empty()) available += ", ";
      available += it.key();
    }
    return error::fail(Kind::InvalidManifest,
                       {fmt::format("Version {} not found in {} channel. Available: {}", version, channel, available)});
  }
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string())
    return error::fail(Kind::InvalidManifest, {fmt::format("No download URL for version {}", version)});
  // An archive that cannot be checked is never installed.
  if (!entry->contains("sha256") || !(*entry)["sha256"].is_string() || !is_hex64((*entry)["sha256"].get<std::string>()))
    return error::fail(Kind::InvalidManifest, {fmt::format("No valid sha256 for version {}", version)});
  // The release rules of every engine installer; nobody is asked here, so an older version and
  // one this build cannot verify are never installed by this download.
  const base::release::ReleaseCheck check(options_.public_key);
  const auto installed = get_installed_version();
  if (auto refused = check.admit(version, installed, {})) {
    if (*refused == base::release::Refusal::OlderVersion)
      return error::fail(Kind::InvalidManifest, {fmt::format("Version {} is older than the installed {}", version, *installed)});
    return error::fail(Kind::Other, {fmt::format("This build carries no key to verify engine releases, so version {} is not installed", version)});
  }
  const auto signature_text = entry->contains("signature") && (*entry)["signature"].is_string()
                                  ? std::optional<std::string>((*entry)["signature"].get<std::string>())
                                  : std::nullopt;
  auto signature = check.signature(signature_text);
  if (!signature) return error::fail(Kind::InvalidManifest, {fmt::format("No valid signature for version {}", version)});
  const std::string url = (*entry)["url"].get<std::string>();
  const std::string expected = (*entry)["sha256"].get<std::string>();
  base::log::info(kTarget, "Downloading QEB version {}", version);
  auto bytes = download_with_retry(url, 3);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string actual = base::sha256_hex(*bytes);
  if (actual != expected) return error::fail(Kind::Integrity, {expected, actual});
  if (check.verify(*bytes, *signature))
    return error::fail(Kind::Other, {fmt::format("The archive of version {} does not verify with the release key", version)});
  if (auto ok = extract_and_install(*bytes, version, base::release::unstated_version(check.has_key(), version)); !ok) return ok;
  base::log::info(kTarget, "Installed QEB version {}", get_installed_version().value_or(version));
  return {};
}

error::Result<std::string> EngineFetcher::download_with_retry(const std::string& url, int attempts) const {
  if (attempts <= 0) return error::fail(Kind::Network, {"Download failed after maximum retries"});
  // A refused address stays refused: no retries for it.
  if (!https_or_loopback(url)) return download_file(url);
  for (int n = 1;; ++n) {
    auto r = download_file(url);
    if (r || n >= attempts) return r;
    base::log::warn(kTarget, "Download attempt {} failed: {}, retrying...", n, r.error().display());
  }
}

error::Result<std::string> EngineFetcher::download_file(const std::string& url) const {
  if (!https_or_loopback(url)) return error::fail(Kind::Network, {fmt::format("Refusing to download over plain http: {}", url)});
  base::http::Request req;
  req.url = url;
  auto resp = client().send(std::move(req));
  if (!resp) return error::fail(Error::http(resp.error().to_string()));
  if (resp->status() < 200 || resp->status() > 299)
    return error::fail(Kind::Network, {fmt::format("HTTP {}", status_text(resp->status()))});
  std::string body;
  bool too_big = false;
  auto read = resp->read_body([&](std::string_view chunk) {
    if (body.size() + chunk.size() > options_.limits.max_total_bytes) {
      too_big = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (too_big) return error::fail(Kind::Network, {"Download exceeds the size limit"});
  if (!read) return error::fail(Error::http(read.error().to_string()));
  return body;
}

error::Result<void> EngineFetcher::extract_and_install(std::string_view archive, const std::string& version,
                                                       std::optional<std::string> unstated_version) const {
  if (auto ok = ipc::ensure_private_dir(home_); !ok) return ok;
  base::InstallPlan plan;
  plan.required_file = std::string("bin/") + kEngineExecutableName;
  plan.version = version;
  plan.unstated_version = std::move(unstated_version);
  plan.limits = options_.limits;
  auto r = base::install_archive(home_, archive, plan);
  if (!r) {
    if (r.error().kind == base::InstallError::Kind::Extract) return error::fail(Kind::Extract, {r.error().message});
    return error::fail(Kind::Io, {r.error().message});
  }
  return {};
}

}  // namespace ambrel::engine::fetch
