// The roster calls on the real core: agents created, edited, seated and deleted, and the listings
// of a fresh root. Each test opens its own core and runs in a process of its own.
#include "roster_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using roster_test::Lines;
using roster_test::RealRoster;

std::vector<std::string> names(const Result<std::vector<Agent>>& agents) {
  std::vector<std::string> out;
  for (const Agent& a : agents.value_or(std::vector<Agent>{})) out.push_back(a.name);
  return out;
}

TEST_F(RealRoster, AgentsAreCreatedEditedAndDeleted) {
  EXPECT_TRUE(getAllAgents().value_or(std::vector<Agent>{Agent{}}).empty());
  const Agent ada = make("Ada");
  EXPECT_FALSE(ada.id.empty());
  EXPECT_EQ(ada.source, "user");
  EXPECT_EQ(ada.provider_id, "ambrel");
  EXPECT_FALSE(ada.accent_color.has_value());
  EXPECT_FALSE(ada.party_slot.has_value());

  // A registry agent the user edits becomes the user's own; absent optionals clear their field.
  ASSERT_TRUE(glue_update_agent_avatar(ada.id.c_str(), "kivo://content/cdn.png", "cdn"));
  EXPECT_EQ(getAgent(ada.id).value_or(std::nullopt).value_or(Agent{}).source, "cdn");
  auto edited = updateAgent(UpdateAgentConfig{ada.id, "Ada Prime", "kivo://content/x.png", "#123456", 4, 2.5, false,
                                              "openai", "gpt-test"});
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(edited->source, "user");
  EXPECT_EQ(edited->name, "Ada Prime");
  EXPECT_EQ(edited->accent_color, "#123456");
  EXPECT_EQ(edited->backend_model, "gpt-test");
  EXPECT_EQ(edited->level, 4);
  EXPECT_DOUBLE_EQ(edited->xp, 2.5);
  auto cleared = updateAgent(UpdateAgentConfig{ada.id, "Ada Prime", "r", std::nullopt, 4, 2.5, false, "openai", std::nullopt});
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->accent_color.has_value());
  EXPECT_FALSE(cleared->backend_model.has_value());
  EXPECT_EQ(take_lines(), Lines{});

  // An update of an id nobody has creates nothing.
  EXPECT_FALSE(updateAgent(UpdateAgentConfig{"no-such-agent", "X", "r", {}, 1, 0, false, "ambrel", {}}).has_value());
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_update_agent failed: ")) << lines[0];
  EXPECT_EQ(names(getAllAgents()), std::vector<std::string>{"Ada Prime"});

  // Unknown ids: nothing found, deleted all the same, no line.
  auto missing = getAgent("no-such-agent");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(deleteAgent("no-such-agent").value_or(false));
  EXPECT_TRUE(deleteAgent(ada.id).value_or(false));
  EXPECT_TRUE(getAllAgents().value_or(std::vector<Agent>{Agent{}}).empty());
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(RealRoster, SlotsSeatAndUnseatAgentsInOrder) {
  const Agent zed = make("Zed"), amy = make("Amy"), bob = make("Bob");
  struct Step {
    std::string agent;
    std::optional<int64_t> slot;
    bool ok;
  };
  const Step steps[] = {
      {zed.id, 1, true},
      {bob.id, 2, true},
      {amy.id, 1, false},  // taken
      {amy.id, int64_t{1} << 32, false},  // refused before the core
      {zed.id, std::nullopt, true},
      {amy.id, 1, true},
  };
  for (const Step& s : steps) EXPECT_EQ(setPartySlot(s.agent, s.slot).value_or(false), s.ok);
  // Seated agents first by slot, then the others by name.
  EXPECT_EQ(names(getAllAgents()), (std::vector<std::string>{"Amy", "Bob", "Zed"}));
  EXPECT_EQ(names(getPartyAgents()), (std::vector<std::string>{"Amy", "Bob"}));
  const auto party = getPartyAgents().value_or(std::vector<Agent>{});
  ASSERT_EQ(party.size(), 2u);
  EXPECT_EQ(party[0].party_slot, 1);
  EXPECT_EQ(party[1].party_slot, 2);
  EXPECT_FALSE(getAgent(zed.id).value_or(std::nullopt).value_or(Agent{}).party_slot.has_value());
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(RealRoster, ListingsOfAFreshRootAreEmptyOrTheCoresOwn) {
  EXPECT_TRUE(getModelsByProvider("No-Such-Provider").value_or(std::vector<Model>{Model{}}).empty());
  EXPECT_TRUE(getModelsByFamily("no-such-family").value_or(std::vector<Model>{Model{}}).empty());
  EXPECT_TRUE(getAllMCPServers().value_or(std::vector<McpServer>{McpServer{}}).empty());
  EXPECT_TRUE(getAllSkills().has_value());
  auto model = getModel("no-such-model");
  ASSERT_TRUE(model.has_value());
  EXPECT_FALSE(model->has_value());
  auto models = getAllModels();
  ASSERT_TRUE(models.has_value());
  for (const Model& m : *models) {
    auto again = getModel(m.id);
    ASSERT_TRUE(again.has_value() && again->has_value()) << m.id;
    EXPECT_EQ((*again)->display_name, m.display_name);
  }
  auto providers = getAPIKeyProviders();
  ASSERT_TRUE(providers.has_value());
  for (const ProviderInfo& p : *providers) {
    EXPECT_FALSE(p.provider.empty());
    EXPECT_FALSE(p.apiFormat.empty());
  }
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
