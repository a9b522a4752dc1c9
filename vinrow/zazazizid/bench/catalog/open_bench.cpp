// Opening a database whose catalogs hold many schemas and graph types (every provider restores its
// blob), then running the start-up statement "CREATE SCHEMA IF NOT EXISTS /life", against opening
// the storage manager alone over the same directory.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "testing/temp_dir.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/catalog/providers/schema.hpp"
#include "zazazizid/exec/ddl/coordinator.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/schema/graph_type_catalog.hpp"
#include "zazazizid/storage/storage_manager.hpp"

using namespace zazazizid;
using namespace zazazizid::catalog;

namespace {

std::shared_ptr<storage::StorageManager> open_store(const std::filesystem::path& dir) {
  return *storage::StorageManager::init_disk_only(dir, storage::persistent::StorageType::Disk);
}

// A database directory with `n` schemas and `n` graph types of five node types each.
struct Fixture {
  testing_support::TempDir dir;
  explicit Fixture(int n) {
    CatalogManager m(open_store(dir.path()));
    for (int i = 0; i < n; ++i) {
      m.execute("schema", CreateOp{EntityType::Schema, "s" + std::to_string(i),
                                   Json{{"description", "bench"}, {"properties", {{"owner", {{"String", "me"}}}, {"n", {{"Integer", i}}}}}}});
      schema::GraphTypeDefinition d;
      d.name = "t" + std::to_string(i);
      d.version = {1, 0, 0, std::nullopt, std::nullopt};
      d.created_by = "system";
      for (int k = 0; k < 5; ++k) {
        schema::NodeTypeDefinition node{"L" + std::to_string(k)};
        node.properties.push_back(schema::PropertyDefinition::declared("name", schema::DataType::of(schema::DataType::Kind::String)));
        d.node_types.push_back(std::move(node));
      }
      m.execute("graph_type", CreateOp{EntityType::GraphType, d.name, d.to_json()});
    }
    m.registry().save_all();
  }
};

// Opens everything and runs the start-up statement; answers the number of schemas afterwards.
size_t open_database(const std::filesystem::path& dir, const ast::CatalogStatement& startup) {
  auto store = open_store(dir);
  CatalogManager m(store);
  executor::ExecutionContext ctx;
  auto r = exec::DDLStatementCoordinator::execute_ddl_statement(startup, store, m, nullptr, ctx);
  if (!r) std::abort();
  return dynamic_cast<SchemaCatalog*>(m.registry().find("schema"))->state().schemas.size();
}

// The catalogs restored, without the statement (and so without its catalog save).
size_t open_catalogs(const std::filesystem::path& dir) {
  CatalogManager m(open_store(dir));
  return dynamic_cast<SchemaCatalog*>(m.registry().find("schema"))->state().schemas.size();
}

size_t open_storage(const std::filesystem::path& dir) {
  auto store = open_store(dir);
  return store->list_catalog_providers()->size();
}

void BM_OpenDatabaseWithCatalogs(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  auto doc = parser::parse_query("CREATE SCHEMA IF NOT EXISTS /life");
  const auto& startup = *doc->statement.get_if<ast::CatalogStatement>();
  // Checked once: every stored schema comes back, plus life.
  if (open_database(f.dir.path(), startup) != static_cast<size_t>(state.range(0)) + 1) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(open_database(f.dir.path(), startup));
}

void BM_OpenCatalogsOnly(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  if (open_catalogs(f.dir.path()) != static_cast<size_t>(state.range(0))) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(open_catalogs(f.dir.path()));
}

void BM_OpenStorageManagerAlone(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  // Checked once: the same directory holds the catalog blobs the other side restores.
  if (open_storage(f.dir.path()) < 2) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(open_storage(f.dir.path()));
}

}  // namespace

BENCHMARK(BM_OpenDatabaseWithCatalogs)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCatalogsOnly)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStorageManagerAlone)->Arg(300)->Unit(benchmark::kMillisecond);
