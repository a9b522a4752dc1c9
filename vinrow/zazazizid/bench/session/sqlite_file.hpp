#pragma once
// SQLite on one file, as the session benches compare against it: WAL mode with synchronous=FULL,
// so that its commits are durable like the engine's. Any failure ends the bench.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::abort();
}

struct SqliteFile {
  sqlite3* db = nullptr;
  explicit SqliteFile(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("sqlite open");
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  }
  ~SqliteFile() { sqlite3_close(db); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;
  void exec(const std::string& q) {
    char* err = nullptr;
    if (sqlite3_exec(db, q.c_str(), nullptr, nullptr, &err) != SQLITE_OK) die(std::string("sqlite: ") + (err ? err : "") + " in " + q);
  }
  sqlite3_stmt* prepare(const std::string& q) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &s, nullptr) != SQLITE_OK) die("prepare " + q);
    return s;
  }
};

}  // namespace bench
