/*
 * Keeps dated .kivo archives of a data root in its "snapshots" folder, makes one a day on request
 * and thins out old ones; it also renames a damaged graph folder or kivo.db out of the way. The
 * file name alone records when an archive was made: a UTC stamp whose text order is its time
 * order, so the listing sorts names, the daily check compares a date prefix and made_at parses the
 * stamp back. The listing feeds latest_snapshot, prune_snapshots and auto_snapshot, which pass
 * over names starting with "pre-restore-". Nothing is held in memory between calls, and failures
 * come back as HvExpected errors.
 */
#include "core/snapshots/snapshots.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "snapshots/archive.hpp"

namespace kivo::snapshots {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSnapshotsLog = "snapshots";
// A letter sorts above a digit, so in the descending listing names with this prefix come before
// the dated ones. Code that wants the newest dated snapshot therefore has to skip them and cannot
// just take the first entry.
constexpr std::string_view kBackupPrefix = "pre-restore-";

// The formats used here are zero-padded with the largest unit first, which makes text order equal
// time order; another format would break the sort, the daily check and made_at. A result that does
// not fit the 64 bytes makes strftime return 0, and so gives an empty string.
std::string utc_now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The extension test of the listing: the text after the last "." is exactly "kivo", and the name
// is more than ".kivo" alone.
bool has_kivo_extension(std::string_view name) {
  return name.size() > 5 && name.ends_with(".kivo");
}

HvExpected<void> ensure_snapshots_dir(const fs::path& dir) {
  std::error_code ec;
  base::create_private_directories(dir, ec);
  if (ec) return hv_fail(HvError::io(base::os_error_text(ec.value())));
  return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SnapshotInfo& info) {
  // ordered_json writes the keys in the order given here, where the plain json type would sort
  // them by name.
  j = nlohmann::ordered_json{{"path", info.path}, {"filename", info.filename}, {"timestamp", info.timestamp}, {"size_bytes", info.size_bytes}};
}

void to_json(nlohmann::ordered_json& j, const AutoSnapshotResult& result) {
  j = nlohmann::ordered_json{{"created", result.created}, {"pruned", result.pruned}};
}

std::string to_json_text(const std::vector<SnapshotInfo>& list) {
  // Starts as an array so that an empty list is written as "[]" and not as "null".
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& info : list) j.push_back(info);
  return j.dump();
}

std::string to_json_text(const AutoSnapshotResult& result) { return nlohmann::ordered_json(result).dump(); }

fs::path snapshots_dir(const fs::path& data_root) { return data_root / "snapshots"; }

// An empty optional means that there is no dated snapshot, while an error means that the folder
// could not be listed. Entries with an empty filename are skipped too: those are the ones whose
// name is not valid UTF-8.
HvExpected<std::optional<SnapshotInfo>> latest_snapshot(const fs::path& data_root) {
  auto all = list_snapshots(data_root);
  if (!all) return std::unexpected(all.error());
  // Listed newest first, the backups before the dated ones.
  for (auto& info : *all)
    if (!info.filename.empty() && !info.filename.starts_with(kBackupPrefix)) return std::optional<SnapshotInfo>(std::move(info));
  return std::optional<SnapshotInfo>();
}

HvExpected<fs::path> set_graph_aside(const fs::path& data_root) {
  const fs::path graph = data_root / "graph";
  struct stat st {};
  // lstat does not follow a symbolic link, so a link named "graph" is reported as not being a
  // folder instead of being moved.
  if (::lstat(graph.c_str(), &st) != 0)
    return hv_message(fmt::format("Failed to set the graph aside: {}: {}", graph.string(), base::os_error_text(errno)));
  if (!S_ISDIR(st.st_mode)) return hv_message(fmt::format("Failed to set the graph aside: {} is not a folder", graph.string()));
  const std::string stamp = utc_now("%Y-%m-%dT%H-%M-%S");
  // The first try has no number and later ones count from 2: "graph-damaged-2026-03-01T08-05-09",
  // then "graph-damaged-2026-03-01T08-05-09-2", up to -99. Only a name already taken leads to
  // another try; any other error ends the loop at once.
  for (int n = 1; n < 100; ++n) {
    const fs::path aside = data_root / (n == 1 ? "graph-damaged-" + stamp : fmt::format("graph-damaged-{}-{}", stamp, n));
    // renameat2 with RENAME_NOREPLACE: a folder of that name already there is never replaced.
    if (::renameat2(AT_FDCWD, graph.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      // The rename has already happened here, so a failed sync is only logged and the new path is
      // still returned.
      if (auto synced = base::sync_directory(data_root); !synced)
        base::log::warn(kSnapshotsLog, "graph set aside but the data root was not synced error={}", synced.error().message);
      base::log::warn(kSnapshotsLog, "damaged graph set aside path={}", aside.string());
      return aside;
    }
    if (errno != EEXIST) return hv_message(fmt::format("Failed to set the graph aside: {}", base::os_error_text(errno)));
  }
  return hv_message("Failed to set the graph aside: no free name");
}

// Works like set_graph_aside, but for a regular file that may have side files. The name chosen for
// the database is also the stem of theirs, so that SQLite's naming still links them after the
// move.
HvExpected<fs::path> set_database_aside(const fs::path& data_root) {
  const fs::path db = data_root / "kivo.db";
  struct stat st {};
  if (::lstat(db.c_str(), &st) != 0)
    return hv_message(fmt::format("Failed to set kivo.db aside: {}: {}", db.string(), base::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return hv_message(fmt::format("Failed to set kivo.db aside: {} is not a file", db.string()));
  const std::string stamp = utc_now("%Y-%m-%dT%H-%M-%S");
  for (int n = 1; n < 100; ++n) {
    const std::string base_name = n == 1 ? "kivo.db-damaged-" + stamp : fmt::format("kivo.db-damaged-{}-{}", stamp, n);
    const fs::path aside = data_root / base_name;
    if (::renameat2(AT_FDCWD, db.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return hv_message(fmt::format("Failed to set kivo.db aside: {}", base::os_error_text(errno)));
    }
    // The side files belong to the damaged database and go with it: applied to a new one they
    // would damage it too.
    for (const char* side : {"-wal", "-shm", "-journal"}) {
      const fs::path from = data_root / (std::string("kivo.db") + side);
      const fs::path to = data_root / (base_name + side);
      // A side file that is not there is normal and is skipped; st is reused only as a place for
      // the result.
      if (::lstat(from.c_str(), &st) != 0) continue;
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return hv_message(fmt::format("Failed to set kivo.db{} aside: {}", side, base::os_error_text(errno)));
    }
    if (auto synced = base::sync_directory(data_root); !synced)
      base::log::warn(kSnapshotsLog, "kivo.db set aside but the data root was not synced error={}", synced.error().message);
    base::log::warn(kSnapshotsLog, "damaged kivo.db set aside path={}", aside.string());
    return aside;
  }
  return hv_message("Failed to set kivo.db aside: no free name");
}

// Joins the chosen parts as a phrase for a message. With all three set, the second is preceded by
// ", " and the last by " and ", giving "the graph, kivo.db and config.json"; with two it is "the
// graph and kivo.db".
std::string describe(const RestoreParts& parts) {
  std::vector<std::string_view> names;
  if (parts.graph) names.push_back("the graph");
  if (parts.database) names.push_back("kivo.db");
  if (parts.config) names.push_back("config.json");
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out.empty() ? "nothing" : out;
}

// Turns the stamp of a name into readable text, with or without the backup prefix:
// "pre-restore-2026-03-01T08-05-09" gives "2026-03-01 08:05:09 UTC". Text after the first 19
// characters is ignored. A name of another shape gives an empty string, which callers have to
// expect.
std::string made_at(const SnapshotInfo& info) {
  std::string_view stamp = info.timestamp;
  if (stamp.starts_with(kBackupPrefix)) stamp.remove_prefix(kBackupPrefix.size());
  // "2026-03-01T08-05-09"
  if (stamp.size() < 19 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != 'T' || stamp[13] != '-' || stamp[16] != '-') return {};
  // These are the 14 digit positions between the separators checked above. Only the characters are
  // tested, not the ranges, so a month of 13 would pass.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (stamp[i] < '0' || stamp[i] > '9') return {};
  return fmt::format("{} {}:{}:{} UTC", stamp.substr(0, 10), stamp.substr(11, 2), stamp.substr(14, 2), stamp.substr(17, 2));
}

HvExpected<fs::path> create_snapshot(const fs::path& data_root, const GraphCopy& graph_copy) {
  const fs::path dir = snapshots_dir(data_root);
  if (auto r = ensure_snapshots_dir(dir); !r) return std::unexpected(r.error());
  // The stamp resolves to one second and uses "-" where a time would have ":". The listing,
  // made_at and auto_snapshot all depend on this exact form.
  const fs::path target = dir / (utc_now("%Y-%m-%dT%H-%M-%S") + ".kivo");
  if (auto r = detail::write_archive(data_root, target, detail::kSnapshotTexts, graph_copy); !r) return std::unexpected(r.error());
  return target;
}

HvExpected<std::vector<SnapshotInfo>> list_snapshots(const fs::path& data_root) {
  const fs::path dir = snapshots_dir(data_root);
  std::vector<SnapshotInfo> out;
  struct stat dst;
  // A data root without a snapshots folder has an empty list, not an error. Other stat failures
  // fall through to opendir, which reports them.
  if (::stat(dir.c_str(), &dst) != 0 && errno == ENOENT) return out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return hv_message(fmt::format("Failed to read snapshots directory: {}", base::os_error_text(errno)));
  // Closes the directory on every way out of the function, including the error returns inside the
  // loop.
  struct Close {
    DIR* d;
    ~Close() { ::closedir(d); }
  } close_d{d};
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return hv_message(fmt::format("Failed to read entry: {}", base::os_error_text(errno)));
      break;
    }
    const std::string_view raw(e->d_name);
    if (!has_kivo_extension(raw)) continue;
    const fs::path p = dir / std::string(raw);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return hv_message(fmt::format("Failed to get metadata: {}", base::os_error_text(errno)));
    SnapshotInfo info;
    // The JSON library throws when it dumps text that is not valid UTF-8, so a path with bad bytes
    // is converted here, and a name with bad bytes leaves filename and timestamp empty.
    info.path = base::utf8_lossy(p.native());
    if (base::is_valid_utf8(raw)) {
      info.filename = std::string(raw);
      // Drops the five characters of ".kivo": "2026-03-01T08-05-09.kivo" becomes
      // "2026-03-01T08-05-09".
      info.timestamp = info.filename.substr(0, info.filename.size() - 5);
    }
    info.size_bytes = static_cast<uint64_t>(st.st_size);
    out.push_back(std::move(info));
  }
  // Descending by name puts the newest stamp first within each group; empty filenames end up last.
  std::sort(out.begin(), out.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.filename > b.filename; });
  return out;
}

HvExpected<void> delete_snapshot(const fs::path& data_root, const fs::path& snapshot) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(snapshot, ec))) return hv_message(fmt::format("Snapshot not found: {}", snapshot.string()));
  // canonical resolves links and ".." and needs the target to exist, so a dangling link passes the
  // check above but is refused below as being outside.
  const fs::path file = fs::canonical(snapshot, ec);
  const fs::path dir = ec ? fs::path() : fs::canonical(snapshots_dir(data_root), ec);
  // Compares whole path components, not characters: the folder counts as a parent only when all
  // its components match, so "snapshots-old/a.kivo" is not taken to be inside "snapshots".
  const bool inside = !ec && std::mismatch(dir.begin(), dir.end(), file.begin(), file.end()).first == dir.end();
  if (!inside) return hv_message("Cannot delete files outside snapshots directory");
  if (snapshot.extension() != ".kivo" || snapshot.filename() == ".kivo") return hv_message("Can only delete .kivo files");
  if (::unlink(snapshot.c_str()) != 0) return hv_message(fmt::format("Failed to delete snapshot: {}", base::os_error_text(errno)));
  return {};
}

HvExpected<uint32_t> prune_snapshots(const fs::path& data_root, uint32_t retention_count) {
  auto list = list_snapshots(data_root);
  if (!list) return std::unexpected(list.error());
  if (list->size() <= retention_count) return 0u;
  uint32_t removed = 0;
  for (size_t i = retention_count; i < list->size(); ++i) {
    const auto& info = (*list)[i];
    if (std::string_view(info.filename).starts_with(kBackupPrefix)) continue;
    // A file that cannot be deleted is logged and left out of the count, and the loop goes on with
    // the rest. One stuck file does not fail the call.
    if (::unlink(info.path.c_str()) != 0) {
      base::log::warn(kSnapshotsLog, "Failed to delete old snapshot {}: {}", info.filename, base::os_error_text(errno));
      continue;
    }
    ++removed;
  }
  return removed;
}

// With auto_create off nothing is created or pruned. Otherwise the new snapshot comes before the
// pruning, so a failed creation returns early and no old snapshot is deleted in its place.
HvExpected<AutoSnapshotResult> auto_snapshot(const fs::path& data_root, bool auto_create, uint32_t retention_count,
                                             const GraphCopy& graph_copy) {
  AutoSnapshotResult result;
  if (!auto_create) return result;
  const std::string today = utc_now("%Y-%m-%d");
  auto list = list_snapshots(data_root);
  if (!list) return std::unexpected(list.error());
  const auto newest = std::find_if(list->begin(), list->end(), [](const SnapshotInfo& i) { return !std::string_view(i.filename).starts_with(kBackupPrefix); });
  // The day is the UTC day in the newest dated name, not the file's modification time:
  // "2026-03-01T08-05-09.kivo" starts with "2026-03-01", so a second call on that day creates
  // nothing. A snapshot made by hand through create_snapshot counts as well.
  if (newest == list->end() || !std::string_view(newest->filename).starts_with(today)) {
    base::log::info(kSnapshotsLog, "Creating daily auto-snapshot");
    if (auto r = create_snapshot(data_root, graph_copy); !r) return std::unexpected(r.error());
    result.created = true;
  }
  // Reads the folder again, because the list above does not hold a snapshot that was just created.
  auto pruned = prune_snapshots(data_root, retention_count);
  if (!pruned) return std::unexpected(pruned.error());
  result.pruned = *pruned;
  if (result.pruned > 0) base::log::info(kSnapshotsLog, "Pruned {} old snapshots", result.pruned);
  return result;
}

HvExpected<AutoSnapshotResult> auto_snapshot(const fs::path& data_root, const config::KivoConfig& config, const GraphCopy& graph_copy) {
  return auto_snapshot(data_root, config.snapshots.auto_create, config.snapshots.retention_count, graph_copy);
}

}  // namespace kivo::snapshots
