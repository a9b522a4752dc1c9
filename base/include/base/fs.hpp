#pragma once
// File helpers. Anything that must survive a crash goes through write_file_atomic: the bytes go to
// a temporary file in the same folder, are synced, and the file is renamed over the target, so a
// reader sees either the old file or the whole new one, never a truncated one.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

#include "base/result.hpp"

struct iovec;

namespace base {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes `bytes` to `path` atomically with permission bits `mode`, whatever the umask (by default
// the owner's alone). The error text is the operating system's description of the failing step.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Creates `dir` and whatever of its parents is missing as folders of the owner alone (0700,
// whatever the umask); folders that exist keep their modes. As std::filesystem::create_directories:
// false with `ec` set on failure (also when `dir` exists and is no folder).
bool create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

// Creates `path` as an empty file of the owner alone (0600, whatever the umask) when it does not
// exist, so that a library creating it later (SQLite, a log sink) keeps those modes. An existing
// file is left as it is. The error text is the operating system's.
Result<void> create_private_file(const std::filesystem::path& path);

// Reads a whole file. The error text is the operating system's description.
Result<std::string> read_file(const std::filesystem::path& path);

// The most a configuration-style file is read to (16 MiB).
inline constexpr size_t kSmallFileLimit = 16 * 1024 * 1024;

// Reads a whole file that must be a regular file of at most `max_bytes`: a FIFO, a device or a
// folder is refused at once (opening never waits for a writer), and so is a larger file, with
// "not a regular file" or "file is larger than N bytes". Other errors are the operating system's.
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes = kSmallFileLimit);

// The home folder named by `home` when it may grant access to what lies below it: an absolute path
// that is not the file system's root (whose "home" would grant every file). Otherwise none.
std::optional<std::filesystem::path> usable_home_folder(std::string_view home);

// Checks that `dir` is a real folder (not a link), owned by this user, with no access for group
// or others. The error names the fault ("Refusing folder {dir}: it is a symbolic link", ...) or is
// the operating system's text.
Result<void> check_private_dir(const std::filesystem::path& dir);

// Creates `dir` and its missing parents with mode 0700, then checks it with check_private_dir.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Takes an exclusive flock on `fd`, polling with pauses of 10 ms doubling to 250 ms until `timeout`
// has passed. The error is an errno value: ETIMEDOUT when the time ran out.
std::expected<void, int> flock_exclusive_within(int fd, std::chrono::milliseconds timeout);

// Opens `path` (created with mode 0600 when missing, never through a symbolic link) and locks it
// with flock_exclusive_within: one holder at a time across threads and processes, for as long as
// the returned descriptor lives. The error is an errno value, ETIMEDOUT when the time ran out.
std::expected<UniqueFd, int> lock_file(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// fsync of a directory, so a rename inside it is durable.
Result<void> sync_directory(const std::filesystem::path& dir);

// The text of errno in the form the core shows for operating-system errors:
// "<description> (os error <n>)".
std::string os_error_text(int err);

// writev(2), retried on EINTR: the bytes written, or -errno. A write to a pipe whose reader has gone
// fails with -EPIPE instead of raising SIGPIPE: the signal is blocked for this thread while writing
// and a SIGPIPE the write raised is consumed before it is unblocked. A SIGPIPE can only be pending
// already when the thread blocked it before, so only then is it looked for beforehand (one that was
// pending is left alone).
ssize_t writev_without_sigpipe(int fd, const struct iovec* iov, int count);

}  // namespace base
