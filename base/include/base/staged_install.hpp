#pragma once
// Installing a downloaded release archive (gzip-compressed tar or zip, in memory or in a file) into a program's
// home folder without ever leaving a half-installed program behind:
//   - the archive is unpacked into a fresh staging folder inside the home, never over the live
//     files; only regular files (and the folders they need) are written, each with its mode
//     masked to 0755; absolute paths, "..", links, devices, set-id bits and entries beyond the size
//     caps refuse the whole archive;
//   - the staged tree must hold the required file;
//   - each top-level item is then swapped in with one rename (an existing folder is exchanged
//     atomically and the old one removed afterwards), and the version file is written atomically
//     last.
// Any failure before the swap leaves the old installation exactly as it was.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct ArchiveLimits {
  uint64_t max_entries = 10'000;
  uint64_t max_entry_bytes = 2ull << 30;  // one file
  uint64_t max_total_bytes = 4ull << 30;  // all files together
};

struct InstallError {
  enum class Kind : uint8_t {
    Io,       // the file system refused a step, or the archive could not be read
    Extract,  // the archive's content was refused
  };
  Kind kind = Kind::Io;
  std::string message;
};

struct InstallPlan {
  // Relative path (inside the archive and the home) that must exist once unpacked.
  std::string required_file;
  // Written last, atomically. An archive that holds `version_file` at its top states its own
  // version, covered by whatever verified the archive's bytes: it must be `version` (the label the
  // release came with; blanks around either ignored) and is what is written. An archive that states
  // none gets `unstated_version` written, or the label when that is not set.
  std::string version_file = "version.txt";
  std::string version;
  std::optional<std::string> unstated_version;
  ArchiveLimits limits;
};

// How an archive is unpacked: the size caps, and whether symbolic links that stay inside their own
// top-level folder (an application bundle's library links) are written; other links always refuse
// the archive.
struct ExtractOptions {
  ArchiveLimits limits;
  bool allow_inner_links = false;
};

// Unpacks an archive file into `dest` (an existing, empty folder) with the checks above and nothing
// else: no required file, no swap. On failure `dest` may hold part of the archive; the caller
// removes it.
std::expected<void, InstallError> extract_archive_file(const std::filesystem::path& dest,
                                                       const std::filesystem::path& archive_file,
                                                       const ExtractOptions& options);

// `home` must exist. Messages of the Extract kind: "Unsafe path in archive: {path}",
// "Unsafe entry in archive: {path}" (links, devices, FIFOs), "Unsafe mode in archive: {path}"
// (set-user-id, set-group-id or sticky bits), "Archive exceeds size limit: {path}",
// "Archive has too many entries", "Archive did not contain expected binary",
// "Archive states version {stated}, not {label}".
std::expected<void, InstallError> install_archive(const std::filesystem::path& home, std::string_view archive,
                                                  const InstallPlan& plan);
// The same for an archive in a file, read piece by piece (the file's memory is never needed at once).
std::expected<void, InstallError> install_archive_file(const std::filesystem::path& home, const std::filesystem::path& archive_file,
                                                       const InstallPlan& plan);

}  // namespace base
