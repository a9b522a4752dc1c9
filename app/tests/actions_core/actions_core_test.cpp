// The action store on the real core: actions and "has" edges written through the core form a
// cluster after a refresh, with the phases, counts and the catch-all the graph implies.
#include <QCoreApplication>
#include <QEventLoop>

#include "../glue_graph/graph_core_support.hpp"
#include "Services/Glue/Core/Graph.h"
#include "Stores/ActionStore.h"
#include "event_wait.hpp"

namespace {

using graph_core_test::GraphCore;
using namespace kivo::GlueService;

void settle(kivo::ActionStore& store) {
  kivo_test::waitFor([&] { return !store.loadRunning(); }, 60000);
  QCoreApplication::processEvents();
}

TEST_F(GraphCore, ActionsAndHasEdgesFormAClusterAfterARefresh) {
  kivo::ActionStore store(kivo::ActionStore::facadeReads());
  store.load();
  settle(store);
  EXPECT_TRUE(store.hasLoaded());
  EXPECT_TRUE(store.actionClusters().empty());

  const std::vector<std::map<std::string, std::string>> nodes{
      {{"id", "p"}, {"kind", "action"}, {"name", "Move house"}, {"phase", "0"}},
      {{"id", "c1"}, {"kind", "action"}, {"name", "Pack books"}, {"phase", "1"}},
      {{"id", "c2"}, {"kind", "action"}, {"name", "book van"}, {"phase", "0"}},
      {{"id", "x"}, {"kind", "action"}, {"name", "Loose end"}},
      {{"id", "k"}, {"kind", "concept"}, {"name", "moving"}},
  };
  for (const auto& fields : nodes) ASSERT_EQ(statusCode(createNode(fields)), 0) << fields.at("id");
  ASSERT_FALSE(addEdge("p", "c1", "has").empty());
  ASSERT_FALSE(addEdge("p", "c2", "has").empty());
  ASSERT_FALSE(addEdge("p", "k", "has").empty());  // not an action: no member

  store.refresh();
  settle(store);
  ASSERT_EQ(store.actions().size(), 4u);
  EXPECT_EQ(store.actions()[0].id, "c1");  // completed first
  const auto& clusters = store.actionClusters();
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].id, "p");
  EXPECT_EQ(clusters[0].title, "Move house");
  ASSERT_EQ(clusters[0].actions.size(), 2u);
  EXPECT_EQ(clusters[0].actions[0].id, "c2");  // running before completed
  EXPECT_EQ(clusters[0].completedCount, 1);
  EXPECT_EQ(clusters[0].inProgressCount, 1);
  EXPECT_TRUE(clusters[1].isCatchAll);
  ASSERT_EQ(clusters[1].actions.size(), 1u);
  EXPECT_EQ(clusters[1].actions[0].id, "x");
  EXPECT_EQ(store.activeActionCount(), 2);
  store.waitForWorkers();
}

}  // namespace
