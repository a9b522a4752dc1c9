/*
 * Picks, creates and vets the agents' private directory: private_base_path chooses the location
 * and private_base_dir passes it through ensure_private_dir before handing it out, while
 * write_private_file writes files with mode 0600.
 */
#include "core/agents/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/core.h>

#include "base/fs.hpp"

namespace kivo::agents {
namespace fs = std::filesystem;

base::Result<void> ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return base::fail(fmt::format("failed to create {}: {}", dir.string(), base::os_error_text(errno)));
  struct stat st {};
  // lstat examines the link itself; stat would follow it, and the S_ISLNK check below could never
  // match.
  if (::lstat(dir.c_str(), &st) != 0) return base::fail(fmt::format("failed to examine {}: {}", dir.string(), base::os_error_text(errno)));
  if (S_ISLNK(st.st_mode)) return base::fail(fmt::format("refusing {}: it is a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode)) return base::fail(fmt::format("refusing {}: not a directory", dir.string()));
  if (st.st_uid != ::geteuid()) return base::fail(fmt::format("refusing {}: owned by another user", dir.string()));
  // mkdir leaves an existing directory's mode alone and the umask can strip bits from a new one,
  // so the mode is corrected here: 0755 becomes 0700.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return base::fail(fmt::format("failed to restrict {}: {}", dir.string(), base::os_error_text(errno)));
  return {};
}

fs::path private_base_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls back to /tmp, where the user id keeps users'
  // directories apart.
  if (runtime && *runtime && fs::path(runtime).is_absolute()) return fs::path(runtime) / "kivo-agents";
  return fs::path("/tmp") / fmt::format("kivo-agents-{}", ::geteuid());
}

base::Result<fs::path> private_base_dir() {
  const fs::path base = private_base_path();
  if (auto r = ensure_private_dir(base); !r) return std::unexpected(r.error());
  return base;
}

base::Result<void> write_private_file(const fs::path& file, std::string_view bytes) {
  return base::write_file_atomic(file, bytes, 0600);
}

}  // namespace kivo::agents
