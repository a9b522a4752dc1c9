// The integration calls against scripted answers: what reaches the core, lines, failure values,
// and where the user's API key goes.
#include "Services/Glue/Core/Integrations.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::answer;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;
using Meta = std::map<std::string, EnvVarMeta>;

TEST(ApiKeyInjection, EnvGetsTheKeyOnlyInSecretVariables) {
  // The first flag decides whether a variable receives the key. The second has no say: REGION has
  // it set and is left alone, while A and B further down have it clear and are filled.
  const Meta meta{{"TOKEN", {true, true, "the token"}}, {"REGION", {false, true, std::nullopt}}};
  const Meta plain{{"REGION", {false, true, std::nullopt}}};
  struct Case {
    std::optional<TextMap> base;
    std::optional<Meta> meta;
    std::optional<std::string> key;
    std::optional<TextMap> want;
  };
  // With base {TOKEN: old, X: 1} and key "k", TOKEN is overwritten and X is kept. An empty key
  // counts as no key. An empty base that gains nothing comes back as no map at all, not as an
  // empty one, and when several variables are secret each gets the same key.
  const Case cases[] = {
      {std::nullopt, meta, "k", TextMap{{"TOKEN", "k"}}},
      {TextMap{{"TOKEN", "old"}, {"X", "1"}}, meta, "k", TextMap{{"TOKEN", "k"}, {"X", "1"}}},
      {TextMap{{"X", "1"}}, meta, "", TextMap{{"X", "1"}}},
      {TextMap{{"X", "1"}}, std::nullopt, "k", TextMap{{"X", "1"}}},
      {std::nullopt, meta, std::nullopt, std::nullopt},
      {TextMap{}, std::nullopt, "k", std::nullopt},
      {std::nullopt, plain, "k", std::nullopt},
      {std::nullopt, Meta{{"A", {true, false, std::nullopt}}, {"B", {true, false, std::nullopt}}}, "k",
       TextMap{{"A", "k"}, {"B", "k"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(injectApiKeyIntoEnv(c.base, c.meta, c.key), c.want);
}

TEST(ApiKeyInjection, HeadersGetOneBearerAuthorization) {
  struct Case {
    std::optional<TextMap> base;
    std::optional<std::string> key;
    std::optional<TextMap> want;
  };
  // Header names are matched without regard to case, so both old spellings are removed and a
  // single "Authorization" remains; otherwise two values could be sent. Without a key the user's
  // own header stays, in its own spelling.
  const Case cases[] = {
      {TextMap{{"authorization", "old"}, {"AUTHORIZATION", "x"}, {"X-Team", "t"}}, "k",
       TextMap{{"Authorization", "Bearer k"}, {"X-Team", "t"}}},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {TextMap{{"authorization", "old"}}, std::nullopt, TextMap{{"authorization", "old"}}},
      {std::nullopt, "k", TextMap{{"Authorization", "Bearer k"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(injectApiKeyIntoHeaders(c.base, c.key), c.want);
}

class IntegrationCalls : public FacadeTest {};

// A result of nullopt means success, and a string is the failure text to show. The fake records
// the arguments of each core call, so the test can compare the exact JSON that was sent.
TEST_F(IntegrationCalls, ConnectSendsArgsAndEnvAsTheCoreReadsThem) {
  EXPECT_EQ(connectMcpServer("i", "npx", {}, std::nullopt), std::nullopt);
  EXPECT_EQ(connectMcpServer("i", "npx", {"-y", "a\"b"}, TextMap{}), std::nullopt);
  glue_fake::script("glue_mcp_client_connect", answer("MCP client connect failed: no such program"));
  EXPECT_EQ(connectMcpServer("i", "npx", {}, TextMap{{"K", "v"}}), "MCP client connect failed: no such program");
  const auto sent = glue_fake::calls_of("glue_mcp_client_connect");
  ASSERT_EQ(sent.size(), 3u);
  // Empty arguments still go out as "[]". For the environment, unset and empty are kept apart: no
  // map passes nothing, an empty map passes "{}".
  EXPECT_EQ(sent[0].args, (Args{"i", "npx", "[]", std::nullopt}));
  EXPECT_EQ(sent[1].args, (Args{"i", "npx", R"(["-y","a\"b"])", "{}"}));
  EXPECT_EQ(sent[2].args[3], R"({"K":"v"})");

  // Text that is not UTF-8 is caught while the JSON is built, before the core is called. That is
  // why the count of connect calls below is still 3.
  EXPECT_EQ(connectMcpServer("i", "npx", {"\xff"}, std::nullopt), "Failed to encode MCP stdio args");
  EXPECT_EQ(connectMcpServer("i", "npx", {}, TextMap{{"K", "\xff"}}), "Failed to encode MCP stdio env");
  EXPECT_EQ(connectMcpServerHttp("i", "http://x", TextMap{{"H", "\xff"}}), "Failed to encode MCP HTTP headers");
  EXPECT_EQ(connectMcpServerHttp("i", "http://x", std::nullopt), std::nullopt);
  EXPECT_EQ(glue_fake::calls_of("glue_mcp_client_connect").size(), 3u);
  EXPECT_EQ(glue_fake::calls_of("glue_mcp_client_connect_http").at(0).args, (Args{"i", "http://x", std::nullopt}));
  // Just the encoding failures leave a line. The connect error scripted above was returned to the
  // caller and is absent from this list.
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] Failed to encode MCP stdio args", "[GlueService] Failed to encode MCP stdio env",
                                 "[GlueService] Failed to encode MCP HTTP headers"}));
}

TEST_F(IntegrationCalls, CommandsPassTheCoreTextThroughWithoutALine) {
  EXPECT_EQ(markIntegrationConnected("i", std::nullopt), std::nullopt);
  EXPECT_EQ(glue_fake::calls_of("glue_integration_mark_connected").at(0).args, (Args{"i", std::nullopt}));
  // The core's error text is handed back unchanged, without the function name or prefix that the
  // readers put in their lines.
  glue_fake::script("glue_equip_integration", answer("Equip error: no loadout"));
  EXPECT_EQ(equipIntegration("l", "i"), "Equip error: no loadout");
  EXPECT_EQ(markIntegrationError("i", "boom"), std::nullopt);
  EXPECT_EQ(glue_fake::calls_of("glue_integration_mark_error").at(0).args, (Args{"i", "boom"}));
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(IntegrationCalls, ReadersAndTheirLines) {
  // No error text is scripted for this call, and its line ends in "unknown error".
  on_fresh_thread([] { EXPECT_FALSE(getAllIntegrations().has_value()); });
  glue_fake::script("glue_mcp_client_list_tools", answer(std::nullopt, 0, "MCP client list tools failed: not connected"));
  EXPECT_FALSE(listMcpTools("i").has_value());
  // The second tool lacks inputSchema, and that fails the whole list; the valid tool "a" is not
  // returned by itself.
  glue_fake::script("glue_mcp_client_list_tools", answer(R"([{"name":"a","inputSchema":{"type":"object"}},{"name":"b"}])"));
  EXPECT_FALSE(listMcpTools("i").has_value());
  // An integration that does not exist is a successful answer holding nothing. It leaves no line,
  // which is why five lines are expected below and not six.
  EXPECT_EQ(getIntegration("nobody").value(), std::nullopt);
  glue_fake::script("glue_add_integration", answer(std::nullopt, 0, "Add error: slug cannot be empty"));
  // The slug is empty, but nothing on this side refuses it: the request is written and sent, and
  // the refusal comes from the core. The unset transport settings become an empty object, and the
  // unset OAuth settings are left out.
  AddIntegrationConfig config{"F", "", "stdio", {}, "none", std::nullopt};
  EXPECT_FALSE(addIntegration(config).has_value());
  EXPECT_EQ(glue_fake::calls_of("glue_add_integration").at(0).args[0],
            R"({"name":"F","slug":"","transport":"stdio","transport_config":{},"auth_type":"none"})");
  // Now the name cannot be written as JSON, so the core is not called again and the count stays at
  // 1.
  config.name = "\xff";
  EXPECT_FALSE(addIntegration(config).has_value());
  EXPECT_EQ(glue_fake::calls_of("glue_add_integration").size(), 1u);

  const Lines lines = take_lines();
  // The lines come in call order. The size is asserted first because the checks below index into
  // the list.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[GlueService] glue_get_all_integrations failed: unknown error");
  EXPECT_EQ(lines[1], "[GlueService] glue_mcp_client_list_tools failed: MCP client list tools failed: not connected");
  EXPECT_TRUE(lines[2].starts_with("[GlueService] Failed to decode MCP tools: missing field `inputSchema`")) << lines[2];
  EXPECT_EQ(lines[3], "[GlueService] glue_add_integration failed: Add error: slug cannot be empty");
  EXPECT_EQ(lines[4], "[GlueService] Failed to encode integration config");
}

}  // namespace
