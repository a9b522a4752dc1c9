#pragma once
// The reading of a repository's hooks, shared by the files of this module.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::git_reach::detail {

// The variable's value, or `fallback` when it is unset or empty.
std::string env_or(const char* name, const std::string& fallback);

// Where an absolute path leads, each link read from the folder that holds it, a link whose file is
// not there yet included (what gets written through it): none when that cannot be told.
std::optional<std::filesystem::path> leads_to(const std::filesystem::path& path);

// What the hooks in `hooks` run beyond themselves (see hooks.cpp).
std::vector<std::filesystem::path> hooks_run(const std::filesystem::path& hooks);

// Whether what the hooks in `hooks` invoke inside the work tree whose top is `top` covers `target`
// (see hooks.cpp), and why, in the words of a card.
struct HookVerdict {
  bool covers = false;
  std::string why;
  bool writes_only = false;  // covered only as a file a program may load, or as any file past what can be told
};
HookVerdict hooks_reach(const std::filesystem::path& hooks, const std::optional<std::filesystem::path>& top, const std::filesystem::path& target);

}  // namespace kivo::git_reach::detail
