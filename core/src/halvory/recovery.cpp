#include "core/halvory/recovery.hpp"

#include <algorithm>
#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "core/config/config.hpp"
#include "vinrow/graph.hpp"
#include "zazazizid/storage/persistent/driver.hpp"

namespace kivo::halvory {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecoveryLog = "recovery";
constexpr std::string_view kRecoveryBackupPrefix = "pre-restore-";

// The graph store at `dir` opened as a start opens it, without the read of the whole graph, and
// closed again. The refusal text, none when it opens.
std::optional<std::string> graph_refusal(const fs::path& dir) {
  auto graph = vinrow::Graph::open(dir, vinrow::OpenOptions{.copy_at_open = false});
  if (graph) return std::nullopt;
  return graph.error().display();
}

// The time in a snapshot's name, for ordering dated snapshots and backups together.
std::string_view stamp_of(const snapshots::SnapshotInfo& info) {
  std::string_view s = info.timestamp;
  if (s.starts_with(kRecoveryBackupPrefix)) s.remove_prefix(kRecoveryBackupPrefix.size());
  return s;
}

}  // namespace

snapshots::RestoreParts Damage::restore_parts() const {
  if (!any()) return {};
  return snapshots::RestoreParts{.graph = graph.has_value(), .database = database.has_value(), .config = config.has_value()};
}

Damage find_damage(const fs::path& data_root, std::string_view start_error) {
  Damage d;
  std::error_code ec;
  if (zazazizid::storage::persistent::is_damage_report(start_error)) {
    d.graph = std::string(start_error);
  } else if (fs::is_directory(data_root / "graph", ec)) {
    if (auto refused = graph_refusal(data_root / "graph"); refused && zazazizid::storage::persistent::is_damage_report(*refused))
      d.graph = *refused;
  }
  d.database = snapshots::database_damage(data_root / "kivo.db");
  const fs::path config = data_root / "config.json";
  if (fs::exists(fs::symlink_status(config, ec))) {
    auto text = base::read_regular_file(config, base::kSmallFileLimit);
    if (!text) {
      d.config = "config.json cannot be read: " + text.error().message;
    } else if (auto parsed = config::parse_config(*text); !parsed) {
      d.config = "config.json cannot be parsed: " + parsed.error().detail();
    }
  }
  return d;
}

HvExpected<std::optional<RecoverySnapshot>> last_good_snapshot(const fs::path& data_root) {
  auto all = snapshots::list_snapshots(data_root);
  if (!all) return std::unexpected(all.error());
  std::vector<snapshots::SnapshotInfo> candidates;
  for (auto& info : *all)
    if (!info.filename.empty()) candidates.push_back(std::move(info));
  // The dated snapshots newest first, then the backups newest first: a backup holds what a restore
  // replaced, which may be the very state the user chose to leave, so it is offered only when no
  // snapshot can be.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    const bool a_backup = a.filename.starts_with(kRecoveryBackupPrefix), b_backup = b.filename.starts_with(kRecoveryBackupPrefix);
    if (a_backup != b_backup) return b_backup;
    return stamp_of(a) > stamp_of(b);
  });
  RecoverySnapshot found;
  for (auto& info : candidates) {
    auto checked = snapshots::verify_snapshot(data_root, info.path, [](const fs::path& graph) -> HvExpected<void> {
      if (auto refused = graph_refusal(graph)) return hv_message(*refused);
      return {};
    });
    if (checked) {
      found.info = std::move(info);
      found.newest = found.passed_over.empty();
      return std::optional<RecoverySnapshot>(std::move(found));
    }
    base::log::warn(kRecoveryLog, "snapshot passed over for a restore snapshot={} error={}", info.filename, checked.error().to_string());
    found.passed_over.push_back(fmt::format("{}: {}", info.filename, checked.error().to_string()));
  }
  return std::optional<RecoverySnapshot>();
}

}  // namespace kivo::halvory
