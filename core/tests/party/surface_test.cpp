/*
 * Drives the party tools over real HTTP: the fixture starts a server on a loopback port, and a
 * helper opens a fresh MCP session for each call, so a test can compare the answer a client gets
 * with what the party database then holds. The tests pin the served tool list to its exact text
 * and check that a participant header counts only with a bearer token that covers it. The token
 * registry is shared by fixture and server, so a token issued in the middle of a test is known to
 * the next request. One more test runs a node client script against the same server and is skipped
 * where node or its packages are absent.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/blocking_pool.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/party/surface.hpp"
#include "party_test_support.hpp"
#include "testing/node_probe.hpp"

namespace core_party_test {

namespace {

using namespace party_test;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Must hold both the probe script and the installed npm packages, since the node test looks for
// the two under this one directory.
const fs::path kNpmDir = fs::path(KIVO_SOURCE_DIR) / "testing" / "npm";

class PartySurface : public PartyDb {
 protected:
  void SetUp() override {
    PartyDb::SetUp();
    tokens_ = std::make_shared<mcp_server::AgentTokenRegistry>();
    surface_ = std::make_shared<party::PartyToolSurface>(*pool_, std::make_shared<base::BlockingPool>());
    server_ = std::make_unique<mcp_server::McpServer>(
        mcp_server::McpServerOptions{.party_surface = surface_, .tokens = tokens_, .diagnostics_to_stderr = false});
    // Port 0 lets the system pick a free port; callers read the real one back from port(), so no
    // test depends on a fixed number being free.
    ASSERT_TRUE(server_->start(0));
    // Binds the token to one agent and one seat; the refusals below come from asking for either of
    // the two with a token issued for the other.
    token_ = tokens_->issue({"a-ada", ada_});
  }
  void TearDown() override {
    // The server goes first because its surface works on the fixture's pool, which a request still
    // running would need.
    server_->stop();
    PartyDb::TearDown();
  }

  // One JSON-RPC exchange on a fresh session, as Ada's seat (or with the headers given instead).
  ordered_json rpc(const std::string& method, const ordered_json& params, const std::string& token,
                   std::optional<httplib::Headers> identity = std::nullopt) {
    httplib::Client c("127.0.0.1", server_->port());
    httplib::Headers h = {{"Accept", "application/json, text/event-stream"}};
    // Headers given by a caller replace the default instead of adding to it: nullopt sends Ada's
    // seat, while an empty set sends no identity at all.
    for (const auto& [name, value] : identity.value_or(httplib::Headers{{"X-Kivo-Participant-Id", ada_}})) h.emplace(name, value);
    // An empty token leaves the Authorization header out, which the server reports differently
    // from a token it does not know.
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    ordered_json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                         {"params", {{"protocolVersion", "2025-11-25"}, {"capabilities", ordered_json::object()},
                                     {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
    auto r = c.Post("/party/mcp", h, init.dump(), "application/json");
    // A failed connection becomes JSON null, in which the lookups of the tests find nothing, so
    // they fail on a comparison instead of dereferencing an empty result.
    if (!r) return nullptr;
    // Ties the second request to the session that initialize opened; the call follows directly,
    // with no initialized notification in between.
    h.emplace("Mcp-Session-Id", r->get_header_value("Mcp-Session-Id"));
    h.emplace("MCP-Protocol-Version", "2025-11-25");
    ordered_json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", method}, {"params", params}};
    auto r2 = c.Post("/party/mcp", h, call.dump(), "application/json");
    if (!r2) return nullptr;
    std::string body = r2->body;
    // The message event's data (a priming event with no data opens the stream).
    constexpr std::string_view kMessage = "event: message\ndata: ";
    // The marker is 21 characters long, so with d = 10 the data starts at 31, and a newline at 50
    // gives a length of 50 - 10 - 21 = 19. A body without the marker is taken to be plain JSON,
    // which the Accept header also allows.
    if (auto d = body.find(kMessage); d != std::string::npos)
      body = body.substr(d + kMessage.size(), body.find('\n', d + kMessage.size()) - d - kMessage.size());
    return ordered_json::parse(body);
  }

  std::shared_ptr<mcp_server::AgentTokenRegistry> tokens_;
  std::shared_ptr<party::PartyToolSurface> surface_;
  std::unique_ptr<mcp_server::McpServer> server_;
  std::string token_;
};

// Compares serialized text, so the order of keys and of tools counts as much as the values;
// ordered_json keeps the order in which the server wrote them. The moderator's routing tools must
// not show up in this list.
TEST_F(PartySurface, ToolListIsExact) {
  auto list = rpc("tools/list", ordered_json::object(), token_);
  ASSERT_TRUE(list.contains("result")) << list.dump();
  const std::string expected =
      R"([{"name":"share_to_party","title":"Share To Party","description":"Post a message into the active Party conversation feed.\n\n## Parameters\n\n- `content` (string, required): Message text to publish to the party.\n\n## Behavior\n\n- Resolves party context from `X-Kivo-Participant-Id` at request time.\n- The author is the participant mapped from that participant ID.\n- Stores the message in `kivo.db` and returns the posted message ID.\n\n## Returns\n\n```json\n{\"status\":\"posted\",\"message_id\":\"...\"}\n```\n","annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false},"inputSchema":{"type":"object","properties":{"content":{"type":"string","minLength":1,"description":"Message content to post to the shared party feed"}},"required":["content"]},"outputSchema":{"type":"object","properties":{"status":{"type":"string"},"message_id":{"type":"string"},"error":{"type":"string"}},"required":["status"]}},)"
      R"({"name":"react_to_party","title":"React To Party","description":"Toggle an emoji reaction on a Party feed message.\n\n## Parameters\n\n- `message_id` (string, required): ID of the party message to react to.\n- `emoji` (string, required): Unicode emoji glyph.\n\n## Behavior\n\n- Resolves party participant context from `X-Kivo-Participant-Id` at request time.\n- If the same participant already reacted with the same emoji, the reaction is removed.\n- Otherwise, a new reaction is inserted into `kivo.db`.\n\n## Returns\n\n```json\n{\"status\":\"added\",\"reaction_id\":\"...\"}\n```\n\nor\n\n```json\n{\"status\":\"removed\",\"reaction_id\":\"...\"}\n```\n","annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false},"inputSchema":{"type":"object","properties":{"message_id":{"type":"string","minLength":1,"description":"Target party message ID"},"emoji":{"type":"string","minLength":1,"description":"Unicode emoji glyph to toggle on the target message"}},"required":["message_id","emoji"]},"outputSchema":{"type":"object","properties":{"status":{"type":"string"},"reaction_id":{"type":"string"}},"required":["status","reaction_id"]}}])";
  EXPECT_EQ(list["result"]["tools"].dump(), expected);
  // Lengths are in bytes and are taken from the toolbox's own table, not from the served JSON.
  EXPECT_EQ(party::toolbox::all_tools()[0].description.size(), 425u);
  EXPECT_EQ(party::toolbox::all_tools()[1].description.size(), 552u);
}

TEST_F(PartySurface, TheProvenSeatIsTheOnlyIdentity) {
  // Without a token that proves it, the participant header counts for nothing, and the refusal
  // says what is wrong with the token.
  const std::string bobs = tokens_->issue({"a-bob", bob_});
  struct Case {
    std::string what, tool, token;
    httplib::Headers identity;
    std::string want;
  };
  // The rows also fix which check wins when several would fail: an unknown tool is reported before
  // a missing header or token, and a missing header before a missing token.
  const std::vector<Case> cases = {
      {"no token", "share_to_party", "", {{"X-Kivo-Participant-Id", ada_}},
       "No bearer token was sent to prove X-Kivo-Participant-Id " + ada_},
      {"a token the server never issued", "share_to_party", "forged", {{"X-Kivo-Participant-Id", ada_}},
       "The bearer token is not valid, so X-Kivo-Participant-Id " + ada_ + " is not proven"},
      {"another seat's token", "react_to_party", bobs, {{"X-Kivo-Participant-Id", ada_}},
       "The bearer token does not cover participant " + ada_},
      {"a token of another agent than the one named", "share_to_party", token_,
       {{"X-Kivo-Participant-Id", ada_}, {"X-Kivo-Agent-Id", "a-bob"}}, "The bearer token belongs to another agent than a-bob"},
      {"no participant header", "share_to_party", "", {}, "Party MCP tools require X-Kivo-Participant-Id"},
      {"an unknown tool is named first", "route_party_message", "", {{"X-Kivo-Participant-Id", ada_}},
       "Unknown party tool: route_party_message"},
      {"an unknown tool without the header", "route_party_message", "", {}, "Unknown party tool: route_party_message"},
  };
  const auto before = party_posts();
  for (const Case& c : cases) {
    // The arguments are the same for each row, even for react_to_party, which needs a message_id;
    // that its row still gets the token's refusal shows identity is settled before arguments are
    // decoded.
    auto r = rpc("tools/call", {{"name", c.tool}, {"arguments", {{"content", "hi"}}}}, c.token, c.identity);
    EXPECT_EQ(r["result"]["content"][0]["text"], c.want) << c.what;
    // Refusals come back as tool results flagged isError, not as JSON-RPC errors, so the text is
    // found under result.
    EXPECT_EQ(r["result"]["isError"], true) << c.what;
  }
  EXPECT_EQ(party_posts(), before);

  const auto posts = party_posts();
  auto ok = rpc("tools/call", {{"name", "share_to_party"}, {"arguments", {{"content", " hi "}}}}, token_);
  // A successful answer leaves isError out altogether, so the test is for its absence and not for
  // false.
  ASSERT_FALSE(ok["result"].contains("isError")) << ok.dump();
  EXPECT_EQ(ok["result"]["structuredContent"]["status"], "posted");
  EXPECT_EQ(party_posts(), posts + 1);
  // Leaving out arguments is treated like an empty object: the complaint is about the missing
  // field, not about the missing arguments.
  auto empty = rpc("tools/call", {{"name", "share_to_party"}}, token_);
  EXPECT_EQ(empty["result"]["content"][0]["text"], "Invalid argument: Invalid share_to_party input: missing field `content`");

  // A seat of a conversation that is not a top-level party.
  auto thread = party::ensure_private_thread(db(), party_, ada_, "participant").value();
  // A private thread has participants of its own, so the seat found here has an id other than
  // ada_, although it belongs to the same conversation tree.
  auto inner = store::get_conversation_participants(db(), thread).value();
  std::string inner_seat;
  for (const auto& p : inner)
    if (p.agent_id) inner_seat = p.id;
  // Asked of the surface directly, which takes just a participant id, so no token enters into it.
  // A seat that exists elsewhere and an id that does not exist get different errors.
  auto ctx = surface_->resolve_share_context(inner_seat);
  EXPECT_EQ(ctx.error(), "Participant " + inner_seat + " is not seated in an active Party session");
  EXPECT_EQ(surface_->resolve_share_context(std::string("ghost")).error(), "Participant ghost not found");
}

TEST_F(PartySurface, EveryShareAnswerPassesTheSdkSchemaCheck) {
  auto node = testing_support::find_node();
  if (!node || !testing_support::npm_peers_installed(kNpmDir)) GTEST_SKIP() << "node or the npm test peers are missing";
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/party/mcp";
  // Three kinds of recipient (none, everyone, an unknown name) are sent because each could take
  // another path to an answer; the output schema has to hold for whatever comes back.
  for (const std::string& args : {std::string(R"({"content":"hello"})"), std::string(R"({"content":"x","recipient":"all"})"),
                                  std::string(R"({"content":"x","recipient":"Eve"})")}) {
    auto r = testing_support::run_node_script(*node, kNpmDir / "mcp_client_probe.mjs",
                                              {url, "streamable", "--header", "Authorization=Bearer " + token_, "--header",
                                               "X-Kivo-Participant-Id=" + ada_, "--call", "share_to_party", "--args", args});
    // A non-zero exit stops the test here, with the script's stderr as the message, before its
    // output is parsed as JSON.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto out = ordered_json::parse(r.out);
    EXPECT_EQ(out["tools"], ordered_json({"share_to_party", "react_to_party"}));
    // Asks only that a status is present; which status a given recipient leads to is covered by
    // the tests of the tools themselves.
    EXPECT_TRUE(out["call"]["structuredContent"].contains("status")) << r.out;
  }
}

}  // namespace

}  // namespace core_party_test
