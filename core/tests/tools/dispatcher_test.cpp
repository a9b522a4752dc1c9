// The tool list (golden definitions, order) and the dispatcher's argument reading: no arguments,
// arguments that are no object, wrong types, names that differ in case or blanks, nesting.
#include <fstream>
#include <sstream>

#include "core/tools/args.hpp"
#include "tools_support.hpp"

namespace core_tools_test {

namespace {

using namespace tools_test;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. The stream state is not checked, so a path that
// cannot be opened gives an empty string; callers that need the difference must test for the file
// themselves.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One file per tool, named after it: the definition of kivo_list is looked up as
// golden/kivo_list.json.
const fs::path kGolden = fs::path(KIVO_SOURCE_DIR) / "core" / "tests" / "tools" / "golden";

// Compares serialized text rather than parsed values, so a changed key order in a definition fails
// here just as a changed value does.
TEST(ToolList, DefinitionsEqualTheGoldenFiles) {
  int checked = 0;
  for (const auto& def : kivo::tools::all_tools()) {
    const fs::path file = kGolden / (def.name + ".json");
    if (def.name == "kivo_store_content") continue;  // the content store's own definition
    // Stops the test at a missing file and names the tool. Going on would hand an empty string to
    // Json::parse, which throws without saying which tool was meant.
    ASSERT_TRUE(fs::exists(file)) << def.name;
    // The golden file is pretty for reading; the wire form is compact, byte for byte.
    const std::string expected = Json::parse(read_file(file)).dump();
    EXPECT_EQ(kivo::mcp_server::to_compact_text(kivo::mcp_server::to_json(def)), expected) << def.name;
    // Counts only real comparisons; the skipped content tool does not get this far.
    ++checked;
  }
  // Keeps the loop from passing with nothing compared, for instance when all_tools() is empty. The
  // ten tools required by the order test, less kivo_store_content, give the nine.
  EXPECT_GE(checked, 9);
}

TEST(ToolList, FollowsTheFixedOrderOfTheTwentyThreeTools) {
  const std::vector<std::string> expected_order = {
      "kivo_list",          "kivo_get",         "kivo_create",      "kivo_update",      "kivo_delete",
      "kivo_prioritize",    "kivo_overview",    "kivo_recent",      "kivo_search",      "kivo_add_edge",
      "kivo_set_activation", "kivo_update_edge", "kivo_delete_edge", "kivo_get_edges",  "kivo_get_blockers",
      "kivo_store_content", "kivo_create_move", "kivo_get_move",    "kivo_list_moves",  "kivo_make_move",
      "kivo_update_move",   "kivo_delete_move", "kivo_link"};
  // Must be an ASSERT: the loop below indexes the table up to 22, and a shorter table would be
  // read past its end.
  ASSERT_EQ(std::size(kivo::tools::kToolOrder), 23u);
  for (size_t i = 0; i < 23; ++i) EXPECT_EQ(kivo::tools::kToolOrder[i], expected_order[i]);

  // Every tool built so far, in that order, each once; this issue's ten at least.
  std::vector<std::string> names;
  for (const auto& d : kivo::tools::all_tools()) names.push_back(d.name);
  // Rebuilds the list by walking the expected order and keeping the names that are present. It
  // equals names only if these are in order, known and unrepeated: {kivo_get, kivo_list} would be
  // rebuilt as {kivo_list, kivo_get}, and a name listed twice or missing from the expected order
  // would make names the longer of the two.
  std::vector<std::string> in_order;
  for (const auto& n : expected_order)
    if (std::find(names.begin(), names.end(), n) != names.end()) in_order.push_back(n);
  EXPECT_EQ(names, in_order);
  for (const char* n : {"kivo_list", "kivo_get", "kivo_create", "kivo_update", "kivo_delete", "kivo_add_edge", "kivo_update_edge",
                        "kivo_delete_edge", "kivo_get_edges", "kivo_store_content"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  EXPECT_EQ(names.front(), "kivo_list");
}

// Adds nothing to GraphFixture; it only groups these tests under a name of their own.
class Dispatcher : public GraphFixture {};

// Pins the exact text of each refusal and, where several things are wrong at once, which one is
// reported. With {"entity_type": "task"} kivo_update lacks id and data too, yet the unknown type
// is what the caller hears about.
TEST_F(Dispatcher, ArgumentReadingTable) {
  struct Case {
    const char* tool;
    const char* arguments;  // "" for none
    const char* error;
  };
  // A field of the wrong type reads as absent, not as a type error: "id": 42 and "entity_type":
  // null both give "Missing required field". Arguments that are no object behave like no
  // arguments. Field names, entity types and tool names must match exactly, down to case and a
  // trailing blank.
  const Case cases[] = {
      {"kivo_get", "", "Missing required field: entity_type"},
      {"kivo_get", "[]", "Missing required field: entity_type"},
      {"kivo_get", R"(["entity_type", "action"])", "Missing required field: entity_type"},
      {"kivo_get", R"("action")", "Missing required field: entity_type"},
      {"kivo_get", "7", "Missing required field: entity_type"},
      {"kivo_get", R"({"entity_type": "action", "id": 42})", "Missing required field: id"},
      {"kivo_get", R"({"entity_type": null, "id": "a"})", "Missing required field: entity_type"},
      {"kivo_get", R"({"Entity_Type": "action", "id": "a"})", "Missing required field: entity_type"},
      {"kivo_list", R"({"entity_type": "Action"})", "Unknown entity type: Action"},
      {"kivo_update", R"({"entity_type": "task"})", "Unknown entity type: task"},
      {"kivo_update", R"({"entity_type": "action", "id": "a"})", "Missing required field: data"},
      {"kivo_create", R"({"entity_type": "action"})", "Missing required field: data"},
      {"kivo_add_edge", R"({"to_id": "b", "edge_type": "has"})", "Missing required field: from_id"},
      {"kivo_add_edge", R"({"from_id": "a", "edge_type": "has"})", "Missing required field: to_id"},
      {"kivo_add_edge", R"({"from_id": "a", "to_id": "b", "edge_type": 3})", "Missing required field: edge_type"},
      {"kivo_update_edge", R"({"data": {}})", "Missing required field: edge_id"},
      {"kivo_update_edge", R"({"edge_id": "e"})", "Missing required field: data"},
      {"kivo_delete_edge", "{}", "Missing required field: edge_id"},
      {"kivo_get_edges", R"({"node_id": true})", "Missing required field: node_id"},
      {"KIVO_LIST", R"({"entity_type": "action"})", "Unknown tool: KIVO_LIST"},
      {"kivo_list ", R"({"entity_type": "action"})", "Unknown tool: kivo_list "},
      {"", "", "Unknown tool: "},
      {"kivo", "", "Unknown tool: kivo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails(c.tool, c.arguments), c.error) << c.tool << " " << c.arguments;
  }
  EXPECT_EQ(events(), 0);
}

TEST_F(Dispatcher, RequiredFieldsAreCheckedBeforeTheLock) {
  // A poisoned lock answers every call that reaches the graph, but not those refused first.
  poison();
  // This call and the next differ only in the id. Without it the answer names the field, with it
  // the call gets as far as the poisoned lock, which shows the order of the two checks.
  EXPECT_EQ(fails("kivo_get", R"({"entity_type": "action"})"), "Missing required field: id");
  EXPECT_EQ(fails("kivo_get", R"({"entity_type": "action", "id": "a"})"), "Database lock error");
  EXPECT_EQ(fails("kivo_create", R"({"entity_type": "action", "data": {"id": "a", "name": "A"}})"), "Database lock error");
  EXPECT_EQ(fails("kivo_list", R"({"entity_type": "action"})"), "Database lock error");
  EXPECT_EQ(fails("kivo_add_edge", R"({"from_id": "a", "to_id": "b", "edge_type": "has"})"), "Database lock error");
  EXPECT_EQ(events(), 0);
  // The content tool takes no graph lock.
  fs::create_directories(dir_ / "notes");
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before the tool opens it.
  std::ofstream(dir_ / "notes" / "a.txt") << "hello";
  auto stored = call("kivo_store_content", Json{{"path", (dir_ / "notes" / "a.txt").string()}}.dump());
  EXPECT_FALSE(is_error(stored)) << text_of(stored);
}

TEST_F(Dispatcher, ArgumentsNestedTooDeeplyAreRefusedBeforeAnyWalk) {
  // Deep enough to exhaust the stack of any recursive copy or walk.
  Json deep = Json::array();
  // Each round moves the nest built so far into a new one-element array. Copying it instead would
  // recurse through the whole nest and overflow the stack in the test itself.
  for (int i = 0; i < 200000; ++i) deep = Json::array({std::move(deep)});
  ToolCallRequest req{"kivo_create", Json{{"entity_type", "action"}}};
  (*req.arguments)["data"] = std::move(deep);
  // Calls the handler directly with a request built in memory and moved in, so neither a parser
  // nor a copy meets the nest before the handler's own check does.
  auto r = kivo::tools::handle_tool_call(std::nullopt, std::nullopt, context_, std::move(req));
  EXPECT_EQ(text_of(r), "Arguments nest arrays and objects too deeply (at most 127 levels)");
  EXPECT_TRUE(is_error(r));

  // The strict reader's own limit: 127 levels pass, 128 do not.
  EXPECT_FALSE(kivo::tools::args::nests_too_deep(Json::parse(std::string(127, '[') + std::string(127, ']')), 128));
  // The second argument is the first depth refused, not the last one allowed. A bare number, as in
  // the next check, has no nesting at all.
  EXPECT_TRUE(kivo::tools::args::nests_too_deep(Json::parse(std::string(128, '[') + std::string(128, ']')), 128));
  EXPECT_FALSE(kivo::tools::args::nests_too_deep(Json(5), 128));
}

// The readers return nullopt for a value of another type instead of converting it, so a caller
// cannot tell a wrong type from a missing field.
TEST(Args, TypedFieldsCountOnlyWithTheirType) {
  const Json a = Json::parse(R"({"s": "x", "e": "", "n": 5, "neg": -5, "f": 2.5, "exp": 1e3, "big": 18446744073709551615,
                                 "b": true, "z": null})");
  using namespace kivo::tools::args;
  EXPECT_EQ(text(a, "s"), "x");
  // An empty string is a value, distinct from an absent field.
  EXPECT_EQ(text(a, "e"), "");
  EXPECT_EQ(text(a, "n"), std::nullopt);
  EXPECT_EQ(i64(a, "n"), 5);
  EXPECT_EQ(i64(a, "neg"), -5);
  EXPECT_EQ(i64(a, "f"), std::nullopt);
  // 1e3 is a whole number by value, but the exponent makes the parser store it as floating point,
  // so it does not count as an integer.
  EXPECT_EQ(i64(a, "exp"), std::nullopt);
  // 18446744073709551615 is the largest unsigned 64-bit value. It is beyond the signed range, so
  // i64 refuses it rather than wrapping to -1, while u64 returns it unchanged.
  EXPECT_EQ(i64(a, "big"), std::nullopt);
  EXPECT_EQ(u64(a, "big"), 18446744073709551615ull);
  EXPECT_EQ(u64(a, "neg"), std::nullopt);
  EXPECT_EQ(boolean(a, "b"), true);
  EXPECT_EQ(boolean(a, "n"), std::nullopt);
  EXPECT_EQ(text(a, "z"), std::nullopt);
  EXPECT_EQ(text(Json::array({"s"}), "s"), std::nullopt);
  // field_map takes the value itself; the name passed along serves the error text. The text names
  // the type found and, for a string, quotes its content.
  EXPECT_EQ(field_map(Json::array(), "data").error(), "data must be an object: invalid type: sequence, expected a map");
  EXPECT_EQ(field_map(Json(nullptr), "filters").error(), "filters must be an object: invalid type: null, expected a map");
  EXPECT_EQ(field_map(Json("x"), "data").error(), "data must be an object: invalid type: string \"x\", expected a map");
}

}  // namespace

}  // namespace core_tools_test
