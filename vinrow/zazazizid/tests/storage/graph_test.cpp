/*
 * Checks an in-memory graph by making changes and comparing what its lookups then say with answers
 * worked out separately. Small tests start from a three-node graph and pin down which additions
 * are refused, what a removal takes with it, how a journal is replayed and undone, and how a
 * manager stores and unites graphs. Two long tests apply random changes from a fixed seed and hold
 * the index answers against a slow scan of the labels and edges. Indexes are asked for before the
 * changes begin, so that the changes have to update them.
 */
#include <gtest/gtest.h>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/multi_graph.hpp"

namespace storage_test {

using namespace zazazizid;
using zazazizid::storage::MultiGraphManager;

namespace {

// Two Person nodes and one City, with no edges. The checks are EXPECT and not ASSERT because
// ASSERT returns without a value, which does not compile in a function that returns a graph.
GraphCache abc() {
  GraphCache g;
  EXPECT_TRUE(g.add_node(Node::with_labels("a", {"Person"})));
  EXPECT_TRUE(g.add_node(Node::with_labels("b", {"Person"})));
  EXPECT_TRUE(g.add_node(Node::with_labels("c", {"City"})));
  return g;
}

// Copies each id into a string of its own and keeps the given order, so comparing two such lists
// checks the order of the edges as well as their presence.
std::vector<std::string> ids(const std::vector<EdgeRef>& es) {
  std::vector<std::string> out;
  for (const EdgeRef& e : es) out.emplace_back(e.id());
  return out;
}

}  // namespace

TEST(NodeEdge, Basics) {
  Node n = Node::with_labels("n", {"Person", "Person"});
  // The label list is kept as given, repeats included, while add_label below leaves it alone when
  // the label is already there: two entries before, two after.
  EXPECT_EQ(n.labels.size(), 2u);
  n.add_label("Person");
  EXPECT_EQ(n.labels.size(), 2u);
  EXPECT_FALSE(n.has_label("person"));
  n.set_property("k", Value::number(1));
  n.set_property("k", Value::number(2));
  // Removal hands back the value it took out. The second set replaced the first, so this gives 2
  // and nothing is left for the next removal.
  EXPECT_EQ(n.remove_property("k"), Value::number(2));
  EXPECT_FALSE(n.remove_property("k"));

  Edge e("e", "a", "b", "KNOWS");
  EXPECT_TRUE(e.goes_from_to("a", "b"));
  EXPECT_FALSE(e.goes_from_to("b", "a"));
  // connects ignores direction, unlike goes_from_to, and a loop on one node connects that node
  // with itself.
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
  // Same ends and label as e1 but with a property. It is kept out of the table because it must be
  // accepted.
  Edge with_prop("e3", "a", "b", "KNOWS");
  with_prop.set_property("since", Value::number(2020));
  const std::vector<Case> cases = {
      {Edge("e1", "x", "y", "Z"), "Edge already exists: e1"},  // identifier rule comes first
      {Edge("e2", "a", "b", "KNOWS"), "Edge already exists: Relationship already exists: (a) -[KNOWS]-> (b)"},
      {Edge("e4", "a", "zz", "KNOWS"), "Invalid edge: from node a to node zz - one or both nodes don't exist"},
  };
  for (const auto& c : cases) {
    auto r = g.add_edge(c.edge);
    // ASSERT stops here if the edge was accepted, since error() may only be read from a failed
    // result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.display);
  }
  EXPECT_TRUE(g.add_edge(with_prop));  // properties differ
  Edge same_props("e5", "a", "b", "KNOWS");
  same_props.set_property("since", Value::number(2020));
  // e5 has the ends, label and property of e3, so a new identifier alone does not make a new
  // relationship. That leaves e1 and e3, hence the count of 2.
  EXPECT_FALSE(g.add_edge(same_props));
  EXPECT_EQ(g.edge_count(), 2u);

  auto dup = g.add_node(Node::with_labels("a", {"Other"}));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "Node already exists: a");
  // The refused node must not have reached the label index either: its label differs from that of
  // the stored node, so a leftover entry would show here.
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
  // Neighbours are counted per edge: ab and ba both lead from b to a, so a is listed twice.
  EXPECT_EQ(g.get_all_neighbors("b").size(), 2u);

  // Taking out a must also clear the lists of the nodes at the other ends: ba is filed under b as
  // outgoing and ac under c as incoming.
  auto removed = g.remove_node("a");
  ASSERT_TRUE(removed);
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_TRUE(g.get_edges_by_label("KNOWS").empty());
  EXPECT_TRUE(g.get_outgoing_edges("b").empty());
  EXPECT_TRUE(g.get_incoming_edges("c").empty());
  // A label whose last edge is gone is dropped from the index and not kept with an empty list, so
  // the count of labels falls to 0.
  EXPECT_EQ(g.edge_label_count(), 0u);
  // Gone edges no longer block the relationship rule.
  ASSERT_TRUE(g.add_node(Node("a")));
  EXPECT_TRUE(g.add_edge(Edge("ab2", "a", "b", "KNOWS")));

  GraphCache twice;
  ASSERT_TRUE(twice.add_node(Node::with_labels("p", {"Person", "Person"})));
  // A label listed twice puts the node in the index twice. Removal has to take out both entries,
  // or the label would survive in the count checked below.
  EXPECT_EQ(twice.get_nodes_by_label("Person").size(), 2u);
  ASSERT_TRUE(twice.remove_node("p"));
  EXPECT_EQ(twice.node_label_count(), 0u);
  twice.clear();
  EXPECT_TRUE(twice.add_node(Node("p")));
}

// New properties under the node's own labels change it where it is: its edges, its place among
// the nodes and under its labels stay, the indexes follow the values, and the journal makes the same
// change to an equal copy and takes it back.
TEST(GraphCacheRules, NodePropertiesChangeInPlace) {
  // Ids in the order the graph walks its nodes, used to show that a changed node keeps its place.
  auto nodes_of = [](const GraphCache& g) {
    std::vector<std::string> out;
    for (const auto& [id, n] : g.nodes()) out.emplace_back(id);
    return out;
  };
  // Run on three graphs to make them equal: g is changed, copy receives the journal, and kept
  // stays untouched as the state that undo must restore.
  auto fill = [](GraphCache& g) {
    for (const char* id : {"a", "b", "c"}) {
      Node n = Node::with_labels(id, {"P"});
      n.set_property("status", Value::string("open"));
      n.set_property("rank", Value::number(1));
      ASSERT_TRUE(g.add_node(n));
    }
    ASSERT_TRUE(g.add_edge(Edge("ab", "a", "b", "KNOWS")));
    ASSERT_TRUE(g.add_edge(Edge("ba", "b", "a", "KNOWS")));
    ASSERT_TRUE(g.add_edge(Edge("bc", "b", "c", "KNOWS")));
    ASSERT_TRUE(g.add_edge(Edge("bb", "b", "b", "SELF")));
  };
  const Value zero = Value::number(0);
  // Counts the nodes under P whose rank is 0 or more; the false marks the lower bound as included,
  // and there is no upper bound. Every rank set here is 1, so the result is the number of nodes
  // that have a rank. The bound is passed by pointer, so zero has to outlive the calls.
  auto ranked = [&](const GraphCache& x) { return x.find_nodes_in_range("P", "rank", {&zero, false}, {}).nodes.size(); };
  GraphCache g, copy, kept;
  fill(g);
  fill(copy);
  fill(kept);
  // Asked once, so that the text and ordered indexes exist and must follow the change.
  EXPECT_EQ(g.find_nodes_by_text("status", "open").size(), 3u);
  EXPECT_EQ(ranked(g), 3u);
  GraphJournal journal;
  journal.keeps_removed = true;
  // The graph is given only a pointer, so the journal must stay alive until it is detached below.
  g.set_journal(&journal);
  // to_node gives a separate node to edit, and g changes only when it is handed back. The
  // handed-back properties replace the whole set, which is how erasing rank here removes it from
  // the graph.
  Node b = g.get_node("b")->to_node();
  b.set_property("status", Value::string("done"));
  b.properties.erase("rank");
  ASSERT_TRUE(g.set_node_properties(b));
  Node wrong = Node::with_labels("c", {"Q"});
  EXPECT_FALSE(g.set_node_properties(wrong));  // labels other than its own
  EXPECT_FALSE(g.set_node_properties(Node::with_labels("x", {"P"})));
  // Detached before the replay and the undo, so the journal holds just the changes made above.
  g.set_journal(nullptr);
  // The two refused changes leave no trace in the journal: b is listed, c and x are not.
  EXPECT_EQ(journal.touched_nodes(), std::vector<std::string>{"b"});
  EXPECT_TRUE(journal.touched_edges().empty());
  EXPECT_EQ(nodes_of(g), (std::vector<std::string>{"a", "b", "c"}));
  // Edges stay in the order they were added. Removing b and adding it again would have lost them,
  // and the loop bb belongs to both lists.
  EXPECT_EQ(ids(g.get_outgoing_edges("b")), (std::vector<std::string>{"ba", "bc", "bb"}));
  EXPECT_EQ(ids(g.get_incoming_edges("b")), (std::vector<std::string>{"ab", "bb"}));
  EXPECT_EQ(g.get_node("b")->get_property("status"), Value::string("done"));
  EXPECT_FALSE(g.get_node("b")->has_property("rank"));
  // b moves from one text to the other, so "open" falls from 3 to 2 and "done" gains one. Having
  // lost its rank, b also leaves the ordered index, and that count falls to 2 as well.
  EXPECT_EQ(g.find_nodes_by_text("status", "open").size(), 2u);
  ASSERT_EQ(g.find_nodes_by_text("status", "done").size(), 1u);
  EXPECT_EQ(g.find_nodes_by_text("status", "done")[0].id(), "b");
  EXPECT_EQ(ranked(g), 2u);
  EXPECT_EQ(g.get_nodes_by_label("P").size(), 3u);
  EXPECT_EQ(g.edge_count(), 4u);
  // The same change made to an equal copy gives the same graph; taken back, the one before.
  ASSERT_TRUE(copy.replay(journal));
  EXPECT_TRUE(copy == g);
  EXPECT_EQ(copy.find_nodes_by_text("status", "done").size(), 1u);
  // Undo has to bring back the erased rank as well as the old status, and the indexes must follow
  // it back to 3 entries each.
  ASSERT_TRUE(g.undo(journal));
  EXPECT_TRUE(g == kept);
  EXPECT_EQ(g.find_nodes_by_text("status", "open").size(), 3u);
  EXPECT_EQ(ranked(g), 3u);
}

TEST(GraphCacheRules, CopiesAreIndependentAndKeepTheRelationshipRule) {
  GraphCache g = abc();
  ASSERT_TRUE(g.add_edge(Edge("ab", "a", "b", "KNOWS")));
  GraphCache copy = g;
  ASSERT_TRUE(copy.remove_edge("ab"));
  EXPECT_TRUE(g.contains_edge("ab"));
  // g still holds ab and refuses its twin, while the copy, which dropped ab, accepts it. The
  // record of existing relationships must therefore not be shared between copies.
  EXPECT_FALSE(g.add_edge(Edge("ab2", "a", "b", "KNOWS")));
  EXPECT_TRUE(copy.add_edge(Edge("ab2", "a", "b", "KNOWS")));
  // Declared first and assigned afterwards, so that copy assignment is exercised; initialising it
  // from copy would use the copy constructor again.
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
  // Adding under a path already in use replaces the graph: the count stays 1, and the one node
  // seen later is the one from small, not the three from abc.
  ASSERT_TRUE(m.add_graph("/s/g", small));
  EXPECT_EQ(m.graph_count(), 1u);
  EXPECT_FALSE(m.has_graph("s_g"));
  auto got = m.get_graph_mut("/s/g");
  ASSERT_TRUE(got && *got);
  // The graph handed out for changing is separate from the stored one: after this addition the
  // manager still reports 1 node.
  ASSERT_TRUE((*got)->add_node(Node("new")));
  EXPECT_EQ((*m.get_graph("/s/g"))->node_count(), 1u);
  // Removing a graph that is not there counts as success.
  EXPECT_TRUE(m.remove_graph("/absent"));

  GraphCache g1, g2;
  Node a1("a"), a2("a");
  a1.set_property("from", Value::string("g1"));
  a2.set_property("from", Value::string("g2"));
  ASSERT_TRUE(g1.add_node(a1) && g1.add_node(Node("b")));
  ASSERT_TRUE(g2.add_node(a2) && g2.add_node(Node("b")) && g2.add_node(Node("c")));
  auto u = MultiGraphManager::union_graphs({g1, g2});
  ASSERT_TRUE(u);
  // When both graphs have a node with the same id, the one from the earlier graph in the list is
  // kept. With b shared too, the union has the 3 nodes a, b and c.
  EXPECT_EQ(*u->get_node("a")->get_property("from"), Value::string("g1"));
  EXPECT_EQ(u->node_count(), 3u);

  ASSERT_TRUE(g1.add_edge(Edge("e1", "a", "b", "KNOWS")));
  ASSERT_TRUE(g2.add_edge(Edge("e7", "a", "b", "KNOWS")));
  // The identifiers e1 and e7 differ, but both edges state the same relationship. A shared node is
  // merged, whereas a repeated relationship makes the whole union fail.
  auto clash = MultiGraphManager::union_graphs({g1, g2});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().display(), "Graph error: Edge already exists: Relationship already exists: (a) -[KNOWS]-> (b)");
  auto empty = MultiGraphManager::union_graphs({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Invalid operation: Cannot union empty graph list");
}

TEST(GraphCacheRules, OrderedIndexFollowsEveryChangeAndEveryCopy) {
  // Random additions and removals of nodes holding numbers (with repeats, -0 and NaN), texts and
  // other values, some listed twice under the label; after each step every range asked of the
  // index, of a copy made then, and of the same graph rebuilt from scratch agree with a scan.
  const std::vector<Value> values = {Value::number(1),      Value::number(3),    Value::number(3), Value::number(-0.0),
                                     Value::number(0),      Value::number(NAN),  Value::string("b"), Value::string("a"),
                                     Value::string("b"),    Value::boolean(true), Value::null()};
  // A missing bound means no limit on that side. At least one must be present, because its kind
  // decides whether the range is over numbers or over texts.
  struct Range {
    std::optional<Value> low, high;
    bool low_open, high_open;
  };
  const std::vector<Range> ranges = {{Value::number(3), Value::number(3), false, false}, {Value::number(0), std::nullopt, true, false},
                                     {std::nullopt, Value::number(3), false, true},      {Value::number(-1), Value::number(1), false, false},
                                     {Value::string("a"), Value::string("b"), true, false}, {std::nullopt, Value::string("b"), false, false}};
  // The slow answer the index is held against. It reads the label's list entry by entry, so a node
  // listed twice under P is expected twice in the result.
  auto scan = [](const GraphCache& g, const Range& r) {
    std::vector<std::pair<std::string, std::string>> out;  // (value display, id), by value then record
    std::vector<std::pair<Value, NodeRef>> hits;
    const bool numbers = (r.low ? *r.low : *r.high).kind() == Value::Kind::Number;
    for (const NodeRef& n : g.get_nodes_by_label("P")) {
      auto v = n.get_property("v");
      // NaN has to be skipped here: it is neither less nor greater than any number, so the
      // comparison below would return 0 and take it as equal to every bound, and the sort would
      // have no consistent order.
      if (!v || (numbers ? v->kind() != Value::Kind::Number || std::isnan(v->as_number()) : v->kind() != Value::Kind::String)) continue;
      // Gives a negative, zero or positive result. With numbers, -0 and 0 compare as equal, so the
      // range above 0 with an open end leaves out both.
      auto cmp = [&](const Value& a, const Value& b) { return numbers ? (a.as_number() < b.as_number() ? -1 : b.as_number() < a.as_number()) : a.as_string().compare(b.as_string()); };
      if (r.low && (r.low_open ? cmp(*v, *r.low) <= 0 : cmp(*v, *r.low) < 0)) continue;
      if (r.high && (r.high_open ? cmp(*v, *r.high) >= 0 : cmp(*v, *r.high) > 0)) continue;
      hits.emplace_back(*v, n);
    }
    // The stable sort keeps nodes with equal values in the order of the label's list, which is the
    // order the index must return them in.
    std::stable_sort(hits.begin(), hits.end(), [&](const auto& a, const auto& b) {
      return numbers ? a.first.as_number() < b.first.as_number() : a.first.as_string() < b.first.as_string();
    });
    for (const auto& [v, n] : hits) out.emplace_back(v.display(), std::string(n.id()));
    return out;
  };
  // The bounds are pointers into r, with null for no limit, so r must live through the call. Each
  // node found has the property, which is why it is read without a check.
  auto indexed = [](const GraphCache& g, const Range& r) {
    auto m = g.find_nodes_in_range("P", "v", {r.low ? &*r.low : nullptr, r.low_open}, {r.high ? &*r.high : nullptr, r.high_open});
    std::vector<std::pair<std::string, std::string>> out;
    for (const NodeRef& n : m.nodes) out.emplace_back(n.get_property("v")->display(), std::string(n.id()));
    return out;
  };
  GraphCache g;
  for (const Range& r : ranges) EXPECT_TRUE(indexed(g, r).empty());  // the index exists from here on
  std::mt19937 rng(7);
  std::vector<std::string> live;
  for (int step = 0; step < 400; ++step) {
    // About two steps in three add a node, and the rest are split between removing one and
    // changing one in place, so the graph grows while all three kinds of change keep mixing.
    if (live.empty() || rng() % 3 != 0) {
      const std::string id = "n" + std::to_string(step);
      // Roughly one node in five is listed twice under P, one in five only under Q, where it must
      // stay out of every range, and the rest under both labels.
      Node n = Node::with_labels(id, rng() % 5 == 0 ? std::vector<std::string>{"P", "P"} : rng() % 4 == 0 ? std::vector<std::string>{"Q"} : std::vector<std::string>{"Q", "P"});
      if (rng() % 6) n.set_property("v", values[rng() % values.size()]);
      ASSERT_TRUE(g.add_node(n));
      live.push_back(id);
    } else if (rng() % 2) {
      const size_t at = rng() % live.size();
      ASSERT_TRUE(g.remove_node(live[at]));
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      // A new value (or none) in place.
      Node n = g.get_node(live[rng() % live.size()])->to_node();
      if (rng() % 6) n.set_property("v", values[rng() % values.size()]);
      else n.properties.erase("v");
      // Accepted because the labels are unchanged; only v is replaced or dropped.
      ASSERT_TRUE(g.set_node_properties(n));
    }
    if (step % 20 != 19) continue;
    const GraphCache copy = g;
    GraphCache fresh;
    // Nodes go in following the order of g, so that equal values come out in the same order. This
    // graph has no index until the first range is asked, so it tests building one from full
    // content, against the step-by-step updates in g.
    for (const auto& [id, n] : g.nodes()) ASSERT_TRUE(fresh.add_node(n.to_node()));
    for (const Range& r : ranges) {
      const auto want = scan(g, r);
      EXPECT_EQ(indexed(g, r), want) << step;
      EXPECT_EQ(indexed(copy, r), want) << step;
      EXPECT_EQ(indexed(fresh, r), want) << step;
    }
    // With no bounds given, the flag for other kinds is what matters. It must be set exactly when
    // some node under P holds a NaN or a value that is not null, a number or a text.
    const auto kinds = g.find_nodes_in_range("P", "v", {}, {});
    bool others = false;
    for (const NodeRef& n : g.get_nodes_by_label("P"))
      if (auto v = n.get_property("v"); v && !v->is_null() && (v->kind() == Value::Kind::Number ? std::isnan(v->as_number()) : v->kind() != Value::Kind::String)) others = true;
    EXPECT_EQ(kinds.others, others) << step;
  }
  // A dropped index is no longer kept, and is made again when asked for.
  g.retain_ordered_indexes([](std::string_view, std::string_view) { return false; });
  EXPECT_EQ(indexed(g, ranges[0]), scan(g, ranges[0]));
}

// The descending walks over nodes and over edges list what sorting every element by the property
// lists (texts largest first; equal texts in record order for nodes, in start node then edge order
// for edges), after each run of additions and removals, in the graph, in a copy and in a graph
// built afresh from the same elements.
TEST(GraphCacheRules, DescendingWalksEqualAFullSortThroughEveryChange) {
  const std::vector<Value> values = {Value::string("b"), Value::string("a"), Value::string("c"), Value::string("b"),
                                     Value::number(2), Value::null(), Value::boolean(true)};
  // The callback returns true to go on, so the walk ends once limit entries are out. A last line
  // such as "kinds truetruefalse" adds the flags for numbers, texts and others, so one comparison
  // covers both the list and the flags.
  auto node_walk = [](const GraphCache& g, size_t limit) {
    std::vector<std::string> out;
    auto kinds = g.visit_texts_descending("P", "v", [&](std::string_view key, const NodeRef& n) {
      out.push_back(std::string(key) + " " + std::string(n.id()));
      return out.size() < limit;
    });
    out.push_back(fmt::format("kinds {}{}{}", kinds.numbers, kinds.texts, kinds.others));
    return out;
  };
  auto edge_walk = [](const GraphCache& g, size_t limit) {
    std::vector<std::string> out;
    auto kinds = g.visit_edge_texts_descending("v", [&](std::string_view key, const EdgeRef& e) {
      out.push_back(std::string(key) + " " + std::string(e.id()));
      return out.size() < limit;
    });
    out.push_back(fmt::format("kinds {}{}{}", kinds.numbers, kinds.texts, kinds.others));
    return out;
  };
  // (key, id) pairs in reading order: the first `limit` by key, largest first, ties kept in order.
  auto ranked = [](std::vector<std::pair<std::string, std::string>>& keyed, bool numbers, bool others, size_t limit) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (size_t i = 0; i < keyed.size() && i < limit; ++i) out.push_back(keyed[i].first + " " + keyed[i].second);
    // The flags describe all the elements, not just the first limit of them: a walk stopped after
    // one text must still report a number it did not reach.
    out.push_back(fmt::format("kinds {}{}{}", numbers, !keyed.empty(), others));
    return out;
  };
  auto node_scan = [&](const GraphCache& g, size_t limit) {
    std::vector<std::pair<std::string, std::string>> keyed;
    bool numbers = false, others = false;
    for (const NodeRef& n : g.get_nodes_by_label("P")) {
      auto v = n.get_property("v");
      // A null value counts as no value at all and sets none of the flags.
      if (!v || v->is_null()) continue;
      if (v->kind() == Value::Kind::String) keyed.emplace_back(v->as_string(), std::string(n.id()));
      else if (v->kind() == Value::Kind::Number) numbers = true;
      else others = true;
    }
    return ranked(keyed, numbers, others, limit);
  };
  auto edge_scan = [&](const GraphCache& g, size_t limit) {
    std::vector<std::pair<std::string, std::string>> keyed;
    bool numbers = false, others = false;
    // Going through the start nodes in graph order, and through each one's outgoing edges in turn,
    // fixes the order expected among edges with equal texts.
    for (const auto& [id, n] : g.nodes())
      for (const EdgeRef& e : g.get_outgoing_edges(id)) {
        auto v = e.get_property("v");
        if (!v || v->is_null()) continue;
        if (v->kind() == Value::Kind::String) keyed.emplace_back(v->as_string(), std::string(e.id()));
        else if (v->kind() == Value::Kind::Number) numbers = true;
        else others = true;
      }
    return ranked(keyed, numbers, others, limit);
  };
  GraphCache g;
  EXPECT_EQ(node_walk(g, 5), std::vector<std::string>{"kinds falsefalsefalse"});  // both indexes exist from here on
  EXPECT_EQ(edge_walk(g, 5), std::vector<std::string>{"kinds falsefalsefalse"});
  std::mt19937 rng(11);
  std::vector<std::string> nodes, edges;
  // Shared by nodes and edges and only ever counted up, so no identifier is used twice, even after
  // its element is removed.
  int made = 0;
  size_t most_nodes = 0, most_edges = 0;
  for (int step = 0; step < 600; ++step) {
    // Values 0 and 1 add a node, 2 and 3 an edge, 4 removes an edge, and 5 removes a node, as does
    // 4 when there are no edges. Below three nodes a node is added whatever the draw, so the picks
    // from nodes further down cannot divide by zero.
    const unsigned what = rng() % 6;
    if (nodes.size() < 3 || what < 2) {
      const std::string id = "n" + std::to_string(made++);
      Node n = Node::with_labels(id, rng() % 5 == 0 ? std::vector<std::string>{"Q"} : std::vector<std::string>{"P"});
      if (rng() % 6) n.set_property("v", values[rng() % values.size()]);
      ASSERT_TRUE(g.add_node(n));
      nodes.push_back(id);
    } else if (what < 4) {
      Edge e("e" + std::to_string(made++), nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], "R");
      if (rng() % 6) e.set_property("v", values[rng() % values.size()]);
      e.set_property("n", Value::number(made));  // never a duplicate relationship
      ASSERT_TRUE(g.add_edge(e));
      edges.push_back(e.id);
    } else if (what == 4 && !edges.empty()) {
      const size_t at = rng() % edges.size();
      ASSERT_TRUE(g.remove_edge(edges[at]));
      edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      const size_t at = rng() % nodes.size();
      ASSERT_TRUE(g.remove_node(nodes[at]));
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(at));
      // Removing a node takes its edges with it. Their ids must leave this list too, or a later
      // step would try to remove an edge that is gone and fail.
      std::erase_if(edges, [&](const std::string& id) { return !g.contains_edge(id); });
    }
    if (step % 30 != 29) continue;
    const GraphCache copy = g;
    GraphCache fresh;
    for (const auto& [id, n] : g.nodes()) ASSERT_TRUE(fresh.add_node(n.to_node()));
    // Edges go in after all the nodes, since an edge is refused unless both its ends exist.
    for (const auto& [id, e] : g.edges()) ASSERT_TRUE(fresh.add_edge(e.to_edge()));
    // The limits cover a stop at the first entry, a stop part way, and no stop, since 600 steps
    // cannot make 100000 elements.
    for (size_t limit : {size_t{1}, size_t{4}, size_t{100000}}) {
      const auto nodes_want = node_scan(g, limit), edges_want = edge_scan(g, limit);
      // Pointers are used because a list of the graphs themselves would copy them, and the walks
      // would then run on copies instead of on these three.
      for (const GraphCache* x : std::initializer_list<const GraphCache*>{&g, &copy, &fresh}) {
        EXPECT_EQ(node_walk(*x, limit), nodes_want) << step << " " << limit;
        EXPECT_EQ(edge_walk(*x, limit), edges_want) << step << " " << limit;
      }
      most_nodes = std::max(most_nodes, nodes_want.size());
      most_edges = std::max(most_edges, edges_want.size());
    }
  }
  // Guards against a run that compares almost empty lists. The sizes include the line of flags, so
  // more than 20 means at least 20 real entries in the largest comparison.
  EXPECT_GT(most_nodes, 20u);
  EXPECT_GT(most_edges, 20u);
}

}  // namespace storage_test
