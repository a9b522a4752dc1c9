// The widget's rules without drawing: content width, header counts, bench order, experience fill,
// the strip's texts, the slots and bench of the agents page.
#include <cmath>
#include <limits>

#include "Widgets/Roster/RosterRules.h"
#include "roster_support.hpp"

namespace {

using namespace roster_widget_test;
namespace rw = kivo::rosterwidget;

// Builds a record straight from its fields, with no store or core behind it, so the rules below
// run on plain lists. Without a slot the agent is on the bench.
AgentConfig named(const QString& id, const QString& name, std::optional<int64_t> slot = std::nullopt) {
  AgentFields f;
  f.id = id;
  f.name = name;
  f.partySlot = slot;
  return AgentConfig(f);
}

// The cases fit available width minus 576, held between 0 and 800: 1000 gives 424, 1376 just
// reaches 800, and 2000 stays there. A width of 0 gives 0 rather than a negative number.
TEST(RosterRules, ContentWidthLeavesTheSideColumnsAndCapsAt800) {
  const std::vector<std::pair<double, double>> cases = {{0, 0}, {576, 0}, {1000, 424}, {1376, 800}, {2000, 800}};
  for (auto [available, width] : cases) EXPECT_EQ(rw::contentWidth(available), width) << available;
}

// The bench and update texts use the singular for exactly 1, so 0 takes the plural. The party text
// keeps "agents" even for 1, since it counts against the six slots.
TEST(RosterRules, HeaderCounts) {
  EXPECT_EQ(rw::partyCountText(1), "1/6 agents");
  EXPECT_EQ(rw::partyCountText(0), "0/6 agents");
  EXPECT_EQ(rw::benchCountText(1), "1 agent");
  EXPECT_EQ(rw::benchCountText(0), "0 agents");
  EXPECT_EQ(rw::benchCountText(7), "7 agents");
  EXPECT_EQ(rw::pendingUpdatesText(1), "1 update available");
  EXPECT_EQ(rw::pendingUpdatesText(3), "3 updates available");
}

TEST(RosterRules, BenchSortsByCodePointAndKeepsTiesInRosterOrder) {
  // Bob holds slot 1 and must drop out of the result. The last two names tell code points from
  // UTF-16 units: the octopus is stored as a surrogate pair starting at 0xD83D, so comparing units
  // would put it before U+FF21.
  const QList<AgentConfig> agents = {named("1", "adam"),         named("2", "Zed"),  named("3", "Bob", 1),
                                     named("4", "adam"),         named("5", "Émile"), named("6", QString::fromUtf8("\xF0\x9F\x90\x99")),
                                     named("7", QString(QChar(0xFF21)))};
  QStringList ids;
  for (const AgentConfig& a : rw::benchOrder(agents)) ids << a.id();
  // Zed < adam < adam (roster order) < É (U+00C9) < Ａ (U+FF21) < the octopus (U+1F419, after U+FF21).
  EXPECT_EQ(ids, (QStringList{"2", "1", "4", "5", "7", "6"}));
}

// The track is 80 wide and the fill keeps at least 4, so 0.5 gives 40 while 0 and -1 both give 4.
// NaN compares false with every number and could slip through a plain clamp, so it has its own
// case and also gives 4.
TEST(RosterRules, ExperienceFillIsClampedToTheTrack) {
  const std::vector<std::pair<double, double>> cases = {
      {0, 4}, {0.5, 40}, {1, 80}, {3, 80}, {-1, 4}, {std::numeric_limits<double>::quiet_NaN(), 4},
      {std::numeric_limits<double>::infinity(), 80}};
  for (auto [xp, width] : cases) EXPECT_EQ(rw::experienceFillWidth(xp), width) << xp;
}

TEST(RosterRules, SyncStatusTextNamesTheLargestUnit) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // The current time is passed in, which keeps the relative texts independent of the clock. While
  // syncing, the last sync time has no effect on the text.
  const QDateTime now(QDate(2026, 3, 10), QTime(12, 0, 0));
  EXPECT_EQ(rw::syncStatusText(true, now.addSecs(-60), now, english), "Syncing...");
  EXPECT_EQ(rw::syncStatusText(false, std::nullopt, now, english), "Not synced yet");
  EXPECT_EQ(rw::syncStatusText(false, now.addSecs(-20 * 60), now, english), "Updated 20 minutes ago");
  EXPECT_EQ(rw::syncStatusText(false, now.addDays(-1), now, english), "Updated yesterday");
  EXPECT_EQ(rw::syncStatusText(false, now.addSecs(-3 * 3600), now, english), "Updated 3 hours ago");
}

TEST(RosterRules, DropPlansCarryTheSeatEachStepUndoesTo) {
  const QList<AgentConfig> agents = {named("a", "A", 1), named("b", "B", 2)};
  const auto swap = rw::planSlotDrop(agents, 2, {"a"}, 2);
  ASSERT_TRUE(swap);
  // Each step holds an id, the slot to set and the slot to restore on undo. b leaves slot 2 for
  // the bench, a moves from 1 to 2, then b takes 1, so no two agents share a slot between steps.
  EXPECT_EQ(*swap, (rw::DropPlan{{"b", std::nullopt, 2}, {"a", 2, 1}, {"b", 1, std::nullopt}}));
}

TEST_F(RosterWidgetTest, AgentsPageFollowsTheStore) {
  auto named_agent = [](std::string id, std::string name, std::optional<int64_t> slot) {
    Agent a = agent(id, slot);
    a.name = name;
    return a;
  };
  loadRoster({named_agent("1", "adam", std::nullopt), named_agent("2", "Zed", std::nullopt), named_agent("3", "Cy", 3)});
  RosterAgentsModel page;
  page.setStore(&store);
  EXPECT_EQ(page.partyCountText(), "1/6 agents");
  EXPECT_EQ(page.benchCountText(), "2 agents");
  const QVariantList shown = page.slotAgents();
  ASSERT_EQ(shown.size(), 6);
  // The list has one entry per slot, with slot n at index n - 1. Cy in slot 3 is therefore at
  // index 2, and an empty slot is an invalid QVariant.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(shown[i].isValid(), i == 2) << i;
  EXPECT_EQ(shown[2].value<AgentConfig>().id(), "3");
  ASSERT_EQ(page.bench()->count(), 2);
  EXPECT_EQ(page.bench()->items()[0].name(), "Zed");

  // A seat change shows at the store's publish.
  QSignalSpy changed(&page, &RosterAgentsModel::rosterChanged);
  // The return value says only that the drop was accepted; the seat change runs through the queue,
  // so the counts are read after it has settled.
  ASSERT_TRUE(page.dropOnSlot({"2"}, 1));
  settleDrops(*page.drops());
  EXPECT_GE(changed.count(), 1);
  EXPECT_EQ(page.partyCountText(), "2/6 agents");
  EXPECT_EQ(page.benchCountText(), "1 agent");
  take_lines();
}

TEST_F(RosterWidgetTest, ShowingThePageDuringALoadStartsNoSecondOne) {
  Gate gate;
  scriptRoster(agentsIn({{"a", 1}}));
  // Holds the first load inside the core call. waitForCaller returns once that load has arrived
  // there, so the page's first loadIfNeeded meets a load that is surely under way.
  glue_fake::on_call("glue_get_all_agents", [&] { gate.wait(); });
  auto first = store.load();
  gate.waitForCaller();
  RosterAgentsModel page;
  page.setStore(&store);
  page.loadIfNeeded();
  gate.open();
  settleFuture(first);
  ASSERT_TRUE(kivo_test::waitFor([&] { return store.hasLoaded() && !store.isLoading(); }));
  page.loadIfNeeded();
  // A few rounds of the event loop let a wrongly queued second load show up before the loads are
  // counted.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(page.partyCount(), 1);
  take_lines();
}

}  // namespace
