#pragma once
// The real core on a temporary root for tests of the application's facade: home, cache and data
// below one temporary folder, secrets in memory, no public registry, opened through glue_init.
// Header only: the library `testing` does not link the core; a test binary that includes this
// links `glue` itself. A process holds one core: glue_init succeeds once per process, so each
// test that opens one runs in its own process (CTest runs every test so).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "glue.h"
#include "testing/temp_dir.hpp"

namespace testing_support {

class GlueCoreRoot {
 public:
  // Makes the root and points the environment at it; the core is not opened yet.
  GlueCoreRoot() : dir_(std::make_unique<TempDir>()) {
    const std::filesystem::path home = dir_->path() / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_->path() / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_->path() / "config").c_str(), 1);
    ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/", 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
  }
  GlueCoreRoot(const GlueCoreRoot&) = delete;
  GlueCoreRoot& operator=(const GlueCoreRoot&) = delete;
  // Stops the core's activity (its programs end) before the folder goes.
  ~GlueCoreRoot() {
    if (opened_) glue_deinit();
  }

  const std::filesystem::path& root() const { return dir_->path(); }
  std::filesystem::path data() const { return dir_->path() / "data"; }

  // glue_init on the data folder: HV_SUCCESS, or the core's code.
  ::HvResult open() {
    const ::HvResult code = glue_init(data().c_str());
    opened_ = opened_ || code == HV_SUCCESS;
    return code;
  }

 private:
  std::unique_ptr<TempDir> dir_;
  bool opened_ = false;
};

}  // namespace testing_support
