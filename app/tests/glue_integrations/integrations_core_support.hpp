#pragma once
// The real core on a temporary root for the integration calls, with the facade's lines captured.
// A process holds one core: each test runs in a process of its own (ctest runs them so).
#include <gtest/gtest.h>

#include "Services/Glue/Core/Integrations.h"
#include "../support/glue_log_lines.hpp"
#include "testing/glue_core_root.hpp"

namespace integrations_core_test {

using Lines = std::vector<std::string>;

class IntegrationsCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    lines_.install();
    beforeOpen();
    ASSERT_EQ(core_.open(), HV_SUCCESS);
  }
  void TearDown() override { lines_.remove(); }
  // Runs after the root's environment is set and before the core opens.
  virtual void beforeOpen() {}
  Lines take_lines() { return lines_.take(); }

  testing_support::GlueCoreRoot core_;
  kivo_test::GlueLogLines lines_;
};

}  // namespace integrations_core_test
