// Moves on the real core: a move proposed through the core's MCP tool, listed, looked up by its
// subject, answered for the revision shown, and deleted.
#include <base/http_client.hpp>

#include "Services/Glue/Core/McpServer.h"
#include "Services/Glue/Core/Moves.h"
#include "roster_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using roster_test::Lines;
using roster_test::RealRoster;

// Calls one tool of the core's MCP server; the reply's text.
std::string callTool(uint16_t port, const std::string& tool, const nlohmann::json& arguments) {
  // A JSON-RPC 2.0 envelope: the tool's name and arguments travel inside params.
  const nlohmann::json request = {{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "tools/call"},
                                  {"params", {{"name", tool}, {"arguments", arguments}}}};
  base::http::Client client;
  auto reply = client.fetch(base::http::Request{
      "POST", "http://127.0.0.1:" + std::to_string(port) + "/kivo/mcp",
      {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, request.dump(), {}, {}, {}});
  return reply ? reply->body : "request failed: " + reply.error().to_string();
}

TEST_F(RealRoster, MovesAreListedMadeAndDeleted) {
  ASSERT_TRUE(startMcpServer(0).value_or(false));
  // The node must exist before the move is created, because link_to names it as the move's
  // subject.
  ASSERT_EQ(glue_create_node(R"({"id":"a1","kind":"action","name":"Ship"})"), HV_SUCCESS);
  // The tool is given the blocks as JSON text, hence dump() in the call below. The stored text is
  // later parsed before it is compared, so spacing and key order do not matter.
  const nlohmann::json blocks = nlohmann::json::array({{{"type", "text"}, {"id", "b1"}, {"content", "Go?"}}});
  const std::string reply = callTool(getMcpPort(), "kivo_create_move",
                                     {{"id", "m1"}, {"title", "T"}, {"lede", "L"}, {"context", "C"}, {"link_to", "a1"},
                                      {"blocks", blocks.dump()}});
  ASSERT_EQ(reply.find("\"isError\":true"), std::string::npos) << reply;
  // Drops lines logged during setup, so the next check covers just the calls made from here on.
  take_lines();

  auto pending = getPendingMoves();
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  const GlueMove move = pending->front();
  EXPECT_EQ(move.id, "m1");
  EXPECT_TRUE(move.isPending());
  EXPECT_FALSE(move.agent_id.has_value());
  EXPECT_EQ(nlohmann::json::parse(move.blocks), blocks);
  // Needed further down: the revision read here is what the answer must present.
  ASSERT_TRUE(move.revision.has_value());

  auto subjects = getMoveSubjects("m1").value_or(std::vector<MoveSubject>{});
  ASSERT_EQ(subjects.size(), 1u);
  EXPECT_EQ(subjects[0].id, "a1");
  EXPECT_EQ(getMovesAbout("action", "a1").value_or(std::vector<GlueMove>{}).size(), 1u);
  // The fallback contains a move, so a failed call cannot pass for an empty list.
  EXPECT_TRUE(getMoves("made").value_or(std::vector<GlueMove>{move}).empty());
  EXPECT_EQ(take_lines(), Lines{});
  // An unknown node type is an error and not an empty result, and it logs one line. The function's
  // name stands in it twice, once from the wrapper and once from the core's own text.
  EXPECT_FALSE(getMovesAbout("thing", "a1").has_value());
  EXPECT_EQ(take_lines(),
            Lines{"[GlueService] glue_get_moves_about failed: glue_get_moves_about failed: Invalid argument: Invalid node type 'thing'"});

  // The block has no callback: the core's text comes back as the error value.
  auto callback = executeBlockCallback("m1", "b1", "yes", move.revision);
  ASSERT_FALSE(callback.has_value());
  EXPECT_EQ(callback.error().domain, "GlueService.MoveCallback");
  // Looks for the block's id alone, so the core may word the rest of its message differently.
  EXPECT_NE(callback.error().message.find("b1"), std::string::npos) << callback.error().message;

  // Answered without a status or response: stored as "made".
  EXPECT_FALSE(makeMove("m1", "user", std::nullopt, std::nullopt, "stale").value_or(false));
  ASSERT_TRUE(makeMove("m1", "user", std::nullopt, std::nullopt, move.revision).value_or(false));
  auto made = getMove("m1");
  ASSERT_TRUE(made.has_value() && made->has_value());
  EXPECT_EQ((*made)->status, "made");
  EXPECT_FALSE((*made)->isPending());
  EXPECT_EQ((*made)->made_by, "user");
  EXPECT_TRUE((*made)->made_at.has_value());
  EXPECT_EQ(getMoves("made").value_or(std::vector<GlueMove>{}).size(), 1u);
  EXPECT_TRUE(getPendingMoves().value_or(std::vector<GlueMove>{move}).empty());

  ASSERT_TRUE(deleteMove("m1").value_or(false));
  // Deleting a missing move is an error, while looking one up succeeds with an empty optional.
  EXPECT_FALSE(deleteMove("m1").has_value());
  auto gone = getMove("m1");
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
  // Lines were last taken after the "thing" lookup, so the failed callback, the stale answer and
  // the second deletion logged nothing.
  EXPECT_EQ(take_lines(), Lines{});
  stopMcpServer();
}

}  // namespace
