#pragma once
// Helpers of the snapshot tests: building a data root with a live database, reading a whole tree,
// and writing crafted archives.
#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <map>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "base/fs.hpp"

namespace snapshot_test {

namespace fs = std::filesystem;

// Everything below `dir`: relative path -> file bytes, "<dir>" or "<link>".
inline std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) out[rel] = "<link>";
    else if (it->is_directory()) out[rel] = "<dir>";
    else out[rel] = base::read_file(it->path()).value();
  }
  return out;
}

// An open SQLite connection (closed on destruction).
struct Db {
  sqlite3* h = nullptr;
  explicit Db(const fs::path& p) { sqlite3_open(p.c_str(), &h); }
  ~Db() { sqlite3_close(h); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(e);
    }
  }
  long long scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
    long long v = -1;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  }
};

struct CraftedEntry {
  std::string name;
  unsigned type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFIFO
  std::string data;          // file bytes, or the link target
  bool hardlink = false;     // a hard link to `data`
};

inline void write_crafted(const fs::path& out, const std::vector<CraftedEntry>& entries, unsigned perm = 0644) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  for (const auto& c : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, c.name.c_str());
    archive_entry_set_perm(e, perm);
    if (c.hardlink) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_hardlink(e, c.data.c_str());
      archive_entry_set_size(e, 0);
    } else if (c.type == AE_IFLNK) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, c.data.c_str());
    } else {
      archive_entry_set_filetype(e, c.type);
      archive_entry_set_size(e, c.type == AE_IFREG ? static_cast<la_int64_t>(c.data.size()) : 0);
    }
    archive_write_header(a, e);
    if (c.type == AE_IFREG && !c.hardlink) archive_write_data(a, c.data.data(), c.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The entry names of an archive.
inline std::vector<std::string> entry_names(const fs::path& archive_path) {
  std::vector<std::string> out;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, archive_path.c_str(), 65536) == ARCHIVE_OK) {
    archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) out.emplace_back(archive_entry_pathname(e));
  }
  archive_read_free(a);
  return out;
}

// The bytes of one entry of an archive; empty when it has none of that name.
inline std::string entry_bytes(const fs::path& archive_path, const std::string& name) {
  std::string out;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, archive_path.c_str(), 65536) == ARCHIVE_OK) {
    archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      if (name != archive_entry_pathname(e)) continue;
      char buf[65536];
      for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
      break;
    }
  }
  archive_read_free(a);
  return out;
}

}  // namespace snapshot_test
