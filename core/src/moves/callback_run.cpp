/*
 * Small helpers for running a callback: filling in the answer's value, choosing a shell and
 * building a reduced environment for child processes.
 */
#include "core/moves/callback_run.hpp"

#include <cstring>

#include "base/text.hpp"
#include <unistd.h>

extern char** environ;

namespace kivo::moves {

std::string substitute_placeholder(std::string_view text, std::string_view value) {
  return base::replace_all(text, "{value}", value);
}

// Tests for execute permission, not just presence, so an unusable zsh falls back to sh.
std::string default_callback_shell() { return ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh"; }

std::map<std::string, std::string> callback_child_environment(bool for_launch) {
  static constexpr std::string_view kAlways[] = {"PATH", "HOME", "USER", "LANG", "TZ", "TMPDIR"};
  // What a desktop opener needs to find the session and its default handlers.
  static constexpr std::string_view kLaunch[] = {
      "DISPLAY",       "WAYLAND_DISPLAY",     "XAUTHORITY",          "XDG_RUNTIME_DIR",
      "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE",
      "DESKTOP_SESSION", "XDG_DATA_DIRS",     "XDG_CONFIG_DIRS"};
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    // Skips entries without "=" or with an empty name.
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view key = entry.substr(0, eq);
    bool keep = key.starts_with("LC_");
    for (auto k : kAlways) keep = keep || key == k;
    if (for_launch)
      for (auto k : kLaunch) keep = keep || key == k;
    // emplace keeps the first entry if a name occurs twice.
    if (keep) env.emplace(std::string(key), std::string(entry.substr(eq + 1)));
  }
  // A fallback for an unset PATH; one that is set but empty is kept as it is.
  if (env.count("PATH") == 0) env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
  return env;
}

}  // namespace kivo::moves
