/*
 * Checks the JSON the protocol types are written as, the errors its readers give for bad input,
 * and the life of agent tokens, all by direct calls with no server running. Results and responses
 * go through to_json and are compared as compact text, while requests go the other way, from text
 * or Json into typed values or an error message. The error texts are compared in full, so
 * rewording one in the readers breaks these tests. The token test keeps one registry throughout,
 * and its later counts depend on the earlier issues and revocations.
 */
#include "core/mcp_server/protocol.hpp"

#include <gtest/gtest.h>

#include "core/mcp_server/agent_tokens.hpp"

namespace core_mcp_server_test {

using namespace kivo::mcp_server;

TEST(McpProtocol, ConstructorsWriteExactJson) {
  struct Case {
    Json value;
    const char* expected;
  };
  // Compared as text, so key order counts as well as content. An unset optional is mostly left
  // out, as with the two in ToolDefinition, but a failure without an id still writes "id":null and
  // an unset listChanged is written as null. structured() carries its payload twice, as text and
  // as structuredContent; success() writes the text alone.
  const Case cases[] = {
      {to_json(ToolCallResult::error("failed")), R"({"content":[{"type":"text","text":"failed"}],"isError":true})"},
      {to_json(ToolCallResult::text("ok")), R"({"content":[{"type":"text","text":"ok"}]})"},
      {to_json(ToolCallResult::structured(Json{{"a", 1}})),
       R"({"content":[{"type":"text","text":"{\"a\":1}"}],"structuredContent":{"a":1}})"},
      {to_json(ToolCallResult::success(Json{{"a", 1}})), R"({"content":[{"type":"text","text":"{\"a\":1}"}]})"},
      {to_json(JsonRpcResponse::failure(std::nullopt, -32601, "m")),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"m"}})"},
      {to_json(JsonRpcResponse::success(Json(7), Json::object())), R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {to_json(ToolDefinition{"t", std::nullopt, "d", Json::object(), Json{{"type", "object"}}, std::nullopt}),
       R"({"name":"t","description":"d","annotations":{},"inputSchema":{"type":"object"}})"},
      {to_json(ToolContent{ImageContent{"AAAA", "image/png"}}), R"({"type":"image","data":"AAAA","mimeType":"image/png"})"},
      {to_json(ServerCapabilities{}), "{}"},
      {to_json(ToolsCapability{}), R"({"listChanged":null})"},
      {to_json(InitializeResult::default_result()),
       R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":true},"resources":{"subscribe":false,"listChanged":true},"prompts":{"listChanged":true},"logging":{},"completions":{},"experimental":{}},"serverInfo":{"name":"kivo","version":"0.1.0","description":"Kivo's local coordination layer - agents, graph, content, MCP tools"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact_text(c.value), c.expected);
}

TEST(McpProtocol, ReadsRequests) {
  // The reader is lenient here: another version string is kept as it stands, an unknown field is
  // ignored, and an explicit null id reads the same as no id.
  auto r = read_json_rpc_request(R"({"jsonrpc":"1.0","id":null,"method":"ping","extra":1})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->jsonrpc, "1.0");
  EXPECT_FALSE(r->id.has_value());
  EXPECT_EQ(r->method, "ping");
  EXPECT_FALSE(r->params.has_value());

  struct Bad {
    const char* body;
    const char* error;
  };
  // A batch array is refused as a whole, and a repeated field is an error, so the second "method"
  // does not silently replace the first.
  const Bad bad[] = {
      {R"([{"jsonrpc":"2.0","method":"ping"}])", "invalid type: sequence, expected struct JsonRpcRequest"},
      {R"({"jsonrpc":"2.0"})", "missing field `method`"},
      {R"({"method":"ping"})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","method":5})", "invalid type: integer `5`, expected a string"},
      {R"({"jsonrpc":"2.0","method":"a","method":"b"})", "duplicate field `method`"},
  };
  for (const auto& b : bad) {
    auto e = read_json_rpc_request(b.body);
    ASSERT_FALSE(e) << b.body;
    EXPECT_EQ(e.error().message, b.error);
  }
  auto syntax = read_json_rpc_request("{nope");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message, "key must be a string at line 1 column 2");
  // The first 30 columns are a complete object and column 31 is a space, so the stray x is
  // reported at column 32.
  EXPECT_EQ(read_json_rpc_request(R"({"jsonrpc":"2.0","method":"a"} x)").error().message, "trailing characters at line 1 column 32");
  // Nesting is refused by depth before anything is copied; a duplicate deep inside is found too.
  std::string deep = R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The text before the brackets takes 38 columns, so column 165 is the 127th bracket. With the
  // enclosing object that is level 128, the first one refused.
  EXPECT_EQ(read_json_rpc_request(deep).error().message, "recursion limit exceeded at line 1 column 165");
  EXPECT_EQ(read_json_rpc_request(R"({"jsonrpc":"2.0","method":"a","params":[{"x":1,"x":2}]})").error().message,
            "duplicate field `x`");
}

TEST(McpProtocol, ReadsToolCallsAndInitializeParams) {
  auto call = read_tool_call_request(Json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "echo");
  EXPECT_EQ(call->arguments->at("message"), "hi");
  EXPECT_EQ(read_tool_call_request(Json{{"arguments", 1}}).error().message, "missing field `name`");
  EXPECT_EQ(read_tool_call_request(Json::array()).error().message, "invalid type: sequence, expected struct ToolCallRequest");

  EXPECT_EQ(read_initialize_params(Json{{"protocolVersion", "2025-06-18"}})->protocol_version, "2025-06-18");
  // A version of the wrong type fails the whole read, while a missing one, as in the next check,
  // reads well and leaves the field unset.
  EXPECT_FALSE(read_initialize_params(Json{{"protocolVersion", 5}}));
  EXPECT_FALSE(read_initialize_params(Json::object())->protocol_version);
}

TEST(AgentTokens, TokensProveOnlyTheirOwnIdentity) {
  AgentTokenRegistry reg;
  std::string a = reg.issue({"agent-a", std::nullopt});
  std::string b = reg.issue({"agent-b", "participant-1"});
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 4u + 64u);
  EXPECT_EQ(reg.verify(a), (AgentIdentity{"agent-a", std::nullopt}));
  EXPECT_EQ(reg.verify(b), (AgentIdentity{"agent-b", "participant-1"}));
  EXPECT_FALSE(reg.verify(""));
  // One character short of a valid token, so matching a prefix is not enough.
  EXPECT_FALSE(reg.verify(a.substr(0, a.size() - 1)));
  std::string a2 = reg.issue({"agent-a", std::nullopt});
  // Two, because issuing a2 left the agent's earlier token registered; agent-b's token is
  // untouched and is revoked on its own below.
  EXPECT_EQ(reg.revoke_agent("agent-a"), 2u);
  EXPECT_FALSE(reg.verify(a));
  EXPECT_FALSE(reg.verify(a2));
  EXPECT_TRUE(reg.revoke(b));
  // Revoking a token a second time reports false, as nothing is left to remove.
  EXPECT_FALSE(reg.revoke(b));
  EXPECT_EQ(reg.size(), 0u);
}

}  // namespace core_mcp_server_test
