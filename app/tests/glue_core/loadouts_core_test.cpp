// Loadouts on the real core: their order, field changes as a table, copies, deletion of the last
// one, skills equipped twice.
#include <cmath>

#include "Services/Glue/Core/Loadouts.h"
#include "roster_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using roster_test::Lines;
using roster_test::RealRoster;

// Keeps the order of the list. A failed call gives an empty vector, which cannot equal the
// non-empty lists expected below.
std::vector<std::string> names(const Result<std::vector<AgentLoadout>>& loadouts) {
  std::vector<std::string> out;
  for (const AgentLoadout& l : loadouts.value_or(std::vector<AgentLoadout>{})) out.push_back(l.name);
  return out;
}

TEST_F(RealRoster, LoadoutsAreListedActiveFirstThenByName) {
  const Agent agent = make("Ada");
  auto first = getActiveLoadout(agent.id);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->name, "Default");

  // Only loadout: refused and kept.
  EXPECT_FALSE(deleteLoadout((*first)->id).has_value());
  EXPECT_EQ(names(getLoadouts(agent.id)), std::vector<std::string>{"Default"});

  // "Zeta" sorts last by name, so finding it in front of "Alpha" and "Beta" shows that being
  // active outranks the name.
  ASSERT_TRUE(renameLoadout((*first)->id, "Zeta").value_or(false));
  auto beta = createLoadout(agent.id, "Beta");
  auto alpha = createLoadout(agent.id, "Alpha");
  ASSERT_TRUE(beta.has_value() && alpha.has_value());
  EXPECT_FALSE(beta->is_active);
  EXPECT_EQ(names(getLoadouts(agent.id)), (std::vector<std::string>{"Zeta", "Alpha", "Beta"}));

  ASSERT_TRUE(setActiveLoadout(beta->id).value_or(false));
  EXPECT_EQ(names(getLoadouts(agent.id)), (std::vector<std::string>{"Beta", "Alpha", "Zeta"}));
  // Deleting the active one makes another active.
  ASSERT_TRUE(deleteLoadout(beta->id).value_or(false));
  auto active = getActiveLoadout(agent.id);
  ASSERT_TRUE(active.has_value() && active->has_value());
  EXPECT_NE((*active)->id, beta->id);

  // No such agent or loadout: nothing, and no line.
  auto none = getActiveLoadout("no-such-agent");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The fallback holds one server, so a failed call cannot pass for an empty list.
  EXPECT_TRUE(getLoadoutMCPs(alpha->id).value_or(std::vector<McpServer>{McpServer{}}).empty());
  // Nothing was taken earlier in this test, so this also shows that the refused deletion above
  // logged nothing.
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(RealRoster, LoadoutFieldsChangeAsTheirTypeAllows) {
  const Agent agent = make("Ada");
  // A failure at any stage ends in a blank loadout with an empty id, which the next line catches.
  const std::string id = getActiveLoadout(agent.id).value_or(std::nullopt).value_or(AgentLoadout{}).id;
  ASSERT_FALSE(id.empty());
  struct Case {
    std::string field;
    LoadoutValue value;
    bool ok;
  };
  // Refused values follow accepted ones for the same field where possible: max_tokens takes 512,
  // then refuses 0.5, and must still read 512 below. The seed, 2 to the power of 40, does not fit
  // in 32 bits, so a narrowing on the way would show. The name cannot be changed as a field;
  // renameLoadout does that.
  const Case cases[] = {
      {"temperature", 0.7, true},
      {"max_tokens", int64_t{512}, true},
      {"max_tokens", 0.5, false},
      {"reasoning", true, true},
      {"system_prompt", std::string("Be brief."), true},
      {"stop_sequences", std::string(R"(["END"])"), true},
      {"seed", int64_t{1} << 40, true},
      {"name", std::string("Renamed"), false},
      {"reasoning", std::string("yes"), false},
      {"top_k", std::string("3"), false},
      {"temperature", std::nan(""), false},  // refused before the core
  };
  for (const Case& c : cases) EXPECT_EQ(updateLoadoutField(id, c.field, c.value).value_or(false), c.ok) << c.field;
  auto stored = getLoadout(id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  const AgentLoadout& l = **stored;
  EXPECT_EQ(l.name, "Default");
  EXPECT_EQ(l.temperature, 0.7);
  EXPECT_EQ(l.max_tokens, 512);
  EXPECT_EQ(l.reasoning, true);
  EXPECT_EQ(l.system_prompt, "Be brief.");
  EXPECT_EQ(l.stop_sequences, R"(["END"])");
  EXPECT_EQ(l.seed, int64_t{1} << 40);
  // JSON has no NaN, so the value fails to encode. The other refusals leave no line.
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Failed to encode value for field temperature"});

  // Null clears; an emptied prompt passed as none is stored as not set.
  ASSERT_TRUE(updateTemperature(id, std::nullopt).value_or(false));
  ASSERT_TRUE(updateSystemPrompt(id, std::nullopt).value_or(false));
  auto cleared = getLoadout(id).value_or(std::nullopt).value_or(AgentLoadout{});
  EXPECT_FALSE(cleared.temperature.has_value());
  EXPECT_FALSE(cleared.system_prompt.has_value());

  // A copy is inactive, has the new name and the source's settings and skills.
  ASSERT_TRUE(equipSkill(id, "web-search").value_or(false));
  // Equipping the same skill again succeeds without adding a second row, so the list below holds
  // two skills, not three.
  ASSERT_TRUE(equipSkill(id, "web-search").value_or(false));
  ASSERT_TRUE(equipSkill(id, "notes").value_or(false));
  ASSERT_TRUE(setSkillEager(id, "notes", true).value_or(false));
  auto skills = getLoadoutSkills(id).value_or(std::vector<LoadoutSkill>{});
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].skill_id, "notes");
  EXPECT_TRUE(skills[0].eager);
  EXPECT_EQ(skills[1].skill_id, "web-search");
  EXPECT_FALSE(skills[1].eager);

  // Made after temperature and prompt were cleared; max_tokens and seed were left alone, so the
  // copy must still carry 512 and the seed read earlier.
  auto copy = duplicateLoadout(id, "Copy");
  ASSERT_TRUE(copy.has_value());
  EXPECT_FALSE(copy->is_active);
  EXPECT_EQ(copy->name, "Copy");
  EXPECT_EQ(copy->max_tokens, 512);
  EXPECT_EQ(copy->seed, l.seed);
  EXPECT_EQ(getLoadoutSkills(copy->id).value_or(std::vector<LoadoutSkill>{}).size(), 2u);
  // Removes one of the source's two skills and leaves the other equipped.
  ASSERT_TRUE(unequipSkill(id, "notes").value_or(false));
  EXPECT_EQ(getLoadoutSkills(id).value_or(std::vector<LoadoutSkill>{}).size(), 1u);
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
