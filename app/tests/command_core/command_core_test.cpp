// The command widget's Refresh card on the real core: a node and an entry written while the app
// hears no event from the core (nothing registered for them) show in the LifeMap's graph, the
// graph store, the action list and the timeline's entries only after the card is pressed.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>

#include "../glue_graph/graph_core_support.hpp"
#include "LifeMap/LifeMapViewModel.h"
#include "Services/Entries/EntryService.h"
#include "Services/Glue/Core/Graph.h"
#include "Stores/ActionStore.h"
#include "Stores/GraphStore.h"
#include "Widgets/Command/CommandActions.h"
#include "Widgets/Core/HUDState.h"
#include "event_wait.hpp"

namespace {

using graph_core_test::GraphCore;
using kivo_test::waitFor;
using namespace kivo::GlueService;

// A linear search by exact id; an empty list gives false.
bool hasNode(const std::vector<Node>& nodes, const std::string& id) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id() == id; });
}

// Keeps the entries in a local, so that begin and end belong to the same list. The match is on the
// normalized title, which for these notes is the title as written.
bool hasEntry(const kivo::EntryService& entries, const QString& title) {
  const auto all = entries.timelineEntries();
  return std::any_of(all.begin(), all.end(), [&](const kivo::TimelineEntry& e) { return e.normalizedTitle == title; });
}

TEST_F(GraphCore, TheRefreshCardReadsTheGraphAgainForTheLifeMapTimelineAndActions) {
  // Written before anything loads: seeing this node later proves that the readers work, so that
  // the absence of "late" means something.
  ASSERT_EQ(statusCode(createNode({{"id", "first"}, {"kind", "action"}, {"name", "First step"}})), 0);
  QTemporaryDir dir;
  kivo::GraphStore graph(kivo::GraphStore::facadeReads(), dir.filePath("graph.json"));
  kivo::ActionStore actions(kivo::ActionStore::facadeReads());
  kivo::EntryService entries(kivo::EntryService::readFromCore, std::chrono::milliseconds(10));
  kivo::LifeMapViewModel lifeMap;
  graph.load();
  actions.load();
  lifeMap.appear();
  // There may be no graph data before the first load, so that is tested before the nodes are read.
  const auto lifeMapHas = [&](const std::string& id) { return lifeMap.graphData() && hasNode(lifeMap.graphData()->nodes, id); };
  const auto actionsHave = [&](const std::string& id) {
    return std::any_of(actions.actions().begin(), actions.actions().end(), [&](const auto& a) { return a.id == QString::fromStdString(id); });
  };
  ASSERT_TRUE(waitFor([&] { return graph.hasLoaded() && actions.hasLoaded() && lifeMapHas("first"); }, 60000));
  EXPECT_TRUE(actionsHave("first"));

  // Written behind the app's back: no event reaches the stores.
  ASSERT_EQ(statusCode(createNode({{"id", "late"}, {"kind", "action"}, {"name", "Late step"}})), 0);
  // The entry is about the node created just above.
  tool("kivo_create", {{"entity_type", "entry"},
                       {"data", {{"id", "e-late"}, {"entry_type", "note"}, {"title", "Late note"}, {"content", "body"}, {"about", {"late"}}}}});
  // Gives events already queued a chance to run; without this the checks below could pass merely
  // because nothing had been delivered yet.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(lifeMapHas("late"));
  EXPECT_FALSE(hasNode(graph.nodes(), "late"));
  EXPECT_FALSE(actionsHave("late"));
  EXPECT_FALSE(hasEntry(entries, "Late note"));

  kivo::HUDState hud(dir.filePath("kivo.json"));
  // Gets the HUD state but none of the four readers, so the refresh has to reach them without a
  // direct call from here.
  kivo::CommandActions command(&hud, nullptr);
  command.perform(kivo::CommandActions::RefreshGraph);
  EXPECT_TRUE(waitFor([&] { return lifeMapHas("late"); }, 60000)) << "the LifeMap";
  // hasLoaded() was already true after the first load, so it is the node that proves a second
  // read. Each reader has its own wait, and a failure names the one left behind.
  EXPECT_TRUE(waitFor([&] { return graph.hasLoaded() && hasNode(graph.nodes(), "late"); }, 60000)) << "the graph store";
  EXPECT_TRUE(waitFor([&] { return !actions.loadRunning() && actionsHave("late"); }, 60000)) << "the actions";
  EXPECT_TRUE(waitFor([&] { return hasEntry(entries, "Late note"); }, 60000)) << "the timeline";

  // The LifeMap is told to disappear before its loads are waited for, and the stores' workers are
  // waited for while the stores and the temporary directory still exist.
  lifeMap.disappear();
  lifeMap.waitForLoads();
  graph.waitForWorkers();
  actions.waitForWorkers();
}

}  // namespace
