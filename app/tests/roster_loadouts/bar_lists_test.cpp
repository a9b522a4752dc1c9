// The loadout bar, the skills and the tools controllers on a scripted backend: what they show,
// which calls their actions make, and what they refuse.
#include "Widgets/Roster/AgentDetail/LoadoutBarController.h"
#include "Widgets/Roster/AgentDetail/SkillsController.h"
#include "Widgets/Roster/AgentDetail/ToolsController.h"
#include "loadouts_support.hpp"

namespace {

using namespace loadouts_test;

class Lists : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeBackend backend{clock};
};

// ---- Loadout bar ----

TEST_F(Lists, BarWithoutActiveLoadoutIsInert) {
  backend.loadoutList = {{"l1", "Main", false}, {"l2", "Spare", false}};
  LoadoutBarController bar(backend);
  bar.setAgent(agentWith(""));
  settle();
  EXPECT_EQ(bar.currentLoadoutName(), "Default");
  EXPECT_FALSE(bar.hasActiveLoadout());
  EXPECT_EQ(bar.deleteMessage(), "Are you sure you want to delete \"this loadout\"? This action cannot be undone.");
  for (const QVariant& entry : bar.loadoutsValue()) EXPECT_FALSE(entry.toMap()["isActive"].toBool());
  bar.duplicate();
  bar.deleteActive();
  settle();
  EXPECT_EQ(backend.take(), Log{"0 loadouts agent-1"});
}

TEST_F(Lists, BarDeleteNeedsTwoLoadouts) {
  struct Case {
    QList<LoadoutEntry> list;
    bool canDelete;
  };
  for (const Case& c : std::vector<Case>{{{}, false}, {{{"l1", "Main", true}}, false}, {{{"l1", "Main", true}, {"l2", "B", false}}, true}}) {
    backend.loadoutList = c.list;
    LoadoutBarController bar(backend);
    bar.setAgent(agentWith("l1"));
    settle();
    EXPECT_EQ(bar.canDelete(), c.canDelete) << c.list.size();
  }
}

TEST_F(Lists, BarActionsReachTheStore) {
  backend.loadoutList = {{"l1", "Main", true}, {"l2", "Spare", false}};
  LoadoutBarController bar(backend);
  bar.setAgent(agentWith("l1"));
  settle();
  ASSERT_TRUE(bar.hasActiveLoadout());
  EXPECT_EQ(bar.deleteMessage(), "Are you sure you want to delete \"Main\"? This action cannot be undone.");
  backend.take();
  bar.select("l1");  // the active one too
  bar.duplicate();
  bar.duplicate();
  bar.create("");  // refused: no name
  bar.create("  ");
  bar.deleteActive();
  settle();
  // Each success reloads, and each published roster fetches the list once.
  EXPECT_EQ(backend.take(), (Log{"0 activate l1", "0 refresh", "0 loadouts agent-1",
                                 "0 duplicate l1 Main Copy", "0 refresh", "0 loadouts agent-1",
                                 "0 duplicate l1 Main Copy", "0 refresh", "0 loadouts agent-1",
                                 "0 create agent-1   ", "0 refresh", "0 loadouts agent-1",
                                 "0 activate new-  ", "0 refresh", "0 loadouts agent-1",
                                 "0 delete l1", "0 refresh", "0 loadouts agent-1"}));
  EXPECT_FALSE(LoadoutBarController::canCreate(""));
  EXPECT_TRUE(LoadoutBarController::canCreate(" "));
}

TEST_F(Lists, BarAppliesOnlyTheNewestFetchAndFollowsTheRoster) {
  backend.held = {"loadouts"};
  LoadoutBarController bar(backend);
  bar.setAgent(agentWith("l1"));
  backend.roster["agent-1"] = agentWith("l2", [](AgentFields& f) { f.loadoutName = "Spare"; });
  backend.refresh();
  ASSERT_EQ(backend.heldLoadouts.size(), 2u);
  EXPECT_EQ(bar.currentLoadoutName(), "Spare");  // the roster's record over the host's
  backend.answerLoadouts(1, {{"l2", "Spare", true}, {"l1", "Main", false}});
  backend.answerLoadouts(0, {{"l1", "Main", true}});
  ASSERT_EQ(bar.loadouts().size(), 2);
  EXPECT_EQ(bar.activeLoadout()->name, "Spare");
  // The host handing the reloaded record again does not fetch again.
  bar.setAgent(agentWith("l2"));
  EXPECT_EQ(backend.count("loadouts"), 2u);
}

// ---- Skills ----

AgentConfig withSkills(const QString& loadoutId, int equipped, int slotCount = 8) {
  return agentWith(loadoutId, [&](AgentFields& f) {
    f.maxSkillSlots = slotCount;
    for (int i = 0; i < equipped; ++i)
      f.equippedSkills.push_back(SkillConfig(QString("s%1").arg(i), QString("Skill %1").arg(i), std::nullopt, false));
  });
}

TEST_F(Lists, SkillCountsAndPlaceholders) {
  struct Case {
    int equipped;
    const char* title;
    int placeholders;
    bool canEquip;
  };
  for (const Case& c : std::vector<Case>{{0, "Equipped (0/8)", 3, true}, {6, "Equipped (6/8)", 2, true},
                                         {8, "Equipped (8/8)", 0, false}, {9, "Equipped (9/8)", 0, false}}) {
    SkillsController skills(backend);
    skills.setAgent(withSkills("l1", c.equipped));
    EXPECT_EQ(skills.equippedTitle(), c.title);
    EXPECT_EQ(skills.placeholderCount(), c.placeholders) << c.title;
    EXPECT_EQ(skills.canEquip(), c.canEquip) << c.title;
    EXPECT_EQ(skills.equippedValue().size(), c.equipped);
  }
}

TEST_F(Lists, SkillCatalogueIsSortedStablyWithoutEquippedAndNamesCut) {
  const QString forty(40, QChar('x'));
  QString accented;
  for (int i = 0; i < 30; ++i) accented += QString::fromUtf8("e\u0301");
  backend.skills = {{"b", "beta", std::nullopt},  {"A", "Alpha", QString("")}, {"a", "alpha", QString("lower")},
                    {"s1", "Skill 1", std::nullopt}, {"long", forty, std::nullopt}, {"acc", accented, std::nullopt}};
  SkillsController skills(backend);
  skills.setAgent(withSkills("l1", 2));
  settle();
  QStringList ids, names, descriptions;
  for (const QVariant& v : skills.availableValue()) {
    ids << v.toMap()["id"].toString();
    names << v.toMap()["name"].toString();
    descriptions << v.toMap()["description"].toString();
  }
  EXPECT_EQ(ids, (QStringList{"A", "a", "b", "acc", "long"}));
  EXPECT_EQ(descriptions[0], "No description");
  EXPECT_EQ(descriptions[1], "lower");
  EXPECT_EQ(names[4], QString(28, QChar('x')));
  EXPECT_EQ(names[3].size(), 56);  // 28 letters with their accents, none cut off its accent
  // Names that compare equal keep the catalogue's order.
  backend.skills = {{"a", "alpha", std::nullopt}, {"A", "Alpha", std::nullopt}};
  SkillsController other(backend);
  other.setAgent(withSkills("l1", 0));
  settle();
  EXPECT_EQ(other.available()[0].id, "a");
  // The catalogue is fetched again only for another agent.
  backend.take();
  other.setAgent(withSkills("l1", 1));
  other.setAgent(agentWith("l1", [](AgentFields& f) { f.id = "agent-2"; }));
  EXPECT_EQ(backend.count("skills"), 1u);
}

TEST_F(Lists, SkillActionsCountEquipsInFlightAndRestoreRefusedFlags) {
  backend.skills = {{"x", "X", std::nullopt}, {"y", "Y", std::nullopt}};
  backend.held = {"equipSkill"};
  SkillsController skills(backend);
  skills.setAgent(withSkills("l1", 7));
  settle();
  backend.take();
  skills.equip("x");
  EXPECT_FALSE(skills.canEquip());
  skills.equip("y");
  skills.equip("x");
  EXPECT_EQ(backend.take(), Log{"0 equipSkill l1 x"});
  backend.release(0, false);
  EXPECT_TRUE(skills.canEquip());

  backend.refused = {"eager"};
  QList<std::pair<QString, bool>> restored;
  QObject::connect(&skills, &SkillsController::eagerRestored, [&](const QString& id, bool eager) { restored.push_back({id, eager}); });
  skills.setEager("s2", true);
  settle();
  EXPECT_EQ(restored, (QList<std::pair<QString, bool>>{{"s2", false}}));
  skills.unequip("s3");
  settle();
  EXPECT_EQ(backend.take(), (Log{"0 eager l1 s2 true", "0 unequipSkill l1 s3", "0 refresh"}));

  // Without an active loadout nothing reaches the store.
  skills.setAgent(withSkills("", 0));
  skills.equip("x");
  skills.unequip("s0");
  skills.setEager("s0", true);
  settle();
  EXPECT_EQ(backend.take(), Log{});
}

// Catalogues answered out of order: only the fetch asked for last is listed.
TEST_F(Lists, CataloguesApplyOnlyTheNewestFetch) {
  const auto ids = [](const QVariantList& items) {
    QStringList out;
    for (const QVariant& v : items) out << v.toMap()["id"].toString();
    return out;
  };
  const auto otherAgent = agentWith("l9", [](AgentFields& f) { f.id = "agent-2"; });
  {
    backend.held = {"skills"};
    SkillsController skills(backend);
    skills.setAgent(agentWith("l1"));
    skills.setAgent(otherAgent);
    backend.answerList(1, {{"new", "New", std::nullopt}});
    backend.answerList(0, {{"old", "Old", std::nullopt}});
    EXPECT_EQ(ids(skills.availableValue()), QStringList{"new"});
  }
  {
    backend.held = {"connected"};
    ToolsController tools(backend);
    tools.setAgent(agentWith("l1"));
    tools.setAgent(otherAgent);
    backend.answerList(3, {{"new", "New", std::nullopt}});
    backend.answerList(2, {{"old", "Old", std::nullopt}});
    EXPECT_EQ(ids(tools.availableValue()), QStringList{"new"});
  }
}

// ---- Tools ----

AgentConfig withTools(const QString& loadoutId) {
  return agentWith(loadoutId, [](AgentFields& f) {
    f.equippedMCPs = {MCPConfig("e1", "Equipped one", QString("  \n "), "puzzlepiece.extension", 0)};
  });
}

TEST_F(Lists, ToolCatalogueSortsAndDescribes) {
  backend.integrations = {{"z", "zeta", QString("Six\nlines\nof\ntext\nhere\nend")},
                          {"a", "Alpha", std::nullopt},
                          {"b", "beta", QString(" Fetches pages. \n")},
                          {"e1", "Equipped one", std::nullopt}};
  ToolsController tools(backend);
  tools.setAgent(withTools("l1"));
  settle();
  QStringList ids, descriptions;
  for (const MCPConfig& m : tools.available()) {
    ids << m.id();
    EXPECT_EQ(m.icon(), "puzzlepiece.extension");
  }
  for (const QVariant& v : tools.availableValue()) descriptions << v.toMap()["description"].toString();
  EXPECT_EQ(ids, (QStringList{"a", "b", "z"}));
  EXPECT_EQ(descriptions, (QStringList{"No description", "Fetches pages.", "Six\nlines\nof\ntext\nhere\nend"}));
  EXPECT_EQ(tools.equippedValue()[0].toMap()["description"].toString(), "No description");
}

TEST_F(Lists, ToolDropsAndClicks) {
  backend.integrations = {{"c1", "Catalogue one", std::nullopt}};
  struct Case {
    const char* name;
    QString loadout;
    bool ontoEquipped;
    QStringList items;
    bool accepted;
    Log calls;
  };
  const std::vector<Case> cases = {
      {"catalogue tile onto Equipped", "l1", true, {"c1"}, true, {"0 equipTool l1 c1", "0 refresh"}},
      {"equipped tile onto Catalogue", "l1", false, {"e1"}, true, {"0 unequipTool l1 e1", "0 refresh"}},
      {"catalogue tile onto its own part", "l1", false, {"c1"}, false, {}},
      {"equipped tile onto its own part", "l1", true, {"e1"}, false, {}},
      {"an agent's id", "l1", true, {"agent-1"}, false, {}},
      {"only the first item counts", "l1", true, {"agent-1", "c1"}, false, {}},
      {"nothing dropped", "l1", true, {}, false, {}},
      {"no active loadout, onto Equipped", "", true, {"c1"}, false, {}},
      {"no active loadout, onto Catalogue", "", false, {"e1"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsController tools(backend);
    tools.setAgent(withTools(c.loadout));
    settle();
    backend.take();
    EXPECT_EQ(c.ontoEquipped ? tools.dropOnEquipped(c.items) : tools.dropOnCatalogue(c.items), c.accepted);
    settle();
    EXPECT_EQ(backend.take(), c.calls);
  }
  // Clicks: a tile of the wrong part, or any tile without a loadout, does nothing.
  ToolsController tools(backend);
  tools.setAgent(withTools(""));
  EXPECT_FALSE(tools.interactionEnabled());
  tools.equip("c1");
  tools.unequip("e1");
  tools.setAgent(withTools("l1"));
  EXPECT_TRUE(tools.interactionEnabled());
  tools.equip("e1");
  tools.unequip("c1");
  settle();
  EXPECT_EQ(backend.count("equipTool") + backend.count("unequipTool"), 0u);
}

}  // namespace
