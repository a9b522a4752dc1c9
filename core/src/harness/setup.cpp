/*
 * Installs, removes and detects the pair of session hooks that make Claude Code record its running
 * sessions as files. Setup generates two bash scripts under the data root and registers their
 * paths in settings.json in the user's home; removal takes the entries out and deletes the
 * scripts. The settings file is the shared state: it is read whole, changed in memory and written
 * back whole, so entries that belong to the user pass through. The free functions at the end pick
 * the harness and build a fresh setup object for each call.
 */
#include "core/harness/setup.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "base/json_nesting.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/harness/process.hpp"

namespace kivo::harness::setup {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kLog = "harness::setup";
// These two names also serve as the mark by which entries in settings.json are recognised later.
// After a rename, entries written under the old name would no longer be found or removed.
constexpr std::string_view kStartScript = "cc-session-start.sh";
constexpr std::string_view kStopScript = "cc-session-stop.sh";

std::string os_text(const std::error_code& ec) { return base::os_error_text(ec.value()); }

// Whether `program` is an executable file in a folder of PATH.
bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty PATH element, which a shell reads as the current folder, is skipped.
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    // For "/usr/bin:/bin" the colon is at 8, so 9 characters go and "/bin" is left; it has no
    // colon, so the loop ends after testing it.
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Matches on the end of the command, so the folder does not matter: "/a/hooks/cc-session-start.sh"
// and "/b/hooks/cc-session-start.sh" both count. One matching command marks the whole entry, and
// odd shapes are passed over instead of raising an error.
bool is_kivo_hook(const Json& entry) {
  if (!entry.is_object()) return false;
  auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  for (const Json& h : *hooks) {
    if (!h.is_object()) continue;
    auto cmd = h.find("command");
    if (cmd == h.end() || !cmd->is_string()) continue;
    const auto& text = cmd->get_ref<const std::string&>();
    if (text.ends_with(kStartScript) || text.ends_with(kStopScript)) return true;
  }
  return false;
}

// Needs `settings` to be an object whose "hooks" is an object or absent, which configure() checks
// first; indexing another type by key would throw. An entry already recognised ends the call, so
// repeated setup adds no duplicate.
void add_kivo_hook(Json& settings, const char* event, const std::string& command) {
  Json& hooks = settings["hooks"];
  // Indexing a missing key inserts null, which is turned into the container needed here and again
  // for the event's list.
  if (hooks.is_null()) hooks = Json::object();
  Json& list = hooks[event];
  if (list.is_null()) list = Json::array();
  if (!list.is_array()) return;
  for (const Json& e : list)
    if (is_kivo_hook(e)) return;
  Json hook = Json::object();
  hook["type"] = "command";
  hook["command"] = command;
  Json entry = Json::object();
  entry["hooks"] = Json::array({std::move(hook)});
  list.push_back(std::move(entry));
}

// The settings file's JSON; none (and no error) when the file does not exist.
HvExpected<std::optional<Json>> read_settings(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return std::optional<Json>{};
  auto text = base::read_file(path);
  if (!text) return hv_message("Failed to read settings.json: " + text.error().message);
  if (!base::is_valid_utf8(*text)) return hv_message("Failed to read settings.json: stream did not contain valid UTF-8");
  try {
    return std::optional<Json>(base::json::parse_outside<Json>(*text));
  } catch (const nlohmann::json::exception& e) {
    return hv_message(std::string("Failed to parse settings.json: ") + e.what());
  }
}

HvExpected<void> write_settings(const fs::path& path, const Json& settings) {
  std::string text;
  try {
    // The ordered JSON type keeps the user's keys in their order, though the layout becomes
    // two-space indentation. dump throws on a string that is not valid UTF-8, hence the catch.
    text = settings.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return hv_message(std::string("Failed to serialize settings: ") + e.what());
  }
  // Claude Code reads this file at any time: it is replaced whole, never seen half-written.
  if (auto w = base::write_file_atomic(path, text, 0644); !w) return hv_message("Failed to write settings.json: " + w.error().message);
  return {};
}

HvExpected<void> write_script(const fs::path& path, const std::string& content, const char* what) {
  auto w = base::write_file_atomic(path, content, 0755);
  if (!w) return hv_message(fmt::format("Failed to write {} hook: {}", what, w.error().message));
  std::error_code ec;
  // Sets exactly 0755 whatever mode the write left, because the settings entry runs the script by
  // its path.
  fs::permissions(path, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return hv_message("Failed to set hook permissions: " + os_text(ec));
  return {};
}

// The scripts put this right after EVENTS_DIR= with no quotes of their own, so a folder such as
// "/a b/events" has to arrive as one shell word.
std::string events_dir_word(const fs::path& events_dir) { return escape_shell_arg(base::utf8_lossy(events_dir.string())); }

}  // namespace

// The event file is named after the hook's parent process: parent 4242 gives pid-4242.json, the
// name the stop script works out again. A missing jq or session id ends the script with status 0
// and no file.
std::string session_start_script(const fs::path& events_dir) {
  // This is a fmt format string: the single {} takes the folder, and each literal brace must be
  // doubled, so ${{PPID}} comes out as ${PPID}.
  return fmt::format(R"SH(#!/bin/bash
# Kivo SessionStart hook for Claude Code
# Writes event file indexed by PID for synchronous lookup

set -euo pipefail

EVENTS_DIR={}

# Read hook input from stdin
HOOK_INPUT=$(cat)

# The hook reads and writes JSON with jq; without it every session would fail the hook unseen.
if ! command -v jq >/dev/null 2>&1; then
  echo "Kivo's SessionStart hook needs jq, which is not installed (on Debian and Ubuntu: apt-get install jq)" >&2
  exit 0
fi

# Extract session_id
SESSION_ID=$(printf '%s' "$HOOK_INPUT" | jq -r '.session_id // empty')
[ -z "$SESSION_ID" ] && exit 0

# Build the event file beside its final place, then move it in with one rename, so the session
# watcher never reads a half-written file. jq writes every value as a proper JSON string.
mkdir -p "$EVENTS_DIR"
TMPFILE=$(mktemp "$EVENTS_DIR/.session-start.XXXXXX")
trap 'rm -f "$TMPFILE"' EXIT
jq -n \
  --arg session_id "$SESSION_ID" \
  --arg cwd "$(pwd)" \
  --argjson pid "$PPID" \
  --arg timestamp "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  '{{event: "session_start", harness: "claude-code", session_id: $session_id, cwd: $cwd, pid: $pid, timestamp: $timestamp}}' \
  > "$TMPFILE"
mv "$TMPFILE" "$EVENTS_DIR/pid-${{PPID}}.json"

exit 0
)SH",
                     events_dir_word(events_dir));
}

// Finds the file only when run by the same parent process as the start script. rm -f succeeds when
// there is no file, as after a start that left early.
std::string session_stop_script(const fs::path& events_dir) {
  return fmt::format(R"SH(#!/bin/bash
# Kivo SessionEnd hook for Claude Code
# Deletes event file when session actually ends

set -euo pipefail

EVENTS_DIR={}

# Remove event file indexed by PID
rm -f "$EVENTS_DIR/pid-${{PPID}}.json"

exit 0
)SH",
                     events_dir_word(events_dir));
}

ClaudeCodeSetup::ClaudeCodeSetup(const fs::path& home, const fs::path& data_root)
    : settings_path_(home / ".claude" / "settings.json"), hooks_dir_(data_root / "hooks"), events_dir_(data_root / "events") {}

HvExpected<ClaudeCodeSetup> ClaudeCodeSetup::create(const fs::path& data_root) {
  auto home = home_directory();
  if (!home) return hv_message("Home directory not found");
  return ClaudeCodeSetup(*home, data_root);
}

// Scripts and folders come before the settings, so that no entry is registered for a script that
// could not be written. A rerun overwrites the scripts and keeps existing entries.
HvExpected<void> ClaudeCodeSetup::configure() const {
  // The session-start hook needs jq: without it the hook could only exit 127 at every session.
  if (!on_path("jq"))
    return hv_message("Claude Code's session hooks need jq, which is not installed: install it (on Debian and Ubuntu: "
                      "apt-get install jq) and set the hooks up again");
  std::error_code ec;
  fs::create_directories(hooks_dir_, ec);
  if (ec) return hv_message("Failed to create hooks directory: " + os_text(ec));
  const fs::path start = hooks_dir_ / kStartScript, stop = hooks_dir_ / kStopScript;
  if (auto w = write_script(start, session_start_script(events_dir_), "SessionStart"); !w) return w;
  if (auto w = write_script(stop, session_stop_script(events_dir_), "Stop"); !w) return w;
  base::log::info(kLog, "Wrote hook scripts to {}", base::debug_quoted(base::utf8_lossy(hooks_dir_.string())));
  fs::create_directories(events_dir_, ec);
  if (ec) return hv_message("Failed to create events directory: " + os_text(ec));
  const fs::path parent = settings_path_.parent_path();
  if (parent.empty()) return hv_message("Invalid settings path");
  fs::create_directories(parent, ec);
  if (ec) return hv_message("Failed to create .claude directory: " + os_text(ec));
  auto read = read_settings(settings_path_);
  if (!read) return std::unexpected(read.error());
  Json settings = read->value_or(Json::object());
  // Refused before anything is changed, so a settings file of unexpected shape stays as the user
  // left it. A null "hooks" is refused below as well.
  if (!settings.is_object()) return hv_message("Invalid settings.json: the top-level value is not a JSON object");
  if (auto h = settings.find("hooks"); h != settings.end() && !h->is_object())
    return hv_message("Invalid settings.json: \"hooks\" is not a JSON object");
  add_kivo_hook(settings, "SessionStart", base::utf8_lossy(start.string()));
  // The script called "Stop" in the error messages is registered for the SessionEnd event.
  add_kivo_hook(settings, "SessionEnd", base::utf8_lossy(stop.string()));
  if (auto w = write_settings(settings_path_, settings); !w) return w;
  base::log::info(kLog, "Configured Claude Code with Kivo hooks");
  return {};
}

// Works in the reverse order of configure(): entries go first, and a failed settings write returns
// while the scripts still exist, so remaining entries do not point at deleted files. With no
// settings file, only the scripts are removed. The events folder is left alone.
HvExpected<void> ClaudeCodeSetup::unconfigure() const {
  auto read = read_settings(settings_path_);
  if (!read) return std::unexpected(read.error());
  if (*read) {
    Json& settings = **read;
    if (settings.is_object()) {
      auto hooks = settings.find("hooks");
      if (hooks != settings.end() && hooks->is_object()) {
        for (const char* event : {"SessionStart", "SessionEnd"}) {
          auto list = hooks->find(event);
          if (list == hooks->end() || !list->is_array()) continue;
          // The list is rebuilt without the recognised entries, the rest in their old order. A
          // list that held nothing else stays as [].
          Json kept = Json::array();
          for (Json& e : *list)
            if (!is_kivo_hook(e)) kept.push_back(std::move(e));
          *list = std::move(kept);
        }
      }
    }
    if (auto w = write_settings(settings_path_, settings); !w) return w;
  }
  std::error_code ec;
  const fs::path start = hooks_dir_ / kStartScript, stop = hooks_dir_ / kStopScript;
  // remove returns false without an error when the file vanished after the exists check, so only a
  // set `ec` counts as failure.
  if (fs::exists(start, ec) && !fs::remove(start, ec) && ec) return hv_message("Failed to remove SessionStart hook: " + os_text(ec));
  if (fs::exists(stop, ec) && !fs::remove(stop, ec) && ec) return hv_message("Failed to remove Stop hook: " + os_text(ec));
  base::log::info(kLog, "Unconfigured Claude Code Kivo hooks");
  return {};
}

// Judges by the SessionStart entry alone; neither the SessionEnd entry nor the scripts on disk are
// looked at. Unreadable or malformed settings count as not configured.
bool ClaudeCodeSetup::is_configured() const {
  auto read = read_settings(settings_path_);
  if (!read || !*read || !(*read)->is_object()) return false;
  const Json& s = **read;
  auto hooks = s.find("hooks");
  if (hooks == s.end() || !hooks->is_object()) return false;
  auto list = hooks->find("SessionStart");
  if (list == hooks->end() || !list->is_array()) return false;
  for (const Json& e : *list)
    if (is_kivo_hook(e)) return true;
  return false;
}

// The switch has no default, so a compiler can warn when a new HarnessId has no case here.
HvExpected<void> configure_harness(HarnessId h, const fs::path& data_root) {
  switch (h) {
    case HarnessId::ClaudeCode: {
      auto s = ClaudeCodeSetup::create(data_root);
      if (!s) return std::unexpected(s.error());
      return s->configure();
    }
    case HarnessId::Codex: return hv_message("Codex configuration not yet implemented");
    case HarnessId::OpenCode: return hv_message("OpenCode configuration not yet implemented");
  }
  return {};
}

HvExpected<void> unconfigure_harness(HarnessId h, const fs::path& data_root) {
  switch (h) {
    case HarnessId::ClaudeCode: {
      auto s = ClaudeCodeSetup::create(data_root);
      if (!s) return std::unexpected(s.error());
      return s->unconfigure();
    }
    case HarnessId::Codex: return hv_message("Codex unconfiguration not yet implemented");
    case HarnessId::OpenCode: return hv_message("OpenCode unconfiguration not yet implemented");
  }
  return {};
}

// Gives no reason for a false: another harness, an unknown home directory and absent hooks look
// the same to the caller.
bool is_harness_configured(HarnessId h, const fs::path& data_root) {
  if (h != HarnessId::ClaudeCode) return false;
  auto s = ClaudeCodeSetup::create(data_root);
  return s && s->is_configured();
}

}  // namespace kivo::harness::setup
