// Planning and graph callbacks against their plain baselines, in the same run.
//
// Planning: a 10 MiB block array holding 10,000 blocks with an on_response callback (the rest
// padding text), every callback answered, against parsing the same block text with base's reader
// alone. Graph callback: 100 update_node operations run through the engine (placeholder
// substitution, checks, lock per operation, events) on a graph of kGraphNodes nodes, against the
// same Graph calls (existence check, the bound SET statement, the kind read-back) made directly
// under the lock. Both sides' results are checked equal once before timing.
//
//   ./bench_core_moves_resolution_bench
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/json_reader.hpp"
#include "core/moves/engine.hpp"
#include "core/moves/resolution.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/shared_graph.hpp"

namespace {

// Times callback planning and graph callback execution, each beside a baseline working on the same
// data. planning() and graph() build that data once, on first use and before the timed loops, and
// both benchmarks of a pair share it. The graph pair writes the same names to the same nodes of
// one database, so repeated iterations keep doing equal work. A failed check throws before any
// timing starts.
constexpr size_t kCallbacks = 10'000;
constexpr size_t kBlocksBytes = 10u << 20;
constexpr size_t kGraphNodes = 100'000;
constexpr size_t kOperations = 100;

struct Planning {
  std::string blocks, response;
};

// The static is filled by a lambda on the first call; later calls return the same texts, so both
// planning benchmarks read identical bytes.
const Planning& planning() {
  static const Planning p = [] {
    Planning out;
    // 10,485,760 / 10,000 gives 1048 bytes for each block, its separator included.
    const size_t pad = kBlocksBytes / kCallbacks;
    out.blocks = "[";
    out.response = "{";
    for (size_t i = 0; i < kCallbacks; ++i) {
      // The text stops inside the open note string; the padding and the closing quote and brace
      // follow below. Even numbers are deferred and odd ones immediate. The doubled braces are fmt
      // escapes, so the URL ends in a literal {value}.
      const std::string block =
          fmt::format(R"({{"id":"b{}","type":"choice","question":"Pick {}","options":["a","b"],"on_response":{{"mode":"{}",)"
                      R"("callback":{{"type":"http","url":"https://example.org/{}?v={{value}}","method":"post"}}}},"note":")",
                      i, i, i % 2 ? "immediate" : "deferred", i);
      // The 3 stands for the comma, the closing quote and the closing brace, which brings a block
      // to exactly pad bytes (the first has no comma). Comparing before subtracting keeps the
      // unsigned difference from wrapping; a block that is too long gets a single x.
      out.blocks += (i ? "," : "") + block + std::string(pad > block.size() + 3 ? pad - block.size() - 3 : 1, 'x') + "\"}";
      // The key is the block's id, so every block finds its own answer.
      out.response += fmt::format(R"({}"b{}":"answer {}")", i ? "," : "", i, i);
    }
    out.blocks += "]";
    out.response += "}";
    return out;
  }();
  return p;
}

void BM_ReaderOnly(benchmark::State& state) {
  const auto& p = planning();
  for (auto _ : state) {
    auto doc = base::json::parse(p.blocks);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * p.blocks.size()));
}

void BM_Plan(benchmark::State& state) {
  const auto& p = planning();
  auto check = kivo::moves::collect_resolution_callback_invocations("m", p.blocks, p.response);
  // Half the blocks are immediate and half deferred, so the count matches only if both modes are
  // planned.
  if (!check || check->size() != kCallbacks || !base::json::parse(p.blocks))
    throw std::runtime_error("planning does not give one invocation per callback");
  for (auto _ : state) {
    auto plan = kivo::moves::collect_resolution_callback_invocations("m", p.blocks, p.response);
    benchmark::DoNotOptimize(plan);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * p.blocks.size()));
  // Shows the real size, slightly under 10 because the division into blocks rounds down.
  state.counters["blocks_MiB"] = double(p.blocks.size()) / (1 << 20);
}

// ---- graph callback ----

struct Graph {
  testing_support::TempDir dir;
  std::shared_ptr<vinrow::SharedGraph> shared;
  std::unique_ptr<kivo::moves::MovesEngine> engine;
  kivo::moves::CallbackInvocation invocation;
};

// Opens a graph in a temporary directory, fills it, then prepares the invocation and the engine.
// The object is held by a plain pointer and never deleted, so its members are not torn down during
// static destruction.
Graph& graph() {
  static Graph* g = [] {
    auto* out = new Graph;
    auto opened = vinrow::Graph::open(out->dir / "life.graph");
    if (!opened) throw std::runtime_error(opened.error().display());
    out->shared = std::make_shared<vinrow::SharedGraph>(std::move(*opened));
    // Held until the lambda returns, so the whole fill runs under one lock, released before a
    // benchmark takes its own.
    auto guard = out->shared->lock();
    constexpr size_t kBatch = 500;
    // Makes 200 INSERT statements of 500 nodes. kGraphNodes must stay a multiple of kBatch,
    // because the inner loop always adds a full batch.
    for (size_t from = 0; from < kGraphNodes; from += kBatch) {
      std::string insert = "INSERT ";
      vinrow::QueryParams params;
      for (size_t i = from; i < from + kBatch; ++i) {
        // Parameters are numbered within the batch, $i0 to $i499, so the statement text is the
        // same every time. One parameter serves as both id and name: node n7 starts out named
        // "n7".
        insert += fmt::format("{}(:ACTION {{id: $i{}, name: $i{}, kind: 'action', created_at: '2026-01-01T00:00:00+00:00', "
                              "updated_at: '2026-01-01T00:00:00+00:00'}})",
                              i == from ? "" : ", ", i - from, i - from);
        params.emplace(fmt::format("i{}", i - from), zazazizid::Value::string(fmt::format("n{}", i)));
      }
      if (auto r = (*guard)->query(insert, std::move(params)); !r) throw std::runtime_error(r.error().display());
    }
    nlohmann::ordered_json ops = nlohmann::ordered_json::array();
    // The step is 100,000 / 100 = 1000, so the operations hit n0, n1000 and so on up to n99000,
    // spread over the graph.
    for (size_t k = 0; k < kOperations; ++k)
      ops.push_back({{"op", "update_node"}, {"id", fmt::format("n{}", k * (kGraphNodes / kOperations))},
                     {"fields", {{"name", "Picked {value}"}, {"done", true}}}});
    out->invocation.callback = *kivo::moves::decode_callback_definition(
        nlohmann::ordered_json{{"type", "graph"}, {"operations", ops}}.dump());
    // Replaces {value} in the operations, giving the name "Picked Blue" that direct_updates also
    // writes and BM_GraphCallback checks.
    out->invocation.value = "Blue";
    out->engine = std::make_unique<kivo::moves::MovesEngine>(out->shared, nullptr);
    return out;
  }();
  return *g;
}

// The same calls without the engine: lock, existence check, the SET statement, the kind read-back.
size_t direct_updates(Graph& g) {
  size_t updated = 0;
  for (size_t k = 0; k < kOperations; ++k) {
    const std::string id = fmt::format("n{}", k * (kGraphNodes / kOperations));
    // Taken anew for each operation and released at the end of each pass, to match the engine's
    // locking.
    auto guard = g.shared->lock();
    auto& graph = **guard;
    // A missing node is skipped without being counted, so the caller sees a total below
    // kOperations.
    if (!*graph.node_exists(id)) continue;
    auto r = graph.query("MATCH (n {id: $p0}) SET n.name = $p1, n.done = $p2",
                         {{"p0", zazazizid::Value::string(id)}, {"p1", zazazizid::Value::string("Picked Blue")},
                          {"p2", zazazizid::Value::boolean(true)}});
    if (!r) throw std::runtime_error(r.error().display());
    auto kind = graph.get_node_by_id(id);
    // Nothing else uses the read-back, so this keeps its cost in the measurement.
    benchmark::DoNotOptimize(kind);
    ++updated;
  }
  return updated;
}

void BM_GraphCallsDirect(benchmark::State& state) {
  auto& g = graph();
  // This first pass also changes the names from their initial values; the timed passes write
  // values that are already there.
  if (direct_updates(g) != kOperations) throw std::runtime_error("direct updates missed nodes");
  for (auto _ : state) benchmark::DoNotOptimize(direct_updates(g));
  state.counters["nodes"] = double(kGraphNodes);
}

void BM_GraphCallback(benchmark::State& state) {
  auto& g = graph();
  auto check = g.engine->execute_callback_invocation(g.invocation);
  // The result must list one entry per operation. The size check runs only if check holds a value.
  if (!check || nlohmann::json::parse(check->result.text)["operations"].size() != kOperations)
    throw std::runtime_error(check ? "wrong result" : check.error());
  auto name = g.shared->with([](vinrow::Graph& graph) { return graph.get_node_by_id("n0"); });
  // Each layer of the lookup is tested before the next is dereferenced, so a failed query or an
  // absent node ends in the exception rather than in an invalid access.
  if (!name || !*name || !**name || (***name).name() != "Picked Blue") throw std::runtime_error("callback did not update n0");
  for (auto _ : state) {
    auto r = g.engine->execute_callback_invocation(g.invocation);
    benchmark::DoNotOptimize(r);
  }
  state.counters["nodes"] = double(kGraphNodes);
}

}  // namespace

// Each baseline is registered directly before the benchmark it is compared with.
BENCHMARK(BM_ReaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphCallsDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphCallback)->Unit(benchmark::kMillisecond);
