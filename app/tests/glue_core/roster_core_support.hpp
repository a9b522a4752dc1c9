#pragma once
// What the roster tests on the real core share: a core opened on a temporary root for each test
// (one per process: CTest runs each test on its own), the printed lines, and making an agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Services/Glue/Core/Roster.h"
#include "testing/fake_backend.hpp"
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

// The core opened with its registry at a stand-in backend.
class RegistryRoster : public RealRoster {
 protected:
  void openCore() override {
    std::filesystem::create_directories(core_.data());
    const nlohmann::json config = {
        {"device_id", "device-1"},
        {"created_at", "2026-01-01T00:00:00Z"},
        {"sync", {{"enabled", true}, {"encrypted", false}, {"base_url", backend_.base_url()}}},
        {"snapshots", {{"auto_create", false}, {"retention_count", 30}}},
        {"finder_sidebar", false}};
    std::ofstream(core_.data() / "config.json") << config.dump();
    RealRoster::openCore();
  }
  void serve(const std::string& body) { backend_.answer("/functions/v1/registry-sync", {200, body}); }

  testing_support::FakeBackend backend_;
};

}  // namespace roster_test
