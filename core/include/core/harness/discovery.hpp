#pragma once
// The harness programs known by name, and where they are installed on this machine.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::harness {

enum class HarnessId { ClaudeCode, Codex, OpenCode };
inline constexpr std::array<HarnessId, 3> kAllHarnessIds = {HarnessId::ClaudeCode, HarnessId::Codex, HarnessId::OpenCode};

std::string_view text_id(HarnessId h);       // "claude-code", "codex", "opencode"
std::string_view display_name(HarnessId h);  // "Claude Code", "Codex", "OpenCode"
std::string_view binary_name(HarnessId h);   // "claude", "codex", "opencode"
std::optional<HarnessId> harness_id_from_text(std::string_view text);
// The usual install paths, in search order, unexpanded ("~/.local/bin/claude", ...).
std::vector<std::string> default_paths(HarnessId h);

// Where discovery looks: the home directory and the search path (both may be unknown).
struct DiscoveryEnv {
  std::optional<std::filesystem::path> home;
  std::string path;  // $PATH
  static DiscoveryEnv current();
};

// $HOME, else the password database's entry for this user; none when neither knows it.
std::optional<std::filesystem::path> home_directory();

// "~" and "~/..." against the home directory; anything else (and everything without a home)
// unchanged.
std::string expand_tilde(std::string_view path, const std::optional<std::filesystem::path>& home);
std::string expand_tilde(std::string_view path);
// A regular file (after links) with an execute bit.
bool is_executable(std::string_view path);
inline bool validate_path(std::string_view path) { return is_executable(path); }

// The default paths that are executable, then every executable of that name along the search
// path, each once, in that order.
std::vector<std::string> discover_paths(HarnessId h, const DiscoveryEnv& env = DiscoveryEnv::current());
// Any program by name: for a known harness's program its default paths and the search path (as
// discover_paths), then the caller's `default_paths` ("~" expanded); for any other program, the
// search path only when nothing was found so far. Executables only, each once, in that order.
std::vector<std::string> discover_binary(std::string_view binary, const std::vector<std::string>& default_paths,
                                         const DiscoveryEnv& env = DiscoveryEnv::current());

struct DiscoveryResult {
  std::string harness_id;
  std::string display_name;
  std::string binary_name;
  std::vector<std::string> detected_paths;
  std::optional<std::string> recommended_path;
};
std::vector<DiscoveryResult> discover_all(const DiscoveryEnv& env = DiscoveryEnv::current());
std::string discovery_json(const DiscoveryResult& r);
std::string discovery_list_json(const std::vector<DiscoveryResult>& rs);

}  // namespace kivo::harness
