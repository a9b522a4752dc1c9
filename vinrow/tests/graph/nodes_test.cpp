// Typed nodes on a real graph directory: create, read, update, delete, listings and refusals.
#include "fixture.hpp"
#include "vinrow/nodes.hpp"

namespace vinrow::testing {
namespace {

using zazazizid::Value;

// A mixed-case kind is accepted: "Action" yields the label ACTION and the stored property
// "action". The raw node is checked beside the typed one because the typed reader could hide how
// the values were written.
TEST(Nodes, CreateStoresTheKindInLowerCaseAndReadsBack) {
  LifeGraph lg;
  // Phase 0 is a real value (active), so it must be stored and read back as 0 and not be taken for
  // a missing phase.
  ok(lg.g.create_node({{"kind", "Action"}, {"id", "a1"}, {"name", "Run"}, {"phase", 0}}));
  auto raw = lg.raw("a1");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->labels, std::vector<std::string>{"ACTION"});
  EXPECT_EQ(*raw->get_property("kind"), Value::string("action"));
  EXPECT_EQ(*raw->get_property("phase"), Value::number(0));
  // The result is kept in a named variable because the pointer from get_if points into it.
  auto n = ok(lg.g.get_node_by_id("a1"));
  ASSERT_TRUE(n);
  const Action* a = n->get_if<Action>();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->phase, 0);
  // No description was given, so the optional is empty.
  EXPECT_FALSE(a->description);
  // Both stamps must be the same text, so one time has to serve both; two clock readings could
  // differ.
  EXPECT_EQ(a->created_at, a->updated_at);
  // A null description is stored as empty text and reads as absent.
  ok(lg.g.create_node({{"kind", "event"}, {"id", "v1"}, {"name", "Trip"}, {"description", nullptr}, {"occurs_at", "2025-05-01"}}));
  // Only the raw read can tell stored empty text from a property that was never written.
  EXPECT_EQ(*lg.raw("v1")->get_property("description"), Value::string(""));
  auto v = ok(lg.g.get_node_by_id("v1"));
  ASSERT_TRUE(v && v->get_if<Event>());
  EXPECT_FALSE(v->get_if<Event>()->description);
  EXPECT_EQ(v->get_if<Event>()->occurs_at, "2025-05-01");
}

TEST(Nodes, CreateRefusals) {
  LifeGraph lg;
  // An entity holds this id while the duplicate case asks for a concept: ids are unique across
  // kinds, not within one.
  ok(lg.g.create_node({{"kind", "entity"}, {"id", "taken"}, {"name", "T"}}));
  const std::pair<json, std::string> cases[] = {
      {{{"kind", "entry"}, {"id", "x"}, {"name", "X"}}, "Invalid argument: Entry nodes must use create_entry/get_entries APIs"},
      {{{"kind", "  "}, {"id", "x"}, {"name", "X"}}, "Invalid argument: Missing required field: 'kind'"},
      {{{"kind", " action"}, {"id", "x"}, {"name", "X"}}, "Invalid argument: Invalid node kind ' action'"},
      {{{"kind", "event"}, {"id", "x"}, {"name", "X"}, {"phase", 1}},
       "Invalid argument: Unknown field: 'phase'. Allowed: [\"id\", \"name\", \"kind\", \"occurs_at\", \"description\"]"},
      {{{"kind", "event"}, {"id", "x"}, {"name", "X"}, {"created_at", "t"}},
       "Invalid argument: Unknown field: 'created_at'. Allowed: [\"id\", \"name\", \"kind\", \"occurs_at\", \"description\"]"},
      {{{"kind", "action"}, {"id", "x"}, {"name", "X"}, {"phase", 2}},
       "Invalid argument: Invalid phase '2'. Valid values: -1 (planned), 0 (active), 1 (done)"},
      {{{"kind", "action"}, {"id", "x"}, {"name", "X"}, {"phase", 1.0}}, "Invalid argument: 'phase' must be an integer, got '1.0'"},
      {{{"kind", "action"}, {"id", "x"}, {"name", "X"}, {"phase", "1"}}, "Invalid argument: 'phase' must be an integer, got '\"1\"'"},
      {{{"kind", "action"}, {"id", "x"}, {"name", "X"}, {"phase", nullptr}}, "Invalid argument: 'phase' must be an integer, got 'null'"},
      {{{"kind", "concept"}, {"id", 7}, {"name", "X"}}, "Invalid argument: Missing required field: 'id'"},
      {{{"kind", "concept"}, {"id", "taken"}, {"name", "X"}}, "Already exists: Node 'taken' already exists"},
      {{{"kind", "concept"}, {"id", "x"}, {"name", 5}}, "Invalid argument: 'name' must be a string, got '5'"},
      {{{"kind", "category"}, {"id", "x"}, {"name", "X"}, {"color", true}}, "Invalid argument: 'color' must be a string, got 'true'"},
      {{{"kind", "event"}, {"id", "x"}, {"name", "X"}, {"occurs_at", 2025}}, "Invalid argument: 'occurs_at' must be a string, got '2025'"},
  };
  for (const auto& [fields, msg] : cases) EXPECT_EQ(err(lg.g.create_node(fields)), msg) << fields.dump();
  // Only "taken" is there, so no refused create left a node behind.
  EXPECT_EQ(lg.node_count(), 1u);
  // -1 is the lowest valid phase and must pass; the table above covers 2, just past the highest.
  ok(lg.g.create_node({{"kind", "action"}, {"id", "p"}, {"name", "P"}, {"phase", -1}}));
  EXPECT_EQ(ok(lg.g.get_node_by_id("p"))->get_if<Action>()->phase, -1);
}

TEST(Nodes, UpdateAndDelete) {
  LifeGraph lg;
  ok(lg.g.create_node({{"kind", "action"}, {"id", "a1"}, {"name", "Run"}}));
  ok(lg.g.create_node({{"kind", "concept"}, {"id", "c1"}, {"name", "Idea"}}));
  ok(lg.g.add_entry({{"id", "n1"}, {"title", "T"}, {"content", "C"}, {"entry_type", "note"}}, {"a1"}));
  // The stamp is copied out here, since the node it is read from is a temporary that ends with
  // this statement.
  const auto before = ok(lg.g.get_node_by_id("a1"))->get_if<Action>()->created_at;
  // An update without fields succeeds and is not refused as empty.
  ok(lg.g.update_node("a1", json::object()));
  ok(lg.g.update_node("a1", {{"phase", 1}, {"description", "d"}, {"name", "Sprint"}}));
  auto a = *ok(lg.g.get_node_by_id("a1"))->get_if<Action>();
  EXPECT_EQ(a.name, "Sprint");
  EXPECT_EQ(a.phase, 1);
  EXPECT_EQ(a.description, "d");
  EXPECT_EQ(a.created_at, before);
  // Not strictly greater, because a create and an update close together may get the same stamp.
  EXPECT_GE(a.updated_at, a.created_at);

  // Each case is a node id, the fields to set and the message expected. The allowed fields follow
  // the stored node's kind: phase is open on the action a1 but not on the concept c1, and id and
  // kind are fixed on both.
  const std::pair<std::pair<std::string, json>, std::string> cases[] = {
      {{"zz", {{"name", "x"}}}, "Not found: Node 'zz' not found"},
      {{"a1", {{"id", "b"}}}, "Invalid argument: Field 'id' is not updatable on Node. Allowed: [\"name\", \"phase\", \"description\"]"},
      {{"a1", {{"kind", "concept"}}}, "Invalid argument: Field 'kind' is not updatable on Node. Allowed: [\"name\", \"phase\", \"description\"]"},
      {{"c1", {{"phase", 1}}}, "Invalid argument: Field 'phase' is not updatable on Node. Allowed: [\"name\", \"description\"]"},
      {{"a1", {{"phase", 5}}}, "Invalid argument: Invalid phase '5'. Valid values: -1 (planned), 0 (active), 1 (done)"},
      {{"a1", {{"name", false}}}, "Invalid argument: 'name' must be a string, got 'false'"},
      {{"c1", {{"description", 1.5}}}, "Invalid argument: 'description' must be a string, got '1.5'"},
      {{"n1", {{"name", "x"}}}, "Invalid operation: Entry nodes must use update_entry API"},
  };
  for (const auto& [args, msg] : cases) EXPECT_EQ(err(lg.g.update_node(args.first, args.second)), msg) << msg;
  // The refused updates, among them a name of the wrong type, left the earlier name in place.
  EXPECT_EQ(ok(lg.g.get_node_by_id("a1"))->name(), "Sprint");

  // A move is neither a typed node nor an entry: update_node calls it an invalid operation, while
  // delete_node reports it as not found.
  ok(lg.g.query("INSERT (:MOVE {id: 'm1', title: 'M'})"));
  EXPECT_EQ(err(lg.g.update_node("m1", {{"name", "x"}})), "Invalid operation: Node 'm1' is not a non-Entry node");
  EXPECT_EQ(err(lg.g.delete_node("m1")), "Not found: Node 'm1' not found");
  EXPECT_EQ(err(lg.g.delete_node("n1")), "Invalid operation: Entry nodes must use delete_entry API");
  EXPECT_EQ(err(lg.g.delete_node("zz")), "Not found: Node 'zz' not found");
  // The duplicate check still sees the move, so its id cannot be reused even though delete_node
  // does not find it.
  EXPECT_EQ(err(lg.g.create_node({{"kind", "concept"}, {"id", "m1"}, {"name", "X"}})), "Already exists: Node 'm1' already exists");

  // The action now has an outgoing edge besides the incoming one from entry n1, so the delete has
  // to remove edges in both directions.
  ok(lg.g.add_edge("a1", "c1", "impacts"));
  ok(lg.g.delete_node("a1"));
  EXPECT_FALSE(ok(lg.g.get_node_by_id("a1")));
  // The node's edges went with it: only the concept, the move and the (now unlinked) entry stay.
  EXPECT_EQ(lg.edge_count(), 0u);
  EXPECT_EQ(lg.node_count(), 3u);
}

TEST(Nodes, ListingsFilterSortAndSkipUnreadableNodes) {
  LifeGraph lg;
  // x2 is created before x1 under the same name, so a listing in insertion order would fail. Only
  // "a" gets phase 1; the comparison goes through std::string to compare text, not pointers.
  for (auto [id, name] : {std::pair{"b", "b"}, {"B", "B"}, {"a", "a"}, {"x2", "x"}, {"x1", "x"}})
    ok(lg.g.create_node({{"kind", "action"}, {"id", id}, {"name", name}, {"phase", id == std::string("a") ? 1 : 0}}));
  ok(lg.g.create_node({{"kind", "event"}, {"id", "ev"}, {"name", "E"}}));
  ok(lg.g.add_entry({{"title", "T"}, {"content", "C"}, {"entry_type", "note"}}, {}));
  // Unreadable: a node without updated_at, a move, and a foreign first label.
  ok(lg.g.query("INSERT (:ACTION {id: 'stale', name: 'S', created_at: 'c'})"));
  // This node has a name and both stamps, so its label alone keeps it out of the listing.
  ok(lg.g.query("INSERT (:MOVE {id: 'm', name: 'M', created_at: 'c', updated_at: 'u'})"));
  // An unreadable node gives a successful but empty result; an error would fail inside ok().
  EXPECT_FALSE(ok(lg.g.get_node_by_id("stale")));
  EXPECT_FALSE(ok(lg.g.get_node_by_id("m")));

  auto names = [](const std::vector<TypedNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id());
    return out;
  };
  // Names sort by byte value, capitals first: B, E, a, b, x, x. Equal names are ordered by id,
  // which puts x1 before x2.
  EXPECT_EQ(names(ok(lg.g.get_nodes())), (std::vector<std::string>{"B", "ev", "a", "b", "x1", "x2"}));
  EXPECT_EQ(names(ok(lg.g.get_nodes("ACTION"))), names(ok(lg.g.get_nodes("action"))));
  EXPECT_EQ(names(ok(lg.g.get_nodes("action", {{"phase", 1}}))), std::vector<std::string>{"a"});
  // A filter value is checked for type but not for range: 7 matches nothing, whereas creating a
  // node with such a phase is refused.
  EXPECT_TRUE(ok(lg.g.get_nodes("action", {{"phase", 7}})).empty());
  EXPECT_EQ(names(ok(lg.g.get_nodes(std::nullopt, {{"name", "x"}}))), (std::vector<std::string>{"x1", "x2"}));
  // The fields a filter may name depend on the kind asked for, and an event has no color.
  EXPECT_EQ(err(lg.g.get_nodes("event", {{"color", "red"}})),
            "Invalid argument: Unknown filter field: 'color'. Allowed: [\"id\", \"name\", \"kind\", \"occurs_at\", \"description\"]");
  EXPECT_EQ(err(lg.g.get_nodes("action", {{"phase", "1"}})), "Invalid argument: 'phase' must be an integer, got '\"1\"'");
  EXPECT_EQ(err(lg.g.get_nodes("entry")), "Invalid argument: Entry nodes must use create_entry/get_entries APIs");
  EXPECT_EQ(err(lg.g.get_nodes("journal")), "Invalid argument: Invalid node kind 'journal'");
}

TEST(Nodes, StoredPhasesReadLeniently) {
  // Builds the storage node in memory, because create_node would refuse most of these phases. The
  // four text properties are set so that the node itself reads and only the phase varies.
  auto node = [](Value phase) {
    zazazizid::Node n("s");
    n.labels = {"ACTION"};
    for (auto k : {"id", "name", "created_at", "updated_at"}) n.set_property(k, Value::string("t"));
    n.set_property("phase", std::move(phase));
    return node_from_storage(n)->get_if<Action>()->phase;
  };
  EXPECT_EQ(node(Value::string("1")), 1);
  EXPECT_EQ(node(Value::string("-1")), -1);
  EXPECT_EQ(node(Value::string(" 1")), std::nullopt);
  EXPECT_EQ(node(Value::string("1.5")), std::nullopt);
  // Text beyond the int range reads as absent, while the number 1e10 below is clamped to the
  // largest int.
  EXPECT_EQ(node(Value::string("99999999999")), std::nullopt);
  // The fraction is cut off, not rounded: 0.9 becomes 0.
  EXPECT_EQ(node(Value::number(0.9)), 0);
  EXPECT_EQ(node(Value::number(1e10)), 2147483647);
  EXPECT_EQ(node(Value::boolean(true)), std::nullopt);
  // The first label naming a kind decides.
  zazazizid::Node n("s");
  // "Foreign" names no kind and is passed over; "concept" matches although stored labels are upper
  // case.
  n.labels = {"Foreign", "concept"};
  for (auto k : {"id", "name", "created_at", "updated_at"}) n.set_property(k, Value::string("t"));
  EXPECT_EQ(node_from_storage(n)->kind(), NodeType::Concept);
  // A name that is not text makes the whole node unreadable, unlike a bad phase, which only drops
  // that field.
  n.set_property("name", Value::number(3));
  EXPECT_FALSE(node_from_storage(n));
  // The first list keeps its order, and new names follow once each: "b" is already there, and the
  // second "c" is dropped.
  EXPECT_EQ(merge_unique_fields({"a", "b"}, {"b", "c", "c"}), (std::vector<std::string_view>{"a", "b", "c"}));
}

}  // namespace
}  // namespace vinrow::testing
