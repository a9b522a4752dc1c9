#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <string>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "base/fs.hpp"
#include "core/db/pool.hpp"
#include "core/snapshots/snapshots.hpp"
#include "testing/fake_backend.hpp"
#include "testing/node_probe.hpp"
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tunnel_token.hpp"

namespace {

// Where the host's standard error goes: the test's own, the captured standard output, or a pipe
// that nobody reads.
enum class Err { inherit, with_stdout, unread };

struct Host {
  pid_t pid = -1;
  int out = -1;
  int unread_err = -1;
  std::string text;
  // Where the host's standard error goes; empty: this process's.
  std::string err_path;
  // The host's command-line arguments.
  std::vector<std::string> args;

  ~Host() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    if (unread_err >= 0) ::close(unread_err);
  }

  void start(const std::string& root, const std::string& cache, const std::string& registry = "http://127.0.0.1:1",
             const std::vector<std::pair<std::string, std::string>>& env = {}, Err err = Err::inherit) {
    const std::string port = std::to_string(testing_support::free_port());
    const std::string host = (std::filesystem::path(KIVO_BINARY_DIR) / KIVO_HOST_PATH_IN_BUILD).string();
    int fds[2], errs[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    if (err == Err::unread) {
      ASSERT_EQ(::pipe(errs), 0);
    }
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(fds[1], 1);
      if (err == Err::with_stdout) ::dup2(fds[1], 2);
      if (err == Err::unread) ::dup2(errs[1], 2);
      ::close(fds[0]);
      if (!err_path.empty()) ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::setenv("KIVO_DATA_ROOT", root.c_str(), 1);
      // The session watcher's folder and the local engine's caches stay inside the test's folder.
      ::setenv("HOME", (std::filesystem::path(cache) / "home").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      ::setenv("KIVO_PORT", port.c_str(), 1);
      ::setenv("KIVO_MCP_REGISTRY_URL", registry.c_str(), 1);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(host.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(host.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
    if (err == Err::unread) {
      ::close(errs[1]);
      unread_err = errs[0];
    }
  }

  // Reads stdout until `needle` appears or the time is up.
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return text.find(needle) != std::string::npos;
      text.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the exit status, at most `limit`.
  int wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(5000);
    }
    return -1;
  }
};

int64_t registry_rows(const std::filesystem::path& db_path) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM mcp_registry", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

int port_of(const std::string& text) {
  const auto at = text.find("mcp server: http://127.0.0.1:");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + 29));
}

const std::filesystem::path kNpmDir = std::filesystem::path(KIVO_SOURCE_DIR) / "testing" / "npm";

// The pinned MCP TypeScript SDK client: lists the tools of `url` and makes `calls` on one session.
nlohmann::json sdk_calls(const std::filesystem::path& node, const std::filesystem::path& dir, const std::string& url,
                         const nlohmann::json& calls) {
  const auto file = dir / "calls.json";
  std::ofstream(file) << calls.dump();
  auto r = testing_support::run_node_script(node, kNpmDir / "mcp_tool_calls.mjs", {url, file.string()}, 60);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (r.exit_code != 0) return nlohmann::json::object();
  auto out = nlohmann::json::parse(r.out);
  for (const auto& result : out["results"]) EXPECT_FALSE(result.contains("thrown")) << result.dump();
  return out;
}

const std::filesystem::path kEverything = kNpmDir / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::filesystem::path kCodex = kNpmDir / "node_modules/.bin/codex";

struct ProcessInfo {
  pid_t parent = 0;
  std::string line;  // state letter, then the command line
};

// Every process of the machine.
std::map<pid_t, ProcessInfo> processes() {
  std::map<pid_t, ProcessInfo> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = base::read_file(entry.path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    std::string cmd = base::read_file(entry.path() / "cmdline").value_or("");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    out[std::stoi(name)] = {ppid, std::string(1, state) + " " + cmd};
  }
  return out;
}

// The processes below `root` (children, their children, ...).
std::map<pid_t, std::string> descendants(pid_t root) {
  const auto all = processes();
  std::map<pid_t, std::string> out;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const auto& [pid, info] : all)
      if (info.parent == p && out.emplace(pid, info.line).second) todo.push_back(pid);
  }
  return out;
}

bool any_holds(const std::map<pid_t, std::string>& procs, const std::string& part) {
  return std::any_of(procs.begin(), procs.end(), [&](const auto& p) { return p.second.find(part) != std::string::npos; });
}

bool accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Orphans of the host (and their children) come to this process instead of init while it lives.
struct Subreaper {
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const auto& [pid, _] : descendants(::getpid())) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

// The SDK client on both MCP paths of a host that runs a tunnel program ignoring SIGTERM, a stdio
// MCP server and a harness server it launched; then SIGTERM: exit 0 within the teardown's bound,
// every child ended and reaped, the write-ahead log folded in, and what was acknowledged before it
// (graph nodes, a move, a party row, config.json) there after the restart.
TEST(Host, SigtermEndsEveryChildAndKeepsWhatTheSdkClientWrote) {
  auto node = testing_support::find_node();
  if (!node) GTEST_SKIP() << "node is not installed";
  if (!testing_support::npm_peers_installed(kNpmDir) || !std::filesystem::exists(kCodex))
    GTEST_SKIP() << "npm test peers missing: run scripts/test-deps.sh";
  Subreaper subreaper;
  testing_support::TempDir tmp;
  const std::string root = (tmp / "root").string();

  // The tunnel program, found on PATH, that only SIGKILL ends.
  const auto fake = tmp / "bin";
  std::filesystem::create_directories(fake);
  std::filesystem::copy_file(std::filesystem::path(KIVO_BINARY_DIR) / "testing/programs/fake_cloudflared/bin/cloudflared",
                             fake / "cloudflared");
  ASSERT_TRUE(base::write_file_atomic(fake / "ignore_term", ""));
  ASSERT_TRUE(base::write_file_atomic(fake / "ready_status", "200"));
  // The Codex app server as a harness whose launch command the start-up runs (nothing listens yet):
  // the command names the harness's own program, whose path the harness row gives, and the server
  // takes its configuration from the host's environment, as a launched server does.
  std::filesystem::create_directories(tmp / "codex");
  std::filesystem::create_directories(tmp / "codex-tmp");
  std::ofstream(tmp / "codex/config.toml") << "model = \"gpt-5.5\"\nmodel_provider = \"fake\"\napproval_policy = \"never\"\n"
                                              "[features]\nplugins = false\n[analytics]\nenabled = false\n"
                                              "[model_providers.fake]\nname = \"fake\"\nbase_url = \"http://127.0.0.1:9/v1\"\n"
                                              "wire_api = \"responses\"\nenv_key = \"FAKE_API_KEY\"\n";
  const uint16_t codex_port = testing_support::free_port();
  const std::string launch = "codex app-server --listen ws://127.0.0.1:" + std::to_string(codex_port);
  {
    std::filesystem::create_directories(tmp / "root");
    auto pool = kivo::db::KivoDbPool::open(tmp / "root" / "kivo.db", 1);
    ASSERT_TRUE(pool);
    auto db = pool->get();
    ASSERT_TRUE(db);
    auto& c = db->conn();
    // A tunnel row of an older store, its token still in the clear (moved into the store on read).
    ASSERT_TRUE(c.execute("INSERT INTO tunnel_config (id, username, tunnel_token, metrics_port, enabled) VALUES ('default', 'u', ?, ?, 1)",
                          testing_support::cloudflared_token("t"), testing_support::free_port()));
    ASSERT_TRUE(c.execute("INSERT INTO harnesses (id, name, binary_name, transport, configured_binary_path) "
                          "VALUES ('codex', 'Codex', 'codex', 'websocket', ?)",
                          kCodex.string()));
    ASSERT_TRUE(c.execute("INSERT INTO harness_transport_config (id, host, port, launch_command, detection_strategy) "
                          "VALUES ('codex', '127.0.0.1', ?, ?, 'http_get:/readyz')",
                          codex_port, launch));
  }
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", fake.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
      {"KIVO_CREDENTIAL_STORE", "memory"},
      {"CODEX_HOME", (tmp / "codex").string()},
      {"TMPDIR", (tmp / "codex-tmp").string()},
      {"FAKE_API_KEY", "dummy"}};

  Host h;
  h.start(root, (tmp / "cache").string(), "http://127.0.0.1:1", env);
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(15))) << h.text;
  const std::string base = "http://127.0.0.1:" + std::to_string(port_of(h.text));

  auto kivo = sdk_calls(*node, tmp.path(), base + "/kivo/mcp", nlohmann::json::parse(R"([
    {"name":"kivo_create","arguments":{"entity_type":"action","data":{"id":"action-1","name":"Ship","phase":0}}},
    {"name":"kivo_create_move","arguments":{"id":"m1","title":"T","lede":"L","context":"C",
      "blocks":"[{\"type\":\"choice\",\"id\":\"b1\",\"question\":\"Which?\",\"options\":[\"a\",\"b\"]}]","link_to":"action-1"}},
    {"name":"kivo_make_move","arguments":{"id":"m1","made_by":"agent-1"}}
  ])"));
  ASSERT_EQ(kivo["results"].size(), 3u);
  std::set<std::string> names;
  for (const auto& tool : kivo["tools"]) names.insert(tool["name"].get<std::string>());
  for (const char* name : {"kivo_list", "kivo_create", "kivo_create_move", "kivo_make_move", "kivo_link"})
    EXPECT_TRUE(names.contains(name)) << name;
  for (const auto& r : kivo["results"]) EXPECT_NE(r.value("isError", false), true) << r.dump();
  auto party = sdk_calls(*node, tmp.path(), base + "/party/mcp", nlohmann::json::array());
  EXPECT_FALSE(party["tools"].empty());

  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);
  httplib::Client c("127.0.0.1", port_of(h.text));
  c.set_read_timeout(30, 0);
  const httplib::Headers auth{{"Authorization", "Bearer " + *token}};
  auto made = c.Post("/cli/party/sessions", auth, R"({"title":"Kept"})", "application/json");
  ASSERT_TRUE(made);
  ASSERT_NE(made->body.find("\"ok\":true"), std::string::npos) << made->body;
  auto tz = c.Put("/cli/config/hv", auth, R"({"timezone":"Europe/Paris"})", "application/json");
  ASSERT_TRUE(tz);
  ASSERT_NE(tz->body.find("\"ok\":true"), std::string::npos) << tz->body;

  // A stdio MCP server connected through the host.
  const nlohmann::json integration = {
      {"name", "everything"}, {"slug", "everything"},
      {"transport_config", {{"command", node->string()}, {"args", {kEverything.string(), "stdio"}}, {"env", nlohmann::json::object()}}}};
  auto added = c.Post("/cli/integrations", auth, integration.dump(), "application/json");
  ASSERT_TRUE(added);
  const std::string integration_id = nlohmann::json::parse(added->body)["data"].value("id", std::string());
  auto connected = c.Post("/cli/integrations/" + integration_id + "/connect/stdio", auth, "{}", "application/json");
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->body, R"({"ok":true,"data":{"connected":true}})");
  // The tunnel program the start-up ran, and the harness server it launched, listening (the Codex
  // program takes some seconds to listen, longer on a busy machine).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(std::filesystem::exists(fake / "record.txt") && accepts(codex_port)) && std::chrono::steady_clock::now() < until)
    ::usleep(20000);
  ASSERT_TRUE(std::filesystem::exists(fake / "record.txt"));
  ASSERT_TRUE(accepts(codex_port)) << "the launched harness server never listened" << base::read_file(tmp / "cache/com.vantorel/glue.log").value_or("");

  const auto started = descendants(h.pid);
  for (const std::string& part : std::vector<std::string>{"cloudflared tunnel --metrics", kEverything.string() + " stdio", "app-server --listen"})
    EXPECT_TRUE(any_holds(started, part)) << part << " in " << ::testing::PrintToString(started);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(h.pid, SIGTERM), 0);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
  // Within the host's teardown bound (10 s; the tunnel program alone takes 6 s: its grace period of half the bound and a margin).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(11));
  // Nothing the host started outlived it: an orphan, running or unreaped, would now be ours.
  EXPECT_TRUE(descendants(::getpid()).empty()) << ::testing::PrintToString(descendants(::getpid()));
  for (const auto& [pid, line] : started) EXPECT_NE(::kill(pid, 0), 0) << line;
  EXPECT_FALSE(accepts(codex_port));
  EXPECT_EQ(std::filesystem::file_size(tmp / "root" / "kivo.db-wal"), 0u);

  // The restart launches no harness server (the tunnel's token, kept in memory, went with the host).
  {
    auto pool = kivo::db::KivoDbPool::open(tmp / "root" / "kivo.db", 1);
    ASSERT_TRUE(pool);
    auto db = pool->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn().execute("DELETE FROM harness_transport_config"));
  }
  Host again;
  again.start(root, (tmp / "cache").string(), "http://127.0.0.1:1", env);
  ASSERT_TRUE(again.wait_for("ready", std::chrono::seconds(15))) << again.text;
  const std::string base2 = "http://127.0.0.1:" + std::to_string(port_of(again.text));
  auto after = sdk_calls(*node, tmp.path(), base2 + "/kivo/mcp", nlohmann::json::parse(R"([
    {"name":"kivo_get","arguments":{"entity_type":"action","id":"action-1"}},
    {"name":"kivo_get_move","arguments":{"id":"m1"}}
  ])"));
  ASSERT_EQ(after["results"].size(), 2u);
  EXPECT_EQ(after["results"][0].value("isError", false), false) << after["results"][0].dump();
  EXPECT_NE(after["results"][0].dump().find("Ship"), std::string::npos) << after["results"][0].dump();
  EXPECT_EQ(after["results"][1]["structuredContent"]["move"]["status"], "made") << after["results"][1].dump();
  httplib::Client c2("127.0.0.1", port_of(again.text));
  c2.set_read_timeout(30, 0);
  auto token2 = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token2);
  const httplib::Headers auth2{{"Authorization", "Bearer " + *token2}};
  auto sessions = c2.Get("/cli/party/sessions", auth2);
  ASSERT_TRUE(sessions);
  EXPECT_NE(sessions->body.find("\"Kept\""), std::string::npos) << sessions->body;
  auto config = c2.Get("/cli/config/hv", auth2);
  ASSERT_TRUE(config);
  EXPECT_NE(config->body.find("Europe/Paris"), std::string::npos) << config->body;
  ::kill(again.pid, SIGTERM);
  EXPECT_EQ(again.wait_exit(std::chrono::seconds(15)), 0);
}

TEST(Host, ReportsPathsAndStopsOnSigterm) {
  testing_support::TempDir tmp;
  const std::string root = (tmp / "root").string();
  Host h;
  h.start(root, (tmp / "cache").string());
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
  EXPECT_NE(h.text.find("data root: " + root), std::string::npos) << h.text;
  EXPECT_NE(h.text.find("config: " + root + "/config.json"), std::string::npos);
  EXPECT_NE(h.text.find("log: " + (tmp / "cache").string() + "/com.vantorel/glue.log"), std::string::npos);
  EXPECT_NE(h.text.find("first run: yes"), std::string::npos);
  EXPECT_NE(h.text.find("mcp server: http://127.0.0.1:"), std::string::npos) << h.text;
  EXPECT_TRUE(std::filesystem::exists(tmp / "root" / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "root" / "kivo.db"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "cache" / "com.vantorel" / "glue.log"));
  // The token's path is printed, never the token.
  EXPECT_NE(h.text.find("cli token: " + root + "/cli-token"), std::string::npos) << h.text;
  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);
  EXPECT_EQ(h.text.find(*token), std::string::npos);

  // A snapshot taken while the host runs, and a restore of it staged for the next start.
  const auto at = h.text.find("mcp server: http://127.0.0.1:");
  const int port = std::stoi(h.text.substr(at + 29));
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers auth{{"Authorization", "Bearer " + *token}};
  auto made = c.Post("/cli/system/snapshots", auth, "", "application/json");
  ASSERT_TRUE(made);
  ASSERT_NE(made->body.find("\"ok\":true"), std::string::npos) << made->body;
  // The automatic snapshot may be writing beside it: the answer names this one.
  const std::string snapshot = nlohmann::json::parse(made->body)["data"]["path"].get<std::string>();
  ASSERT_TRUE(std::filesystem::exists(snapshot));
  auto staged = c.Post("/cli/system/snapshots/restore", auth, "{\"snapshot_path\":\"" + snapshot + "\"}", "application/json");
  ASSERT_TRUE(staged);
  EXPECT_NE(staged->body.find("\"restart_required\":true"), std::string::npos) << staged->body;
  const auto id_at = h.text.find("device id: ");
  const std::string device_id = h.text.substr(id_at, h.text.find('\n', id_at) - id_at);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(h.pid, SIGTERM), 0);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
  // Within the host's teardown bound (10 s) and the exit that follows it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));
  // The teardown folded the write-ahead log into the database and removed the token.
  EXPECT_EQ(std::filesystem::file_size(tmp / "root" / "kivo.db-wal"), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "root" / "cli-token"));

  Host again;
  again.start(root, (tmp / "cache").string());
  ASSERT_TRUE(again.wait_for("ready", std::chrono::seconds(10))) << again.text;
  EXPECT_NE(again.text.find("first run: no"), std::string::npos);
  EXPECT_NE(again.text.find("restored a staged snapshot"), std::string::npos) << again.text;
  EXPECT_NE(again.text.find(device_id), std::string::npos) << again.text;
  ::kill(again.pid, SIGINT);
  EXPECT_EQ(again.wait_exit(std::chrono::seconds(15)), 0);
}

// One core a data root: a second host started on the root of a running one does not start, says
// which process holds the root, and leaves it as it was; the first goes on serving. Once the first
// has stopped, the root starts again.
TEST(Host, ASecondStartOnADataRootNamesTheProcessThatHoldsIt) {
  testing_support::TempDir tmp;
  const std::string root = (tmp / "root").string();
  Host first;
  first.start(root, (tmp / "cache").string());
  ASSERT_TRUE(first.wait_for("ready", std::chrono::seconds(10))) << first.text;
  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--set-damaged-graph-aside"}}) {
    SCOPED_TRACE(args.empty() ? "a plain start" : args[0]);
    Host second;
    second.args = args;
    second.start(root, (tmp / "cache").string(), "http://127.0.0.1:1", {}, Err::with_stdout);
    const std::string said = fmt::format("The data root {} is in use by process {} (kivo-host)", root, first.pid);
    EXPECT_TRUE(second.wait_for(said, std::chrono::seconds(15))) << second.text;
    EXPECT_NE(second.wait_exit(std::chrono::seconds(15)), 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "root" / "graph"));
  auto token_now = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token_now);
  EXPECT_EQ(*token_now, *token);
  httplib::Client c("127.0.0.1", port_of(first.text));
  auto health = c.Get("/cli/system/health", {{"Authorization", "Bearer " + *token}});
  ASSERT_TRUE(health) << "the first host stopped serving";
  EXPECT_EQ(health->status, 200);
  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(first.wait_exit(std::chrono::seconds(15)), 0);
  Host again;
  again.start(root, (tmp / "cache").string());
  EXPECT_TRUE(again.wait_for("ready", std::chrono::seconds(10))) << again.text;
  ::kill(again.pid, SIGTERM);
  EXPECT_EQ(again.wait_exit(std::chrono::seconds(15)), 0);
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
}

// Under the usual umask (022) the host's folders are the user's alone (0700) and so are its files
// (0600): the data root, kivo.db with its log files, mcp.json, snapshots, the log.
TEST(Host, MakesItsFoldersAndFilesTheUsersAlone) {
  testing_support::TempDir tmp;
  const auto root = tmp / "data" / "root";
  const mode_t old = ::umask(022);
  Host h;
  h.start(root.string(), (tmp / "cache").string());
  ::umask(old);
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
  auto token = base::read_file(root / "cli-token");
  ASSERT_TRUE(token);
  httplib::Client c("127.0.0.1", port_of(h.text));
  auto made = c.Post("/cli/system/snapshots", {{"Authorization", "Bearer " + *token}}, "", "application/json");
  ASSERT_TRUE(made);
  const auto snapshot = std::filesystem::path(nlohmann::json::parse(made->body)["data"]["path"].get<std::string>());

  for (const auto& dir : {tmp / "data", root, root / "graph", root / "snapshots", tmp / "cache" / "com.vantorel"})
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  for (const char* file : {"kivo.db", "kivo.db-wal", "kivo.db-shm", "mcp.json", "config.json", "cli-token", "graph/data.mdb"})
    EXPECT_EQ(mode_of(root / file), 0600u) << file;
  EXPECT_EQ(mode_of(snapshot), 0600u) << snapshot;
  EXPECT_EQ(mode_of(tmp / "cache" / "com.vantorel" / "glue.log"), 0600u);
  ::kill(h.pid, SIGTERM);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
}

// A graph store damaged while the host was down stops the next start with an error naming the
// file, which is kept as it was: cut short (a SIGBUS once) and emptied (an empty graph once).
TEST(Host, ADamagedGraphStoreStopsTheStartAndIsKept) {
  for (const bool emptied : {false, true}) {
    testing_support::TempDir tmp;
    const auto root = tmp / "root";
    {
      Host h;
      h.start(root.string(), (tmp / "cache").string());
      ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
      ::kill(h.pid, SIGTERM);
      ASSERT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
    }
    const auto file = root / "graph" / "data.mdb";
    const auto size = std::filesystem::file_size(file);
    std::filesystem::resize_file(file, emptied ? 0 : size / 2);
    const std::string kept = *base::read_file(file);

    Host h;
    h.start(root.string(), (tmp / "cache").string(), "http://127.0.0.1:1", {}, Err::with_stdout);
    EXPECT_EQ(h.wait_exit(std::chrono::seconds(15)), 1) << emptied;
    h.wait_for("<end>", std::chrono::seconds(1));
    EXPECT_NE(h.text.find("Graph store " + file.string() + " is damaged"), std::string::npos) << h.text;
    EXPECT_EQ(h.text.find("ready"), std::string::npos) << h.text;
    EXPECT_EQ(*base::read_file(file), kept);
  }
}

// A start refused by a damaged graph store names the two ways out as commands, and each works: the
// latest snapshot restored (the damaged data kept first as a pre-restore snapshot), or the damaged
// graph moved aside whole and an empty one started.
TEST(Host, ADamagedGraphStoreNamesTheWaysOutAndEachWorks) {
  testing_support::TempDir tmp;
  const auto root = tmp / "root";
  const auto cache = (tmp / "cache").string();
  {
    Host h;
    h.start(root.string(), cache);
    ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
    ::kill(h.pid, SIGTERM);
    ASSERT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
  }
  // The daily snapshot of the host's first start goes: snapshots are named to the second, so it and
  // the one made here are one file or two by the clock, and the ways out restore the one made here.
  const auto daily = kivo::snapshots::list_snapshots(root);
  ASSERT_TRUE(daily);
  for (const auto& s : *daily) ASSERT_TRUE(kivo::snapshots::delete_snapshot(root, s.path));
  ASSERT_TRUE(kivo::snapshots::create_snapshot(root));  // the host is stopped: its files as they lie
  auto snapshots = *kivo::snapshots::list_snapshots(root);
  ASSERT_EQ(snapshots.size(), 1u);
  const auto file = root / "graph" / "data.mdb";
  const auto damage = [&] { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); };
  const auto run = [&](std::vector<std::string> args, Host& h) {
    h.args = std::move(args);
    h.start(root.string(), cache, "http://127.0.0.1:1", {}, Err::with_stdout);
  };

  damage();
  {
    Host refused;
    run({}, refused);
    EXPECT_EQ(refused.wait_exit(std::chrono::seconds(15)), 1);
    refused.wait_for("<end>", std::chrono::seconds(1));
    EXPECT_NE(refused.text.find("kivo-host --restore-latest-snapshot   replaces the graph with that of the snapshot " +
                                snapshots[0].filename),
              std::string::npos)
        << refused.text;
    EXPECT_NE(refused.text.find("keeping kivo.db and config.json as they are"), std::string::npos) << refused.text;
    EXPECT_EQ(refused.text.find("--set-damaged-database-aside"), std::string::npos) << refused.text;
    EXPECT_NE(refused.text.find("kivo-host --set-damaged-graph-aside"), std::string::npos) << refused.text;
  }
  {
    Host restored;
    run({"--restore-latest-snapshot"}, restored);
    ASSERT_TRUE(restored.wait_for("ready", std::chrono::seconds(20))) << restored.text;
    EXPECT_NE(restored.text.find("restoring the graph from " + snapshots[0].filename), std::string::npos) << restored.text;
    ::kill(restored.pid, SIGTERM);
    ASSERT_EQ(restored.wait_exit(std::chrono::seconds(15)), 0);
  }
  int backups = 0;
  const auto after = kivo::snapshots::list_snapshots(root);
  ASSERT_TRUE(after);
  for (const auto& s : *after) backups += s.filename.starts_with("pre-restore-");
  EXPECT_EQ(backups, 1);

  damage();
  const std::string damaged_again = *base::read_file(file);
  {
    Host aside;
    run({"--set-damaged-graph-aside"}, aside);
    ASSERT_TRUE(aside.wait_for("ready", std::chrono::seconds(20))) << aside.text;
    ::kill(aside.pid, SIGTERM);
    ASSERT_EQ(aside.wait_exit(std::chrono::seconds(15)), 0);
  }
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (!e.path().filename().string().starts_with("graph-damaged-")) continue;
    ++kept;
    EXPECT_EQ(*base::read_file(e.path() / "data.mdb"), damaged_again);
  }
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(std::filesystem::is_directory(root / "graph"));

  Host unknown;
  run({"--no-such-option"}, unknown);
  EXPECT_EQ(unknown.wait_exit(std::chrono::seconds(15)), 1);
  unknown.wait_for("<end>", std::chrono::seconds(1));
  EXPECT_NE(unknown.text.find("unknown option --no-such-option"), std::string::npos) << unknown.text;
}

// A kivo.db that is no database stops the start; the ways out name it, and the restore puts back
// the snapshot's kivo.db alone (a newer snapshot that is itself damaged passed over, config.json
// and the graph kept as they are), or the damaged file is set aside whole for an empty database.
TEST(Host, ADamagedDatabaseIsRestoredFromTheLastGoodSnapshotOrSetAside) {
  testing_support::TempDir tmp;
  const auto root = tmp / "root";
  const auto cache = (tmp / "cache").string();
  const auto run = [&](std::vector<std::string> args, Host& h) {
    h.args = std::move(args);
    h.start(root.string(), cache, "http://127.0.0.1:1", {}, Err::with_stdout);
  };
  {
    Host h;
    run({}, h);
    ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
    ::kill(h.pid, SIGTERM);
    ASSERT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
  }
  const auto good = kivo::snapshots::create_snapshot(root);
  ASSERT_TRUE(good);
  // A newer snapshot, cut short on the disk.
  const auto newer = root / "snapshots" / "2999-01-01T00-00-00.kivo";
  ASSERT_TRUE(base::write_file_atomic(newer, base::read_file(*good)->substr(0, 200)));
  const std::string not_a_db(16384, 'z');
  ASSERT_TRUE(base::write_file_atomic(root / "kivo.db", not_a_db));
  std::filesystem::remove(root / "kivo.db-wal");
  {
    Host refused;
    run({}, refused);
    EXPECT_EQ(refused.wait_exit(std::chrono::seconds(15)), 1);
    refused.wait_for("<end>", std::chrono::seconds(1));
    EXPECT_NE(refused.text.find("kivo.db is damaged"), std::string::npos) << refused.text;
    EXPECT_NE(refused.text.find("replaces kivo.db with that of the snapshot " + good->filename().string()), std::string::npos)
        << refused.text;
    EXPECT_NE(refused.text.find("keeping the graph and config.json as they are"), std::string::npos) << refused.text;
    EXPECT_NE(refused.text.find("passed over, it cannot be restored: " + newer.filename().string()), std::string::npos) << refused.text;
    EXPECT_NE(refused.text.find("kivo-host --set-damaged-database-aside"), std::string::npos) << refused.text;
    EXPECT_EQ(refused.text.find("--set-damaged-graph-aside"), std::string::npos) << refused.text;
  }
  {
    Host restored;
    run({"--restore-latest-snapshot"}, restored);
    ASSERT_TRUE(restored.wait_for("ready", std::chrono::seconds(20))) << restored.text;
    EXPECT_NE(restored.text.find("restoring kivo.db from " + good->filename().string()), std::string::npos) << restored.text;
    ::kill(restored.pid, SIGTERM);
    ASSERT_EQ(restored.wait_exit(std::chrono::seconds(15)), 0);
  }
  EXPECT_EQ(kivo::snapshots::database_damage(root / "kivo.db"), std::nullopt);
  // The log of the refused start is kept beside the new run's.
  const auto log_dir = tmp / "cache" / "com.vantorel";
  EXPECT_NE(base::read_file(log_dir / "glue.log.1").value_or("").find("start-up failed: "), std::string::npos);
  EXPECT_EQ(base::read_file(log_dir / "glue.log").value_or("").find("start-up failed: "), std::string::npos);
  // The damaged bytes are kept in the backup.
  bool kept_in_backup = false;
  const auto listed = kivo::snapshots::list_snapshots(root);
  ASSERT_TRUE(listed);
  for (const auto& s : *listed) kept_in_backup |= s.filename.starts_with("pre-restore-");
  EXPECT_TRUE(kept_in_backup);

  ASSERT_TRUE(base::write_file_atomic(root / "kivo.db", not_a_db));
  std::filesystem::remove(root / "kivo.db-wal");
  {
    Host aside;
    run({"--set-damaged-database-aside"}, aside);
    ASSERT_TRUE(aside.wait_for("ready", std::chrono::seconds(20))) << aside.text;
    ::kill(aside.pid, SIGTERM);
    ASSERT_EQ(aside.wait_exit(std::chrono::seconds(15)), 0);
  }
  int set_aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("kivo.db-damaged-") || name.ends_with("-shm") || name.ends_with("-wal")) continue;
    ++set_aside;
    EXPECT_EQ(*base::read_file(e.path()), not_a_db);
  }
  EXPECT_EQ(set_aside, 1);
  EXPECT_EQ(kivo::snapshots::database_damage(root / "kivo.db"), std::nullopt);
}

// With standard error a pipe nobody reads, the diagnostic lines of many requests (on standard
// error at the debug level) fill it; the server goes on answering and stops within its bound.
TEST(Host, AFullStandardErrorNeverHoldsUpServing) {
  testing_support::TempDir tmp;
  Host h;
  h.start((tmp / "root").string(), (tmp / "cache").string(), "http://127.0.0.1:1", {{"KIVO_LOG", "debug"}}, Err::unread);
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
  httplib::Client c("127.0.0.1", port_of(h.text));
  c.set_read_timeout(10, 0);
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                           R"("capabilities":{},"clientInfo":{"name":"flood","version":"1"}}})";
  int answered = 0;
  for (int i = 0; i < 1500; ++i) {
    auto r = c.Post("/kivo/mcp", {{"Accept", "application/json, text/event-stream"}}, init, "application/json");
    if (r && r->status == 200) ++answered;
  }
  EXPECT_EQ(answered, 1500);
  int room = 0;
  EXPECT_EQ(::ioctl(h.unread_err, FIONREAD, &room), 0);
  EXPECT_GT(room, 60000);  // the pipe did fill
  ::kill(h.pid, SIGTERM);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
}

TEST(Host, BrokenConfigFailsStartUpNamesTheFileAndIsKept) {
  // Each file of the data root the start reads: a broken one stops the host with its name.
  for (const char* file : {"config.json", "mcp.json"}) {
    testing_support::TempDir tmp;
    std::filesystem::create_directories(tmp / "root");
    ASSERT_TRUE(base::write_file_atomic(tmp / "root" / file, "{oops"));
    Host h;
    h.start((tmp / "root").string(), (tmp / "cache").string(), "http://127.0.0.1:1", {}, Err::with_stdout);
    EXPECT_TRUE(h.wait_for(std::string("kivo-host: Failed to ") + (file[0] == 'c' ? "parse " : "read ") + file + ": ",
                           std::chrono::seconds(10)))
        << file << ": " << h.text;
    EXPECT_EQ(h.wait_exit(std::chrono::seconds(10)), 1) << file;
    EXPECT_EQ(*base::read_file(tmp / "root" / file), "{oops") << file;
  }
}

TEST(Host, CopiesTheRegistryInTheBackgroundAndA503KeepsTheCache) {
  testing_support::FakeBackend fake;
  fake.answer("/v0.1/servers", {200, R"({"servers":[{"server":{"name":"io.x/a"}},{"server":{"name":"io.x/b"}}]})"});
  const std::string registry = fake.base_url();

  testing_support::TempDir tmp;
  const std::string root = (tmp / "root").string();
  Host h;
  h.start(root, (tmp / "cache").string(), registry);
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(10))) << h.text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (registry_rows(tmp / "root" / "kivo.db") != 2 && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
  EXPECT_EQ(registry_rows(tmp / "root" / "kivo.db"), 2);
  ::kill(h.pid, SIGTERM);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(10)), 0);

  fake.answer("/v0.1/servers", {503, "busy", "text/plain"});
  Host again;
  again.start(root, (tmp / "cache").string(), registry);
  ASSERT_TRUE(again.wait_for("ready", std::chrono::seconds(10))) << again.text;
  ::kill(again.pid, SIGTERM);
  EXPECT_EQ(again.wait_exit(std::chrono::seconds(10)), 0);
  EXPECT_EQ(registry_rows(tmp / "root" / "kivo.db"), 2);
}

namespace {

// One JSON-RPC call on a fresh MCP session of `path`; the response object.
nlohmann::json mcp_call(httplib::Client& c, const std::string& path, const std::string& method, const nlohmann::json& params) {
  httplib::Headers h = {{"Accept", "application/json, text/event-stream"}};
  const nlohmann::json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                               {"params", {{"protocolVersion", "2025-11-25"}, {"capabilities", nlohmann::json::object()},
                                           {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
  auto r = c.Post(path, h, init.dump(), "application/json");
  if (!r || r->status != 200) return nullptr;
  h.emplace("Mcp-Session-Id", r->get_header_value("Mcp-Session-Id"));
  h.emplace("MCP-Protocol-Version", "2025-11-25");
  const nlohmann::json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", method}, {"params", params}};
  auto r2 = c.Post(path, h, call.dump(), "application/json");
  if (!r2) return nullptr;
  std::string body = r2->body;
  // The message event's data (a priming event with no data opens the stream).
  constexpr std::string_view kMessage = "event: message\ndata: ";
  if (auto d = body.find(kMessage); d != std::string::npos)
    body = body.substr(d + kMessage.size(), body.find('\n', d + kMessage.size()) - d - kMessage.size());
  return nlohmann::json::parse(body, nullptr, false);
}

nlohmann::json tool_call(httplib::Client& c, const std::string& name, const nlohmann::json& arguments) {
  return mcp_call(c, "/kivo/mcp", "tools/call", {{"name", name}, {"arguments", arguments}})["result"];
}

// The line of `text` that starts with `label`, without the label.
std::string printed(const std::string& text, const std::string& label) {
  const auto at = text.find("\n" + label);
  if (at == std::string::npos) return "";
  const auto from = at + 1 + label.size();
  return text.substr(from, text.find('\n', from) - from);
}

}  // namespace

// The host as a user meets it on a fresh data root: every served endpoint printed whole and usable,
// the per-request MCP trail in the log file (on standard error only when KIVO_LOG asks), nothing
// written outside the data root but Claude Code's settings, and the faults a user ran into: a
// local file of the data root stored, an activation for a missing node, a path for a missing
// harness and an unknown time zone refused with nothing stored.
TEST(Host, ServesWholeEndpointsKeepsToTheDataRootAndRefusesBadInput) {
  testing_support::TempDir tmp;
  const std::string root = (tmp / "root").string();
  const auto home = tmp / "cache" / "home";
  Host h;
  h.err_path = (tmp / "host.err").string();
  h.start(root, (tmp / "cache").string());
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(15))) << h.text;
  const std::string base = "http://127.0.0.1:" + std::to_string(port_of(h.text));
  EXPECT_EQ(printed(h.text, "mcp server: "), base + "/kivo/mcp") << h.text;
  EXPECT_EQ(printed(h.text, "party mcp server: "), base + "/party/mcp") << h.text;
  EXPECT_EQ(printed(h.text, "cli: "), base + "/cli") << h.text;
  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);
  EXPECT_EQ(h.text.find(*token), std::string::npos);

  httplib::Client c("127.0.0.1", port_of(h.text));
  c.set_read_timeout(30, 0);
  const httplib::Headers auth{{"Authorization", "Bearer " + *token}};
  // Each printed address answers what it serves.
  EXPECT_FALSE(mcp_call(c, "/kivo/mcp", "tools/list", nlohmann::json::object())["result"]["tools"].empty());
  EXPECT_FALSE(mcp_call(c, "/party/mcp", "tools/list", nlohmann::json::object())["result"]["tools"].empty());
  auto health = c.Get("/cli/system/health", auth);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << health->body;

  // A file inside the data root is stored; one outside the open folders is refused as before.
  ASSERT_TRUE(base::write_file_atomic(tmp / "root" / "exports" / "note.txt", "kept words"));
  auto stored = tool_call(c, "kivo_store_content", {{"path", root + "/exports/note.txt"}});
  EXPECT_NE(stored.value("isError", false), true) << stored.dump();
  ASSERT_TRUE(base::write_file_atomic(tmp / "outside.txt", "x"));
  auto refused = tool_call(c, "kivo_store_content", {{"path", (tmp / "outside.txt").string()}});
  EXPECT_EQ(refused.value("isError", false), true) << refused.dump();
  EXPECT_NE(refused.dump().find("is outside the folders whose files can be stored"), std::string::npos) << refused.dump();

  // An activation for a node that does not exist is refused.
  auto activation = tool_call(c, "kivo_set_activation", {{"node_type", "action"}, {"node_id", "ghost"}, {"activation", "relu"}});
  EXPECT_EQ(activation.value("isError", false), true) << activation.dump();
  EXPECT_EQ(activation["content"][0]["text"], "Node not found: ghost") << activation.dump();

  // A path for a harness without a definition, and an unknown time zone, are refused and change nothing.
  auto path = c.Put("/cli/harnesses/ghost/path", auth, R"({"configured_binary_path":"/x"})", "application/json");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->body, R"({"ok":false,"error":"Invalid argument: Harness 'ghost' not found"})");
  auto before = c.Get("/cli/config/hv", auth);
  ASSERT_TRUE(before);
  auto zone = c.Put("/cli/config/hv", auth, R"({"timezone":"Not/AZone"})", "application/json");
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->body, R"({"ok":false,"error":"Invalid argument: Unknown time zone 'Not/AZone': not in the time zone database"})");
  auto after = c.Get("/cli/config/hv", auth);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, before->body);

  // Claude Code's hooks: the scripts and the events folder under the data root, the settings in the
  // home folder; nothing else appears in the home folder.
  auto hooks = c.Post("/cli/harnesses/claude-code/configure", auth, "", "application/json");
  ASSERT_TRUE(hooks);
  EXPECT_EQ(hooks->body, R"({"ok":true,"data":{"configured":true}})");
  EXPECT_TRUE(std::filesystem::exists(tmp / "root" / "hooks" / "cc-session-start.sh"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "root" / "events"));
  EXPECT_NE(base::read_file(home / ".claude" / "settings.json").value_or("").find(root + "/hooks/"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home / "Kivo"));

  ::kill(h.pid, SIGTERM);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
  EXPECT_FALSE(std::filesystem::exists(home / "Kivo"));
  // The per-request trail is in the log file, not on standard error.
  EXPECT_EQ(base::read_file(h.err_path).value_or("").find("[MCP]"), std::string::npos) << *base::read_file(h.err_path);
  EXPECT_NE(base::read_file(tmp / "cache" / "com.vantorel" / "glue.log").value_or("").find("[MCP] Method: tools/list"),
            std::string::npos);

  // A log level of debug asks for the trail on standard error too.
  Host loud;
  loud.err_path = (tmp / "loud.err").string();
  loud.start(root, (tmp / "cache").string(), "http://127.0.0.1:1", {{"KIVO_LOG", "debug"}});
  ASSERT_TRUE(loud.wait_for("ready", std::chrono::seconds(15))) << loud.text;
  httplib::Client c2("127.0.0.1", port_of(loud.text));
  EXPECT_FALSE(mcp_call(c2, "/kivo/mcp", "tools/list", nlohmann::json::object())["result"]["tools"].empty());
  ::kill(loud.pid, SIGTERM);
  EXPECT_EQ(loud.wait_exit(std::chrono::seconds(15)), 0);
  EXPECT_NE(base::read_file(loud.err_path).value_or("").find("[MCP] Method: tools/list"), std::string::npos);
}

// A fresh data root without any backend: the start-up's registry sync applies the catalog shipped
// beside the program, so the command API lists its providers, harness programs and party format.
TEST(Host, AFreshHostListsTheShippedCatalog) {
  testing_support::TempDir tmp;
  const std::string root = (tmp / "root").string();
  Host h;
  // No key anywhere, and a backend address nothing answers.
  h.start(root, (tmp / "cache").string(), "http://127.0.0.1:1",
          {{"KIVO_SYNC_BASE_URL", "http://127.0.0.1:9"}, {"KIVO_SYNC_ANON_KEY", ""}, {"KIVO_CREDENTIAL_STORE", "memory"}});
  ASSERT_TRUE(h.wait_for("ready", std::chrono::seconds(15))) << h.text;
  // The start-up sync, then the first-launch one of a first run.
  ASSERT_TRUE(h.wait_for("registry sync (first_launch): ", std::chrono::seconds(30))) << h.text;
  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);
  httplib::Client c("127.0.0.1", port_of(h.text));
  c.set_read_timeout(30, 0);
  const httplib::Headers auth{{"Authorization", "Bearer " + *token}};
  // The rows' ids at `pointer` in each row of the answer's data.
  const auto ids = [&](const std::string& path, const std::string& pointer) {
    std::set<std::string> out;
    auto answer = c.Get(path, auth);
    EXPECT_TRUE(answer) << path;
    if (!answer) return out;
    const auto body = nlohmann::json::parse(answer->body, nullptr, false);
    EXPECT_EQ(body.value("ok", false), true) << path << ": " << answer->body;
    if (body.contains("data") && body["data"].is_array())
      for (const auto& row : body["data"]) {
        const auto id = row.value(nlohmann::json::json_pointer(pointer), nlohmann::json());
        if (id.is_string()) out.insert(id.get<std::string>());
      }
    return out;
  };
  // The cloud providers (the OpenAI-compatible one among them), the five harness programs and
  // the default format.
  EXPECT_EQ(ids("/cli/providers", "/provider"),
            (std::set<std::string>{"anthropic", "google", "openai", "openai-compatible", "xai"}));
  EXPECT_EQ(ids("/cli/harnesses", "/harness/id"),
            (std::set<std::string>{"claude-code", "codex", "opencode", "openclaw", "zeroclaw"}));
  EXPECT_EQ(ids("/cli/party/formats", "/id"), std::set<std::string>{"forum"});

  ::kill(h.pid, SIGTERM);
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(15)), 0);
  // A later start is no first run: one plain sync, no first-launch one.
  Host again;
  again.start(root, (tmp / "cache").string(), "http://127.0.0.1:1",
              {{"KIVO_SYNC_BASE_URL", "http://127.0.0.1:9"}, {"KIVO_SYNC_ANON_KEY", ""}, {"KIVO_CREDENTIAL_STORE", "memory"}});
  ASSERT_TRUE(again.wait_for("registry sync: ", std::chrono::seconds(30))) << again.text;
  ::kill(again.pid, SIGTERM);
  EXPECT_EQ(again.wait_exit(std::chrono::seconds(15)), 0);
  again.wait_for("\nnever printed", std::chrono::milliseconds(100));
  EXPECT_EQ(again.text.find("first_launch"), std::string::npos) << again.text;
}
