// Lookup by id and a WHERE over 100,000 nodes through execute_query (parse, resolve the session's
// graph, plan, run), against a hand-written loop over the same in-memory graph. Each pair's results
// are checked equal once before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace {

using namespace zazazizid;
using executor::ExecutionRequest;

// Sets the fixture's size and with it the expected answers: both queries depend on ids running
// from n0 to n99999, so a value of 54321 or less would leave the lookup without a match and make
// check() abort.
constexpr int kNodes = 100'000;

// The query texts name no graph, so the session supplies it. The path here must stay equal to the
// one World saves to.
class Session : public txn::UserSession {
 public:
  std::string id() const override { return "bench"; }
  std::optional<std::string> current_graph() const override { return std::string("/bench/g"); }
};

struct World {
  std::filesystem::path dir;
  std::shared_ptr<storage::StorageManager> storage;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::unique_ptr<executor::QueryExecutor> executor;
  // Kept after it has been saved, so that the hand-written loops read the very nodes the executor
  // was given.
  GraphCache graph;

  World() {
    dir = std::filesystem::temp_directory_path() / ("zz_exec_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    storage = *storage::StorageManager::create(dir, storage::StorageMethod::DiskAndMemory, storage::persistent::StorageType::Disk);
    graph.reserve(kNodes, 0, 1, 0);
    for (int i = 0; i < kNodes; ++i) {
      Node n("n" + std::to_string(i));
      n.labels = {"Item"};
      n.set_property("name", Value::string("item" + std::to_string(i)));
      // Scores cycle through 0 to 99, so `score < 10` matches 10 nodes of every 100, 10,000 rows
      // in all. Node n54321 gets score 21 and name item54321.
      n.set_property("score", Value::number(i % 100));
      (void)graph.add_node(std::move(n));
    }
    (void)storage->save_graph("/bench/g", graph);
    executor::ExecutorServices s;
    s.storage = storage;
    executor = std::make_unique<executor::QueryExecutor>(std::move(s));
  }
  ~World() { std::filesystem::remove_all(dir); }

  // Parses the text anew on every call, because the statement is moved out of the parsed document
  // into the request. A timed call therefore pays for parsing as well as execution.
  std::vector<std::string> query(const std::string& text) {
    auto doc = parser::parse_query(text);
    ExecutionRequest req(std::move(doc->statement));
    req = std::move(req).with_session(session);
    auto r = executor->execute_query(std::move(req));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().display().c_str());
      std::abort();
    }
    std::vector<std::string> out;
    // Keeps only the first column, in its display form, which is also what the hand-written loops
    // collect, so the two lists compare directly.
    for (const auto& row : r->rows) out.push_back(row.positional_values.at(0).display());
    return out;
  }
};

// Built on the first call and shared by the benchmarks after it. Each calls this ahead of its
// timed loop, so the build is not measured.
World& world() {
  static World w;
  return w;
}

const std::string kLookup = "MATCH (n:Item) WHERE n.id = 'n54321' RETURN n.name";
const std::string kWhere = "MATCH (n:Item) WHERE n.score < 10 RETURN n.name";

std::vector<std::string> loop_lookup(const GraphCache& g) {
  std::vector<std::string> out;
  if (auto n = g.get_node("n54321"))
    if (n->has_label("Item")) out.push_back(n->get_property("name")->display());
  return out;
}

std::vector<std::string> loop_where(const GraphCache& g) {
  std::vector<std::string> out;
  for (const NodeRef& n : g.get_nodes_by_label("Item")) {
    auto s = n.get_property("score");
    // The kind is tested before as_number(), so a node with a missing or non-numeric score is
    // passed over.
    if (s && s->kind() == Value::Kind::Number && s->as_number() < 10) out.push_back(n.get_property("name")->display());
  }
  return out;
}

// Takes copies because it sorts them: row order may differ between the sides, while duplicates
// still count. Two empty lists also abort, since a query matching nothing would prove nothing.
void check(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b || a.empty()) {
    std::fprintf(stderr, "results differ (%zu vs %zu rows)\n", a.size(), b.size());
    std::abort();
  }
}

void BM_LookupById_ExecuteQuery(benchmark::State& st) {
  auto& w = world();
  check(w.query(kLookup), loop_lookup(w.graph));
  for (auto _ : st) benchmark::DoNotOptimize(w.query(kLookup));
}
void BM_LookupById_HandLoop(benchmark::State& st) {
  auto& w = world();
  for (auto _ : st) benchmark::DoNotOptimize(loop_lookup(w.graph));
}
void BM_Where100k_ExecuteQuery(benchmark::State& st) {
  auto& w = world();
  check(w.query(kWhere), loop_where(w.graph));
  for (auto _ : st) benchmark::DoNotOptimize(w.query(kWhere));
}
void BM_Where100k_HandLoop(benchmark::State& st) {
  auto& w = world();
  for (auto _ : st) benchmark::DoNotOptimize(loop_where(w.graph));
}
// The share of a statement spent loading the session's graph from the storage.
void BM_GraphLoad_Storage(benchmark::State& st) {
  auto& w = world();
  for (auto _ : st) benchmark::DoNotOptimize(w.storage->get_graph("/bench/g"));
}

BENCHMARK(BM_LookupById_ExecuteQuery)->Unit(benchmark::kMillisecond);
// Reported in microseconds, unlike its executor counterpart in milliseconds; convert before
// comparing the two.
BENCHMARK(BM_LookupById_HandLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Where100k_ExecuteQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Where100k_HandLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphLoad_Storage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
