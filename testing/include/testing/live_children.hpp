#pragma once
// The live children of a process as /proc shows them (zombies left out): their ids, programs and
// command lines. For tests that check what a component started and left behind.
#include <sys/types.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct LiveChild {
  pid_t pid = -1;
  std::filesystem::path exe;  // empty when it cannot be read
  std::string cmdline;        // its arguments, each ended by a NUL
};

inline std::vector<LiveChild> live_children(pid_t parent) {
  std::vector<LiveChild> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program's name, in parentheses, may hold blanks and parentheses: the fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || state == "Z") continue;
    LiveChild child;
    child.pid = static_cast<pid_t>(std::stol(name));
    std::error_code link;
    child.exe = std::filesystem::read_symlink(entry.path() / "exe", link);
    std::ifstream cmd(entry.path() / "cmdline");
    child.cmdline.assign(std::istreambuf_iterator<char>(cmd), {});
    out.push_back(std::move(child));
  }
  return out;
}

}  // namespace testing_support
