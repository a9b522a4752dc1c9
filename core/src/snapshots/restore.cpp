// Restoring a snapshot. The archive is unpacked and checked in a folder beside the data root (the
// same file system, so that renames move things in and out at once), and only then swapped in:
//
//   <parent>/.<root name>.restore-<random>/new/...   unpacking in progress (removed on failure)
//   <parent>/.<root name>.restore-staged/new/...     checked and complete; waiting to be swapped in
//   <parent>/.<root name>.restore-staged/old/...     what the swap moved out of the data root
//   <parent>/.<root name>.restore-staged/applying    marker: everything old is out, new goes in
//
// The swap can be resumed after a crash at any point: before the marker it moves whatever of the
// current items is still in the root out of the way, after it moves whatever is still in new/ in.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "core/snapshots/snapshots.hpp"
#include "snapshots/archive.hpp"

namespace kivo::snapshots {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "snapshots";
// The items a snapshot replaces, and the side files of the replaced database, which must never be
// applied to the restored one.
constexpr const char* kItems[] = {"graph", "kivo.db", "config.json"};
constexpr const char* kMovedOut[] = {"graph", "kivo.db", "config.json", "kivo.db-wal", "kivo.db-shm", "kivo.db-journal"};

bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// What a swap moves out of the data root: each item the staged folder brings in, and with kivo.db
// its side files. A kivo.db that is kept keeps its write-ahead log. Read before the swap begins,
// while new/ is still complete, so that a swap resumed after a crash moves out the same.
std::vector<const char*> moved_out_for(const fs::path& new_dir) {
  std::vector<const char*> out;
  for (const char* item : kMovedOut) {
    const std::string_view name(item);
    const char* brought = name.starts_with("kivo.db") ? "kivo.db" : item;
    if (lexists(new_dir / brought)) out.push_back(item);
  }
  return out;
}

struct Layout {
  fs::path root;    // the data root, symbolic links resolved
  fs::path parent;  // where the work folders go
  std::string name;

  fs::path staged() const { return parent / fmt::format(".{}.restore-staged", name); }
  fs::path work() const { return parent / fmt::format(".{}.restore-{}", name, detail::random_suffix()); }
  fs::path retired() const { return parent / fmt::format(".{}.restore-done-{}", name, detail::random_suffix()); }
  std::string work_prefix() const { return fmt::format(".{}.restore-", name); }
};

// The data root with every symbolic link resolved, so that the work folder lands on the same file
// system as the items it replaces and the unpacking never passes through a link.
HvExpected<Layout> layout_of(const fs::path& data_root) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::absolute(data_root, ec), ec);
  if (ec) return hv_message(fmt::format("Failed to resolve data root: {}", base::os_error_text(ec.value())));
  if (root.filename().empty()) root = root.parent_path();
  Layout l;
  l.root = root;
  l.parent = root.parent_path();
  l.name = root.filename().string();
  if (l.name.empty() || l.parent.empty()) return hv_message("Failed to resolve data root: no parent folder");
  return l;
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) base::log::warn(kLog, "Failed to remove {}: {}", p.string(), base::os_error_text(ec.value()));
}

// Moves a finished or abandoned folder out of the way under a name nothing resumes, then deletes it.
void retire(const Layout& l, const fs::path& p) {
  const fs::path gone = l.retired();
  if (::rename(p.c_str(), gone.c_str()) == 0) {
    remove_tree(gone);
  } else {
    remove_tree(p);
  }
}

// Folders of unpackings that a crash interrupted, and of swaps finished but not yet deleted.
void remove_leftovers(const Layout& l) {
  std::error_code ec;
  const std::string prefix = l.work_prefix();
  const fs::path staged = l.staged();
  for (fs::directory_iterator it(l.parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.starts_with(prefix) && it->path() != staged) remove_tree(it->path());
  }
}

// Unpacks and checks the snapshot in a new work folder, writes the pre-restore backup, and makes the
// work folder the staged restore (replacing an earlier one).
HvExpected<void> unpack_and_stage(const Layout& l, const fs::path& data_root, const fs::path& snapshot,
                                  const RestoreLimits& limits, const GraphCopy& graph_copy, const RestoreParts& parts) {
  if (!parts.any()) return hv_message("Failed to restore snapshot: nothing to restore");
  std::error_code ec;
  if (!fs::exists(snapshot, ec)) return hv_message(fmt::format("Snapshot file not found: {}", snapshot.string()));

  base::create_private_directories(l.parent, ec);
  const fs::path work = l.work();
  auto fail_clean = [&](HvError e) {
    remove_tree(work);
    return std::unexpected(std::move(e));
  };
  if (::mkdir(work.c_str(), 0700) != 0)
    return hv_message(fmt::format("Failed to extract snapshot: {}", base::os_error_text(errno)));
  if (auto r = detail::extract_archive(snapshot, work / "new", limits.max_extracted_bytes); !r) return fail_clean(r.error());
  // Only the parts asked for are swapped in; the rest of the unpacking goes. A graph asked for that
  // the archive lacks is an empty one, as a start would make it.
  const std::pair<bool, const char*> wanted[] = {{parts.graph, "graph"}, {parts.database, "kivo.db"}, {parts.config, "config.json"}};
  for (const auto& [keep, item] : wanted) {
    const fs::path p = work / "new" / item;
    if (!keep) {
      fs::remove_all(p, ec);
      if (ec) return fail_clean(HvError::message(fmt::format("Failed to extract snapshot: {}", base::os_error_text(ec.value()))));
    } else if (std::string_view(item) == "graph" && !lexists(p) && ::mkdir(p.c_str(), 0700) != 0) {
      return fail_clean(HvError::message(fmt::format("Failed to extract snapshot: {}", base::os_error_text(errno))));
    }
  }

  // Only a snapshot that unpacked cleanly leads to a backup and a change of the data root.
  const fs::path dir = snapshots_dir(data_root);
  base::create_private_directories(dir, ec);
  if (ec) return fail_clean(HvError::io(base::os_error_text(ec.value())));
  const fs::path backup = dir / fmt::format("pre-restore-{}.kivo", [] {
                            const std::time_t now = std::time(nullptr);
                            std::tm tm{};
                            gmtime_r(&now, &tm);
                            char buf[32];
                            return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm));
                          }());
  if (auto r = detail::write_archive(data_root, backup, detail::kBackupTexts, graph_copy); !r) return fail_clean(r.error());
  base::log::info(kLog, "Created pre-restore backup at: {}", backup.string());

  const fs::path staged = l.staged();
  if (lexists(staged)) retire(l, staged);
  if (::rename(work.c_str(), staged.c_str()) != 0)
    return fail_clean(HvError::message(fmt::format("Failed to extract snapshot: {}", base::os_error_text(errno))));
  (void)base::sync_directory(l.parent);
  return {};
}

// Why a staged folder is not one this process may apply, none when it is: the folder and all it
// holds must belong to the running user and be writable by nobody else, and the folder must be no
// link. Another user can plant one beside a data root in a shared folder.
std::optional<std::string> not_ours(const fs::path& staged) {
  const uid_t me = ::geteuid();
  auto check = [&](const fs::path& p) -> std::optional<std::string> {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return fmt::format("{} cannot be read: {}", p.string(), base::os_error_text(errno));
    if (st.st_uid != me) return fmt::format("{} belongs to uid {}", p.string(), st.st_uid);
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return fmt::format("{} is writable by group or others", p.string());
    return std::nullopt;
  };
  struct stat st;
  if (::lstat(staged.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return fmt::format("{} is no folder", staged.string());
  if (auto why = check(staged)) return why;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(staged, ec), end; !ec && it != end; it.increment(ec))
    if (auto why = check(it->path())) return why;
  if (ec) return fmt::format("{} cannot be read: {}", staged.string(), base::os_error_text(ec.value()));
  return std::nullopt;
}

HvExpected<void> rename_or_fail(const fs::path& from, const fs::path& to, const char* text, const char* item) {
  if (::rename(from.c_str(), to.c_str()) != 0) return hv_message(fmt::format(fmt::runtime(text), item, base::os_error_text(errno)));
  return {};
}

// Puts the staged restore in place. With `roll_back`, a failure moves everything back so the data
// root is as it was (and the staged restore stays for another attempt).
HvExpected<void> swap_in(const Layout& l, bool roll_back) {
  const fs::path staged = l.staged();
  const fs::path old_dir = staged / "old";
  const fs::path new_dir = staged / "new";
  const fs::path marker = staged / "applying";
  std::error_code ec;

  auto put_back_old = [&] {
    for (const char* item : kMovedOut)
      if (lexists(old_dir / item) && !lexists(l.root / item)) ::rename((old_dir / item).c_str(), (l.root / item).c_str());
  };

  base::create_private_directories(l.root, ec);
  if (ec) return hv_message(fmt::format("Failed to create data directory: {}", base::os_error_text(ec.value())));

  if (!lexists(marker)) {
    base::create_private_directories(old_dir, ec);
    if (ec) return hv_message(fmt::format("Failed to remove {}: {}", "graph", base::os_error_text(ec.value())));
    for (const char* item : moved_out_for(new_dir)) {
      if (!lexists(l.root / item)) continue;
      if (auto r = rename_or_fail(l.root / item, old_dir / item, "Failed to remove {}: {}", item); !r) {
        if (roll_back) put_back_old();
        return r;
      }
    }
    (void)base::sync_directory(l.root);
    (void)base::sync_directory(old_dir);
    if (auto w = base::write_file_atomic(marker, ""); !w) {
      if (roll_back) put_back_old();
      return hv_message(fmt::format("Failed to extract snapshot: {}", w.error().message));
    }
  }

  for (const char* item : kItems) {
    if (!lexists(new_dir / item)) continue;
    if (auto r = rename_or_fail(new_dir / item, l.root / item, "Failed to restore {}: {}", item); !r) {
      if (roll_back) {
        for (const char* placed : kItems)
          if (!lexists(new_dir / placed) && lexists(l.root / placed)) ::rename((l.root / placed).c_str(), (new_dir / placed).c_str());
        put_back_old();
        ::unlink(marker.c_str());
      }
      return r;
    }
  }
  (void)base::sync_directory(l.root);
  retire(l, staged);
  (void)base::sync_directory(l.parent);
  return {};
}

}  // namespace

HvExpected<void> stage_restore(const fs::path& data_root, const fs::path& snapshot, const RestoreLimits& limits,
                               const GraphCopy& graph_copy, const RestoreParts& parts) {
  auto l = layout_of(data_root);
  if (!l) return std::unexpected(l.error());
  if (auto r = unpack_and_stage(*l, data_root, snapshot, limits, graph_copy, parts); !r) return r;
  base::log::info(kLog, "Staged restore from snapshot: {} replacing {}", snapshot.string(), describe(parts));
  return {};
}

HvExpected<void> verify_snapshot(const fs::path& data_root, const fs::path& snapshot, const UnpackedGraphCheck& graph_check,
                                 const RestoreLimits& limits) {
  auto l = layout_of(data_root);
  if (!l) return std::unexpected(l.error());
  std::error_code ec;
  if (!fs::exists(snapshot, ec)) return hv_message(fmt::format("Snapshot file not found: {}", snapshot.string()));
  base::create_private_directories(l->parent, ec);
  const fs::path work = l->work();
  if (::mkdir(work.c_str(), 0700) != 0) return hv_message(fmt::format("Failed to extract snapshot: {}", base::os_error_text(errno)));
  HvExpected<void> result = detail::extract_archive(snapshot, work / "new", limits.max_extracted_bytes);
  if (result && graph_check && fs::is_directory(work / "new" / "graph", ec)) {
    if (auto g = graph_check(work / "new" / "graph"); !g) result = hv_message(fmt::format("its graph is refused: {}", g.error().to_string()));
  }
  retire(*l, work);
  return result;
}

HvExpected<void> restore_snapshot(const fs::path& data_root, const fs::path& snapshot, const RestoreLimits& limits,
                                  const RestoreParts& parts) {
  auto l = layout_of(data_root);
  if (!l) return std::unexpected(l.error());
  if (auto r = unpack_and_stage(*l, data_root, snapshot, limits, {}, parts); !r) return r;
  if (auto r = swap_in(*l, /*roll_back=*/true); !r) {
    // Rolled back: the data root is as it was, and nothing is left waiting for the next start. If
    // something could not be moved back, the staged folder still holds it and stays for the next
    // start to finish the swap; it is never deleted with the previous state inside.
    std::error_code ec;
    const fs::path old_dir = l->staged() / "old";
    if (!fs::exists(old_dir, ec) || fs::is_empty(old_dir, ec)) {
      retire(*l, l->staged());
    } else {
      base::log::error(kLog, "Restore rolled back incompletely; the previous state is kept in {}", l->staged().string());
    }
    return r;
  }
  base::log::info(kLog, "Restored from snapshot: {}", snapshot.string());
  return {};
}

HvExpected<bool> apply_staged_restore(const fs::path& data_root) {
  auto l = layout_of(data_root);
  if (!l) return std::unexpected(l.error());
  std::error_code ec;
  if (!fs::is_directory(l->parent, ec)) return false;
  remove_leftovers(*l);
  const fs::path staged = l->staged();
  if (!lexists(staged)) return false;
  if (auto why = not_ours(staged)) {
    base::log::warn(kLog, "Left a staged restore untouched: {}", *why);
    return false;
  }
  // A staged folder without the complete unpacking cannot exist (it is renamed into place only
  // when complete), so what is there is applied, or resumed when a crash cut an earlier swap short.
  if (auto r = swap_in(*l, /*roll_back=*/!lexists(staged / "applying")); !r) return std::unexpected(r.error());
  base::log::info(kLog, "Applied staged restore to {}", l->root.string());
  return true;
}

}  // namespace kivo::snapshots
