/*
 * Wraps POSIX calls for owner-only folders and files, whole-file reads and writes, timed file
 * locks and a vectored write that raises no SIGPIPE. Failures come back as values, either text
 * from os_error_text or an errno-based code. Writing fills a temporary file, syncs it and renames
 * it over the target, while both readers share one loop that enforces a size limit.
 * ensure_private_dir creates folders and leaves the verdict to check_private_dir; lock_file opens
 * the file and waits through flock_exclusive_within.
 */
#include "base/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <csignal>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace base {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  // A negative value means no descriptor is held, so there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

std::string temp_name(const std::filesystem::path& path) {
  // One generator per thread, seeded on first use, so concurrent callers need no lock. For
  // "a/x.json" the name is ".x.json.tmp-" and 16 hex digits.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}.tmp-{:016x}", path.filename().string(), rng());
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // A write may take only part: of 10 bytes with n = 4, the other 6 go out in the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> sync_directory(const std::filesystem::path& dir) {
  UniqueFd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.get() < 0) return fail(os_error_text(errno));
  if (::fsync(d.get()) != 0) return fail(os_error_text(errno));
  return {};
}

bool create_private_directories(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  std::vector<std::filesystem::path> missing;
  // Walks up to the nearest existing ancestor. For /a/b/c with only /a present, missing holds
  // /a/b/c and /a/b, and the loop below creates them in reverse, parents first.
  for (std::filesystem::path p = dir.lexically_normal(); !p.empty();) {
    if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) {  // a trailing slash
      p = p.parent_path();
      continue;
    }
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (!p.has_parent_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      // Someone else created the folder after the walk; it is accepted and its mode left alone.
      if (errno == EEXIST) continue;
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
    // The umask cuts the mode given to mkdir (umask 0200 would leave 0500), so the exact mode is
    // set afterwards.
    if (::chmod(it->c_str(), 0700) != 0) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    // The path exists but is no folder, which is not an error for is_directory itself; a false
    // return thus comes with ec set.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

Result<void> create_private_file(const std::filesystem::path& path) {
  UniqueFd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (f.get() < 0) {
    // An existing file counts as success; its content and mode stay untouched.
    if (errno == EEXIST) return {};
    return fail(os_error_text(errno));
  }
  if (::fchmod(f.get(), 0600) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file shares the target's folder because rename cannot move a file across
  // filesystems.
  const std::filesystem::path tmp = dir / temp_name(path);
  UniqueFd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
  if (f.get() < 0) return fail(os_error_text(errno));
  auto cleanup = [&] { ::unlink(tmp.c_str()); };
  if (auto r = write_all(f.get(), bytes); !r) {
    cleanup();
    return r;
  }
  // Syncing before the rename keeps a crash from leaving the final name on a file whose data never
  // reached the disk.
  if (::fchmod(f.get(), mode) != 0 || ::fsync(f.get()) != 0) {
    // Saved first, since the unlink in cleanup may overwrite errno.
    int err = errno;
    cleanup();
    return fail(os_error_text(err));
  }
  f.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    cleanup();
    return fail(os_error_text(err));
  }
  // The rename is in place; a failing directory sync only weakens durability, not the file itself.
  (void)sync_directory(dir);
  return {};
}

namespace {

// Reads an open file to its end; more than `max_bytes` (the file may grow while it is read) fails.
Result<std::string> read_to_end(int fd, size_t expected, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(expected, max_bytes));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    // Checked before appending: with a limit of 100 and 90 bytes held, a read of 20 fails instead
    // of being cut short.
    if (out.size() + static_cast<size_t>(n) > max_bytes) return fail(fmt::format("file is larger than {} bytes", max_bytes));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.get() < 0) return fail(os_error_text(errno));
  struct stat st {};
  // Only a hint for reserving memory; with 0 the file is still read to its end.
  const size_t expected = ::fstat(f.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return read_to_end(f.get(), expected, SIZE_MAX);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  // Non-blocking, so a FIFO is opened (and then refused) instead of waiting for a writer.
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.get() < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return fail(os_error_text(errno));
  // Tested on the open descriptor, so replacing the path meanwhile cannot change which file is
  // read.
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(fmt::format("file is larger than {} bytes", max_bytes));
  return read_to_end(f.get(), static_cast<size_t>(st.st_size), max_bytes);
}

std::optional<std::filesystem::path> usable_home_folder(std::string_view home) {
  if (home.empty() || home.front() != '/') return std::nullopt;
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(home), ec);
  if (ec) resolved = std::filesystem::path(home).lexically_normal();
  // Refuses the root however it is spelled, such as "/home/..", while the path returned below
  // keeps the caller's spelling.
  if (resolved == resolved.root_path()) return std::nullopt;
  return std::filesystem::path(home);
}

}  // namespace base

namespace base {

Result<void> check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  auto refuse = [&](std::string_view why) { return fail(fmt::format("Refusing folder {}: {}", dir.string(), why)); };
  if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("it is not a folder");
  if (st.st_uid != ::geteuid()) return refuse("it is owned by another user");
  // Any group or other bit refuses: 0750 & 077 is 050, while 0700 gives 0.
  if ((st.st_mode & 077) != 0) return refuse(fmt::format("its mode {:o} gives access to other users", st.st_mode & 0777));
  return {};
}

std::expected<void, int> flock_exclusive_within(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    // flock has no timeout of its own, so it is polled. The attempt precedes the deadline check,
    // so a zero timeout still tries once.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK) return std::unexpected(errno);
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(ETIMEDOUT);
    std::this_thread::sleep_for(pause);
    // The pauses run 10, 20, 40, 80, 160 and then 250 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

std::expected<UniqueFd, int> lock_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno);
  if (auto ok = flock_exclusive_within(fd.get(), timeout); !ok) return std::unexpected(ok.error());
  // The lock belongs to the open descriptor, so the caller holds it by keeping this one open.
  return fd;
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  return check_private_dir(dir);
}

ssize_t writev_without_sigpipe(int fd, const struct iovec* iov, int count) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // Blocked for this thread only, so a write to a closed pipe leaves SIGPIPE pending instead of
  // ending the process.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const bool blocked_before = sigismember(&old_set, SIGPIPE) == 1;
  bool was_pending = false;
  if (blocked_before) {
    sigset_t pending_before;
    sigpending(&pending_before);
    // A SIGPIPE already pending belongs to the caller and must not be consumed below.
    was_pending = sigismember(&pending_before, SIGPIPE) == 1;
  }

  ssize_t n;
  do n = ::writev(fd, iov, count);
  while (n < 0 && errno == EINTR);
  // Errors are returned as negative errno values, captured before later calls can change errno.
  const ssize_t out = n < 0 ? -errno : n;

  if (!was_pending && out == -EPIPE) {
    sigset_t now_pending;
    sigpending(&now_pending);
    if (sigismember(&now_pending, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      // Takes the signal this write raised off the queue; otherwise restoring the mask would
      // deliver it. The zero timeout keeps this from waiting.
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  if (!blocked_before) pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return out;
}

}  // namespace base
