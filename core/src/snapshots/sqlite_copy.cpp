#include <chrono>
#include <fmt/core.h>
#include <optional>
#include <sqlite3.h>
#include <thread>

#include "snapshots/archive.hpp"

namespace kivo::snapshots::detail {

namespace {
struct Db {
  sqlite3* h = nullptr;
  ~Db() { sqlite3_close_v2(h); }
};
}  // namespace

base::Result<void> copy_database(const std::filesystem::path& src, const std::filesystem::path& dst) {
  Db s;
  // Read-write (never create) so that SQLite may recover a write-ahead log left by a process that
  // ended without closing the database; it falls back to read-only for a write-protected file.
  if (sqlite3_open_v2(src.c_str(), &s.h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return base::fail(s.h ? sqlite3_errmsg(s.h) : "out of memory");
  sqlite3_busy_timeout(s.h, 5000);

  Db d;
  if (sqlite3_open_v2(dst.c_str(), &d.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return base::fail(d.h ? sqlite3_errmsg(d.h) : "out of memory");
  // The copy is a throw-away file that is archived and deleted: no journal, no syncs.
  sqlite3_exec(d.h, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);

  sqlite3_backup* b = sqlite3_backup_init(d.h, "main", s.h, "main");
  if (b == nullptr) return base::fail(sqlite3_errmsg(d.h));
  // One step copies every page under a single read transaction of the source: a consistent state
  // that includes every transaction committed to the log. A writer holding the lock makes the step
  // busy; retry for a while as a connection's busy time-out would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_DONE) break;
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    break;
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    // The backup's failure is recorded on the destination connection.
    return base::fail(sqlite3_errcode(d.h) != SQLITE_OK ? sqlite3_errmsg(d.h) : sqlite3_errstr(rc));
  }
  return {};
}

}  // namespace kivo::snapshots::detail

namespace kivo::snapshots {

std::optional<std::string> database_damage(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  if (std::filesystem::file_size(path, ec) == 0 && !ec) return fmt::format("{} is empty (0 bytes)", path.string());
  detail::Db d;
  const auto damaged = [](int rc) { return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT; };
  const int opened = sqlite3_open_v2(path.c_str(), &d.h, SQLITE_OPEN_READONLY, nullptr);
  if (opened != SQLITE_OK) {
    if (damaged(opened)) return fmt::format("{}: {}", path.string(), sqlite3_errstr(opened));
    return std::nullopt;
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(d.h, "PRAGMA quick_check", -1, &st, nullptr);
  std::string first;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) first = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  const std::string message = sqlite3_errmsg(d.h);
  sqlite3_finalize(st);
  if (rc == SQLITE_ROW) {
    if (first == "ok") return std::nullopt;
    return fmt::format("{}: quick check failed: {}", path.string(), first);
  }
  // Busy, locked or unreadable for some other reason is no proof of damage.
  if (damaged(rc) || damaged(sqlite3_extended_errcode(d.h))) return fmt::format("{}: {}", path.string(), message);
  return std::nullopt;
}

}  // namespace kivo::snapshots

namespace kivo::snapshots::detail {

base::Result<void> check_database(const std::filesystem::path& path) {
  Db d;
  // Never created: a missing file is a failure, not a new empty database.
  if (sqlite3_open_v2(path.c_str(), &d.h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return base::fail(d.h ? sqlite3_errmsg(d.h) : "out of memory");
  sqlite3_stmt* st = nullptr;
  auto first_row = [&](const char* sql) -> base::Result<std::string> {
    if (sqlite3_prepare_v2(d.h, sql, -1, &st, nullptr) != SQLITE_OK) return base::fail(sqlite3_errmsg(d.h));
    std::string text;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const bool failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
    sqlite3_finalize(st);
    if (failed) return base::fail(sqlite3_errmsg(d.h));
    return text;
  };
  auto integrity = first_row("PRAGMA integrity_check");
  if (!integrity) return base::fail(integrity.error().message);
  if (*integrity != "ok") return base::fail(fmt::format("integrity check failed: {}", *integrity));
  // The tables every kivo.db has held from its first version: without them the file is some other
  // database, which the core would silently fill with an empty schema.
  for (const char* table : {"agents", "conversations", "items"}) {
    auto found = first_row(fmt::format("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '{}'", table).c_str());
    if (!found) return base::fail(found.error().message);
    if (found->empty()) return base::fail(fmt::format("it has no {} table", table));
  }
  return {};
}

}  // namespace kivo::snapshots::detail
