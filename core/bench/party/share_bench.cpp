// share_to_party through /party/mcp (a harness program's road: HTTP, JSON-RPC, session, token,
// blocking pool, share context, post) against the same posts written through the party store.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/blocking_pool.hpp"
#include "core/db/party/store.hpp"
#include "core/db/sqlite.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/party/surface.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo;
using nlohmann::ordered_json;
namespace store = kivo::db::party;

// Compares posting a message through an HTTP tool call with writing the same message straight to
// the store. One fixture holds the database, the MCP server and a token issued for the single
// seat, and every benchmark thread uses it. In the HTTP case each thread opens its own client,
// performs the initialize handshake, then repeats one fixed call with the session header it was
// given. Latencies are kept per thread and merged under a lock once the loop is over.
struct Fixture {
  testing_support::TempDir dir;
  std::optional<db::KivoDbPool> pool;
  // The server and the fixture hold the same registry, which is why a token issued after the
  // server has started is still known to it.
  std::shared_ptr<mcp_server::AgentTokenRegistry> tokens = std::make_shared<mcp_server::AgentTokenRegistry>();
  std::unique_ptr<mcp_server::McpServer> server;
  std::string party, seat, token;

  // The agent and the seat must exist before the token, which is issued for that pair and decides
  // whom the posts come from.
  Fixture() {
    pool.emplace(*db::KivoDbPool::open(dir.path() / "kivo.db"));
    auto conn = pool->get();
    (void)conn->conn().exec("INSERT INTO agents (id, name) VALUES ('a1', 'Ada')");
    party = store::create_conversation(*conn, std::string("P"), std::nullopt, store::Visibility::normal)->id;
    seat = store::create_conversation_participant(*conn, party, "a1", "participant", std::string("Ada"), std::nullopt)->id;
    auto surface = std::make_shared<party::PartyToolSurface>(*pool, std::make_shared<base::BlockingPool>());
    // Started on port 0, so the system picks a free port; clients ask the server for it through
    // port().
    server = std::make_unique<mcp_server::McpServer>(
        mcp_server::McpServerOptions{.party_surface = surface, .tokens = tokens, .diagnostics_to_stderr = false});
    (void)server->start(0);
    token = tokens->issue({"a1", seat});
  }
};

// Benchmark threads may arrive here together; the language lets one of them build the static while
// the others wait. The posts of all runs gather in this one conversation, so it grows as the
// process goes on.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Guards g_latencies, which the threads of one run share.
std::mutex g_mutex;
std::vector<double> g_latencies;

void BM_ShareThroughPartyMcp(benchmark::State& state) {
  Fixture& f = fixture();
  // The function runs once per thread, and the first one clears what an earlier run left. Threads
  // meet at the start of the timed loop and append after it, so no sample of the current run is
  // lost.
  if (state.thread_index() == 0) {
    std::lock_guard lock(g_mutex);
    g_latencies.clear();
  }
  httplib::Client c("127.0.0.1", f.server->port());
  // One connection is kept for all calls, so a measured call does not include a TCP connect.
  // Without Nagle's algorithm small requests leave at once instead of waiting for an
  // acknowledgement.
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  httplib::Headers h = {{"Accept", "application/json, text/event-stream"}, {"Authorization", "Bearer " + f.token}};
  ordered_json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", "2025-11-25"}, {"capabilities", ordered_json::object()},
                                   {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}};
  auto r = c.Post("/party/mcp", h, init.dump(), "application/json");
  if (!r) {
    state.SkipWithError("initialize failed");
    return;
  }
  // The server names the session in a header of its initialize reply, and later calls must send it
  // back.
  h.emplace("Mcp-Session-Id", r->get_header_value("Mcp-Session-Id"));
  h.emplace("MCP-Protocol-Version", "2025-11-25");
  const std::string call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"share_to_party","arguments":{"content":"status update"}}})";
  // Samples stay local while timing, so threads do not contend for the mutex inside the loop.
  std::vector<double> mine;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto res = c.Post("/party/mcp", h, call, "application/json");
    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    // The tool's result is JSON carried as a string inside the JSON reply, so its quotes arrive
    // with backslashes. The literal stands for \"status\":\"posted\" as it appears in the body.
    if (!res || res->body.find("\\\"status\\\":\\\"posted\\\"") == std::string::npos) state.SkipWithError("share failed");
  }
  state.SetItemsProcessed(state.iterations());
  std::lock_guard lock(g_mutex);
  g_latencies.insert(g_latencies.end(), mine.begin(), mine.end());
  std::sort(g_latencies.begin(), g_latencies.end());
  // The index is rounded down and stays below the size: 200 samples give index 198, and a single
  // sample gives 0. The guard covers a run without samples.
  if (!g_latencies.empty()) state.counters["p99_us"] = benchmark::Counter(g_latencies[g_latencies.size() * 99 / 100], benchmark::Counter::kAvgThreads);
}

void BM_PostThroughStore(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // The connection is taken from the pool in every iteration, so waiting for one counts as part
    // of a post when 32 threads compete.
    auto conn = f.pool->get();
    auto item = store::add_message_item(*conn, f.party, f.seat, store::ItemRole::assistant, std::string("status update"), std::nullopt,
                                        std::nullopt, std::nullopt);
    if (!item) state.SkipWithError("post failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ShareThroughPartyMcp)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_PostThroughStore)->Threads(1)->Threads(32)->UseRealTime();

}  // namespace
