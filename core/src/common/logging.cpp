/*
 * Sends the process's log to a file in the user's cache folder, at the level the KIVO_LOG variable
 * names. The setup finds and creates the folder, moves the last log aside and only then opens the
 * new one, and it completes at most once per process. The same variable decides whether MCP
 * diagnostics go to stderr.
 */
#include "core/logging.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <pwd.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/log.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// An empty HOME counts as unset; then the password database is asked, and "/" is the last resort.
fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// The level KIVO_LOG names, if it names one.
std::optional<base::log::Level> requested_level() {
  const char* v = std::getenv("KIVO_LOG");
  if (!v) return std::nullopt;
  const std::string_view name(v);
  if (name == "trace") return base::log::Level::trace;
  if (name == "debug") return base::log::Level::debug;
  if (name == "info") return base::log::Level::info;
  if (name == "warn") return base::log::Level::warn;
  if (name == "error") return base::log::Level::error;
  return std::nullopt;
}

}  // namespace

// False when KIVO_LOG is unset or names no known level. The comparison relies on trace being
// ordered below debug, so both of them answer true.
bool mcp_diagnostics_on_stderr() {
  const auto level = requested_level();
  return level && *level <= base::log::Level::debug;
}

// A relative XDG_CACHE_HOME is ignored, as it would depend on the working directory: "cache" leads
// to .cache in the home folder.
fs::path user_cache_dir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x && fs::path(x).is_absolute()) return x;
  return home_dir() / ".cache";
}

fs::path core_cache_dir() { return user_cache_dir() / "com.vantorel"; }

HvExpected<void> setup_file_logging() {
  static std::mutex mutex;
  static bool done = false;
  std::lock_guard lock(mutex);
  // `done` is set only after every step has succeeded, so a failed call can be tried again, while
  // later calls return at once.
  if (done) return {};
  const fs::path dir = core_cache_dir();
  std::error_code ec;
  base::create_private_directories(dir, ec);
  if (ec) return hv_message("Failed to create Glue log directory " + dir.string() + ": " + base::os_error_text(ec.value()));
  const fs::path file = dir / "glue.log";
  // Each start writes a new log; the one before stays as glue.log.1, since a start that follows a
  // failure (the recovery relaunch) would otherwise wipe the only account of it.
  const fs::path previous = dir / "glue.log.1";
  // ENOENT only means there is no earlier log. rename replaces an existing glue.log.1, so a single
  // older log is kept.
  if (::rename(file.c_str(), previous.c_str()) != 0 && errno != ENOENT)
    return hv_message("Failed to reset Glue log file " + file.string() + ": " + base::os_error_text(errno));
  if (auto r = base::log::init(file); !r) return hv_message("Failed to install the log subscriber: " + r.error().message);
  // Without a named level the logger keeps the one it has.
  if (const auto level = requested_level()) base::log::set_level(*level);
  done = true;
  return {};
}

}  // namespace kivo
