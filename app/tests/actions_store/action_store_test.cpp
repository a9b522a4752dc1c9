// The action store on the stand-in core: shared loads, publication order, a refresh superseding a
// held load, following the graph's changes, and failing calls.
#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Notifications/Notifications.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Stores/ActionStore.h"
#include "facade_support.hpp"
#include "../support/event_wait.hpp"

namespace {

using namespace kivo;
using facade_test::answer;

using kivo_test::Gate;

std::string actionJson(const std::string& id, const std::string& name, int phase) {
  return R"({"kind":"action","id":")" + id + R"(","name":")" + name + R"(","phase":)" + std::to_string(phase) +
         R"(,"created_at":"t","updated_at":"t"})";
}

// One whole graph: these actions, the first two under the third by "has" edges.
void scriptGraph(const std::string& tag) {
  const std::string a = actionJson(tag + "-a", tag + " a", 0), b = actionJson(tag + "-b", tag + " b", 1),
                    p = actionJson(tag + "-p", tag + " parent", -1);
  glue_fake::script("glue_get_nodes", answer("[" + a + "," + b + "," + p + "]"));
  glue_fake::script("glue_find_leverage",
                    answer(R"([{"kind":"action","node_id":")" + tag + R"(-a","score":0.5,"transitive_unlocks":0,"directly_blocks":[]},)"
                           R"({"kind":"action","node_id":")" + tag + R"(-a","score":0.7,"transitive_unlocks":0,"directly_blocks":[]}])"));
  glue_fake::script("glue_get_pagerank2_scores", answer(R"({")" + tag + R"(-p":0.25})"));
  const auto has = [&](const std::string& to) {
    return R"({"label":"has","id":"e-)" + to + R"(","from_id":")" + tag + R"(-p","to_id":")" + tag + "-" + to +
           R"(","created_at":"t","updated_at":"t"})";
  };
  glue_fake::script("glue_get_lifemap_data",
                    answer(R"({"nodes":[)" + a + "," + b + "," + p + R"(],"edges":[)" + has("a") + "," + has("b") + "]}"));
}

size_t nodeLoads() { return glue_fake::calls_of("glue_get_nodes").size(); }

// The first read of the action nodes waits at `gate`; `calls` counts every read.
void holdFirstNodesRead(Gate& gate, std::atomic<int>& calls) {
  glue_fake::on_call("glue_get_nodes", [&] {
    if (calls++ == 0) gate.wait();
  });
}

class ActionStoreTest : public facade_test::FacadeTest {
 protected:
  void settle() {
    kivo_test::waitFor([&] { return !store.loadRunning(); }, 60000);
    QCoreApplication::processEvents();
  }
  ActionStore store{ActionStore::facadeReads()};
};

TEST_F(ActionStoreTest, CallersTogetherShareOneLoadAndALoadedStoreAsksNothing) {
  scriptGraph("g");
  store.load();
  store.load();
  settle();
  EXPECT_EQ(nodeLoads(), 1u);
  for (const char* f : {"glue_find_leverage", "glue_get_pagerank2_scores", "glue_get_lifemap_data"})
    EXPECT_EQ(glue_fake::calls_of(f).size(), 1u) << f;
  EXPECT_EQ(glue_fake::calls_of("glue_get_nodes")[0].args[0], "action");
  EXPECT_EQ(glue_fake::calls_of("glue_find_leverage")[0].args[0], "50");
  EXPECT_TRUE(store.hasLoaded());
  EXPECT_FALSE(store.isLoading());
  const size_t calls = glue_fake::calls().size();
  store.loadIfNeeded();
  settle();
  EXPECT_EQ(glue_fake::calls().size(), calls);
  for (const glue_fake::Call& c : glue_fake::calls()) EXPECT_NE(c.thread, std::this_thread::get_id()) << c.function;
  // The later of two leverage items of one node stays; the parent groups its two children.
  EXPECT_EQ(store.leverageScores().value("g-a"), 0.7);
  ASSERT_EQ(store.actionClusters().size(), 1u);
  EXPECT_EQ(store.actionClusters()[0].id, "g-p");
  EXPECT_EQ(store.activeActionCount(), 1);
  EXPECT_EQ(store.firstActiveActionName(), QStringLiteral("g a"));
  EXPECT_EQ(store.blockedActionCount(), 0);
  // After a refresh it loads again.
  scriptGraph("h");
  store.refresh();
  EXPECT_FALSE(store.hasLoaded());
  settle();
  EXPECT_EQ(nodeLoads(), 2u);
}

TEST_F(ActionStoreTest, ARefreshDuringAHeldLoadShowsOnlyTheNewResultsInOrder) {
  Gate gate;
  std::atomic<int> calls{0};
  holdFirstNodesRead(gate, calls);
  scriptGraph("old");
  scriptGraph("new");
  std::vector<std::string> published;
  std::vector<bool> loadingAtPublish;
  const auto record = [&](const char* what) {
    return [&, what] {
      published.push_back(what);
      loadingAtPublish.push_back(store.isLoading());
    };
  };
  QObject::connect(&store, &ActionStore::actionsChanged, &store, record("actions"));
  QObject::connect(&store, &ActionStore::leverageScoresChanged, &store, record("leverage"));
  QObject::connect(&store, &ActionStore::pageRank2ScoresChanged, &store, record("pageRank2"));
  QObject::connect(&store, &ActionStore::lifeMapDataChanged, &store, record("lifeMap"));
  QSignalSpy loading(&store, &ActionStore::isLoadingChanged);

  store.load();
  gate.waitForCaller();
  // The first load's other reads take the "old" answers; the refresh's reads take the "new" ones,
  // but its nodes read takes the second nodes answer while the first is held.
  store.refresh();
  settle();
  ASSERT_EQ(store.actions().size(), 3u);
  EXPECT_TRUE(store.actions()[0].id.startsWith("new")) << store.actions()[0].id.toStdString();
  gate.open();
  store.waitForWorkers();
  QCoreApplication::processEvents();
  EXPECT_TRUE(store.actions()[0].id.startsWith("new"));
  EXPECT_EQ(published, (std::vector<std::string>{"actions", "leverage", "pageRank2", "lifeMap"}));
  EXPECT_EQ(loadingAtPublish, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(loading.count(), 2);  // rose once, fell once
  EXPECT_FALSE(store.isLoading());
  EXPECT_TRUE(store.hasLoaded());
}

// Each publication carries what is derived from the fields out so far: with the leverage read held,
// the actions are out with their counts, their ranking and one catch-all cluster; once the rest is
// in, the parent groups its children, in the views' records too.
TEST_F(ActionStoreTest, EachPublicationCarriesTheListsDerivedFromTheFieldsOutSoFar) {
  Gate gate;
  glue_fake::on_call("glue_find_leverage", [&] { gate.wait(); });
  scriptGraph("g");
  store.load();
  gate.waitForCaller();
  ASSERT_TRUE(kivo_test::waitFor([&] { return store.actions().size() == 3u; }));
  EXPECT_TRUE(store.isLoading());
  EXPECT_EQ(store.activeActionCount(), 1);
  EXPECT_EQ(store.blockedActionCount(), 0);
  ASSERT_EQ(store.leverageRankedActions().size(), 1u);
  EXPECT_EQ(store.leverageRankedActions()[0].id, "g-a");
  ASSERT_EQ(store.actionClusters().size(), 1u);
  EXPECT_TRUE(store.actionClusters()[0].isCatchAll);
  EXPECT_EQ(store.actionClusters()[0].actions.size(), 3u);
  QVariantList records = store.property("actionClusters").toList();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0].toMap().value("id").toString(), actions::kCatchAllId);

  gate.open();
  settle();
  EXPECT_EQ(store.leverageScores().value("g-a"), 0.7);
  ASSERT_EQ(store.actionClusters().size(), 1u);
  EXPECT_EQ(store.actionClusters()[0].id, "g-p");
  records = store.property("actionClusters").toList();
  ASSERT_EQ(records.size(), 1);
  const QVariantMap cluster = records[0].toMap();
  EXPECT_EQ(cluster.value("id").toString(), "g-p");
  EXPECT_EQ(cluster.value("actions").toList().size(), 2);
  EXPECT_EQ(cluster.value("completedCount").toLongLong(), 1);
  EXPECT_EQ(store.property("activeActionCount").toInt(), 1);
  EXPECT_EQ(store.property("firstActiveActionName").toString(), "g a");
}

TEST_F(ActionStoreTest, ALoadedStoreFollowsTheGraphAndChangesDuringALoadFoldIntoOneMore) {
  const auto changed = [](const QString& name) { NotificationCenter::defaultCenter()->post(name); };
  // A store never loaded stays so until asked.
  changed(notification::kivoNodeCreated);
  settle();
  EXPECT_EQ(nodeLoads(), 0u);
  EXPECT_FALSE(store.hasLoaded());
  scriptGraph("first");
  store.load();
  settle();
  ASSERT_EQ(nodeLoads(), 1u);

  // Each change to a node or an edge loads again; the lists shown stay while it runs.
  for (const QString* name : notification::graphChanges) {
    const size_t before = nodeLoads();
    scriptGraph(name->toStdString());
    changed(*name);
    EXPECT_TRUE(store.hasLoaded());
    EXPECT_EQ(store.actions().size(), 3u);
    settle();
    EXPECT_EQ(nodeLoads(), before + 1) << name->toStdString();
    ASSERT_EQ(store.actions().size(), 3u);
    EXPECT_TRUE(store.actions()[0].id.startsWith(*name)) << name->toStdString();
  }

  // Changes while a load is held: one more load once it ends, reading the graph after them all.
  Gate gate;
  std::atomic<int> calls{0};
  holdFirstNodesRead(gate, calls);
  scriptGraph("held");
  scriptGraph("after");
  changed(notification::kivoNodeCreated);
  gate.waitForCaller();
  changed(notification::kivoEdgeAdded);
  changed(notification::kivoNodeUpdated);
  changed(notification::kivoEdgeDeleted);
  gate.open();
  settle();
  EXPECT_EQ(calls.load(), 2);
  ASSERT_EQ(store.actions().size(), 3u);
  EXPECT_TRUE(store.actions()[0].id.startsWith("after")) << store.actions()[0].id.toStdString();
  EXPECT_FALSE(store.isLoading());
  EXPECT_TRUE(store.hasLoaded());
}

TEST_F(ActionStoreTest, FailingCallsGiveEmptyFieldsAndALoadedStore) {
  for (const char* f : {"glue_get_nodes", "glue_find_leverage", "glue_get_pagerank2_scores", "glue_get_lifemap_data"})
    glue_fake::script(f, answer(std::nullopt, 0, "boom"));
  store.load();
  settle();
  EXPECT_TRUE(store.hasLoaded());
  EXPECT_TRUE(store.actions().empty());
  EXPECT_TRUE(store.leverageScores().isEmpty());
  EXPECT_TRUE(store.pageRank2Scores().isEmpty());
  EXPECT_FALSE(store.lifeMapData());
  EXPECT_TRUE(store.actionClusters().empty());
  EXPECT_TRUE(store.leverageRankedActions().empty());
  EXPECT_EQ(store.activeActionCount(), 0);
  EXPECT_FALSE(store.firstActiveActionName());
  EXPECT_EQ(take_lines().size(), 4u);
}

}  // namespace
