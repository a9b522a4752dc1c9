/*
 * Derives the data folder from the running binary's path: /opt/x/bin/app leads to a folder under
 * /opt/x/share, and an unreadable link to an empty path.
 */
#include "base/installed_data.hpp"

namespace base {

std::filesystem::path installed_data_dir_of(const std::filesystem::path& executable) {
  return (executable.lexically_normal().parent_path().parent_path() / "share" / "kivo").lexically_normal();
}

std::filesystem::path installed_data_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : installed_data_dir_of(exe);
}

}  // namespace base
