#pragma once
// The ways out of a start the core refused, for a data root nothing has open: what of it is
// damaged, and the newest snapshot that can put the damaged parts back.
//
// A restore out of damage replaces only what is damaged (a whole kivo.db and config.json stay as
// they are, with everything written to them since the snapshot); with nothing found damaged it
// replaces all three, as a restore the user asks for does.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/snapshots/snapshots.hpp"

namespace kivo::halvory {

struct Damage {
  // Why each item cannot be used; none when it can (or is missing, which a start mends).
  std::optional<std::string> graph;
  std::optional<std::string> database;
  std::optional<std::string> config;

  bool any() const { return graph || database || config; }
  // What a restore out of this damage replaces: the damaged items, or all three when none is.
  snapshots::RestoreParts restore_parts() const;
};

// Looks at each item of the data root: the graph store is opened (and closed again) as a start
// opens it, kivo.db is checked by SQLite, config.json is read. `start_error` is the start's own
// refusal, which also counts when it reports the graph store damaged.
Damage find_damage(const std::filesystem::path& data_root, std::string_view start_error = {});

struct RecoverySnapshot {
  snapshots::SnapshotInfo info;
  // The snapshot is the newest one there is (no newer one had to be passed over).
  bool newest = true;
  // Newer snapshots that could not be restored, newest first, each as "<file name>: <why>".
  std::vector<std::string> passed_over;
};

// The newest dated snapshot that unpacks with every check of a restore and whose graph opens, or
// when none does, the newest such pre-restore backup; none when nothing can be restored.
HvExpected<std::optional<RecoverySnapshot>> last_good_snapshot(const std::filesystem::path& data_root);

}  // namespace kivo::halvory
