/*
 * Packs the data root's items into a gzip-compressed tar and unpacks such a file into a fresh
 * folder, both through libarchive. Packing walks each existing item through one writer object that
 * feeds a temporary file, which takes the target's name only after the archive is closed and
 * synced. Unpacking checks each entry's name, type and size before its bytes reach the disk, then
 * fixes modes, syncs the tree and has the database checked. Both directions stop at the first
 * failure and return its text, while small local structs free handles and, when packing, delete
 * temporary files on every return.
 */
#include "snapshots/archive.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"

namespace kivo::snapshots::detail {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "snapshots";
// Files are copied in pieces of at most 1 MiB, so memory use does not depend on file size.
constexpr size_t kCopyBuffer = 1 << 20;

// Owns one libarchive entry for a scope, so the early returns after a failed header still free it.
// It must not be copied: two destructors would free the same entry.
struct Entry {
  archive_entry* e = archive_entry_new();
  ~Entry() { archive_entry_free(e); }
};

// libarchive may have no message for a failure, so the text falls back to its error number, and to
// a fixed phrase when that is 0. The string from libarchive belongs to the archive and is copied
// into the result here.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  if (s != nullptr) return s;
  const int err = archive_errno(a);
  return err != 0 ? base::os_error_text(err) : "unknown archive error";
}

// Writes the archive's entries; each failure is a plain text that the caller wraps with the item.
class Writer {
 public:
  // Borrows the archive, which must be open and outlive the writer. The buffer is allocated once
  // and reused for each file.
  explicit Writer(archive* a) : a_(a), buf_(kCopyBuffer) {}

  // Stores one file under `name`, which need not match its place on disk: the database copy goes
  // in as kivo.db. `open_text` is a format string taking the name and the error.
  base::Result<void> add_file(const fs::path& disk, const std::string& name, const char* open_text) {
    base::UniqueFd f(::open(disk.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) {
      open_failed_ = true;
      return base::fail(fmt::format(fmt::runtime(open_text), name, base::os_error_text(errno)));
    }
    // Size, mode and time come from the opened descriptor rather than the path, so they describe
    // the same file that is read below even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(f.get(), &st) != 0) return base::fail(base::os_error_text(errno));
    Entry en;
    archive_entry_set_pathname(en.e, name.c_str());
    archive_entry_set_filetype(en.e, AE_IFREG);
    // The mask drops the file type bits of st_mode, as the type is set separately, and keeps the
    // permission bits.
    archive_entry_set_perm(en.e, st.st_mode & 07777);
    archive_entry_set_size(en.e, st.st_size);
    archive_entry_set_mtime(en.e, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (archive_write_header(a_, en.e) != ARCHIVE_OK) return base::fail(archive_text(a_));
    // The header fixed the size: a file that grows meanwhile is cut there, one that shrinks is
    // padded by the writer.
    int64_t left = st.st_size;
    // A file of 2.5 MiB takes reads of at most 1 MiB, 1 MiB and 0.5 MiB. A short read only lowers
    // `left` by what arrived, a signal repeats the read, and an empty file skips the loop.
    while (left > 0) {
      const ssize_t n = ::read(f.get(), buf_.data(), static_cast<size_t>(std::min<int64_t>(left, buf_.size())));
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(base::os_error_text(errno));
      }
      if (n == 0) break;
      if (archive_write_data(a_, buf_.data(), static_cast<size_t>(n)) < 0) return base::fail(archive_text(a_));
      left -= n;
    }
    if (archive_write_finish_entry(a_) != ARCHIVE_OK) return base::fail(archive_text(a_));
    return {};
  }

  // Writes the folder's own entry first, then its children, recursing into subfolders, so a reader
  // meets a parent before what lies in it. An empty folder still leaves an entry.
  base::Result<void> add_dir(const fs::path& disk, const std::string& name, const char* open_text) {
    struct stat st;
    if (::stat(disk.c_str(), &st) != 0) return base::fail(base::os_error_text(errno));
    {
      Entry en;
      archive_entry_set_pathname(en.e, name.c_str());
      archive_entry_set_filetype(en.e, AE_IFDIR);
      archive_entry_set_perm(en.e, st.st_mode & 07777);
      archive_entry_set_mtime(en.e, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      if (archive_write_header(a_, en.e) != ARCHIVE_OK) return base::fail(archive_text(a_));
    }
    std::vector<std::string> names;
    std::error_code ec;
    // A failed step sets `ec` and ends the loop, so the check after it is what tells an unreadable
    // folder from one read to its end.
    for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) return base::fail(base::os_error_text(ec.value()));
    // Directory order is up to the file system; sorting gives the entries a repeatable order.
    std::sort(names.begin(), names.end());
    for (const auto& child : names) {
      const fs::path p = disk / child;
      const std::string child_name = name + "/" + child;
      struct stat cs;
      // lstat looks at a link itself, so a link inside a folder reaches the skipping branch
      // instead of being followed. The top folder is read with stat, so a data root item that is a
      // link is archived as what it points to.
      if (::lstat(p.c_str(), &cs) != 0) return base::fail(base::os_error_text(errno));
      base::Result<void> r;
      if (S_ISDIR(cs.st_mode)) {
        r = add_dir(p, child_name, open_text);
      } else if (S_ISREG(cs.st_mode)) {
        r = add_file(p, child_name, open_text);
      } else {
        // A restore accepts only plain files and directories; anything else would make the
        // snapshot impossible to restore, so it is left out.
        base::log::warn(kLog, "Skipping {} in snapshot: not a regular file or directory", child_name);
      }
      if (!r) return r;
    }
    return {};
  }

  // Whether the last failure was the opening of a file (its text is then complete as it is).
  bool open_failed() const { return open_failed_; }

 private:
  archive* a_;
  std::vector<char> buf_;
  bool open_failed_ = false;
};

bool exists_at(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

}  // namespace

std::string random_suffix() { return base::to_hex(base::random_bytes(6)); }

HvExpected<void> write_archive(const fs::path& data_root, const fs::path& target, const ArchiveTexts& texts,
                               const GraphCopy& graph_copy) {
  // All temporary names sit beside the target: the final rename then stays within one file system,
  // where it replaces the target in one step. Random parts keep parallel runs apart.
  const fs::path dir = target.parent_path();
  const fs::path tmp = dir / fmt::format(".{}.tmp-{}", target.filename().string(), random_suffix());
  const fs::path db_copy = dir / fmt::format(".kivo.db.copy-{}", random_suffix());
  const fs::path graph_tmp = dir / fmt::format(".graph.copy-{}", random_suffix());
  // Runs on every return. It holds references, so the three paths must be declared before it. The
  // copies go even on success; the unfinished archive goes unless `keep_tmp` is set.
  struct Cleanup {
    const fs::path& tmp;
    const fs::path& db_copy;
    const fs::path& graph_tmp;
    bool keep_tmp = false;
    ~Cleanup() {
      if (!keep_tmp) ::unlink(tmp.c_str());
      ::unlink(db_copy.c_str());
      // The overload with an error code keeps a failed removal from throwing out of the
      // destructor.
      std::error_code ec;
      fs::remove_all(graph_tmp, ec);
    }
  } cleanup{tmp, db_copy, graph_tmp};

  // O_EXCL fails if the name exists, even as a link, so nothing already there is overwritten. Mode
  // 0600 keeps the data private from the first byte.
  base::UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return hv_message(fmt::format(fmt::runtime(texts.create), base::os_error_text(errno)));

  archive* a = archive_write_new();
  // Declared after `out`, so it is destroyed first: freeing an archive that was not closed may
  // still write to the descriptor, which must be open then.
  struct Free {
    archive* a;
    ~Free() { archive_write_free(a); }
  } free_a{a};
  // A last block size of 1 means the output is not padded to a full block. The filter, format and
  // options have to be set before the archive is opened.
  if (archive_write_add_filter_gzip(a) != ARCHIVE_OK || archive_write_set_filter_option(a, "gzip", "compression-level", "6") != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a) != ARCHIVE_OK || archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open_fd(a, out.get()) != ARCHIVE_OK)
    return hv_message(fmt::format(fmt::runtime(texts.create), archive_text(a)));

  Writer w(a);
  for (const char* item : {"graph", "kivo.db", "config.json"}) {
    const fs::path p = data_root / item;
    struct stat st;
    if (!exists_at(p, st)) continue;
    base::Result<void> r;
    // Without a `graph_copy` callback the graph folder is read directly by the next branch. With
    // one, its files come from the temporary folder but keep names under `graph`.
    if (std::string_view(item) == "graph" && graph_copy && S_ISDIR(st.st_mode)) {
      // Never the files of an open store: the store writes its own consistent copy.
      if (::mkdir(graph_tmp.c_str(), 0700) != 0) {
        r = base::fail(base::os_error_text(errno));
      } else if (auto copied = graph_copy(graph_tmp); !copied) {
        r = base::fail(copied.error().to_string());
      } else {
        r = w.add_dir(graph_tmp, item, texts.open);
      }
    } else if (S_ISDIR(st.st_mode)) {
      r = w.add_dir(p, item, texts.open);
    } else if (std::string_view(item) == "kivo.db") {
      // Never the bare file: committed transactions may still be in its write-ahead log.
      r = copy_database(p, db_copy);
      if (r) {
        r = w.add_file(db_copy, item, texts.open);
      } else if (texts.database_as_it_lies) {
        if (auto why = database_damage(p)) {
          base::log::warn(kLog, "kivo.db is damaged ({}); archived as it lies", *why);
          r = w.add_file(p, item, texts.open);
        }
      }
    } else {
      r = w.add_file(p, item, texts.open);
    }
    if (!r) {
      // An open failure already names its file, such as "Failed to open graph/x: ...". Wrapping it
      // in `texts.add` would put a second failure text in front.
      if (w.open_failed()) return hv_message(r.error().message);
      return hv_message(fmt::format(fmt::runtime(texts.add), item, r.error().message));
    }
  }
  // Closing writes the remaining compressed data and the end of the archive, so it must come
  // before the sync, and the sync before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (archive_write_close(a) != ARCHIVE_OK) return hv_message(fmt::format(fmt::runtime(texts.finalize), archive_text(a)));
  // `release` gives up ownership so that the descriptor is not closed again by `out`. When fsync
  // fails, close is not reached and `out` still closes it.
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0)
    return hv_message(fmt::format(fmt::runtime(texts.finalize), base::os_error_text(errno)));
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return hv_message(fmt::format(fmt::runtime(texts.finalize), base::os_error_text(errno)));
  // From here the temporary name no longer exists. The folder sync that follows is best effort,
  // since the archive is already in place.
  cleanup.keep_tmp = true;
  (void)base::sync_directory(dir);
  return {};
}

namespace {

// Checks one entry of a snapshot being restored; returns the refusal text or nothing.
std::optional<std::string> check_entry(archive_entry* e, std::string& name) {
  const char* raw = archive_entry_pathname(e);
  if (raw == nullptr || *raw == '\0') return std::string("entry without a name");
  name = raw;
  const auto type = archive_entry_filetype(e);
  if (name.front() == '/') return fmt::format("absolute path refused: {}", name);
  // A hard link can carry the type of a regular file, so the link fields are tested as well as the
  // type.
  if (type == AE_IFLNK || archive_entry_symlink(e) != nullptr || archive_entry_hardlink(e) != nullptr)
    return fmt::format("link refused: {}", name);
  // Tar names folders with a trailing slash. Dropping one makes "graph/" and "graph" the same name
  // for the duplicate check; "graph//" keeps an empty part and is refused below.
  if (type == AE_IFDIR && name.size() > 1 && name.back() == '/') name.pop_back();
  // The parts are views into `name`, so it must not change from here on. "graph/a/b" gives
  // "graph", "a" and "b".
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    parts.push_back(std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Whole parts are compared, so "graph/a..b" passes while "graph/../x" is refused.
  for (auto part : parts)
    if (part == "..") return fmt::format("path leaving the data root refused: {}", name);
  for (auto part : parts)
    if (part.empty() || part == ".") return fmt::format("unexpected entry refused: {}", name);
  if (type != AE_IFREG && type != AE_IFDIR) return fmt::format("unsupported entry type refused: {}", name);
  // "graph" alone must be a folder, while anything below it may be a file or folder. The other two
  // names must be top-level files: "kivo.db/x" and a folder called "config.json" are both refused.
  const bool ok = parts[0] == "graph" ? (parts.size() > 1 || type == AE_IFDIR)
                                      : parts.size() == 1 && type == AE_IFREG && (parts[0] == "kivo.db" || parts[0] == "config.json");
  if (!ok) return fmt::format("unexpected entry refused: {}", name);
  return std::nullopt;
}

// Gives every restored folder and file the data root's own modes (folders the writer made on its
// own for deeper entries included) and syncs them.
base::Result<void> settle_tree(const fs::path& dir) {
  std::error_code ec;
  // A folder gets its mode before the iterator descends into it, so one restored without read or
  // search permission for its owner can still be walked.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) {
      if (::chmod(it->path().c_str(), 0700) != 0) return base::fail(base::os_error_text(errno));
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    base::UniqueFd f(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (f.get() < 0 || ::fchmod(f.get(), 0600) != 0 || ::fsync(f.get()) != 0) return base::fail(base::os_error_text(errno));
  }
  if (ec) return base::fail(base::os_error_text(ec.value()));
  // Folders are synced in a second pass, after the files in them. Failures there are ignored; only
  // the sync of the top folder decides the result.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) (void)base::sync_directory(it->path());
  return base::sync_directory(dir);
}

}  // namespace

HvExpected<void> extract_archive(const fs::path& archive_path, const fs::path& dest, uint64_t max_bytes) {
  base::UniqueFd in(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return hv_message(fmt::format("Failed to open snapshot: {}", base::os_error_text(errno)));
  const auto fail = [](const std::string& why) { return hv_message(fmt::format("Failed to extract snapshot: {}", why)); };

  std::error_code ec;
  // create_directory returns false without an error when the folder exists, hence the two texts.
  // It makes one level only, so the parent must already be there.
  if (!fs::create_directory(dest, ec) || ec) return fail(ec ? base::os_error_text(ec.value()) : "destination exists");
  ::chmod(dest.c_str(), 0700);
  // A small archive can unpack to far more than it is (a long run of zeros compresses to almost
  // nothing): the unpacked bytes are counted against the limit and the free space.
  uint64_t budget = max_bytes;
  std::string over = fmt::format("the archive unpacks to more than the limit of {} bytes", max_bytes);
  // The smaller bound wins, and `over` changes with it: a limit of 10 GB with 4 GB free gives a
  // budget of 4 GB. If statvfs fails, only the caller's limit holds. Free space is measured once,
  // before anything is unpacked.
  if (struct statvfs vfs; ::statvfs(dest.c_str(), &vfs) == 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free_bytes < budget) {
      budget = free_bytes;
      over = fmt::format("the archive unpacks to more than the {} bytes free on the data root's file system", free_bytes);
    }
  }
  // Stays at or below `budget`, because each addition is checked first; the unsigned `budget -
  // written` therefore cannot wrap around.
  uint64_t written = 0;
  std::set<std::string> names;

  archive* r = archive_read_new();
  archive* w = archive_write_disk_new();
  struct Free {
    archive* r;
    archive* w;
    ~Free() {
      archive_read_free(r);
      archive_write_free(w);
    }
  } free_both{r, w};
  // Only gzip and tar are enabled, so other formats libarchive knows, such as zip, are not
  // recognized.
  archive_read_support_filter_gzip(r);
  archive_read_support_format_tar(r);
  // Names are checked one by one below; these flags make the writer refuse the same tricks again.
  // Absolute names are refused by the check, since the writer is given absolute destinations.
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_fd(r, in.get(), 32 * 1024) != ARCHIVE_OK) return fail(archive_text(r));

  for (;;) {
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(r, &e);
    if (rc == ARCHIVE_EOF) break;
    // A warning still yields a usable entry, so it goes on to the checks; anything worse ends the
    // unpacking.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(archive_text(r));
    std::string name;
    if (auto refused = check_entry(e, name)) return fail(*refused);
    // A second entry of the same name would silently replace the first as it is written (a whole
    // database, then a few bytes of another).
    if (!names.insert(name).second) return fail(fmt::format("duplicate entry refused: {}", name));
    const bool is_file = archive_entry_filetype(e) == AE_IFREG;
    // Refuses an oversized file by its declared size before it is created. The size may be unset,
    // so the block loop counts again and is what adds to `written`.
    if (is_file && archive_entry_size_is_set(e) && archive_entry_size(e) > 0 &&
        static_cast<uint64_t>(archive_entry_size(e)) > budget - written)
      return fail(over);
    const std::string target = (dest / name).string();
    archive_entry_set_pathname(e, target.c_str());
    // The archive's own modes are dropped here, special bits included. The process umask can still
    // narrow these values, and settle_tree sets the final ones.
    archive_entry_set_perm(e, is_file ? 0600 : 0700);
    if (archive_write_header(w, e) != ARCHIVE_OK) return fail(archive_text(w));
    if (is_file) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      // The file's extent so far: holes of a sparse entry count as the bytes they may become.
      uint64_t extent = 0;
      for (;;) {
        const int dr = archive_read_data_block(r, &buf, &size, &offset);
        if (dr == ARCHIVE_EOF) break;
        if (dr != ARCHIVE_OK && dr != ARCHIVE_WARN) return fail(archive_text(r));
        // A negative offset is raised to 0 before the cast, which would otherwise turn it into a
        // huge number.
        const uint64_t end_of_block = static_cast<uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        // Only growth is charged. After a block of 4096 bytes at offset 0, one of 4096 at 1048576
        // moves the extent to 1052672 and adds 1048576, hole included. A block within the extent
        // adds nothing.
        if (end_of_block > extent) {
          if (end_of_block - extent > budget - written) return fail(over);
          written += end_of_block - extent;
          extent = end_of_block;
        }
        if (archive_write_data_block(w, buf, size, offset) != ARCHIVE_OK) return fail(archive_text(w));
      }
    }
    if (archive_write_finish_entry(w) != ARCHIVE_OK) return fail(archive_text(w));
  }
  // libarchive may put off folder modes and times until close, so this must precede settle_tree,
  // whose modes would otherwise be overwritten.
  if (archive_write_close(w) != ARCHIVE_OK) return fail(archive_text(w));
  // `graph` is not required: a snapshot without one unpacks successfully.
  for (const char* required : {"kivo.db", "config.json"}) {
    struct stat st;
    if (::lstat((dest / required).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(fmt::format("the archive holds no {}, which every snapshot holds", required));
  }
  if (auto s = settle_tree(dest); !s) return fail(s.error().message);
  // Runs last, on the finished file, so an archive that is well formed but carries an unfit
  // database still fails as a whole.
  if (auto c = check_database(dest / "kivo.db"); !c) return fail(fmt::format("its kivo.db is refused: {}", c.error().message));
  return {};
}

}  // namespace kivo::snapshots::detail
