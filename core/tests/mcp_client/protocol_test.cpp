/*
 * Pins the exact text that the JSON-RPC layer writes and the errors it gives for text it cannot
 * read, without starting a server or opening a connection. Outgoing messages are built as structs
 * and turned into one line by to_json_text or by wire::serialize, which can refuse. Incoming lines
 * go through read_response or wire::classify, and a result's raw JSON is read further by the
 * reader for its kind. Errors are compared as whole strings, so a change of wording, line or
 * column fails here.
 */
#include "core/mcp_client/protocol.hpp"
#include "core/mcp_client/inference_tools.hpp"

#include <gtest/gtest.h>

#include "../../src/mcp_client/wire.hpp"

namespace kivo::mcp_client {
namespace {

TEST(McpClientProtocol, WritesRequestsAndNotificationsCompactInKeyOrder) {
  EXPECT_EQ(JsonRpcRequest::make(1, "tools/list").to_json_text(), R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(JsonRpcRequest::make(-4, "x", Json{R"({"a":1})"}).to_json_text(), R"({"jsonrpc":"2.0","id":-4,"method":"x","params":{"a":1}})");
  EXPECT_EQ((JsonRpcNotification{"2.0", "notifications/initialized", std::nullopt}.to_json_text()),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(InitializeParams::for_client().to_json().text,
            R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"Kivo","version":"0.1.0"}})");
  // No arguments and arguments of JSON null are different requests: nullopt drops the member,
  // while the text null is written through.
  EXPECT_EQ((CallToolParams{"echo", std::nullopt}.to_json().text), R"({"name":"echo"})");
  EXPECT_EQ((CallToolParams{"echo", Json{"null"}}.to_json().text), R"({"name":"echo","arguments":null})");
}

TEST(McpClientProtocol, ParamsFromCallersCannotBreakTheLineFraming) {
  // Text handed in as arguments is rewritten compactly; text that is not JSON is refused.
  auto line = wire::serialize(JsonRpcRequest::make(3, "tools/call", Json{"{\n \"a\" : [1,\n2] }"}));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"a":[1,2]}})");
  auto bad = wire::serialize(JsonRpcRequest::make(3, "tools/call", Json{"{}\n{\"jsonrpc\":\"2.0\",\"method\":\"x\"}"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "trailing characters at line 2 column 1");
}

TEST(McpClientProtocol, ReadsResponses) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Columns count from 1 and mark where reading stopped. A missing field is noticed at the closing
  // brace: {"id":1} is 8 characters, so column 8. A bad id is reported at its last character: null
  // spans columns 23 to 26. 9223372036854775808 is one past the largest int64, and 4294967296 is
  // too large for the i32 code. The second row reads although its version is 1.0 and it has
  // neither result nor error.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})", nullptr},
      {R"({"id":1,"jsonrpc":"1.0"})", nullptr},
      {R"({"jsonrpc":"2.0","result":{}})", "missing field `id` at line 1 column 29"},
      {R"({"jsonrpc":"2.0","id":null,"result":{}})", "data did not match any variant of untagged enum RequestId at line 1 column 26"},
      {R"({"jsonrpc":"2.0","id":1.5})", "data did not match any variant of untagged enum RequestId at line 1 column 25"},
      {R"({"jsonrpc":"2.0","id":9223372036854775808})", "data did not match any variant of untagged enum RequestId at line 1 column 41"},
      {R"({"id":1})", "missing field `jsonrpc` at line 1 column 8"},
      {R"({"jsonrpc":"2.0","id":1,"id":2})", "duplicate field `id` at line 1 column 28"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":4294967296,"message":"m"}})", "invalid value: integer `4294967296`, expected i32 at line 1 column 50"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"1","message":"m"}})", "invalid type: string \"1\", expected i32 at line 1 column 43"},
      {R"({"jsonrpc":"2.0","method":"notifications/message"})", "missing field `id` at line 1 column 50"},
  };
  for (const Case& c : cases) {
    auto r = read_response(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(McpClientProtocol, ResponseValuesAndIds) {
  auto r = read_response(R"({"jsonrpc":"2.0","id":"7","result":null,"error":{"code":-32601,"message":"Method not found"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, RequestId::text("7"));
  // The id keeps its JSON type: the string "7" does not answer a request numbered 7, and the hash
  // keeps the two apart as well as the comparison does.
  EXPECT_NE(r->id, RequestId::integer(7));
  EXPECT_FALSE(r->result);
  ASSERT_TRUE(r->error);
  EXPECT_EQ(r->error->code, -32601);
  EXPECT_FALSE(r->error->data);
  EXPECT_NE(std::hash<RequestId>{}(RequestId::text("7")), std::hash<RequestId>{}(RequestId::integer(7)));

  auto k = read_response(R"({"jsonrpc":"2.0","id":-9223372036854775808,"result":{"b":2,"a":1,"b":3}})");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->id, RequestId::integer(INT64_MIN));
  // A repeated key inside a value keeps its first place and its last value.
  EXPECT_EQ(k->result->text, R"({"b":3,"a":1})");
}

TEST(McpClientProtocol, SortsIncomingMessages) {
  auto req = wire::classify(R"({"jsonrpc":"2.0","id":"s-1","method":"roots/list"})");
  EXPECT_EQ(req.kind, wire::Kind::ServerRequest);
  // id_json is the id as JSON text, quotes included, so the reply can place it unchanged and a
  // string id goes back as a string.
  EXPECT_EQ(req.id_json, "\"s-1\"");
  EXPECT_EQ(wire::method_not_found_reply(req.id_json, req.method),
            R"({"jsonrpc":"2.0","id":"s-1","error":{"code":-32601,"message":"Method not found: roots/list"}})");
  EXPECT_EQ(wire::classify(R"({"method":"notifications/progress","params":{}})").kind, wire::Kind::Notification);
  EXPECT_EQ(wire::classify(R"({"jsonrpc":"2.0","id":1,"result":{}})").kind, wire::Kind::Response);
  auto bad = wire::classify("starting server...");
  EXPECT_EQ(bad.kind, wire::Kind::Invalid);
  EXPECT_EQ(bad.error, "expected value at line 1 column 1");
}

// Where a response's tool result holds more content items than are read, the response is told by
// its id and not read; items counted only at "result"."content", whatever the order of the
// members, their spacing or a key written with escapes.
TEST(McpClientProtocol, AToolResultOfTooManyItemsIsToldByItsIdUnread) {
  // Builds a JSON array of n zeros: items(2) is "[0, 0]". Zeros are not content items, but nothing
  // here reads them as such.
  const auto items = [](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ", 0" : "0";
    return "[" + out + "]";
  };
  const size_t over = kMaxToolResultItems + 1;
  struct Case {
    std::string text;
    std::string unread;  // empty: read as it stands
    std::string id = "7";
  };
  const std::string why = "a tool result of 10001 content items, more than the 10000 one is read with";
  // The rows with an empty second value are near misses: exactly 10000 items, a long array under
  // structuredContent's own content, a single item that is itself a long array, and 30000 commas
  // inside a string. The id "x,}" comes after the long result and holds characters that look like
  // structure, so finding it takes respect for string quoting.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{"content":)" + items(over) + "}}", why},
      {R"({"result": {"isError": false, "content" : )" + items(over) + R"(}, "jsonrpc": "2.0", "id": "x,}"})", why, R"("x,}")"},
      {R"({"jsonrpc":"2.0","id":7,"result":{"content":)" + items(over) + "}}", why},
      {R"({"jsonrpc":"2.0","id":7,"result":{"content":)" + items(kMaxToolResultItems) + "}}", ""},
      {R"({"jsonrpc":"2.0","id":7,"result":{"content":[],"structuredContent":{"content":)" + items(over) + "}}}", ""},
      {R"({"jsonrpc":"2.0","id":7,"result":{"content":[)" + items(over) + "]}}", ""},
      {R"({"jsonrpc":"2.0","id":7,"result":{"content":[],"x":")" + std::string(30000, ',') + "\"}}", ""},
  };
  for (const auto& c : cases) {
    const auto in = wire::classify(c.text);
    ASSERT_EQ(in.kind, wire::Kind::Response) << c.text.substr(0, 80) << in.error;
    EXPECT_EQ(in.response.unread.value_or(""), c.unread) << c.text.substr(0, 80);
    EXPECT_EQ(in.response.id.to_json_text(), c.id);
    // In these rows exactly one of unread and result is set: past the limit, the reason stands in
    // place of the result.
    EXPECT_EQ(in.response.result.has_value(), c.unread.empty());
  }
  // Without an id there is nothing to tell the response by, so the reason lands in the message's
  // own error instead.
  EXPECT_EQ(wire::classify(R"({"jsonrpc":"2.0","result":{"content":)" + items(over) + "}}").error,
            "a tool result of 10001 content items without a readable id");
}

// A tool's fields reach the tool list and the model as the server sent them: title, annotations,
// outputSchema, and the whole input schema ($schema, $defs with the $refs that name them,
// additionalProperties, oneOf), in the server's order.
TEST(McpClientProtocol, ToolsKeepTheirFieldsWhole) {
  auto list = read_list_tools_result(Json{
      R"({"tools":[{"title":"T","name":"a","inputSchema":{"type":"object","properties":{"x":{"type":"string"}},"required":["x"],"additionalProperties":false},"annotations":{}},)"
      R"({"name":"b","description":"B","inputSchema":{"type":"object","properties":null}}],"nextCursor":"p2"})"});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->tools.size(), 2u);
  EXPECT_EQ(list->next_cursor, "p2");
  // Only the tool's own members take a fixed order, name before title here; inside inputSchema the
  // text stays in the server's order.
  EXPECT_EQ(tools_to_json_text(list->tools),
            R"([{"name":"a","title":"T","inputSchema":{"type":"object","properties":{"x":{"type":"string"}},"required":["x"],)"
            R"("additionalProperties":false},"annotations":{}},)"
            R"({"name":"b","description":"B","inputSchema":{"type":"object","properties":null}}])");

  const std::string schema =
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object",)"
      R"("$defs":{"point":{"type":"object","properties":{"x":{"type":"number"}},"additionalProperties":false}},)"
      R"("properties":{"at":{"$ref":"#/$defs/point"},"shape":{"oneOf":[{"const":"dot"},{"type":"object","properties":{"r":{"type":"number"}}}]}},)"
      R"("required":["at"],"additionalProperties":false})";
  auto rich = read_list_tools_result(Json{R"({"tools":[{"name":"plot","inputSchema":)" + schema +
                                          R"(,"outputSchema":{"type":"object","properties":{"ok":{"type":"boolean"}}},"annotations":{"readOnlyHint":true}}]})"});
  ASSERT_TRUE(rich) << rich.error();
  // Compared as text, so conversion may not reorder or drop anything: a $ref whose $defs went
  // missing would name nothing.
  EXPECT_EQ(convert_tool_to_inference(rich->tools[0]).input_schema.text, schema);
  EXPECT_EQ(tools_to_json_text(rich->tools),
            R"([{"name":"plot","inputSchema":)" + schema +
                R"(,"annotations":{"readOnlyHint":true},"outputSchema":{"type":"object","properties":{"ok":{"type":"boolean"}}}}])");

  auto missing_type = read_list_tools_result(Json{R"({"tools":[{"name":"a","inputSchema":{}}]})"});
  ASSERT_FALSE(missing_type);
  EXPECT_EQ(missing_type.error(), "missing field `type`");
}

TEST(McpClientProtocol, ToolResultsKeepUnknownKindsWhole) {
  auto r = read_call_tool_result(Json{
      R"({"content":[{"text":"hi","type":"text"},{"type":"image","data":"AA==","mimeType":"image/png"},)"
      R"({"type":"resource","resource":{"uri":"file:///a"}},{"type":"audio","data":"AAAA","mimeType":"audio/wav"},)"
      R"({"type":"resource_link","uri":"file:///x","name":"x"}],"structuredContent":{}})"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->content.size(), 5u);
  EXPECT_FALSE(r->is_error);
  EXPECT_EQ(std::get<TextContent>(r->content[0]).text, "hi");
  EXPECT_EQ(std::get<OtherContent>(r->content[3]).type, "audio");
  // Writing is not a plain echo: the text item's type moves to the front, isError appears as false
  // though it was not sent, and structuredContent is left out. The other items come out member for
  // member.
  EXPECT_EQ(to_json_text(*r),
            R"({"content":[{"type":"text","text":"hi"},{"type":"image","data":"AA==","mimeType":"image/png"},)"
            R"({"type":"resource","resource":{"uri":"file:///a"}},{"type":"audio","data":"AAAA","mimeType":"audio/wav"},)"
            R"({"type":"resource_link","uri":"file:///x","name":"x"}],"isError":false})");

  struct Case {
    const char* text;
    const char* error;
  };
  // A known kind is held to its fields, so an image without mimeType fails the whole result, while
  // the unknown audio kind above passes. A null isError is refused although an absent one reads as
  // false.
  const Case bad[] = {
      {R"({"content":[],"isError":null})", "invalid type: null, expected a boolean at line 1 column 28"},
      {R"({"content":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"content":["x"]})", "invalid type: string \"x\", expected internally tagged enum ToolContent at line 1 column 15"},
      {R"({"content":[{"text":"x"}]})", "missing field `type` at line 1 column 24"},
      {R"({"content":[{"type":"image","data":"AA=="}]})", "missing field `mimeType` at line 1 column 42"},
  };
  for (const Case& c : bad) {
    auto e = read_call_tool_result(Json{c.text});
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error(), c.error) << c.text;
  }
}

TEST(McpClientProtocol, ReadsInitializeResults) {
  // The version differs from the 2025-11-25 that the client offers; the reader hands it on as text
  // and does not compare the two.
  auto r = read_initialize_result(Json{
      R"({"protocolVersion":"2025-03-26","capabilities":{"tools":{},"logging":{},"resources":{"subscribe":true}},"serverInfo":{"name":"s","version":"1","title":"S"}})"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->protocol_version, "2025-03-26");
  ASSERT_TRUE(r->capabilities.tools);
  // An empty tools object means that the capability is there with its option off, unlike prompts,
  // which is absent and reads as no capability at all.
  EXPECT_FALSE(r->capabilities.tools->list_changed);
  ASSERT_TRUE(r->capabilities.resources);
  EXPECT_TRUE(r->capabilities.resources->subscribe);
  EXPECT_FALSE(r->capabilities.prompts);
  EXPECT_EQ(r->server_info.name, "s");

  auto missing = read_initialize_result(Json{R"({"protocolVersion":"x","capabilities":{}})"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `serverInfo` at line 1 column 41");
}

}  // namespace
}  // namespace kivo::mcp_client
