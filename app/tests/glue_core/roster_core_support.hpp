#pragma once
// What the roster tests on the real core share: a core opened on a temporary root for each test
// (one per process: CTest runs each test on its own), the printed lines, and making an agent.
#include <gtest/gtest.h>

#include <mutex>

#include "Services/Glue/Core/Roster.h"
#include "testing/glue_core_root.hpp"

namespace roster_test {

using namespace kivo::GlueService;
using Lines = std::vector<std::string>;

class RealRoster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
    openCore();
  }
  virtual void openCore() { ASSERT_EQ(core_.open(), HV_SUCCESS); }
  void TearDown() override { setLogSink({}); }

  Lines take_lines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  Agent make(const std::string& name) {
    auto a = createAgent(CreateAgentConfig{name, "kivo://content/default-agent.png", std::nullopt, 1, 0, true, "ambrel",
                                           std::nullopt});
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().text());
    return a.value_or(Agent{});
  }

  testing_support::GlueCoreRoot core_;
  std::mutex mutex_;
  Lines lines_;
};

}  // namespace roster_test
