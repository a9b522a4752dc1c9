#pragma once
// Runs the pinned npm peers' Node scripts (testing/npm) from tests: argv only, output collected,
// bounded in time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The node program on PATH, if any.
std::optional<std::filesystem::path> find_node();
// True when testing/npm/node_modules holds the MCP SDK (scripts/test-deps.sh installs it).
bool npm_peers_installed(const std::filesystem::path& npm_dir);

struct ProbeResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `node <script> <args...>` and waits at most `timeout_seconds`; killed past it.
ProbeResult run_node_script(const std::filesystem::path& node, const std::filesystem::path& script,
                            const std::vector<std::string>& args, int timeout_seconds = 60);

}  // namespace testing_support
