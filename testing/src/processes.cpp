#include "testing/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace testing_support {

std::vector<std::string> running_command_lines() {
  std::vector<std::string> lines;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return lines;
  while (dirent* e = ::readdir(proc.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // Plain reads: a process can end between the listing and the read, which then fails with
    // ESRCH (a stream would throw it).
    const int fd = ::openat(::dirfd(proc.get()), (std::string(e->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string cmd;
    char buf[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buf, sizeof buf)) > 0) cmd.append(buf, static_cast<std::size_t>(got));
    ::close(fd);
    if (got == 0 && !cmd.empty()) lines.push_back(std::move(cmd));
  }
  return lines;
}

}  // namespace testing_support
