// Compute providers, access modes and targets on the real core.
#include "Services/Glue/Core/Compute.h"
#include "Services/Glue/Core/GlueService.h"
#include "party_core.hpp"

namespace {

using namespace kivo::GlueService;
using party_test::PartyCore;

// Walks one core through the compute calls in order: the provider list and its active mode, a mode
// switch read back from a new listing, then a target created, listed and deleted. The log sink
// collects every line, so the empty vector after the second delete shows that its false is a plain
// answer and not a logged failure.
TEST(Compute, ProvidersModesAndTargets) {
  PartyCore core;  // with the provider "fakeprov" and its mode "fake-api"
  if (core.skipped) GTEST_SKIP() << "one core per process";
  // PartyCore seeds a single mode, so a second one is added to have something to switch to. The
  // formats are stored as JSON text and come back as a vector.
  core.sql("INSERT INTO compute_access_modes (id, provider_id, name, api_format, supported_formats) VALUES"
           " ('fake-chat', 'fakeprov', 'chat', 'ChatCompletions', '[\"chat\",\"responses\"]');");
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });

  auto all = listComputeProviders(std::nullopt);
  // An empty string gives as many providers as passing no value.
  EXPECT_EQ(listComputeProviders(std::string()).size(), all.size());
  auto ours = std::find_if(all.begin(), all.end(), [](const auto& p) { return p.id == "fakeprov"; });
  ASSERT_NE(ours, all.end());
  EXPECT_EQ(ours->activeModeId, std::optional<std::string>("fake-api"));

  auto modes = listAccessModes("fakeprov");
  ASSERT_EQ(modes.size(), 2u);
  for (const auto& m : modes) {
    if (m.id == "fake-chat") {
      EXPECT_EQ(m.supported_formats, (std::optional<std::vector<std::string>>{{"chat", "responses"}}));
    }
  }
  EXPECT_TRUE(setActiveAccessMode("fakeprov", "fake-chat"));
  // Tried after the valid switch, so the listing below also shows that a refused switch leaves
  // fake-chat active.
  EXPECT_FALSE(setActiveAccessMode("fakeprov", "nope"));
  for (const auto& p : listComputeProviders(std::nullopt)) {
    if (p.id == "fakeprov") {
      EXPECT_EQ(p.activeModeId, std::optional<std::string>("fake-chat"));
    }
  }

  auto id = createComputeTarget(ComputeTargetConfig{.name = "Box", .base_url = " http://box:8080 ", .port = 8080});
  ASSERT_TRUE(id);
  auto targets = listComputeTargets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].id, *id);
  // The blanks around the configured address are gone from the stored one.
  EXPECT_EQ(targets[0].baseUrl, std::optional<std::string>("http://box:8080"));
  EXPECT_EQ(targets[0].port, std::optional<int64_t>(8080));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(deleteComputeTarget(*id));
  EXPECT_FALSE(deleteComputeTarget(*id));
  EXPECT_TRUE(listComputeTargets().empty());
  EXPECT_TRUE(lines.empty());

  EXPECT_FALSE(createComputeTarget(ComputeTargetConfig{.name = ""}));
  EXPECT_FALSE(createComputeTarget(ComputeTargetConfig{.name = "\xff"}));
  // The empty name is refused by the glue call and logged under its name; the byte 0xff is not
  // valid UTF-8, so that config fails at encoding and is logged under the wrapper's name.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_create_compute_target failed: ")) << lines[0];
  EXPECT_EQ(lines[1], "[GlueService] createComputeTarget: failed to encode config");
  setLogSink({});
}

}  // namespace
