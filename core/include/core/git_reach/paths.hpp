#pragma once
// Where a path really leads: each symbolic link read from the folder that holds it, as the kernel
// reads it when the path is opened, a link whose file is not there yet included (what gets written
// through it).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::git_reach {

// Where `path` (absolute, or relative to `folder`) really leads: each component that exists with
// its symbolic links followed (a dangling link's target too), ".." taken from the real parent, the
// part that does not exist yet kept as named. Every link passed on the way is added to `links`
// where it lies, by the real path of its folder. None when it cannot be told (a loop of links, a
// folder that cannot be read).
std::optional<std::filesystem::path> real_target(const std::string& path, const std::string& folder,
                                                 std::vector<std::filesystem::path>* links = nullptr);

// `folder` by its real path; none when it is not absolute or not there.
std::optional<std::filesystem::path> real_folder(const std::string& folder);

// `target` relative to `base`, both real; none when it lies outside.
std::optional<std::filesystem::path> inside(const std::filesystem::path& target, const std::filesystem::path& base);

}  // namespace kivo::git_reach
