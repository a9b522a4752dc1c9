/*
 * Gives the prompt tests a file writer, a working-directory guard and a ready token set; gtest
 * must be included first, because the writer uses its assertions.
 */
#pragma once
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/fs.hpp"

namespace prompt_test {

// A failed assertion returns from this helper only; the calling test goes on.
inline void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(base::write_file_atomic(p, text).has_value()) << p;
}

// Changes the working directory for one test and restores it.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& to) : saved_(std::filesystem::current_path()) { std::filesystem::current_path(to); }
  ~CwdGuard() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// There is no system role here; tests that need one add it.
inline const char* kTokensJson = R"({
  "template_type": "test",
  "begin_of_text": "<s>",
  "end_of_message": "</m>",
  "end_of_sequence": "</s>",
  "roles": {
    "user": {"role_name": "user", "role_start_tag": "[U]", "role_end_tag": "[/U]"},
    "agent": {"role_name": "assistant", "role_start_tag": "[A]", "role_end_tag": "[/A]", "end_of_message": "<eom>"}
  }
})";

}  // namespace prompt_test
