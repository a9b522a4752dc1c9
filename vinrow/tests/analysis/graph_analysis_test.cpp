// The analyses over a real graph directory: the snapshot, scopes, stored activations and the
// Graph-level operations.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <limits>
#include <random>

#include "testing/temp_dir.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/analysis/stored_graph.hpp"

using namespace vinrow;
using namespace vinrow::analysis;

namespace {

class GraphAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    auto g = Graph::open(dir_.path() / "graph");
    ASSERT_TRUE(g.has_value()) << g.error().display();
    graph_.emplace(std::move(*g));
  }

  void run(const std::string& text, QueryParams params = {}) {
    auto r = graph_->query(text, std::move(params));
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().display();
  }
  void node(std::string_view label, std::string_view id, std::string extra = "") {
    run(fmt::format("INSERT (:{} {{id: $id, name: $id{}}})", label, extra), {{"id", zazazizid::Value::string(std::string(id))}});
  }
  void edge(std::string_view from, std::string_view to, std::string_view label, std::string props = "") {
    run(fmt::format("MATCH (a {{id: $from}}), (b {{id: $to}}) INSERT (a)-[:{} {{id: $id{}}}]->(b)", label, props),
        {{"from", zazazizid::Value::string(std::string(from))},
         {"to", zazazizid::Value::string(std::string(to))},
         {"id", zazazizid::Value::string(fmt::format("{}-{}-{}", from, label, to))}});
  }
  ExtendedGraph snapshot(std::optional<std::string_view> scope = std::nullopt) {
    auto g = build_extended_graph(*graph_, scope);
    EXPECT_TRUE(g.has_value()) << g.error().display();
    return g ? std::move(*g) : ExtendedGraph{};
  }

  // What completing action `id` changes, from the two whole model results held side by side.
  WhatIfResult what_if_of_whole_models(const std::string& id, size_t limit) {
    LeverageResult before = run_laplacian_model(snapshot());
    ExtendedGraph changed = snapshot();
    remove_specific_edges_from_outgoing(changed.outgoing, incoming_needs_edges(before.graph, {NodeType::Action, id}));
    changed.incoming = rebuild_incoming_from_outgoing(changed.outgoing);
    changed.recompute_blocked();
    return compare_what_if(before, run_laplacian_model(std::move(changed)), "Action:" + id, limit);
  }
  // what_if_completed gives exactly that comparison (scores to the bit, order, unlock counts).
  void expect_what_if_of_whole_models(const std::string& id, size_t limit) {
    const WhatIfResult expected = what_if_of_whole_models(id, limit);
    auto full = what_if_completed(*graph_, "Action", id, limit, std::nullopt);
    ASSERT_TRUE(full.has_value()) << full.error().display();
    EXPECT_EQ(full->target, expected.target);
    EXPECT_EQ(full->newly_unblocked, expected.newly_unblocked) << id;
    EXPECT_EQ(full->before, expected.before) << id;
    EXPECT_EQ(full->after, expected.after) << id;
    auto changes = [](const WhatIfResult& r) {
      std::string out;
      for (const auto& c : r.score_changes) out += fmt::format("{} {} {} {};", c.node, c.before, c.after, c.delta);
      return out;
    };
    EXPECT_EQ(changes(*full), changes(expected)) << id;
  }

  testing_support::TempDir dir_;
  std::optional<Graph> graph_;
};

NodeKey act(std::string id) { return {NodeType::Action, std::move(id)}; }

}  // namespace

TEST_F(GraphAnalysis, SnapshotReadsKindsPhasesWeightsAndBlocked) {
  node("ACTION", "x", ", phase: 0");
  node("ACTION", "y", ", phase: 1");
  node("ACTION", "z", ", phase: '-1'");
  node("ACTION", "w");
  node("ENTITY", "e");
  node("MOVE", "m");
  edge("x", "y", "NEEDS", ", met: true");
  edge("z", "x", "NEEDS", ", met: true");
  edge("w", "e", "IMPACTS", ", weight: -2");
  edge("x", "e", "DYNAMIC", ", weight: 'heavy'");
  run("MATCH (a {id: 'z'}), (b {id: 'e'}) INSERT (a)-[:IMPACTS {id: 'inf', weight: $w}]->(b)",
      {{"w", zazazizid::Value::number(std::numeric_limits<double>::infinity())}});
  edge("m", "x", "ABOUT");
  run("INSERT (:ENTRY {id: 'en', title: 't', entry_type: 'note', content: 'c'})");
  edge("en", "x", "ABOUT");

  ExtendedGraph g = snapshot();
  EXPECT_EQ(g.nodes.size(), 6u);  // four actions, the entity and the entry; never the move
  EXPECT_FALSE(g.nodes.contains({NodeType::Action, "m"}));
  EXPECT_EQ(g.phases.at("x"), 0);
  EXPECT_EQ(g.phases.at("z"), -1);
  EXPECT_EQ(g.phases.at("w"), std::nullopt);
  // Only the target's phase decides blocking, "met" is never read.
  EXPECT_FALSE(g.blocked.contains(act("x")));
  EXPECT_TRUE(g.blocked.contains(act("z")));
  const auto& w_out = g.outgoing.at(act("w"));
  ASSERT_EQ(w_out.size(), 1u);
  EXPECT_EQ(w_out[0].weight, -2.0);
  // A weight that is not a number reads as 1.0; ABOUT edges stay out of the adjacency.
  for (const auto& e : g.outgoing.at(act("x")))
    if (e.edge_type() == EdgeType::Dynamic) { EXPECT_EQ(e.weight, 1.0); }
  EXPECT_FALSE(g.outgoing.contains({NodeType::Entry, "en"}));
  // A stored weight that is not finite reads as 1.0, like one that is no number.
  for (const auto& e : g.outgoing.at(act("z")))
    if (e.edge_type() == EdgeType::Impacts) { EXPECT_EQ(e.weight, 1.0); }
  EXPECT_TRUE(g.incoming.at(act("x")).size() == 1u);  // z's NEEDS only
}

// The snapshot's maps and sets are iterated by the models, whose sums follow that order: a seeded
// random graph with every kind, phases, weights, ABOUT edges and parallel edges, part of it deleted
// and then grown again (so records are reused past the live count), gives the same order of every
// node, adjacency entry, blocked key and phase as it always has.
TEST_F(GraphAnalysis, ASeededRandomSnapshotKeepsItsOrder) {
  std::mt19937 rng(11);
  const char* kinds[] = {"ACTION", "ACTION", "ENTITY", "EVENT", "CATEGORY", "CONCEPT", "CONDITION", "MOVE"};
  const char* labels[] = {"NEEDS", "HAS", "ABOUT", "IMPACTS", "DYNAMIC", "MAKES", "`FOR`", "LINKS"};
  int made = 0;
  auto grow = [&](int nodes, int edges) {
    const int first = made;
    for (int i = 0; i < nodes; ++i, ++made)
      node(kinds[rng() % std::size(kinds)], "v" + std::to_string(made), rng() % 3 ? fmt::format(", phase: {}", rng() % 3) : "");
    for (int i = 0; i < edges; ++i) {
      const std::string from = "v" + std::to_string(first + rng() % nodes), to = "v" + std::to_string(rng() % made);
      edge(from, to, labels[rng() % std::size(labels)], fmt::format(", weight: {}", static_cast<int>(rng() % 7) - 3));
    }
  };
  grow(60, 180);
  for (int i = 0; i < 60; i += 3) run("MATCH (n {id: $id}) DETACH DELETE n", {{"id", zazazizid::Value::string("v" + std::to_string(i))}});
  grow(30, 90);

  ExtendedGraph g = snapshot();
  std::string order;
  auto key = [&](const NodeKey& k) { order += node_label(k) + ";"; };
  for (const auto& k : g.nodes) key(k);
  for (const auto* adjacency : {&g.outgoing, &g.incoming})
    for (const auto& [k, list] : *adjacency) {
      key(k);
      for (const auto& e : list) order += fmt::format("{}{}/{};", node_label(e.endpoint()), e.weight, e.edge_type().as_str());
    }
  for (const auto& k : g.blocked) key(k);
  for (const auto& [id, phase] : g.phases) order += fmt::format("{}={};", id, phase ? *phase : -9);
  EXPECT_EQ(g.nodes.size(), 60u);
  EXPECT_EQ(std::hash<std::string>{}(order), 11955937778359860667u) << order;
}

TEST_F(GraphAnalysis, ScopeReachesTwentyHopsAndNotTwentyOne) {
  for (int i = 0; i <= 21; ++i) node("ENTITY", fmt::format("n{}", i));
  node("ENTITY", "it's");
  for (int i = 0; i < 21; ++i) edge(fmt::format("n{}", i + 1), fmt::format("n{}", i), "HAS");  // backwards edges too
  edge("n0", "it's", "MAKES");
  ExtendedGraph g = snapshot("n0");
  EXPECT_TRUE(g.nodes.contains({NodeType::Entity, "n20"}));
  EXPECT_FALSE(g.nodes.contains({NodeType::Entity, "n21"}));
  EXPECT_TRUE(g.nodes.contains({NodeType::Entity, "it's"}));
  EXPECT_EQ(g.outgoing.at({NodeType::Entity, "n20"}).size(), 1u);
  EXPECT_FALSE(g.outgoing.contains({NodeType::Entity, "n21"}));

  // An id that no node has, or a move's id, gives an empty graph and no error.
  node("MOVE", "mv");
  for (std::string_view scope : {"nobody", "mv"}) {
    auto r = run_pagerank2(*graph_, scope);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->scores.empty());
    EXPECT_EQ(r->iterations, 0u);
  }
  // A scope id with quotes and backslashes is a bound value, not query text.
  EXPECT_TRUE(snapshot("x') OR true OR ('").nodes.empty());
}

TEST_F(GraphAnalysis, ActivationsReplaceReadAndShape) {
  node("ACTION", "a");
  ASSERT_TRUE(set_node_activation(*graph_, "action", "a", Activation::threshold(1.0)));
  ASSERT_TRUE(set_node_activation(*graph_, "action", "a", Activation::threshold(1.0)));  // the same again
  auto list = get_node_activations(*graph_);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].activation, Activation::threshold(1.0));

  ASSERT_TRUE(set_node_activation(*graph_, "action", "a", Activation::relu()));
  list = get_node_activations(*graph_);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].activation, Activation::relu());

  // "Action" is another stored key text but the same analysis key.
  ASSERT_TRUE(set_node_activation(*graph_, "Action", "a", Activation::threshold(0.1)));
  list = get_node_activations(*graph_);
  EXPECT_EQ(list->size(), 2u);
  ExtendedGraph g = snapshot();
  EXPECT_EQ(g.activations.size(), 1u);

  // Unreadable stored activations: an unknown kind is skipped, an unknown name is identity, a
  // threshold without param uses 0.5.
  run("INSERT (:NODEACTIVATION {kind: 'task', node_id: 'a', activation: 'relu'})");
  run("INSERT (:NODEACTIVATION {kind: 'entity', node_id: 'q', activation: 'Sigmoid'})");
  run("INSERT (:NODEACTIVATION {kind: 'event', node_id: 'v', activation: 'threshold'})");
  list = get_node_activations(*graph_);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 4u);
  for (const auto& a : *list) {
    if (a.node_id == "q") { EXPECT_EQ(a.activation, Activation::identity()); }
    if (a.node_id == "v") { EXPECT_EQ(a.activation, Activation::threshold(0.5)); }
  }

  ASSERT_TRUE(remove_node_activation(*graph_, "Action", "a"));
  ASSERT_TRUE(remove_node_activation(*graph_, "action", "a"));
  EXPECT_EQ(get_node_activations(*graph_)->size(), 2u);
}

// The prioritize tool takes its items straight from the model's values per node; they are the
// items the whole model result gives, exactly (scores to the bit, order, blocks and unlocks), for
// all open actions and for leaves only.
TEST_F(GraphAnalysis, LeverageItemsEqualThoseOfTheWholeModelResult) {
  std::mt19937 rng(5);
  const char* kinds[] = {"ACTION", "ACTION", "ACTION", "ENTITY", "CATEGORY"};
  const char* labels[] = {"NEEDS", "NEEDS", "HAS", "IMPACTS", "MAKES", "`FOR`"};
  for (int i = 0; i < 50; ++i)
    node(kinds[rng() % std::size(kinds)], "v" + std::to_string(i), rng() % 4 ? fmt::format(", phase: {}", rng() % 3) : "");
  for (int i = 0; i < 160; ++i)
    edge("v" + std::to_string(rng() % 50), "v" + std::to_string(rng() % 50), labels[rng() % std::size(labels)],
         fmt::format(", weight: {}", static_cast<int>(rng() % 7) - 2));
  for (bool leaf_only : {false, true}) {
    auto items = find_leverage(*graph_, std::nullopt, leaf_only);
    ASSERT_TRUE(items.has_value()) << items.error().display();
    std::vector<LeverageItem> whole = build_leverage_items(run_laplacian_model(snapshot()), leaf_only);
    ASSERT_GT(whole.size(), 5u);
    EXPECT_EQ(*items, whole) << leaf_only;
  }
  // So does the what-if, for three actions that block others and one that blocks nothing.
  size_t blocking = 0, idle = 0;
  for (const auto& item : build_leverage_items(run_laplacian_model(snapshot()), false)) {
    const bool blocks = !item.directly_blocks.empty();
    size_t& seen = blocks ? blocking : idle;
    if (seen == (blocks ? 3u : 1u)) continue;
    ++seen;
    expect_what_if_of_whole_models(item.node_id, 1000);
  }
  EXPECT_EQ(blocking, 3u);
  EXPECT_EQ(idle, 1u);
}

TEST_F(GraphAnalysis, LeverageBlockersAndWhatIf) {
  node("ACTION", "K", ", phase: 0");
  node("ACTION", "X");
  node("ACTION", "Y", ", phase: -1");
  node("ACTION", "Z", ", phase: 0");
  node("ACTION", "done", ", phase: 1");
  node("CATEGORY", "c");
  edge("X", "K", "NEEDS");
  edge("Y", "K", "NEEDS");
  edge("Y", "Z", "NEEDS");
  edge("Z", "done", "NEEDS");
  edge("c", "K", "HAS");

  auto items = find_leverage(*graph_, std::nullopt, false);
  ASSERT_TRUE(items.has_value()) << items.error().display();
  ASSERT_FALSE(items->empty());
  for (const auto& i : *items) {
    EXPECT_EQ(i.kind, NodeType::Action);
    EXPECT_NE(i.node_id, "done");
  }
  auto k = std::find_if(items->begin(), items->end(), [](const LeverageItem& i) { return i.node_id == "K"; });
  ASSERT_NE(k, items->end());
  EXPECT_EQ(k->transitive_unlocks, 1u);
  EXPECT_EQ(k->directly_blocks, (std::vector<std::string>{"action:X", "action:Y"}));

  auto chain = find_leverage_for(*graph_, "Action", "Y", std::nullopt);
  ASSERT_TRUE(chain.has_value());
  ASSERT_EQ(chain->size(), 2u);  // K and Z, never the done one
  for (const auto& i : *chain) EXPECT_EQ(i.depth, 1u);

  auto bad = find_leverage_for(*graph_, "task", "Y", std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "Invalid argument: Unknown node type: task");

  auto w = what_if_completed(*graph_, "Action", "K", 0, std::nullopt);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->target, "Action:K");
  EXPECT_EQ(w->newly_unblocked, std::vector<std::string>{"action:X"});
  EXPECT_TRUE(w->before.empty() && w->after.empty() && w->score_changes.empty());
  // With room for every item: the same comparison as the two whole models held side by side give.
  const WhatIfResult expected = what_if_of_whole_models("K", 10);
  EXPECT_FALSE(expected.before.empty());
  EXPECT_FALSE(expected.score_changes.empty());
  expect_what_if_of_whole_models("K", 10);

  // Without edges: the same model on the reduced graph.
  auto pr = run_pagerank2_without_edges(*graph_, {{act("X"), act("K"), EdgeType::Needs}}, std::nullopt);
  ASSERT_TRUE(pr.has_value());
  EXPECT_FALSE(pr->graph.blocked.contains(act("X")));
  EXPECT_TRUE(pr->graph.blocked.contains(act("Y")));
}

TEST_F(GraphAnalysis, StoredGraphAnswersAsTheQueriesDo) {
  node("ACTION", "a", ", phase: 1");
  node("ENTITY", "b");
  node("MOVE", "m");
  run("INSERT (:ENTRY {id: 'en', title: 't', entry_type: 'note', content: 'c'})");
  edge("a", "b", "NEEDS", ", met: true");
  edge("a", "b", "IMPACTS", ", weight: 0.5");
  edge("a", "m", "ABOUT");
  edge("en", "a", "ABOUT");
  auto stored = StoredGraph::read(*graph_);
  ASSERT_TRUE(stored.has_value());
  for (std::string_view id : {"a", "b", "m", "en", "nobody"}) {
    auto by_query = graph_->get_node_by_id(id);
    ASSERT_TRUE(by_query.has_value());
    EXPECT_EQ(stored->node_by_id(id), *by_query) << id;
    auto edges = graph_->get_edges(id, "from");
    ASSERT_TRUE(edges.has_value());
    auto mine = stored->edges_from(id);
    auto by_id = [](const TypedEdge& x, const TypedEdge& y) { return x.id() < y.id(); };
    std::sort(edges->begin(), edges->end(), by_id);
    std::sort(mine.begin(), mine.end(), by_id);
    EXPECT_EQ(mine, *edges) << id;
  }
}

TEST(GraphAnalysisClosed, AHandleNeverOpenedAnswersAGraphError) {
  Graph closed;
  auto g = build_extended_graph(closed, std::nullopt);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().display(), "Graph error: The graph is not open");
  EXPECT_FALSE(find_leverage(closed, std::nullopt, false).has_value());
}
