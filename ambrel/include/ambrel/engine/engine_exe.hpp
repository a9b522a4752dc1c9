#pragma once
// Where the engine executable of a local build is: `QEB_LOCAL_BUILD` names a build folder, and
// when that folder holds bin/vantorel_inference_engine, that program is run instead of the
// installed engine (without arguments, its sockets in the IPC root).
#include <filesystem>
#include <optional>

namespace ambrel::engine {

inline constexpr const char* kEngineExecutableName = "vantorel_inference_engine";

std::optional<std::filesystem::path> local_build_executable();

}  // namespace ambrel::engine
