#include "core/config/config.hpp"

#include <date/tz.h>
#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

#ifndef KIVO_DEFAULT_SYNC_BASE_URL
#define KIVO_DEFAULT_SYNC_BASE_URL "https://api.vantorel.com"
#endif

namespace kivo::config {

namespace json = base::json;
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

std::string default_sync_base_url() { return KIVO_DEFAULT_SYNC_BASE_URL; }

SyncConfig SyncConfig::defaults() {
  SyncConfig s;
  s.base_url = default_sync_base_url();
  return s;
}

ordered_json KivoConfig::to_json() const {
  ordered_json j;
  j["device_id"] = device_id;
  j["created_at"] = created_at;
  ordered_json s;
  s["enabled"] = sync.enabled;
  s["base_url"] = sync.base_url;
  if (sync.anon_key) s["anon_key"] = *sync.anon_key;
  if (sync.provider) s["provider"] = *sync.provider;
  if (sync.path) s["path"] = *sync.path;
  s["encrypted"] = sync.encrypted;
  if (sync.last_sync) s["last_sync"] = *sync.last_sync;
  if (sync.last_checked_at) s["last_checked_at"] = *sync.last_checked_at;
  if (sync.catalog_version) s["catalog_version"] = *sync.catalog_version;
  j["sync"] = std::move(s);
  ordered_json snap;
  snap["auto_create"] = snapshots.auto_create;
  snap["retention_count"] = snapshots.retention_count;
  j["snapshots"] = std::move(snap);
  j["finder_sidebar"] = finder_sidebar;
  j["timezone"] = timezone ? ordered_json(*timezone) : ordered_json(nullptr);
  if (!harness_agents.empty()) j["harness_agents"] = harness_agents;
  return j;
}

std::string KivoConfig::to_pretty() const { return to_json().dump(2); }
std::string KivoConfig::to_compact() const { return to_json().dump(); }

namespace {

// Assigns a read value or passes the error on.
template <class T, class R>
json::ReadResult<void> take(T& out, R&& r) {
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

json::ReadResult<SyncConfig> read_sync(const json::Node& n) {
  SyncConfig c = SyncConfig::defaults();
  json::StructReader r(n, "SyncConfig",
                       {"enabled", "base_url", "anon_key", "provider", "path", "encrypted", "last_sync", "last_checked_at",
                        "catalog_version"});
  auto opt = [](const json::Node& v) { return json::read_optional(v, json::read_string); };
  auto st = r.read(
      [&](size_t f, const json::Node& v) -> json::ReadResult<void> {
        switch (f) {
          case 0: return take(c.enabled, json::read_bool(v));
          case 1: return take(c.base_url, json::read_string(v));
          case 2: return take(c.anon_key, opt(v));
          case 3: return take(c.provider, opt(v));
          case 4: return take(c.path, opt(v));
          case 5: return take(c.encrypted, json::read_bool(v));
          case 6: return take(c.last_sync, opt(v));
          case 7: return take(c.last_checked_at, opt(v));
          default: return take(c.catalog_version, json::read_optional(v, json::read_u32));
        }
      },
      [](size_t f) { return f != 0 && f != 5; });
  if (!st) return std::unexpected(st.error());
  if (auto m = r.require({0, 5}); !m) return std::unexpected(m.error());
  return c;
}

json::ReadResult<SnapshotConfig> read_snapshots(const json::Node& n) {
  SnapshotConfig c;
  json::StructReader r(n, "SnapshotConfig", {"auto_create", "retention_count"});
  auto st = r.read([&](size_t f, const json::Node& v) -> json::ReadResult<void> {
    return f == 0 ? take(c.auto_create, json::read_bool(v)) : take(c.retention_count, json::read_u32(v));
  });
  if (!st) return std::unexpected(st.error());
  if (auto m = r.require_all(); !m) return std::unexpected(m.error());
  return c;
}

json::ReadResult<KivoConfig> read_config(const json::Node& n) {
  KivoConfig c;
  json::StructReader r(n, "KivoConfig", {"device_id", "created_at", "sync", "snapshots", "finder_sidebar", "timezone", "harness_agents"});
  auto st = r.read(
      [&](size_t f, const json::Node& v) -> json::ReadResult<void> {
        switch (f) {
          case 0: return take(c.device_id, json::read_string(v));
          case 1: return take(c.created_at, json::read_string(v));
          case 2: return take(c.sync, read_sync(v));
          case 3: return take(c.snapshots, read_snapshots(v));
          case 4: return take(c.finder_sidebar, json::read_bool(v));
          case 6:
            return json::read_map(v, [&](const std::string& key, const json::Node& alias) -> json::ReadResult<void> {
              auto text = json::read_string(alias);
              if (!text) return std::unexpected(text.error());
              c.harness_agents[key] = std::move(*text);
              return {};
            });
          default: return take(c.timezone, json::read_optional(v, json::read_string));
        }
      },
      [](size_t f) { return f >= 2; });
  if (!st) return std::unexpected(st.error());
  if (auto m = r.require({0, 1}); !m) return std::unexpected(m.error());
  return c;
}

}  // namespace

HvExpected<KivoConfig> parse_config(std::string_view text) {
  auto r = json::read_text(text, read_config);
  if (!r) return hv_message(r.error().to_string());
  return std::move(*r);
}

std::expected<SyncConfig, std::string> sync_config_from_json(const json::Node& value) {
  auto r = read_sync(value);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

std::expected<SnapshotConfig, std::string> snapshot_config_from_json(const json::Node& value) {
  auto r = read_snapshots(value);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

HvExpected<KivoConfig> config_from_json(const ordered_json& value) { return parse_config(value.dump()); }

HvExpected<void> ensure_directory_structure(const fs::path& root) {
  std::error_code ec;
  base::create_private_directories(root, ec);
  if (ec) return hv_message("Failed to create data directory: " + base::os_error_text(ec.value()));
  // The data root is the user's alone, also when an earlier version made it open to others.
  if (struct stat st; ::stat(root.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::chmod(root.c_str(), st.st_mode & 0700);
  for (std::string_view dir : kLayoutDirs) {
    base::create_private_directories(root / dir, ec);
    if (ec) return hv_message("Failed to create " + std::string(dir) + ": " + base::os_error_text(ec.value()));
  }
  return {};
}

namespace {

// How long a start waits for a holder of core.lock that is no core to let go.
constexpr auto kNonCoreHolderWait = std::chrono::seconds(2);

// A process holding an flock lock on core.lock.
struct LockHolder {
  long pid = 0;
  std::string command;  // its /proc comm, or empty
  bool exclusive = false;
  // Whether its descriptor on the file was opened for writing; none when that cannot be read.
  std::optional<bool> writable;
  // A Kivo core holds the file alone, through the descriptor it writes its number with.
  bool is_core() const { return exclusive && writable.value_or(true); }
};

std::string command_of(long pid) {
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

// How `pid` has the file open: none when it has no descriptor on it (the kernel's number outlived
// the lock's process, or was given to another since); a descriptor that holds an flock lock on the
// file is preferred to one that does not. `readable` is false when the process is there but its
// descriptors cannot be read.
std::optional<bool> writable_descriptor(long pid, const struct stat& file, bool& readable) {
  readable = true;
  const fs::path dir = fmt::format("/proc/{}/fd", pid);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // Gone is gone; a process of another user's cannot be looked into.
    readable = ec.value() != EACCES && ec.value() != EPERM;
    return std::nullopt;
  }
  std::optional<bool> any;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
    std::ifstream info(fmt::format("/proc/{}/fdinfo/{}", pid, it->path().filename().string()));
    std::string line;
    std::optional<bool> writes;
    bool locks = false;
    while (std::getline(info, line)) {
      if (line.starts_with("flags:")) writes = (std::strtoul(line.c_str() + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
      else if (line.starts_with("lock:") && line.find("FLOCK") != std::string::npos) locks = true;
    }
    if (!writes) continue;
    if (locks) return writes;
    if (!any) any = writes;
  }
  return any;
}

// The holders of flock locks on the file, by the kernel's own list of locks (/proc/locks): each
// lock names the process that took it. A number whose process has no descriptor on the file is
// no holder, so a number the lock outlived is never named.
std::vector<LockHolder> lock_holders(const struct stat& file) {
  std::vector<LockHolder> out;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream in(line);
    std::string id, type, mode, access, where;
    long pid = 0;
    if (!(in >> id >> type) || type != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> where) || pid <= 0) continue;
    // "MAJ:MIN:INODE", the device's numbers in hex: the same inode on another device is another file.
    const size_t first = where.find(':'), colon = where.rfind(':');
    if (first == std::string::npos || colon == first) continue;
    const unsigned long maj = std::strtoul(where.c_str(), nullptr, 16), min = std::strtoul(where.c_str() + first + 1, nullptr, 16);
    if (maj != major(file.st_dev) || min != minor(file.st_dev) || std::strtoull(where.c_str() + colon + 1, nullptr, 10) != file.st_ino) continue;
    bool readable = false;
    const auto writable = writable_descriptor(pid, file, readable);
    // Another user's process, whose descriptors cannot be read, is taken as the kernel names it.
    if (readable && !writable) continue;
    if (std::ranges::any_of(out, [&](const LockHolder& h) { return h.pid == pid; })) continue;
    out.push_back(LockHolder{pid, command_of(pid), access == "WRITE", writable});
  }
  return out;
}

std::string named(const LockHolder& h) {
  return h.command.empty() ? fmt::format("process {}", h.pid) : fmt::format("process {} ({})", h.pid, h.command);
}

}  // namespace

HvExpected<base::UniqueFd> hold_data_root(const fs::path& root) {
  const fs::path file = root / kCoreLockName;
  const auto cannot = [&](int error) {
    return hv_message(fmt::format("The data root {} cannot be held ({}): {}", root.string(), file.string(), base::os_error_text(error)));
  };
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return cannot(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return cannot(errno);
  // A core holds the file alone, through a descriptor open for writing. Another process that holds
  // it otherwise (a shared lock, or one taken through a descriptor open only for reading) runs no
  // core: it is given a moment to let go, then named as what it is.
  const auto until = std::chrono::steady_clock::now() + kNonCoreHolderWait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return cannot(errno);
    const std::vector<LockHolder> holders = lock_holders(st);
    if (auto core = std::ranges::find_if(holders, &LockHolder::is_core); core != holders.end())
      return hv_message(fmt::format("The data root {} is in use by {}, which runs a Kivo core on it; close that one first, or start this one "
                                    "on another data root (KIVO_DATA_ROOT)",
                                    root.string(), named(*core)));
    if (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (holders.empty())
      return hv_message(fmt::format("The data root {} is in use by another process, which holds {}; close it first, or start this one on "
                                    "another data root (KIVO_DATA_ROOT)",
                                    root.string(), file.string()));
    const LockHolder& h = holders.front();
    const std::string how = h.exclusive ? fmt::format("a lock on {} through a descriptor open only for reading", file.string())
                                        : fmt::format("a shared lock on {}", file.string());
    return hv_message(fmt::format("The data root {} is held by {}, which runs no Kivo core: it holds {}; end that process, or start this one "
                                  "on another data root (KIVO_DATA_ROOT)",
                                  root.string(), named(h), how));
  }
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return cannot(errno);
  return fd;
}

std::optional<std::string> system_timezone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view v = tz;
    if (v.front() == ':') v.remove_prefix(1);
    if (!v.empty() && v.front() != '/') return std::string(v);
  }
  std::error_code ec;
  const fs::path target = fs::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string t = target.string();
    if (auto pos = t.find("zoneinfo/"); pos != std::string::npos) return t.substr(pos + 9);
  }
  std::ifstream in("/etc/timezone");
  std::string name;
  if (in && std::getline(in, name) && !name.empty()) return name;
  return std::nullopt;
}

fs::path data_root_from_environment() {
  if (const char* v = std::getenv("KIVO_DATA_ROOT")) {
    const std::string_view text(v);
    if (base::is_valid_utf8(text) && !base::trim_ascii(text).empty()) {
      std::error_code ec;
      const fs::path given(std::string(base::trim_ascii(text)));
      const fs::path absolute = fs::absolute(given, ec);
      return ec ? given : absolute;
    }
  }
  std::string home;
  if (const char* h = std::getenv("HOME")) home = h;
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  }
  if (home.empty()) return fs::path("Kivo");
  return fs::path(home) / "Kivo";
}

const date::time_zone* find_time_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

KivoConfig new_config() {
  KivoConfig c;
  c.device_id = base::uuid_v4();
  c.created_at = base::rfc3339_now();
  c.timezone = system_timezone();
  return c;
}

bool is_first_run(const fs::path& root) {
  struct stat st {};
  return ::stat((root / "config.json").c_str(), &st) != 0;
}

HvExpected<void> write_config(const fs::path& root, const KivoConfig& config) {
  if (auto r = base::write_file_atomic(root / "config.json", config.to_pretty(), 0600); !r)
    return hv_message("Failed to write config.json: " + r.error().message);
  return {};
}

HvExpected<KivoConfig> load_or_create_config(const fs::path& root, size_t max_bytes) {
  const fs::path path = root / "config.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is truly absent is created; any other failure to look it up must not
    // replace a configuration that may be there.
    if (errno != ENOENT) return hv_message("Failed to read config.json: " + base::os_error_text(errno));
    KivoConfig c = new_config();
    if (auto w = write_config(root, c); !w) return std::unexpected(w.error());
    return c;
  }
  auto text = base::read_regular_file(path, max_bytes);
  if (!text) return hv_message("Failed to read config.json: " + text.error().message);
  if (!base::is_valid_utf8(*text)) return hv_message("Failed to read config.json: stream did not contain valid UTF-8");
  auto parsed = parse_config(*text);
  if (!parsed) return hv_message("Failed to parse config.json: " + parsed.error().detail());
  return parsed;
}

}  // namespace kivo::config
