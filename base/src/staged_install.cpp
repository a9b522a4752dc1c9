/*
 * Unpacks tar or zip archives under strict path, type, mode and size rules, and installs a release
 * by way of a staging folder inside its home. install_from creates the staging folder, has
 * extract_into fill it, checks the required file and the version, then moves the top-level items
 * into place with swap_in and writes the version file. Nothing in the home is replaced until those
 * checks have passed, and StagingGuard removes the staging folder on return. extract_archive_file
 * uses the extraction step alone, straight into the caller's folder.
 */
#include "base/staged_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <fmt/core.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/signed_release.hpp"
#include "base/text.hpp"

namespace base {

namespace fs = std::filesystem;

namespace {

std::unexpected<InstallError> io_fail(std::string message) {
  return std::unexpected(InstallError{InstallError::Kind::Io, std::move(message)});
}
std::unexpected<InstallError> refuse(std::string message) {
  return std::unexpected(InstallError{InstallError::Kind::Extract, std::move(message)});
}
std::unexpected<InstallError> os_fail(int err) { return io_fail(os_error_text(err)); }

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Removes the staging folder on every path out of the install.
struct StagingGuard {
  fs::path dir;
  ~StagingGuard() {
    // An empty path means the folder was not created by this install, so there is nothing to
    // remove.
    if (dir.empty()) return;
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir, ec);
  }
};

// mkdir -p below `root` for the relative folder `rel` (components already checked).
std::expected<void, InstallError> make_parents(const fs::path& root, const fs::path& rel) {
  fs::path at = root;
  for (const auto& part : rel) {
    at /= part;
    // An existing name is accepted here because folders recur across entries; the check below
    // decides whether it really is a folder.
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return os_fail(errno);
    struct stat st {};
    // lstat does not follow links, so a symbolic link left by an earlier entry is refused as a
    // parent and files cannot be written through it.
    if (::lstat(at.c_str(), &st) != 0) return os_fail(errno);
    if (!S_ISDIR(st.st_mode)) return refuse(fmt::format("Unsafe path in archive: {}", rel.string()));
  }
  return {};
}

// Puts `staged` at `target` with one rename: a plain rename when nothing is there, an atomic
// exchange when a folder is there (the old one then sits at `staged` and is removed).
std::expected<void, InstallError> swap_in(const fs::path& staged, const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    // Only a missing target counts as a free place; other failures, such as a denied permission,
    // are returned.
    if (errno != ENOENT) return os_fail(errno);
    if (::rename(staged.c_str(), target.c_str()) != 0) return os_fail(errno);
    return {};
  }
  struct stat from {};
  if (::lstat(staged.c_str(), &from) != 0) return os_fail(errno);
  if (S_ISDIR(st.st_mode) && S_ISDIR(from.st_mode)) {
    // The exchange leaves no moment at which the target name is absent. A plain rename cannot
    // replace a folder that has content.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) return os_fail(errno);
    std::error_code ec;
    fs::remove_all(staged, ec);  // the old folder; leftovers go with the staging folder
    return {};
  }
  if (S_ISDIR(st.st_mode) != S_ISDIR(from.st_mode)) {
    // A file where a folder comes (or the reverse): move the old one aside first.
    const fs::path aside = staged.parent_path() / (".old-" + target.filename().string());
    if (::rename(target.c_str(), aside.c_str()) != 0) return os_fail(errno);
  }
  // For two non-folders this rename replaces the old one in a single step.
  if (::rename(staged.c_str(), target.c_str()) != 0) return os_fail(errno);
  return {};
}

// Whether a link at `rel` pointing to `target` stays inside the link's top-level folder once resolved
// against the link's own folder (lexically: the links inside are made from the same checked names).
bool link_stays_inside(const fs::path& rel, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  const fs::path top = *rel.begin();
  if (rel == top) return false;  // a top-level link has no folder to stay in
  // For a link at app/lib/a, the target "../b" resolves to app/b and is accepted, while "../../x"
  // resolves to x, outside app, and is refused.
  const fs::path resolved = (rel.parent_path() / target).lexically_normal();
  if (resolved.empty() || *resolved.begin() != top) return false;
  for (const auto& part : resolved) {
    if (part == "..") return false;
  }
  return true;
}

// Unpacks the archive `open` attaches into the existing folder `dest`, with every check above.
std::expected<void, InstallError> extract_into(const fs::path& dest, const std::function<int(archive*)>& open,
                                               const ExtractOptions& options) {
  const ArchiveLimits& limits = options.limits;
  std::unique_ptr<archive, ArchiveCloser> ar(archive_read_new());
  if (!ar) return io_fail("Cannot create the archive reader");
  archive_read_support_filter_gzip(ar.get());
  archive_read_support_format_tar(ar.get());
  archive_read_support_format_zip(ar.get());
  // The formats are enabled before opening because libarchive picks among them when it reads the
  // first bytes.
  if (open(ar.get()) != ARCHIVE_OK)
    return io_fail(archive_error_string(ar.get()) ? archive_error_string(ar.get()) : "Cannot read the archive");

  uint64_t entries = 0, total = 0;
  for (;;) {
    archive_entry* e = nullptr;
    const int rv = archive_read_next_header(ar.get(), &e);
    if (rv == ARCHIVE_EOF) break;
    if (rv != ARCHIVE_OK && rv != ARCHIVE_WARN)
      return io_fail(archive_error_string(ar.get()) ? archive_error_string(ar.get()) : "Corrupt archive");
    // Counted before any entry is skipped, so empty and "." entries use up the limit too.
    if (++entries > limits.max_entries) return refuse("Archive has too many entries");
    const char* raw = archive_entry_pathname(e);
    // Invalid UTF-8 becomes replacement characters, so the checks and the created name use the
    // same valid text.
    const std::string path = utf8_lossy(raw ? std::string_view(raw) : std::string_view());
    if (path.empty()) continue;
    // Two dots are refused anywhere in the path, which also turns away harmless names such as
    // "a..b".
    if (path.front() == '/' || path.find("..") != std::string::npos)
      return refuse(fmt::format("Unsafe path in archive: {}", path));
    fs::path rel;
    for (const auto& part : fs::path(path)) {
      // Drops "." and the empty part after a trailing slash, so "./bin/app/" becomes bin/app. An
      // entry for the root itself ends up empty and is skipped below.
      if (part.empty() || part == ".") continue;
      rel /= part;
    }
    if (rel.empty()) continue;
    const mode_t type = archive_entry_filetype(e);
    // When links are not allowed, they fall through to the type check below and are refused there.
    if (type == AE_IFLNK && archive_entry_hardlink(e) == nullptr && options.allow_inner_links) {
      const char* to = archive_entry_symlink(e);
      const std::string target = to ? to : "";
      if (!link_stays_inside(rel, target)) return refuse(fmt::format("Unsafe entry in archive: {}", path));
      if (rel.has_parent_path()) {
        if (auto ok = make_parents(dest, rel.parent_path()); !ok) return ok;
      }
      if (::symlink(target.c_str(), (dest / rel).c_str()) != 0) return os_fail(errno);
      continue;
    }
    // Hard links have to be tested separately, since such an entry can look like a regular file by
    // its type.
    if (archive_entry_hardlink(e) != nullptr || (type != AE_IFREG && type != AE_IFDIR))
      return refuse(fmt::format("Unsafe entry in archive: {}", path));
    const mode_t mode = archive_entry_perm(e);
    // Set-user-ID, set-group-ID and sticky bits refuse the whole archive instead of being masked
    // off.
    if ((mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) return refuse(fmt::format("Unsafe mode in archive: {}", path));
    if (type == AE_IFDIR) {
      // Folders are made with mode 0755, less the umask; the mode stated in the archive is not
      // applied.
      if (auto ok = make_parents(dest, rel); !ok) return ok;
      continue;
    }
    const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    // Refuses an oversized entry before its file is created. The negative test has to come first,
    // as the cast would turn such a size into a huge one.
    if (declared < 0 || static_cast<uint64_t>(declared) > limits.max_entry_bytes ||
        total + static_cast<uint64_t>(declared) > limits.max_total_bytes)
      return refuse(fmt::format("Archive exceeds size limit: {}", path));
    if (rel.has_parent_path()) {
      if (auto ok = make_parents(dest, rel.parent_path()); !ok) return ok;
    }
    const fs::path target = dest / rel;
    // O_NOFOLLOW makes the open fail if a link already has this name. A repeated regular file
    // overwrites the earlier one. The file stays private to its owner until its final mode is set.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return os_fail(errno);
    uint64_t written = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(ar.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return io_fail(archive_error_string(ar.get()) ? archive_error_string(ar.get()) : "Corrupt archive");
      written += size;
      // Counts the bytes actually delivered, since the declared size may be unset or differ; the
      // test comes before the block is written.
      if (written > limits.max_entry_bytes || total + written > limits.max_total_bytes)
        return refuse(fmt::format("Archive exceeds size limit: {}", path));
      // Blocks carry their own offset, so gaps in a sparse file are skipped rather than filled.
      if (offset >= 0 && ::lseek(fd.get(), offset, SEEK_SET) < 0) return os_fail(errno);
      const char* p = static_cast<const char*>(block);
      while (size > 0) {
        // write may take only part of the block, so the loop goes on with the rest and retries
        // after a signal.
        const ssize_t n = ::write(fd.get(), p, size);
        if (n < 0) {
          if (errno == EINTR) continue;
          return os_fail(errno);
        }
        p += n;
        size -= static_cast<size_t>(n);
      }
    }
    total += written;
    // Drops write permission for group and others: 0777 becomes 0755 and 0664 becomes 0644.
    if (::fchmod(fd.get(), mode & 0755) != 0) return os_fail(errno);
    // Flushed before return, so file contents reach the disk before an install renames them into
    // place.
    if (::fsync(fd.get()) != 0) return os_fail(errno);
  }
  return {};
}

// The install, whatever the archive's source: `open` attaches it to the reader.
std::expected<void, InstallError> install_from(const fs::path& home, const std::function<int(archive*)>& open, const InstallPlan& plan) {
  struct stat hs {};
  if (::stat(home.c_str(), &hs) != 0) return os_fail(errno);
  if (!S_ISDIR(hs.st_mode)) return io_fail(fmt::format("{} is not a folder", home.string()));

  StagingGuard guard;
  // Staging lies inside the home because rename works only within one filesystem. The random part
  // keeps separate installs apart.
  const fs::path staging = home / (".staging-" + to_hex(random_bytes(6)));
  if (::mkdir(staging.c_str(), 0700) != 0) return os_fail(errno);
  // Set only after mkdir succeeded, so a folder that already had this name is not deleted.
  guard.dir = staging;
  if (auto ok = extract_into(staging, open, ExtractOptions{plan.limits}); !ok) return ok;

  struct stat req {};
  const fs::path required = staging / plan.required_file;
  // lstat makes a symbolic link under the required name count as missing.
  if (::lstat(required.c_str(), &req) != 0 || !S_ISREG(req.st_mode)) return refuse("Archive did not contain expected binary");
  // Makes the file executable whatever mode the archive gave it.
  if (::chmod(required.c_str(), 0755) != 0) return os_fail(errno);

  // Used when the archive has no version file; one that is present replaces it below, after
  // matching the planned version.
  std::string version = plan.unstated_version.value_or(plan.version);
  const fs::path stated_file = staging / plan.version_file;
  struct stat vs {};
  if (::lstat(stated_file.c_str(), &vs) == 0) {
    if (!S_ISREG(vs.st_mode)) return refuse(fmt::format("Unsafe entry in archive: {}", plan.version_file));
    auto text = read_file(stated_file);
    if (!text) return io_fail(text.error().message);
    const std::string stated(trim_unicode(*text));
    if (stated != trim_unicode(plan.version))
      return refuse(fmt::format("Archive states version {}, not {}", stated, trim_unicode(plan.version)));
    version = stated;
  } else if (plan.unstated_version && *plan.unstated_version == release::kUnknownVersion) {
    // An archive that proves nothing of its version never replaces one that stated its own: an
    // old release without the file would otherwise pass for whatever its label says.
    if (auto installed = read_file(home / plan.version_file); installed) {
      const std::string_view was = trim_unicode(*installed);
      if (!was.empty() && was != release::kUnknownVersion)
        return refuse(fmt::format("Archive states no version; it does not replace the installed version {}, which stated its own", was));
    }
  }

  // Swap the staged items in, the one holding the required file last.
  const fs::path required_top = *fs::path(plan.required_file).begin();
  // Names are collected first because the swaps change the folder being listed.
  std::vector<fs::path> tops;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(staging, ec)) {
    if (item.path().filename() != required_top) tops.push_back(item.path().filename());
  }
  if (ec) return io_fail(ec.message());
  // Going last means that a failure in an earlier swap leaves the installed required file as it
  // was.
  tops.push_back(required_top);
  for (const auto& name : tops) {
    if (auto ok = swap_in(staging / name, home / name); !ok) return ok;
  }
  if (auto ok = sync_directory(home); !ok) return io_fail(ok.error().message);
  // Written after the swaps, so a failed swap returns before this label is set. It also creates
  // the file when the archive had none.
  if (auto ok = write_file_atomic(home / plan.version_file, version, 0644); !ok) return io_fail(ok.error().message);
  return {};
}

}  // namespace

// Works without staging: `dest` has to exist, and entries unpacked before a failure stay there.
std::expected<void, InstallError> extract_archive_file(const fs::path& dest, const fs::path& archive_file,
                                                       const ExtractOptions& options) {
  return extract_into(dest, [&](archive* a) { return archive_read_open_filename(a, archive_file.c_str(), 64 * 1024); },
                      options);
}

// The archive is read directly from `bytes`, which have to stay valid until the call returns.
std::expected<void, InstallError> install_archive(const fs::path& home, std::string_view bytes, const InstallPlan& plan) {
  return install_from(home, [&](archive* a) { return archive_read_open_memory(a, bytes.data(), bytes.size()); }, plan);
}

std::expected<void, InstallError> install_archive_file(const fs::path& home, const fs::path& archive_file, const InstallPlan& plan) {
  return install_from(home, [&](archive* a) { return archive_read_open_filename(a, archive_file.c_str(), 64 * 1024); }, plan);
}

}  // namespace base
