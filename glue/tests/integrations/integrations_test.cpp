// The integration C functions against a real core (one per test process, built by glue_init on a
// temporary root) with a loopback fake of the public MCP registry: loadout links, a secret reaching
// the server only as the integration's own reference resolved, the registry cache's refresh,
// search, sort, categories and count, installs, and the OAuth URL.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "common/call.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/loadouts.hpp"
#include "core/halvory/halvory.hpp"
#include "core/integration/manager.hpp"
#include "core/integration/secrets.hpp"
#include "core/mcp_client/oauth.hpp"
#include "../support/core_environment.hpp"
#include "integrations/access.hpp"
#include "glue.h"
#include "testing/fake_backend.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace glue_integrations_test {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

testing_support::FakeBackend* g_registry = nullptr;
const std::string kServers = "/v0.1/servers";
const std::filesystem::path kEverything =
    std::filesystem::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// The core's start-up copy of the registry and the tests' pages come from the fake.
class RegistryPeer : public glue_test::CorePeer {
 public:
  void prepare() override {
    registry_ = std::make_unique<testing_support::FakeBackend>();
    g_registry = registry_.get();
    ::setenv("KIVO_MCP_REGISTRY_URL", registry_->base_url().c_str(), 1);
  }
  void finish() override { g_registry = nullptr; }

 private:
  std::unique_ptr<testing_support::FakeBackend> registry_;
};

const bool kPeerAdded = glue_test::CoreEnvironment::add(std::make_unique<RegistryPeer>());

std::shared_ptr<kivo::halvory::Halvory> core() { return glue::core().value(); }

using glue_test::last_error;
using glue_test::take;

// A command's answer: empty on success, else its text.
std::string command(char* text) {
  std::string out = text ? text : "";
  glue_free_string(text);
  return out;
}

// The core's own start-up download of the registry has asked and stored what it found: one the
// test's refresh overtook would store its own answer over the refresh's.
bool start_up_download_stored() {
  return testing_support::eventually(
      [] {
        if (g_registry->requests_to(kServers).empty()) return false;
        char* text = glue_get_mcp_registry_state();
        const ordered_json state = text ? ordered_json::parse(text, nullptr, false) : ordered_json();
        glue_free_string(text);
        return state.is_object() && state["last_attempt_at"].is_string();
      },
      30s);
}

ordered_json add(const std::string& slug, const std::string& transport_config) {
  const std::string config = R"({"name":")" + slug + R"(","slug":")" + slug + R"(","transport":"stdio","transport_config":)" +
                             transport_config + R"(,"auth_type":"none"})";
  return ordered_json::parse(take(glue_add_integration(config.c_str())));
}

std::vector<std::string> names(const std::string& json) {
  std::vector<std::string> out;
  for (const auto& e : ordered_json::parse(json)) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST(GlueIntegrations, LoadoutLinks) {
  auto db = core()->db_pool().get().value();
  auto agent = kivo::db::roster::create_agent(db, "Ada", "", "user", "local").value();
  auto loadout = kivo::db::roster::create_loadout(db, agent.id, "Main").value();
  const std::string id = add("linked", R"({"command":"true"})")["id"];
  EXPECT_EQ(command(glue_equip_integration(loadout.id.c_str(), id.c_str())), "");
  EXPECT_EQ(command(glue_equip_integration(loadout.id.c_str(), id.c_str())), "");
  EXPECT_EQ(names(take(glue_get_loadout_integrations(loadout.id.c_str()))), std::vector<std::string>{"linked"});
  EXPECT_EQ(command(glue_unequip_integration(loadout.id.c_str(), id.c_str())), "");
  EXPECT_EQ(command(glue_unequip_integration(loadout.id.c_str(), id.c_str())), "");
  EXPECT_EQ(take(glue_get_loadout_integrations(loadout.id.c_str())), "[]");
  EXPECT_TRUE(command(glue_equip_integration("no-such-loadout", id.c_str())).starts_with("Equip error: "));
  // Deleting the integration takes its links with it.
  EXPECT_EQ(command(glue_equip_integration(loadout.id.c_str(), id.c_str())), "");
  EXPECT_EQ(command(glue_delete_integration(id.c_str())), "");
  EXPECT_EQ(take(glue_get_loadout_integrations(loadout.id.c_str())), "[]");
}

// The row keeps a reference; only the integration's own reference is replaced, just before the
// child starts, and deleting the integration removes its stored secret and ends its client.
TEST(GlueIntegrations, EnvReferenceReachesTheServerAsTheStoredSecret) {
  if (!std::filesystem::exists(kEverything)) GTEST_SKIP() << "server-everything is not installed in testing/npm/node_modules";
  const std::string id = add("secretive", R"({"command":"node"})")["id"];
  const std::string own = kivo::integration::secrets::env_key("secretive", "KIVO_TOKEN");
  const std::string other = kivo::integration::secrets::env_key("another", "KIVO_TOKEN");
  ASSERT_TRUE(core()->credentials()->set(own, "s3cret-61"));
  ASSERT_TRUE(core()->credentials()->set(other, "not-yours"));
  const std::string args = ordered_json::array({kEverything.string(), "stdio"}).dump();
  const std::string env = ordered_json{{"KIVO_TOKEN", "kivo-credential:" + own}, {"KIVO_OTHER", "kivo-credential:" + other}}.dump();
  ASSERT_EQ(command(glue_mcp_client_connect(id.c_str(), "node", args.c_str(), env.c_str())), "");
  const std::string seen = take(glue_mcp_client_call_tool(id.c_str(), "get-env", "null"));
  EXPECT_NE(seen.find("s3cret-61"), std::string::npos);
  EXPECT_EQ(seen.find("not-yours"), std::string::npos);
  EXPECT_NE(seen.find("kivo-credential:" + other), std::string::npos);
  // The row is untouched by a connect.
  EXPECT_NE(take(glue_get_integration(id.c_str())).find("\"status\":\"available\""), std::string::npos);

  EXPECT_EQ(command(glue_delete_integration(id.c_str())), "");
  EXPECT_FALSE(glue_mcp_client_is_connected(id.c_str()));
  EXPECT_EQ(core()->credentials()->get(own).value(), std::nullopt);
}

TEST(GlueIntegrations, RegistryRefreshSearchAndInstalls) {
  // The core's own start-up copy of the registry asks first (and finds nothing), and is stored; the
  // pages below are for the refresh alone.
  ASSERT_TRUE(start_up_download_stored());
  g_registry->answer_once(kServers, {200, R"({"servers":[
      {"server":{"name":"io.t/alpha","title":"Alpha","description":"weather tools","remotes":[{"type":"streamable-http","url":"https://a.example/mcp"}]},
       "_meta":{"io.modelcontextprotocol.registry/official":{"publishedAt":"2025-01-01T00:00:00Z","updatedAt":"2025-03-01T00:00:00Z"},
                "io.modelcontextprotocol.registry/publisher-provided":{"categories":[" dev ","weather"]}}},
      {"server":{"name":"io.t/beta","title":"beta","description":"nothing to run"},
       "_meta":{"io.modelcontextprotocol.registry/official":{"publishedAt":"2025-02-01T00:00:00Z","updatedAt":"2025-01-01T00:00:00Z"}}}],
      "metadata":{"nextCursor":"p2"}})"});
  g_registry->answer_once(kServers, {200, R"({"servers":[{"server":{"name":"io.t/gamma","title":"Gamma","description":"more weather"},
      "_meta":{"io.modelcontextprotocol.registry/publisher-provided":{"categories":["weather"]}}}]})"});
  EXPECT_EQ(command(glue_refresh_mcp_registry()), "");
  EXPECT_EQ(glue_get_mcp_registry_count(), 3u);
  EXPECT_EQ(take(glue_get_mcp_registry_categories()), R"(["dev","weather"])");

  struct Case {
    const char *query, *category, *sort;
    uint32_t limit, offset;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, 0, 0, {"io.t/alpha", "io.t/beta", "io.t/gamma"}},
      {" WEATHER ", nullptr, nullptr, 0, 0, {"io.t/alpha", "io.t/gamma"}},
      {nullptr, "weather", nullptr, 0, 0, {"io.t/alpha", "io.t/gamma"}},
      {"", "  ", " Published ", 0, 0, {"io.t/beta", "io.t/alpha", "io.t/gamma"}},
      {nullptr, nullptr, "updated", 0, 0, {"io.t/alpha", "io.t/beta", "io.t/gamma"}},
      {nullptr, nullptr, nullptr, 1, 1, {"io.t/beta"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(take(glue_search_mcp_registry(c.query, c.category, c.sort, c.limit, c.offset))), c.want)
        << (c.query ? c.query : "-") << " " << (c.sort ? c.sort : "-");
  }
  EXPECT_EQ(glue_search_mcp_registry("\xff", nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(last_error(), "Invalid UTF-8 in query: invalid UTF-8 sequence");

  // Registry installs: a remote endpoint is viable, an entry with nothing to run is not.
  const ordered_json row = ordered_json::parse(take(glue_install_mcp_registry_entry("io.t/alpha")));
  EXPECT_EQ(row["transport_config"]["url"], "https://a.example/mcp");
  EXPECT_FALSE(glue_mcp_client_is_connected(row["id"].get<std::string>().c_str()));  // nothing started
  EXPECT_EQ(glue_install_mcp_registry_entry("io.t/beta"), nullptr);
  EXPECT_EQ(last_error(), "Install error: No viable stdio package or remote URL found for registry entry 'io.t/beta'");
  EXPECT_EQ(glue_install_mcp_registry_entry("io.t/none"), nullptr);
  EXPECT_EQ(last_error(), "Install error: Registry entry not found: io.t/none");

  // A failed refresh stores nothing.
  g_registry->answer_once(kServers, {500, "down"});
  EXPECT_TRUE(command(glue_refresh_mcp_registry()).starts_with("Registry fetch error: "));
  EXPECT_EQ(glue_get_mcp_registry_count(), 3u);
}

// A remote whose header is a required secret (the registry reference's "Server with Remote and
// Package Options" example, docs/reference/server-json/generic-server-json.md): the form names it,
// an install without it is refused, one with it keeps the key out of the row; and the list's state
// after a download that a deleted server took part in.
TEST(GlueIntegrations, RegistryInstallFormValuesAndListState) {
  ASSERT_TRUE(start_up_download_stored());
  g_registry->answer_once(kServers, {200, R"({"servers":[
      {"server":{"name":"io.modelcontextprotocol.anonymous/hybrid-mcp","description":"MCP server available as both local package and remote service",
        "version":"1.5.0","remotes":[{"type":"streamable-http","url":"https://mcp.anonymous.modelcontextprotocol.io/http",
        "headers":[{"name":"X-API-Key","description":"API key for authentication","isRequired":true,"isSecret":true}]}]},
       "_meta":{"io.modelcontextprotocol.registry/official":{"status":"active","publishedAt":"2025-09-29T10:00:00Z","isLatest":true}}},
      {"server":{"name":"io.t/gone","description":"d","version":"1.0.0"},
       "_meta":{"io.modelcontextprotocol.registry/official":{"status":"deleted","publishedAt":"2025-09-29T10:00:00Z","isLatest":true}}}],
      "metadata":{"count":2}})"});
  EXPECT_EQ(command(glue_refresh_mcp_registry()), "");
  const char* name = "io.modelcontextprotocol.anonymous/hybrid-mcp";
  const ordered_json form = ordered_json::parse(take(glue_get_mcp_registry_install_form(name)));
  ASSERT_EQ(form["inputs"].size(), 1u);
  EXPECT_EQ(form["inputs"][0]["key"], "header.X-API-Key");
  EXPECT_EQ(form["inputs"][0]["is_secret"], true);
  EXPECT_EQ(glue_install_mcp_registry_entry_with_values(name, "{}"), nullptr);
  EXPECT_EQ(last_error(), std::string("Install error: Registry entry '") + name + "' needs a value for X-API-Key");
  EXPECT_EQ(glue_install_mcp_registry_entry_with_values(name, R"({"header.X-API-Key":1})"), nullptr);
  EXPECT_EQ(last_error(), "Invalid values_json: the value of 'header.X-API-Key' is not a text");
  const std::string row = take(glue_install_mcp_registry_entry_with_values(name, R"({"header.X-API-Key":"key-77"})"));
  EXPECT_EQ(row.find("key-77"), std::string::npos) << row;
  EXPECT_NE(row.find("kivo-credential:"), std::string::npos) << row;
  const ordered_json state = ordered_json::parse(take(glue_get_mcp_registry_state()));
  EXPECT_EQ(state["complete"], true);
  EXPECT_EQ(state["pages_read"], 1);
  EXPECT_EQ(state["deleted"], ordered_json::array({"io.t/gone"}));
}

TEST(GlueIntegrations, CuratedInstallsPerTransport) {
  auto db = core()->db_pool().get().value();
  const char* sql =
      "INSERT INTO mcps (id, name, auth_type, transport_type, transport_url, transport_command, transport_args, ordering) VALUES "
      "('local', 'Local', 'none', 'stdio', NULL, 'node', '[\"x.js\"]', 1),"
      "('remote', 'Remote', 'none', 'http', 'https://r.example/mcp', NULL, NULL, 2),"
      "('stream', 'Stream', 'none', 'streamable-http', 'https://s.example/mcp', NULL, NULL, 3),"
      "('sse', 'Sse', 'none', 'sse', 'https://x.example/mcp', NULL, NULL, 4)";
  ASSERT_TRUE(db.conn().exec(sql));
  EXPECT_EQ(names(take(glue_get_mcps())), (std::vector<std::string>{"Local", "Remote", "Stream", "Sse"}));
  EXPECT_EQ(take(glue_get_mcp_env_vars("local")), "[]");
  struct Case {
    const char* id;
    std::string want;  // a member of the row, or the error
  };
  const std::vector<Case> cases = {
      {"local", R"("command":"node")"},
      {"remote", R"("url":"https://r.example/mcp")"},
      {"stream", R"("url":"https://s.example/mcp")"},
      {"sse", "Install error: Curated MCP 'sse' has unsupported transport type 'sse'"},
      {"missing", "Install error: Curated MCP not found: missing"},
  };
  for (const auto& c : cases) {
    char* got = glue_install_curated_mcp(c.id);
    const std::string text = got ? got : last_error();
    glue_free_string(got);
    EXPECT_NE(text.find(c.want), std::string::npos) << c.id << ": " << text;
  }
  EXPECT_TRUE(take(glue_mcp_client_list_connected()) == "[]");
}

// glue_deinit ends the stdio servers the core started before it returns: a connected one, and one
// still in its start-up handshake on another thread (whose connect then fails).
TEST(GlueIntegrations, DeinitEndsEveryStdioServerFirst) {
  const std::string server = std::string(KIVO_BINARY_DIR) + "/testing/programs/fake_mcp_server/bin/fake_mcp_server";
  testing_support::TempDir dir;
  auto pid_of = [&](const char* name) { return std::stoi(base::read_file(dir / name).value()); };
  const std::string connected_args = ordered_json::array({"--pid-file", (dir / "connected").string()}).dump();
  ASSERT_EQ(command(glue_mcp_client_connect("connected", server.c_str(), connected_args.c_str(), nullptr)), "");
  const std::string stuck_args =
      ordered_json::array({"--silent-init", "--pid-file", (dir / "stuck").string(), "--record", (dir / "received").string()}).dump();
  std::string stuck;
  std::thread connecting([&] { stuck = command(glue_mcp_client_connect("stuck", server.c_str(), stuck_args.c_str(), nullptr)); });
  ASSERT_TRUE(testing_support::eventually(
      [&] { return base::read_file(dir / "received").value_or("").find("initialize") != std::string::npos; }, 10s));

  ASSERT_EQ(glue_deinit(), HV_SUCCESS) << last_error();
  for (const char* name : {"connected", "stuck"}) EXPECT_NE(::kill(pid_of(name), 0), 0) << name << " still runs";
  connecting.join();
  EXPECT_EQ(stuck, "MCP client connect failed: MCP client runtime is shut down");
}

TEST(GlueIntegrations, OAuthUrl) {
  auto db = core()->db_pool().get().value();
  kivo::integration::IntegrationManager m(db.conn(), *core()->credentials(), {.data_dir = core()->data_dir()});
  auto row = m.add("Auth", "authy", kivo::integration::Transport::Http, kivo::integration::HttpTransport{.url = "https://h/mcp"},
                   kivo::integration::AuthType::OAuth2,
                   kivo::integration::OAuthConfig{.client_id = "cid", .auth_url = "https://auth.example/authorize",
                                                  .token_url = "https://auth.example/token", .scopes = {"read", "write"}});
  ASSERT_TRUE(row) << row.error().to_string();
  // The address to open is the sign-in listener's page, which sends the browser on to the
  // authorization address: that one never goes through an opener's arguments.
  const std::string page = take(glue_start_oauth_flow(row->id.c_str()));
  EXPECT_TRUE(page.starts_with("http://127.0.0.1:") && page.ends_with("/oauth/start")) << page;
  auto hop = ::base::http::Client().fetch(::base::http::Request{.url = page});
  ASSERT_TRUE(hop) << hop.error().to_string();
  EXPECT_EQ(hop->status, 302);
  std::string url;
  for (const auto& h : hop->headers)
    if (h.name == "Location") url = h.value;
  EXPECT_TRUE(url.starts_with("https://auth.example/authorize?client_id=cid")) << url;
  EXPECT_NE(url.find("state="), std::string::npos);
  EXPECT_NE(take(glue_get_integration(row->id.c_str())).find("\"status\":\"pending\""), std::string::npos);
  EXPECT_EQ(glue_start_oauth_flow("int_000000000000"), nullptr);
  EXPECT_EQ(last_error(), "OAuth error: Integration not found");
}

// The kept sign-in of an integration, as the card asks about it: none waits, one is kept once
// stored, and "Sign in again" forgets it.
TEST(GlueIntegrations, KeptSignInIsForgotten) {
  auto db = core()->db_pool().get().value();
  kivo::integration::IntegrationManager m(db.conn(), *core()->credentials(), {.data_dir = core()->data_dir()});
  auto row = m.add("Signed", "signed", kivo::integration::Transport::Http, kivo::integration::HttpTransport{.url = "https://h/mcp"},
                   kivo::integration::AuthType::OAuth2, std::nullopt);
  ASSERT_TRUE(row) << row.error().to_string();
  const std::string id = row->id;
  EXPECT_EQ(take(glue_mcp_client_sign_in_pending(id.c_str())), "null");
  EXPECT_FALSE(glue_mcp_client_cancel_sign_in(id.c_str()));
  EXPECT_FALSE(glue_mcp_client_has_sign_in(id.c_str()));
  kivo::mcp_client::oauth::StoredAuthorization kept;
  kept.issuer = "https://h";
  kept.tokens = kivo::mcp_client::oauth::Tokens{"at", "Bearer", std::nullopt, std::nullopt, ""};
  ASSERT_TRUE(core()->credentials()->set(kivo::integration::secrets::oauth_tokens_key("signed"),
                                         kivo::mcp_client::oauth::to_json_text(kept)));
  EXPECT_TRUE(glue_mcp_client_has_sign_in(id.c_str()));
  EXPECT_TRUE(glue_mcp_client_sign_in_finished(id.c_str()));
  EXPECT_EQ(take(glue_mcp_client_renewal_failure(id.c_str())), "null");
  EXPECT_FALSE(glue_mcp_client_sign_in_lost(id.c_str()));
  EXPECT_EQ(take(glue_mcp_client_sign_in_account(id.c_str())), "null");  // its token named no account
  kept.tokens->account = "ada@example.org";
  ASSERT_TRUE(core()->credentials()->set(kivo::integration::secrets::oauth_tokens_key("signed"),
                                         kivo::mcp_client::oauth::to_json_text(kept)));
  EXPECT_EQ(take(glue_mcp_client_sign_in_account(id.c_str())), "\"ada@example.org\"");
  // A refresh the server refused keeps the issuer and drops the tokens: the sign-in is lost.
  kivo::mcp_client::oauth::StoredAuthorization spent = kept;
  spent.tokens.reset();
  spent.ended_account = "ada@example.org";
  spent.renewal_refused = true;
  ASSERT_TRUE(core()->credentials()->set(kivo::integration::secrets::oauth_tokens_key("signed"),
                                         kivo::mcp_client::oauth::to_json_text(spent)));
  EXPECT_TRUE(glue_mcp_client_sign_in_lost(id.c_str()));
  EXPECT_FALSE(glue_mcp_client_sign_in_finished(id.c_str()));
  // Whose sign-in ended stays, for the card's words.
  EXPECT_EQ(take(glue_mcp_client_sign_in_account(id.c_str())), "\"ada@example.org\"");
  EXPECT_EQ(command(glue_mcp_client_forget_sign_in(id.c_str())), "");
  EXPECT_FALSE(glue_mcp_client_has_sign_in(id.c_str()));
  EXPECT_FALSE(glue_mcp_client_sign_in_lost(id.c_str()));
  EXPECT_EQ(take(glue_mcp_client_sign_in_account(id.c_str())), "null");
  EXPECT_EQ(command(glue_mcp_client_forget_sign_in("int_000000000000")), "MCP sign-in reset failed: Integration not found");
}

// A failed connect's reason as the card shows it, said once: an error answer summed up, the
// sign-in's own words as they stand, and "Sign in again" named only where the server refused a
// token that went with the request.
TEST(GlueIntegrations, AConnectFailureIsSummedUp) {
  struct Case {
    const char* why;
    bool sent_token;
    const char* line;
  };
  constexpr const char* kAgain = ". Its sign-in may have ended: Sign in again to get new tokens";
  const std::string refused_401 = std::string("The server answered 401 Unauthorized: invalid_token (expired)") + kAgain;
  const std::string refused_403 = std::string("The server answered 403 Forbidden: insufficient_scope") + kAgain;
  const Case cases[] = {
      {"Sign-in cancelled", false, "Sign-in cancelled"},
      {"The sign-in to Linear could not be renewed: its authorization server at http://a/token could not be reached. The sign-in is "
       "kept, and the next connect renews it",
       true,
       "The sign-in to Linear could not be renewed: its authorization server at http://a/token could not be reached. The sign-in is "
       "kept, and the next connect renews it"},
      {"HTTP error (401 Unauthorized): {\"error\":\"invalid_token\",\"error_description\":\"expired\"}", true, refused_401.c_str()},
      {"HTTP error (401 Unauthorized): {\"error\":\"invalid_token\",\"error_description\":\"expired\"}", false,
       "The server answered 401 Unauthorized: invalid_token (expired)"},
      {"HTTP error (403 Forbidden): {\"error\":\"insufficient_scope\"}", true, refused_403.c_str()},
      // A server that answered with an error of its own, whatever its page says of tokens.
      {"HTTP error (500 Internal Server Error): {\"error\":{\"code\":\"token_expired\",\"message\":\"stale token\"}}", true,
       "The server answered 500 Internal Server Error: token_expired (stale token)"},
      {"HTTP error (500 Internal Server Error): <html><head><title>Token store down</title></head></html>", true,
       "The server answered 500 Internal Server Error: Token store down"},
      {"HTTP error (500 Internal Server Error): {\"error\":\"token_expired\"}", false, "The server answered 500 Internal Server Error: token_expired"},
      {"HTTP error (502 Bad Gateway): <html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>", true,
       "The server answered 502 Bad Gateway: 502 Bad Gateway"},
      {"HTTP error (403 Forbidden): ", true, "The server answered 403 Forbidden"},
      {"HTTP error (404 Not Found): nope; as an HTTP+SSE server: HTTP error (404): x", false,
       "The server answered 404 Not Found: nope; as an HTTP+SSE server: HTTP error (404): x"},
      {"Request timed out", true, "Request timed out"},
  };
  for (const Case& c : cases) EXPECT_EQ(glue::integrations::connect_failure(c.why, c.sent_token), c.line) << c.why;
}

}  // namespace

}  // namespace glue_integrations_test
