// The move tools on /kivo/mcp of the real server: tools/list items 17 to 23 as the wire carries
// them, and calls by the pinned MCP TypeScript SDK client (testing/npm/mcp_tool_calls.mjs), whose
// checks include each structured answer against the tool's output schema.
#include <httplib.h>

#include <fstream>
#include <sstream>

#include "served_support.hpp"

namespace tools_test {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

const fs::path kGolden = fs::path(KIVO_SOURCE_DIR) / "core" / "tests" / "tools" / "golden";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
    EXPECT_EQ(list->body, first);  // the list captured once
  }
  const ordered tools = ordered::parse(first)["result"]["tools"];
  // The move tools close the list: items 17 to 23 once all 23 tools are built.
  ASSERT_GE(tools.size(), 7u);
  ASSERT_LE(tools.size(), 23u);
  const size_t first_move = tools.size() - 7;
  const char* names[] = {"kivo_create_move", "kivo_get_move",    "kivo_list_moves", "kivo_make_move",
                         "kivo_update_move", "kivo_delete_move", "kivo_link"};
  for (size_t i = 0; i < 7; ++i) {
    const ordered& item = tools[first_move + i];
    EXPECT_EQ(item["name"], names[i]);
    // Key order included: the item's compact text is the golden file's.
    EXPECT_EQ(item.dump(), ordered::parse(read_file(kGolden / (std::string(names[i]) + ".json"))).dump()) << names[i];
    EXPECT_NE(first.find(item.dump()), std::string::npos) << names[i];
  }
}

TEST_F(MoveToolsServer, SdkClientCallsTheMoveTools) {
  if (auto missing = sdk_missing(); !missing.empty()) GTEST_SKIP() << missing;
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"action-1","name":"Ship","phase":0}})");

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

  auto structured_of = [&](size_t i) { return results[i]["structuredContent"]; };
  EXPECT_EQ(structured_of(0), ordered::parse(R"({"success":true,"id":"m1","agent_id":null})"));
  EXPECT_EQ(structured_of(1)["move"]["status"], "pending");
  EXPECT_EQ(structured_of(1)["subjects"], ordered::parse(R"([{"type":"ACTION","id":"action-1"}])"));
  EXPECT_EQ(structured_of(2)["items"].size(), 1u);
  EXPECT_EQ(structured_of(3), ordered::parse(R"({"success":true,"id":"m1"})"));
  EXPECT_EQ(structured_of(4), ordered::parse(R"({"success":true,"from_id":"m1","to_id":"action-1"})"));
  EXPECT_EQ(results[5]["isError"], true);
  EXPECT_EQ(results[6]["isError"], true);
  EXPECT_EQ(results[6]["content"][0]["text"],
            "Invalid blocks: Block 0: Block type 'text' requires field 'content' which is missing");
  EXPECT_EQ(structured_of(7), ordered::parse(R"({"success":true,"deleted":"m1"})"));
  EXPECT_EQ(structured_of(8)["items"], ordered::array());
}

}  // namespace
}  // namespace tools_test
