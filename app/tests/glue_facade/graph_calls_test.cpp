// The graph calls against scripted answers: what reaches the core, the lines and failure values.
#include "Services/Glue/Core/Graph.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::FacadeTest;
using facade_test::answer;
using Lines = std::vector<std::string>;

const std::string kEntity = R"({"kind":"entity","id":"e","name":"E","created_at":"c","updated_at":"u"})";
// The edge leads from the entity to itself, so a single node is enough to build an answer with
// edges.
const std::string kHas = R"({"label":"has","id":"x","from_id":"e","to_id":"e","created_at":"c","updated_at":"u"})";

class GraphCalls : public FacadeTest {};

TEST_F(GraphCalls, GetNodesPassesFiltersAsOneObjectOfStrings) {
  struct Case {
    std::optional<TextMap> filters;
    std::optional<std::string> sent;
  };
  // No filters are sent as NULL and an empty map as "{}". Quotes and backslashes in a value are
  // escaped, while other characters such as ä and the apostrophe go through unchanged, so whatever
  // a value holds stays inside its JSON string.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {TextMap{}, "{}"},
      {TextMap{{"name", "x"}}, R"({"name":"x"})"},
      {TextMap{{"name", "a\"b\\c ä' OR 1=1"}}, R"({"name":"a\"b\\c ä' OR 1=1"})"},
      {TextMap{{"name", "\xc3"}}, std::nullopt},  // not UTF-8: sent without filters
  };
  for (const Case& c : cases) {
    // Starts each case with an empty record, so exactly one call is expected.
    glue_fake::reset();
    glue_fake::script("glue_get_nodes", answer("[" + kEntity + "]"));
    auto nodes = getNodes("entity", c.filters);
    ASSERT_TRUE(nodes.has_value());
    EXPECT_EQ(nodes->size(), 1u);
    const auto sent = glue_fake::calls_of("glue_get_nodes");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args[0], "entity");
    EXPECT_EQ(sent[0].args[1], c.sent);
  }
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(GraphCalls, ReadingCallsFailWithTheirOwnLines) {
  struct Case {
    std::string function;
    // The four calls return different types; wrapping each as a yes or no lets one table hold
    // them.
    std::function<bool()> call;  // true when the call gave its value
    std::string decodeLine;
  };
  const Case cases[] = {
      {"glue_get_nodes", [] { return getNodes("entity").has_value(); }, "[GlueService] Failed to decode nodes: "},
      {"glue_get_node_edges", [] { return getNodeEdges("e", "both").has_value(); },
       "[GlueService] Failed to decode node edges: "},
      {"glue_get_lifemap_data", [] { return getLifeMapData().has_value(); },
       "[GlueService] Failed to decode LifeMapData: "},
      {"glue_get_node", [] { return getNode("e").has_value(); }, "[GlueService] Failed to decode node: "},
  };
  // Each function is called twice: first with NULL and an error, then with an answer that cannot
  // be read. Both must fail, each with one line, and the second line must name what was being
  // decoded.
  for (const Case& c : cases) {
    glue_fake::reset();
    glue_fake::script(c.function, answer(std::nullopt, 0, c.function + " failed: store gone"));
    EXPECT_FALSE(c.call()) << c.function;
    // The function name appears twice: once from the facade's prefix and once from the start of
    // the core's text.
    EXPECT_EQ(take_lines(), Lines{"[GlueService] " + c.function + " failed: " + c.function + " failed: store gone"});
    // One element of another kind fails the whole answer.
    glue_fake::script(c.function, answer(R"([{"kind":"entry","id":"n"}])"));
    EXPECT_FALSE(c.call()) << c.function;
    const Lines lines = take_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.decodeLine)) << lines[0];
  }
}

TEST_F(GraphCalls, LifeMapDataWithoutEdgesIsNone) {
  // The nodes are valid, so only the absent edges can cause the failure; a missing list is not
  // read as an empty one.
  glue_fake::script("glue_get_lifemap_data", answer(R"({"nodes":[)" + kEntity + "]}"));
  auto data = getLifeMapData();
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().kind, FailureKind::Decode);
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to decode LifeMapData: missing field `edges`")) << lines[0];

  // The same nodes with the edges added now decode, which confirms that the missing key was the
  // cause.
  glue_fake::script("glue_get_lifemap_data", answer(R"({"nodes":[)" + kEntity + R"(],"edges":[)" + kHas + "]}"));
  data = getLifeMapData();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->nodes.at(0).id(), "e");
  EXPECT_EQ(data->edges.at(0).label(), "has");
}

TEST_F(GraphCalls, AMissingNodeIsNoneWithoutALine) {
  // Nothing is scripted for the next call, so it gets NULL. The old error must not be taken for
  // its own, or a node that does not exist would be reported as a failure.
  glue_fake::set_last_error("an older failure of this thread");
  auto node = getNode("nobody");
  ASSERT_TRUE(node.has_value());
  // The call succeeded and the inner value is empty: that is how "no such node" differs from a
  // failed read.
  EXPECT_EQ(*node, std::nullopt);
  EXPECT_EQ(take_lines(), Lines{});

  glue_fake::script("glue_get_node", answer(kEntity));
  node = getNode("e");
  ASSERT_TRUE(node.has_value() && node->has_value());
  EXPECT_EQ((*node)->name(), "E");
}

TEST_F(GraphCalls, EdgesPassDirectionAndLabelOrNull) {
  // Two answers are queued, and the two calls below use them in this order: one edge, then none.
  glue_fake::script("glue_get_node_edges", answer("[" + kHas + "]"));
  glue_fake::script("glue_get_node_edges", answer("[]"));
  EXPECT_EQ(getNodeEdges("e", "from").value_or(std::vector<Edge>{}).size(), 1u);
  EXPECT_EQ(getNodeEdges("e", "to", "about").value_or(std::vector<Edge>{}).size(), 0u);
  const auto sent = glue_fake::calls_of("glue_get_node_edges");
  ASSERT_EQ(sent.size(), 2u);
  // A label that was not given goes out as NULL and not as an empty text.
  EXPECT_EQ(sent[0].args, (std::vector<std::optional<std::string>>{"e", "from", std::nullopt}));
  EXPECT_EQ(sent[1].args, (std::vector<std::optional<std::string>>{"e", "to", "about"}));
}

// A write reports a status: 0 for success, the core's code if it refused, or kFieldsEncodeFailed
// if the fields never became JSON.
TEST_F(GraphCalls, WritesGiveTheCoreCodeOrTwoForFieldsThatCannotBeWritten) {
  glue_fake::script("glue_create_node", answer(std::nullopt, 0));
  EXPECT_EQ(statusCode(createNode({{"id", "n\"1"}, {"kind", "entity"}, {"name", "ä\\"}})), 0);
  // The quote and the backslash are escaped, and ä stays as it is.
  EXPECT_EQ(glue_fake::calls_of("glue_create_node").at(0).args[0], R"({"id":"n\"1","kind":"entity","name":"ä\\"})");
  EXPECT_EQ(take_lines(), Lines{});

  glue_fake::script("glue_create_node", answer(std::nullopt, 6, "glue_create_node: missing required field 'id'"));
  // A missing id is not checked by the facade; the fields are sent, and the core's code 6 comes
  // back unchanged.
  EXPECT_EQ(statusCode(createNode({{"kind", "entity"}})), 6);
  EXPECT_EQ(take_lines(), Lines{"[GlueService] glue_create_node failed: glue_create_node: missing required field 'id'"});

  // The byte 0xFF is not valid UTF-8, so encoding fails and the core is not called. Create and
  // update have different lines for it.
  EXPECT_EQ(statusCode(createNode({{"name", "\xff"}})), kFieldsEncodeFailed);
  EXPECT_EQ(statusCode(updateNode("n", {{"name", "\xff"}})), kFieldsEncodeFailed);
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] Failed to encode node fields JSON",
                                 "[GlueService] Failed to encode node update JSON"}));
  // The two creates are the accepted one and the one refused with 6; the failed encodings added no
  // call to either function.
  EXPECT_EQ(glue_fake::calls_of("glue_create_node").size(), 2u);
  EXPECT_TRUE(glue_fake::calls_of("glue_update_node").empty());

  glue_fake::script("glue_update_node", answer(std::nullopt, 0));
  EXPECT_EQ(statusCode(updateNode("n", {{"name", "N"}})), 0);
  EXPECT_EQ(glue_fake::calls_of("glue_update_node").at(0).args,
            (std::vector<std::optional<std::string>>{"n", R"({"name":"N"})"}));

  glue_fake::script("glue_delete_node", answer(std::nullopt, 3, "glue_delete_node failed: no such node"));
  EXPECT_EQ(statusCode(deleteNode("gone")), 3);
  EXPECT_EQ(take_lines(), Lines{"[GlueService] glue_delete_node failed: glue_delete_node failed: no such node"});
}

// The graph keeps "phase" as an integer: a write sends a phase whose whole text is an integer as
// that number (any other text as it is, for the core to refuse); a filter keeps it as text, which
// the core reads itself.
TEST_F(GraphCalls, NodeWritesSendAnIntegerPhaseAsANumber) {
  struct Case {
    std::string phase;
    std::string sent;  // the phase as the core gets it
  };
  // Only text that is an integer from its first character to its last loses its quotes. " 1",
  // "1.0" and the empty text stay strings, and so does the twenty-digit number, which is too large
  // for a 64-bit integer.
  const Case cases[] = {
      {"1", "1"},          {"-1", "-1"},         {"7", "7"},   {"soon", R"("soon")"}, {" 1", R"(" 1")"},
      {"1.0", R"("1.0")"}, {"", R"("")"}, {"99999999999999999999", R"("99999999999999999999")"},
  };
  for (const Case& c : cases) {
    glue_fake::reset();
    EXPECT_EQ(statusCode(createNode({{"id", "a"}, {"kind", "action"}, {"phase", c.phase}})), 0);
    EXPECT_EQ(statusCode(updateNode("a", {{"phase", c.phase}})), 0);
    EXPECT_EQ(glue_fake::calls_of("glue_create_node").at(0).args[0], R"({"id":"a","kind":"action","phase":)" + c.sent + "}");
    EXPECT_EQ(glue_fake::calls_of("glue_update_node").at(0).args[1], R"({"phase":)" + c.sent + "}");
  }
  // Other fields stay text whatever they hold.
  glue_fake::reset();
  // The conversion depends on the field name: a name of "1" keeps its quotes, though the same text
  // as a phase would be sent as a number.
  EXPECT_EQ(statusCode(updateNode("a", {{"name", "1"}})), 0);
  EXPECT_EQ(glue_fake::calls_of("glue_update_node").at(0).args[1], R"({"name":"1"})");
  glue_fake::script("glue_get_nodes", answer("[]"));
  // Filters are a map of texts and skip the conversion used for writes, so the phase is sent as
  // "1" in quotes.
  EXPECT_TRUE(getNodes("action", TextMap{{"phase", "1"}}).has_value());
  EXPECT_EQ(glue_fake::calls_of("glue_get_nodes").at(0).args[1], R"({"phase":"1"})");
  // Covers all the writes above: a phase that stays text is no failure for the facade and prints
  // nothing.
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
