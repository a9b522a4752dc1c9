// Graph node and edge records: which objects read as which case, which fail, what the accessors
// give for fields a case does not have, and that writing and reading again gives an equal record.
#include <gtest/gtest.h>

#include "Services/Glue/Core/GraphRecords.h"

namespace {

using namespace kivo::GlueService;

// Two members without braces, so the text can be joined into a larger object. The fraction in
// updated_at is deliberate: a test below expects the accessor to return ".5Z" unchanged, so times
// are kept as text and not normalised.
const std::string kTimes = R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00.5Z")";

// Puts the comma between the given members and the times itself, so members must be non-empty and
// must not end in a comma. For example, "id":"a" becomes
// {"id":"a","created_at":...,"updated_at":...}.
std::string object(const std::string& members) { return "{" + members + "," + kTimes + "}"; }

// Runs one table through decodeRecord and compares only success and kind. Field values are checked
// in the accessor test that follows.
TEST(GraphRecords, NodeObjectsReadAsTheirKindOrFail) {
  struct Case {
    std::string json;
    std::optional<NodeKind> kind;  // none: the node fails
  };
  // The rows come in contrasting groups. A phase may be null, missing or a whole number, but "1"
  // and 1.5 fail. A wrong type matters only for a field the kind has: color 5 is ignored on a
  // concept, while color 7 fails a category. A kind given twice fails instead of one of the two
  // winning, and a created_at that is missing or null fails too.
  const Case cases[] = {
      {object(R"("kind":"action","id":"a","name":"A","phase":null)"), NodeKind::action},
      {object(R"("kind":"action","id":"a","name":"A","phase":1)"), NodeKind::action},
      {object(R"("kind":"action","id":"a","name":"A","phase":"1")"), std::nullopt},
      {object(R"("kind":"action","id":"a","name":"A","phase":1.5)"), std::nullopt},
      {object(R"("kind":"Action","id":"a","name":"A")"), std::nullopt},
      {object(R"("kind":"entry","id":"a","name":"A")"), std::nullopt},
      {object(R"("kind":"","id":"a","name":"A")"), std::nullopt},
      {object(R"("kind":3,"id":"a","name":"A")"), std::nullopt},
      {object(R"("kind":"action","kind":"concept","id":"a","name":"A")"), std::nullopt},
      {object(R"("id":"a","name":"A")"), std::nullopt},
      {object(R"("kind":"category","id":"c","name":"C")"), NodeKind::category},
      {object(R"("kind":"entity","id":"e","name":"E","color":"#fff","icon":"star")"), NodeKind::entity},
      {object(R"("kind":"event","id":"v","name":"V","occurs_at":"2026-03-01")"), NodeKind::event},
      {object(R"("kind":"condition","id":"k","name":"K","description":"")"), NodeKind::condition},
      {object(R"("kind":"concept","id":"k","name":"K","color":5)"), NodeKind::concept_},
      {R"({"kind":"concept","id":"k","name":"K","updated_at":"t"})", std::nullopt},
      {R"({"kind":"concept","id":"k","name":"K","created_at":null,"updated_at":"t"})", std::nullopt},
      {object(R"("kind":"concept","id":"k","name":null)"), std::nullopt},
      {object(R"("kind":"category","id":"c","name":"C","color":7)"), std::nullopt},
      {R"(["concept","k","K","d","t","t"])", std::nullopt},
  };
  // The ASSERT stops the whole test at the first row whose success differs from the table. Past
  // it, node and c.kind are both set or both empty, which is what makes reading *c.kind below
  // valid.
  for (const Case& c : cases) {
    auto node = decodeRecord<Node>(c.json);
    ASSERT_EQ(node.has_value(), c.kind.has_value()) << c.json << " " << (node ? "" : node.error());
    if (node) {
      EXPECT_EQ(node->kindValue(), *c.kind) << c.json;
    }
  }
}

TEST(GraphRecords, NodeAccessorsGiveOnlyTheirKindsFields) {
  // The null phase must come back as an empty optional, the same as the description, which is
  // missing from this object altogether.
  auto action = decodeRecord<Node>(object(R"("kind":"action","id":"a","name":"A","phase":null)"));
  ASSERT_TRUE(action);
  EXPECT_EQ(action->phase(), std::nullopt);
  EXPECT_EQ(action->description(), std::nullopt);
  EXPECT_EQ(action->created_at(), "2026-01-01T00:00:00Z");
  EXPECT_EQ(action->updated_at(), "2026-01-02T00:00:00.5Z");

  // The counterpart to the null phase above: a number that is present must come through as that
  // number.
  auto done = decodeRecord<Node>(object(R"("kind":"action","id":"a","name":"A","phase":1)"));
  EXPECT_EQ(done->phase(), 1);

  auto category = decodeRecord<Node>(object(R"("kind":"category","id":"c","name":"C")"));
  EXPECT_EQ(category->color(), std::nullopt);
  EXPECT_EQ(category->icon(), std::nullopt);

  // These are the keys a category reads into color and icon. On an entity the object still
  // decodes, but both accessors must stay empty, since the values belong to another kind.
  auto entity = decodeRecord<Node>(object(R"("kind":"entity","id":"e","name":"E","color":"#fff","icon":"star")"));
  EXPECT_EQ(entity->color(), std::nullopt);
  EXPECT_EQ(entity->icon(), std::nullopt);

  auto event = decodeRecord<Node>(
      object(R"("kind":"event","id":"v","name":"V","occurs_at":"2026-03-01","description":"party")"));
  EXPECT_EQ(event->description(), "party");
  EXPECT_EQ(event->occurs_at(), "2026-03-01");
  // Asks an action for an event's field: the accessor answers with an empty optional and can be
  // called on a node of another kind.
  EXPECT_EQ(action->occurs_at(), std::nullopt);

  auto condition = decodeRecord<Node>(object(R"("kind":"condition","id":"k","name":" K ","description":"")"));
  EXPECT_EQ(condition->description(), "");  // empty stays empty, nothing trimmed
  EXPECT_EQ(condition->name(), " K ");

  // The badly typed color does not stop the decode and does not surface through color(). The
  // enumerator carries a trailing underscore because concept is a C++20 keyword, while the JSON
  // text stays "concept".
  auto concept_node = decodeRecord<Node>(object(R"("kind":"concept","id":"k","name":"K","color":5)"));
  EXPECT_EQ(concept_node->kind(), "concept");
  EXPECT_EQ(concept_node->kindValue(), NodeKind::concept_);
  EXPECT_EQ(concept_node->color(), std::nullopt);
}

// Pins the order of allNodeKinds() as well as the texts, because the whole vector is compared.
// Reordering the kinds fails here even if each text is still right.
TEST(GraphRecords, NodeKindsAndRawTexts) {
  std::vector<std::string> texts;
  for (NodeKind k : allNodeKinds()) texts.emplace_back(rawValue(k));
  EXPECT_EQ(texts, (std::vector<std::string>{"action", "category", "entity", "event", "condition", "concept"}));
  // Each raw text must lead back to the kind it came from, so no two kinds may share a text.
  for (NodeKind k : allNodeKinds()) EXPECT_EQ(nodeKindFromRaw(rawValue(k)), k);
  // Matching is exact: a capital letter, a leading space, an unknown word and an empty text each
  // give no kind.
  for (const char* text : {"Action", " action", "entry", ""}) EXPECT_EQ(nodeKindFromRaw(text), std::nullopt) << text;
}

TEST(GraphRecords, NodesWriteFlatAndReadBackEqual) {
  // Both optional fields are left empty so that the exact text below shows they are dropped, not
  // written as null. That text also fixes the key order, with kind first and the payload's fields
  // at the same level.
  Node action(ActionNodePayload{"a", "A", std::nullopt, std::nullopt, "c", "u"});
  EXPECT_EQ(fields::encode(action), R"({"kind":"action","id":"a","name":"A","created_at":"c","updated_at":"u"})");
  // One node of each kind, plus a second action with a negative phase, an empty description and a
  // name holding a quote, a backslash and a non-ASCII letter, which checks escaping in both
  // directions. Positions 5 and 6 are used again after the loop, so new nodes belong at the end.
  const Node nodes[] = {
      action,
      Node(ActionNodePayload{"a", "A\"\\ä", -1, "", "c", "u"}),
      Node(CategoryNodePayload{"c", "C", "#ff0000", "star", "d", "c", "u"}),
      Node(EntityNodePayload{"e", "E", std::nullopt, "c", "u"}),
      Node(EventNodePayload{"v", "V", "2026", std::nullopt, "c", "u"}),
      Node(ConditionNodePayload{"k", "K", "d", "c", "u"}),
      Node(ConceptNodePayload{"k", "K", "d", "c", "u"}),
  };
  // Encoding and decoding are asserted separately, so a failure shows which half broke before
  // either result is dereferenced.
  for (const Node& node : nodes) {
    auto text = fields::encode(node);
    ASSERT_TRUE(text);
    auto back = decodeRecord<Node>(*text);
    ASSERT_TRUE(back) << *text;
    // An empty description has to survive as empty text here: the second action would compare
    // unequal if "" came back as a missing value.
    EXPECT_EQ(*back, node) << *text;
  }
  // Same fields, other kind: not equal. Same id, other update time: not equal.
  EXPECT_NE(nodes[5], nodes[6]);
  // The two payloads hold identical values, so only the kind can tell these nodes apart.
  EXPECT_NE(Node(EntityNodePayload{"e", "E", std::nullopt, "c", "u"}), Node(ConceptNodePayload{"e", "E", std::nullopt, "c", "u"}));
  // Equality covers the whole record and not just the id: "u" against "u2" is enough to make the
  // nodes differ.
  EXPECT_NE(Node(EntityNodePayload{"e", "E", std::nullopt, "c", "u"}), Node(EntityNodePayload{"e", "E", std::nullopt, "c", "u2"}));
}

// The label decides which other fields are needed: met for needs, weight for impacts. The same
// names on other labels are ignored even with a wrong type, as in the has row with "weight":"x".
TEST(GraphRecords, EdgeObjectsReadAsTheirLabelOrFail) {
  struct Case {
    std::string members;
    std::optional<EdgeLabel> label;
  };
  // Ends in a comma because the times follow it. Unlike the node helper, the members in the table
  // carry their own trailing comma, so the row with empty members still forms valid JSON and fails
  // for its missing label alone.
  const std::string ends = R"("id":"x","from_id":"a","to_id":"b",)";
  // The JSON text is "for", and the enumerator name forType is refused as input. A needs edge
  // takes only a real boolean, so null and 0 fail. An impacts weight may be whole, negative or
  // fractional, but not a string. A dynamic description may be missing or null, but not a number.
  const Case cases[] = {
      {R"("label":"for",)", EdgeLabel::forType},
      {R"("label":"forType",)", std::nullopt},
      {R"("label":"FOR",)", std::nullopt},
      {R"("label":null,)", std::nullopt},
      {"", std::nullopt},
      {R"("label":"has","met":true,"weight":"x",)", EdgeLabel::has},
      {R"("label":"about",)", EdgeLabel::about},
      {R"("label":"needs","met":false,)", EdgeLabel::needs},
      {R"("label":"needs",)", std::nullopt},
      {R"("label":"needs","met":null,)", std::nullopt},
      {R"("label":"needs","met":0,)", std::nullopt},
      {R"("label":"makes",)", EdgeLabel::makes},
      {R"("label":"impacts","weight":2,)", EdgeLabel::impacts},
      {R"("label":"impacts","weight":-0.25,)", EdgeLabel::impacts},
      {R"("label":"impacts","weight":"2",)", std::nullopt},
      {R"("label":"impacts",)", std::nullopt},
      {R"("label":"dynamic","weight":0.5,)", EdgeLabel::dynamic},
      {R"("label":"dynamic","description":null,)", EdgeLabel::dynamic},
      {R"("label":"dynamic","description":1,)", std::nullopt},
  };
  // As with nodes, equal success is asserted first so that *c.label is read only when it holds a
  // value.
  for (const Case& c : cases) {
    const std::string json = "{" + c.members + ends + kTimes + "}";
    auto edge = decodeRecord<Edge>(json);
    ASSERT_EQ(edge.has_value(), c.label.has_value()) << json << " " << (edge ? "" : edge.error());
    if (edge) {
      EXPECT_EQ(edge->labelValue(), *c.label) << json;
    }
  }
}

TEST(GraphRecords, EdgeAccessorsGiveOnlyTheirLabelsFields) {
  // This variant includes the closing brace, so each literal below supplies the opening brace, its
  // own members and a trailing comma.
  const std::string ends = R"("id":"x","from_id":"a","to_id":"b",)" + kTimes + "}";
  auto forEdge = decodeRecord<Edge>(R"({"label":"for",)" + ends);
  EXPECT_EQ(forEdge->label(), "for");
  auto needs = decodeRecord<Edge>(R"({"label":"needs","met":false,"weight":3,)" + ends);
  // Compares an optional with false, so an empty optional fails: a met that is present and false
  // must stay distinct from no met at all.
  EXPECT_EQ(needs->met(), false);
  EXPECT_EQ(needs->weight(), std::nullopt);
  auto impacts = decodeRecord<Edge>(R"({"label":"impacts","weight":2,"met":true,)" + ends);
  // The JSON holds the integer 2, and the accessor must give it as a floating-point number.
  EXPECT_EQ(impacts->weight(), 2.0);
  EXPECT_EQ(impacts->met(), std::nullopt);
  auto dynamic = decodeRecord<Edge>(R"({"label":"dynamic","weight":0.5,)" + ends);
  // The object does carry a weight of 0.5, but a dynamic edge has no such field, so the value is
  // not reported.
  EXPECT_EQ(dynamic->weight(), std::nullopt);
  EXPECT_EQ(dynamic->description(), std::nullopt);
  EXPECT_EQ(dynamic->from_id(), "a");
  EXPECT_EQ(dynamic->to_id(), "b");

  // Fixes both the order of allEdgeLabels() and the texts. The enumerator cannot be called for,
  // which is a C++ keyword, hence the separate check of its text below.
  std::vector<std::string> texts;
  for (EdgeLabel l : allEdgeLabels()) texts.emplace_back(rawValue(l));
  EXPECT_EQ(texts, (std::vector<std::string>{"has", "about", "needs", "makes", "for", "impacts", "dynamic"}));
  EXPECT_EQ(edgeLabelFromRaw("for"), EdgeLabel::forType);
  EXPECT_EQ(edgeLabelFromRaw("forType"), std::nullopt);
}

TEST(GraphRecords, EdgesWriteFlatAndReadBackEqual) {
  Edge dynamic(DynamicEdgePayload{"x", "a", "b", std::nullopt, "c", "u"});
  EXPECT_EQ(fields::encode(dynamic), R"({"label":"dynamic","id":"x","from_id":"a","to_id":"b","created_at":"c","updated_at":"u"})");
  EXPECT_EQ(fields::encode(Edge(ForEdgePayload{"x", "a", "b", "c", "u"})),
            R"({"label":"for","id":"x","from_id":"a","to_id":"b","created_at":"c","updated_at":"u"})");
  // Covers each label, with dynamic both without and with a description. Position 1 and 2 are
  // compared after the loop, so their places matter. The weight 0.125 is an exact binary fraction,
  // so rounding cannot disturb the equality check.
  const Edge edges[] = {dynamic,
                        Edge(HasEdgePayload{"x", "a", "b", "c", "u"}),
                        Edge(AboutEdgePayload{"x", "a", "b", "c", "u"}),
                        Edge(NeedsEdgePayload{"x", "a", "b", false, "c", "u"}),
                        Edge(MakesEdgePayload{"x", "a", "b", "c", "u"}),
                        Edge(ImpactsEdgePayload{"x", "a", "b", 0.125, "c", "u"}),
                        Edge(DynamicEdgePayload{"x", "a", "b", "d", "c", "u"})};
  for (const Edge& edge : edges) {
    auto back = decodeRecord<Edge>(*fields::encode(edge));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, edge);
  }
  EXPECT_NE(edges[1], edges[2]);  // same fields, other label
  // A weight JSON cannot hold is not written at all.
  EXPECT_EQ(fields::encode(Edge(ImpactsEdgePayload{"x", "a", "b", std::nan(""), "c", "u"})), std::nullopt);
}

TEST(GraphRecords, LifeMapDataNeedsBothListsAndFailsAsAWhole) {
  // A minimal valid node and an edge running from it to itself, so a failing row fails because of
  // its lists and not because of these parts.
  const std::string node = object(R"("kind":"entity","id":"e","name":"E")");
  const std::string edge = R"({"label":"has","id":"x","from_id":"e","to_id":"e",)" + kTimes + "}";
  struct Case {
    std::string json;
    bool reads;
  };
  // Unknown keys are accepted, but a missing or null list is not. One bad element rejects
  // everything: in the row with two nodes, the valid first one is not returned on its own. The
  // first row is decoded again below and must stay first.
  const Case cases[] = {
      {R"({"nodes":[)" + node + R"(],"edges":[)" + edge + "]}", true},
      {R"({"nodes":[],"edges":[],"more":1})", true},
      {R"({"nodes":[)" + node + "]}", false},
      {R"({"nodes":null,"edges":[]})", false},
      {R"({"nodes":[)" + node + R"(,{"kind":"entry","id":"n","name":"N"}],"edges":[]})", false},
      {R"({"nodes":[],"edges":[{"label":"likes"}]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeRecord<LifeMapData>(c.json).has_value(), c.reads) << c.json;

  auto data = decodeRecord<LifeMapData>(cases[0].json);
  ASSERT_TRUE(data);
  // Compares a decode result directly with a value, so a failed decode also counts as a
  // difference.
  EXPECT_EQ(decodeRecord<LifeMapData>(*fields::encode(*data)), *data);
  EXPECT_TRUE(fields::encode(*data)->starts_with(R"({"nodes":[{"kind":"entity")"));

  // GraphData needs a third list, entries. The entry here has just an id, a type and content, and
  // that is enough to decode it. Without the list the decode fails, as the last check shows.
  auto graph = decodeRecord<GraphData>(R"({"nodes":[],"entries":[{"id":"n","entry_type":"note","content":"c"}],"edges":[]})");
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->entries.at(0).entry_type, "note");
  EXPECT_FALSE(decodeRecord<GraphData>(R"({"nodes":[],"edges":[]})"));
}

}  // namespace
