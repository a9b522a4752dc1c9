#pragma once
// What the C++ tests of the C functions share: one core for the test process on a temporary root
// (home, cache and data below it, secrets in memory), started by glue_init and ended by
// glue_deinit, and the reading of the strings the C functions return.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "glue.h"
#include "testing/temp_dir.hpp"

namespace glue_test {

class CoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<testing_support::TempDir>();
    const std::string home = (root_->path() / "home").string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_->path() / "cache").string().c_str(), 1);
    // No public registry answers unless a test serves one.
    ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/", 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
    prepare();
    ASSERT_EQ(glue_init((root_->path() / "data").string().c_str()), HV_SUCCESS);
  }
  void TearDown() override {
    glue_deinit();
    finish();
  }

 protected:
  // What a test binary starts before the core (its fakes and the environment naming them), and
  // lets go of after the core has ended.
  virtual void prepare() {}
  virtual void finish() {}

 private:
  std::unique_ptr<testing_support::TempDir> root_;
};

inline std::string last_error() {
  char* e = glue_get_last_error();
  std::string out = e ? e : "";
  glue_free_string(e);
  return out;
}

// Takes a string the core returned (NULL is a failure reported with the last error).
inline std::string take(char* text) {
  EXPECT_NE(text, nullptr) << "last error: " << last_error();
  std::string out = text ? text : "";
  glue_free_string(text);
  return out;
}

}  // namespace glue_test
