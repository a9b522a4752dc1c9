#pragma once
// The private per-user folder where the core leaves files for the harness programs it starts (MCP
// configurations carrying bearer tokens, agent configuration directories, output files):
// "$XDG_RUNTIME_DIR/kivo-agents" when that variable names an absolute folder, else
// "/tmp/kivo-agents-<uid>". It is created with mode 0700 and refused when it is a symbolic link, not
// a folder, or owned by another user, so that no other local user can read or plant files there.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace kivo::agents {

// The base folder's path (nothing created or checked).
std::filesystem::path private_base_path();
// The base folder, created and checked.
base::Result<std::filesystem::path> private_base_dir();

// Creates (or checks) `dir` as a private folder: 0700, ours, no symbolic link.
base::Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to `file` with mode 0600 (atomically, replacing an existing file).
base::Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace kivo::agents
