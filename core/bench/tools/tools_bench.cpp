// Workspace tool calls through the MCP server (tools/call over streamable HTTP, 1 and 32 concurrent
// clients, each on its own session) against the same Graph operations called in-process under the
// same lock, on a life graph of 10,000 nodes (six kinds in turn, a sixth of them actions with a
// phase) and 30,000 edges (NEEDS, IMPACTS, HAS from every node). Results of the two sides are
// checked equal once before timing. Also check_json on values of about 1 MB and 10 MB against a
// plain compact dump of the same value.
//
// Counters: req_per_s (all clients together), p50_us and p99_us (per call).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "../mcp_server/load_client.hpp"
#include "base/blocking_pool.hpp"
#include "core/mcp_server/server.hpp"
#include "core/tools/size_check.hpp"
#include "core/tools/surface.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/render.hpp"
#include "vinrow/shared_graph.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace {

using kivo::mcp_server::Json;
using zazazizid::Value;

constexpr int kNodes = 10000;
constexpr const char* kLabels[] = {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT"};
const std::string kStamp = "2025-01-01T00:00:00+00:00";

std::string node_id(int i) { return "n" + std::to_string(i); }
// An action node, spread over the graph.
std::string action_id(int i, int k) { return node_id(1 + 6 * ((i * 131 + k * 17) % (kNodes / 6))); }

struct World {
  testing_support::TempDir dir;
  std::shared_ptr<vinrow::SharedGraph> graph;
  std::shared_ptr<kivo::tools::KivoToolSurface> surface;
  std::unique_ptr<kivo::mcp_server::McpServer> server;
  uint16_t port = 0;

  World() {
    auto opened = vinrow::Graph::open(dir / "life.graph");
    if (!opened) throw std::runtime_error(opened.error().display());
    // The stored form the life graph writes, saved in one go.
    zazazizid::GraphCache cache;
    cache.reserve(kNodes, kNodes * 3, 6, 3);
    for (int i = 0; i < kNodes; ++i) {
      zazazizid::Node node("node_" + std::to_string(i));
      const char* label = kLabels[i % 6];
      node.labels = {label};
      node.set_property("id", Value::string(node_id(i)));
      node.set_property("name", Value::string("node " + std::to_string(i % 997)));
      node.set_property("kind", Value::string(std::string(vinrow::NodeType::from_str(label)->as_str())));
      node.set_property("created_at", Value::string(kStamp));
      node.set_property("updated_at", Value::string(kStamp));
      if (i % 6 == 1) node.set_property("phase", Value::number((i / 6) % 3 - 1));
      (void)cache.add_node(node);
    }
    int e = 0;
    for (int i = 0; i < kNodes; ++i) {
      for (int k = 0; k < 3; ++k) {
        static constexpr const char* kEdgeLabels[] = {"NEEDS", "IMPACTS", "HAS"};
        zazazizid::Edge edge("edge_" + std::to_string(e), "node_" + std::to_string(i), "node_" + std::to_string((i + 1 + k * 7919) % kNodes),
                             kEdgeLabels[k]);
        edge.set_property("id", Value::string("e" + std::to_string(e++)));
        if (k == 0) edge.set_property("met", Value::boolean(false));
        if (k == 1) edge.set_property("weight", Value::number(1.0));
        edge.set_property("created_at", Value::string(kStamp));
        edge.set_property("updated_at", Value::string(kStamp));
        (void)cache.add_edge(edge);
      }
    }
    if (!opened->coordinator->storage()->save_graph("/life/graph", std::move(cache))) throw std::runtime_error("save failed");
    graph = std::make_shared<vinrow::SharedGraph>(std::move(*opened));

    kivo::tools::ToolboxContext context;
    context.data_dir = dir.path();
    context.graph = graph;
    context.fetch = kivo::content::FetchSettings::defaults(dir.path());
    surface = kivo::tools::KivoToolSurface::create(context, std::make_shared<base::BlockingPool>());
    kivo::mcp_server::McpServerOptions o;
    o.workspace_surface = surface;
    o.diagnostics_to_stderr = false;
    server = std::make_unique<kivo::mcp_server::McpServer>(o);
    auto started = server->start(0);
    if (!started) throw std::runtime_error(started.error().to_string());
    port = server->port();
    check();
  }

  // The structured content (or the text) of one call through the server.
  Json served(const std::string& name, const Json& arguments) {
    std::atomic<int> failures{0};
    auto clients = mcp_bench::open_clients(port, "/kivo/mcp", 1, failures);
    if (failures) throw std::runtime_error("client failed");
    auto res = clients[0]->post(call_body(name, arguments));
    // The answer comes as JSON or as one server-sent event whose data line holds it.
    std::string body = res.body();
    if (auto data = body.find("data: "); data != std::string::npos) body = body.substr(data + 6, body.find('\n', data) - data - 6);
    Json result = Json::parse(body)["result"];
    if (result.contains("isError")) throw std::runtime_error(result.dump());
    return result.contains("structuredContent") ? result["structuredContent"] : result["content"][0]["text"];
  }

  static std::string call_body(const std::string& name, const Json& arguments) {
    return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}}.dump();
  }

  void check() {
    const std::string id = action_id(3, 5);
    Json node, items = Json::array();
    std::string listed;
    {
      auto g = graph->lock();
      node = *(*g)->get_node_by_id(id).value();
      const auto edges = (*g)->get_edges(id, "both").value();
      for (const auto& e : edges) items.push_back(e);
      listed = list_in_process(**g);
    }
    if (node != served("kivo_get", {{"entity_type", "action"}, {"id", id}})["node"])
      throw std::runtime_error("kivo_get differs from the in-process read");
    if (items.empty() || items != served("kivo_get_edges", {{"node_id", id}})["items"])
      throw std::runtime_error("kivo_get_edges differs from the in-process read");
    if (listed.empty() || listed != served("kivo_list", list_arguments())) throw std::runtime_error("kivo_list differs from the in-process listing");
  }

  static Json list_arguments() { return {{"entity_type", "action"}, {"filters", {{"phase", 1}}}}; }
  static std::string list_in_process(vinrow::Graph& g) {
    std::string out;
    const auto nodes = g.get_nodes("action", nlohmann::json{{"phase", 1}}).value();
    for (const auto& n : nodes) {
      if (!out.empty()) out.push_back('\n');
      out += vinrow::render::render_node("", n, true, true, false);
    }
    return out;
  }
};

World& world() {
  static World w;
  return w;
}

enum Tool { kCreate = 0, kGet = 1, kList = 2, kGetEdges = 3 };
enum Side { kServer = 0, kInProcess = 1 };
constexpr const char* kToolNames[] = {"kivo_create", "kivo_get", "kivo_list", "kivo_get_edges"};

std::atomic<int> g_created{0};

Json arguments_for(Tool tool, int i, int k) {
  switch (tool) {
    case kCreate: return {{"entity_type", "concept"}, {"data", {{"id", fmt::format("bench-{}", g_created++)}, {"name", "Bench"}}}};
    case kGet: return {{"entity_type", "action"}, {"id", action_id(i, k)}};
    case kList: return World::list_arguments();
    case kGetEdges: return {{"node_id", action_id(i, k)}};
  }
  return nullptr;
}

// What each tool does with the graph, called directly under the same lock.
bool in_process(World& w, Tool tool, int i, int k) {
  auto g = w.graph->lock();
  if (!g) return false;
  vinrow::Graph& graph = **g;
  switch (tool) {
    case kCreate: return graph.create_node({{"kind", "concept"}, {"id", fmt::format("bench-{}", g_created++)}, {"name", "Bench"}}).has_value();
    case kGet: {
      const std::string id = action_id(i, k);
      auto node = graph.get_node_by_id(id);
      auto has = graph.get_edges(id, "from", "has");
      if (!node || !has) return false;
      Json children = Json::array();
      for (const auto& e : *has)
        if (auto child = graph.get_node_by_id(e.to_id()); child && *child) children.push_back(**child);
      return graph.get_edges(id, "to", "about").has_value() && graph.get_edges(id, "to").has_value();
    }
    case kList: return !World::list_in_process(graph).empty();
    case kGetEdges: {
      Json items = Json::array();
      const auto edges = graph.get_edges(action_id(i, k), "both").value();
      for (const auto& e : edges) items.push_back(e);
      return !items.empty();
    }
  }
  return false;
}

void tool_call(benchmark::State& state) {
  const auto tool = static_cast<Tool>(state.range(0));
  const auto side = static_cast<Side>(state.range(1));
  const int clients = static_cast<int>(state.range(2));
  // The graph operations take tens to hundreds of milliseconds at this size, so few calls suffice.
  const int per_client = clients == 1 ? 10 : 1;
  World* w = nullptr;
  try {
    w = &world();
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  mcp_bench::LoadStats stats;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    double secs = 0;
    if (side == kServer) {
      auto cs = mcp_bench::open_clients(w->port, "/kivo/mcp", clients, failures);
      if (failures) break;
      secs = stats.run(
          clients, per_client,
          [&](int i, int k) {
            auto res = cs[i]->post(World::call_body(kToolNames[tool], arguments_for(tool, i, k)));
            return res.result_int() == 200 && res.body().find("\"isError\"") == std::string::npos;
          },
          failures);
    } else {
      secs = stats.run(clients, per_client, [&](int i, int k) { return in_process(*w, tool, i, k); }, failures);
    }
    state.SetIterationTime(secs);
  }
  if (failures) return state.SkipWithError("calls failed");
  stats.report(state);
  state.SetLabel(fmt::format("{} {}, {} client(s)", kToolNames[tool], side == kServer ? "through the MCP server" : "in-process (baseline)",
                             clients));
}

void tool_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tool", "side", "clients"});
  for (int tool : {kCreate, kGet, kList, kGetEdges})
    for (int clients : {1, 32})
      for (int side : {kServer, kInProcess}) b->Args({tool, side, clients});
  b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(tool_call)->Apply(tool_args);

// A value of about `bytes` compact bytes: records with a 1 KB text, numbers and a nested list.
Json payload(size_t bytes) {
  Json items = Json::array();
  size_t size = 2;
  for (size_t i = 0; size < bytes - 1200; ++i) {
    Json item = {{"id", fmt::format("item-{}", i)}, {"text", std::string(1000, static_cast<char>('a' + i % 26))},
                 {"n", static_cast<int64_t>(i) * 7}, {"w", 0.5 + static_cast<double>(i)}, {"tags", {"x", "y\n", true, nullptr}}};
    size += kivo::tools::validation::compact_json_size(item) + 1;
    items.push_back(std::move(item));
  }
  return {{"entity_type", "entry"}, {"data", {{"items", std::move(items)}}}};
}

void check_json(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const bool baseline = state.range(1) == 1;
  static std::map<size_t, Json> values;
  if (!values.count(bytes)) values[bytes] = payload(bytes);
  const Json& v = values[bytes];
  const std::string dumped = kivo::mcp_server::to_compact_text(v);
  if (kivo::tools::validation::compact_json_size(v) != dumped.size()) return state.SkipWithError("sizes differ");
  for (auto _ : state) {
    if (baseline) benchmark::DoNotOptimize(kivo::mcp_server::to_compact_text(v).size());
    else benchmark::DoNotOptimize(kivo::tools::validation::check_json(v));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dumped.size()));
  state.SetLabel(fmt::format("{} bytes, {}", dumped.size(), baseline ? "compact dump (baseline)" : "check_json"));
}
BENCHMARK(check_json)->ArgNames({"bytes", "baseline"})->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({10 * (1 << 20) - 4096, 0})->Args({10 * (1 << 20) - 4096, 1})->Unit(benchmark::kMillisecond);

}  // namespace
