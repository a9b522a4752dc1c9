/*
 * Checks how a party harness gets its MCP configuration: the port in the URLs, the server entries
 * and their order, the allowed tool names, and the secrets filled in from a store. The cases build
 * Integration values with make, pass them to build_harness_mcp_config and compare the JSON that
 * comes back. The port also depends on an environment variable of the whole process, so each test
 * holds a PortEnv while it calls the builder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/credentials/store.hpp"
#include "core/integration/secrets.hpp"
#include "core/party/harness_config.hpp"

namespace core_party_test {

namespace {

using namespace kivo;
using nlohmann::ordered_json;
using integration::Integration;
using integration::IntegrationStatus;

// Holds the variable for one scope. The destructor clears it and does not put an earlier value
// back, so an inner PortEnv would also end the setting of an outer one.
struct PortEnv {
  explicit PortEnv(const char* v) {
    // Null removes the variable, while "" sets it to an empty value; the port cases use both.
    if (v) ::setenv("KIVO_PARTY_MCP_PORT", v, 1);
    else ::unsetenv("KIVO_PARTY_MCP_PORT");
  }
  ~PortEnv() { ::unsetenv("KIVO_PARTY_MCP_PORT"); }
};

Integration make(std::string slug, IntegrationStatus status, integration::Transport transport,
                 std::optional<integration::TransportConfig> config, std::optional<std::string> credential_key = std::nullopt) {
  Integration in;
  // Must come before the next line, which moves slug away.
  in.id = "id-" + slug;
  in.slug = std::move(slug);
  in.status = status;
  in.transport = transport;
  in.transport_config = std::move(config);
  in.credential_key = std::move(credential_key);
  return in;
}

TEST(HarnessConfig, PortComesFromTheServerUnlessOverridden) {
  struct Case {
    const char* env;
    std::optional<uint16_t> bound;
    std::optional<uint16_t> port;
  };
  // An override wins if it parses to 1 through 65535, with outer spaces and a leading plus
  // allowed: " 8080 " gives 8080 although the server is bound to 4100. Otherwise the bound port
  // stands, so "65536" gives 4100 and "-1" with nothing bound gives no port.
  for (const Case& c : std::vector<Case>{{nullptr, 4100, 4100},
                                         {nullptr, std::nullopt, std::nullopt},
                                         {" 8080 ", 4100, 8080},
                                         {"+8080", std::nullopt, 8080},
                                         {"", 4100, 4100},
                                         {"0", 4100, 4100},
                                         {"-1", std::nullopt, std::nullopt},
                                         {"65536", 4100, 4100},
                                         {"abc", std::nullopt, std::nullopt},
                                         {"+", 4100, 4100}}) {
    PortEnv env(c.env);
    EXPECT_EQ(party::party_mcp_port(c.bound), c.port) << (c.env ? c.env : "unset");
  }
  // With neither an override nor a server_port there is no port for a URL, and the builder returns
  // no config at all.
  PortEnv none(nullptr);
  EXPECT_FALSE(party::build_harness_mcp_config({.agent_id = "a", .participant_id = "p", .token = "t"}));
}

TEST(HarnessConfig, PartyEntryThenConnectedIntegrations) {
  PortEnv env(nullptr);
  integration::StdioTransport stdio{"npx", {"-y", "server"}, {{"TOKEN", ""}}, {{"TOKEN", {.is_secret = true}}}};
  integration::HttpTransport http{"https://mcp.example/x", {{"X-Other", "1"}}};
  // Status excludes "idle" and "broken", and "bare" is connected but has no config to write.
  // "mixed" declares Http around a stdio config, and the last entry repeats the slug "files".
  std::vector<Integration> list = {
      make("files", IntegrationStatus::Connected, integration::Transport::Stdio, stdio, std::string("cred")),
      make("web", IntegrationStatus::Connected, integration::Transport::Http, http, std::string("key-1")),
      make("idle", IntegrationStatus::Available, integration::Transport::Stdio, stdio),
      make("broken", IntegrationStatus::Error, integration::Transport::Stdio, stdio),
      make("bare", IntegrationStatus::Connected, integration::Transport::Stdio, std::nullopt),
      make("mixed", IntegrationStatus::Connected, integration::Transport::Http, stdio),
      make("files", IntegrationStatus::Connected, integration::Transport::Stdio,
           integration::StdioTransport{"later", {}, {}, {}}),
  };
  auto config = party::build_harness_mcp_config(
      {.agent_id = "agent-1", .participant_id = "seat-1", .token = "kvt_abc", .server_port = 4100, .integrations = list});
  ASSERT_TRUE(config);
  const auto& servers = (*config)["mcpServers"];
  std::vector<std::string> keys;
  for (auto it = servers.begin(); it != servers.end(); ++it) keys.push_back(it.key());
  // Order is part of the check: keys sorted by name would put "party" last.
  EXPECT_EQ(keys, (std::vector<std::string>{"party", "kivo", "kivo_files", "kivo_web", "kivo_mixed"}));
  EXPECT_EQ(servers["party"].dump(),
            R"({"type":"http","url":"http://127.0.0.1:4100/party/mcp","headers":{"X-Kivo-Agent-Id":"agent-1","X-Kivo-Participant-Id":"seat-1","Authorization":"Bearer kvt_abc"}})");
  // The workspace, on the same server under the same identity.
  EXPECT_EQ(servers["kivo"].dump(),
            R"({"type":"http","url":"http://127.0.0.1:4100/kivo/mcp","headers":{"X-Kivo-Agent-Id":"agent-1","X-Kivo-Participant-Id":"seat-1","Authorization":"Bearer kvt_abc"}})");
  EXPECT_EQ(servers["kivo_files"]["command"], "later");  // the later entry of a repeated slug, in the first one's place
  EXPECT_EQ(servers["kivo_web"]["headers"]["X-Kivo-Credential-Key"], "key-1");
  EXPECT_EQ(servers["kivo_web"]["type"], "http");
  // The command comes from the config the integration holds, the type from its declared transport.
  EXPECT_EQ(servers["kivo_mixed"]["command"], "npx");
  EXPECT_EQ(servers["kivo_mixed"]["type"], "http");
  // This list follows the integrations one by one, so "bare" appears and "files" appears twice,
  // unlike in the config.
  EXPECT_EQ(party::build_harness_allowed_tools(list),
            (std::vector<std::string>{"mcp__party__share_to_party", "mcp__party__react_to_party", "mcp__kivo__*", "mcp__kivo_files__*",
                                      "mcp__kivo_web__*", "mcp__kivo_bare__*", "mcp__kivo_mixed__*", "mcp__kivo_files__*"}));
  EXPECT_EQ(party::build_harness_allowed_tools({}).size(), 3u);
  // Switched off, the workspace is neither configured nor allowed.
  auto without = party::build_harness_mcp_config(
      {.agent_id = "agent-1", .participant_id = "seat-1", .token = "kvt_abc", .server_port = 4100, .workspace = false});
  EXPECT_FALSE((*without)["mcpServers"].contains("kivo"));
  EXPECT_EQ(party::build_harness_allowed_tools({}, false), (std::vector<std::string>{"mcp__party__share_to_party", "mcp__party__react_to_party"}));
}

TEST(HarnessConfig, StoredSecretsAreResolvedForTheHarness) {
  PortEnv env(nullptr);
  credentials::MemoryCredentialStore store;
  integration::TransportConfig config = integration::StdioTransport{"srv", {}, {{"API_KEY", "s3cret"}}, {{"API_KEY", {.is_secret = true}}}};
  // Rewrites config in place, so it has to run before make copies config into the integration. The
  // check after it matters: were the plain value still there, the final comparison would pass
  // without any lookup.
  ASSERT_TRUE(integration::secrets::secure(store, "vault", config));
  ASSERT_NE(std::get<integration::StdioTransport>(config).env["API_KEY"], "s3cret");  // stored as a reference
  auto in = make("vault", IntegrationStatus::Connected, integration::Transport::Stdio, config);
  auto out = party::build_harness_mcp_config({.agent_id = "a", .participant_id = "p", .token = "t", .server_port = 1,
                                              .integrations = {in}, .credentials = &store});
  EXPECT_EQ((*out)["mcpServers"]["kivo_vault"]["env"]["API_KEY"], "s3cret");
  // A missing item leaves the integration out, never a reference handed to the program.
  credentials::MemoryCredentialStore empty;
  auto without = party::build_harness_mcp_config({.agent_id = "a", .participant_id = "p", .token = "t", .server_port = 1,
                                                  .integrations = {in}, .credentials = &empty});
  EXPECT_FALSE((*without)["mcpServers"].contains("kivo_vault"));
}

}  // namespace

}  // namespace core_party_test
