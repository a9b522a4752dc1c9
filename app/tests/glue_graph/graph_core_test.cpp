// The facade's graph, entry and analysis calls on the real core. Each test opens its own core on a
// temporary root and must run in a process of its own (CTest runs each test so). Edges and entries
// have no C function of their own; they are written through the core's MCP tools.
#include <algorithm>

#include "Services/Glue/Core/Graph.h"
#include "graph_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using Lines = std::vector<std::string>;
using graph_core_test::GraphCore;
using nlohmann::json;

// Keeps the order of the nodes, so comparing the result also checks the order in which they were
// returned.
std::vector<std::string> idsOf(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.id());
  return out;
}

// A filter value must be compared as plain data, whatever quotes, backslashes or query words it
// contains. The same names are first stored and then looked up, so both directions are covered.
TEST_F(GraphCore, NodeFilterValuesMatchAsValuesNeverAsQueryText) {
  // The six names each hold a character or phrase that could break a query built by joining text,
  // next to one plain name as a target for the attempts below.
  const std::vector<std::pair<std::string, std::string>> named = {
      {"q", "say \"hi\""}, {"b", "back\\slash"}, {"s", "it's"}, {"o", "x' OR 1=1"}, {"u", "Ünïcode"}, {"p", "plain"}};
  for (const auto& [id, name] : named)
    ASSERT_EQ(statusCode(createNode({{"id", id}, {"kind", "entity"}, {"name", name}})), 0) << name;
  EXPECT_EQ(take_lines(), Lines{});

  struct Case {
    std::string name;
    std::vector<std::string> ids;
  };
  // The rows with no ids matter most: "plain' OR '1'='1" would return nodes if it were read as a
  // condition. A value with two backslashes must not find the name with one, and "PLAIN" must not
  // find "plain", as the comparison is by exact case.
  const Case cases[] = {
      {"say \"hi\"", {"q"}}, {"back\\slash", {"b"}}, {"it's", {"s"}},     {"x' OR 1=1", {"o"}},
      {"Ünïcode", {"u"}},    {"' OR 1=1", {}},       {"plain' OR '1'='1", {}}, {"back\\\\slash", {}},
      {"plain\" OR \"1\"=\"1", {}}, {"PLAIN", {}},
  };
  for (const Case& c : cases) {
    auto nodes = getNodes("entity", TextMap{{"name", c.name}});
    // Stops before `*nodes` is read, which is valid only after a successful call.
    ASSERT_TRUE(nodes.has_value()) << c.name;
    EXPECT_EQ(idsOf(*nodes), c.ids) << c.name;
  }
  // No filters, and an empty filter object: every entity, ordered by name.
  EXPECT_EQ(getNodes("entity").value_or(std::vector<Node>{}).size(), named.size());
  // An empty filter object must act like no filter and return all six entities; a failed call
  // falls back to an empty list and so fails the check too.
  EXPECT_EQ(getNodes("entity", TextMap{}).value_or(std::vector<Node>{}).size(), named.size());
  EXPECT_EQ(take_lines(), Lines{});

  // Integer fields are read as numbers; refusals come back as the call's one line.
  ASSERT_EQ(statusCode(createNode({{"id", "a1"}, {"kind", "action"}, {"name", "Run"}, {"phase", "1"}})), 0);
  // The filter arrives as the text "1" but the phase is stored as an integer, so it must be
  // converted before it can match.
  auto done = getNodes("action", TextMap{{"phase", "1"}});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(idsOf(*done), std::vector<std::string>{"a1"});
  EXPECT_EQ(done->at(0).phase(), 1);
  // The fallback holds one node, so a failed call cannot pass for an empty result.
  EXPECT_TRUE(getNodes("action", TextMap{{"phase", "0"}}).value_or(std::vector<Node>{{}}).empty());

  // A kind and filters that must be refused, with a piece of the message that tells this refusal
  // from the others.
  struct Refusal {
    std::string kind;
    TextMap filters;
    std::string contains;
  };
  const Refusal refusals[] = {
      {"action", {{"phase", "1 OR 1=1"}}, "' must be an integer, got '1 OR 1=1"},
      {"entity", {{"name' OR 1=1 --", "x"}}, "Unknown filter field: 'name' OR 1=1 --'"},
      {"entry", {}, "Entry nodes must use create_entry/get_entries APIs"},
      {"Entity", {}, "Invalid node kind 'Entity"},
  };
  // Each refusal must print exactly one line, made of the call's fixed prefix and the reason.
  // Taking the lines inside the loop keeps the rows apart.
  for (const Refusal& r : refusals) {
    EXPECT_FALSE(getNodes(r.kind, r.filters).has_value()) << r.contains;
    const Lines lines = take_lines();
    ASSERT_EQ(lines.size(), 1u) << r.contains;
    EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_get_nodes failed: ")) << lines[0];
    EXPECT_NE(lines[0].find(r.contains), std::string::npos) << lines[0];
  }
}

// Follows nodes through create, read, update and delete, checking the status code and the printed
// lines at each step. Successful writes are silent; a refused one prints one line and changes
// nothing.
TEST_F(GraphCore, WriteCodesAndReadBack) {
  EXPECT_EQ(statusCode(createNode({{"id", "c1"}, {"kind", "category"}, {"name", "Home"}, {"color", "#00ff00"}})), 0);
  auto node = getNode("c1");
  // The call may succeed and still find no node, so both layers are checked before the node is
  // read.
  ASSERT_TRUE(node.has_value() && node->has_value());
  EXPECT_EQ((*node)->kindValue(), NodeKind::category);
  EXPECT_EQ((*node)->color(), "#00ff00");

  // The quotes in the new name have to survive the way into the core and back unchanged.
  EXPECT_EQ(statusCode(updateNode("c1", {{"name", "Haus \"2\""}})), 0);
  EXPECT_EQ(getNode("c1").value()->name(), "Haus \"2\"");
  EXPECT_EQ(take_lines(), Lines{});

  // The missing `id` is reported with the core's argument error.
  EXPECT_EQ(statusCode(createNode({{"kind", "entity"}, {"name", "x"}})), HV_INVALID_ARGUMENT);
  EXPECT_EQ(take_lines(), Lines{"[GlueService] glue_create_node failed: glue_create_node: missing required field 'id'"});
  // The byte 0xff never occurs in valid UTF-8, so the fields cannot be written as JSON. The code
  // and the line are the facade's own and differ from those of a refusal by the core.
  EXPECT_EQ(statusCode(createNode({{"id", "bad\xff"}})), kFieldsEncodeFailed);
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Failed to encode node fields JSON"});

  // A phase set through the facade reaches the graph as its integer; one that is no valid phase is
  // the core's refusal as one line, and the stored phase stays.
  ASSERT_EQ(statusCode(createNode({{"id", "a1"}, {"kind", "action"}, {"name", "Run"}, {"phase", "1"}})), 0);
  EXPECT_EQ(getNode("a1").value()->phase(), 1);
  // Negative phases are possible, so the sign must be kept when the text becomes an integer.
  ASSERT_EQ(statusCode(updateNode("a1", {{"phase", "-1"}})), 0);
  EXPECT_EQ(getNode("a1").value()->phase(), -1);
  EXPECT_EQ(take_lines(), Lines{});
  // Two different reasons with the same status code: "2" is an integer but no valid phase, while
  // "soon" is no integer at all.
  const std::pair<std::string, std::string> refusedPhases[] = {
      {"2", "Invalid phase '2'"}, {"soon", R"('phase' must be an integer, got '"soon"')"}};
  for (const auto& [phase, text] : refusedPhases) {
    EXPECT_EQ(statusCode(updateNode("a1", {{"phase", phase}})), HV_STORE_ERROR) << phase;  // the graph's refusal
    const Lines lines = take_lines();
    ASSERT_EQ(lines.size(), 1u) << phase;
    EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_update_node failed: ")) << lines[0];
    EXPECT_NE(lines[0].find(text), std::string::npos) << lines[0];
  }
  // Still -1 from the last accepted update, so neither refused one was stored in part.
  EXPECT_EQ(getNode("a1").value()->phase(), -1);

  EXPECT_EQ(statusCode(deleteNode("c1")), 0);
  EXPECT_EQ(getNode("c1").value(), std::nullopt);
  EXPECT_EQ(take_lines(), Lines{});  // gone: none, without a line
  // Deleting is not repeatable: a second call on the same id fails. Only a code other than zero is
  // required, not a certain one.
  const int32_t again = statusCode(deleteNode("c1"));
  EXPECT_NE(again, 0);
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_delete_node failed: ")) << lines[0];
}

// Uses a graph of four nodes and three edges, small enough that each query's full result can be
// written down.
TEST_F(GraphCore, EdgesByDirectionAndLabelAndTheLifeMap) {
  for (const auto& [id, kind] : std::vector<std::pair<std::string, std::string>>{
           {"a1", "action"}, {"a2", "action"}, {"e1", "entity"}, {"k1", "concept"}})
    ASSERT_EQ(statusCode(createNode({{"id", id}, {"kind", kind}, {"name", id}})), 0);
  // The edge ids come back from the core and are not known beforehand, so the expected lists are
  // built from these variables.
  const std::string needs = addEdge("a1", "a2", "needs");
  const std::string impacts = addEdge("a1", "e1", "impacts", {{"weight", 2}});
  // This edge gets a weight of 0.5 beside its data, yet is expected below to read back with a
  // description and no weight.
  const std::string dynamic = addEdge("k1", "a1", "dynamic", {{"weight", 0.5}, {"data", {{"description", "d"}}}});
  // `addEdge` returns an empty string when the reply has no edge id, so a failed write is caught
  // here and not as a confusing mismatch later.
  ASSERT_FALSE(needs.empty());
  ASSERT_FALSE(impacts.empty());
  ASSERT_FALSE(dynamic.empty());

  // Sorts the ids, because the order of the returned edges is not part of what is tested.
  auto idsOfEdges = [](const std::vector<Edge>& edges) {
    std::vector<std::string> out;
    for (const Edge& e : edges) out.push_back(e.id());
    std::sort(out.begin(), out.end());
    return out;
  };
  // Gives the expected ids the same order as `idsOfEdges`; their order cannot be written down in
  // the table, since the ids are only known at run time.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  struct Case {
    std::string direction;
    std::optional<std::string> label;
    std::vector<std::string> ids;
  };
  // Directions are seen from "a1": it is the start of the `needs` and `impacts` edges and the end
  // of the `dynamic` one. So "to" with `needs` is empty although such an edge exists. "about" is a
  // valid label without edges here and gives an empty list, not a failure.
  const Case cases[] = {
      {"from", std::nullopt, sorted({needs, impacts})},
      {"to", std::nullopt, {dynamic}},
      {"both", std::nullopt, sorted({needs, impacts, dynamic})},
      {"both", "needs", {needs}},
      {"from", "impacts", {impacts}},
      {"to", "needs", {}},
      {"both", "about", {}},
  };
  for (const Case& c : cases) {
    auto edges = getNodeEdges("a1", c.direction, c.label);
    ASSERT_TRUE(edges.has_value()) << c.direction;
    EXPECT_EQ(idsOfEdges(*edges), c.ids) << c.direction << " " << c.label.value_or("-");
  }
  auto both = getNodeEdges("a1", "both").value();
  // The checks inside depend on finding each id; the row for "both" without a label has already
  // shown that all three edges are returned.
  for (const Edge& e : both) {
    if (e.id() == needs) {
      // No such value was given when the edge was written, and it must read as false and not as
      // absent.
      EXPECT_EQ(e.met(), false);
    }
    if (e.id() == impacts) {
      EXPECT_EQ(e.weight(), 2.0);
    }
    if (e.id() == dynamic) {
      EXPECT_EQ(e.description(), "d");
      // Absent, not 0.5: the weight is read back for the `impacts` edge but not for this one.
      EXPECT_EQ(e.weight(), std::nullopt);
    }
  }
  EXPECT_EQ(take_lines(), Lines{});

  // An unknown direction and an unknown label are failures, each with one line; the two lines are
  // taken together and checked in the order of the calls.
  EXPECT_FALSE(getNodeEdges("a1", "sideways").has_value());
  EXPECT_FALSE(getNodeEdges("a1", "both", "likes").has_value());
  const Lines refused = take_lines();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_NE(refused[0].find("Invalid direction 'sideways'. Expected 'from', 'to', or 'both'"), std::string::npos)
      << refused[0];
  EXPECT_TRUE(refused[1].starts_with("[GlueService] glue_get_node_edges failed: ")) << refused[1];

  auto map = getLifeMapData();
  ASSERT_TRUE(map.has_value());
  // Nodes of all three kinds used here belong to the map, and so do all three edges, whatever
  // their label.
  EXPECT_EQ(map->nodes.size(), 4u);
  EXPECT_EQ(idsOfEdges(map->edges), sorted({needs, impacts, dynamic}));
}

}  // namespace
