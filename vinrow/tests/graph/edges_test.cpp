// Typed edges on a real graph directory.
#include <cmath>
#include <limits>

#include "fixture.hpp"
#include "vinrow/edges.hpp"

namespace vinrow::testing {
namespace {

using zazazizid::Value;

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
  const std::string imp = ok(g.add_edge("a", "b", "IMPACTS"));
  const std::string dyn = ok(g.add_edge("a", "c", "dynamic", {{"description", "why"}, {"weight", 0.25}}));
  const std::string plain_dyn = ok(g.add_edge("b", "c", "dynamic"));
  EXPECT_EQ(needs.size(), 36u);
  auto out = ok(g.get_edges("a", "from"));
  ASSERT_EQ(out.size(), 3u);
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
  EXPECT_EQ(err(g.add_edge("x", "y", "has")), "Not found: Source node 'x' not found");
  EXPECT_EQ(err(g.add_edge("a", "y", "has")), "Not found: Target node 'y' not found");
  EXPECT_EQ(err(g.add_edge("a", "b", "NEEDS")), "Already exists: Edge 'NEEDS' from 'a' to 'b' already exists");
  ok(g.add_edge("b", "a", "needs"));  // the other direction is another edge
  EXPECT_EQ(eg.edge_count(), 5u);
}

TEST(Edges, UpdateDeleteAndListingOrder) {
  EdgeGraph eg;
  auto& g = eg.g;
  const std::string first = ok(g.add_edge("a", "b", "needs"));
  const std::string second = ok(g.add_edge("c", "a", "impacts", {{"weight", 3}}));
  ok(g.link("a", "c"));   // no id, no stamps
  ok(g.query("MATCH (a {id: 'a'}) INSERT (a)-[:HAS {id: 'loop', created_at: '0000'}]->(a)"));
  ok(g.update_edge("nope", json::object()));
  EXPECT_EQ(err(g.update_edge("nope", {{"met", true}})), "Not found: Edge 'nope' not found");
  EXPECT_EQ(err(g.update_edge(second, {{"met", true}})), "Invalid argument: Unknown field 'met' for edge 'IMPACTS'. Allowed: [\"weight\"]");
  EXPECT_EQ(err(g.update_edge(second, {{"weight", -INFINITY}})), "Invalid argument: 'weight' must be a finite number, got 'null'");
  auto before = ok(g.get_edges("a", "from", "needs"))[0];
  ok(g.update_edge(first, {{"met", true}}));
  auto after = ok(g.get_edges("a", "from", "needs"))[0];
  EXPECT_TRUE(after.get_if<NeedsEdge>()->met);
  EXPECT_EQ(after.created_at(), before.created_at());
  EXPECT_GE(after.updated_at(), before.updated_at());

  auto both = ok(g.get_edges("a", "both"));
  // Newest first (second, first), then the old stamp, then the unstamped link; the loop once.
  ASSERT_EQ(both.size(), 4u);
  EXPECT_EQ(both[0].id(), second);
  EXPECT_EQ(both[1].id(), first);
  EXPECT_EQ(both[2].id(), "loop");
  EXPECT_TRUE(both[3].created_at().empty());
  EXPECT_TRUE(both[3].id().starts_with("edge_")) << both[3].id();
  EXPECT_EQ(ok(g.get_all_edges()).size(), 4u);
  EXPECT_TRUE(ok(g.get_edges("nobody", "both")).empty());
  EXPECT_EQ(err(g.get_edges("a", "FROM")), "Invalid argument: Invalid direction 'FROM'. Expected 'from', 'to', or 'both'");
  EXPECT_EQ(err(g.get_edges("a", "to", "likes")), "Invalid argument: Invalid edge label 'likes'");

  ok(g.delete_edge(first));
  EXPECT_EQ(err(g.delete_edge(first)), "Not found: Edge '" + first + "' not found");
  EXPECT_EQ(ok(g.get_all_edges()).size(), 3u);
  EXPECT_EQ(eg.node_count(), 3u);
}

TEST(Edges, StoredValuesReadLeniently) {
  auto row = [](std::string label, std::string key, Value v) {
    zazazizid::Edge e("edge_1", "n1", "n2", std::move(label));
    e.set_property(std::move(key), std::move(v));
    return zazazizid::executor::Row::from_values({{"e", Value::edge(e)}, {"from_id", Value::string("a")}, {"to_id", Value::string("b")}});
  };
  auto met = [&](Value v) { return typed_edge_from_row(row("NEEDS", "met", std::move(v)))->get_if<NeedsEdge>()->met; };
  EXPECT_TRUE(met(Value::string("Yes")));
  EXPECT_TRUE(met(Value::number(2)));
  EXPECT_FALSE(met(Value::string("maybe")));
  EXPECT_FALSE(met(Value::string("0")));
  auto weight = typed_edge_from_row(row("impacts", "weight", Value::string("0.5")));
  EXPECT_EQ(weight->get_if<ImpactsEdge>()->weight, 1.0);
  EXPECT_EQ(weight->id(), "edge_1");
  EXPECT_EQ(weight->from_id(), "a");
  EXPECT_FALSE(typed_edge_from_row(row("LIKES", "x", Value::null())));
  auto r = row("HAS", "x", Value::null());
  r.values.erase("to_id");
  EXPECT_FALSE(typed_edge_from_row(r));
  EXPECT_EQ(edge_label_literal(EdgeType::Needs), "`NEEDS`");
}

}  // namespace
}  // namespace vinrow::testing
