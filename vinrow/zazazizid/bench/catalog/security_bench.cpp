// CREATE USER through the definition coordinator and gql.authenticate_user through the system
// procedures, against one bare libargon2id hash at the same cost (the floor both pay); and the
// insert-time schema check of a node on a typed graph against adding the node unchecked.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdio>

#include "testing/temp_dir.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/catalog/providers/security.hpp"
#include "zazazizid/catalog/system_procedures.hpp"
#include "zazazizid/exec/ddl/coordinator.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/schema/validator.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

using namespace zazazizid;
using namespace zazazizid::catalog;

namespace {

// A fixed session with the admin role and no current graph, under which the CREATE USER statements
// run.
class AdminSession final : public txn::UserSession {
 public:
  std::string id() const override { return "bench"; }
  std::optional<std::string> current_graph() const override { return std::nullopt; }
  std::vector<std::string> roles() const override { return {"admin"}; }
};

// Member order matters: the directory must exist before the store opens in it, and the catalogs
// are built on the store. Destruction runs in reverse, so the directory goes last.
struct Db {
  testing_support::TempDir dir;
  std::shared_ptr<storage::StorageManager> store = *storage::StorageManager::init_disk_only(dir.path(), storage::persistent::StorageType::Disk);
  std::shared_ptr<SharedCatalogManager> catalogs = std::make_shared<SharedCatalogManager>(CatalogManager(store));
};

void BM_BareArgon2idHash(benchmark::State& state) {
  using C = VerifierCost;
  // The salt is constant, since only the cost of hashing matters here; its length and the other
  // parameters come from VerifierCost, so the floor follows any change to them.
  const std::string salt(C::salt_bytes, 's');
  char out[128];
  for (auto _ : state) {
    // The 2 is the length of "pw". An output buffer too small for the encoded hash would be
    // returned as an error and abort the run.
    if (argon2id_hash_encoded(C::passes, C::memory_kib, C::lanes, "pw", 2, salt.data(), salt.size(), C::digest_bytes, out, sizeof out) != ARGON2_OK)
      std::abort();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareArgon2idHash)->Unit(benchmark::kMillisecond);

void BM_CreateUserStatement(benchmark::State& state) {
  Db db;
  auto session = std::make_shared<AdminSession>();
  // Counts on across iterations, so each statement creates a different user: u0, u1 and so on.
  int n = 0;
  double held = 0;
  for (auto _ : state) {
    auto doc = parser::parse_query(fmt::format("CREATE USER 'u{}' PASSWORD 'pw' ROLES ('user')", n++));
    executor::ExecutionContext ctx;
    // Taken after parsing, so held covers the execute_locked call alone, while the benchmark's own
    // time includes the parse as well.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = exec::DDLStatementCoordinator::execute_locked(*doc->statement.get_if<ast::CatalogStatement>(), db.store, *db.catalogs, session, ctx);
    held += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r) std::abort();
  }
  // The summed milliseconds divided by the iterations give the mean per statement.
  state.counters["lock_hold_ms"] = benchmark::Counter(held / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CreateUserStatement)->Unit(benchmark::kMillisecond);

void BM_AuthenticateUserProcedure(benchmark::State& state) {
  Db db;
  {
    // The braces end this write access before the procedures use the same catalogs.
    auto w = db.catalogs->write();
    (*w)->execute("security", CreateOp{EntityType::User, "bob", Json{{"password", "pw"}}});
  }
  SystemProcedures procs(db.catalogs, db.store, nullptr, nullptr);
  auto once = procs.execute_procedure("gql.authenticate_user", {Value::string("bob"), Value::string("pw")}, std::nullopt);
  // A failed call or a result without exactly one row aborts before anything is timed.
  if (!once || once->rows.size() != 1) std::abort();
  double held = 0;
  for (auto _ : state) {
    auto r = procs.execute_procedure("gql.authenticate_user", {Value::string("bob"), Value::string("pw")}, std::nullopt);
    benchmark::DoNotOptimize(r);
    // The lock is held around the one catalog call; time that call under the lock, untimed.
    state.PauseTiming();
    {
      auto w = db.catalogs->write();
      // Started once the write access is held, so waiting for it is not counted. Each iteration
      // thus authenticates twice, and only the procedure call above enters the benchmark's time.
      const auto t0 = std::chrono::steady_clock::now();
      auto a = (*w)->execute("security", QueryOp{QueryType::Authenticate, Json{{"username", "bob"}, {"password", "pw"}}});
      held += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      benchmark::DoNotOptimize(a);
    }
    state.ResumeTiming();
  }
  state.counters["lock_hold_ms"] = benchmark::Counter(held / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AuthenticateUserProcedure)->Unit(benchmark::kMillisecond);

// ---- insert-time schema check -------------------------------------------------------------------

constexpr int kNodes = 10000;

// Names and value types must match the Person type that TypedDb declares, or the strict run would
// abort. Ages cycle through 0 to 89.
std::map<std::string, Value> person(int i) {
  return {{"name", Value::string("p" + std::to_string(i))}, {"age", Value::number(i % 90)}, {"city", Value::string("Oslo")}};
}

// The base members are ready before this constructor runs, so it can write to the catalogs at
// once.
struct TypedDb : Db {
  TypedDb() {
    auto w = catalogs->write();
    executor::ExecutionContext ctx;
    // The order is required: the graph's path lies under /life, so that schema has to be created
    // first. Both statements use the manager through the one write access held in w.
    for (const char* text : {"CREATE SCHEMA life", "CREATE GRAPH /life/people (NODE TYPE Person (name STRING, age INTEGER, city STRING))"}) {
      auto doc = parser::parse_query(text);
      if (!exec::DDLStatementCoordinator::execute_ddl_statement(*doc->statement.get_if<ast::CatalogStatement>(), store, **w, nullptr, ctx)) std::abort();
    }
  }
};

// Fills a new graph on each call and returns its node count. A null validator skips the check;
// everything else is the same on both sides, so the difference in time is the cost of validation.
size_t insert_nodes(schema::RuntimeValidator* validator) {
  GraphCache g;
  for (int i = 0; i < kNodes; ++i) {
    auto props = person(i);
    // Must come before the loop below, which moves the values out of props.
    if (validator && !validator->validate_insert("/life/people", "Person", props)) std::abort();
    Node n = Node::with_labels("n" + std::to_string(i), {"Person"});
    for (auto& [k, v] : props) n.properties.emplace(k, std::move(v));
    if (!g.add_node(std::move(n))) std::abort();
  }
  return g.get_all_nodes().size();
}

void BM_InsertNodesUnchecked(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(insert_nodes(nullptr));
  // One iteration inserts kNodes nodes, so the reported rate is in nodes, not in whole graphs.
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_InsertNodesUnchecked)->Unit(benchmark::kMillisecond);

void BM_InsertNodesValidatedStrict(benchmark::State& state) {
  TypedDb db;
  schema::RuntimeValidator v(db.catalogs, true, schema::EnforcementMode::Strict);
  // Before timing, both variants must end with the same number of nodes.
  if (insert_nodes(&v) != insert_nodes(nullptr)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(insert_nodes(&v));
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_InsertNodesValidatedStrict)->Unit(benchmark::kMillisecond);

}  // namespace
