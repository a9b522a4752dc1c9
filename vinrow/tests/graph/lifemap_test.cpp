// LifeMap data and whole-graph data on real graph directories.
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "vinrow/records.hpp"

namespace vinrow {
namespace {

using nlohmann::json;
using testing::LifeGraph;
using testing::ok;

zazazizid::Value text(std::string s) { return zazazizid::Value::string(std::move(s)); }

std::vector<std::string> ids(const std::vector<TypedNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.id());
  return out;
}
std::vector<std::string> ids(const std::vector<TypedEdge>& edges) {
  std::vector<std::string> out;
  for (const auto& e : edges) out.push_back(e.id());
  return out;
}

// An edge with a chosen id and stamp between two nodes found by their id properties.
void stamped_edge(LifeGraph& t, std::string_view label, std::string from, std::string to, std::string id,
                  std::string created) {
  ok(t.g.query("MATCH (a {id: $from}), (b {id: $to}) INSERT (a)-[:" + std::string(label) +
                   " {id: $id, created_at: $c, updated_at: $c}]->(b)",
               {{"from", text(from)}, {"to", text(to)}, {"id", text(id)}, {"c", text(created)}}));
}

TEST(LifeMap, EmptyGraphGivesEmptyLists) {
  LifeGraph t;
  auto map = t.g.get_lifemap_data();
  ASSERT_TRUE(map.has_value()) << map.error().display();
  EXPECT_TRUE(map->nodes.empty());
  EXPECT_TRUE(map->edges.empty());
  EXPECT_EQ(to_json_text(*map), R"({"nodes":[],"edges":[]})");
  auto all = t.g.get_graph_data();
  ASSERT_TRUE(all.has_value()) << all.error().display();
  EXPECT_TRUE(all->nodes.empty() && all->entries.empty() && all->edges.empty());
}

TEST(LifeMap, HoldsGraphKindsAndTheirEdgesOnly) {
  LifeGraph t;
  ok(t.g.create_node({{"kind", "action"}, {"id", "a1"}, {"name", "beta"}, {"phase", 0}}));
  ok(t.g.create_node({{"kind", "Action"}, {"id", "a2"}, {"name", "Alpha"}}));
  ok(t.g.create_node({{"kind", "concept"}, {"id", "c1"}, {"name", "alpha"}, {"description", "calm"}}));
  ok(t.g.create_node({{"kind", "category"}, {"id", "k1"}, {"name", "Health"}, {"color", "#0f0"}}));
  auto impacts = t.g.add_edge("a1", "c1", "impacts", json{{"weight", 0.5}});
  ASSERT_TRUE(impacts.has_value()) << impacts.error().display();
  stamped_edge(t, "NEEDS", "a1", "a2", "n-old", "2020-01-01T00:00:00+00:00");
  stamped_edge(t, "HAS", "k1", "a1", "h-new", "2999-01-01T00:00:00+00:00");
  ASSERT_TRUE(t.g.link("a2", "k1").has_value());  // no id property, no stamps: listed last

  // Entries, moves and activation nodes, and edges at them, stay out.
  const std::string entry = ok(t.g.add_entry({{"entry_type", "note"}, {"title", "Ran"}, {"content", "5 km"}}, {"a1"}));
  ok(t.g.query("INSERT (:MOVE {id: 'm1', title: 'Move', created_at: 'x', updated_at: 'x'})"));
  ok(t.g.query("INSERT (:NODEACTIVATION {id: 'act1', node_id: 'a1', created_at: 'x', updated_at: 'x'})"));
  stamped_edge(t, "ABOUT", "m1", "a1", "m-about", "2500-01-01T00:00:00+00:00");
  stamped_edge(t, "HAS", "act1", "a1", "act-has", "2500-01-01T00:00:00+00:00");
  // A foreign first label keeps a node out, although the node reader would take it as an action.
  ok(t.g.query("INSERT (:FOREIGN:ACTION {id: 'f1', name: 'Foreign', created_at: 'x', updated_at: 'x'})"));
  stamped_edge(t, "NEEDS", "f1", "a1", "f-needs", "2500-01-01T00:00:00+00:00");
  // An action without updated_at is not read, but its edges to graph-kind nodes are listed.
  ok(t.g.query("INSERT (:ACTION {id: 'half', name: 'Half', created_at: 'x'})"));
  stamped_edge(t, "MAKES", "half", "c1", "half-makes", "2100-01-01T00:00:00+00:00");
  // A node with two kind labels reads as its first; its edge is listed once.
  ok(t.g.query("INSERT (:CONCEPT:ACTION {id: 'two', name: 'Two', created_at: 'x', updated_at: 'x'})"));
  stamped_edge(t, "NEEDS", "two", "a1", "two-needs", "2200-01-01T00:00:00+00:00");

  auto map = t.g.get_lifemap_data();
  ASSERT_TRUE(map.has_value()) << map.error().display();
  EXPECT_EQ(ids(map->nodes), (std::vector<std::string>{"a2", "k1", "two", "c1", "a1"}));  // Alpha, Health, Two, alpha, beta
  ASSERT_EQ(map->edges.size(), 6u);
  auto edge_ids = ids(map->edges);
  edge_ids.pop_back();  // the link's storage id
  EXPECT_EQ(edge_ids, (std::vector<std::string>{"h-new", "two-needs", "half-makes", *impacts, "n-old"}));  // impacts stamped now
  EXPECT_EQ(map->edges[2].from_id(), "half");
  EXPECT_EQ(map->nodes[2].kind(), NodeType::Concept);
  EXPECT_TRUE(map->edges[5].created_at().empty());
  EXPECT_EQ(map->edges[5].label(), EdgeType::About);
  EXPECT_EQ(map->edges[5].from_id(), "a2");
  EXPECT_EQ(map->edges[5].to_id(), "k1");

  const auto* imp = map->edges[3].get_if<ImpactsEdge>();
  ASSERT_NE(imp, nullptr);
  EXPECT_EQ(imp->from_id, "a1");
  EXPECT_EQ(imp->to_id, "c1");
  EXPECT_EQ(imp->weight, 0.5);
  const auto* beta = map->nodes[4].get_if<Action>();
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->phase, 0);
  EXPECT_EQ(map->nodes[1].get_if<Category>()->color, "#0f0");

  // The whole-graph data holds the entry and its ABOUT edge, and every typed edge.
  auto all = t.g.get_graph_data();
  ASSERT_TRUE(all.has_value()) << all.error().display();
  EXPECT_EQ(ids(all->nodes), (std::vector<std::string>{"a2", "k1", "two", "c1", "a1"}));
  ASSERT_EQ(all->entries.size(), 1u);
  EXPECT_EQ(all->entries[0].id, entry);
  bool entry_edge = false;
  for (const auto& e : all->edges) entry_edge |= e.from_id() == entry && e.label() == EdgeType::About;
  EXPECT_TRUE(entry_edge);
  EXPECT_EQ(all->edges.size(), 10u);
}

TEST(LifeMap, GraphDataHoldsTheFiftyNewestEntries) {
  LifeGraph t;
  for (int i = 0; i < 60; ++i) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2025-01-01T00:00:%02d+00:00", i);
    ok(t.g.query("INSERT (:ENTRY {id: $id, title: 't', entry_type: 'note', content: 'c', created_at: $c, updated_at: $c})",
                 {{"id", text("e" + std::to_string(i))}, {"c", text(stamp)}}));
  }
  auto all = t.g.get_graph_data();
  ASSERT_TRUE(all.has_value()) << all.error().display();
  ASSERT_EQ(all->entries.size(), 50u);
  EXPECT_EQ(all->entries.front().id, "e59");
  EXPECT_EQ(all->entries.back().id, "e10");
  auto map = t.g.get_lifemap_data();
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE(map->nodes.empty());
}

// Values that would break out of a quoted literal or a property map if they were spliced into the
// query text. They must come back byte for byte and leave every other node alone.
const std::vector<std::string> kHostile = {
    "x'}) DETACH DELETE (n", "it's", "back\\slash", "\\'", "{braces}", "\"quoted\"", "$id", "tab\there", "\u00e9t\u00e9 \U0001F600",
};

TEST(LifeMap, HostileValuesRoundTripAndSurviveReopening) {
  LifeGraph t;
  ok(t.g.create_node({{"kind", "entity"}, {"id", "keep"}, {"name", "Keeper"}}));
  for (size_t i = 0; i < kHostile.size(); ++i)
    ok(t.g.create_node({{"kind", "event"}, {"id", kHostile[i]}, {"name", kHostile[i]}, {"occurs_at", kHostile[i]}, {"description", kHostile[i]}}));
  for (size_t i = 1; i < kHostile.size(); ++i) {
    auto e = t.g.add_edge(kHostile[i - 1], kHostile[i], "dynamic", json{{"description", kHostile[i]}});
    ASSERT_TRUE(e.has_value()) << e.error().display();
  }

  auto before = t.g.get_lifemap_data();
  ASSERT_TRUE(before.has_value()) << before.error().display();
  ASSERT_EQ(before->nodes.size(), kHostile.size() + 1);
  for (const auto& n : before->nodes) {
    if (n.id() == "keep") continue;
    const auto* ev = n.get_if<Event>();
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->name, ev->id);
    EXPECT_EQ(ev->occurs_at, ev->id);
    EXPECT_EQ(ev->description, ev->id);
    EXPECT_NE(std::find(kHostile.begin(), kHostile.end(), ev->id), kHostile.end()) << ev->id;
  }
  ASSERT_EQ(before->edges.size(), kHostile.size() - 1);
  for (const auto& e : before->edges) EXPECT_EQ(e.get_if<DynamicEdge>()->description, e.to_id());

  t.reopen();
  auto after = t.g.get_lifemap_data();
  ASSERT_TRUE(after.has_value()) << after.error().display();
  EXPECT_EQ(to_json_text(*after), to_json_text(*before));
}

}  // namespace
}  // namespace vinrow
