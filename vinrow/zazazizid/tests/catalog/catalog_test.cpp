// The registry, manager and lock over a real LMDB store, and the schema and graph type catalogs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "../storage/test_util.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/catalog/providers/schema.hpp"
#include "zazazizid/schema/graph_type_catalog.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace catalog_test {

namespace {

using namespace zazazizid::catalog;
using zazazizid::storage::StorageManager;
using zazazizid::storage::persistent::StorageType;

std::shared_ptr<StorageManager> open_store(const testing_support::TempDir& dir) {
  auto m = StorageManager::init_disk_only(dir.path(), StorageType::Disk);
  // The error is read only when the check fails, since the streamed part runs on failure alone.
  EXPECT_TRUE(m) << m.error();
  return *m;
}

std::string stored(StorageManager& m, std::string_view name) {
  auto r = m.load_catalog_provider(name);
  return r && *r ? **r : std::string("<none>");
}

// The reference points into the manager's registry, so it must not outlive the manager. Asking for
// the provider also restores it from the store if this is its first use.
SchemaCatalog& schema_catalog(CatalogManager& m) { return *dynamic_cast<SchemaCatalog*>(m.registry().find("schema")); }

TEST(CatalogRegistry, OpensTheProvidersAndRoutesByName) {
  testing_support::TempDir dir;
  CatalogManager m(open_store(dir));
  auto names = m.list_catalogs();
  // Sorted, so the check does not depend on the order in which the registry lists its catalogs.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"graph_metadata", "graph_type", "index", "schema", "security"}));

  // An unknown name and a catalog that cannot do the operation give different errors, so a caller
  // can tell a wrong route from a missing feature.
  auto missing = m.execute("indexes", ListOp{EntityType::Index, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Catalog not found: indexes");
  auto idx = m.execute("index", ListOp{EntityType::Index, std::nullopt});
  EXPECT_EQ(idx.error(), CatalogError::not_supported("Index catalog not yet implemented"));
  auto ro = m.query_read_only("index", QueryType::Get, Json::object());
  EXPECT_EQ(ro.error().text(),
            "Read-only queries not yet implemented for this catalog. Consider implementing execute_read_only() for better concurrency.");
  ASSERT_TRUE(m.persist_catalog("index"));
  // The index catalog refuses operations but can be saved: its blob is empty, yet present, and the
  // load_all that follows accepts it.
  EXPECT_EQ(stored(*m.storage(), "index"), "");
  EXPECT_TRUE(m.registry().load_all());
  EXPECT_TRUE(m.load_catalog("schema"));
  EXPECT_EQ(m.load_catalog("nope").error().kind(), CatalogError::Kind::CatalogNotFound);
  EXPECT_EQ(m.get_catalog_info("schema")->supported_operations.front(), "create_schema");
  EXPECT_FALSE(m.get_catalog_info("nope"));
}

// A schema with one property of every kind, at fixed times and a fixed id.
SchemaCatalogState sample_state() {
  Schema s;
  s.id = SchemaId{"00112233-4455-6677-8899-aabbccddeeff", "life", "/life"};
  s.properties["b"] = SchemaProperty{true};
  s.properties["f"] = SchemaProperty{1.5};
  s.properties["i"] = SchemaProperty{int64_t{-2}};
  s.properties["l"] = SchemaProperty{SchemaProperty::List{SchemaProperty{std::string("x")}}};
  s.properties["m"] = SchemaProperty{SchemaProperty::Map{{"k", SchemaProperty{int64_t{7}}}}};
  s.properties["s"] = SchemaProperty{std::string("t")};
  // Fixed times keep the encoding repeatable. The second has milliseconds so that both forms of
  // the time text are covered.
  s.created_at = zz_test::at("2025-03-04T05:06:07Z");
  s.modified_at = zz_test::at("2025-03-04T05:06:07.250Z");
  s.description = "d";
  s.is_default = true;
  SchemaCatalogState st;
  st.schemas.emplace("life", s);
  st.default_schema = "life";
  return st;
}

TEST(SchemaCatalogBlob, GoldenBytesAndReopen) {
  using namespace zz_test;
  // A property is a four-byte tag, lowest byte first, followed by its payload. Tag 3 becomes
  // 03000000, and the boolean true adds 01.
  auto prop = [](uint32_t tag, std::string payload) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    return hex(b) + payload;
  };
  // Pins the stored layout. Numbers are little-endian: -2 is fe followed by seven ff bytes, and
  // the double 1.5 ends in f83f. The id is 16 raw bytes behind their count, not its text form. A
  // 01 before the description and before the default schema says that the optional value is there.
  // Reordering fields or renumbering tags would leave stored catalogs unreadable, and this
  // comparison would show it.
  const std::string expected =
      u64(1) + text("life") +                                                   // one schema, its key
      u64(16) + "00112233445566778899aabbccddeeff" + text("life") + text("/life") +  // id
      u64(6) +                                                                  // properties, by name
      text("b") + prop(3, "01") +                                               //
      text("f") + prop(2, "000000000000f83f") +                                 //
      text("i") + prop(1, "feffffffffffffff") +                                 //
      text("l") + prop(4, u64(1) + prop(0, text("x"))) +                        //
      text("m") + prop(5, u64(1) + text("k") + prop(1, "0700000000000000")) +   //
      text("s") + prop(0, text("t")) +                                          //
      text("2025-03-04T05:06:07Z") + text("2025-03-04T05:06:07.250Z") +         // created, modified
      "01" + text("d") + text("1.0.0") + "01" +                                 // description, version, default
      "01" + text("life");                                                      // default schema
  const SchemaCatalogState st = sample_state();
  const std::string bytes = st.encode();
  EXPECT_EQ(hex(bytes), expected);

  testing_support::TempDir dir;
  auto store = open_store(dir);
  {
    // The block destroys the first manager before the store is opened by the second, so what
    // follows comes from the stored blob and not from memory.
    CatalogManager m(store);
    ASSERT_TRUE(schema_catalog(m).load(bytes));
    ASSERT_TRUE(m.persist_catalog("schema"));
  }
  CatalogManager reopened(store);
  EXPECT_EQ(schema_catalog(reopened).state().schemas, st.schemas);
  EXPECT_EQ(schema_catalog(reopened).state().default_schema, "life");
  // Restoring and saving again must give the same bytes, or catalogs would look changed after a
  // mere reopen.
  EXPECT_EQ(stored(*store, "schema"), bytes);

  // An empty blob, one broken off early and one lacking its last byte must be refused as a whole,
  // not decoded in part.
  for (size_t cut : {size_t{0}, size_t{20}, bytes.size() - 1})
    EXPECT_FALSE(SchemaCatalogState::decode(bytes.substr(0, cut))) << cut;
}

TEST(SchemaCatalogBlob, UndecodableBlobIsKeptBeforeTheFirstSave) {
  testing_support::TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(store->save_catalog_provider("schema", "not a catalog"));
  ASSERT_TRUE(store->save_catalog_provider("graph_type", "{broken"));
  // Opening succeeds although both blobs are broken, so one bad catalog does not lock the user out
  // of the store.
  CatalogManager m(store);
  // This first use tries to restore the blob, falls back to an empty state and copies the old
  // bytes to "schema.unreadable". The copy has to exist before a save replaces the blob, since it
  // is then the one place that still holds them.
  EXPECT_TRUE(schema_catalog(m).state().schemas.empty());
  EXPECT_EQ(stored(*store, "schema.unreadable"), "not a catalog");
  // graph_type is not used before the save: the save restores it first, which keeps the bytes.
  ASSERT_TRUE(m.execute("schema", CreateOp{EntityType::Schema, "life", Json::object()}));
  ASSERT_TRUE(m.registry().save_all());
  EXPECT_NE(stored(*store, "schema"), "not a catalog");
  // The save writes a good blob under the plain name and leaves the kept copy as it was.
  EXPECT_EQ(stored(*store, "schema.unreadable"), "not a catalog");
  EXPECT_EQ(stored(*store, "graph_type"), R"({"graph_types":{}})");
  EXPECT_EQ(stored(*store, "graph_type.unreadable"), "{broken");
}

TEST(SchemaCatalogOps, CreateDefaultsDropAndQueries) {
  // With no storage the state lives in memory, which is enough for testing the operations.
  CatalogManager m(CatalogRegistry::open(nullptr), nullptr);
  auto create = [&](std::string name, Json params) { return m.execute("schema", CreateOp{EntityType::Schema, std::move(name), std::move(params)}); };
  // Properties need a known type tag. "a" has one; the bare number "b" and the unknown tag of "c"
  // are left out without failing the create, so one property remains.
  ASSERT_TRUE(create("life", Json{{"properties", {{"a", {{"Integer", 1}}}, {"b", 5}, {"c", {{"Decimal", 1}}}}}}));
  // A copy, so the later comparison shows whether the repeated create changed the stored schema.
  const Schema first = schema_catalog(m).state().schemas.at("life");
  EXPECT_EQ(first.properties.size(), 1u);
  EXPECT_EQ(first.id.path, "/life");

  // With if_not_exists the repeated create succeeds and leaves the schema alone, as the message
  // and the comparison show. Without it the same call is a duplicate error.
  auto again = create("life", Json{{"if_not_exists", true}});
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<SuccessResponse>(*again).data->dump(), R"({"message":"Schema 'life' already exists"})");
  EXPECT_EQ(schema_catalog(m).state().schemas.at("life"), first);
  EXPECT_EQ(create("life", Json::object()).error().display(), "Duplicate entry: Schema 'life' already exists");

  ASSERT_TRUE(create("a", Json{{"is_default", true}}));
  ASSERT_TRUE(create("b", Json{{"is_default", true}}));
  // There is one default at a time. It is recorded twice, as the flag on the schema and as the
  // name in the state, and making "b" the default has to update both and clear the flag on "a".
  EXPECT_FALSE(schema_catalog(m).state().schemas.at("a").is_default);
  EXPECT_EQ(schema_catalog(m).state().default_schema, "b");
  EXPECT_EQ(m.execute("schema", DropOp{EntityType::Schema, "b", false}).error().display(),
            "Invalid operation: Cannot drop default schema 'b' without cascade");
  // With cascade the default schema can go. No other schema takes its place, so the state then has
  // no default, which GetDefault reports further down.
  ASSERT_TRUE(m.execute("schema", DropOp{EntityType::Schema, "b", true}));
  EXPECT_FALSE(schema_catalog(m).state().default_schema);
  EXPECT_EQ(m.execute("schema", DropOp{EntityType::Schema, "zz", false}).error().display(), "Not found: Schema 'zz' not found");

  // The update sets "p" and removes it in the same call. It ends up absent, so removals are
  // applied after the new properties.
  ASSERT_TRUE(m.execute("schema", UpdateOp{EntityType::Schema, "a", Json{{"version", "2"}, {"properties", {{"p", {{"Boolean", true}}}}}, {"remove_properties", {"p"}}}}));
  EXPECT_TRUE(schema_catalog(m).state().schemas.at("a").properties.empty());
  ASSERT_TRUE(m.execute("schema", UpdateOp{EntityType::Schema, "life", Json{{"properties", {{"p", {{"Boolean", true}}}}}}}));
  // Both filters must match. "life" has "p" and the initial version 1.0.0; "a" was moved to
  // version 2 and has no properties.
  auto listed = m.execute("schema", ListOp{EntityType::Schema, Json{{"has_property", "p"}, {"version", "1.0.0"}}});
  ASSERT_EQ(std::get<ListResponse>(*listed).items.size(), 1u);

  // The two query paths shape this answer differently: an object with an "exists" field here, a
  // bare boolean from the read-only path. A caller cannot swap one for the other without changing
  // how it reads the result.
  auto w = m.query("schema", QueryType::Exists, Json{{"name", "gone"}});
  EXPECT_EQ(std::get<QueryResponse>(*w).results.dump(), R"({"exists":false})");
  auto r = m.query_read_only("schema", QueryType::Exists, Json{{"name", "gone"}});
  EXPECT_EQ(std::get<QueryResponse>(*r).results.dump(), "false");
  EXPECT_EQ(m.query("schema", QueryType::Get, Json::object()).error().display(), "Invalid parameters: Missing 'name' parameter");
  EXPECT_EQ(m.query_read_only("schema", QueryType::Get, Json{{"name", "gone"}}).error().display(), "Entity not found: Schema 'gone' not found");
  EXPECT_EQ(m.query_read_only("schema", QueryType::GetDefault, Json::object()).error().display(), "Entity not found: No default schema set");
  // An entity type this catalog does not handle comes back as a successful call holding an
  // UnsupportedResponse. The graph type catalog returns an error in that case.
  EXPECT_TRUE(std::holds_alternative<UnsupportedResponse>(*m.execute("schema", CreateOp{EntityType::Graph, "x", Json::object()})));
}

// A minimal definition with its required fields filled. The version prints as "1.0.0", which the
// list query checks later.
zazazizid::schema::GraphTypeDefinition sample_type(std::string name) {
  zazazizid::schema::GraphTypeDefinition d;
  d.name = std::move(name);
  d.version = {1, 0, 0, std::nullopt, std::nullopt};
  d.created_at = d.updated_at = zz_test::at("2025-01-01T00:00:00Z");
  d.created_by = "system";
  return d;
}

TEST(GraphTypeCatalogOps, WritePathReadPathAndPersistence) {
  testing_support::TempDir dir;
  auto store = open_store(dir);
  {
    CatalogManager m(store);
    // This test calls no save. The type must still be there for the second manager, so writing it
    // to the store is the catalog's own work.
    auto created = m.execute("graph_type", CreateOp{EntityType::GraphType, "social", sample_type("social").to_json()});
    ASSERT_TRUE(created);
    EXPECT_EQ(std::get<SuccessResponse>(*created).data->dump(), R"({"name":"social","message":"Graph type created successfully"})");
    Json missing = sample_type("x").to_json();
    // Leaving out a required field must fail and name that field. The check looks for a part of
    // the message, so further text after it is allowed.
    missing.erase("created_by");
    auto bad = m.execute("graph_type", CreateOp{EntityType::GraphType, "x", missing});
    EXPECT_NE(bad.error().display().find("Invalid operation: Invalid graph type definition: missing field `created_by`"), std::string::npos);
    EXPECT_EQ(m.execute("graph_type", CreateOp{EntityType::Graph, "x", Json::object()}).error().display(),
              "Invalid operation: GraphTypeCatalog does not support creating Graph");
    EXPECT_EQ(m.execute("graph_type", DropOp{EntityType::GraphType, "x", true}).error().display(), "Not found: Graph type 'x' not found");
    EXPECT_EQ(m.execute("graph_type", UpdateOp{EntityType::GraphType, "x", Json::object()}).error().display(),
              "Not supported: Operation not supported by GraphTypeCatalog");
    EXPECT_EQ(m.query_read_only("graph_type", QueryType::GetVersion, Json::object()).error().display(),
              "Not supported: Query type GetVersion not supported");
    // The read path answers Exists with a SuccessResponse that names the type, not with the
    // QueryResponse the schema catalog uses.
    auto exists = m.query_read_only("graph_type", QueryType::Exists, Json{{"name", "x"}});
    EXPECT_EQ(std::get<SuccessResponse>(*exists).data->dump(), R"({"exists":false,"graph_type":"x"})");
  }
  CatalogManager reopened(store);
  auto list = reopened.query_read_only("graph_type", QueryType::List, Json::object());
  ASSERT_EQ(std::get<ListResponse>(*list).items.size(), 1u);
  EXPECT_EQ(std::get<ListResponse>(*list).items[0]["version"], "1.0.0");
  ASSERT_TRUE(reopened.execute("graph_type", DropOp{EntityType::GraphType, "social", false}));
  // The manager is still open and nothing has been saved by hand, so the drop itself has reached
  // the store.
  EXPECT_EQ(stored(*store, "graph_type"), R"({"graph_types":{}})");
}

// Keeps its state as the stored text and counts the restores.
class CountingProvider final : public CatalogProvider {
 public:
  // Atomic, because a registry that let several threads restore at once would raise it
  // concurrently, and the test has to count that correctly.
  std::atomic<int> inits = 0;
  std::string state = "default";
  CatalogResult<void> init(std::shared_ptr<StorageManager> storage) override {
    ++inits;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // lets concurrent first readers meet
    // The blob name is fixed, whatever name the provider is registered under. Without a stored
    // blob the state stays "default", which lets a test tell a restored provider from a fresh one.
    if (auto r = storage->load_catalog_provider("counting"); r && *r) state = **r;
    return {};
  }
  CatalogResult<CatalogResponse> execute(CatalogOperation) override { return std::unexpected(CatalogError::not_supported("x")); }
  // Hands the state over as it is, so a save made before the restore would put "default" into the
  // store.
  CatalogResult<std::string> save() const override { return state; }
  CatalogResult<void> load(std::string_view bytes) override {
    state = bytes;
    return {};
  }
  CatalogSchema schema() const override { return {"counting", "1.0.0", {}, {}}; }
  std::vector<std::string> supported_operations() const override { return {}; }
};

TEST(CatalogRegistry, RestoresEachProviderOnceOnFirstUse) {
  testing_support::TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(store->save_catalog_provider("counting", "stored"));
  using Use = std::function<void(CatalogRegistry&)>;
  // Four ways to use a provider for the first time. Each runs on a registry of its own, because a
  // provider is restored once and a second use would show nothing.
  const std::vector<std::pair<std::string, Use>> firsts = {
      {"find", [](CatalogRegistry& r) { ASSERT_TRUE(r.find("counting")); }},
      {"save", [](CatalogRegistry& r) { ASSERT_TRUE(r.save_catalog("counting")); }},
      {"save_all", [](CatalogRegistry& r) { ASSERT_TRUE(r.save_all()); }},
      {"load_all", [](CatalogRegistry& r) { ASSERT_TRUE(r.load_all()); }},
  };
  for (const auto& [what, first] : firsts) {
    CatalogRegistry registry(store);
    auto owned = std::make_unique<CountingProvider>();
    // Taken before the move: the registry then owns the object, but its address stays the same, so
    // the reference holds while the registry lives.
    auto& p = *owned;
    registry.register_provider("counting", std::move(owned));
    // Asking whether a name is registered is not a use and must not touch the store.
    EXPECT_TRUE(registry.contains("counting"));
    EXPECT_EQ(p.inits, 0) << what;
    first(registry);
    EXPECT_EQ(p.inits, 1) << what;
    EXPECT_EQ(p.state, "stored") << what;  // a save before any use never writes the defaults
    EXPECT_EQ(stored(*store, "counting"), "stored") << what;
  }

  CatalogRegistry registry(store);
  auto owned = std::make_unique<CountingProvider>();
  auto& p = *owned;
  registry.register_provider("counting", std::move(owned));
  // Eight threads look the provider up through a const registry, so the first lookup restores it
  // behind a const call. The sleep in init makes them overlap. There must be one restore, and the
  // other threads have to wait for its end: one that returned early would see "default" and lower
  // the count below 8.
  const CatalogRegistry& readers = registry;
  std::vector<std::thread> threads;
  std::atomic<int> saw_stored = 0;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { saw_stored += dynamic_cast<const CountingProvider*>(readers.find("counting"))->state == "stored"; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(p.inits, 1);
  EXPECT_EQ(saw_stored, 8);

  auto eager = std::make_unique<CountingProvider>();
  auto& e = *eager;
  // With AtOpen the registration itself runs the restore, so the count is 1 before the provider
  // has been looked up.
  registry.register_provider("eager", std::move(eager), CatalogRegistry::Restore::AtOpen);
  EXPECT_EQ(e.inits, 1);
  EXPECT_EQ(e.state, "stored");
}

TEST(CatalogRegistry, SavesWriteOnlyWhatChanged) {
  // A close saves every catalog: one stored as it is is not written again (the store's file keeps
  // its time), a changed one is.
  testing_support::TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(store->save_catalog_provider("counting", "stored"));
  CatalogRegistry registry(store);
  auto owned = std::make_unique<CountingProvider>();
  auto& p = *owned;
  registry.register_provider("counting", std::move(owned));
  // Time of the last change to the LMDB data file, down to the nanosecond. A commit that writes
  // pages moves it, so an equal time means that nothing was written.
  auto written = [&] {
    struct stat st{};
    EXPECT_EQ(::stat((dir.path() / "data.mdb").c_str(), &st), 0);
    return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  // This first save also restores the provider, so the time taken next is that of a settled store.
  ASSERT_TRUE(registry.save_all());
  const auto before = written();
  ASSERT_TRUE(registry.save_all());
  ASSERT_TRUE(registry.save_catalog("counting"));
  EXPECT_EQ(written(), before);
  // Changes the state behind the registry's back. The save has to notice by comparing contents, as
  // nothing tells it about the change.
  p.state = "changed";
  ASSERT_TRUE(registry.save_all());
  EXPECT_EQ(stored(*store, "counting"), "changed");
  EXPECT_NE(written(), before);
}

TEST(CatalogLock, ReentryFailsInsteadOfHanging) {
  SharedCatalogManager shared(CatalogManager(CatalogRegistry::open(nullptr), nullptr));
  {
    // Holds the write lock until the block ends. A second request from the same thread, for
    // writing or reading, would wait for itself for ever, so both must return an error at once.
    auto w = shared.write();
    ASSERT_TRUE(w);
    EXPECT_TRUE(shared.held_by_this_thread());
    EXPECT_EQ(shared.write().error(), "Failed to acquire catalog manager lock");
    EXPECT_EQ(shared.read().error(), "Failed to acquire catalog manager lock");
    EXPECT_TRUE((*w)->has_catalog("schema"));
  }
  // Leaving the block released the lock, and the record of the holding thread went with it.
  EXPECT_FALSE(shared.held_by_this_thread());
  auto r1 = shared.read();
  ASSERT_TRUE(r1);
  bool other_read = false;
  // The first reader still holds its lock, so success here shows that readers share it. The join
  // comes before the flag is read, which makes the plain bool enough.
  std::thread([&] { other_read = shared.read().has_value(); }).join();
  EXPECT_TRUE(other_read);
}

}  // namespace

}  // namespace catalog_test
