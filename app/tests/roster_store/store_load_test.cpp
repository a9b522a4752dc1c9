// Loads: one pass for callers that come together, nothing for a loaded store, and the newest load
// winning over an older one still running.
#include <QSignalSpy>

#include "agent_store_support.hpp"

namespace {

using namespace store_test;

TEST_F(StoreTest, CallersTogetherShareOneLoadAndALoadedStoreAsksNothing) {
  scriptRoster({agent("a")});
  // Both calls are made before this thread waits on either, so the second meets a load that is
  // still pending. One roster is scripted for the two of them.
  QFuture<void> first = store.load();
  QFuture<void> second = store.load();
  settleFuture(first);
  settleFuture(second);
  EXPECT_EQ(loads(), 1u);
  EXPECT_TRUE(store.hasLoaded());
  // Counts calls of every kind, not just loads, so any question loadIfNeeded put to the core would
  // show.
  const size_t callsAfterLoad = glue_fake::calls().size();
  settleFuture(store.loadIfNeeded());
  EXPECT_EQ(glue_fake::calls().size(), callsAfterLoad);
  // The whole load ran on the pool, none of it on this thread.
  for (const glue_fake::Call& c : glue_fake::calls()) EXPECT_NE(c.thread, std::this_thread::get_id()) << c.function;
}

TEST_F(StoreTest, ARefreshDuringAHeldLoadWinsAndLoadingFallsOnce) {
  Gate gate;
  std::atomic<int> calls{0};
  // Holds only the first load: calls++ yields 0 for it and 1 for the refresh, which passes. The
  // counter is atomic because the hook runs on pool threads.
  glue_fake::on_call("glue_get_all_agents", [&] {
    if (calls++ == 0) gate.wait();
  });
  scriptRoster({agent("old")});
  scriptRoster({agent("new")});
  QSignalSpy loading(&store, &AgentStore::isLoadingChanged);
  QSignalSpy rows(&store, &AgentStore::agentsChanged);
  QFuture<void> first = store.load();
  // Without this wait the refresh could reach the core first and be the one held.
  gate.waitForCaller();
  QFuture<void> second = store.refresh();
  settleFuture(second);
  EXPECT_TRUE(first.isFinished()) << "a caller of the first load resumes with the newest roster";
  ASSERT_EQ(store.agents().size(), 1);
  EXPECT_EQ(store.agents()[0].id(), "new");
  gate.open();
  // The overtaken load has to finish on the pool, and whatever it posted has to be delivered here,
  // before the second check for "new" proves anything.
  store.pool().waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(store.agents()[0].id(), "new");
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(loading.count(), 2);  // rose once, fell once
  EXPECT_FALSE(store.isLoading());
  EXPECT_TRUE(store.hasLoaded());
}

TEST_F(StoreTest, UnchangedRowsEmitNoChange) {
  loadRoster({agent("a"), agent("b", 1)});
  QSignalSpy changed(store.agentsModel(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(store.agentsModel(), &QAbstractItemModel::modelReset);
  Agent renamed = agent("b", 1);
  renamed.name = "Bea";
  // Row 0 is equal and only the name in row 1 differs, so one dataChanged for row 1 is due.
  loadRoster({agent("a"), renamed});
  EXPECT_EQ(reset.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(store.agentsModel()->data(store.agentsModel()->index(1), AgentListModel::NameRole), "Bea");
}

TEST_F(StoreTest, ASlotChangeAfterALoadBeganIsNotUndoneByIt) {
  loadRoster({agent("a", 1), agent("b")});
  Gate gate;
  glue_fake::on_call("glue_get_all_agents", [&] { gate.wait(); });
  scriptRoster({agent("a", 1), agent("b")});  // read before the slot change
  QFuture<void> reload = store.refresh();
  gate.waitForCaller();
  glue_fake::script("glue_set_party_slot", glue_fake::Answer{});
  auto seated = awaitFuture(store.setPartySlot("b", 2));
  ASSERT_TRUE(seated.has_value());
  EXPECT_EQ(slotOf("b"), 2);
  gate.open();
  // The held roster still lists b without a seat; publishing it unadjusted would turn slot 2 back
  // into none.
  settleFuture(reload);
  EXPECT_EQ(slotOf("b"), 2);
  ASSERT_EQ(store.partyAgents().size(), 2);
  EXPECT_EQ(store.partyAgents()[1].id(), "b");
}

}  // namespace
