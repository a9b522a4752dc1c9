/*
 * Runs the /cli routes end to end: the fixture starts a real server on a loopback port over a
 * temporary data directory, and the tests talk to it through plain sockets. raw sends the bytes of
 * one request and splits the reply; call builds a request with the current token and hands it to
 * raw. SetUp must write the configuration and open the database before start_api, which a test may
 * call again and which replaces both token and port. A fake callback written in C plays the
 * application and records the last command and payload in state that outlives a test, so it is
 * reset before use.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.hpp"
#include "core/app_bridge/bridge.hpp"
#include "core/cli_api/cli.hpp"
#include "core/config/config.hpp"
#include "core/db/sqlite.hpp"
#include "core/mcp_server/server.hpp"
#include "core/snapshots/snapshots.hpp"
#include "glue.h"
#include "testing/temp_dir.hpp"

extern "C" {
// C linkage carries no parameter types, so the linker would not notice if these declarations and
// their definitions disagreed; change both together.
char* fake_app_bridge(const char* command, const char* payload);
void fake_app_reset(void);
int fake_app_calls(void);
int fake_app_max_in_flight(void);
const char* fake_app_last_command(void);
const char* fake_app_last_payload(void);
}

namespace core_cli_api_test {

namespace {

using namespace kivo;
using nlohmann::ordered_json;

// A status of 0 means that no connection was made or that the reply was too short to hold a
// status.
struct Reply {
  int status = 0;
  std::string body;
};

// One request over a fresh connection, exactly as written (the server closes after answering).
Reply raw(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection returns the empty Reply, so the caller's status check fails instead of the
  // test hanging.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  // Each read waits at most ten seconds. After that recv fails, the loop ends, and whatever has
  // arrived is still parsed.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  size_t sent = 0;
  // send may take only part of the data, so the loop goes on from the first unsent byte.
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process. A server may answer and close before it has taken a large
    // body, and the reply is still read after the break.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string in;
  char buf[8192];
  // The end of the reply is the closing of the connection, so requests need to send Connection:
  // close. Otherwise the loop would only end at the read timeout.
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  Reply r;
  // In "HTTP/1.1 200" the version and the blank take nine characters, so the three digits start at
  // index 9. The length check keeps substr and stoi away from an empty or cut-off reply.
  if (in.size() > 12) r.status = std::stoi(in.substr(9, 3));
  // Everything after the first blank line is the body, taken as it came: no transfer encoding is
  // undone.
  auto split = in.find("\r\n\r\n");
  if (split != std::string::npos) r.body = in.substr(split + 4);
  return r;
}

class CliApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registered callback and the timeout live outside the fixture object, so they are set
    // back here in case an earlier test in the same process changed them. BridgeFromC, for
    // example, leaves a timeout of 50 milliseconds.
    app_bridge::register_app_bridge(nullptr);
    app_bridge::set_bridge_timeout(std::chrono::seconds(5));
    fake_app_reset();
    ASSERT_TRUE(config::ensure_directory_structure(root()));
    auto cfg = config::new_config();
    // Fixed values keep the configuration the same on each run, and with no time zone the health
    // route has a null to report.
    cfg.device_id = "device-1";
    cfg.created_at = "2025-01-01T00:00:00+00:00";
    cfg.timezone.reset();
    ASSERT_TRUE(config::write_config(root(), cfg));
    // The file and the shared copy start from the same cfg, so a test can compare either of them
    // with its starting text.
    shared_ = std::make_shared<config::SharedConfig>(cfg);
    auto pool = db::KivoDbPool::open(root() / "kivo.db");
    ASSERT_TRUE(pool) << pool.error().to_string();
    // The pool stays in an optional because there is nothing to hold until the database has
    // opened.
    pool_.emplace(*pool);
    start_api(std::nullopt);
  }
  void TearDown() override {
    // The server was given the API as its router, so it stops and goes first. The pointer may be
    // empty when SetUp failed early or a test has already stopped the server itself.
    if (server_) server_->stop();
    server_.reset();
    api_.reset();
    app_bridge::register_app_bridge(nullptr);
  }

  void start_api(std::optional<std::string> timezone) {
    // Also used for a restart. The old server and API are dropped before new ones are made because
    // both generations use the same token file, which disappears when an API goes away; the old
    // one must not remove it after the new one has written it.
    if (server_) server_->stop();
    server_.reset();
    api_.reset();
    // No MCP runtime is supplied, and the health route is expected to report zero connected
    // integrations. The time zone is part of the start state, so changing it takes another
    // start_api.
    cli_api::CliState state{.data_dir = root(), .db = *pool_, .mcp_runtime = nullptr, .config = shared_, .timezone = timezone};
    auto api = cli_api::CliApi::start(std::move(state));
    ASSERT_TRUE(api) << api.error().to_string();
    api_ = *api;
    server_ = std::make_unique<mcp_server::McpServer>(
        mcp_server::McpServerOptions{.cli_router = api_, .diagnostics_to_stderr = false});
    // Port 0 lets the system pick a free port, which is then read back, so several runs on one
    // machine do not collide. The port can differ after each start.
    auto bound = server_->start(0);
    ASSERT_TRUE(bound) << bound.error().to_string();
    port_ = server_->port();
  }

  const std::filesystem::path& root() const { return dir_.path(); }

  // A request with this run's token; `extra` holds further header lines.
  Reply call(const std::string& method, const std::string& path, const std::optional<std::string>& json_body = std::nullopt,
             const std::string& extra = "") {
    // Built by hand so that the exact header bytes are known. extra goes in just before the end of
    // the headers, so each line in it must bring its own line break.
    std::string req = method + " /cli" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nConnection: close\r\nAuthorization: Bearer " + api_->token() + "\r\n" + extra;
    // A body always comes with its JSON content type and its length in bytes. Without one, only
    // the blank line that ends the headers is added.
    if (json_body) {
      req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json_body->size()) + "\r\n\r\n" + *json_body;
    } else {
      req += "\r\n";
    }
    return raw(port_, req);
  }
  std::string config_file() { return base::read_file(root() / "config.json").value(); }

  // Members are destroyed in reverse order, so the directory, declared first, is removed only
  // after the pool, the API and the server are gone.
  testing_support::TempDir dir_;
  std::shared_ptr<config::SharedConfig> shared_;
  std::optional<db::KivoDbPool> pool_;
  std::shared_ptr<cli_api::CliApi> api_;
  std::unique_ptr<mcp_server::McpServer> server_;
  uint16_t port_ = 0;
};

TEST_F(CliApiTest, OnlyTheHolderOfThisRunsTokenGetsIn) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n";
  // Token file: this run's token, owner-only.
  struct stat st{};
  ASSERT_EQ(::stat(cli_api::CliApi::token_path(root()).c_str(), &st), 0);
  // The mask leaves only the permission bits: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(base::read_file(cli_api::CliApi::token_path(root())).value(), api_->token());
  EXPECT_EQ(api_->token().size(), 64u);

  struct Case {
    std::string headers;
    int status;
  };
  // Each refused case has one thing wrong: no header, a wrong token, no Bearer prefix, one
  // character too many, or an Origin header beside the right token. The last two expect 403 and
  // 200 with the same token, so it is the Origin alone that is refused, even when it names this
  // server's own port.
  const std::vector<Case> cases = {
      {"", 401},
      {"Authorization: Bearer wrong\r\n", 401},
      {"Authorization: " + api_->token() + "\r\n", 401},
      {"Authorization: Bearer " + api_->token() + "x\r\n", 401},
      {"Authorization: Bearer " + api_->token() + "\r\nOrigin: http://localhost:" + std::to_string(port_) + "\r\n", 403},
      {"Authorization: Bearer " + api_->token() + "\r\n", 200},
  };
  for (const auto& c : cases) {
    auto r = raw(port_, "GET /cli/system/health HTTP/1.1\r\n" + host + c.headers + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.headers;
    // Refusals carry no body, so the caller learns nothing beyond the status.
    if (c.status != 200) { EXPECT_EQ(r.body, "") << c.headers; }
  }
  // A foreign Host never reaches the routes.
  auto foreign = raw(port_, "GET /cli/system/health HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\nAuthorization: Bearer " +
                                api_->token() + "\r\n\r\n");
  // The token is valid here, so the 403 can only come from the Host.
  EXPECT_EQ(foreign.status, 403);

  // A new start writes a new token; the old one is refused; stopping removes the file.
  const std::string old = api_->token();
  start_api(std::nullopt);
  EXPECT_NE(api_->token(), old);
  // port_ is read again here, since the restarted server may listen on another port.
  auto r = raw(port_, "GET /cli/system/health HTTP/1.1\r\n" + std::string("Host: 127.0.0.1:") + std::to_string(port_) +
                          "\r\nConnection: close\r\nAuthorization: Bearer " + old + "\r\n\r\n");
  EXPECT_EQ(r.status, 401);
  server_->stop();
  // The server goes before the API so that it no longer holds on to it; the token file is gone
  // once the API is released.
  server_.reset();
  api_.reset();
  EXPECT_FALSE(std::filesystem::exists(cli_api::CliApi::token_path(root())));
}

TEST_F(CliApiTest, RouterRejectionsComeBeforeHandlers) {
  struct Case {
    std::string method, path, extra, body;
    bool json;
    int status;
    std::string text;
  };
  // json chooses the sender: true goes through call, which adds the content type and length, while
  // false sends the headers in extra as they stand, so Content-Length must match the body by hand.
  // In the body "{} x" the first stray character is x, the fourth, hence column 4.
  const std::vector<Case> cases = {
      {"GET", "/nowhere", "", "", false, 404, ""},
      {"DELETE", "/system/health", "", "", false, 405, ""},
      {"POST", "/providers/key", "Content-Length: 2\r\n", "{}", false, 415, "Expected request with `Content-Type: application/json`"},
      {"POST", "/providers/key", "Content-Type: text/plain\r\nContent-Length: 2\r\n", "{}", false, 415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/providers/key", "", "{", true, 400, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {"POST", "/providers/key", "", "{} x", true, 400, "Failed to parse the request body as JSON: trailing characters at line 1 column 4"},
      {"GET", "/providers/key/status", "", "", false, 400, "Failed to deserialize query string: missing field `provider`"},
      {"GET", "/providers/key/status?provider=a&provider=b", "", "", false, 400,
       "Failed to deserialize query string: duplicate field `provider`"},
      {"GET", "/system/screenshot?output=a&output=b", "", "", false, 400, "Failed to deserialize query string: duplicate field `output`"},
  };
  for (const auto& c : cases) {
    Reply r;
    // call would always add the JSON content type to a body, so the 415 cases have to be written
    // out with raw.
    if (c.json) {
      r = call(c.method, c.path, c.body);
    } else {
      r = raw(port_, c.method + " /cli" + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                         "\r\nConnection: close\r\nAuthorization: Bearer " + api_->token() + "\r\n" + c.extra + "\r\n" + c.body);
    }
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.text) << c.method << " " << c.path;
  }
  // Over the body limit: 413 before any handler.
  auto big = call("PUT", "/hv", std::string(2 * 1024 * 1024, ' '));
  // PUT /hv is not a route and gives 404 elsewhere in these tests, so a 413 here means that the
  // size is checked even before the route is looked up.
  EXPECT_EQ(big.status, 413);
}

TEST_F(CliApiTest, RequestHelpersReadOnlyWhatTheirTypeAllows) {
  using cli_api::optional_bool;
  using cli_api::optional_i32;
  using cli_api::optional_str;
  using cli_api::required_str;
  // max and min are the two ends of the 32-bit range and over is one past the upper end. f, t and
  // three look convertible but have the wrong JSON type.
  auto v = ordered_json::parse(R"({"name":5,"s":"","max":2147483647,"over":2147483648,"min":-2147483648,"f":3.0,"t":"true","b":false,"three":"3"})");
  // A wrong type, a body that is not an object and a null body all end in the same error, so
  // handlers need no separate check of the body's shape.
  EXPECT_EQ(required_str(v, "name").error().to_string(), "Invalid argument: Missing or invalid 'name'");
  EXPECT_EQ(required_str(ordered_json::array(), "name").error().to_string(), "Invalid argument: Missing or invalid 'name'");
  EXPECT_EQ(required_str(ordered_json(nullptr), "name").error().to_string(), "Invalid argument: Missing or invalid 'name'");
  // An empty string counts as present; a route that wants more must check that itself.
  EXPECT_EQ(required_str(v, "s").value(), "");
  EXPECT_EQ(optional_i32(v, "max"), 2147483647);
  // The optional readers answer nullopt for a wrong type or range, exactly as for an absent
  // member, so a caller cannot tell the two apart.
  EXPECT_EQ(optional_i32(v, "over"), std::nullopt);
  EXPECT_EQ(optional_i32(v, "min"), -2147483648);
  EXPECT_EQ(optional_i32(v, "f"), std::nullopt);
  EXPECT_EQ(optional_i32(v, "three"), std::nullopt);
  EXPECT_EQ(optional_bool(v, "t"), std::nullopt);
  EXPECT_EQ(optional_bool(v, "b"), false);
  EXPECT_EQ(optional_str(v, "name"), std::nullopt);

  // cli_ok keeps data in the envelope even when it is null, and cli_err_status uses the usual
  // error envelope with a status of its own.
  EXPECT_EQ(cli_api::cli_ok(nullptr).body, R"({"ok":true,"data":null})");
  auto err = cli_api::cli_err_status(400, "Missing snapshot_path");
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.body, R"({"ok":false,"error":"Missing snapshot_path"})");
}

TEST_F(CliApiTest, BridgeFromC) {
  // Not registered.
  auto r = call("GET", "/system/ambrel/status");
  // A bridge failure is still status 200; only ok and error in the body tell the caller.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"App bridge callback not registered"})");

  // The callback is registered through the C function from glue.h, so both the registration and
  // the calls cross the language boundary.
  glue_register_app_bridge(fake_app_bridge);
  struct Case {
    std::string command;
    std::string result;  // reply JSON or the error text
    bool ok;
  };
  // A reply with an error member is not always a failure: with a second member beside it, or with
  // a number as its value, it is passed on as data. The last command is built with an explicit
  // length of 5 because the string would otherwise stop at its NUL, which stands at index 3 after
  // n, a and v.
  const std::vector<Case> cases = {
      {"x", "App bridge command 'x' failed: Unknown command: x", false},
      {"two.members", R"({"error":"failed","code":1})", true},
      {"number.error", R"({"error":5})", true},
      {"null.json", "null", true},
      {"null.reply", "App bridge callback returned null", false},
      {"bad.utf8", "App bridge callback returned invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 6", false},
      {"bad.json", "App bridge callback returned invalid JSON: EOF while parsing an object at line 1 column 1", false},
      {std::string("nav\0x", 5), "Invalid argument: Invalid command string: nul byte found in provided data at position: 3", false},
  };
  for (const auto& c : cases) {
    auto got = app_bridge::call_app_bridge(c.command, ordered_json::object());
    // The next line reads either the value or the error, so the test stops here if the outcome is
    // the wrong one.
    ASSERT_EQ(got.has_value(), c.ok) << c.command;
    EXPECT_EQ(got ? got->dump() : got.error().to_string(), c.result) << c.command;
  }
  EXPECT_EQ(std::string(fake_app_last_command()), "bad.json");  // the NUL command never reached it

  // Move callbacks: the navigation commands only.
  EXPECT_EQ(app_bridge::call_app_for_move_callback("keychain.set", ordered_json::object()).error().to_string(),
            "App bridge command 'keychain.set' is not available to move callbacks");
  EXPECT_EQ(app_bridge::call_app_for_move_callback("navigate.attic", ordered_json::object())->dump(), R"({"done":true})");

  // Calls overlap; a slow application times out, its late reply still released once.
  fake_app_reset();
  std::vector<std::thread> threads;
  // The four calls start together and must overlap. Only two at once are demanded below, since the
  // scheduler does not promise that all four run at the same moment.
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { EXPECT_TRUE(app_bridge::call_app_bridge("slow", ordered_json::object())); });
  for (auto& t : threads) t.join();
  EXPECT_GE(fake_app_max_in_flight(), 2);
  // Shorter than the fake's slow command takes, so the call gives up first. SetUp restores the
  // usual timeout for the next test.
  app_bridge::set_bridge_timeout(std::chrono::milliseconds(50));
  EXPECT_EQ(app_bridge::call_app_bridge("slow", ordered_json::object()).error().to_string(), "App bridge command 'slow' timed out");
  // The caller has returned but the callback is still running. Waiting lets its late reply arrive
  // within this test rather than during the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

TEST_F(CliApiTest, SystemAndProviderRoutesSendExactPayloads) {
  glue_register_app_bridge(fake_app_bridge);
  struct Case {
    std::string method, path;
    std::optional<std::string> body;
    std::string command, payload, answer;
  };
  // command and payload are what the application must receive; an empty answer means that the HTTP
  // body is not compared. In the query, %2F becomes a slash, the plus becomes a blank and the
  // unknown x is dropped. A body that is not an object, or a session_id that is a number, leaves
  // an empty payload. For settings, the value member is unwrapped, while a bare string or an
  // object without that member is sent whole.
  const std::vector<Case> cases = {
      {"GET", "/system/screenshot", std::nullopt, "screenshot.capture", "{}", R"({"ok":true,"data":{"done":true}})"},
      {"GET", "/system/screenshot?output=%2Ftmp%2Fa+b.png&x=1", std::nullopt, "screenshot.capture", R"({"output":"/tmp/a b.png"})", ""},
      {"POST", "/system/ambrel/start", std::string("[1]"), "ambrel.start", "{}", ""},
      {"POST", "/system/navigate/party", std::nullopt, "navigate.party", "{}", ""},
      {"POST", "/system/navigate/party", std::string(R"({"session_id":12})"), "navigate.party", "{}", ""},
      {"POST", "/system/navigate/party", std::string(R"({"session_id":"s1"})"), "navigate.party", R"({"session_id":"s1"})", ""},
      {"POST", "/providers/key", std::string(R"({"provider":"openai","key":"sk-1"})"), "keychain.set", R"({"provider":"openai","key":"sk-1"})", ""},
      {"DELETE", "/providers/key", std::string(R"({"provider":""})"), "keychain.delete", R"({"provider":""})", ""},
      {"POST", "/providers/key/test", std::string(R"({"provider":"x"})"), "provider.test", R"({"provider":"x"})", ""},
      {"PUT", "/config/settings/theme", std::string(R"({"value":"dark"})"), "settings.set", R"({"key":"theme","value":"dark"})", ""},
      {"PUT", "/config/settings/theme", std::string(R"("dark")"), "settings.set", R"({"key":"theme","value":"dark"})", ""},
      {"PUT", "/config/settings/theme", std::string(R"({"mode":"dark"})"), "settings.set", R"({"key":"theme","value":{"mode":"dark"}})", ""},
      {"GET", "/config/settings/theme", std::nullopt, "settings.get", R"({"key":"theme"})", R"({"ok":true,"data":{"value":"dark"}})"},
  };
  for (const auto& c : cases) {
    // Reset for each case, so a command left by the previous case cannot pass for this one.
    fake_app_reset();
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(std::string(fake_app_last_command()), c.command) << c.path;
    EXPECT_EQ(std::string(fake_app_last_payload()), c.payload) << c.path;
    if (!c.answer.empty()) { EXPECT_EQ(r.body, c.answer) << c.path; }
  }

  // Refused before the application is asked.
  fake_app_reset();
  EXPECT_EQ(call("POST", "/system/navigate/widget", std::string("{}")).body,
            R"({"ok":false,"error":"Invalid argument: Missing or invalid 'widget'"})");
  EXPECT_EQ(call("POST", "/providers/key", std::string(R"({"provider":1,"key":"k"})")).body,
            R"({"ok":false,"error":"Invalid argument: Missing or invalid 'provider'"})");
  EXPECT_EQ(call("POST", "/providers/key", std::string(R"({"provider":"p"})")).body,
            R"({"ok":false,"error":"Invalid argument: Missing or invalid 'key'"})");
  // The count was reset before the three bad requests, so zero proves that checking the body comes
  // before the bridge is used.
  EXPECT_EQ(fake_app_calls(), 0);

  // The key-status table: only the boolean true counts.
  for (auto [provider, exists] : std::vector<std::pair<std::string, bool>>{{"yes", true}, {"text", false}, {"one", false}, {"none", false}}) {
    // extra=1 is not a known parameter and is ignored, unlike a repeated provider, which is
    // refused.
    auto r = call("GET", "/providers/key/status?provider=" + provider + "&extra=1");
    EXPECT_EQ(r.body, std::string(R"({"ok":true,"data":{"exists":)") + (exists ? "true" : "false") + "}}") << provider;
  }

  // All settings: 14 names in order, values from the application, null when it has none.
  auto all = ordered_json::parse(call("GET", "/config/settings").body);
  ASSERT_TRUE(all["ok"].get<bool>());
  std::vector<std::string> names;
  for (auto& [k, v] : all["data"].items()) names.push_back(k);
  ASSERT_EQ(names.size(), 14u);
  EXPECT_EQ(names.front(), "autoUpdate");
  EXPECT_EQ(names.back(), "defaultFormatId");
  EXPECT_EQ(all["data"]["theme"], "dark");
  // A setting without a value stays in the answer as null, so the list of names does not depend on
  // what the user has set.
  EXPECT_TRUE(all["data"]["autoUpdate"].is_null());
}

TEST_F(CliApiTest, ProviderListComesFromTheRows) {
  EXPECT_EQ(call("GET", "/providers").body, R"({"ok":true,"data":[]})");
  auto conn = pool_->get();
  ASSERT_TRUE(conn);
  // A provider names its active mode and a mode names its provider, so the link is set by UPDATE
  // once both rows exist. The provider called none never gets one.
  ASSERT_TRUE(conn->conn().exec(
      "INSERT INTO compute_providers (id, name) VALUES (' OpenAI ', 'o'), ('  ', 'blank'), ('b', 'b'), ('none', 'n');"
      "INSERT INTO compute_access_modes (id, provider_id, name, auth_type, api_format) VALUES "
      "('m1', ' OpenAI ', 'api', ' API_KEY ', ''), ('m2', '  ', 'api', 'api_key', 'x'), ('m3', 'b', 'api', 'api_key', ' messages ');"
      "UPDATE compute_providers SET active_mode_id = 'm1' WHERE id = ' OpenAI ';"
      "UPDATE compute_providers SET active_mode_id = 'm2' WHERE id = '  ';"
      "UPDATE compute_providers SET active_mode_id = 'm3' WHERE id = 'b';"));
  // Two of the four rows remain: the one whose id is only blanks and the one without an active
  // mode are left out. ' OpenAI ' is trimmed and lowered to openai, and its empty format becomes
  // chat_completions. As stored it would sort before b, so the order follows the cleaned ids.
  EXPECT_EQ(call("GET", "/providers").body,
            R"({"ok":true,"data":[{"provider":"b","api_format":"messages"},{"provider":"openai","api_format":"chat_completions"}]})");
}

TEST_F(CliApiTest, HealthAndSnapshots) {
  // The directory goes through dump so that it is quoted and escaped just as the server does it.
  EXPECT_EQ(call("GET", "/system/health").body,
            R"({"ok":true,"data":{"status":"ok","connected_integrations":0,"data_dir":)" + ordered_json(root().string()).dump() +
                R"(,"timezone":null}})");
  // The time zone is handed over at start, so a restart is needed to see another one.
  start_api("Europe/Berlin");
  EXPECT_NE(call("GET", "/system/health").body.find(R"("timezone":"Europe/Berlin")"), std::string::npos);

  auto created = ordered_json::parse(call("POST", "/system/snapshots").body);
  ASSERT_TRUE(created["ok"].get<bool>()) << created.dump();
  const std::string path = created["data"]["path"];
  EXPECT_TRUE(std::filesystem::exists(path));
  auto listed = ordered_json::parse(call("GET", "/system/snapshots").body);
  // Exactly one entry is expected, the one just created, before it is read by index.
  ASSERT_EQ(listed["data"].size(), 1u);
  EXPECT_EQ(listed["data"][0]["path"], path);

  // Unlike most refusals here, a missing or mistyped snapshot_path answers 400, though still with
  // the JSON envelope.
  EXPECT_EQ(call("POST", "/system/snapshots/restore", std::string("{}")).status, 400);
  auto bad = call("POST", "/system/snapshots/restore", std::string(R"({"snapshot_path":7})"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"ok":false,"error":"Missing snapshot_path"})");

  // A restore is staged: the open root stays as it is until the next start applies it.
  const std::string before = config_file();
  auto restored = call("POST", "/system/snapshots/restore", ordered_json{{"snapshot_path", path}}.dump());
  EXPECT_EQ(restored.body, R"({"ok":true,"data":{"restored":true,"restart_required":true}})");
  EXPECT_EQ(config_file(), before);
  // Stands in for the next start. The result has two layers: it must hold no error, and its value
  // must be true, showing that there was a staged restore to apply.
  auto applied = snapshots::apply_staged_restore(root());
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_TRUE(*applied);
}

TEST_F(CliApiTest, ConfigurationUpdatesAreAllOrNothing) {
  // The text that each refused update must leave untouched, both in the file and in the shared
  // configuration.
  const std::string initial = config_file();
  auto got = call("GET", "/config/hv");
  EXPECT_EQ(got.body, R"({"ok":true,"data":)" + shared_->get()->to_json().dump() + "}");

  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  // Several cases pair a valid change with a bad one: finder_sidebar with snapshots, sync with
  // snapshots, finder_sidebar with a time zone. A handler that applied members one by one would
  // leave the valid half behind, and the comparisons below would show it.
  const std::vector<Case> cases = {
      {R"({"finder_sidebar":"yes"})", "Invalid argument: finder_sidebar must be a boolean"},
      {R"({"sync":{"enabled":true}})", "Invalid argument: Invalid sync config: missing field `encrypted`"},
      {R"({"snapshots":5,"finder_sidebar":true})", "Invalid argument: Invalid snapshots config: invalid type: integer `5`, expected struct SnapshotConfig"},
      {R"({"sync":{"enabled":true,"encrypted":false},"snapshots":5})", "Invalid argument: Invalid snapshots config: invalid type: integer `5`, expected struct SnapshotConfig"},
      {R"({"finder_sidebar":true,"timezone":"Not/AZone"})", "Invalid argument: Unknown time zone 'Not/AZone': not in the time zone database"},
      {R"({"timezone":""})", "Invalid argument: Unknown time zone '': not in the time zone database"},
  };
  for (const auto& c : cases) {
    auto r = call("PUT", "/hv", std::nullopt).status;  // wrong path shape: 404
    EXPECT_EQ(r, 404);
    auto reply = call("PUT", "/config/hv", c.body);
    // The error is pasted into the expected JSON without escaping, which works because none of
    // these texts contains a double quote or a backslash.
    EXPECT_EQ(reply.body, R"({"ok":false,"error":")" + c.error + R"("})") << c.body;
    EXPECT_EQ(config_file(), initial) << c.body;
    EXPECT_EQ(shared_->get()->to_pretty(), initial) << c.body;
  }

  // {} rewrites the file unchanged.
  EXPECT_EQ(call("PUT", "/config/hv", std::string("{}")).body, R"({"ok":true,"data":)" + shared_->get()->to_json().dump() + "}");
  EXPECT_EQ(config_file(), initial);

  // A whole new sync section: absent members take the reader's defaults.
  auto cfg = *shared_->get();
  // anon_key and last_sync are filled in first so that the request below has something to lose.
  cfg.sync.anon_key = "k";
  cfg.sync.last_sync = "2025-01-01T00:00:00+00:00";
  // The change goes through the shared configuration, which the running API uses too, and not just
  // into the file.
  ASSERT_TRUE(shared_->update(root(), [&](config::KivoConfig& c) -> HvExpected<void> {
    c = cfg;
    return {};
  }));
  auto ok = call("PUT", "/config/hv", std::string(R"({"sync":{"enabled":true,"encrypted":false},"finder_sidebar":true,"timezone":"Asia/Kolkata"})"));
  // Starts from cfg because sections absent from the request must stay. sync starts from the
  // defaults instead, since the sent section replaces the old one and does not merge with it: the
  // key and time set above are gone. encrypted is not set here, so the comparison relies on its
  // default being false, as in the request.
  auto expected = cfg;
  expected.sync = config::SyncConfig::defaults();
  expected.sync.enabled = true;
  expected.finder_sidebar = true;
  expected.timezone = "Asia/Kolkata";
  EXPECT_EQ(ok.body, R"({"ok":true,"data":)" + expected.to_json().dump() + "}");
  EXPECT_EQ(config_file(), expected.to_pretty());
  // null removes the time zone, whereas the empty string was refused as an unknown one.
  call("PUT", "/config/hv", std::string(R"({"timezone":null})"));
  EXPECT_FALSE(shared_->get()->timezone);
  // The file ends with the closing brace and has no line break after it.
  EXPECT_EQ(config_file().back(), '}');
}

}  // namespace

}  // namespace core_cli_api_test
