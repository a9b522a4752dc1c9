// The analysis tools at 10k and 100k nodes (about three typed edges each): kivo_overview through
// the dispatcher beside the activation model it runs, and kivo_prioritize through the dispatcher
// and end to end through the MCP server over HTTP on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <map>
#include <memory>

#include "../../../vinrow/bench/support/life_graph_fixture.hpp"
#include "base/blocking_pool.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/tools/surface.hpp"
#include "core/tools/toolbox.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/shared_graph.hpp"

namespace {

using kivo::mcp_server::Json;
using kivo::mcp_server::ToolCallRequest;

// Runs two analysis tools over a generated graph at a chosen size and sets their cost beside a
// part of the work or a longer way to the same answer. fixture() keeps one graph per size, and the
// direct calls, the model run and the HTTP server all use that fixture's context, so differences
// come from the path taken and not from the data. The server is started when the HTTP benchmark
// first needs it and then stays with the fixture. Failures in setup or in a direct call are
// thrown, while a failed HTTP call in the loop ends the run with an error.
struct Fixture {
  testing_support::TempDir dir;
  kivo::tools::ToolboxContext context;
  std::unique_ptr<kivo::mcp_server::McpServer> server;
  std::string session;
};

// Building 100,000 nodes is costly and a benchmark function may be entered several times, so
// fixtures stay in a static map by size. They sit behind unique_ptr, so the returned references
// hold when another size is added.
Fixture& fixture(size_t n) {
  static std::map<size_t, std::unique_ptr<Fixture>> cache;
  auto& f = cache[n];
  if (f) return *f;
  f = std::make_unique<Fixture>();
  auto graph = vinrow::Graph::open(f->dir / "life.graph");
  if (!graph) throw std::runtime_error(graph.error().display());
  bench_support::store_life_graph(*graph, bench_support::make_life_graph(n));
  f->context.data_dir = f->dir.path();
  // The graph is moved into the shared holder, so it has to be filled before this line. From here
  // on, access goes through the holder's lock.
  f->context.graph = std::make_shared<vinrow::SharedGraph>(std::move(*graph));
  f->context.fetch = kivo::content::FetchSettings::defaults(f->dir.path());
  return *f;
}

// Calls the tool without a server and returns the text of the first content block. A result that
// leaves is_error unset counts as a success; an error or an empty result throws, so a failing tool
// is never timed as a quick one.
std::string call_text(Fixture& f, const std::string& name, const std::string& args) {
  auto r = kivo::tools::handle_tool_call(std::nullopt, std::nullopt, f.context, ToolCallRequest{name, Json::parse(args)});
  if (r.is_error.value_or(false) || r.content.empty()) throw std::runtime_error(name + " failed");
  return std::get<kivo::mcp_server::TextContent>(r.content[0]).text;
}

void BM_OverviewTool(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(call_text(f, "kivo_overview", R"({"limit": 20, "depth": 2})"));
}

// What kivo_overview spends on the model alone (snapshot and activation model).
void BM_OverviewModelPart(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The lock is taken and released in each iteration, so its cost is part of this figure.
    auto guard = f.context.graph->lock();
    benchmark::DoNotOptimize(vinrow::analysis::run_pagerank2(**guard, std::nullopt));
  }
}

void BM_PrioritizeDispatcher(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(call_text(f, "kivo_prioritize", R"({"limit": 10})"));
}

void BM_PrioritizeMcpServer(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  // The server outlives a single entry of this function; later entries at the same size reuse it
  // and open just a new session.
  if (!f.server) {
    kivo::mcp_server::McpServerOptions o;
    // Built from the same context as the direct calls, so both ways answer from one graph.
    o.workspace_surface = kivo::tools::KivoToolSurface::create(f.context, std::make_shared<base::BlockingPool>());
    o.tokens = std::make_shared<kivo::mcp_server::AgentTokenRegistry>();
    o.threads = 1;
    o.diagnostics_to_stderr = false;
    f.server = std::make_unique<kivo::mcp_server::McpServer>(o);
    if (!f.server->start(0)) throw std::runtime_error("server did not start");
  }
  httplib::Client http("127.0.0.1", f.server->port());
  // A call on the large graph may take long; the client waits up to 600 seconds before giving up
  // on a read.
  http.set_read_timeout(600);
  httplib::Headers h{{"Accept", "application/json, text/event-stream"}};
  Json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-06-18"}}}};
  auto res = http.Post("/kivo/mcp", h, init.dump(), "application/json");
  if (!res) throw std::runtime_error("initialize failed");
  h.emplace("Mcp-Session-Id", res->get_header_value("Mcp-Session-Id"));
  // Taken with the same limit as the HTTP call below, and before the loop, so this direct call is
  // not timed.
  const std::string expected = call_text(f, "kivo_prioritize", R"({"limit": 10})");
  Json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
               {"params", {{"name", "kivo_prioritize"}, {"arguments", {{"limit", 10}}}}}};
  const std::string body = call.dump();
  bool checked = false;
  for (auto _ : state) {
    auto r = http.Post("/kivo/mcp", h, body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError("tools/call failed");
      break;
    }
    if (!checked) {
      // The same lines as the direct call, once before the timing counts.
      checked = true;
      // The text travels as a JSON string, so the expected text is dumped to get the same escapes,
      // such as \n for a line break. substr(1, 40) skips the opening quote and keeps up to 40
      // characters; the rest of the answer is not compared.
      if (r->body.find(Json(expected).dump().substr(1, 40)) == std::string::npos) state.SkipWithError("answers differ");
    }
  }
}

}  // namespace

// The count is fixed at three because one call can be slow; the library then does not search for a
// number of iterations itself.
BENCHMARK(BM_OverviewTool)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OverviewModelPart)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrioritizeDispatcher)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrioritizeMcpServer)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
