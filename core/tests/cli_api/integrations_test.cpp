// /cli/integrations: rows kept in step with mcp.json, no secret in any answer, the registry cache
// refreshed from a loopback registry, and live clients of the real server-everything (stdio and
// HTTP) and of the scripted fake server.
#include <thread>

#include "base/process.hpp"
#include "core/integration/catalog.hpp"
#include "core/integration/manager.hpp"
#include "../mcp_client/sign_in_server.hpp"
#include "base/http_client.hpp"
#include "data_fixture.hpp"
#include "testing/processes.hpp"
#include "testing/wait.hpp"

namespace cli_data_test {
namespace {

// Doubles as the marker by which the test counts running server processes, since it is passed to
// node as one whole argument.
const std::filesystem::path kEverything =
    std::filesystem::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
// Lies under the build directory, so the program must be built before these tests run.
const std::string kFake = std::string(KIVO_BINARY_DIR) + "/testing/programs/fake_mcp_server/bin/fake_mcp_server";

// Adds integrations through the API as a client would, and looks at the results from the side:
// mcp.json on disk, the table after a mirroring, and the child processes that live clients leave
// running.
class Integrations : public DataRoutes {
 protected:
  // The slug serves as the name too. Both texts are spliced in unescaped and config goes in as raw
  // JSON, so the slug must need no escaping and config must be a complete JSON value.
  std::string add(const std::string& slug, const std::string& config) {
    auto a = call("POST", "/integrations", R"({"name":")" + slug + R"(","slug":")" + slug + R"(","transport_config":)" + config + "}");
    EXPECT_TRUE(a.json.value("ok", false)) << a.body;
    return a.json["data"].value("id", std::string());
  }
  // Read from disk on each call, so it shows what the last request left in the file.
  integration::McpCatalog catalog() { return integration::catalog::read_catalog(root() / "mcp.json").value(); }
  // What a start does: mirror mcp.json into the table.
  void mirror() {
    // Uses its own manager over a pooled connection, with the fixture's credential store and data
    // root. The API reads the same database, so the effect shows in the next request without a
    // restart.
    auto db = pool_->get();
    ASSERT_TRUE(db);
    integration::IntegrationManager m(db->conn(), *credentials_, {.data_dir = root()});
    ASSERT_TRUE(m.sync_from_mcp_catalog(catalog()));
  }
  // Processes whose command line holds `marker` as one argument.
  static int processes_with(const std::string& marker) {
    // The arguments of a command line are separated by NUL bytes. Searching with one on each side
    // matches a whole argument and passes over a longer one that merely contains the marker. A
    // marker that opens the command line, with no NUL before it, is not counted.
    const std::string arg = std::string(1, '\0') + marker + std::string(1, '\0');
    int n = 0;
    for (const auto& cmd : testing_support::descendant_command_lines())
      if (cmd.find(arg) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(Integrations, RowsAndCatalogMoveTogetherWithoutSecrets) {
  // An empty table, an unknown id and a delete without a row are all successes: an empty list,
  // null data, and deleted true.
  EXPECT_EQ(call("GET", "/integrations").body, R"({"ok":true,"data":[]})");
  EXPECT_EQ(call("GET", "/integrations/none").body, R"({"ok":true,"data":null})");
  EXPECT_EQ(call("DELETE", "/integrations/none").body, R"({"ok":true,"data":{"deleted":true}})");

  struct Bad {
    std::string body, error;
  };
  // The order of the checks is part of what is tested. The first body lacks both the name and the
  // transport_config, yet only the name is reported; each later body supplies one more field and
  // meets the next check. A transport_config that is present but null gets the parse error, not
  // the missing one.
  for (const auto& c : std::vector<Bad>{
           {R"({"slug":"s"})", "Invalid argument: Missing or invalid 'name'"},
           {R"({"name":"n"})", "Invalid argument: Missing or invalid 'slug'"},
           {R"({"name":"n","slug":"s"})", "Invalid argument: Missing transport_config"},
           {R"({"name":"n","slug":"s","transport_config":null})",
            "Invalid argument: Invalid transport_config: data did not match any variant of untagged enum TransportConfig"}}) {
    EXPECT_EQ(err("POST", "/integrations", c.body), c.error) << c.body;
  }

  // The stated transport and auth_type contradict the rest on purpose: a config with a command is
  // stored as stdio, with auth type none. TOKEN is marked secret in env_meta and PLAIN is not, so
  // only TOKEN may be withheld.
  auto stdio = ok("POST", "/integrations",
                  R"({"name":"S","slug":"s","transport":"HTTP","auth_type":"API_KEY","transport_config":{"command":"run","args":["a"],)"
                  R"("env":{"TOKEN":"sekrit","PLAIN":"p"},"env_meta":{"TOKEN":{"is_secret":true}}},)"
                  R"("oauth_config":{"client_id":"c","client_secret":"cs","auth_url":"https://a","token_url":"https://t","scopes":[]}})");
  EXPECT_EQ(stdio["transport"], "stdio");
  EXPECT_EQ(stdio["auth_type"], "none");
  // Indexing a mutable JSON object by an absent key yields null, so this check accepts a key that
  // was left out as well as one whose value was blanked.
  EXPECT_TRUE(stdio["transport_config"]["env"]["TOKEN"].is_null());
  EXPECT_EQ(stdio["transport_config"]["env"]["PLAIN"], "p");
  EXPECT_TRUE(stdio["oauth_config"]["client_secret"].is_null());
  auto http = ok("POST", "/integrations",
                 R"({"name":"H","slug":"h","transport":"http","transport_config":{"url":"https://h","headers":{"Authorization":"Bearer x","X-Other":"o"}}})");
  // The Authorization header is withheld although nothing in the request marks it as secret; the
  // other header comes back as sent.
  EXPECT_TRUE(http["transport_config"]["headers"]["Authorization"].is_null());
  EXPECT_EQ(http["transport_config"]["headers"]["X-Other"], "o");
  // Looks in every place a secret could surface here: the list, the single row, the catalog file
  // and the stored columns. group_concat folds all rows into the one value that value() can read.
  // COALESCE is needed because joining a NULL oauth_config would make the whole text NULL, and
  // group_concat would then skip that row unchecked.
  for (const auto& text : {ok("GET", "/integrations").dump(), ok("GET", "/integrations/" + http["id"].get<std::string>()).dump(),
                           base::read_file(root() / "mcp.json").value(),
                           value<std::string>("SELECT group_concat(transport_config || COALESCE(oauth_config, '')) FROM integrations")}) {
    EXPECT_EQ(text.find("sekrit"), std::string::npos) << text;
    EXPECT_EQ(text.find("Bearer x"), std::string::npos) << text;
    // Searched with its quotes, since the bare letters could occur inside some other word.
    EXPECT_EQ(text.find("\"cs\""), std::string::npos) << text;
  }

  // A second add with the slug fails and changes nothing.
  EXPECT_NE(err("POST", "/integrations", R"({"name":"other","slug":"s","transport_config":{"url":"https://x"}})").find("Failed to add integration"),
            std::string::npos);
  EXPECT_EQ(value<std::string>("SELECT name FROM integrations WHERE slug = 's'"), "S");

  // The next start's mirroring keeps what was added and drops nothing; a deleted one stays deleted.
  EXPECT_EQ(catalog().servers.size(), 2u);
  mirror();
  EXPECT_EQ(ok("GET", "/integrations").size(), 2u);
  EXPECT_EQ(call("DELETE", "/integrations/" + stdio["id"].get<std::string>()).body, R"({"ok":true,"data":{"deleted":true}})");
  // The entry must leave the file as well as the table, or the mirroring below would bring the row
  // back.
  EXPECT_FALSE(catalog().servers.contains("s"));
  mirror();
  auto left = ok("GET", "/integrations");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["slug"], "h");
}

const std::string kPage = "/v0.1/servers";

// Builds one registry answer with a single server. Without a cursor the metadata is left out,
// which marks the last page. The texts are not escaped, so they must be plain.
std::string page(const std::string& name, const std::optional<std::string>& cursor) {
  std::string body = R"({"servers":[{"server":{"name":")" + name + R"(","title":")" + name + R"(","version":"1.0.0"}}])";
  if (cursor) body += R"(,"metadata":{"nextCursor":")" + *cursor + R"("})";
  return body + "}";
}

TEST_F(Integrations, RegistryRefreshKeepsThePagesReadAndSaysWhyItStopped) {
  // Answers are used up in the order they are queued: page 1 succeeds, then page 2 is refused on
  // all four attempts. The refresh reports the failure, yet the entry from page 1 stays in the
  // cache.
  registry_.answer_once(kPage, {200, page("a", "c1")});
  for (int i = 0; i < 4; ++i) registry_.answer_once(kPage, {503, "busy"});
  EXPECT_EQ(err("POST", "/integrations/registry/refresh"), "MCP Registry returned 503 Service Unavailable: busy (page 2, 4 attempts)");
  EXPECT_EQ(ok("GET", "/integrations/registry").size(), 1u);

  // The third page points back to c1, which the first page already gave; following it would loop
  // without end. The name "a" comes twice, so the cache holds two entries after three pages.
  registry_.answer_once(kPage, {200, page("a", "c1")});
  registry_.answer_once(kPage, {200, page("b", "c2")});
  registry_.answer_once(kPage, {200, page("a", "c1")});
  EXPECT_EQ(err("POST", "/integrations/registry/refresh"), R"(MCP Registry sent cursor "c1" twice)");
  EXPECT_EQ(ok("GET", "/integrations/registry").size(), 2u);

  // Forgets the requests of the two refreshes above, so the count of three below covers this one
  // alone. As this refresh reaches the last page, the entries "a" and "b" kept by the stopped ones
  // are gone from the listing afterwards.
  registry_.clear_requests();
  registry_.answer_once(kPage, {200, page("Zed", "c1")});
  registry_.answer_once(kPage, {200, page("alpha", "c2")});
  registry_.answer_once(kPage, {200, page("database-tools", std::nullopt)});
  EXPECT_EQ(call("POST", "/integrations/registry/refresh").body, R"({"ok":true,"data":{"refreshed":true,"count":3}})");
  const auto reqs = registry_.requests_to(kPage);
  ASSERT_EQ(reqs.size(), 3u);
  // The first request carries no cursor; each later one carries the cursor of the page before it,
  // so the third asks for c2.
  EXPECT_EQ(reqs[0].query, "version=latest&include_deleted=true&limit=100");
  EXPECT_EQ(reqs[2].query, "version=latest&include_deleted=true&limit=100&cursor=c2");

  auto names = [&](const std::string& q) {
    std::vector<std::string> out;
    for (const auto& e : ok("GET", "/integrations/registry" + q)) out.push_back(e["name"]);
    return out;
  };
  // The order ignores case: by byte value the capital Z would put "Zed" first.
  EXPECT_EQ(names(""), (std::vector<std::string>{"alpha", "database-tools", "Zed"}));
  // A limit of 0 does not mean an empty answer: after skipping one entry the other two are
  // returned.
  EXPECT_EQ(names("?limit=0&offset=1"), (std::vector<std::string>{"database-tools", "Zed"}));
  // The query decodes to a single space, which filters nothing.
  EXPECT_EQ(names("?query=%20"), (std::vector<std::string>{"alpha", "database-tools", "Zed"}));
  // The search ignores case, and the limit decodes to "+1", which is accepted as 1.
  EXPECT_EQ(names("?query=DATA&limit=%2B1"), (std::vector<std::string>{"database-tools"}));
  // A negative limit and an offset of 2^32, one more than 32 unsigned bits can hold, are refused
  // with status 400. That is why these use call(): err() expects 200.
  EXPECT_EQ(call("GET", "/integrations/registry?limit=-1").status, 400);
  EXPECT_EQ(call("GET", "/integrations/registry?offset=4294967296").status, 400);

  // An id that is not a text counts as missing, whereas a text id is looked up and named in the
  // error when no entry has it.
  EXPECT_EQ(err("POST", "/integrations/registry/install", R"({"id":5})"), "Invalid argument: Missing 'name' or 'id'");
  EXPECT_EQ(err("POST", "/integrations/registry/install", R"({"curated":"true","id":"nope"})"), "Registry entry not found: nope");
}

TEST_F(Integrations, ConnectStdioAndHttpToServerEverything) {
  if (!std::filesystem::exists(kEverything)) GTEST_SKIP() << "testing/npm/node_modules is absent (run scripts/test-deps.sh)";
  const std::string id = add("everything", R"({"command":"node","args":[")" + kEverything.string() + R"(","stdio"],"env":{}})");
  const std::string marker = kEverything.string();
  // An empty body means the stored transport is used.
  EXPECT_EQ(call("POST", "/integrations/" + id + "/connect/stdio", "{}").body, R"({"ok":true,"data":{"connected":true}})");
  EXPECT_EQ(value<std::string>("SELECT status FROM integrations WHERE id = '" + id + "'"), "connected");
  // Connecting again replaces the client: one server process remains.
  ok("POST", "/integrations/" + id + "/connect/stdio", "{}");
  // Polled, because the replaced server's process may take a moment to exit after the request has
  // been answered.
  EXPECT_TRUE(testing_support::eventually([&] { return processes_with(marker) == 1; }));
  auto connected = ok("GET", "/integrations/connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0]["integration_id"], id);
  auto tools = ok("GET", "/integrations/" + id + "/tools");
  EXPECT_EQ(connected[0]["tool_count"], tools.size());
  bool echo = false;
  // Both conditions must hold for the same tool, so a tool named echo without an object schema
  // does not count.
  for (const auto& t : tools) echo = echo || (t["name"] == "echo" && t["inputSchema"]["type"] == "object");
  EXPECT_TRUE(echo) << tools.dump();
  // The stored config is a stdio one and the body brings no URL, so there is nothing to connect to
  // over HTTP.
  EXPECT_EQ(err("POST", "/integrations/" + id + "/connect/http", "{}"), "Invalid argument: Missing HTTP transport configuration");
  EXPECT_EQ(call("POST", "/integrations/" + id + "/disconnect").body, R"({"ok":true,"data":{"connected":false}})");
  EXPECT_TRUE(testing_support::eventually([&] { return processes_with(marker) == 0; }));
  EXPECT_EQ(value<std::string>("SELECT status FROM integrations WHERE id = '" + id + "'"), "available");
  // Unlike a repeated delete, a repeated disconnect is an error, and so is asking for the tools of
  // a client that is gone.
  EXPECT_EQ(err("POST", "/integrations/" + id + "/disconnect"), "MCP client is not connected: " + id);
  EXPECT_EQ(err("GET", "/integrations/" + id + "/tools"), "MCP client is not connected: " + id);

  // HTTP, the URL from the body.
  const uint16_t port = testing_support::free_loopback_port();
  // Connecting over HTTP starts no server, so the test runs one itself on the port it picked. Its
  // output is discarded, as nothing here reads it.
  base::ProcessOptions po;
  po.argv = {"node", kEverything.string(), "streamableHttp"};
  po.env_set = {{"PORT", std::to_string(port)}};
  po.stdout_mode = base::Stdio::Null;
  po.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(po);
  ASSERT_TRUE(server);
  // The URL in the body is enough even though the stored config is stdio. The number given for X-B
  // does not make the request fail.
  const std::string body = R"({"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/mcp","headers":{"X-A":"1","X-B":2}})";
  // Node needs time to listen, so the whole connect is repeated until it succeeds or ten seconds
  // pass. call() is used because ok() would record each early refusal as a test failure.
  ASSERT_TRUE(testing_support::eventually([&] { return call("POST", "/integrations/" + id + "/connect/http", body).json.value("ok", false); },
                                          10s));
  EXPECT_FALSE(ok("GET", "/integrations/" + id + "/tools").empty());
  ok("POST", "/integrations/" + id + "/disconnect");
}

TEST_F(Integrations, FailedConnectsAreRecordedOnTheRow) {
  // The flag makes the fake server list tools without their input schema, so the connect fails
  // only after the process has started and answered.
  const std::string id = add("fake", R"({"command":")" + kFake + R"(","args":["--no-input-schema"]})");
  EXPECT_EQ(err("POST", "/integrations/none/connect/stdio", "{}"), "Invalid argument: Integration not found");
  EXPECT_EQ(err("POST", "/integrations/" + id + "/connect/stdio", "{}"), "Failed to parse tools list: missing field `inputSchema`");
  // The text given to the caller is also kept on the row. The status stays "available" and no
  // client is left in the connected list, so the integration can be tried again.
  EXPECT_EQ(value<std::string>("SELECT error_message FROM integrations WHERE id = '" + id + "'"),
            "Failed to parse tools list: missing field `inputSchema`");
  EXPECT_EQ(value<std::string>("SELECT status FROM integrations WHERE id = '" + id + "'"), "available");
  EXPECT_EQ(call("GET", "/integrations/connected").body, R"({"ok":true,"data":[]})");

  // The command in the body takes the place of the stored one. Only the start of the message is
  // fixed, as the rest depends on the system; the row must then hold exactly the same text.
  const std::string e = err("POST", "/integrations/" + id + "/connect/stdio", R"({"command":"/nonexistent/kivo-mcp"})");
  EXPECT_TRUE(e.starts_with("Failed to spawn MCP server: ")) << e;
  EXPECT_EQ(value<std::string>("SELECT error_message FROM integrations WHERE id = '" + id + "'"), e);

  // The body's command, string arguments and string environment entries only.
  EXPECT_EQ(call("POST", "/integrations/" + id + "/connect/stdio", R"({"command":")" + kFake + R"(","args":["--tools",5,"2"],"env":{"K":"v","N":1}})").body,
            R"({"ok":true,"data":{"connected":true}})");
  EXPECT_EQ(ok("GET", "/integrations/connected")[0]["tool_count"], 2);
  // COALESCE lets the check accept a cleared message whether it is stored as NULL or as an empty
  // text.
  EXPECT_TRUE(value<std::string>("SELECT COALESCE(error_message, '') FROM integrations WHERE id = '" + id + "'").empty());
  // Deleting the integration ends its live client.
  ok("DELETE", "/integrations/" + id);
  EXPECT_EQ(call("GET", "/integrations/connected").body, R"({"ok":true,"data":[]})");
}

// A stored HTTP integration whose server asks for a sign-in: the connect answers at once that the
// sign-in waits and where to open it (the sign-in listener's page), and once the browser has been
// there and back the integration is connected.
TEST_F(Integrations, AConnectThatNeedsASignInAnswersAtOnceWithItsAddress) {
  // Set before the server is built, because the server is constructed from these settings.
  sign_in_test::Served served;
  served.registration = true;
  sign_in_test::SignInServer server{served};
  const std::string id = add("signs-in", R"({"url":")" + server.mcp() + R"("})");
  auto answer = call("POST", "/integrations/" + id + "/connect/http", "{}");
  // Waiting for a sign-in is a success envelope with connected false, so a caller has to look at
  // the data and not just at "ok".
  ASSERT_TRUE(answer.json.value("ok", false)) << answer.body;
  const auto& data = answer.json["data"];
  EXPECT_EQ(data["connected"], false);
  EXPECT_EQ(data["signing_in"], true);
  const std::string address = data.value("address", std::string());
  // The port differs between runs, so only the fixed parts around it are compared.
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:") && address.ends_with("/oauth/start")) << address;
  EXPECT_EQ(data["message"], "Sign in to continue: open " + address);

  // The browser: the page, the authorization server, back to the listener with the page's cookie.
  base::http::Options o;
  // One fetch plays the whole browser trip. It has to follow the redirects and carry the cookie
  // set by the first page along them, or the return to the listener would arrive without it.
  o.max_redirects = 5;
  o.cookies_within_request = true;
  auto back = base::http::Client(o).fetch(base::http::Request{.url = address});
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->status, 200) << back->body;
  // The connection is finished outside the connect request, which was answered long before, so the
  // row is polled until it changes.
  EXPECT_TRUE(testing_support::eventually([&] { return value<std::string>("SELECT status FROM integrations WHERE id = '" + id + "'") == "connected"; }));
  // Succeeds only with a live client, so this also shows that the sign-in left a real connection
  // and not just a changed status.
  EXPECT_EQ(call("POST", "/integrations/" + id + "/disconnect").body, R"({"ok":true,"data":{"connected":false}})");
}

}  // namespace
}  // namespace cli_data_test
