// The analysis tools end to end: the real MCP server on 127.0.0.1 with the workspace surface over a
// real graph directory, driven by the pinned MCP TypeScript SDK client, which also checks each
// structured answer against the tool's advertised output schema.
#include <fstream>

#include "served_support.hpp"

namespace core_tools_test {

namespace {

using namespace tools_test;
namespace fs = std::filesystem;

using ServedAnalysis = ServedFixture;

TEST_F(ServedAnalysis, SdkClientCallsTheAnalysisTools) {
  // Without the SDK there is nothing to drive the server with, so the test is skipped and the
  // returned reason is shown.
  if (auto missing = sdk_missing(); !missing.empty()) GTEST_SKIP() << missing;

  // Order matters: the two creates come before the edge that joins them, and the edge before the
  // blocker query. Results are matched to calls by index, so inserting a call shifts the numbers
  // used below.
  const Json calls = Json::parse(R"([
    {"name": "kivo_create", "arguments": {"entity_type": "action", "data": {"id": "k", "name": "Key", "phase": 0}}},
    {"name": "kivo_create", "arguments": {"entity_type": "action", "data": {"id": "x", "name": "Ex"}}},
    {"name": "kivo_add_edge", "arguments": {"from_id": "x", "to_id": "k", "edge_type": "needs"}},
    {"name": "kivo_set_activation", "arguments": {"node_type": "action", "node_id": "k", "activation": "threshold", "param": 0.25}},
    {"name": "kivo_set_activation", "arguments": {"node_type": "action", "node_id": "x", "activation": "relu"}},
    {"name": "kivo_get_blockers", "arguments": {"node_id": "x"}},
    {"name": "kivo_prioritize", "arguments": {"limit": 5}},
    {"name": "kivo_prioritize", "arguments": {"target_type": "action", "target_id": "x"}},
    {"name": "kivo_overview", "arguments": {"limit": 1, "depth": 1}},
    {"name": "kivo_recent", "arguments": {"limit": 2}},
    {"name": "kivo_search", "arguments": {"query": "key"}},
    {"name": "kivo_prioritize", "arguments": {"target_id": "x"}}
  ])");
  auto run = run_sdk_calls(calls);
  // Checked before parsing, because the output of a failed run may not be JSON; the run's error
  // text is shown instead.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json out = Json::parse(run.out);
  const Json& r = out["results"];
  // The lines below index r directly, so a missing result has to stop the test here.
  ASSERT_EQ(r.size(), calls.size());
  // The last call is left out because it must fail. Writing i + 1 < size instead of i < size - 1
  // avoids unsigned wraparound when the size is 0.
  for (size_t i = 0; i + 1 < r.size(); ++i) EXPECT_FALSE(r[i].contains("thrown") || r[i].value("isError", false)) << i << r[i].dump();

  EXPECT_EQ(r[3]["structuredContent"], Json::parse(R"({"success":true,"node":"action:k","activation":"threshold","param":0.25})"));
  // relu takes no parameter, so param is left out of the answer rather than sent as null.
  EXPECT_EQ(r[4]["structuredContent"], Json::parse(R"({"success":true,"node":"action:x","activation":"relu"})"));
  EXPECT_EQ(r[5]["structuredContent"]["node"], "action:x");
  EXPECT_EQ(r[5]["structuredContent"]["count"], 1);
  EXPECT_EQ(r[5]["structuredContent"]["blockers"][0]["node_id"], "k");
  // blocks names nodes as kind:id, while node_id in the same item is the bare id.
  EXPECT_EQ(r[5]["structuredContent"]["blockers"][0]["blocks"], Json::parse(R"(["action:x"])"));
  EXPECT_EQ(r[7]["content"][0]["text"], "Key (k)");
  // rfind with position 0 tests for a prefix; the overview continues with neighbour lines after
  // the node's own line.
  EXPECT_EQ(r[8]["content"][0]["text"].get<std::string>().rfind("Key (k)", 0), 0u) << r[8].dump();
  EXPECT_EQ(r[10]["content"][0]["text"], "Key (k)");
  // A target_id without a target_type is refused by the tool itself. The refusal arrives as a
  // normal result marked isError, not as an exception in the client.
  EXPECT_EQ(r[11]["isError"], true);
  EXPECT_EQ(r[11]["content"][0]["text"], "target_type and target_id must be provided together");
}

}  // namespace

}  // namespace core_tools_test
