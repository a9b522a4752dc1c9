#pragma once
// The engine's install folder (the engine home, `~/.ambrel` by default) and the fetching of
// releases from the maker's backend: the release manifest, the archive download with retries,
// its SHA-256 check and the staged install (base/staged_install.hpp).
//
// Releases are taken only over https (plain http only to a loopback host, for tests), only for a
// version whose manifest entry names a 64-hex `sha256`, and only for this machine's system and
// processor. They follow the rules every engine installer shares (base/signed_release.hpp) with no
// consent given: the archive must verify under the build's release key with the entry's
// `signature` (base64 Ed25519 over the archive), a build without a key installs nothing, and a
// version older than the installed one is refused. The home is a private folder (0700, owned by this user); download and install run
// under `install.lock` in it, so two processes never install at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ambrel/prompt/error.hpp"
#include "base/signed_release.hpp"
#include "base/staged_install.hpp"

namespace base::http {
class Client;
}

namespace ambrel::engine::fetch {

struct FetcherOptions {
  // Scheme and host of the maker's backend, e.g. "https://api.example.com"; the manifest is at
  // `/functions/v1/get-release-manifest` below it. Empty: releases cannot be fetched.
  std::string backend_url;
  std::chrono::milliseconds manifest_timeout{30'000};
  std::chrono::milliseconds download_timeout{600'000};
  // Longest wait for another process's install to finish.
  std::chrono::milliseconds install_lock_timeout{std::chrono::minutes(15)};
  base::ArchiveLimits limits;
  // The raw 32-byte Ed25519 key releases must verify under: the build's, which the application's
  // installer uses too; empty when the build carries none.
  std::string public_key = base::release::engine_release_key();
};

// True for https URLs, and for plain http ones only to a loopback host (127.0.0.0/8, [::1],
// localhost) without credentials.
bool https_or_loopback(std::string_view url);

// This machine as the manifest names it: "linux", "macos", ...; "x86_64", "aarch64", ...
std::string platform_os();
std::string platform_arch();

class EngineFetcher {
 public:
  // Rooted at `~/.ambrel`; Internal "Cannot determine home directory" without a home.
  static error::Result<EngineFetcher> create(FetcherOptions options = {});
  static EngineFetcher with_home(std::filesystem::path home, FetcherOptions options = {});

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path executable() const;
  const FetcherOptions& options() const { return options_; }

  // Trimmed `version.txt`; none when missing, unreadable or blank.
  std::optional<std::string> get_installed_version() const;
  // QEB_LOCAL_BUILD's executable, else the installed one, else a fresh download and install.
  error::Result<std::filesystem::path> get_engine_path(const std::string& channel,
                                                       const std::optional<std::string>& version) const;
  error::Result<void> download_engine(const std::string& channel, const std::optional<std::string>& version) const;
  error::Result<nlohmann::json> fetch_manifest(const std::string& channel) const;
  error::Result<std::string> download_with_retry(const std::string& url, int attempts) const;
  error::Result<std::string> download_file(const std::string& url) const;
  // Unpacks into a staging folder of the home and swaps it in (see base::install_archive): the
  // archive's own version file, which must agree with `version`, is recorded, else
  // `unstated_version` (the label when not set).
  error::Result<void> extract_and_install(std::string_view archive, const std::string& version,
                                          std::optional<std::string> unstated_version = std::nullopt) const;

 private:
  EngineFetcher(std::filesystem::path home, FetcherOptions options);
  std::filesystem::path home_;
  FetcherOptions options_;
  // Made on first use: most leases never fetch anything.
  const base::http::Client& client() const;
  struct LazyClient {
    std::once_flag once;
    std::shared_ptr<base::http::Client> client;
  };
  std::shared_ptr<LazyClient> client_ = std::make_shared<LazyClient>();  // shared by copies
};

}  // namespace ambrel::engine::fetch
