/*
 * Turns what a user typed as a model name into a directory that holds config.json. resolve trims
 * the text, then tries its in-memory results, a local path, and last the Hugging Face cache under
 * the home folder, where a short alias is first swapped for its full repository name. Only
 * successes are remembered, so a model downloaded after a failed call is found by the next one.
 */
#include "app/ambrel/model_resolver.hpp"

#include <cstdlib>
#include <sys/stat.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace app::ambrel {

namespace fs = std::filesystem;

std::string ModelResolutionError::description() const {
  switch (kind) {
    case Kind::notFound: return "Model '" + text + "' not found. Download it first with: huggingface-cli download " + text;
    case Kind::missingConfig: return "Model directory '" + text + "' is missing config.json";
    case Kind::emptyIdentifier: return "Model identifier cannot be empty";
  }
  return "Model resolution failed";
}

namespace {
const std::map<std::string, std::string>& aliases() {
  static const std::map<std::string, std::string> table = {{"moondream3", "moondream/moondream3-preview"}};
  return table;
}

std::string trim_spaces_tabs(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  // Blank text must leave here: npos would otherwise reach substr as a start position, which
  // throws.
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

bool has_config(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "config.json", ec);
}
}  // namespace

ModelResolver::ModelResolver() {
  // getenv returns null when HOME is unset, and a string must not be built from null. HOME is read
  // only here, so later changes don't move the cache folder.
  const char* home = std::getenv("HOME");
  const fs::path h = base::usable_home_folder(home == nullptr ? "" : home).value_or(fs::path());
  hfCacheDir_ = h / ".cache" / "huggingface" / "hub";
}

std::expected<ResolvedModel, ModelResolutionError> ModelResolver::resolve(const std::string& identifier) {
  const std::string id = trim_spaces_tabs(identifier);
  if (id.empty()) return std::unexpected(ModelResolutionError{ModelResolutionError::Kind::emptyIdentifier});
  // The lower-cased key serves the memory and the alias table; id keeps its case because folder
  // names in the cache do.
  const std::string key = base::ascii_lower(id);
  if (auto it = resolvedCache_.find(key); it != resolvedCache_.end()) return it->second;
  if (auto local = tryLocalPath(id)) return resolvedCache_.emplace(key, std::move(*local)).first->second;
  auto alias = aliases().find(key);
  const std::string repo = alias != aliases().end() ? alias->second : id;
  if (auto cached = tryHuggingFaceCache(repo, id)) return resolvedCache_.emplace(key, std::move(*cached)).first->second;
  return std::unexpected(ModelResolutionError{ModelResolutionError::Kind::notFound, id});
}

std::optional<ResolvedModel> ModelResolver::tryLocalPath(const std::string& id) const {
  fs::path path;
  if (id.starts_with("/")) {
    path = id;
  } else if (id.starts_with("./") || id.starts_with("../")) {
    std::error_code ec;
    // Normalising is purely textual: with /h as current directory, ./a/../b becomes /h/b even if a
    // does not exist.
    path = (fs::current_path(ec) / id).lexically_normal();
    if (ec) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  // A directory without config.json is no match, so resolve goes on to the cache and ends with
  // notFound.
  if (!fs::is_directory(path, ec) || !has_config(path)) return std::nullopt;
  return ResolvedModel{id, path, "local"};
}

std::optional<ResolvedModel> ModelResolver::tryHuggingFaceCache(const std::string& repoId, const std::string& requested) const {
  std::string folder = "models--";
  // org/Model-X becomes models--org--Model-X.
  for (char c : repoId) {
    if (c == '/') folder += "--";
    else folder.push_back(c);
  }
  const fs::path snapshots = hfCacheDir_ / folder / "snapshots";
  std::error_code ec;
  if (!fs::is_directory(snapshots, ec)) return std::nullopt;
  fs::directory_iterator it(snapshots, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> chosen;
  std::optional<fs::file_time_type> chosen_time;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path entry = it->path();
    if (entry.filename().string().starts_with(".")) continue;
    if (!has_config(entry)) continue;
    std::error_code tec;
    const auto t = fs::last_write_time(entry, tec);
    if (tec) {
      // An entry whose time can't be read is only a fallback: chosen_time stays empty, so the
      // first entry with a readable time replaces it.
      if (!chosen) chosen = entry;
      continue;
    }
    if (!chosen_time || t > *chosen_time) {
      chosen = entry;
      chosen_time = t;
    }
  }
  if (!chosen) return std::nullopt;
  return ResolvedModel{requested, *chosen, "hf_cache"};
}

}  // namespace app::ambrel
