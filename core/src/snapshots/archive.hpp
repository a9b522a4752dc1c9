#pragma once
// Reading and writing snapshot archives (tar in gzip, through libarchive), and the consistent copy
// of a live SQLite database that goes into them.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "core/error.hpp"
#include "core/snapshots/snapshots.hpp"

namespace kivo::snapshots::detail {

// The failure texts of one kind of archive (a snapshot, or the backup written before a restore).
struct ArchiveTexts {
  const char* create;    // "{}": OS error
  const char* add;       // "{}: {}": item, error
  const char* open;      // "{}: {}": item, error
  const char* finalize;  // "{}": error
  // A kivo.db SQLite cannot read as a database is archived as its bytes lie rather than refused:
  // a backup must keep what it replaces, damage and all.
  bool database_as_it_lies = false;
};

inline constexpr ArchiveTexts kSnapshotTexts{"Failed to create snapshot file: {}", "Failed to add {} to snapshot: {}",
                                             "Failed to open {}: {}", "Failed to finalize snapshot: {}"};
inline constexpr ArchiveTexts kBackupTexts{"Failed to create backup file: {}", "Failed to backup {}: {}",
                                           "Failed to open {}: {}", "Failed to finalize backup: {}", true};

// Archives `graph`, `kivo.db` and `config.json` of the data root (those that exist) into `target`.
// The archive is built under a temporary name beside `target`, synced and renamed over it. With
// `graph_copy`, the graph is archived from the copy it writes into a temporary folder beside
// `target`.
HvExpected<void> write_archive(const std::filesystem::path& data_root, const std::filesystem::path& target,
                               const ArchiveTexts& texts, const GraphCopy& graph_copy = {});

// Unpacks `archive` into `dest` (which must not exist), refusing absolute names, "..", links,
// anything but plain files and directories, any entry other than `graph/...`, `kivo.db` and
// `config.json`, an entry named twice, an archive without `kivo.db` or `config.json` or whose
// `kivo.db` fails `check_database`, and more than `max_bytes` of file
// data in all (or more than the destination's file system has free). Folders get mode 0700 and
// files 0600. Files are synced before it returns. On failure `dest` may hold a partial tree.
HvExpected<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest, uint64_t max_bytes);

// Copies the SQLite database at `src` into a new file `dst` with the online backup, so the copy
// holds every committed transaction, also those still in the source's write-ahead log.
base::Result<void> copy_database(const std::filesystem::path& src, const std::filesystem::path& dst);

// Whether the SQLite database at `path` may replace the user's: it passes SQLite's integrity check
// and has the tables of a kivo.db.
base::Result<void> check_database(const std::filesystem::path& path);

// A random suffix for temporary names.
std::string random_suffix();

}  // namespace kivo::snapshots::detail
