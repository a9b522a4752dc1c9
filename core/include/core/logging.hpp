#pragma once
#include <filesystem>

#include "core/error.hpp"

namespace kivo {

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path user_cache_dir();

// The core's own folder in the cache: <cache>/com.vantorel.
std::filesystem::path core_cache_dir();

// Sets up the process's log in <cache>/com.vantorel/glue.log, begun anew, at the level KIVO_LOG
// names (trace, debug, info, warn or error; info when unset or anything else). Once per process;
// later calls do nothing.
HvExpected<void> setup_file_logging();

// Whether the MCP server's per-request "[MCP]" lines are copied to standard error besides the
// log: only when KIVO_LOG asks for debug or trace.
bool mcp_diagnostics_on_stderr();

}  // namespace kivo
