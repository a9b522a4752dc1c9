// Whole-graph save and load through the data adapter on the LMDB driver, against a plain LMDB put
// loop writing the same keys and record bytes in one transaction, against a plain LMDB cursor scan
// reading them back, and against the decode-only floor: the same cursor scan decoding every record
// into plain node and edge values, with no graph. Freeing a loaded graph is timed apart from
// loading it; copying one (what every read of the in-memory tier costs) is compared with one
// memcpy of as many bytes as the graph holds. Counts data syncs per save by interposing the sync
// calls of this process, and heap allocations per loaded record by replacing the global allocation
// functions. Sizes: 10k nodes / 50k edges and 100k / 500k, two labelled properties per node and one
// per edge.
#include <atomic>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <new>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lmdb.h>
#include <random>
#include <unistd.h>

#include "testing/temp_dir.hpp"
#include "zazazizid/storage/data_adapter.hpp"
#include "zazazizid/storage/persistent/disk.hpp"

using namespace zazazizid;
using namespace zazazizid::storage;

namespace {
std::atomic<uint64_t> g_syncs{0};
std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_frees{0};
}

void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) g_frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  if (p) g_frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  ++g_syncs;
  return real(fd);
}

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  ++g_syncs;
  return real(fd);
}

namespace {

GraphCache make_graph(size_t nodes, size_t edges) {
  std::mt19937_64 rng(42);
  static const char* labels[] = {"Person", "City", "Company", "Topic"};
  static const char* rels[] = {"KNOWS", "LIVES_IN", "WORKS_AT", "LIKES"};
  GraphCache g;
  g.reserve(nodes, edges);
  for (size_t i = 0; i < nodes; ++i) {
    Node n = Node::with_labels("n" + std::to_string(i), {labels[i % 4]});
    n.set_property("name", Value::string("node number " + std::to_string(i)));
    n.set_property("score", Value::number(static_cast<double>(rng() % 1000) / 10.0));
    (void)g.add_node(std::move(n));
  }
  for (size_t i = 0; i < edges; ++i) {
    Edge e("e" + std::to_string(i), "n" + std::to_string(rng() % nodes), "n" + std::to_string(rng() % nodes), rels[i % 4]);
    e.set_property("weight", Value::number(static_cast<double>(i)));
    (void)g.add_edge(std::move(e));
  }
  return g;
}

struct Fixture {
  testing_support::TempDir dir;
  std::unique_ptr<persistent::DiskStorageDriver> driver;
  GraphCache graph;
  DataAdapter adapter;
  Fixture(size_t n, size_t e) : driver(std::move(*persistent::DiskStorageDriver::open(dir.path() / "db"))), graph(make_graph(n, e)) {}
};

Fixture& fixture(size_t n, size_t e) {
  static std::unique_ptr<Fixture> f;
  if (!f || f->graph.node_count() != n) {
    f.reset();
    f = std::make_unique<Fixture>(n, e);
  }
  return *f;
}

void BM_SaveGraph(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  // The first save creates the graph's trees; measure the steady state after it.
  if (!f.adapter.save_graph_by_path(*f.driver, f.graph, "/bench/g")) state.SkipWithError("save failed");
  uint64_t syncs = 0;
  for (auto _ : state) {
    const uint64_t before = g_syncs;
    auto r = f.adapter.save_graph_by_path(*f.driver, f.graph, "/bench/g");
    if (!r) state.SkipWithError(r.error().c_str());
    syncs += g_syncs - before;
  }
  state.counters["fsyncs_per_save"] = benchmark::Counter(static_cast<double>(syncs) / static_cast<double>(state.iterations()));
  state.counters["records"] = static_cast<double>(f.graph.node_count() + f.graph.edge_count());
}

void BM_LoadGraph(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  if (!f.adapter.save_graph_by_path(*f.driver, f.graph, "/bench/g")) state.SkipWithError("save failed");
  {
    auto g = f.adapter.load_graph_by_path(*f.driver, "/bench/g");
    if (!g || *g != f.graph) state.SkipWithError("loaded graph differs from the saved one");
  }
  uint64_t allocs = 0;
  GraphCache::MemoryUse mem;
  for (auto _ : state) {
    const uint64_t before = g_allocs.load(std::memory_order_relaxed);
    auto g = f.adapter.load_graph_by_path(*f.driver, "/bench/g");
    allocs += g_allocs.load(std::memory_order_relaxed) - before;
    if (!g || g->edge_count() != f.graph.edge_count()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(g);
    // Freeing is timed apart (BM_FreeGraph).
    state.PauseTiming();
    mem = g->memory_use();
    g = AdapterResult<GraphCache>();
    state.ResumeTiming();
  }
  const double records = static_cast<double>(f.graph.node_count() + f.graph.edge_count());
  state.counters["allocs_per_record"] = static_cast<double>(allocs) / static_cast<double>(state.iterations()) / records;
  state.counters["bytes_per_record"] = static_cast<double>(mem.reserved) / records;
  state.counters["records"] = records;
}

void BM_FreeGraph(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  if (!f.adapter.save_graph_by_path(*f.driver, f.graph, "/bench/g")) state.SkipWithError("save failed");
  uint64_t frees = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<GraphCache>(std::move(*f.adapter.load_graph_by_path(*f.driver, "/bench/g")));
    const uint64_t before = g_frees.load(std::memory_order_relaxed);
    state.ResumeTiming();
    g.reset();
    frees += g_frees.load(std::memory_order_relaxed) - before;
  }
  state.counters["frees_per_graph"] = static_cast<double>(frees) / static_cast<double>(state.iterations());
}

// The decode-only floor: one cursor pass over the stored trees of the same graph, each record
// decoded into a plain node or edge value kept in a vector; no graph, no indexes. Freeing the
// values is not timed, as it is not for the load.
void BM_DecodeOnlyFloor(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  if (!f.adapter.save_graph_by_path(*f.driver, f.graph, "/bench/g")) state.SkipWithError("save failed");
  auto nodes_tree = f.driver->open_tree("nodes_" + normalize_graph_path("/bench/g"));
  auto edges_tree = f.driver->open_tree("edges_" + normalize_graph_path("/bench/g"));
  auto decode_all = [&](std::vector<Node>& nodes, std::vector<Edge>& edges) {
    std::string_view k, v;
    auto it = (*nodes_tree)->iter();
    while (*(*it)->next(k, v)) nodes.push_back(std::move(*decode_node_record(k, v)));
    it = (*edges_tree)->iter();
    while (*(*it)->next(k, v)) edges.push_back(std::move(*decode_edge_record(k, v)));
  };
  {
    // Checked once: the floor decodes the very elements the load gives.
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    decode_all(nodes, edges);
    GraphCache rebuilt;
    for (auto& n : nodes) (void)rebuilt.add_node(n);
    for (auto& e : edges) (void)rebuilt.add_edge(e);
    if (!(rebuilt == f.graph)) state.SkipWithError("decoded records differ from the graph");
  }
  for (auto _ : state) {
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    nodes.reserve(f.graph.node_count());
    edges.reserve(f.graph.edge_count());
    decode_all(nodes, edges);
    benchmark::DoNotOptimize(nodes.data());
    benchmark::DoNotOptimize(edges.data());
    state.PauseTiming();
    nodes = {};
    edges = {};
    state.ResumeTiming();
  }
}

// A copy of a loaded graph (every read of the in-memory tier hands one out), freed untimed.
void BM_CopyGraph(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  if (!f.adapter.save_graph_by_path(*f.driver, f.graph, "/bench/g")) state.SkipWithError("save failed");
  const GraphCache g = std::move(*f.adapter.load_graph_by_path(*f.driver, "/bench/g"));
  {
    const GraphCache c = g;
    if (!(c == g)) state.SkipWithError("copy differs");
  }
  for (auto _ : state) {
    auto c = std::make_unique<GraphCache>(g);
    benchmark::DoNotOptimize(c.get());
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(g.memory_use().used);
}

// Baseline for the copy: one memcpy of as many bytes as the loaded graph uses, into a fresh block
// taken the fastest way the graph itself knows (large blocks mapped for huge pages), freed untimed.
void BM_MemcpyGraphBytes(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  if (!f.adapter.save_graph_by_path(*f.driver, f.graph, "/bench/g")) state.SkipWithError("save failed");
  const size_t bytes = f.adapter.load_graph_by_path(*f.driver, "/bench/g")->memory_use().used;
  std::vector<char> src(bytes, 'x');
  for (auto _ : state) {
    char* dst = static_cast<char*>(graph_detail::big_allocate(bytes));
    std::memcpy(dst, src.data(), bytes);
    benchmark::DoNotOptimize(dst);
    state.PauseTiming();
    if (std::memcmp(dst, src.data(), bytes) != 0) state.SkipWithError("copy differs");
    graph_detail::big_free(dst, bytes);
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Baseline for the load: the same keys and record bytes in two named databases of a plain LMDB
// environment, read back with one cursor pass each in one read transaction, decoding nothing.
void BM_PlainLmdbCursorScan(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  testing_support::TempDir dir;
  MDB_env* env;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, 8);
  mdb_env_set_mapsize(env, size_t{1} << 36);
  mdb_env_open(env, dir.path().c_str(), MDB_NOTLS, 0600);
  MDB_txn* txn;
  MDB_dbi dn, de;
  mdb_txn_begin(env, nullptr, 0, &txn);
  mdb_dbi_open(txn, "nodes", MDB_CREATE, &dn);
  mdb_dbi_open(txn, "edges", MDB_CREATE, &de);
  std::string b;
  for (const auto& [id, n] : f.graph.nodes()) {
    b.clear();
    encode_node_record(b, n);
    MDB_val key{id.size(), const_cast<char*>(id.data())}, val{b.size(), b.data()};
    if (mdb_put(txn, dn, &key, &val, 0)) state.SkipWithError("put failed");
  }
  for (const auto& [id, e] : f.graph.edges()) {
    b.clear();
    encode_edge_record(b, e);
    MDB_val key{id.size(), const_cast<char*>(id.data())}, val{b.size(), b.data()};
    if (mdb_put(txn, de, &key, &val, 0)) state.SkipWithError("put failed");
  }
  if (mdb_txn_commit(txn)) state.SkipWithError("commit failed");
  for (auto _ : state) {
    uint64_t bytes = 0, records = 0;
    mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    for (MDB_dbi d : {dn, de}) {
      MDB_cursor* cur;
      mdb_cursor_open(txn, d, &cur);
      MDB_val key, val;
      for (int rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
        bytes += key.mv_size + val.mv_size + static_cast<unsigned char>(static_cast<const char*>(val.mv_data)[0]);
        ++records;
      }
      mdb_cursor_close(cur);
    }
    mdb_txn_abort(txn);
    if (records != f.graph.node_count() + f.graph.edge_count()) state.SkipWithError("scan missed records");
    benchmark::DoNotOptimize(bytes);
  }
  mdb_env_close(env);
}

// Opening the store of a saved graph in a new driver and closing it: the walk of the data file
// (its pages against their trees' records, the order of the keys, the sums of the records) over
// the graph's nodes, edges and indexes, made once an iteration: by the clean close, which then
// seals the file, so that the next open, finding it sealed, makes none. Compare with
// BM_PlainLmdbCursorScan, one pass over the same records. The store opened is a copy, opened once
// before the timing (a copy's first open makes its record sums).
void BM_OpenStore(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  if (!f.adapter.save_graph_by_path(*f.driver, f.graph, "/bench/g")) state.SkipWithError("save failed");
  testing_support::TempDir copy;
  if (!f.driver->copy_to(copy.path())) state.SkipWithError("copy failed");
  if (!persistent::DiskStorageDriver::open(copy.path())) state.SkipWithError("open failed");
  for (auto _ : state) {
    auto d = persistent::DiskStorageDriver::open(copy.path());
    if (!d) state.SkipWithError(d.error().display().c_str());
  }
  state.counters["file_mib"] = static_cast<double>(std::filesystem::file_size(copy.path() / "data.mdb")) / (1 << 20);
}

// Baseline: the same keys and encoded bytes (encoded once, outside the timing) put into two named
// LMDB databases in one transaction, after emptying them, then committed.
void BM_PlainLmdbPutLoop(benchmark::State& state) {
  auto& f = fixture(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::vector<std::pair<std::string, std::string>> nodes, edges;
  for (const auto& [id, n] : f.graph.nodes()) {
    std::string b;
    encode_node_record(b, n);
    nodes.emplace_back(id, std::move(b));
  }
  for (const auto& [id, e] : f.graph.edges()) {
    std::string b;
    encode_edge_record(b, e);
    edges.emplace_back(id, std::move(b));
  }
  testing_support::TempDir dir;
  MDB_env* env;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, 8);
  mdb_env_set_mapsize(env, size_t{1} << 36);
  mdb_env_open(env, dir.path().c_str(), MDB_NOTLS, 0600);
  MDB_txn* txn;
  MDB_dbi dn, de;
  mdb_txn_begin(env, nullptr, 0, &txn);
  mdb_dbi_open(txn, "nodes", MDB_CREATE, &dn);
  mdb_dbi_open(txn, "edges", MDB_CREATE, &de);
  mdb_txn_commit(txn);
  uint64_t syncs = 0;
  for (auto _ : state) {
    const uint64_t before = g_syncs;
    mdb_txn_begin(env, nullptr, 0, &txn);
    mdb_drop(txn, dn, 0);
    mdb_drop(txn, de, 0);
    for (auto* list : {&nodes, &edges}) {
      const MDB_dbi d = list == &nodes ? dn : de;
      for (auto& [k, v] : *list) {
        MDB_val key{k.size(), k.data()}, val{v.size(), v.data()};
        if (mdb_put(txn, d, &key, &val, 0)) state.SkipWithError("put failed");
      }
    }
    if (mdb_txn_commit(txn)) state.SkipWithError("commit failed");
    syncs += g_syncs - before;
  }
  state.counters["fsyncs_per_save"] = benchmark::Counter(static_cast<double>(syncs) / static_cast<double>(state.iterations()));
  mdb_env_close(env);
}

}  // namespace

BENCHMARK(BM_SaveGraph)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainLmdbPutLoop)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainLmdbCursorScan)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeOnlyFloor)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadGraph)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Each iteration loads a graph untimed: a fixed count keeps the run short.
BENCHMARK(BM_FreeGraph)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MemcpyGraphBytes)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenStore)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CopyGraph)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->MinTime(1.0);
