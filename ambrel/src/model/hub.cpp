#include "ambrel/model/hub.hpp"

#include <cstdlib>
#include <fmt/core.h>
#include <sys/stat.h>

#include "ambrel/engine/fetch.hpp"
#include "base/fs.hpp"
#include "base/http_client.hpp"

namespace ambrel::model {

namespace fs = std::filesystem;

namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

bool valid_part(std::string_view part) {
  if (part.empty() || part.size() > 96 || part.find("..") != std::string_view::npos) return false;
  if (!std::isalnum(static_cast<unsigned char>(part.front()))) return false;
  for (char c : part) {
    if (!name_char(c)) return false;
  }
  return true;
}

// A relative file name inside a repository: parts of name characters, no "." or ".." parts.
bool valid_file(std::string_view file) {
  if (file.empty() || file.size() > 512 || file.front() == '/') return false;
  size_t start = 0;
  while (start <= file.size()) {
    const size_t end = std::min(file.find('/', start), file.size());
    const std::string_view part = file.substr(start, end - start);
    if (part.empty() || part == "." || part.find("..") != std::string_view::npos) return false;
    for (char c : part) {
      if (!name_char(c)) return false;
    }
    start = end + 1;
  }
  return true;
}

std::optional<fs::path> default_cache() {
  if (const char* c = std::getenv("HF_HUB_CACHE"); c && fs::path(c).is_absolute()) return fs::path(c);
  if (const char* h = std::getenv("HF_HOME"); h && fs::path(h).is_absolute()) return fs::path(h) / "hub";
  if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
    return fs::path(home) / ".cache" / "huggingface" / "hub";
  return std::nullopt;
}

}  // namespace

bool valid_repo_id(std::string_view id) {
  const size_t slash = id.find('/');
  if (slash == std::string_view::npos) return valid_part(id);
  return valid_part(id.substr(0, slash)) && valid_part(id.substr(slash + 1));
}

bool valid_revision(std::string_view revision) { return valid_part(revision); }

HubClient::HubClient(HubOptions options) : options_(std::move(options)) {
  base::http::Options o;
  o.total_timeout = options_.timeout;
  o.max_redirects = 5;  // the hub hands large files over to its storage hosts
  http_ = std::make_shared<base::http::Client>(std::move(o));
}

std::expected<HubClient, std::string> HubClient::create(HubOptions options) {
  if (options.cache_dir.empty()) {
    auto c = default_cache();
    if (!c) return std::unexpected("Cannot determine the hub cache folder");
    options.cache_dir = *c;
  }
  while (!options.endpoint.empty() && options.endpoint.back() == '/') options.endpoint.pop_back();
  if (!engine::fetch::https_or_loopback(options.endpoint)) return std::unexpected(fmt::format("Refusing hub endpoint {}", options.endpoint));
  if (!valid_revision(options.revision)) return std::unexpected(fmt::format("Invalid revision: {}", options.revision));
  return HubClient(std::move(options));
}

std::expected<fs::path, std::string> HubClient::get(std::string_view repo, std::string_view file) const {
  if (!valid_repo_id(repo)) return std::unexpected(fmt::format("Invalid repository id: {}", repo));
  std::string folder = "models--";
  for (char c : repo) {
    if (c == '/') folder += "--";
    else folder += c;
  }
  const fs::path snapshot = options_.cache_dir / folder / "snapshots" / options_.revision;
  if (file == ".") {
    std::error_code ec;
    fs::create_directories(snapshot, ec);
    if (ec) return std::unexpected(ec.message());
    return snapshot;
  }
  if (!valid_file(file)) return std::unexpected(fmt::format("Invalid file name: {}", file));
  const fs::path target = snapshot / fs::path(file);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return target;

  base::http::Request req;
  req.url = fmt::format("{}/{}/resolve/{}/{}", options_.endpoint, repo, options_.revision, file);
  if (options_.token) req.headers.push_back({"Authorization", "Bearer " + *options_.token});
  auto resp = http_->fetch(std::move(req));
  if (!resp) return std::unexpected(resp.error().to_string());
  if (resp->status == 404) return std::unexpected(fmt::format("{} not found in {}", file, repo));
  if (resp->status < 200 || resp->status > 299) return std::unexpected(fmt::format("HTTP status {} for {}", resp->status, file));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto ok = base::write_file_atomic(target, resp->body, 0644); !ok) return std::unexpected(ok.error().message);
  return target;
}

}  // namespace ambrel::model
