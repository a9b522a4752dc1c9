// The move tools through the dispatcher, on a real graph directory and a real content folder.
#include <algorithm>

#include "core/content/storage.hpp"
#include "core/moves/engine.hpp"
#include "vinrow/graph.hpp"
#include "tools_support.hpp"

namespace tools_test {
namespace {

// Already escaped, because the tests paste it between the quotes of a JSON argument: the tool
// receives blocks as text holding JSON, not as an array.
const char* const kBlocks = R"([{\"type\":\"text\",\"content\":\"Approve?\"}])";

class MoveTools : public GraphFixture {
 protected:
  ToolCallResult call_as(const std::string& agent, const std::string& name, const std::string& arguments) {
    ToolCallRequest req{name, Json::parse(arguments)};
    return kivo::tools::handle_tool_call(agent, std::nullopt, context_, std::move(req));
  }
  // Stores a move with no agent. The extra text is pasted before the closing brace, so it must
  // start with a comma.
  void create(const std::string& id, const std::string& extra = "") {
    ok("kivo_create_move", fmt::format(R"({{"id":"{}","title":"T","lede":"L","context":"C","blocks":"{}"{}}})", id, kBlocks, extra));
  }
  std::vector<std::string> listed(const std::string& arguments) {
    std::vector<std::string> ids;
    const Json answer = structured("kivo_list_moves", arguments);
    for (const auto& m : answer["items"]) ids.push_back(m["id"]);
    return ids;
  }
  // Runs without an agent, so it suits moves made without one; a move owned by an agent is updated
  // through call_as.
  void set_status(const std::string& id, const std::string& status) {
    ok("kivo_update_move", fmt::format(R"({{"id":"{}","status":"{}"}})", id, status));
  }
};

TEST_F(MoveTools, CreateWithAndWithoutAgent) {
  auto r = call_as("agent-7", "kivo_create_move",
                   fmt::format(R"({{"id":"m1","title":"T","lede":"L","context":"C","blocks":"{}"}})", kBlocks));
  ASSERT_FALSE(is_error(r)) << text_of(r);
  EXPECT_EQ(text_of(r), R"({"success":true,"id":"m1","agent_id":"agent-7"})");
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(last_payload(), R"({"type":"move_created","data":{"move_id":"m1","agent_id":"agent-7"}})");

  create("m2");
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(last_payload(), R"({"type":"move_created","data":{"move_id":"m2","agent_id":null}})");
  Json got = structured("kivo_get_move", R"({"id":"m2"})");
  EXPECT_TRUE(got["move"]["agent_id"].is_null());
  EXPECT_EQ(got["move"]["status"], "pending");
  EXPECT_EQ(got["move"]["blocks"], R"([{"type":"text","content":"Approve?"}])");
  // The count catches a field added to the answer, null or not, that no check here names.
  EXPECT_EQ(got["move"].size(), 11u);
  EXPECT_EQ(got["subjects"], Json::array());
}

// An agent copies the example of the tool's description: it must be a call the tool accepts (its
// node to link to exists here, as the example assumes).
TEST_F(MoveTools, TheCreateExampleIsAccepted) {
  std::string description;
  for (const auto& d : kivo::tools::all_tools())
    if (d.name == "kivo_create_move") description = kivo::mcp_server::to_json(d)["description"];
  const std::string fence = "```json\n";
  const auto from = description.find(fence);
  ASSERT_NE(from, std::string::npos);
  // The search starts past the opening fence, whose own backticks would otherwise match as the
  // closing one.
  const auto to = description.find("```", from + fence.size());
  ASSERT_NE(to, std::string::npos);
  const Json example = Json::parse(description.substr(from + fence.size(), to - from - fence.size()));
  // The example's link_to names this node; a changed example needs the same change here and in the
  // move id read back below.
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"action-ship-777","name":"Ship 777"}})");
  ok("kivo_create_move", example.dump());
  EXPECT_EQ(structured("kivo_get_move", R"({"id":"move-20260219-01"})")["move"]["blocks"], example["blocks"]);
}

TEST_F(MoveTools, CreateRefusals) {
  EXPECT_EQ(fails("kivo_create_move", R"({"id":"m","lede":"L","context":"C","blocks":"[]"})"), "Missing required field: title");
  // A field of the wrong type is reported as missing, the same as an absent one.
  EXPECT_EQ(fails("kivo_create_move", R"({"id":"m","title":5,"lede":"L","context":"C","blocks":"[]"})"), "Missing required field: title");
  EXPECT_EQ(fails("kivo_create_move", R"({"id":"m","title":"T","lede":"L","context":"C"})"), "Missing required field: blocks");
  EXPECT_EQ(fails("kivo_create_move", R"({"id":"m","title":"T","lede":"L","context":"C","blocks":"[{\"type\":\"text\"}]"})"),
            "Invalid blocks: Block 0: Block type 'text' requires field 'content' which is missing");
  // Text that is no array at all is also reported under Block 0, as here for an empty object.
  EXPECT_EQ(fails("kivo_create_move", R"({"id":"m","title":"T","lede":"L","context":"C","blocks":"{}"})"),
            "Invalid blocks: Block 0: Invalid blocks JSON: invalid type: map, expected a sequence at line 1 column 0");
  // The command is checked against the allowed list when the move is created, so the whole move is
  // refused, not just its callback.
  const std::string cli = R"([{\"type\":\"confirmation\",\"message\":\"Go?\",\"on_response\":{\"mode\":\"immediate\",)"
                          R"(\"callback\":{\"type\":\"cli\",\"command\":\"keychain.get\",\"payload_template\":{}}}}])";
  EXPECT_EQ(fails("kivo_create_move", R"({"id":"m","title":"T","lede":"L","context":"C","blocks":")" + cli + "\"}"),
            "Invalid blocks: Block 0: Field 'on_response.callback.command' must be one of: navigate.widget, navigate.party, "
            "navigate.attic (got 'keychain.get')");
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"action-1","name":"Ship","phase":0}})");
  // Creating the node fired an event; clearing the recorder lets the zero below count the refused
  // move alone.
  recorder_reset();
  // Moves share their ids with other nodes: an action's id is taken for a move too.
  EXPECT_EQ(fails("kivo_create_move", fmt::format(R"({{"id":"action-1","title":"T","lede":"L","context":"C","blocks":"{}"}})", kBlocks)),
            "Failed to create move: Already exists: ID 'action-1' already exists");
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(listed("{}"), std::vector<std::string>{});
}

TEST_F(MoveTools, ContentReferencesAreCheckedInTheStore) {
  auto stored = kivo::content::storage::store_bytes(context_.data_dir, "image bytes", "png");
  ASSERT_TRUE(stored);
  auto blocks_with = [](const std::string& ref) {
    return fmt::format(R"([{{\"type\":\"image\",\"ref\":\"{}\"}}])", ref);
  };
  ok("kivo_create_move", fmt::format(R"({{"id":"m","title":"T","lede":"L","context":"C","blocks":"{}"}})", blocks_with(stored->uri)));
  EXPECT_EQ(fails("kivo_create_move", fmt::format(R"({{"id":"n","title":"T","lede":"L","context":"C","blocks":"{}"}})",
                                                  blocks_with("kivo://content/../../etc/passwd"))),
            "Invalid blocks: Block 0: Content reference 'kivo://content/../../etc/passwd' not found");
}

TEST_F(MoveTools, SizeWarningAndRefusal) {
  // 1,100,000 characters divided by 1,048,576 give about 1.049, shown as 1.0MB; a megabyte of
  // 1,000,000 bytes would show 1.1MB.
  const std::string big(1100000, 'x');
  const std::string blocks = R"([{\"type\":\"text\",\"content\":\")" + big + R"(\"}])";
  auto r = call("kivo_create_move", R"({"id":"big","title":"T","lede":"L","context":"C","blocks":")" + blocks + "\"}");
  ASSERT_FALSE(is_error(r)) << text_of(r).substr(0, 200);
  EXPECT_EQ((*r.structured_content)["warning"], "Field 'blocks' is unusually large (1.0MB). Consider using content references for large data.");
  auto u = structured("kivo_update_move", R"({"id":"big","blocks":")" + blocks + "\"}");
  EXPECT_EQ(u["warning"], "Field 'blocks' is unusually large (1.0MB). Consider using content references for large data.");

  // 10 times 1,048,576 is 10,485,760, so this is one byte over the limit. The text isn't JSON
  // either: the size message shows that the size is checked before the blocks are parsed.
  const std::string huge(10485761, 'x');
  EXPECT_EQ(fails("kivo_create_move", R"({"id":"huge","title":"T","lede":"L","context":"C","blocks":")" + huge + "\"}"),
            "Field 'blocks' is too large (10.0MB). Maximum allowed is 10MB. Use content references (kivo://content/...) for binary data.");
  EXPECT_EQ(listed("{}"), std::vector<std::string>{"big"});
}

// A link_to that names no node: the move is created without the link and the call says so, so an
// agent does not propose it again (which the taken id would refuse).
TEST_F(MoveTools, LinkToMissingCreatesTheMoveWithAWarning) {
  const auto create_linked = [&](const std::string& id, const std::string& blocks) {
    return structured("kivo_create_move",
                      fmt::format(R"({{"id":"{}","title":"T","lede":"L","context":"C","blocks":"{}","link_to":"nope"}})", id, blocks));
  };
  EXPECT_EQ(create_linked("m", kBlocks).dump(),
            R"({"success":true,"id":"m","agent_id":null,"warning":"Move created but linking failed: Not found: Target node 'nope' not found"})");
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(last_payload(), R"({"type":"move_created","data":{"move_id":"m","agent_id":null}})");
  EXPECT_EQ(structured("kivo_get_move", R"({"id":"m"})")["subjects"], Json::array());
  // The agent's retry is told the id is taken; the move is there once.
  EXPECT_EQ(fails("kivo_create_move", fmt::format(R"({{"id":"m","title":"T","lede":"L","context":"C","blocks":"{}"}})", kBlocks)),
            "Failed to create move: Already exists: ID 'm' already exists");
  EXPECT_EQ(listed("{}"), std::vector<std::string>{"m"});
  // With a size warning too, the call gives both, a line each.
  const std::string big = R"([{\"type\":\"text\",\"content\":\")" + std::string(1100000, 'x') + R"(\"}])";
  // The size warning comes first and a newline joins the two, so a caller splitting on lines gets
  // one warning per line.
  EXPECT_EQ(create_linked("big", big)["warning"],
            "Field 'blocks' is unusually large (1.0MB). Consider using content references for large data.\n"
            "Move created but linking failed: Not found: Target node 'nope' not found");

  // A link_to that is no text links nothing.
  create("n", R"(,"link_to":5)");
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"action-1","name":"Ship","phase":0}})");
  create("o", R"(,"link_to":"action-1")");
  // The text link_to takes effect here, so the empty subjects of n below come from its number, not
  // from linking that never works.
  EXPECT_EQ(structured("kivo_get_move", R"({"id":"o"})")["subjects"], Json::parse(R"([{"type":"ACTION","id":"action-1"}])"));
  EXPECT_EQ(structured("kivo_get_move", R"({"id":"n"})")["subjects"], Json::array());
}

TEST_F(MoveTools, GetMisses) {
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"action-1","name":"Ship","phase":0}})");
  // The id exists but belongs to an action, and the answer is the same as for an unknown id.
  EXPECT_EQ(fails("kivo_get_move", R"({"id":"action-1"})"), "Move not found: action-1");
  EXPECT_EQ(fails("kivo_get_move", R"({"id":5})"), "Missing required field: id");
  EXPECT_EQ(structured("kivo_list_moves", "{}"), Json::parse(R"({"items":[]})"));
}

// Pins which filter picks the source of the list. Moves a1 and a2 belong to ag and are linked to
// nothing; x1 and x2 have no agent and are linked to action-1; a2 and x2 are held. An agent comes
// before a subject, and a subject before a status.
TEST_F(MoveTools, ListSourceRules) {
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"action-1","name":"Ship","phase":0}})");
  ASSERT_FALSE(is_error(call_as("ag", "kivo_create_move",
                                fmt::format(R"({{"id":"a1","title":"T","lede":"L","context":"C","blocks":"{}"}})", kBlocks))));
  ASSERT_FALSE(is_error(call_as("ag", "kivo_create_move",
                                fmt::format(R"({{"id":"a2","title":"T","lede":"L","context":"C","blocks":"{}"}})", kBlocks))));
  create("x1", R"(,"link_to":"action-1")");
  create("x2", R"(,"link_to":"action-1")");
  // Each move's status set by its own agent (a2 is ag's).
  ASSERT_FALSE(is_error(call_as("ag", "kivo_update_move", R"({"id":"a2","status":"held"})")));
  set_status("x2", "held");
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };

  // Neither a1 nor a2 is about action-1, so with agent_id given the subject filter is ignored,
  // while a status still narrows the list, as the next check shows.
  EXPECT_EQ(sorted(listed(R"({"agent_id":"ag","about_type":"action","about_id":"action-1"})")), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(listed(R"({"agent_id":"ag","status":"held"})"), std::vector<std::string>{"a2"});
  // With a subject the status is ignored: x2 is held and still listed for pending.
  EXPECT_EQ(sorted(listed(R"({"about_type":"action","about_id":"action-1","status":"pending"})")), (std::vector<std::string>{"x1", "x2"}));
  EXPECT_EQ(sorted(listed(R"({"about_type":"ACTION","about_id":"action-1"})")), (std::vector<std::string>{"x1", "x2"}));
  // A subject needs both type and id; with one of them alone the filter is dropped and all four
  // moves come back.
  EXPECT_EQ(listed(R"({"about_type":"action"})").size(), 4u);
  EXPECT_EQ(listed(R"({"about_id":"action-1"})").size(), 4u);
  EXPECT_EQ(sorted(listed(R"({"status":"held"})")), (std::vector<std::string>{"a2", "x2"}));
  EXPECT_EQ(listed(R"({"status":7})").size(), 4u);
  EXPECT_EQ(fails("kivo_list_moves", R"({"about_type":"move","about_id":"a1"})"),
            "Database error: Invalid argument: Invalid node type 'move'");
}

TEST_F(MoveTools, UpdateRefusalsAndStatus) {
  create("m");
  // The whole answer is kept, so the comparisons below also catch a changed timestamp or subject.
  const Json before = structured("kivo_get_move", R"({"id":"m"})");
  // Naming no field to change is a success that changes nothing, yet an unknown id is still
  // refused.
  EXPECT_EQ(ok("kivo_update_move", R"({"id":"m"})"), R"({"success":true,"id":"m"})");
  EXPECT_EQ(structured("kivo_get_move", R"({"id":"m"})"), before);
  EXPECT_EQ(fails("kivo_update_move", R"({"id":"x"})"), "Failed to update move: Not found: Move 'x' not found");
  EXPECT_EQ(fails("kivo_update_move", R"({"id":"m","blocks":"[1]"})"), "Invalid blocks: Block 0: Missing required field: type");
  EXPECT_EQ(structured("kivo_get_move", R"({"id":"m"})"), before);

  recorder_reset();
  ok("kivo_update_move", R"({"id":"m","status":"made","blocks":"[]"})");
  const Json after = structured("kivo_get_move", R"({"id":"m"})")["move"];
  EXPECT_EQ(after["status"], "made");
  EXPECT_EQ(after["blocks"], "[]");
  // An update may write the status made, but it doesn't resolve the move: maker and time stay null
  // and no event fires.
  EXPECT_TRUE(after["made_by"].is_null());
  EXPECT_TRUE(after["made_at"].is_null());
  EXPECT_EQ(events(), 0);
}

TEST_F(MoveTools, DeleteTwiceAndLink) {
  create("m");
  recorder_reset();
  EXPECT_EQ(ok("kivo_delete_move", R"({"id":"m"})"), R"({"success":true,"deleted":"m"})");
  EXPECT_EQ(last_payload(), R"({"type":"move_deleted","data":{"move_id":"m"}})");
  EXPECT_EQ(fails("kivo_delete_move", R"({"id":"m"})"), "Failed to delete move: Not found: Move 'm' not found");
  EXPECT_EQ(events(), 1);

  ok("kivo_create", R"({"entity_type":"action","data":{"id":"a","name":"A","phase":0}})");
  ok("kivo_create", R"({"entity_type":"concept","data":{"id":"c","name":"C"}})");
  EXPECT_EQ(ok("kivo_link", R"({"from_id":"a","to_id":"c"})"), R"({"success":true,"from_id":"a","to_id":"c"})");
  // Looks for the edge itself, from a to c, since the answer merely repeats the ids. The outer
  // result is for reaching the graph, the inner one for the query, so both are checked before the
  // rows are read.
  auto about = context_.graph->with([](vinrow::Graph& g) { return g.query("MATCH (a {id: 'a'})-[:ABOUT]->(b {id: 'c'}) RETURN b.id"); });
  ASSERT_TRUE(about && *about);
  EXPECT_EQ((*about)->rows.size(), 1u);
  EXPECT_EQ(fails("kivo_link", R"({"from_id":"a","to_id":"nope"})"), "Failed to link: Not found: Target node 'nope' not found");
  EXPECT_EQ(fails("kivo_link", R"({"from_id":"a"})"), "Missing required field: to_id");
}

TEST_F(MoveTools, MakeMoveResolvesAndRunsOnlyGraphCallbacks) {
  create("m");
  // No engine is set yet, so this message shows that the id is checked before the engine.
  EXPECT_EQ(fails("kivo_make_move", R"({})"), "Missing required field: id");
  EXPECT_EQ(fails("kivo_make_move", R"({"id":"m","made_by":"user"})"),
            "Move resolution is not available: the core has no moves engine");

  // Set in mid-test, between calls: the context is read at each call, so the tool finds the engine
  // from here on.
  context_.moves = std::make_shared<kivo::moves::MovesEngine>(context_.graph, context_.db_pool);
  // A graph callback and a launch: the agent's resolution runs the first only.
  const std::string blocks =
      R"([{"type":"poll","id":"g","on_response":{"mode":"deferred","callback":{"type":"graph","operations":[)"
      R"({"op":"create_node","id":"picked-{value}","kind":"action","name":"Picked {value}"}]}}},)"
      R"({"type":"poll","id":"l","on_response":{"mode":"deferred","callback":{"type":"launch","target":"/nonexistent/{value}"}}}])";
  // Stored straight through the graph, so the tool's argument parsing and block check are not run
  // and the blocks are plain JSON, without the escapes of kBlocks.
  auto stored = context_.graph->with([&](vinrow::Graph& g) { return g.create_move("r", std::nullopt, "T", "L", "C", blocks); });
  ASSERT_TRUE(stored && *stored);
  recorder_reset();
  // The response maps block ids to values: g gets blue and l gets x. The status 7 is no text, so
  // the status falls back to made, and the claimed made_by gives way to anonymous.
  EXPECT_EQ(ok("kivo_make_move", R"({"id":"r","made_by":"agent","status":7,"response":"{\"g\":\"blue\",\"l\":\"x\"}"})"),
            R"({"success":true,"id":"r","made_by":"anonymous","status":"made"})");
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(last_payload(), R"({"type":"move_resolved","data":{"move_id":"r","status":"made"}})");
  // The callbacks run apart from the call that resolved the move; without this wait the node might
  // not be there yet.
  context_.moves->runner().wait_idle();
  // Filling {value} with g's response turns picked-{value} into picked-blue. The three checks are
  // for the graph, the lookup and the node itself.
  auto node = context_.graph->with([](vinrow::Graph& g) { return g.get_node_by_id("picked-blue"); });
  ASSERT_TRUE(node && *node && **node);
  auto record = context_.graph->with([](vinrow::Graph& g) { return kivo::moves::read_callbacks_run(g, "r"); });
  ASSERT_TRUE(record && *record);
  // The record names g with its value and not l, which shows the launch was not run.
  EXPECT_EQ((*record)->keys(), (std::vector<std::pair<std::string, std::string>>{{"g", "blue"}}));
  // Still 11 fields: the record of callbacks is kept out of the answer.
  EXPECT_EQ(structured("kivo_get_move", R"({"id":"r"})")["move"].size(), 11u);

  EXPECT_EQ(fails("kivo_make_move", R"({"id":"nope","made_by":"user"})"), "Failed to make move: Not found: Move 'nope' not found");
  // Comes last because the graph can't be locked afterwards; the move r exists, and the call still
  // fails.
  poison();
  EXPECT_EQ(fails("kivo_make_move", R"({"id":"r","made_by":"user"})"), "Database lock error");
}

TEST_F(MoveTools, TimestampsInTheZoneAndPoisonedLock) {
  create("m");
  const std::string stored = structured("kivo_get_move", R"({"id":"m"})")["move"]["created_at"];
  ASSERT_TRUE(stored.ends_with("+00:00"));
  use_zone("Asia/Kolkata");
  const std::string local = structured("kivo_get_move", R"({"id":"m"})")["move"]["created_at"];
  // Kolkata is at +05:30 all year, so the check holds on whatever day it runs.
  EXPECT_TRUE(local.ends_with("+05:30")) << local;
  EXPECT_TRUE(structured("kivo_list_moves", "{}")["items"][0]["created_at"].get<std::string>().ends_with("+05:30"));

  poison();
  EXPECT_EQ(fails("kivo_list_moves", "{}"), "Database lock error");
  EXPECT_EQ(fails("kivo_create_move", fmt::format(R"({{"id":"n","title":"T","lede":"L","context":"C","blocks":"{}"}})", kBlocks)),
            "Database lock error");
}

}  // namespace
}  // namespace tools_test

// The definitions' shape rules (their texts: the golden files, checked with the whole tool list).
namespace tools_test {
namespace {

// Picks the seven tools by name, in the order of all_tools: 0 create, 1 get, 2 list, 3 make, 4
// update, 5 delete, 6 link. The indexes below rely on it.
TEST(MoveToolDefinitions, ShapeRules) {
  Json list = Json::array();
  for (const auto& d : kivo::tools::all_tools())
    if (d.name.find("move") != std::string::npos || d.name == "kivo_link") list.push_back(kivo::mcp_server::to_json(d));
  ASSERT_EQ(list.size(), 7u);
  for (const auto& t : list) {
    // kivo_list_moves has no mandatory argument and leaves the key out instead of giving an empty
    // array.
    EXPECT_EQ(t["inputSchema"].contains("required"), t["name"] != "kivo_list_moves") << t["name"];
    const std::string d = t["description"];
    EXPECT_TRUE(d.ends_with("}\n```\n")) << t["name"];
    EXPECT_NE(d.find("\nExample:\n```json\n{\n"), std::string::npos) << t["name"];
    EXPECT_FALSE(t["annotations"]["openWorldHint"].get<bool>());
    EXPECT_EQ(t["annotations"]["readOnlyHint"], t["name"] == "kivo_get_move" || t["name"] == "kivo_list_moves");
    EXPECT_EQ(t["annotations"]["destructiveHint"], t["name"] == "kivo_delete_move");
    // Resolving is the one call not marked idempotent; create is marked so, and a repeat of it is
    // refused for the taken id.
    EXPECT_EQ(t["annotations"]["idempotentHint"], t["name"] != "kivo_make_move");
  }
  // The statuses differ by tool: resolving offers 3, listing 4, and updating gives no list of
  // values.
  EXPECT_EQ(list[3]["inputSchema"]["properties"]["status"]["enum"].size(), 3u);
  EXPECT_EQ(list[2]["inputSchema"]["properties"]["status"]["enum"].size(), 4u);
  EXPECT_FALSE(list[4]["inputSchema"]["properties"]["status"].contains("enum"));
  // One move object schema for a single move and for each listed one.
  EXPECT_EQ(list[1]["outputSchema"]["properties"]["move"], list[2]["outputSchema"]["properties"]["items"]["items"]);
  // Null must be allowed because an anonymous caller's move has no agent.
  EXPECT_EQ(list[0]["outputSchema"]["properties"]["agent_id"]["type"], Json::parse(R"(["string","null"])"));
}

}  // namespace
}  // namespace tools_test
