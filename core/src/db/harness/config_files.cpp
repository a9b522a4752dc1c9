#include "core/db/harness/config_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "base/fs.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "common.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/harness/toml_keys.hpp"

namespace kivo::db::harness {

namespace fs = std::filesystem;
using detail::is_blank;

namespace {

// Each write reads, changes and rewrites a whole file; two at once would lose one change. Threads
// of this process wait on the mutex, other processes on the lock file (see FileLock).
std::mutex g_write_mutex;

// An advisory lock on "<file>.lock" beside a configuration file, held for one read-modify-write so
// that writers in other processes wait instead of overwriting each other's change. A folder that
// does not exist holds no file to protect: nothing is locked then.
class FileLock {
 public:
  static HvExpected<FileLock> take(const fs::path& file) {
    const fs::path lock_path = file.string() + ".lock";
    FileLock lock;
    lock.fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.fd_) {
      if (errno == ENOENT) return lock;
      return hv_message("Lock harness config error (" + lock_path.string() + "): " + base::os_error_text(errno));
    }
    while (::flock(lock.fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return hv_message("Lock harness config error (" + lock_path.string() + "): " + base::os_error_text(errno));
    }
    return lock;
  }

 private:
  base::UniqueFd fd_;  // closing it releases the lock
};

std::string home_from_passwd() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) != 0 || result == nullptr || result->pw_dir == nullptr)
    return {};
  return result->pw_dir;
}

// True when `inner` lies strictly below `root` (both canonical), compared component by component.
bool strictly_inside(const fs::path& inner, const fs::path& root) {
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (i == inner.end() || *i != *r) return false;
  }
  for (; i != inner.end(); ++i)
    if (!i->empty()) return true;
  return false;
}

std::unexpected<HvError> outside(const fs::path& path) {
  return hv_fail(HvError::invalid_argument("Harness config path is outside the allowed folders: " + path.string()));
}

// The canonical form of `path` when it lies inside one of the allowed folders. Links are followed
// as far as the path exists; the rest is normalised lexically, so `..` cannot climb out unseen.
HvExpected<fs::path> confine(const fs::path& path, const HarnessConfigFolders& folders) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return outside(path);
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return outside(path);
  for (const fs::path& root : folders.allowed) {
    if (root.empty() || !root.is_absolute()) continue;
    const fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (ec) continue;
    if (strictly_inside(canonical, canonical_root)) return canonical;
  }
  return outside(path);
}

struct FileText {
  bool exists = false;
  std::string text;
};

// The file's text; a file whose metadata cannot be read counts as missing.
HvExpected<FileText> read_config_text(const fs::path& path, size_t max_bytes) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return FileText{};
  auto text = base::read_regular_file(path, max_bytes);
  if (!text) return hv_message("Read harness config error (" + path.string() + "): " + text.error().message);
  if (!base::is_valid_utf8(*text))
    return hv_message("Read harness config error (" + path.string() + "): stream did not contain valid UTF-8");
  return FileText{true, std::move(*text)};
}

HvExpected<Json> parse_json_document(const fs::path& path, std::string_view text) {
  auto doc = base::json::read_text(text, [](const base::json::Node& n) -> base::json::ReadResult<Json> { return base::json::to_value(n); });
  if (!doc) return hv_message("Parse JSON harness config error (" + path.string() + "): " + doc.error().to_string());
  return std::move(*doc);
}

HvExpected<toml::table> parse_toml_document(const fs::path& path, std::string_view text) {
  try {
    return toml::parse(text, path.string());
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return hv_message("Parse TOML harness config error (" + path.string() + "): " + std::string(e.description()) + " at line " +
                      std::to_string(where.line) + " column " + std::to_string(where.column));
  }
}

std::unexpected<HvError> unsupported(const std::string& format, const std::string& harness_id) {
  return hv_fail(HvError::invalid_argument("Unsupported harness config format '" + format + "' for " + harness_id));
}

// A rewritten file ends with a newline exactly when the old one did, so an edit changes only the
// lines of the key it sets.
std::string with_old_ending(std::string text, const FileText& old) {
  if (old.exists && old.text.ends_with('\n') && !text.ends_with('\n')) text += '\n';
  return text;
}

HvExpected<void> write_config_text(const fs::path& path, const std::string& text) {
  // A file that holds API keys may have been made private; the rewrite keeps its permissions.
  mode_t mode = 0600;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (auto r = base::write_file_atomic(path, text, mode); !r)
    return hv_message("Write harness config error (" + path.string() + "): " + r.error().message);
  return {};
}

}  // namespace

HarnessConfigFolders own_folders(const std::string& harness_id, const HarnessConfigFolders& folders) {
  HarnessConfigFolders own = folders;
  own.allowed.clear();
  // An id that could name something else than one folder grants none.
  if (harness_id.empty() || harness_id.find('/') != std::string::npos || harness_id.starts_with('.')) return own;
  // The folders each program Kivo drives keeps its own settings in, beside the one named after it.
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kKnown = {
      {"claude-code", {".claude"}}, {"opencode", {".config/opencode", ".opencode"}}};
  for (const fs::path& root : folders.allowed) {
    if (root.empty()) continue;
    if (root == folders.home) {
      own.allowed.push_back(root / ("." + harness_id));
      own.allowed.push_back(root / ".config" / harness_id);
      for (const auto& [id, extra] : kKnown)
        if (id == harness_id)
          for (std::string_view e : extra) own.allowed.push_back(root / e);
    } else {
      own.allowed.push_back(root / harness_id);  // the configuration base folder
      if (harness_id == "claude-code") own.allowed.push_back(root / "claude");
    }
  }
  if (harness_id == "zeroclaw")
    if (auto dir = zeroclaw_config_dir(folders.home)) own.allowed.push_back(*dir);
  if (harness_id == "codex") {
    if (const char* codex_home = std::getenv("CODEX_HOME"); codex_home != nullptr)
      if (auto c = base::usable_home_folder(codex_home)) own.allowed.push_back(*c);
  }
  return own;
}

namespace {
// "~" and a leading "~/" become the home folder, as the program's tilde expansion does ("~user"
// stays as it is).
fs::path expand_tilde(const std::string& path, const fs::path& home) {
  if (home.empty()) return fs::path(path);
  if (path == "~") return home;
  if (path.starts_with("~/")) return home / path.substr(2);
  return fs::path(path);
}
// The folder holding config.toml for a data folder the environment names: the data folder itself
// when the file is there, else "<parent>/.zeroclaw" when the file is there or the data folder is
// named "data" or "workspace", else the data folder.
fs::path config_dir_for_data(const fs::path& data) {
  std::error_code ec;
  if (fs::exists(data / "config.toml", ec)) return data;
  if (data.has_parent_path() && data.parent_path() != data) {
    const fs::path legacy = data.parent_path() / ".zeroclaw";
    if (fs::exists(legacy / "config.toml", ec)) return legacy;
    if (data.filename() == "data" || data.filename() == "workspace") return legacy;
  }
  return data;
}
std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<fs::path> zeroclaw_config_dir(const fs::path& home) {
  // ZEROCLAW_CONFIG_DIR, trimmed; then ZEROCLAW_DATA_DIR (blank counts as unset, the value itself is
  // not trimmed); then the older ZEROCLAW_WORKSPACE (only empty counts as unset).
  if (auto dir = utf8_env("ZEROCLAW_CONFIG_DIR")) {
    const std::string d(base::trim_unicode(*dir));
    if (!d.empty()) return expand_tilde(d, home);
  }
  if (auto data = utf8_env("ZEROCLAW_DATA_DIR"); data && !base::trim_unicode(*data).empty())
    return config_dir_for_data(expand_tilde(*data, home));
  if (auto workspace = utf8_env("ZEROCLAW_WORKSPACE"); workspace && !workspace->empty())
    return config_dir_for_data(expand_tilde(*workspace, home));
  return std::nullopt;
}

HarnessConfigFolders HarnessConfigFolders::from_environment() {
  HarnessConfigFolders f;
  const char* home = std::getenv("HOME");
  // A home of "/" (or a relative one) would let a harness row name any file: it grants nothing.
  if (auto h = base::usable_home_folder(home != nullptr && *home != '\0' ? std::string(home) : home_from_passwd())) {
    f.home = *h;
    f.allowed.push_back(*h);
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr) {
    if (auto x = base::usable_home_folder(xdg)) f.allowed.push_back(*x);
  }
  return f;
}

HvExpected<HarnessConfigLocation> harness_config_location(KivoDb& db, const std::string& harness_id, const HarnessConfigFolders& folders) {
  auto harness = get_harness(db, harness_id);
  if (!harness) return std::unexpected(harness.error());
  if (!*harness) return hv_message("Harness not found: " + harness_id);
  const auto& h = **harness;
  if (!h.config_file_path || is_blank(*h.config_file_path)) return hv_message("Harness '" + harness_id + "' is missing config_file_path");
  if (!h.config_format || is_blank(*h.config_format)) return hv_message("Harness '" + harness_id + "' is missing config_format");

  const std::string& stored = *h.config_file_path;
  fs::path path = expand_tilde(stored, folders.home);
  // ZeroClaw's file is where the program itself looks for it.
  if (harness_id == "zeroclaw")
    if (auto dir = zeroclaw_config_dir(folders.home)) path = *dir / path.filename();
  auto confined = confine(path, own_folders(harness_id, folders));
  if (!confined) return std::unexpected(confined.error());
  return HarnessConfigLocation{std::move(*confined), base::ascii_lower(*h.config_format)};
}

HvExpected<FlatConfig> read_harness_config(KivoDb& db, const std::string& harness_id, const HarnessConfigFolders& folders) {
  auto location = harness_config_location(db, harness_id, folders);
  if (!location) return std::unexpected(location.error());
  const fs::path& path = location->path;
  auto file = read_config_text(path, folders.max_file_bytes);
  if (!file) return std::unexpected(file.error());
  FlatConfig out;
  if (!file->exists || is_blank(file->text)) return out;

  Json root;
  if (location->format == "json") {
    auto doc = parse_json_document(path, file->text);
    if (!doc) return std::unexpected(doc.error());
    root = std::move(*doc);
  } else if (location->format == "toml") {
    auto doc = parse_toml_document(path, file->text);
    if (!doc) return std::unexpected(doc.error());
    root = toml_to_json(*doc);
  } else {
    return unsupported(location->format, harness_id);
  }
  if (!root.is_object()) return hv_message("Harness config root must be an object/table: " + path.string());
  flatten_json_with_dot_notation(root, "", out);
  return out;
}

HvExpected<void> write_harness_config_setting(KivoDb& db, const std::string& harness_id, std::string_view key, std::string_view value_json,
                                              const HarnessConfigFolders& folders) {
  if (is_blank(key)) return hv_fail(HvError::invalid_argument("Harness config key cannot be empty"));
  auto value = base::json::read_text(value_json, [](const base::json::Node& n) -> base::json::ReadResult<Json> { return base::json::to_value(n); });
  if (!value) return hv_fail(HvError::invalid_argument("Invalid harness config setting value: " + value.error().to_string()));

  auto location = harness_config_location(db, harness_id, folders);
  if (!location) return std::unexpected(location.error());
  const fs::path& path = location->path;
  if (const fs::path dir = path.parent_path(); !dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return hv_message("Create harness config directory error (" + dir.string() + "): " + base::os_error_text(ec.value()));
  }

  std::lock_guard lock(g_write_mutex);
  auto file_lock = FileLock::take(path);
  if (!file_lock) return std::unexpected(file_lock.error());
  auto file = read_config_text(path, folders.max_file_bytes);
  if (!file) return std::unexpected(file.error());
  const bool has_content = file->exists && !is_blank(file->text);

  std::string text;
  if (location->format == "json") {
    Json root = Json::object();
    if (has_content) {
      auto doc = parse_json_document(path, file->text);
      if (!doc) return std::unexpected(doc.error());
      root = std::move(*doc);
    }
    if (!root.is_object()) return hv_message("Harness config root must be an object: " + path.string());
    if (auto r = set_json_path_value(root, key, std::move(*value)); !r) return r;
    try {
      text = root.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
      return hv_message(std::string("Serialize JSON harness config error: ") + e.what());
    }
  } else if (location->format == "toml") {
    toml::table root;
    if (has_content) {
      auto doc = parse_toml_document(path, file->text);
      if (!doc) return std::unexpected(doc.error());
      root = std::move(*doc);
    }
    auto converted = json_to_toml_value(*value);
    if (!converted) return std::unexpected(converted.error());
    if (auto r = set_toml_path_value(root, key, std::move(*converted)); !r) return r;
    std::ostringstream out;
    out << toml::toml_formatter(root);
    if (!out) return hv_message("Serialize TOML harness config error: the TOML writer failed");
    text = out.str();
  } else {
    return unsupported(location->format, harness_id);
  }
  return write_config_text(path, with_old_ending(std::move(text), *file));
}

HvExpected<void> unset_harness_config_setting(KivoDb& db, const std::string& harness_id, std::string_view key,
                                              const HarnessConfigFolders& folders) {
  if (is_blank(key)) return hv_fail(HvError::invalid_argument("Harness config key cannot be empty"));
  auto location = harness_config_location(db, harness_id, folders);
  if (!location) return std::unexpected(location.error());
  const fs::path& path = location->path;

  std::lock_guard lock(g_write_mutex);
  auto file_lock = FileLock::take(path);
  if (!file_lock) return std::unexpected(file_lock.error());
  auto file = read_config_text(path, folders.max_file_bytes);
  if (!file) return std::unexpected(file.error());
  const bool has_content = file->exists && !is_blank(file->text);

  std::string text;
  if (location->format == "json") {
    if (auto segments = split_dot_key(key); !segments) return std::unexpected(segments.error());
    if (!has_content) return {};
    auto root = parse_json_document(path, file->text);
    if (!root) return std::unexpected(root.error());
    if (!root->is_object()) return hv_message("Harness config root must be an object: " + path.string());
    auto removed = unset_json_path_value(*root, key);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return {};
    try {
      text = root->dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
      return hv_message(std::string("Serialize JSON harness config error: ") + e.what());
    }
  } else if (location->format == "toml") {
    if (auto segments = split_dot_key(key); !segments) return std::unexpected(segments.error());
    if (!has_content) return {};
    auto root = parse_toml_document(path, file->text);
    if (!root) return std::unexpected(root.error());
    auto removed = unset_toml_path_value(*root, key);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return {};
    std::ostringstream out;
    out << toml::toml_formatter(*root);
    if (!out) return hv_message("Serialize TOML harness config error: the TOML writer failed");
    text = out.str();
  } else {
    return unsupported(location->format, harness_id);
  }
  return write_config_text(path, with_old_ending(std::move(text), *file));
}

}  // namespace kivo::db::harness
