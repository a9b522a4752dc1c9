// The move tools on /kivo/mcp of the real server: tools/list items 17 to 23 as the wire carries
// them, and calls by the pinned MCP TypeScript SDK client (testing/npm/mcp_tool_calls.mjs), whose
// checks include each structured answer against the tool's output schema.
#include <httplib.h>

#include <fstream>
#include <sstream>

#include "core/moves/engine.hpp"
#include "served_support.hpp"

namespace tools_test {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

const fs::path kGolden = fs::path(KIVO_SOURCE_DIR) / "core" / "tests" / "tools" / "golden";

// A file that can't be opened gives an empty string, which ordered::parse then throws on, so a
// missing golden file fails the test.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one JSON-RPC request. The id is fixed at 1 because each HTTP post carries a single
// request, and params is left out when null. The ordered type keeps the keys in the order written
// here.
std::string rpc(const std::string& method, const ordered& params = nullptr) {
  ordered j = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
  if (!params.is_null()) j["params"] = params;
  return j.dump();
}

class MoveToolsServer : public ServedFixture {
 protected:
  void before_serving() override { network_threads_ = 2; }
};

TEST_F(MoveToolsServer, ToolsListCarriesTheGoldenDefinitions) {
  httplib::Client c("127.0.0.1", server_->port());
  auto init = c.Post("/kivo/mcp", rpc("initialize", ordered::object()), "application/json");
  ASSERT_TRUE(init);
  const httplib::Headers session{{"Mcp-Session-Id", init->get_header_value("Mcp-Session-Id")}};
  std::string first;
  for (int round = 0; round < 2; ++round) {
    auto list = c.Post("/kivo/mcp", session, rpc("tools/list"), "application/json");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    if (round == 0) first = list->body;
    // Round 0 compares the body with itself; round 1 is the one that shows two requests give the
    // same bytes.
    EXPECT_EQ(list->body, first);  // the list captured once
  }
  const ordered tools = ordered::parse(first)["result"]["tools"];
  // The move tools close the list: items 17 to 23 once all 23 tools are built.
  ASSERT_GE(tools.size(), 7u);
  ASSERT_LE(tools.size(), 23u);
  // Counted from the end, so tools listed before the move tools don't matter: 23 tools give 16,
  // the seventeenth item. The size check above keeps the unsigned subtraction from wrapping.
  const size_t first_move = tools.size() - 7;
  const char* names[] = {"kivo_create_move", "kivo_get_move",    "kivo_list_moves", "kivo_make_move",
                         "kivo_update_move", "kivo_delete_move", "kivo_link"};
  for (size_t i = 0; i < 7; ++i) {
    const ordered& item = tools[first_move + i];
    EXPECT_EQ(item["name"], names[i]);
    // Key order included: the item's compact text is the golden file's.
    EXPECT_EQ(item.dump(), ordered::parse(read_file(kGolden / (std::string(names[i]) + ".json"))).dump()) << names[i];
    // Searched in the raw body, since parsing and dumping again would hide different spacing or
    // escapes on the wire.
    EXPECT_NE(first.find(item.dump()), std::string::npos) << names[i];
  }
}

TEST_F(MoveToolsServer, SdkClientCallsTheMoveTools) {
  if (auto missing = sdk_missing(); !missing.empty()) GTEST_SKIP() << missing;
  // Calls 0, 2 and 4 below link to this node or filter by it, so it must exist first.
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"action-1","name":"Ship","phase":0}})");

  // The calls share one server and depend on their order. Call 0 stores m1, calls 1 to 5 use it,
  // call 6 is refused for its blocks so m2 is never stored, and call 7 deletes m1, which leaves
  // call 8 an empty list. The blocks argument is itself JSON text, hence the escaped quotes.
  const ordered calls = ordered::parse(R"([
    {"name":"kivo_create_move","arguments":{"id":"m1","title":"T","lede":"L","context":"C",
      "blocks":"[{\"type\":\"choice\",\"id\":\"b1\",\"question\":\"Which?\",\"options\":[\"a\",\"b\"]}]","link_to":"action-1"}},
    {"name":"kivo_get_move","arguments":{"id":"m1"}},
    {"name":"kivo_list_moves","arguments":{"about_type":"action","about_id":"action-1"}},
    {"name":"kivo_update_move","arguments":{"id":"m1","status":"held"}},
    {"name":"kivo_link","arguments":{"from_id":"m1","to_id":"action-1"}},
    {"name":"kivo_make_move","arguments":{"id":"m1","made_by":"user"}},
    {"name":"kivo_create_move","arguments":{"id":"m2","title":"T","lede":"L","context":"C","blocks":"[{\"type\":\"text\"}]"}},
    {"name":"kivo_delete_move","arguments":{"id":"m1"}},
    {"name":"kivo_list_moves","arguments":{}}
  ])");
  auto r = run_sdk_calls(calls);
  // A refused tool call comes back as a result with isError, not as a failed run: calls 5 and 6
  // are refused and the exit code is still 0.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ordered out = ordered::parse(r.out);
  const ordered& listed = out["tools"];
  ASSERT_GE(listed.size(), 7u);
  EXPECT_EQ(listed[listed.size() - 7]["name"], "kivo_create_move");
  EXPECT_EQ(listed.back()["name"], "kivo_link");
  const ordered& results = out["results"];
  ASSERT_EQ(results.size(), calls.size());
  // Nothing refused by the client's checks (structured content against the output schema included).
  for (size_t i = 0; i < results.size(); ++i) ASSERT_FALSE(results[i].contains("thrown")) << i << ": " << results[i].dump();

  // Reading a missing key of a const JSON object is undefined, so use this for calls that return
  // structured content and check the refused ones, 5 and 6, through isError.
  auto structured_of = [&](size_t i) { return results[i]["structuredContent"]; };
  EXPECT_EQ(structured_of(0), ordered::parse(R"({"success":true,"id":"m1","agent_id":null})"));
  EXPECT_EQ(structured_of(1)["move"]["status"], "pending");
  // The subject comes from call 0's link_to; the node type reads ACTION though it was created as
  // action.
  EXPECT_EQ(structured_of(1)["subjects"], ordered::parse(R"([{"type":"ACTION","id":"action-1"}])"));
  EXPECT_EQ(structured_of(2)["items"].size(), 1u);
  EXPECT_EQ(structured_of(3), ordered::parse(R"({"success":true,"id":"m1"})"));
  EXPECT_EQ(structured_of(4), ordered::parse(R"({"success":true,"from_id":"m1","to_id":"action-1"})"));
  // MoveToolsServer sets no moves engine, which kivo_make_move needs, so m1 stays unresolved.
  EXPECT_EQ(results[5]["isError"], true);
  EXPECT_EQ(results[6]["isError"], true);
  EXPECT_EQ(results[6]["content"][0]["text"],
            "Invalid blocks: Block 0: Block type 'text' requires field 'content' which is missing");
  EXPECT_EQ(structured_of(7), ordered::parse(R"({"success":true,"deleted":"m1"})"));
  EXPECT_EQ(structured_of(8)["items"], ordered::array());
}

// Who a call is comes from the bearer token the server verified, never from the arguments: a
// resolution claiming "user" is stamped with the agent, another agent's move stays as it is, and the
// token of an agent whose workspace tools are switched off admits no workspace tool.
class MoveOwnership : public ServedFixture {
 protected:
  // The engine works on the same graph and pool as the tools, so it is built here, from the
  // context, before any call is served.
  void before_serving() override {
    context_.moves = std::make_shared<kivo::moves::MovesEngine>(context_.graph, context_.db_pool);
  }
  void TearDown() override {
    ServedFixture::TearDown();
    // Resolving a move can leave callbacks running in the engine's runner; waiting lets them
    // finish before the fixture's members are destroyed.
    if (context_.moves) context_.moves->runner().wait_idle();
  }
  // One tools/call as `token` (none: anonymous); its result object.
  ordered call_with(const std::string& token, const std::string& name, const ordered& arguments) {
    httplib::Client c("127.0.0.1", server_->port());
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto r = c.Post("/kivo/mcp", headers, rpc("tools/call", {{"name", name}, {"arguments", arguments}}), "application/json");
    if (!r) return ordered{{"transport", "failed"}};
    return ordered::parse(r->body)["result"];
  }
  // Reads the stored move back, so a check doesn't rest on the answer of the call it tests. A null
  // field is given as the text null.
  std::string move_field(const std::string& id, const char* field) {
    const Json m = structured("kivo_get_move", fmt::format(R"({{"id":"{}"}})", id))["move"];
    return m[field].is_null() ? "null" : m[field].get<std::string>();
  }
  // The blocks are plain JSON text here because dumping the request escapes them.
  ordered new_move(const std::string& id) {
    return {{"id", id}, {"title", "T"}, {"lede", "L"}, {"context", "C"}, {"blocks", R"([{"type":"text","content":"Ok?"}])"}};
  }
};

TEST_F(MoveOwnership, TheCallerIsTheTokensAgent) {
  const std::string a = tokens_->issue({"agent-a", std::nullopt});
  const std::string b = tokens_->issue({"agent-b", std::nullopt});
  // Sets up one owned move and one without an owner, which the rest of the test relies on.
  ASSERT_EQ(call_with(a, "kivo_create_move", new_move("ma"))["structuredContent"]["agent_id"], "agent-a");
  ASSERT_EQ(call_with("", "kivo_create_move", new_move("mn"))["structuredContent"]["agent_id"], nullptr);

  // A resolution naming the user is the agent's (or the anonymous caller's).
  const ordered made = call_with(a, "kivo_make_move", {{"id", "ma"}, {"made_by", "user"}});
  // The request says user; both the answer and the stored move must name the token's agent.
  EXPECT_EQ(made["structuredContent"]["made_by"], "agent-a") << made.dump();
  EXPECT_EQ(move_field("ma", "made_by"), "agent-a");
  EXPECT_EQ(call_with("", "kivo_make_move", {{"id", "mn"}, {"made_by", "user"}})["structuredContent"]["made_by"], "anonymous");
  EXPECT_EQ(move_field("mn", "made_by"), "anonymous");

  // Only its own agent changes or deletes a move; anonymous callers own the moves made without one.
  struct Case {
    const char* who;
    std::string token;
    const char* move;
    bool allowed;
  };
  // The refused rows come first because they expect the status made, left by the two resolutions
  // above. Were agent-a's own update run earlier, ma would be held and the first row would fail.
  const Case cases[] = {{"agent-b on agent-a's", b, "ma", false},
                        {"anonymous on agent-a's", "", "ma", false},
                        {"agent-b on the anonymous one", b, "mn", false},
                        {"agent-a on its own", a, "ma", true},
                        {"anonymous on the anonymous one", "", "mn", true}};
  for (const Case& c : cases) {
    const ordered updated = call_with(c.token, "kivo_update_move", {{"id", c.move}, {"status", "held"}});
    EXPECT_EQ(updated.value("isError", false), !c.allowed) << c.who << ": " << updated.dump();
    if (!c.allowed) {
      EXPECT_NE(updated["content"][0]["text"].get<std::string>().find("only its own agent may update it"), std::string::npos)
          << updated.dump();
      EXPECT_EQ(move_field(c.move, "status"), "made") << c.who;
      const ordered deleted = call_with(c.token, "kivo_delete_move", {{"id", c.move}});
      EXPECT_EQ(deleted["isError"], true) << c.who << ": " << deleted.dump();
      // Finding the id again shows the refused delete left the move in place.
      EXPECT_EQ(move_field(c.move, "id"), c.move) << c.who;
    } else {
      EXPECT_EQ(move_field(c.move, "status"), "held") << c.who;
    }
  }
  EXPECT_EQ(call_with(a, "kivo_delete_move", {{"id", "ma"}})["structuredContent"]["deleted"], "ma");
}

TEST_F(MoveOwnership, EntriesAreTheCallersAndASwitchedOffTokenAdmitsNothing) {
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"action-1","name":"Ship","phase":0}})");
  const std::string a = tokens_->issue({"agent-a", std::nullopt});
  const ordered entry = {{"entity_type", "entry"},
                         {"data", {{"entry_type", "note"}, {"title", "N"}, {"content", "C"}, {"about", {"action-1"}}, {"author", "user"}}}};
  ASSERT_EQ(call_with(a, "kivo_create", entry).value("isError", false), false);
  const std::string listed = text_of(call("kivo_list", R"({"entity_type":"entry"})"));
  EXPECT_NE(listed.find("author=agent-a"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("author=user"), std::string::npos) << listed;

  // The third field switches the agent's workspace tools off; the tokens above leave it at its
  // default.
  const std::string off = tokens_->issue({"agent-off", std::nullopt, false});
  const ordered refused = call_with(off, "kivo_create_move", new_move("mo"));
  EXPECT_EQ(refused["isError"], true) << refused.dump();
  EXPECT_EQ(refused["content"][0]["text"], "The workspace tools are switched off for agent 'agent-off'");
  // The lookup goes through the fixture's own call, not the switched-off token, and shows that
  // nothing was stored.
  EXPECT_EQ(fails("kivo_get_move", R"({"id":"mo"})"), "Move not found: mo");
}

}  // namespace
}  // namespace tools_test
