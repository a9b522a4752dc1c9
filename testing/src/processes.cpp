#include "testing/processes.hpp"

#include <dirent.h>

#include <memory>

#include "base/fs.hpp"

namespace testing_support {

std::vector<std::string> running_command_lines() {
  std::vector<std::string> lines;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return lines;
  while (dirent* e = ::readdir(proc.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A process can end between the listing and the read, which then fails: it is left out.
    if (auto cmd = base::read_file(std::string("/proc/") + e->d_name + "/cmdline"); cmd && !cmd->empty())
      lines.push_back(std::move(*cmd));
  }
  return lines;
}

}  // namespace testing_support
