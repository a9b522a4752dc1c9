/*
 * Finds the installed command-line harnesses and reports them as plain results or JSON. A fixed
 * table gives each harness its names and usual install locations, and a DiscoveryEnv supplies the
 * home folder and search path, so a lookup through it does not read the environment itself.
 * discover_all runs discover_binary for each known harness by way of discover_paths. The order of
 * the paths found matters: the first one becomes the recommended path.
 */
#include "core/harness/discovery.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "base/text.hpp"

namespace kivo::harness {

namespace fs = std::filesystem;

namespace {
struct Info {
  std::string_view id, display, binary;
  std::vector<std::string_view> paths;
};
// The enum value is the row index, so the rows must stay in the order of HarnessId and a new
// harness needs its row here. The views point at string literals, so what the accessors return
// stays valid for the whole run.
const Info& info(HarnessId h) {
  static const Info kInfo[] = {
      {"claude-code", "Claude Code", "claude",
       {"~/.claude/local/claude", "~/.local/bin/claude", "/usr/local/bin/claude", "/opt/homebrew/bin/claude"}},
      {"codex", "Codex", "codex", {"~/.local/bin/codex", "/usr/local/bin/codex", "/opt/homebrew/bin/codex"}},
      {"opencode", "OpenCode", "opencode", {"~/.local/bin/opencode", "/usr/local/bin/opencode", "/opt/homebrew/bin/opencode"}},
  };
  return kInfo[static_cast<int>(h)];
}
}  // namespace

std::string_view text_id(HarnessId h) { return info(h).id; }
std::string_view display_name(HarnessId h) { return info(h).display; }
std::string_view binary_name(HarnessId h) { return info(h).binary; }

std::optional<HarnessId> harness_id_from_text(std::string_view text) {
  for (HarnessId h : kAllHarnessIds)
    if (info(h).id == text) return h;
  return std::nullopt;
}

// The paths still carry their leading "~/"; they must go through expand_tilde before use.
std::vector<std::string> default_paths(HarnessId h) {
  return std::vector<std::string>(info(h).paths.begin(), info(h).paths.end());
}

// An empty HOME counts as unset and falls through to the user database.
std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // sysconf may return -1 when there is no fixed limit, hence the fallback size.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry. The strings in pw live in
  // buf, so the path is copied out before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

DiscoveryEnv DiscoveryEnv::current() {
  const char* path = std::getenv("PATH");
  return DiscoveryEnv{home_directory(), path ? path : ""};
}

// With home "/home/u", "~/bin/x" becomes "/home/u/bin/x". "~bob/x" is returned unchanged, as is
// everything when there is no home.
std::string expand_tilde(std::string_view path, const std::optional<fs::path>& home) {
  if (!home) return std::string(path);
  if (path.size() > 1 && path.starts_with("~/")) return (*home / std::string(path.substr(2))).string();
  if (path == "~") return home->string();
  return std::string(path);
}

std::string expand_tilde(std::string_view path) { return expand_tilde(path, home_directory()); }

namespace {
// stat follows symbolic links, so a link to a program passes and a dangling one fails. One execute
// bit for owner, group or others is enough; it need not apply to this user.
bool executable_file(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}
}  // namespace

bool is_executable(std::string_view path) { return executable_file(expand_tilde(path)); }

// For a binary in the table, the usual locations come first, then the search path, then the
// caller's defaults. For another name the caller's defaults come first. Duplicates are dropped by
// path text, so two links to one program are both listed.
std::vector<std::string> discover_binary(std::string_view binary, const std::vector<std::string>& default_paths,
                                         const DiscoveryEnv& env) {
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  auto consider = [&](std::string p) {
    if (seen.contains(p) || !executable_file(p)) return;
    seen.insert(p);
    found.push_back(std::move(p));
  };
  // Every executable of that name along the search path, as `which -a` lists them.
  auto search_path = [&] {
    if (binary.empty() || binary.find('/') != std::string_view::npos) return;
    std::string_view rest = env.path;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      // With "/usr/bin:/bin", the first round takes "/usr/bin" and leaves "/bin"; the second finds
      // no colon, takes "/bin" and leaves nothing.
      std::string_view dir = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
      // Skipping empty and relative entries keeps the result independent of the current folder.
      if (dir.empty() || dir.front() != '/') continue;
      std::string p(dir);
      if (p.back() != '/') p += '/';
      p += binary;
      consider(std::move(p));
    }
  };
  std::optional<HarnessId> known;
  for (HarnessId h : kAllHarnessIds)
    if (info(h).binary == binary) known = h;
  if (known) {
    for (std::string_view d : info(*known).paths) consider(base::utf8_lossy(expand_tilde(d, env.home)));
    search_path();
  }
  for (const auto& d : default_paths) consider(base::utf8_lossy(expand_tilde(d, env.home)));
  // An unknown name falls back to the search path only when no default matched.
  if (!known && found.empty()) search_path();
  return found;
}

std::vector<std::string> discover_paths(HarnessId h, const DiscoveryEnv& env) { return discover_binary(info(h).binary, {}, env); }

std::vector<DiscoveryResult> discover_all(const DiscoveryEnv& env) {
  std::vector<DiscoveryResult> out;
  for (HarnessId h : kAllHarnessIds) {
    DiscoveryResult r{std::string(text_id(h)), std::string(display_name(h)), std::string(binary_name(h)),
                      discover_paths(h, env), std::nullopt};
    // With nothing found the recommended path stays unset, which the JSON shows as null.
    if (!r.detected_paths.empty()) r.recommended_path = r.detected_paths.front();
    out.push_back(std::move(r));
  }
  return out;
}

namespace {
// Appends to the caller's buffer, so one object and a whole list share the same code.
void append_discovery(std::string& out, const DiscoveryResult& r) {
  out += "{\"harness_id\":";
  base::append_json_string(out, r.harness_id);
  out += ",\"display_name\":";
  base::append_json_string(out, r.display_name);
  out += ",\"binary_name\":";
  base::append_json_string(out, r.binary_name);
  out += ",\"detected_paths\":[";
  for (size_t i = 0; i < r.detected_paths.size(); ++i) {
    if (i) out += ',';
    base::append_json_string(out, r.detected_paths[i]);
  }
  out += "],\"recommended_path\":";
  if (r.recommended_path)
    base::append_json_string(out, *r.recommended_path);
  else
    out += "null";
  out += '}';
}
}  // namespace

std::string discovery_json(const DiscoveryResult& r) {
  std::string out;
  append_discovery(out, r);
  return out;
}

std::string discovery_list_json(const std::vector<DiscoveryResult>& rs) {
  std::string out = "[";
  for (size_t i = 0; i < rs.size(); ++i) {
    if (i) out += ',';
    append_discovery(out, rs[i]);
  }
  out += ']';
  return out;
}

}  // namespace kivo::harness
