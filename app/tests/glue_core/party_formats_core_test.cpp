// Default assignments on the real core: one agent per seat, one seat per agent, user assignments
// without a format.
#include "Services/Glue/Core/PartyFormats.h"
#include "roster_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using roster_test::Lines;
using roster_test::RealRoster;

std::string seats(const Result<std::vector<DefaultAssignment>>& list) {
  std::string out;
  for (const DefaultAssignment& a : list.value_or(std::vector<DefaultAssignment>{}))
    out += (out.empty() ? "" : " ") + a.agentId + "@" + (a.position ? std::to_string(*a.position) : "-") + ":" + a.source;
  return out;
}

TEST_F(RealRoster, DefaultAssignmentsEvictAndMove) {
  const Agent a = make("A"), b = make("B");
  EXPECT_TRUE(listFormats().value_or(std::vector<Format>{Format{}}).empty());
  EXPECT_TRUE(getFormatRoles("no-such-format").value_or(std::vector<FormatRole>{FormatRole{}}).empty());

  ASSERT_TRUE(setDefaultAssignment("party", "lead", a.id, 0).value_or(false));
  EXPECT_EQ(seats(getDefaultAssignments("party")), a.id + "@0:user");
  // B takes A's seat: A's assignment is gone.
  ASSERT_TRUE(setDefaultAssignment("party", "lead", b.id, 0).value_or(false));
  EXPECT_EQ(seats(getDefaultAssignments("party")), b.id + "@0:user");
  // The same agent twice: one assignment, at the second position.
  ASSERT_TRUE(setDefaultAssignment("party", "lead", b.id, 2).value_or(false));
  ASSERT_TRUE(setDefaultAssignment("party", "lead", a.id, 1).value_or(false));
  EXPECT_EQ(seats(getDefaultAssignmentsByRole("party", "lead", std::nullopt)), a.id + "@1:user " + b.id + "@2:user");
  // User assignments carry no format.
  EXPECT_EQ(seats(getDefaultAssignmentsByRole("party", "lead", "council")), "");
  EXPECT_EQ(seats(getDefaultAssignments("elsewhere")), "");
  // Out of range: refused before the core, nothing changes.
  EXPECT_FALSE(setDefaultAssignment("party", "lead", a.id, int64_t{1} << 31).value_or(false));

  EXPECT_TRUE(removeDefaultAssignment("party", "lead", a.id).value_or(false));
  EXPECT_TRUE(removeDefaultAssignment("party", "lead", a.id).value_or(false));
  EXPECT_EQ(seats(getDefaultAssignments("party")), b.id + "@2:user");
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
