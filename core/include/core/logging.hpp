#pragma once
#include <filesystem>

#include "core/error.hpp"

namespace kivo {

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path user_cache_dir();

// The core's own folder in the cache: <cache>/com.vantorel.
std::filesystem::path core_cache_dir();

// Sets up the process's log in <cache>/com.vantorel/glue.log, begun anew. Once per process;
// later calls do nothing.
HvExpected<void> setup_file_logging();

}  // namespace kivo
