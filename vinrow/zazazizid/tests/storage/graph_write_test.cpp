// Snapshot reads and change-set writes of the storage manager: readers share the published graph
// and never see a later change; a change stores only what it touched, and the stored records equal
// those of a whole save of the same graph, whichever way the working graph was made.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <map>
#include <optional>
#include <set>

#include "test_util.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/data_adapter.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace storage_test {

using namespace zazazizid;
using namespace zazazizid::storage;
using namespace zazazizid::storage::persistent;

namespace {

using Records = std::map<std::string, std::string>;

Records dump(StorageManager& m, const std::string& tree) {
  Records out;
  auto t = m.storage_driver()->open_tree(tree);
  EXPECT_TRUE(t);
  auto it = (*t)->iter();
  std::string_view k, v;
  for (auto more = (*it)->next(k, v); more && *more; more = (*it)->next(k, v)) out.emplace(k, v);
  return out;
}

using zz_test::edge_order;
using zz_test::node_order;

Node person(const std::string& id, int age) {
  Node n = Node::with_labels(id, {"Person"});
  n.set_property("age", Value::number(age));
  return n;
}

// The same changes made to a plain graph and through a write.
using Change = std::function<void(GraphCache&)>;
const std::vector<Change>& changes() {
  static const std::vector<Change> list = {
      [](GraphCache& g) {
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(g.add_node(person("p" + std::to_string(i), 20 + i)));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(g.add_edge(Edge("k" + std::to_string(i), "p" + std::to_string(i), "p" + std::to_string(i + 1), "KNOWS")));
      },
      [](GraphCache& g) {
        // An update: the node goes out and comes back with its edges.
        auto edges = g.get_connected_edges("p2");
        std::vector<Edge> kept;
        for (const auto& e : edges) kept.push_back(e.to_edge());
        ASSERT_TRUE(g.remove_node("p2"));
        ASSERT_TRUE(g.add_node(person("p2", 99)));
        for (const auto& e : kept) ASSERT_TRUE(g.add_edge(e));
      },
      [](GraphCache& g) { ASSERT_TRUE(g.remove_node("p4")); },  // takes k3 and k4 with it
      [](GraphCache& g) {
        ASSERT_TRUE(g.remove_edge("k0"));
        ASSERT_TRUE(g.add_edge(Edge("k9", "p5", "p0", "LIKES")));
        ASSERT_TRUE(g.add_node(Node::with_labels("c1", {"City"})));
      },
      [](GraphCache&) {},  // a change that changes nothing
      [](GraphCache& g) { ASSERT_TRUE(g.add_edge(Edge("k10", "p1", "c1", "LIVES_IN"))); },
  };
  return list;
}

// Makes `change` to `expected` and, through a write committed on its own, to the graph stored at
// `path` of `m`.
void change_both(StorageManager& m, GraphCache& expected, const Change& change, const std::string& path = "/s/g") {
  change(expected);
  auto w = m.begin_graph_write(path);
  ASSERT_TRUE(w);
  change(w->graph());
  ASSERT_TRUE(m.commit_graph_write(std::move(*w)));
}

struct Case {
  const char* name;
  StorageType type;
};

class GraphWrites : public ::testing::TestWithParam<Case> {
 protected:
  std::shared_ptr<StorageManager> open(const std::string& sub) {
    auto m = StorageManager::init_disk_only(dir.path() / sub, GetParam().type);
    EXPECT_TRUE(m) << m.error();
    return *m;
  }
  testing_support::TempDir dir;
};

TEST_P(GraphWrites, ChangeSetsStoreWhatWholeSavesStore) {
  auto changed = open("changed"), whole = open("whole");
  GraphCache expected;
  ASSERT_TRUE(changed->save_graph("/s/g", expected));
  // A reader takes the published graph before every odd change and lets it go after the next one:
  // the even changes then find the previous graph still read and copy the published one, the odd
  // ones bring the previous graph up to date instead.
  std::shared_ptr<const GraphCache> held;
  std::optional<GraphCache> seen;
  for (size_t i = 0; i < changes().size(); ++i) {
    SCOPED_TRACE(i);
    changes()[i](expected);
    if (i % 2 == 1) {
      held = *changed->get_graph_snapshot("/s/g");
      seen = *held;
    }
    auto w = changed->begin_graph_write("/s/g");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->found());
    changes()[i](w->graph());
    ASSERT_TRUE(changed->commit_graph_write(std::move(*w)));
    if (held) { EXPECT_EQ(*held, *seen); }  // a reader's snapshot never changes
    if (i % 2 == 0) held.reset();
    ASSERT_TRUE(whole->save_graph("/s/g", expected));
    const auto now = *changed->get_graph_snapshot("/s/g");
    EXPECT_EQ(*now, expected);
    EXPECT_EQ(node_order(*now), node_order(expected));
    EXPECT_EQ(edge_order(*now), edge_order(expected));
    EXPECT_EQ(dump(*changed, "nodes_s_g"), dump(*whole, "nodes_s_g"));
    EXPECT_EQ(dump(*changed, "edges_s_g"), dump(*whole, "edges_s_g"));
  }
  // Read back cold, the stored graph is the graph.
  ASSERT_TRUE(changed->clear_cache());
  EXPECT_EQ(**changed->get_graph("/s/g"), expected);
}

TEST_P(GraphWrites, AnEdgeLabelListsExactlyItsEdgesThroughChangesAcrossManyRecords) {
  // Enough edges under one label that its list spans many records, changed in runs and scattered
  // ones: edges added before, between and after the others, removed down to none and relabelled.
  auto m = open("db");
  GraphCache expected;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(expected.add_node(person("p" + std::to_string(i), i)));
  auto key = [](int i) { return fmt::format("edge-{:06d}-{:x}", i, i * 7919); };
  // Edge i joins its own pair of nodes (a graph keeps one edge per pair and label).
  auto edge = [&](int i, const char* label) { return Edge(key(i), fmt::format("p{}", i % 50), fmt::format("p{}", i / 50 % 50), label); };
  for (int i = 100; i < 1600; i += 2) ASSERT_TRUE(expected.add_edge(edge(i, "L")));
  ASSERT_TRUE(expected.add_edge(Edge("m", "p1", "p0", "M")));
  ASSERT_TRUE(m->save_graph("/s/g", expected));
  const std::vector<Change> rounds = {
      [&](GraphCache& g) {
        for (int i = 0; i < 1700; i += 5)
          if (!g.get_edge(key(i))) { ASSERT_TRUE(g.add_edge(edge(i, "L"))); }
      },
      [&](GraphCache& g) {
        for (int i = 300; i < 900; ++i)
          if (g.get_edge(key(i))) { ASSERT_TRUE(g.remove_edge(key(i))); }
        ASSERT_TRUE(g.remove_edge("m"));
      },
      [&](GraphCache& g) {
        for (int i = 0; i < 1700; i += 3) {
          if (!g.get_edge(key(i))) continue;
          ASSERT_TRUE(g.remove_edge(key(i)));
          ASSERT_TRUE(g.add_edge(edge(i, "M")));
        }
      },
      [&](GraphCache& g) {
        std::vector<std::string> all = edge_order(g);
        for (const auto& id : all) ASSERT_TRUE(g.remove_edge(id));
        ASSERT_TRUE(g.add_edge(edge(5, "L")));
      },
  };
  auto listed = [&](const std::string& label) {
    auto part = DataAdapter().load_edges_with_labels(*m->storage_driver(), "/s/g", {label});
    EXPECT_TRUE(part && *part);
    return part && *part ? edge_order(**part) : std::vector<std::string>{};
  };
  auto with_label = [&](const std::string& label) {
    std::vector<std::string> out;
    for (const auto& [id, e] : expected.edges())
      if (e.label() == label) out.emplace_back(id);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(listed("L"), with_label("L"));
  EXPECT_GT(dump(*m, "elabels_s_g").size(), 4u);
  for (size_t i = 0; i < rounds.size(); ++i) {
    SCOPED_TRACE(i);
    change_both(*m, expected, rounds[i]);
    if (HasFatalFailure()) return;
    for (const char* label : {"L", "M"}) EXPECT_EQ(listed(label), with_label(label)) << label;
  }
}

TEST_P(GraphWrites, AnEdgeLabelListsExactlyItsEdgesThroughSingleEdgeWrites) {
  // Each write moves one edge, so only the records near it are read: edges go in before, between
  // and after the others, a run of them goes one by one until whole records are emptied, an edge
  // is relabelled, and edges with a key too long for a record's name or after every other come and
  // go among them.
  auto m = open("db");
  GraphCache expected;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(expected.add_node(person("p" + std::to_string(i), i)));
  auto key = [](int i) { return fmt::format("edge-{:06d}-{:x}", i, i * 7919); };
  auto edge = [&](int i, const char* label) { return Edge(key(i), fmt::format("p{}", i % 50), fmt::format("p{}", i / 50 % 50), label); };
  for (int i = 100; i < 2400; i += 2) ASSERT_TRUE(expected.add_edge(edge(i, "L")));
  ASSERT_TRUE(m->save_graph("/s/g", expected));
  ASSERT_GT(dump(*m, "elabels_s_g").size(), 5u);
  const std::string long_key = "edge-" + std::string(500, 'z'), high_key = "\xF4\x8F\xBF\xBF" "edge";
  std::vector<Change> writes = {
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge(1, "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge(2499, "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge(777, "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge(3, "M"))); },
      [&](GraphCache& g) {
        ASSERT_TRUE(g.remove_edge(key(778)));
        ASSERT_TRUE(g.add_edge(edge(778, "M")));
      },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(Edge(long_key, "p1", "p2", "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge(5, "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.remove_edge(long_key)); },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(Edge(high_key, "p3", "p4", "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge(7, "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.remove_edge(high_key)); },
      [&](GraphCache& g) { ASSERT_TRUE(g.remove_edge(key(1))); },
  };
  // The first 500 edges of the run, one write each: whole records empty and go.
  for (int i = 100; i < 1100; i += 2)
    if (i != 778) writes.push_back([&, i](GraphCache& g) { ASSERT_TRUE(g.remove_edge(key(i))); });
  writes.push_back([&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge(500, "L"))); });
  auto listed = [&](const std::string& label) {
    auto part = DataAdapter().load_edges_with_labels(*m->storage_driver(), "/s/g", {label});
    EXPECT_TRUE(part && *part);
    return part && *part ? edge_order(**part) : std::vector<std::string>{};
  };
  auto with_label = [&](const std::string& label) {
    std::vector<std::string> out;
    for (const auto& [id, e] : expected.edges())
      if (e.label() == label) out.emplace_back(id);
    std::sort(out.begin(), out.end());
    return out;
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    change_both(*m, expected, writes[i]);
    if (HasFatalFailure()) return;
    if (i < 12 || i + 1 == writes.size() || i % 50 == 0) {
      for (const char* label : {"L", "M"}) { ASSERT_EQ(listed(label), with_label(label)) << label; }
    }
  }
}

TEST_P(GraphWrites, AnEdgeLabelRecordChangedInPlaceIsTheRecordWrittenWhole) {
  // A label's edges few enough for one record, whose keys share prefixes of every length (some
  // all hex digits, as generated ids are, some not): each write moves one or two edges in or out
  // at its start, middle and end, and the record stored is byte for byte the one a whole save of
  // the same graph writes.
  auto m = open("changed"), whole = open("whole");
  GraphCache expected;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(expected.add_node(person("p" + std::to_string(i), i)));
  int pair = 0;
  auto edge = [&](const std::string& id, const char* label) {
    ++pair;
    return Edge(id, fmt::format("p{}", pair % 8), fmt::format("p{}", pair / 8 % 8), label);
  };
  for (const char* id : {"edge_1a2b30", "edge_1a2b3f", "edge_1a9", "edge_77", "edge_x1", "f"}) ASSERT_TRUE(expected.add_edge(edge(id, "L")));
  ASSERT_TRUE(m->save_graph("/s/g", expected));
  const std::vector<Change> writes = {
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge("a", "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge("edge_1a2b31", "L"))); },
      [&](GraphCache& g) { ASSERT_TRUE(g.add_edge(edge("zz", "L"))); },
      [&](GraphCache& g) {
        ASSERT_TRUE(g.add_edge(edge("edge_1a2", "L")));
        ASSERT_TRUE(g.add_edge(edge("edge_1a2b3", "L")));
      },
      [&](GraphCache& g) { ASSERT_TRUE(g.remove_edge("a")); },
      [&](GraphCache& g) { ASSERT_TRUE(g.remove_edge("edge_1a2b31")); },
      [&](GraphCache& g) { ASSERT_TRUE(g.remove_edge("zz")); },
      [&](GraphCache& g) {
        ASSERT_TRUE(g.remove_edge("edge_77"));
        ASSERT_TRUE(g.add_edge(edge("edge_77", "M")));
      },
      [&](GraphCache& g) {
        ASSERT_TRUE(g.remove_edge("edge_1a2"));
        ASSERT_TRUE(g.remove_edge("edge_1a2b3"));
        ASSERT_TRUE(g.remove_edge("edge_1a2b30"));
      },
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    change_both(*m, expected, writes[i]);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(whole->save_graph("/s/g", expected));
    EXPECT_EQ(dump(*m, "elabels_s_g"), dump(*whole, "elabels_s_g"));
  }
}

TEST_P(GraphWrites, AbandonedWriteStoresNothingAndStaleWriteFails) {
  auto m = open("db");
  GraphCache base;
  ASSERT_TRUE(base.add_node(person("a", 1)));
  ASSERT_TRUE(m->save_graph("/g", base));
  {
    auto w = m->begin_graph_write("/g");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->graph().add_node(person("b", 2)));
  }  // dropped without commit
  EXPECT_EQ(**m->get_graph("/g"), base);
  auto w = m->begin_graph_write("/g");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->graph().add_node(person("c", 3)));
  ASSERT_TRUE(m->commit_graph_write(std::move(*w)));
  EXPECT_EQ(node_order(**m->get_graph("/g")), (std::vector<std::string>{"a", "c"}));

  // A whole save in between makes the change stale: it fails and stores nothing.
  auto stale = m->begin_graph_write("/g");
  ASSERT_TRUE(stale);
  ASSERT_TRUE(stale->graph().add_node(person("d", 4)));
  ASSERT_TRUE(m->save_graph("/g", base));
  auto r = m->commit_graph_write(std::move(*stale));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Conflict: Graph '/g' was changed by another session meanwhile: run the statement again");
  ASSERT_TRUE(m->clear_cache());
  EXPECT_EQ(**m->get_graph("/g"), base);

  // A graph nobody stored starts empty; its first change stores it.
  auto fresh = m->begin_graph_write("/new");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->graph().add_node(person("x", 5)));
  ASSERT_TRUE(m->commit_graph_write(std::move(*fresh)));
  ASSERT_TRUE(m->clear_cache());
  EXPECT_TRUE((**m->get_graph("/new")).contains_node("x"));
  EXPECT_TRUE(*m->graph_exists("/new"));
  EXPECT_FALSE(*m->graph_exists("/other"));
}

// A statement of a transaction whose COMMIT went through meanwhile (its session's statements on
// two threads) keeps nothing and holds nothing: its change fails and another writer goes on at once.
TEST_P(GraphWrites, ATransactionTakesNoChangeAfterItsCommit) {
  auto m = open("db");
  m->set_transaction_wait(std::chrono::milliseconds(50));
  GraphCache base;
  ASSERT_TRUE(base.add_node(person("a", 1)));
  ASSERT_TRUE(m->save_graph("/g", base));
  auto t = std::make_shared<TransactionWrites>("the test");
  auto w = m->begin_graph_write("/g", t);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->graph().add_node(person("b", 2)));
  ASSERT_TRUE(m->commit_graph_write(std::move(*w)));
  ASSERT_TRUE(m->commit_transaction(*t));

  auto late = m->begin_graph_write("/g", t);
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->graph().add_node(person("c", 3)));
  EXPECT_FALSE(m->commit_graph_write(std::move(*late)));
  auto other = m->begin_graph_write("/g");
  ASSERT_TRUE(other) << other.error().display();
  ASSERT_TRUE(other->graph().add_node(person("d", 4)));
  ASSERT_TRUE(m->commit_graph_write(std::move(*other)));
  ASSERT_TRUE(m->clear_cache());
  auto stored = node_order(**m->get_graph("/g"));
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"a", "b", "d"}));
}

// An explicit transaction's statements change its own version of the graph in place: none copies
// the graph, whatever its size; a statement that does not commit takes its changes back (the version
// is the one before it); a statement begun while a reader holds the version works on a copy and
// the reader's version stays as it was (one of the statement's own thread reads the change as it is
// made, as the statement's own context does); COMMIT publishes the version, and the graph published
// before it, brought up to date by the transaction's changes, serves the next write without a copy.
TEST_P(GraphWrites, ATransactionsStatementsChangeItsVersionInPlaceAndAFailedOneTakesItsChangesBack) {
  auto m = open("db");
  GraphCache base;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(base.add_node(person("p" + std::to_string(i), i)));
  for (int i = 0; i + 1 < 200; ++i) ASSERT_TRUE(base.add_edge(Edge("k" + std::to_string(i), "p" + std::to_string(i), "p" + std::to_string(i + 1), "KNOWS")));
  ASSERT_TRUE(m->save_graph("/g", base));
  // A write outside the transaction first leaves the published graph a spare.
  ASSERT_TRUE(m->get_graph_snapshot("/g"));
  {
    auto w = m->begin_graph_write("/g");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->graph().add_node(person("first", 0)));
    ASSERT_TRUE(m->commit_graph_write(std::move(*w)));
  }
  const uint64_t copies = m->graph_copies();
  auto t = std::make_shared<TransactionWrites>("the test");
  const auto statement = [&](const std::function<void(GraphCache&)>& f, bool commit) {
    auto w = m->begin_graph_write("/g", t);
    ASSERT_TRUE(w) << w.error().display();
    f(w->graph());
    if (commit) {
      ASSERT_TRUE(m->commit_graph_write(std::move(*w)));
    }
  };
  for (int i = 0; i < 4; ++i) statement([&](GraphCache& g) { ASSERT_TRUE(g.add_node(person("t" + std::to_string(i), i))); }, true);
  statement([](GraphCache& g) { ASSERT_TRUE(g.remove_node("p10")); }, true);
  EXPECT_EQ(m->graph_copies(), copies) << "a statement of the transaction copied the graph";
  const GraphCache before_failed = *t->graph("/g");
  // A statement that fails after changing much: each kind of change taken back.
  statement(
      [](GraphCache& g) {
        ASSERT_TRUE(g.remove_node("p50"));
        ASSERT_TRUE(g.remove_edge("k70"));
        ASSERT_TRUE(g.add_node(person("gone", 1)));
        ASSERT_TRUE(g.add_edge(Edge("kx", "gone", "p3", "KNOWS")));
        ASSERT_TRUE(g.remove_edge("kx"));
        ASSERT_TRUE(g.add_edge(Edge("ky", "p3", "gone", "KNOWS")));
      },
      false);
  EXPECT_TRUE(*t->graph("/g") == before_failed);
  EXPECT_EQ(m->graph_copies(), copies);
  {
    // A reader of this thread holding the version: the statement changes it in place all the same.
    auto own = t->graph("/g");
    statement([](GraphCache& g) { ASSERT_TRUE(g.add_node(person("own_reader", 1))); }, true);
    EXPECT_TRUE(own->contains_node("own_reader"));
    EXPECT_EQ(m->graph_copies(), copies);
  }
  {
    // A reader of another thread holding the version: the statement works apart, and the reader's
    // version stays as it was.
    std::shared_ptr<const GraphCache> held;
    std::thread([&] { held = t->graph("/g"); }).join();
    statement([](GraphCache& g) { ASSERT_TRUE(g.add_node(person("while_read", 1))); }, true);
    EXPECT_FALSE(held->contains_node("while_read"));
    EXPECT_TRUE(t->graph("/g")->contains_node("while_read"));
  }
  const GraphCache version = *t->graph("/g");
  ASSERT_TRUE(m->commit_transaction(*t));
  auto published = m->get_graph_snapshot("/g");
  ASSERT_TRUE(published && *published);
  EXPECT_TRUE(**published == version);
  const uint64_t after_commit = m->graph_copies();
  {
    auto w = m->begin_graph_write("/g");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->graph().add_node(person("next", 0)));
    ASSERT_TRUE(m->commit_graph_write(std::move(*w)));
  }
  EXPECT_EQ(m->graph_copies(), after_commit) << "the write after COMMIT copied the graph";
  ASSERT_TRUE(m->clear_cache());
  auto reread = m->get_graph("/g");
  ASSERT_TRUE(reread && *reread);
  EXPECT_TRUE((*reread)->contains_node("next"));
  EXPECT_TRUE((*reread)->contains_node("t3"));
  EXPECT_FALSE((*reread)->contains_node("p10"));
  EXPECT_TRUE((*reread)->contains_node("p50"));
  EXPECT_TRUE((*reread)->contains_edge("k70"));
  EXPECT_FALSE((*reread)->contains_node("gone"));
}

// A transaction's statements made apart (a reader of another thread holds the version), in place
// (nobody does) and apart again, each adding a node: every statement builds on the one before, so
// the last one's version, its COMMIT and the store hold every node. The version before a statement
// made apart is kept to spare the next such statement a copy; a statement that changed the version
// in place in between must not leave that version to the next.
TEST_P(GraphWrites, ATransactionsStatementMadeApartAfterOneChangedInPlaceBuildsOnIt) {
  auto m = open("db");
  GraphCache base;
  ASSERT_TRUE(base.add_node(person("p", 0)));
  ASSERT_TRUE(m->save_graph("/g", base));
  auto t = std::make_shared<TransactionWrites>("the test");
  const auto add = [&](const std::string& id, bool while_read) {
    std::shared_ptr<const GraphCache> held;
    if (while_read) std::thread([&] { held = t->graph("/g"); }).join();
    auto w = m->begin_graph_write("/g", t);
    ASSERT_TRUE(w) << w.error().display();
    ASSERT_TRUE(w->graph().add_node(person(id, 1)));
    ASSERT_TRUE(m->commit_graph_write(std::move(*w)));
  };
  // The first change, one made apart (which leaves the version before it as the spare), one in
  // place and one apart again.
  ASSERT_NO_FATAL_FAILURE(add("first", false));
  ASSERT_NO_FATAL_FAILURE(add("apart", true));
  ASSERT_NO_FATAL_FAILURE(add("in_place", false));
  ASSERT_NO_FATAL_FAILURE(add("apart_again", true));
  const std::vector<std::string> all{"p", "first", "apart", "in_place", "apart_again"};
  EXPECT_EQ(node_order(*t->graph("/g")), all);
  ASSERT_TRUE(m->commit_transaction(*t));
  EXPECT_EQ(node_order(**m->get_graph_snapshot("/g")), all);
  ASSERT_TRUE(m->clear_cache());
  const auto stored = node_order(**m->get_graph("/g"));
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), std::set<std::string>(all.begin(), all.end())) << "as stored";
}

std::vector<std::string> ids(const std::vector<NodeRef>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.emplace_back(n.id());
  return out;
}

Node named(const std::string& id, Value name) {
  Node n(id);
  n.set_property("name", std::move(name));
  return n;
}

TEST(TextIndex, FollowsChangesAndStartsAfreshInCopies) {
  GraphCache g;
  ASSERT_TRUE(g.add_node(named("p1", Value::string("Ann"))));
  ASSERT_TRUE(g.add_node(named("p2", Value::string("Bob"))));
  ASSERT_TRUE(g.add_node(named("p3", Value::string("Ann"))));
  ASSERT_TRUE(g.add_node(named("p4", Value::number(5))));
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(g.find_nodes_by_text("name", "Ann")), (V{"p1", "p3"}));
  EXPECT_EQ(ids(g.find_nodes_by_text("name", "5")), V{});  // a number is not a text
  ASSERT_TRUE(g.remove_node("p1"));
  ASSERT_TRUE(g.add_node(named("p5", Value::string("Ann"))));
  ASSERT_TRUE(g.remove_node("p3"));
  ASSERT_TRUE(g.add_node(named("p3", Value::string("Zed"))));
  EXPECT_EQ(ids(g.find_nodes_by_text("name", "Ann")), (V{"p5"}));
  EXPECT_EQ(ids(g.find_nodes_by_text("name", "Zed")), (V{"p3"}));
  GraphCache copy = g;
  ASSERT_TRUE(copy.add_node(named("p6", Value::string("Ann"))));
  EXPECT_EQ(ids(copy.find_nodes_by_text("name", "Ann")), (V{"p5", "p6"}));
  EXPECT_EQ(ids(g.find_nodes_by_text("name", "Ann")), (V{"p5"}));
  // Readers of a graph nobody changes may build and use the index at once.
  const GraphCache shared = copy;
  std::vector<std::thread> readers;
  std::atomic<int> right{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      if (ids(shared.find_nodes_by_text("name", "Ann")) == V{"p5", "p6"}) ++right;
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(right.load(), 4);
}

namespace {

// Fails the walks of its trees while `failing` is set, and the list of its trees while
// `failing_lists` is, as a read can fail for a reason of the moment (the reader table full, an
// interrupted read); the rest goes to the driver it wraps.
class FailingReads final : public zz_test::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  std::atomic<bool> failing{false}, failing_lists{false};

  DriverResult<std::vector<std::string>> list_trees() override {
    if (failing_lists) return std::unexpected(StorageDriverError::backend("injected list failure"));
    return inner_->list_trees();
  }
  DriverResult<std::vector<std::unique_ptr<TreeIterator>>> iter_together(std::span<StorageTree* const> trees) override {
    if (failing) return std::unexpected(StorageDriverError::backend("injected read failure"));
    return inner_->iter_together(trees);
  }
};

}  // namespace

// A stored graph whose read fails is reported as such, to a reader and to a change, never taken for
// a missing graph: a change begun on a missing graph is saved whole, over every stored record. A
// list of the stored graphs that fails is reported too, not read as a list without them. Once reads
// succeed again the graph is whole.
TEST_P(GraphWrites, AFailedReadIsReportedAndAChangeLosesNothing) {
  auto inner = create_storage_driver(GetParam().type, dir.path() / "db");
  ASSERT_TRUE(inner) << inner.error().display();
  std::shared_ptr<StorageDriver> driver = std::move(*inner);
  GraphCache stored;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stored.add_node(person("p" + std::to_string(i), 30 + i)));
  ASSERT_TRUE(stored.add_edge(Edge("k0", "p0", "p1", "KNOWS")));
  {
    auto m = StorageManager::with_driver(driver);
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE((*m)->save_graph("/g", stored));
  }
  auto reads = std::make_shared<FailingReads>(driver);
  auto m = StorageManager::with_driver(reads);
  ASSERT_TRUE(m) << m.error();
  reads->failing_lists = true;
  auto exists = (*m)->graph_exists("/g");
  ASSERT_FALSE(exists) << "the failed list was read as one without the graph";
  EXPECT_NE(exists.error().display().find("injected list failure"), std::string::npos) << exists.error().display();
  reads->failing_lists = false;
  EXPECT_EQ((*m)->graph_exists("/g"), true);
  reads->failing = true;
  auto read = (*m)->get_graph_snapshot("/g");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().display().find("injected read failure"), std::string::npos) << read.error().display();
  auto w = (*m)->begin_graph_write("/g");
  ASSERT_FALSE(w) << "a change began on a graph it could not read";
  EXPECT_NE(w.error().display().find("injected read failure"), std::string::npos) << w.error().display();
  reads->failing = false;
  auto again = (*m)->get_graph_snapshot("/g");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, stored);
}

INSTANTIATE_TEST_SUITE_P(Drivers, GraphWrites, ::testing::Values(Case{"Lmdb", StorageType::Disk}, Case{"Memory", StorageType::Memory}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace storage_test
