// Integration rows, transports, OAuth settings, the hand-made integration input, MCP tool records
// and the any-JSON value: which objects read, what they read as, and what is written.
#include <gtest/gtest.h>

#include "Services/Glue/Core/IntegrationRecords.h"

namespace {

using namespace kivo::GlueService;
using kivo::AnyCodable;

TEST(AnyCodableValues, KindsReadInOrderAndWriteBack) {
  // One value of each kind, with two integers chosen for their range: -2 fits a signed 64-bit
  // integer, while 18446744073709551615 is above its maximum and falls through to double.
  auto v = decodeRecord<AnyCodable>(R"([1, "a", null, 3.5, true, -2, 18446744073709551615, {"k":[{"deep":[1]}]}])");
  ASSERT_TRUE(v);
  const auto* items = v->get<AnyCodable::Array>();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 8u);
  EXPECT_TRUE((*items)[0].get<int64_t>());
  EXPECT_TRUE((*items)[1].get<std::string>());
  EXPECT_TRUE((*items)[2].get<std::nullptr_t>());
  EXPECT_TRUE((*items)[3].get<double>());
  EXPECT_TRUE((*items)[4].get<bool>());
  EXPECT_EQ(*(*items)[5].get<int64_t>(), -2);
  EXPECT_TRUE((*items)[6].get<double>());  // beyond the signed range
  // Reading a too large integer as a double loses its exact digits, so it is written as
  // 1.8446744073709552e+19. Reading that text again gives the same double, and so the round trip
  // below holds.
  EXPECT_EQ(v->encode(), R"([1,"a",null,3.5,true,-2,1.8446744073709552e+19,{"k":[{"deep":[1]}]}])");
  EXPECT_EQ(decodeRecord<AnyCodable>(*v->encode()), *v);
  EXPECT_EQ(AnyCodable(std::nan("")).encode(), std::nullopt);
  // One infinite element makes the whole array unwritable.
  EXPECT_EQ(AnyCodable(AnyCodable::Array{1, INFINITY}).encode(), std::nullopt);
  EXPECT_EQ(AnyCodable(std::string("\xff")).encode(), std::nullopt);
}

TEST(IntegrationRecords, TransportConfigIsToldByItsKeys) {
  struct Case {
    std::string json;
    std::optional<std::string> reads;  // "stdio" or "http"; none: fails
    std::string error = {};            // part of the failure, when given
  };
  // There is no type key, so the members decide. A text "command" gives stdio even beside a url; a
  // command that is a number or null is passed over and the url gives http. A broken member, such
  // as args given as text, fails the read instead of being dropped. With neither key the config is
  // invalid. Later checks pick cases by position, so add new ones at the end.
  const Case cases[] = {
      {R"({"command":"npx"})", "stdio"},
      {R"({"command":"npx","args":null})", "stdio"},
      {R"({"command":"npx","args":["-y","x"],"env":{"A":"1"},"env_meta":{"A":{"is_secret":true,"is_required":false}}})",
       "stdio"},
      {R"({"command":"npx","url":"http://x","headers":{"h":"v"}})", "stdio"},
      {R"({"command":5,"url":"http://x"})", "http"},
      {R"({"command":null,"url":"http://x","headers":null})", "http"},
      {R"({"command":"npx","args":"-y"})", std::nullopt},
      {R"({"command":"npx","env":{"A":1}})", std::nullopt},
      {R"({"command":"npx","env_meta":{"A":{"is_secret":true}}})", std::nullopt},
      {R"({"url":"http://x","headers":[]})", std::nullopt},
      {R"({"headers":{"h":"v"}})", std::nullopt, "Invalid transport config"},
      {R"({})", std::nullopt, "Invalid transport config"},
      {R"("npx")", std::nullopt, "invalid type"},
      {R"(["npx"])", std::nullopt, "invalid type"},
  };
  for (const Case& c : cases) {
    auto t = decodeRecord<TransportConfig>(c.json);
    ASSERT_EQ(t.has_value(), c.reads.has_value()) << c.json;
    if (!t) {
      // A case that gives no error text accepts any message here.
      EXPECT_NE(t.error().find(c.error), std::string::npos) << t.error();
      continue;
    }
    EXPECT_EQ(std::holds_alternative<StdioTransport>(t->value), *c.reads == "stdio") << c.json;
  }
  // Missing args read as an empty list, but missing env and env_meta stay unset. Writing follows
  // the same split: "args":[] appears although the input had none, and the other two are left out.
  auto bare = decodeRecord<TransportConfig>(R"({"command":"npx"})");
  const auto& stdio = std::get<StdioTransport>(bare->value);
  EXPECT_TRUE(stdio.args.empty());
  EXPECT_EQ(stdio.env, std::nullopt);
  EXPECT_EQ(stdio.env_meta, std::nullopt);
  EXPECT_EQ(fields::encode(*bare), R"({"command":"npx","args":[]})");
  EXPECT_EQ(fields::encode(TransportConfig{HttpTransport{"http://x", std::nullopt}}), R"({"url":"http://x"})");
  // Case 3 has a command as well as a url and headers. Stdio wins, and since the stdio record has
  // no place for the other two, reading and writing such a config loses them.
  auto both = decodeRecord<TransportConfig>(cases[3].json);
  EXPECT_EQ(fields::encode(*both), R"({"command":"npx","args":[]})");  // url and headers dropped
}

TEST(IntegrationRecords, VocabulariesMatchTheirTextsExactly) {
  EXPECT_EQ(transportTypeFromRaw("streamable-http"), TransportType::streamableHttp);
  EXPECT_EQ(rawValue(TransportType::streamableHttp), "streamable-http");
  // Matching is exact: the C++ spelling, another case, an empty text and a leading space are all
  // refused.
  for (const char* text : {"streamableHttp", "HTTP", "", " stdio"}) EXPECT_EQ(transportTypeFromRaw(text), std::nullopt);
  EXPECT_EQ(authTypeFromRaw("api_key"), AuthType::api_key);
  EXPECT_EQ(authTypeFromRaw("apiKey"), std::nullopt);
  EXPECT_EQ(integrationStatusFromRaw("error"), IntegrationStatus::error);
  EXPECT_EQ(integrationStatusFromRaw("Connected"), std::nullopt);
}

// The changes are spliced in just before the closing brace, so a non-empty argument must begin
// with a comma. An empty one gives the smallest row that reads.
std::string row(const std::string& changes) {
  return R"({"id":"i1","name":"Files","slug":"files","auth_type":"none","transport":"stdio","status":"available",)"
         R"("created_at":"2026-01-01T00:00:00Z")" +
         changes + "}";
}

TEST(IntegrationRecords, RowsReadWholeOrNotAtAll) {
  struct Case {
    std::string json;
    bool reads;
  };
  // Unknown keys are ignored and null optional members count as unset. An optional object that is
  // present but malformed, such as an oauth_config without scopes, fails the whole row instead of
  // being dropped. The checks after the loop use cases 2 and 5 by position.
  const Case cases[] = {
      {row(""), true},
      {row(R"(,"extra":{"x":1},"icon":null,"oauth_config":null)"), true},
      {row(R"(,"transport_config":{"command":"npx","args":["-y"]})"), true},
      {row(R"(,"transport_config":{"headers":{}})"), false},
      {row(R"(,"transport_config":"npx")"), false},
      {row(R"(,"oauth_config":{"client_id":"c","auth_url":"a","token_url":"t","scopes":[]})"), true},
      {row(R"(,"oauth_config":{"client_id":"c","auth_url":"a","token_url":"t"})"), false},
      {row(R"(,"oauth_config":{"client_id":"c","auth_url":"a","token_url":"t","scopes":["r",1]})"), false},
      {R"({"id":"i1","name":"F","slug":"f","auth_type":"none","transport":"streamable-http","status":"connected","created_at":"t"})", true},
      {R"({"id":"i1","name":"F","slug":"f","auth_type":"none","transport":"streamableHttp","status":"connected","created_at":"t"})", false},
      {R"({"id":"i1","name":"F","slug":"f","auth_type":"none","transport":"http","status":"Connected","created_at":"t"})", false},
      {R"({"id":"i1","name":"F","slug":"f","auth_type":"bearer","transport":"http","status":"error","created_at":"t"})", false},
      {R"({"id":"i1","name":"F","slug":"f","auth_type":"none","transport":"http","status":"error"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeRecord<Integration>(c.json).has_value(), c.reads) << c.json;

  auto oauth = decodeRecord<Integration>(cases[5].json);
  ASSERT_TRUE(oauth && oauth->oauth_config);
  // An empty scopes list is valid, though a missing one is not.
  EXPECT_TRUE(oauth->oauth_config->scopes.empty());
  EXPECT_EQ(oauth->oauth_config->client_secret, std::nullopt);
  for (auto [status, connected] : std::vector<std::pair<IntegrationStatus, bool>>{
           {IntegrationStatus::available, false},
           {IntegrationStatus::pending, false},
           {IntegrationStatus::connected, true},
           {IntegrationStatus::error, false}}) {
    // Each status is set on a copy of the decoded row, so one step cannot affect the next. Pending
    // does not count as connected.
    Integration i = *oauth;
    i.status = status;
    EXPECT_EQ(i.isConnected(), connected);
  }
  auto full = decodeRecord<Integration>(cases[2].json);
  // Compared as records, not as text: the input row need not match the written form for the round
  // trip to hold.
  EXPECT_EQ(decodeRecord<Integration>(*fields::encode(*full)), *full);
}

// Unlike the transport record read from the core, this input keeps each transport setting
// optional, so that unset and empty can be told apart in what is sent.
TEST(IntegrationRecords, AddInputWritesOnlyWhatIsSet) {
  AddIntegrationConfig config{"Files", "files", "stdio", {"npx", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                              "none", std::nullopt};
  EXPECT_EQ(fields::encode(config),
            R"({"name":"Files","slug":"files","transport":"stdio","transport_config":{"command":"npx"},"auth_type":"none"})");
  // A set but empty list is written as "args":[], where the unset one above left no key.
  config.transport_config.args = std::vector<std::string>{};
  EXPECT_EQ(fields::encode(config.transport_config), R"({"command":"npx","args":[]})");
  config.transport_config = {};
  EXPECT_EQ(fields::encode(config.transport_config), "{}");
  // Scopes are written even when empty, matching the reader, which refuses settings without them.
  // The expected ending includes the outer closing brace, so oauth_config must also be the last
  // key.
  config.oauth_config = OAuthConfig{"c", std::nullopt, "a", "t", {}, std::nullopt, std::nullopt};
  EXPECT_TRUE(fields::encode(config)->ends_with(
      R"("oauth_config":{"client_id":"c","auth_url":"a","token_url":"t","scopes":[]}})"));
}

TEST(McpToolRecords, SchemasKeepEveryNestedMember) {
  // The filter property nests objects, an array and an enum of mixed kinds, deep enough to show
  // that property schemas are kept as plain JSON values and not cut down to known fields.
  const std::string nested =
      R"({"name":"search","inputSchema":{"type":"object","properties":{"q":{"type":"string"},)"
      R"("filter":{"type":"object","properties":{"tags":{"type":"array","items":{"enum":["a","b",null,1.5]}}}}},)"
      R"("required":["q"],"additionalProperties":false}})";
  auto tool = decodeRecord<McpTool>(nested);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->description, std::nullopt);
  ASSERT_TRUE(tool->inputSchema.properties);
  const auto& filter = tool->inputSchema.properties->at("filter");
  // The input had "type" first, but any-JSON objects are written with sorted keys, so "properties"
  // and "items" now come before it. The null and the 1.5 in the enum keep their kinds.
  EXPECT_EQ(filter.encode(), R"({"properties":{"tags":{"items":{"enum":["a","b",null,1.5]},"type":"array"}},"type":"object"})");
  EXPECT_EQ(tool->inputSchema.required, std::vector<std::string>{"q"});
  EXPECT_EQ(decodeRecord<McpTool>(*fields::encode(*tool)), *tool);

  auto bare = decodeRecord<McpTool>(R"({"name":"t","description":"d","inputSchema":{"type":"object"}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->inputSchema.properties, std::nullopt);
  EXPECT_EQ(bare->inputSchema.required, std::nullopt);
  // The schema is required, though its properties and required list are not.
  EXPECT_FALSE(decodeRecord<McpTool>(R"({"name":"t"})"));

  EXPECT_TRUE(decodeRecord<ConnectedMcpInfo>(R"({"integration_id":"i","tool_count":3})"));
  // A count must be a JSON integer; 3.5 is refused, not rounded, and "3" is not converted.
  EXPECT_FALSE(decodeRecord<ConnectedMcpInfo>(R"({"integration_id":"i","tool_count":3.5})"));
  EXPECT_FALSE(decodeRecord<ConnectedMcpInfo>(R"({"integration_id":"i","tool_count":"3"})"));
}

}  // namespace
