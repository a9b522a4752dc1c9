// The workspace surface in the real MCP server on 127.0.0.1, driven by the pinned MCP TypeScript
// SDK client, over a real graph directory, with the C event callback registered.
#include <httplib.h>

#include <fstream>
#include <future>

#include "served_support.hpp"

namespace core_tools_test {

namespace {

using namespace tools_test;
namespace fs = std::filesystem;

// One network thread (the fixture's): a call waiting for the graph must not hold it.
class ServedTools : public ServedFixture {
 protected:
  void before_serving() override { use_zone("Europe/Berlin"); }
};

TEST_F(ServedTools, SdkClientListsAndCalls) {
  if (auto missing = sdk_missing(); !missing.empty()) GTEST_SKIP() << missing;

  const Json calls = Json::parse(R"([
    {"name": "kivo_create", "arguments": {"entity_type": "action", "data": {"id": "a1", "name": "Ship", "phase": 0}}},
    {"name": "kivo_create", "arguments": {"entity_type": "condition", "data": {"id": "c1", "name": "Green"}}},
    {"name": "kivo_add_edge", "arguments": {"from_id": "a1", "to_id": "c1", "edge_type": "impacts", "weight": 0.5}},
    {"name": "kivo_get", "arguments": {"entity_type": "action", "id": "a1"}},
    {"name": "kivo_list", "arguments": {"entity_type": "action"}},
    {"name": "kivo_get_edges", "arguments": {"node_id": "a1"}},
    {"name": "kivo_get"},
    {"name": "kivo_list", "arguments": {"entity_type": "Action"}},
    {"name": "Kivo_List", "arguments": {"entity_type": "action"}},
    {"name": "kivo_create", "arguments": {"entity_type": "action", "data": {"id": "a1", "name": "Again"}}},
    {"name": "kivo_add_edge", "arguments": {"from_id": "a1", "to_id": "c1", "edge_type": "needs"}},
    {"name": "kivo_get_edges", "arguments": {"node_id": "a1"}}
  ])");
  auto run = run_sdk_calls(calls);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json out = Json::parse(run.out);

  std::vector<std::string> names;
  for (const auto& t : out["tools"]) names.push_back(t["name"]);
  std::vector<std::string> expected;
  for (const auto& d : kivo::tools::all_tools()) expected.push_back(d.name);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.front(), "kivo_list");
  for (const auto& t : out["tools"]) {
    if (t["name"] != "kivo_get_edges") continue;
    EXPECT_EQ(t["title"], "Get Edges");
    EXPECT_EQ(t["annotations"]["readOnlyHint"], true);
  }

  const Json& r = out["results"];
  ASSERT_EQ(r.size(), calls.size());
  EXPECT_EQ(r[0]["structuredContent"], Json::parse(R"({"success":true,"id":"a1","entity_type":"action"})"));
  EXPECT_EQ(r[0]["content"][0]["text"], R"({"success":true,"id":"a1","entity_type":"action"})");
  EXPECT_EQ(r[2]["structuredContent"]["edge_type"], "impacts");
  EXPECT_EQ(r[3]["structuredContent"]["node"]["id"], "a1");
  const std::string created = r[3]["structuredContent"]["node"]["created_at"];
  EXPECT_TRUE(created.ends_with("+01:00") || created.ends_with("+02:00")) << created;  // Europe/Berlin
  EXPECT_EQ(r[4]["content"][0]["text"], "Ship (a1) — phase=0");
  EXPECT_EQ(r[4].contains("structuredContent"), false);
  EXPECT_EQ(r[5]["structuredContent"]["items"][0]["weight"], 0.5);
  auto error_text = [](const Json& result) {
    EXPECT_EQ(result["isError"], true) << result.dump();
    return result["content"][0]["text"].get<std::string>();
  };
  EXPECT_EQ(error_text(r[6]), "Missing required field: entity_type");
  EXPECT_EQ(error_text(r[7]), "Unknown entity type: Action");
  EXPECT_EQ(error_text(r[8]), "Unknown tool: Kivo_List");
  EXPECT_EQ(error_text(r[9]), "Failed to create node: Already exists: Node 'a1' already exists");

  // A needs edge has no weight: the client still accepts the listing against the output schema.
  ASSERT_TRUE(r[11].contains("structuredContent")) << r[11].dump();
  EXPECT_EQ(r[11]["structuredContent"]["items"].size(), 2u);

  // Two nodes and two edges were made, each announced once through the C callback.
  EXPECT_EQ(events(), 4);
}

TEST_F(ServedTools, CallsWaitForTheGraphOffTheNetworkThreads) {
  httplib::Client http("127.0.0.1", server_->port());
  auto post = [&](const Json& body, const std::string& session) {
    httplib::Headers h{{"Accept", "application/json, text/event-stream"}};
    if (!session.empty()) h.emplace("Mcp-Session-Id", session);
    return http.Post("/kivo/mcp", h, body.dump(), "application/json");
  };
  auto init = post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-06-18"}}}}, "");
  ASSERT_TRUE(init);
  const std::string session = init->get_header_value("Mcp-Session-Id");

  std::future<std::string> answer;
  {
    // The graph is busy: the call queues behind the lock on the blocking pool...
    auto guard = context_.graph->lock();
    ASSERT_TRUE(guard);
    answer = std::async(std::launch::async, [&] {
      httplib::Client other("127.0.0.1", server_->port());
      httplib::Headers h{{"Accept", "application/json, text/event-stream"}, {"Mcp-Session-Id", session}};
      Json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                   {"params", {{"name", "kivo_list"}, {"arguments", {{"entity_type", "action"}}}}}};
      auto res = other.Post("/kivo/mcp", h, call.dump(), "application/json");
      return res ? res->body : std::string("no answer");
    });
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // ... while the one network thread still answers other requests.
    auto list = post({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}}, session);
    ASSERT_TRUE(list);
    EXPECT_NE(list->body.find("kivo_get_edges"), std::string::npos);
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(answer.get().find("No nodes found."), std::string::npos);
}

}  // namespace

}  // namespace core_tools_test
