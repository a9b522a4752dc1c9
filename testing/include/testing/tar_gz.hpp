#pragma once
// Writes gzip-compressed tar archives (and zip archives) in memory for install tests, including hostile ones
// (links, absolute and climbing paths, set-id modes). Header-only; users link libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct TarEntry {
  enum class Type { File, Dir, Symlink, Hardlink };
  std::string path;
  std::string data;  // file content, or the link target
  Type type = Type::File;
  unsigned mode = 0644;
  int64_t declared_size = -1;  // when >= 0, the size written in the header instead of data.size()
};

enum class ArchiveKind { TarGz, Zip };

inline std::string make_archive(const std::vector<TarEntry>& entries, ArchiveKind kind) {
  std::string out;
  archive* a = archive_write_new();
  if (kind == ArchiveKind::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_set_bytes_in_last_block(a, 1);
  auto write_cb = [](archive*, void* ud, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, write_cb, nullptr) != ARCHIVE_OK) throw std::runtime_error("archive open");
  for (const auto& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.path.c_str());
    archive_entry_set_perm(e, t.mode);
    switch (t.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, t.declared_size >= 0 ? t.declared_size : static_cast<int64_t>(t.data.size()));
        break;
      case TarEntry::Type::Dir: archive_entry_set_filetype(e, AE_IFDIR); break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.data.c_str());
        break;
      case TarEntry::Type::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.data.c_str());
        break;
    }
    archive_write_header(a, e);
    if (t.type == TarEntry::Type::File && !t.data.empty()) archive_write_data(a, t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) { return make_archive(entries, ArchiveKind::TarGz); }
inline std::string make_zip(const std::vector<TarEntry>& entries) { return make_archive(entries, ArchiveKind::Zip); }

}  // namespace testing_support
