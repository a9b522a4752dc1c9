// Typed edges on a real graph directory.
#include <fmt/core.h>

#include <cmath>
#include <thread>
#include <tuple>
#include <limits>

#include "fixture.hpp"
#include "vinrow/edges.hpp"
#include "vinrow/search.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace vinrow::testing {
namespace {

using zazazizid::Value;

// Three action nodes whose names equal their ids, and no edges, so that every edge count in a test
// comes from the test's own calls.
struct EdgeGraph : LifeGraph {
  EdgeGraph() {
    for (auto id : {"a", "b", "c"}) ok(g.create_node({{"kind", "action"}, {"id", id}, {"name", id}}));
  }
  std::vector<std::string> ids(const std::vector<TypedEdge>& edges) {
    std::vector<std::string> out;
    for (const auto& e : edges) out.push_back(e.id());
    return out;
  }
};

TEST(Edges, DefaultsTypesAndReadBack) {
  EdgeGraph eg;
  auto& g = eg.g;
  const std::string needs = ok(g.add_edge("a", "b", "needs"));
  // Labels are accepted in any case, and one pair of nodes may hold several edges as long as their
  // labels differ.
  const std::string imp = ok(g.add_edge("a", "b", "IMPACTS"));
  const std::string dyn = ok(g.add_edge("a", "c", "dynamic", {{"description", "why"}, {"weight", 0.25}}));
  const std::string plain_dyn = ok(g.add_edge("b", "c", "dynamic"));
  EXPECT_EQ(needs.size(), 36u);
  auto out = ok(g.get_edges("a", "from"));
  ASSERT_EQ(out.size(), 3u);
  // The order is not relied on here: each edge is recognised by the id that add_edge returned.
  // Both stamps are equal because nothing has updated the edges yet.
  for (const auto& e : out) {
    EXPECT_EQ(e.from_id(), "a");
    EXPECT_EQ(e.created_at(), e.updated_at());
    if (e.id() == needs) { EXPECT_FALSE(e.get_if<NeedsEdge>()->met); }
    if (e.id() == imp) { EXPECT_EQ(e.get_if<ImpactsEdge>()->weight, 1.0); }
    if (e.id() == dyn) {
      EXPECT_EQ(e.get_if<DynamicEdge>()->weight, 0.25);
      EXPECT_EQ(e.get_if<DynamicEdge>()->description, "why");
    }
  }
  auto pd = ok(g.get_edges("b", "from", "Dynamic"));
  ASSERT_EQ(pd.size(), 1u);
  EXPECT_EQ(pd[0].get_if<DynamicEdge>()->weight, 1.0);
  EXPECT_FALSE(pd[0].get_if<DynamicEdge>()->description);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case is ((label, fields), message). All are tried from b to a, two existing nodes with no
  // such edge yet, so only the label or the fields can be the reason for refusal. The value is
  // shown as JSON text: a string keeps its quotes, and NaN and infinity print as null because JSON
  // has no form for them.
  const std::pair<std::pair<std::string, json>, std::string> cases[] = {
      {{"has", {{"weight", 2}}}, "Invalid argument: Unknown field 'weight' for edge 'HAS'. Allowed: []"},
      {{"dynamic", {{"met", true}}}, "Invalid argument: Unknown field 'met' for edge 'DYNAMIC'. Allowed: [\"weight\", \"description\"]"},
      {{"needs", {{"met", "yes"}}}, "Invalid argument: 'met' must be true or false, got '\"yes\"'"},
      {{"impacts", {{"weight", "2"}}}, "Invalid argument: 'weight' must be a number, got '\"2\"'"},
      {{"impacts", {{"weight", nan}}}, "Invalid argument: 'weight' must be a finite number, got 'null'"},
      {{"impacts", {{"weight", INFINITY}}}, "Invalid argument: 'weight' must be a finite number, got 'null'"},
      {{"LIKES", json()}, "Invalid argument: Invalid edge label 'LIKES'"},
  };
  for (const auto& [args, msg] : cases) EXPECT_EQ(err(g.add_edge("b", "a", args.first, args.second)), msg) << msg;
  EXPECT_EQ(err(g.add_edge("a", "a", "has")), "Invalid argument: Source and target must be different nodes");
  // Both nodes are missing, and the source is the one reported.
  EXPECT_EQ(err(g.add_edge("x", "y", "has")), "Not found: Source node 'x' not found");
  EXPECT_EQ(err(g.add_edge("a", "y", "has")), "Not found: Target node 'y' not found");
  // The label is compared after its case is settled, so "NEEDS" collides with the edge added as
  // "needs".
  EXPECT_EQ(err(g.add_edge("a", "b", "NEEDS")), "Already exists: Edge 'NEEDS' from 'a' to 'b' already exists");
  ok(g.add_edge("b", "a", "needs"));  // the other direction is another edge
  // Four edges from the start and the reversed one make five: no refused call stored anything.
  EXPECT_EQ(eg.edge_count(), 5u);
}

TEST(Edges, UpdateDeleteAndListingOrder) {
  EdgeGraph eg;
  auto& g = eg.g;
  const std::string first = ok(g.add_edge("a", "b", "needs"));
  const std::string second = ok(g.add_edge("c", "a", "impacts", {{"weight", 3}}));
  ok(g.link("a", "c"));   // no id, no stamps
  // Inserted by query because add_edge refuses equal ends. The stamp '0000' sorts below any real
  // one, which places the loop after the two typed edges.
  ok(g.query("MATCH (a {id: 'a'}) INSERT (a)-[:HAS {id: 'loop', created_at: '0000'}]->(a)"));
  // With no fields to change, an unknown id is accepted; with a field, the edge must exist.
  ok(g.update_edge("nope", json::object()));
  EXPECT_EQ(err(g.update_edge("nope", {{"met", true}})), "Not found: Edge 'nope' not found");
  // Fields are checked against the label of the stored edge, so 'met' is refused here although it
  // is valid for NEEDS.
  EXPECT_EQ(err(g.update_edge(second, {{"met", true}})), "Invalid argument: Unknown field 'met' for edge 'IMPACTS'. Allowed: [\"weight\"]");
  EXPECT_EQ(err(g.update_edge(second, {{"weight", -INFINITY}})), "Invalid argument: 'weight' must be a finite number, got 'null'");
  auto before = ok(g.get_edges("a", "from", "needs"))[0];
  ok(g.update_edge(first, {{"met", true}}));
  auto after = ok(g.get_edges("a", "from", "needs"))[0];
  EXPECT_TRUE(after.get_if<NeedsEdge>()->met);
  EXPECT_EQ(after.created_at(), before.created_at());
  // Not strictly greater, since both stamps may fall on the same clock reading.
  EXPECT_GE(after.updated_at(), before.updated_at());

  auto both = ok(g.get_edges("a", "both"));
  // Newest first (second, first), then the old stamp, then the unstamped link; the loop once.
  ASSERT_EQ(both.size(), 4u);
  // The order follows created_at: first was updated after second was created, yet it stays behind
  // it.
  EXPECT_EQ(both[0].id(), second);
  EXPECT_EQ(both[1].id(), first);
  EXPECT_EQ(both[2].id(), "loop");
  EXPECT_TRUE(both[3].created_at().empty());
  // An edge stored without an id property still gets an id, one that starts with "edge_".
  EXPECT_TRUE(both[3].id().starts_with("edge_")) << both[3].id();
  EXPECT_EQ(ok(g.get_all_edges()).size(), 4u);
  EXPECT_TRUE(ok(g.get_edges("nobody", "both")).empty());
  // Unlike labels, the direction must be written exactly in lower case.
  EXPECT_EQ(err(g.get_edges("a", "FROM")), "Invalid argument: Invalid direction 'FROM'. Expected 'from', 'to', or 'both'");
  EXPECT_EQ(err(g.get_edges("a", "to", "likes")), "Invalid argument: Invalid edge label 'likes'");

  ok(g.delete_edge(first));
  EXPECT_EQ(err(g.delete_edge(first)), "Not found: Edge '" + first + "' not found");
  EXPECT_EQ(ok(g.get_all_edges()).size(), 3u);
  EXPECT_EQ(eg.node_count(), 3u);
}

TEST(Edges, StoredValuesReadLeniently) {
  // Builds a row as a query would return it. The edge's own ends are n1 and n2 while the columns
  // say a and b, so the from_id check below shows that the columns win.
  auto row = [](std::string label, std::string key, Value v) {
    zazazizid::Edge e("edge_1", "n1", "n2", std::move(label));
    e.set_property(std::move(key), std::move(v));
    return zazazizid::executor::Row::from_values({{"e", Value::edge(e)}, {"from_id", Value::string("a")}, {"to_id", Value::string("b")}});
  };
  // Text is matched without regard to case and a number counts as true when it is not zero; text
  // that is not understood reads as false.
  auto met = [&](Value v) { return typed_edge_from_row(row("NEEDS", "met", std::move(v)))->get_if<NeedsEdge>()->met; };
  EXPECT_TRUE(met(Value::string("Yes")));
  EXPECT_TRUE(met(Value::number(2)));
  EXPECT_FALSE(met(Value::string("maybe")));
  EXPECT_FALSE(met(Value::string("0")));
  auto weight = typed_edge_from_row(row("impacts", "weight", Value::string("0.5")));
  // A weight stored as text is not parsed: "0.5" gives the default 1.0. The lower-case label is
  // still recognised.
  EXPECT_EQ(weight->get_if<ImpactsEdge>()->weight, 1.0);
  EXPECT_EQ(weight->id(), "edge_1");
  EXPECT_EQ(weight->from_id(), "a");
  // An unknown label gives no edge at all, and so does a row that lacks one of the end columns.
  EXPECT_FALSE(typed_edge_from_row(row("LIKES", "x", Value::null())));
  auto r = row("HAS", "x", Value::null());
  r.values.erase("to_id");
  EXPECT_FALSE(typed_edge_from_row(r));
  EXPECT_EQ(edge_label_literal(EdgeType::Needs), "`NEEDS`");
}

// A graph read only through a node's edges: typed edges of several labels both ways, an entry
// about a node, an edge from a node to itself, and a second node holding an id already used.
void fill_edges_at_nodes(Graph& g) {
  for (int i = 0; i < 6; ++i) ok(g.create_node({{"kind", "action"}, {"id", fmt::format("n{}", i)}, {"name", fmt::format("N{}", i)}}));
  // Together with the entry below, n0 gets seven edges: three going out, three coming in from n1,
  // n2 and n3, and one from e1.
  for (auto [from, to, label] : {std::tuple{"n0", "n1", "needs"}, {"n1", "n0", "needs"}, {"n0", "n2", "has"}, {"n2", "n0", "impacts"},
                                 {"n3", "n0", "has"}, {"n0", "n1", "impacts"}, {"n4", "n5", "dynamic"}, {"n5", "n4", "has"}})
    ok(g.add_edge(from, to, label));
  ok(g.add_entry({{"id", "e1"}, {"title", "T"}, {"content", "C"}, {"entry_type", "note"}}, {"n0", "n2"}));
  ok(g.query("MATCH (a {id: 'n3'}) INSERT (a)-[:DYNAMIC {id: 'self', created_at: '2026-01-01T00:00:00+00:00'}]->(a)"));
  ok(g.query("INSERT (:ACTION {id: 'n1', name: 'twin', created_at: '2026-01-02T00:00:00+00:00'})"));
  // Matched by name, because the id n1 now fits two nodes and would start an edge at each.
  ok(g.query("MATCH (a {name: 'twin'}), (b {id: 'n4'}) INSERT (a)-[:HAS {id: 'from-twin', created_at: '2026-01-03T00:00:00+00:00'}]->(b)"));
}

// Every node's edges, each way and by label, as one text per case.
std::vector<std::string> edges_at_every_node(const Graph& g) {
  // Eight ids, three directions and three label choices give 72 texts. Edges are written out in
  // the order returned, so comparing two lists also compares the order. The first text is n0,
  // "from", with no label.
  std::vector<std::string> out;
  for (auto id : {"n0", "n1", "n2", "n3", "n4", "n5", "e1", "missing"})
    for (auto direction : {"from", "to", "both"})
      for (std::optional<std::string_view> label : {std::optional<std::string_view>(), std::optional<std::string_view>("has"),
                                                    std::optional<std::string_view>("about")})
        out.push_back(fmt::format("{} {} {}: {}", id, direction, label.value_or("-"), nlohmann::ordered_json(ok(g.get_edges(id, direction, label))).dump()));
  return out;
}

// Before anything reads the whole graph after an open, a node's edges come from the store: only
// what is stored at that node, found through the ends of every stored edge (read once), and the
// same edges in the same order as from the whole graph.
TEST(Edges, AfterAnOpenANodesEdgesAreReadFromTheStoreAsTheWholeGraphGivesThem) {
  LifeGraph t;
  fill_edges_at_nodes(t.g);
  t.reopen();
  // Taken after reopen(), so the counts below are those of the graph now open.
  auto& storage = *t.g.coordinator->storage();
  const auto from_store = edges_at_every_node(t.g);
  EXPECT_EQ(storage.graph_loads(), 0u) << "a node's edges must not read the whole graph";
  EXPECT_EQ(storage.edge_end_loads(), 1u) << "the edges' ends are read once for every reader";
  ok(t.g.get_lifemap_data());  // reads the whole graph
  EXPECT_EQ(storage.graph_loads(), 1u);
  // The store pass had to come before get_lifemap_data(), since from here on the whole graph is
  // loaded.
  const auto from_whole = edges_at_every_node(t.g);
  EXPECT_EQ(from_store, from_whole);
  // Two empty listings would also be equal, so this checks that n0's outgoing edges really name
  // n1.
  EXPECT_NE(from_store[0].find("n1"), std::string::npos);
  EXPECT_EQ(storage.edge_end_loads(), 1u);
}

// Readers at once share one read of the store: the edges' ends before any whole read, then one
// whole graph for every search; a change publishes a new graph, which the next readers see without
// reading the store again.
TEST(Edges, ReadersAtOnceShareOneReadAndSeeTheNextChange) {
  LifeGraph t;
  fill_edges_at_nodes(t.g);
  t.reopen();
  auto& storage = *t.g.coordinator->storage();
  // Runs read(i) on eight threads and joins them all before returning, which lets the threads use
  // read by reference. The index is captured by value because the loop goes on changing it.
  const auto together = [&](auto read) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { read(i); });
    for (auto& th : threads) th.join();
  };
  // One element per thread, so no two threads write the same one.
  std::vector<size_t> counts(8);
  // With six nodes, threads 6 and 7 read n0 and n1 again, so the same node is also read by two
  // threads at once.
  together([&](int i) { counts[i] = ok(t.g.get_edges(fmt::format("n{}", i % 6), "both")).size(); });
  EXPECT_EQ(counts[0], 7u);
  EXPECT_EQ(storage.edge_end_loads(), 1u);
  EXPECT_EQ(storage.graph_loads(), 0u);
  together([&](int i) { counts[i] = ok(t.g.search("n", std::nullopt, 100)).size(); });
  EXPECT_EQ(counts[7], 6u);
  EXPECT_EQ(storage.graph_loads(), 1u) << "concurrent searches share one copy of the graph";
  ok(t.g.create_node({{"kind", "action"}, {"id", "n6"}, {"name", "N6"}}));
  ok(t.g.add_edge("n6", "n0", "needs"));
  together([&](int i) { counts[i] = ok(t.g.search("n", std::nullopt, 100)).size(); });
  EXPECT_EQ(counts[3], 7u);
  // The needs edges into n0 are the one from n1 and the new one from n6.
  EXPECT_EQ(ok(t.g.get_edges("n0", "to", "needs")).size(), 2u);
  EXPECT_EQ(storage.graph_loads(), 1u) << "a change publishes its graph; nothing is read again";
  EXPECT_EQ(storage.edge_end_loads(), 1u);
}

}  // namespace
}  // namespace vinrow::testing
