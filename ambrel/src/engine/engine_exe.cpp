#include "ambrel/engine/engine_exe.hpp"

#include <cstdlib>
#include <sys/stat.h>

namespace ambrel::engine {

std::optional<std::filesystem::path> local_build_executable() {
  const char* dir = std::getenv("QEB_LOCAL_BUILD");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  std::filesystem::path exe = std::filesystem::path(dir) / "bin" / kEngineExecutableName;
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return exe;
}

}  // namespace ambrel::engine
