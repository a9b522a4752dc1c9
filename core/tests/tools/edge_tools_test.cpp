// The edge tools over a real graph directory: results, error texts, the weight argument, events.
#include "../events/support/log_capture.hpp"
#include "tools_support.hpp"

namespace core_tools_test {

namespace {

using namespace tools_test;
using events_test::LogCapture;

// Gives each test three nodes of different kinds: the action a1, the condition c1 and the concept
// k1.
class EdgeTools : public GraphFixture {
 protected:
  // The base SetUp comes first because the creates need its graph. The reset comes last, since the
  // three creates fire events that would otherwise add to the counts in the tests.
  void SetUp() override {
    GraphFixture::SetUp();
    ok("kivo_create", R"({"entity_type": "action", "data": {"id": "a1", "name": "A"}})");
    ok("kivo_create", R"({"entity_type": "condition", "data": {"id": "c1", "name": "C"}})");
    ok("kivo_create", R"({"entity_type": "concept", "data": {"id": "k1", "name": "K"}})");
    recorder_reset();
  }
  // Node and direction are pasted into the JSON text without escaping, so they must not contain
  // quotes or backslashes.
  Json edges_of(const std::string& node, const std::string& direction = "both") {
    return structured("kivo_get_edges", R"({"node_id": ")" + node + R"(", "direction": ")" + direction + R"("})")["items"];
  }
};

// The reply repeats the label as the caller spelled it ("Needs"), while the listing further down
// shows the stored form ("needs").
TEST_F(EdgeTools, AddEdgeEchoesTheCallerAndFiresOnce) {
  Json r = structured("kivo_add_edge", R"({"from_id": "a1", "to_id": "c1", "edge_type": "Needs"})");
  // The id is generated, so it is read from the reply and spliced into the expected texts.
  const std::string id = r["edge_id"];
  EXPECT_EQ(r.dump(), R"({"success":true,"edge_id":")" + id + R"(","from_id":"a1","to_id":"c1","edge_type":"Needs"})");
  EXPECT_EQ(events(), 1);
  // The payload carries the kinds of both end nodes, which the caller did not pass: they come from
  // the graph.
  EXPECT_EQ(last_payload(),
            R"({"type":"edge_added","data":{"edge_id":")" + id + R"(","from_type":"action","from_id":"a1","to_type":"condition","to_id":"c1"}})");
  Json items = edges_of("a1");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["label"], "needs");
  // The call gave no data, so this is the default of the field.
  EXPECT_EQ(items[0]["met"], false);
}

// Precedence of the weight: the one in data wins over the top-level one (0.75 over 0.5), and a
// top-level weight that is no number is ignored, leaving the default 1.0. The label is matched
// without regard to case, so DYNAMIC takes its weight as well.
TEST_F(EdgeTools, TopLevelWeightFillsImpactsAndDynamicOnly) {
  ok("kivo_add_edge", R"({"from_id": "a1", "to_id": "c1", "edge_type": "impacts", "weight": 0.25})");
  ok("kivo_add_edge", R"({"from_id": "a1", "to_id": "k1", "edge_type": "DYNAMIC", "weight": 3, "data": {"description": "d"}})");
  ok("kivo_add_edge", R"({"from_id": "c1", "to_id": "k1", "edge_type": "impacts", "weight": 0.5, "data": {"weight": 0.75}})");
  ok("kivo_add_edge", R"({"from_id": "k1", "to_id": "a1", "edge_type": "impacts", "weight": "heavy"})");
  // Other labels ignore it (a needs edge has no weight field to fill).
  ok("kivo_add_edge", R"({"from_id": "c1", "to_id": "a1", "edge_type": "needs", "weight": 0.9})");
  // Keyed by "from>to" so that the checks do not depend on the order of the listing.
  std::map<std::string, Json> by_pair;
  for (const auto& e : edges_of("a1")) by_pair[e["from_id"].get<std::string>() + ">" + e["to_id"].get<std::string>()] = e;
  // The edge c1>k1 does not touch a1 and so needs this second listing. c1>a1 turns up in both and
  // is merely stored twice under the same key.
  for (const auto& e : edges_of("c1", "from")) by_pair[e["from_id"].get<std::string>() + ">" + e["to_id"].get<std::string>()] = e;
  EXPECT_EQ(by_pair["a1>c1"]["weight"], 0.25);
  EXPECT_EQ(by_pair["a1>k1"]["weight"], 3.0);
  EXPECT_EQ(by_pair["a1>k1"]["description"], "d");
  EXPECT_EQ(by_pair["c1>k1"]["weight"], 0.75);
  EXPECT_EQ(by_pair["k1>a1"]["weight"], 1.0);
  EXPECT_FALSE(by_pair["c1>a1"].contains("weight"));
  // Five adds, five events: an ignored weight does not make the add fail.
  EXPECT_EQ(events(), 5);
}

TEST_F(EdgeTools, AddEdgeFailuresFireNothing) {
  // The existing edge that the "NEEDS" row collides with. Its own event is cleared by the reset
  // below.
  ok("kivo_add_edge", R"({"from_id": "a1", "to_id": "c1", "edge_type": "needs"})");
  recorder_reset();
  struct Case {
    const char* arguments;
    const char* error;
  };
  // Data of the wrong shape is reported without the "Failed to add edge: " prefix that the other
  // rows carry. The duplicate row spells the label in capitals against a stored "needs", so the
  // clash is found regardless of case.
  const Case cases[] = {
      {R"({"from_id": "a1", "to_id": "c1", "edge_type": "needs", "data": null})", "data must be an object: invalid type: null, expected a map"},
      {R"({"from_id": "a1", "to_id": "c1", "edge_type": "has", "data": {"met": true}})",
       "Failed to add edge: Invalid argument: Unknown field 'met' for edge 'HAS'. Allowed: []"},
      {R"({"from_id": "a1", "to_id": "a1", "edge_type": "has"})", "Failed to add edge: Invalid argument: Source and target must be different nodes"},
      {R"({"from_id": "zz", "to_id": "c1", "edge_type": "has"})", "Failed to add edge: Not found: Source node 'zz' not found"},
      {R"({"from_id": "a1", "to_id": "c1", "edge_type": "NEEDS"})", "Failed to add edge: Already exists: Edge 'NEEDS' from 'a1' to 'c1' already exists"},
      {R"({"from_id": "a1", "to_id": "c1", "edge_type": "likes"})", "Failed to add edge: Invalid argument: Invalid edge label 'likes'"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails("kivo_add_edge", c.arguments), c.error) << c.arguments;
  EXPECT_EQ(events(), 0);
}

TEST_F(EdgeTools, UpdateAndDelete) {
  const std::string id = structured("kivo_add_edge", R"({"from_id": "a1", "to_id": "c1", "edge_type": "needs"})")["edge_id"];
  recorder_reset();
  EXPECT_EQ(structured("kivo_update_edge", R"({"edge_id": ")" + id + R"(", "data": {"met": true}})").dump(),
            R"({"success":true,"edge_id":")" + id + R"("})");
  EXPECT_EQ(edges_of("a1")[0]["met"], true);
  // An empty update succeeds without looking the edge up.
  EXPECT_EQ(structured("kivo_update_edge", R"({"edge_id": "no-such-edge", "data": {}})")["success"], true);
  // The allowed fields depend on the label: weight, which an impacts edge accepts, is refused for
  // a needs edge.
  EXPECT_EQ(fails("kivo_update_edge", R"({"edge_id": ")" + id + R"(", "data": {"weight": 2}})"),
            "Failed to update edge: Invalid argument: Unknown field 'weight' for edge 'NEEDS'. Allowed: [\"met\"]");
  EXPECT_EQ(fails("kivo_update_edge", R"({"edge_id": ")" + id + R"(", "data": 5})"),
            "data must be an object: invalid type: integer `5`, expected a map");
  // Covers the successful updates too: changing an edge fires no event, unlike adding or deleting
  // one.
  EXPECT_EQ(events(), 0);

  // Unlike the empty update above, a delete does look the edge up, and an unknown id is an error.
  EXPECT_EQ(fails("kivo_delete_edge", R"({"edge_id": "no-such-edge"})"), "Failed to delete edge: Not found: Edge 'no-such-edge' not found");
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(structured("kivo_delete_edge", R"({"edge_id": ")" + id + R"("})").dump(),
            R"({"success":true,"edge_id":")" + id + R"(","deleted":true})");
  EXPECT_EQ(last_payload(), R"({"type":"edge_deleted","data":{"edge_id":")" + id + R"("}})");
  EXPECT_EQ(edges_of("a1"), Json::array());
}

// a1 is the source of one edge and the target of the other, so each single direction finds one
// edge and "both" finds two.
TEST_F(EdgeTools, GetEdgesDirectionsAndDiagnostics) {
  ok("kivo_add_edge", R"({"from_id": "a1", "to_id": "c1", "edge_type": "needs"})");
  ok("kivo_add_edge", R"({"from_id": "k1", "to_id": "a1", "edge_type": "has"})");
  EXPECT_EQ(edges_of("a1", "from").size(), 1u);
  EXPECT_EQ(edges_of("a1", "to").size(), 1u);
  Json both = edges_of("a1");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["label"], "has");  // newest first
  // The label leads the keys of an item; the JSON type used here keeps insertion order, so the
  // position can be checked.
  EXPECT_EQ(both[0].begin().key(), "label");
  // A direction that is no string counts as absent and falls back to "both", whereas a string with
  // the wrong case is refused.
  EXPECT_EQ(structured("kivo_get_edges", R"({"node_id": "a1", "direction": 5})")["items"].size(), 2u);
  EXPECT_EQ(fails("kivo_get_edges", R"({"node_id": "a1", "direction": "From"})"),
            "Database error: Invalid argument: Invalid direction 'From'. Expected 'from', 'to', or 'both'");

  auto& log = LogCapture::instance();
  // Limits the search to what is logged from here on, so the earlier calls for a1 cannot satisfy
  // the checks.
  const size_t mark = log.mark();
  // An unknown node gives an empty list, not an error.
  EXPECT_EQ(edges_of("nobody"), Json::array());
  EXPECT_EQ(edges_of("a1").size(), 2u);
  const std::string logged = log.since(mark);
  EXPECT_NE(logged.find("kivo_get_edges diagnostics node_id=nobody direction=both edge_count=0 label_counts={}"), std::string::npos) << logged;
  EXPECT_NE(logged.find("edge_count=2 label_counts={\"HAS\": 1, \"NEEDS\": 1}"), std::string::npos) << logged;

  use_zone("Europe/Berlin");
  const std::string created = edges_of("a1")[0]["created_at"];
  // The edge was created just now, so the offset depends on the season: +01:00 in winter, +02:00
  // in summer.
  EXPECT_TRUE(created.ends_with("+01:00") || created.ends_with("+02:00")) << created;
}

}  // namespace

}  // namespace core_tools_test
