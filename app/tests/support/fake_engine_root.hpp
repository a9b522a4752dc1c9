#pragma once
// Lets the real core on a temporary root launch the fake engine program: private cache and IPC
// folders below the root (the engine refuses folders other users can enter), the program's build
// folder as the local build, and an empty script for it.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/glue_core_root.hpp"

namespace kivo_test {

inline void useFakeEngine(const testing_support::GlueCoreRoot& core, const char* build) {
  const std::filesystem::path ipc = core.root() / "cache/com.vantorel/ipc";
  std::filesystem::create_directories(ipc);
  for (const auto& folder : {core.root() / "cache", core.root() / "cache/com.vantorel", ipc}) ::chmod(folder.c_str(), 0700);
  ::setenv("AMBREL_IPC_ROOT", ipc.c_str(), 1);
  ::setenv("QEB_LOCAL_BUILD", build, 1);
  std::ofstream(core.root() / "script.json") << "{}";
  ::setenv("FAKE_QEB_SCRIPT", (core.root() / "script.json").c_str(), 1);
}

}  // namespace kivo_test
