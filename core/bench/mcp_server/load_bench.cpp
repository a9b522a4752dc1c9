// Requests per second and p99 latency of tools/list and tools/call over streamable HTTP, with 1 and
// 32 concurrent clients, for this server and, as the baseline in the same run, the MCP SDK's
// reference server (@modelcontextprotocol/server-everything in streamable HTTP mode, from
// testing/npm). Every client keeps one connection, opens its own session with initialize, and
// sends what an SDK client sends (Accept: application/json, text/event-stream; Mcp-Session-Id;
// MCP-Protocol-Version). Traffic goes to 127.0.0.1 only and every run is bounded in count.
//
// Counters: req_per_s (all clients together), p99_us and p50_us (per request).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/mcp_server/server.hpp"
#include "core/mcp_server/tool_surface.hpp"
#include "load_client.hpp"

// Posts the same JSON-RPC bodies to two servers over loopback and reports throughput and latency
// for each. The servers are function-local statics, started when a run first asks for them: one
// inside this process, the other as a child process. A startup problem is kept as text in error(),
// which run_load turns into a skipped benchmark. In each iteration run_load opens new clients,
// then times only the posts and passes those seconds on as manual time, so UseManualTime in args
// and SetIterationTime in the loop depend on each other.
extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace kivo::mcp_server;
namespace fs = std::filesystem;

// The same echo tool the reference server has.
class EchoSurface : public McpToolSurface {
 public:
  std::string name() const override { return "kivo"; }
  std::string session_prefix() const override { return "kivo-session-"; }
  ServerInfo server_info() const override { return ServerInfo::default_info(); }
  std::vector<ToolDefinition> all_tools() const override {
    Json schema = {{"type", "object"},
                   {"properties", {{"message", {{"type", "string"}, {"description", "Message to echo"}}}}},
                   {"required", {"message"}}};
    return {ToolDefinition{"echo", "Echo Tool", "Echoes back the input string",
                           {{"readOnlyHint", true}, {"destructiveHint", false}}, schema, std::nullopt}};
  }
  // Answers through done before returning, so the tool adds no queue or thread hop of its own to
  // the measured latency.
  void handle_tool_call(ToolCallRequest r, std::optional<std::string>, std::optional<std::string>,
                        ToolCallDone done) override {
    std::string msg;
    // A missing or non-string message leaves msg empty and the reply is just "Echo: "; without the
    // type check, get would throw.
    if (r.arguments && r.arguments->contains("message") && r.arguments->at("message").is_string()) {
      msg = r.arguments->at("message").get<std::string>();
    }
    done(ToolCallResult::text("Echo: " + msg));
  }
};

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, which
// lets the child bind that number itself.
uint16_t free_port() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// Polls by connecting, with a new socket per attempt and 100 ms between attempts. The successful
// probe connection is closed at once, when s goes out of scope.
bool wait_listening(uint16_t port, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    net::io_context ioc;
    tcp::socket s(ioc);
    beast::error_code ec;
    // The overload with ec turns a refused connection into another attempt instead of an
    // exception.
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The reference server as a child process, started once for the whole run.
class ReferenceServer {
 public:
  // Reports trouble through error_ rather than by throwing. If the child starts but does not
  // listen in time, pid_ stays set, so the destructor still ends it.
  ReferenceServer() {
    // Three levels up from core/bench/mcp_server is the source root. The path comes from __FILE__,
    // so the source tree must still be where it was at compile time.
    const fs::path npm = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "testing" / "npm";
    const fs::path script = npm / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
    if (!fs::exists(script)) {
      error_ = "server-everything is not installed (run scripts/test-deps.sh)";
      return;
    }
    port_ = free_port();
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      // Dropping an inherited PORT leaves exactly one entry, the one added below.
      if (std::string_view(*e).starts_with("PORT=")) continue;
      env_s.emplace_back(*e);
    }
    env_s.push_back("PORT=" + std::to_string(port_));
    std::vector<char*> env;
    // The pointers refer into the strings of env_s, so they are taken only after its last
    // push_back; a later reallocation could leave them dangling.
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    std::string node = "node", s = script.string(), mode = "streamableHttp";
    char* argv[] = {node.data(), s.data(), mode.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp looks node up in PATH and returns the error number directly instead of setting
    // errno.
    int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      error_ = "node could not be started";
      // pid_ is unspecified after a failed spawn. Zero makes the destructor return early; kill
      // with pid 0 would signal this whole process group.
      pid_ = 0;
      return;
    }
    if (!wait_listening(port_, std::chrono::seconds(20))) error_ = "server-everything did not start listening";
  }
  // waitpid after the kill reaps the child, so it does not remain as a zombie.
  ~ReferenceServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = 0;
  uint16_t port_ = 0;
  std::string error_;
};

class OurServer {
 public:
  OurServer() {
    McpServerOptions o;
    o.workspace_surface = std::make_shared<EchoSurface>();
    o.diagnostics_to_stderr = false;
    server_ = std::make_unique<McpServer>(o);
    // Port 0 is passed here, and callers read the number to connect to from port().
    auto r = server_->start(0);
    if (!r) error_ = r.error().to_string();
  }
  uint16_t port() const { return server_->port(); }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<McpServer> server_;
  std::string error_;
};

OurServer& ours() {
  static OurServer s;
  return s;
}
// Runs only when a reference case is selected, so filtering for the other server does not start
// node.
ReferenceServer& reference() {
  static ReferenceServer s;
  return s;
}

enum Target { kOurs = 0, kReference = 1 };
enum Method { kList = 0, kCall = 1 };

void run_load(benchmark::State& state) {
  const auto target = static_cast<Target>(state.range(0));
  const auto method = static_cast<Method>(state.range(1));
  const int clients = static_cast<int>(state.range(2));
  // One client sends 2000 requests per iteration; 32 clients send 32 * 150 = 4800 together.
  const int per_client = clients == 1 ? 2000 : 150;

  uint16_t port = 0;
  std::string path;
  if (target == kOurs) {
    if (!ours().error().empty()) return state.SkipWithError(ours().error().c_str());
    port = ours().port();
    path = "/kivo/mcp";
  } else {
    if (!reference().error().empty()) return state.SkipWithError(reference().error().c_str());
    port = reference().port();
    path = "/mcp";
  }
  const std::string body = method == kList
                               ? R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})"
                               : R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"message":"hello"}}})";

  // Lives outside the loop, so the percentiles cover the requests of both iterations.
  mcp_bench::LoadStats stats;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    auto cs = mcp_bench::open_clients(port, path, clients, failures);
    // open_clients leaves out a client that threw, so cs may be shorter than clients; going on
    // would let cs[i] read past its end.
    if (failures) break;
    const double secs = stats.run(
        clients, per_client,
        [&](int i, int) {
          // Thread i uses only cs[i], so the clients need no locking.
          auto res = cs[i]->post(body);
          // JSON-RPC errors can arrive with status 200, so the body must also hold a result.
          return res.result_int() == 200 && res.body().find("\"result\"") != std::string::npos;
        },
        failures);
    state.SetIterationTime(secs);
  }
  // A single failure discards the whole case, so counters are written only for runs in which every
  // request succeeded.
  if (failures) return state.SkipWithError("requests failed");
  stats.report(state);
  state.SetLabel(std::string(target == kOurs ? "kivo" : "server-everything (baseline)") +
                 (method == kList ? " tools/list" : " tools/call echo") + ", " + std::to_string(clients) + " client(s)");
}

void args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"server", "method", "clients"});
  for (int method : {kList, kCall}) {
    for (int clients : {1, 32}) {
      // The target varies fastest, so the two servers are registered next to each other for the
      // same method and client count. The argument order must match the state.range indices in
      // run_load.
      for (int target : {kOurs, kReference}) b->Args({target, method, clients});
    }
  }
  b->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
}

BENCHMARK(run_load)->Apply(args);

}  // namespace
