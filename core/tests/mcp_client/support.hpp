#pragma once
// Shared helpers of the MCP client tests: where the fake server and the npm peers are, and a log
// file the tests can read back.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "testing/temp_dir.hpp"

namespace mcp_client_test {

inline std::string fake_server() { return std::string(KIVO_BINARY_DIR) + "/testing/programs/fake_mcp_server/bin/fake_mcp_server"; }

inline std::filesystem::path npm_dir() { return std::filesystem::path(KIVO_SOURCE_DIR) / "testing" / "npm"; }
inline std::filesystem::path everything_script() {
  return npm_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}
inline std::filesystem::path filesystem_script() {
  return npm_dir() / "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js";
}
inline bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

// The process log, sent to a file of this test process at debug level (set up on first use).
inline const std::filesystem::path& log_file() {
  static testing_support::TempDir dir;
  static const std::filesystem::path path = [] {
    auto p = dir / "core.log";
    (void)base::log::init(p);
    base::log::set_level(base::log::Level::debug);
    return p;
  }();
  return path;
}
inline std::string read_log() {
  base::log::flush();
  std::ifstream in(log_file());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True once no process with that id exists any more (killed and reaped).
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace mcp_client_test
