#pragma once
// The data root's layout and its configuration file config.json.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "core/error.hpp"

namespace base::json {
struct Node;
}
namespace date {
class time_zone;
}

namespace kivo::config {

struct SyncConfig {
  bool enabled = false;
  std::string base_url;
  std::optional<std::string> anon_key;
  std::optional<std::string> provider;
  std::optional<std::string> path;
  bool encrypted = false;
  std::optional<std::string> last_sync;
  std::optional<std::string> last_checked_at;
  // The version of the catalog shipped with the program that was last applied in place of a
  // synchronisation; none until one has been.
  std::optional<uint32_t> catalog_version;

  static SyncConfig defaults();
  bool operator==(const SyncConfig&) const = default;
};

struct SnapshotConfig {
  bool auto_create = true;
  uint32_t retention_count = 30;
  bool operator==(const SnapshotConfig&) const = default;
};

struct KivoConfig {
  std::string device_id;
  std::string created_at;
  SyncConfig sync = SyncConfig::defaults();
  SnapshotConfig snapshots;
  bool finder_sidebar = false;
  std::optional<std::string> timezone;
  // The agent of its program each harness's party turns go to, by harness id, where the person
  // chose one (ZeroClaw's gateway needs one per chat). Written only when it holds one.
  std::map<std::string, std::string> harness_agents;

  // The three written forms share one key order: pretty text for the file, compact text for the C
  // interface, a JSON value for the command API.
  std::string to_pretty() const;
  std::string to_compact() const;
  nlohmann::ordered_json to_json() const;

  bool operator==(const KivoConfig&) const = default;
};

// The maker's backend base address that a new configuration starts with (a build setting).
std::string default_sync_base_url();

// The folders of the data root, relative to it, in the order they are created.
inline constexpr std::string_view kLayoutDirs[] = {
    "graph", "content", "snapshots", "changesets/inbox", "changesets/outbox", "changesets/applied",
    "exports", "events", "hooks", "skills",
};

HvExpected<void> ensure_directory_structure(const std::filesystem::path& root);

// One core a data root: the core runs the root's own work as if alone (its snapshots and staged
// restores, the servers it launches, the tokens and the copies of the registry it keeps), so a
// second core on the same root, in the application or the host, must not start. Held for as long
// as the returned descriptor stays open (an exclusive lock on "core.lock" in the root, taken through
// a descriptor open for writing; the file names the holding process for people). A second hold
// fails at once naming the core that holds the root, by the kernel's own list of locks (never by
// the number in the file, which may be stale). A process that holds the file otherwise (a shared
// lock, or a lock through a descriptor open only for reading) runs no core: it is waited for a
// couple of seconds, then named as what it is.
inline constexpr std::string_view kCoreLockName = "core.lock";
HvExpected<base::UniqueFd> hold_data_root(const std::filesystem::path& root);

// The data root of this process: KIVO_DATA_ROOT trimmed, when it is UTF-8 and not blank, made
// absolute; else ~/Kivo (the relative "Kivo" without a home folder). Everything kept for the user
// (the events and hooks folders included) lives under it.
std::filesystem::path data_root_from_environment();

// Reads config.json of the data root, creating it first when it does not exist. A file that
// exists but cannot be read or parsed fails, and is never replaced by defaults; so does one that is
// not a regular file or is larger than `max_bytes`.
HvExpected<KivoConfig> load_or_create_config(const std::filesystem::path& root, size_t max_bytes = base::kSmallFileLimit);

// True when config.json of the data root does not exist.
bool is_first_run(const std::filesystem::path& root);

// Reads a configuration from JSON text; the error is the reader's message with its position.
HvExpected<KivoConfig> parse_config(std::string_view text);
// Reads a configuration from a JSON value (the command API's form), with the same rules.
HvExpected<KivoConfig> config_from_json(const nlohmann::ordered_json& value);

// Read one section from a parsed JSON value, as a JSON value is read (the reader's message without
// a position on failure): both flags of `sync` are required, an absent `base_url` is the built-in
// address; both members of `snapshots` are required.
std::expected<SyncConfig, std::string> sync_config_from_json(const base::json::Node& value);
std::expected<SnapshotConfig, std::string> snapshot_config_from_json(const base::json::Node& value);

// Writes the whole configuration to config.json of the data root in the pretty form, atomically.
HvExpected<void> write_config(const std::filesystem::path& root, const KivoConfig& config);

// A new configuration: fresh device id, created now, the system's time zone.
KivoConfig new_config();

// The system's IANA time-zone name, when it can be found.
std::optional<std::string> system_timezone();

// The time-zone database's zone of an IANA name; none for an empty or unknown name.
const date::time_zone* find_time_zone(std::string_view name);

}  // namespace kivo::config
