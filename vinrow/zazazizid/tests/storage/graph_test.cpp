#include <gtest/gtest.h>

#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/multi_graph.hpp"

using namespace zazazizid;
using zazazizid::storage::MultiGraphManager;

namespace {

GraphCache abc() {
  GraphCache g;
  EXPECT_TRUE(g.add_node(Node::with_labels("a", {"Person"})));
  EXPECT_TRUE(g.add_node(Node::with_labels("b", {"Person"})));
  EXPECT_TRUE(g.add_node(Node::with_labels("c", {"City"})));
  return g;
}

std::vector<std::string> ids(const std::vector<EdgeRef>& es) {
  std::vector<std::string> out;
  for (const EdgeRef& e : es) out.emplace_back(e.id());
  return out;
}

}  // namespace

TEST(NodeEdge, Basics) {
  Node n = Node::with_labels("n", {"Person", "Person"});
  EXPECT_EQ(n.labels.size(), 2u);
  n.add_label("Person");
  EXPECT_EQ(n.labels.size(), 2u);
  EXPECT_FALSE(n.has_label("person"));
  n.set_property("k", Value::number(1));
  n.set_property("k", Value::number(2));
  EXPECT_EQ(n.remove_property("k"), Value::number(2));
  EXPECT_FALSE(n.remove_property("k"));

  Edge e("e", "a", "b", "KNOWS");
  EXPECT_TRUE(e.goes_from_to("a", "b"));
  EXPECT_FALSE(e.goes_from_to("b", "a"));
  EXPECT_TRUE(e.connects("b", "a"));
  EXPECT_TRUE(Edge("l", "a", "a", "X").connects("a", "a"));
}

TEST(GraphCacheRules, ErrorsTable) {
  GraphCache g = abc();
  ASSERT_TRUE(g.add_edge(Edge("e1", "a", "b", "KNOWS")));
  struct Case {
    Edge edge;
    std::string display;
  };
  Edge with_prop("e3", "a", "b", "KNOWS");
  with_prop.set_property("since", Value::number(2020));
  const std::vector<Case> cases = {
      {Edge("e1", "x", "y", "Z"), "Edge already exists: e1"},  // identifier rule comes first
      {Edge("e2", "a", "b", "KNOWS"), "Edge already exists: Relationship already exists: (a) -[KNOWS]-> (b)"},
      {Edge("e4", "a", "zz", "KNOWS"), "Invalid edge: from node a to node zz - one or both nodes don't exist"},
  };
  for (const auto& c : cases) {
    auto r = g.add_edge(c.edge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.display);
  }
  EXPECT_TRUE(g.add_edge(with_prop));  // properties differ
  Edge same_props("e5", "a", "b", "KNOWS");
  same_props.set_property("since", Value::number(2020));
  EXPECT_FALSE(g.add_edge(same_props));
  EXPECT_EQ(g.edge_count(), 2u);

  auto dup = g.add_node(Node::with_labels("a", {"Other"}));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "Node already exists: a");
  EXPECT_TRUE(g.get_nodes_by_label("Other").empty());
  EXPECT_EQ(GraphError::invalid_edge("a", "b").debug(), "InvalidEdge { from: \"a\", to: \"b\" }");
  EXPECT_EQ(g.remove_node("nope").error().display(), "Node not found: nope");
  EXPECT_EQ(g.remove_edge("nope").error().display(), "Edge not found: nope");
}

TEST(GraphCacheRules, RemovalKeepsIndexesConsistent) {
  GraphCache g = abc();
  ASSERT_TRUE(g.add_edge(Edge("ab", "a", "b", "KNOWS")));
  ASSERT_TRUE(g.add_edge(Edge("ba", "b", "a", "KNOWS")));
  ASSERT_TRUE(g.add_edge(Edge("ac", "a", "c", "LIVES_IN")));
  ASSERT_TRUE(g.add_edge(Edge("aa", "a", "a", "SELF")));
  EXPECT_EQ(g.get_connected_edges("a").size(), 5u);  // the loop counts twice
  EXPECT_EQ(g.get_all_neighbors("b").size(), 2u);

  auto removed = g.remove_node("a");
  ASSERT_TRUE(removed);
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_TRUE(g.get_edges_by_label("KNOWS").empty());
  EXPECT_TRUE(g.get_outgoing_edges("b").empty());
  EXPECT_TRUE(g.get_incoming_edges("c").empty());
  EXPECT_EQ(g.edge_label_count(), 0u);
  // Gone edges no longer block the relationship rule.
  ASSERT_TRUE(g.add_node(Node("a")));
  EXPECT_TRUE(g.add_edge(Edge("ab2", "a", "b", "KNOWS")));

  GraphCache twice;
  ASSERT_TRUE(twice.add_node(Node::with_labels("p", {"Person", "Person"})));
  EXPECT_EQ(twice.get_nodes_by_label("Person").size(), 2u);
  ASSERT_TRUE(twice.remove_node("p"));
  EXPECT_EQ(twice.node_label_count(), 0u);
  twice.clear();
  EXPECT_TRUE(twice.add_node(Node("p")));
}

TEST(GraphCacheRules, CopiesAreIndependentAndKeepTheRelationshipRule) {
  GraphCache g = abc();
  ASSERT_TRUE(g.add_edge(Edge("ab", "a", "b", "KNOWS")));
  GraphCache copy = g;
  ASSERT_TRUE(copy.remove_edge("ab"));
  EXPECT_TRUE(g.contains_edge("ab"));
  EXPECT_FALSE(g.add_edge(Edge("ab2", "a", "b", "KNOWS")));
  EXPECT_TRUE(copy.add_edge(Edge("ab2", "a", "b", "KNOWS")));
  GraphCache assigned;
  assigned = copy;
  EXPECT_FALSE(assigned.add_edge(Edge("ab3", "a", "b", "KNOWS")));
  EXPECT_EQ(ids(assigned.get_outgoing_edges("a")), std::vector<std::string>{"ab2"});
}

TEST(MultiGraph, TierAndUnion) {
  MultiGraphManager m;
  ASSERT_TRUE(m.add_graph("/s/g", abc()));
  GraphCache small;
  ASSERT_TRUE(small.add_node(Node("only")));
  ASSERT_TRUE(m.add_graph("/s/g", small));
  EXPECT_EQ(m.graph_count(), 1u);
  EXPECT_FALSE(m.has_graph("s_g"));
  auto got = m.get_graph_mut("/s/g");
  ASSERT_TRUE(got && *got);
  ASSERT_TRUE((*got)->add_node(Node("new")));
  EXPECT_EQ((*m.get_graph("/s/g"))->node_count(), 1u);
  EXPECT_TRUE(m.remove_graph("/absent"));

  GraphCache g1, g2;
  Node a1("a"), a2("a");
  a1.set_property("from", Value::string("g1"));
  a2.set_property("from", Value::string("g2"));
  ASSERT_TRUE(g1.add_node(a1) && g1.add_node(Node("b")));
  ASSERT_TRUE(g2.add_node(a2) && g2.add_node(Node("b")) && g2.add_node(Node("c")));
  auto u = MultiGraphManager::union_graphs({g1, g2});
  ASSERT_TRUE(u);
  EXPECT_EQ(*u->get_node("a")->get_property("from"), Value::string("g1"));
  EXPECT_EQ(u->node_count(), 3u);

  ASSERT_TRUE(g1.add_edge(Edge("e1", "a", "b", "KNOWS")));
  ASSERT_TRUE(g2.add_edge(Edge("e7", "a", "b", "KNOWS")));
  auto clash = MultiGraphManager::union_graphs({g1, g2});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().display(), "Graph error: Edge already exists: Relationship already exists: (a) -[KNOWS]-> (b)");
  auto empty = MultiGraphManager::union_graphs({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Invalid operation: Cannot union empty graph list");
}
