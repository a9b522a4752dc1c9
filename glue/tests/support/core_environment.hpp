#pragma once
// What the C++ tests of the C functions share: one core for the test process on a temporary root
// (home, cache and data below it, secrets in memory), started by glue_init and ended by
// glue_deinit, and the reading of the strings the C functions return. The folders of the binary
// each add what their tests need around that core (CorePeer); the core itself is started once,
// whichever folders the binary holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "glue.h"
#include "testing/temp_dir.hpp"

namespace glue_test {

inline std::string last_error() {
  char* e = glue_get_last_error();
  std::string out = e ? e : "";
  glue_free_string(e);
  return out;
}

// What a folder starts before the core (its fakes and the environment naming them), and lets go
// of after the core has ended.
class CorePeer {
 public:
  virtual ~CorePeer() = default;
  virtual void prepare() = 0;
  virtual void finish() {}
};

class CoreEnvironment : public ::testing::Environment {
 public:
  // Adds a peer for the process's core; true, so that a folder adds its own from a namespace-scope
  // initializer.
  static bool add(std::unique_ptr<CorePeer> peer) {
    peers().push_back(std::move(peer));
    return true;
  }

  void SetUp() override {
    root_ = std::make_unique<testing_support::TempDir>();
    const std::string home = (root_->path() / "home").string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_->path() / "cache").string().c_str(), 1);
    // No public registry answers unless a test serves one.
    ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/", 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
    for (const auto& peer : peers()) peer->prepare();
    ASSERT_EQ(glue_init((root_->path() / "data").string().c_str()), HV_SUCCESS) << last_error();
  }
  void TearDown() override {
    EXPECT_EQ(glue_deinit(), HV_SUCCESS);
    for (auto it = peers().rbegin(); it != peers().rend(); ++it) (*it)->finish();
  }

 private:
  static std::vector<std::unique_ptr<CorePeer>>& peers() {
    static std::vector<std::unique_ptr<CorePeer>> list;
    return list;
  }

  std::unique_ptr<testing_support::TempDir> root_;
};

// The one environment of the process: an inline variable is initialized once however many of the
// binary's files include this header.
inline ::testing::Environment* const kCoreEnvironment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// Takes a string the core returned (NULL is a failure reported with the last error).
inline std::string take(char* text) {
  EXPECT_NE(text, nullptr) << "last error: " << last_error();
  std::string out = text ? text : "";
  glue_free_string(text);
  return out;
}

}  // namespace glue_test
