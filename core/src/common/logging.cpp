#include "core/logging.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/log.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

fs::path user_cache_dir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x && fs::path(x).is_absolute()) return x;
  return home_dir() / ".cache";
}

fs::path core_cache_dir() { return user_cache_dir() / "com.vantorel"; }

HvExpected<void> setup_file_logging() {
  static std::mutex mutex;
  static bool done = false;
  std::lock_guard lock(mutex);
  if (done) return {};
  const fs::path dir = core_cache_dir();
  std::error_code ec;
  base::create_private_directories(dir, ec);
  if (ec) return hv_message("Failed to create Glue log directory " + dir.string() + ": " + base::os_error_text(ec.value()));
  const fs::path file = dir / "glue.log";
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return hv_message("Failed to reset Glue log file " + file.string() + ": " + base::os_error_text(errno));
  if (auto r = base::log::init(file); !r) return hv_message("Failed to install the log subscriber: " + r.error().message);
  done = true;
  return {};
}

}  // namespace kivo
