// The graph store and the node detail card on the real core: writes through the facade raise the
// core's graph events, which reload the store.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include "../glue_graph/graph_core_support.hpp"
#include "LifeMap/NodeDetailCard.h"
#include "Services/Glue/Core/Graph.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Stores/GraphStore.h"

namespace {

using graph_core_test::GraphCore;
using namespace kivo::GlueService;

// Spins the Qt event loop until done() holds. WaitForMoreEvents sleeps until something arrives, so
// done() is tested again after each batch, and there is no deadline: wait only for a state that
// some event will bring.
template <class F>
void runUntil(F done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

TEST_F(GraphCore, WritesReloadTheStoreAndTheCardShowsTheNode) {
  registerEventCallback();
  QTemporaryDir dir;
  kivo::GraphStore store(kivo::GraphStore::facadeReads(), dir.filePath("kivo.json"));

  ASSERT_EQ(statusCode(createNode({{"id", "a1"}, {"kind", "action"}, {"name", "Ship"}, {"description", " Soon \n"}})), 0);
  // Test the count as well as hasLoaded(), which alone would not show that this write has arrived.
  runUntil([&] { return store.hasLoaded() && store.nodeCount() == 1; });
  ASSERT_EQ(statusCode(createNode({{"id", "k1"}, {"kind", "concept"}, {"name", "graphs"}})), 0);
  const std::string edge = addEdge("a1", "k1", "about");
  ASSERT_FALSE(edge.empty());
  // The edge is the last write, so a snapshot holding it also holds k1, and the node count below
  // needs no wait of its own.
  runUntil([&] { return store.hasLoaded() && store.graphData() && store.graphData()->edges.size() == 1; });
  EXPECT_EQ(store.nodeCount(), 2);

  const auto content = kivo::loadNodeCardContent(kivo::NodeCardReads::facade(), "a1");
  ASSERT_TRUE(content.node);
  EXPECT_EQ(content.node->name(), "Ship");
  ASSERT_EQ(content.groups.size(), 1);
  // The edge type "about" becomes the upper-case group label, and the row carries the edge's id
  // with the node at its far end.
  EXPECT_EQ(content.groups[0].label, "ABOUT");
  ASSERT_EQ(content.groups[0].rows.size(), 1);
  EXPECT_EQ(content.groups[0].rows[0].id.toStdString(), edge);
  EXPECT_EQ(content.groups[0].rows[0].target, (kivo::LinkedNode{"k1", "concept", "graphs"}));

  ASSERT_EQ(statusCode(deleteNode("k1")), 0);
  runUntil([&] { return store.hasLoaded() && store.nodeCount() == 1; });
  // Drain the workers while the callback, the store and its directory all still exist.
  store.waitForWorkers();
  unregisterEventCallback();
}

}  // namespace
