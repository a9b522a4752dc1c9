#pragma once
// What the facade's tests on the stand-in core share: the printed lines of a test, a clean stand-in
// for each test, and the check that every string the stand-in handed out came back once.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Services/Glue/Core/GlueService.h"
#include "glue_fake.hpp"

namespace facade_test {

// A scripted answer: the text (NULL when none), the code, and the last error it sets.
inline glue_fake::Answer answer(std::optional<std::string> text, int32_t code = 0,
                                std::optional<std::string> error = {}) {
  glue_fake::Answer a;
  a.text = std::move(text);
  a.code = code;
  a.error = std::move(error);
  return a;
}

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glue_fake::reset();
    kivo::GlueService::setLogSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    kivo::GlueService::setLogSink({});
    EXPECT_EQ(glue_fake::live_strings(), 0u) << "a string the core returned was never released";
    EXPECT_EQ(glue_fake::bad_releases(), 0u) << "a string was released twice or was not the core's";
  }

  // The lines printed since the last call, and forgets them.
  std::vector<std::string> take_lines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  // Runs fn on a new thread, one whose last error no earlier call has set.
  template <class F>
  static void on_fresh_thread(F&& fn) {
    std::thread t(std::forward<F>(fn));
    t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace facade_test
