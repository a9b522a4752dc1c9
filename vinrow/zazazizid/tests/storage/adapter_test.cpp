#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "test_util.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/data_adapter.hpp"
#include "zazazizid/storage/persistent/disk.hpp"
#include "zazazizid/storage/persistent/memory.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace storage_test {

using namespace zazazizid;
using namespace zazazizid::storage;
using namespace zazazizid::storage::persistent;
using zz_test::hex;
using zz_test::text;
using zz_test::u64;

namespace {

GraphCache sample_graph(const std::string& tag, int extra = 0) {
  GraphCache g;
  Node a = Node::with_labels("a", {"Person"});
  a.set_property("name", Value::string(std::string("Ann ").append(tag)));
  a.set_property("when", Value::date_time(zz_test::at("2024-03-05T14:30:00.250Z")));
  a.set_property("tags", Value::list({Value::string("x"), Value::number(2)}));
  EXPECT_TRUE(g.add_node(a));
  EXPECT_TRUE(g.add_node(Node::with_labels("b", {"City"})));
  for (int i = 0; i < extra; ++i) EXPECT_TRUE(g.add_node(Node(std::string("x").append(std::to_string(i)))));
  Edge e("e1", "a", "b", "LIVES_IN");
  e.set_property("since", Value::number(2020));
  EXPECT_TRUE(g.add_edge(e));
  return g;
}

struct DriverCase {
  const char* name;
  std::function<std::shared_ptr<StorageDriver>(const std::filesystem::path&)> make;
};

class AdapterConformance : public ::testing::TestWithParam<DriverCase> {
 protected:
  void SetUp() override { driver = GetParam().make(dir.path() / "db"); }
  testing_support::TempDir dir;
  std::shared_ptr<StorageDriver> driver;
  DataAdapter adapter;
};

// Fails the Nth record write of any write transaction begun through it.
class FailingDriver final : public StorageDriver {
 public:
  FailingDriver(std::shared_ptr<StorageDriver> inner) : inner_(std::move(inner)) {}
  std::atomic<int> fail_at{0};  // 0: never

  DriverResult<std::unique_ptr<StorageTree>> open_tree(std::string_view n) override { return inner_->open_tree(n); }
  DriverResult<std::vector<std::string>> list_trees() override { return inner_->list_trees(); }
  DriverResult<void> flush() override { return inner_->flush(); }
  StorageType storage_type() const override { return inner_->storage_type(); }
  DriverResult<std::unique_ptr<StorageTree>> open_index_tree(std::string_view n, IndexTreeOptions o) override { return inner_->open_index_tree(n, o); }
  DriverResult<std::vector<std::string>> list_indexes() override { return inner_->list_indexes(); }
  DriverResult<void> drop_index(std::string_view n) override { return inner_->drop_index(n); }
  std::optional<TreeStats> tree_stats(std::string_view n) override { return inner_->tree_stats(n); }
  DriverResult<void> shutdown() override { return inner_->shutdown(); }
  DriverResult<std::unique_ptr<WriteTransaction>> begin_write(const std::vector<std::string>& trees) override {
    auto t = inner_->begin_write(trees);
    if (!t) return t;
    return std::unique_ptr<WriteTransaction>(std::make_unique<Txn>(std::move(*t), fail_at.load()));
  }

 private:
  struct Txn final : WriteTransaction {
    Txn(std::unique_ptr<WriteTransaction> in, int fail) : in(std::move(in)), fail(fail) {}
    DriverResult<void> clear(size_t t) override { return in->clear(t); }
    DriverResult<void> put(size_t t, std::string_view k, std::string_view v) override {
      if (++n == fail) return std::unexpected(StorageDriverError::backend("injected failure"));
      return in->put(t, k, v);
    }
    DriverResult<void> remove(size_t t, std::string_view k) override { return in->remove(t, k); }
    DriverResult<void> commit() override { return in->commit(); }
    std::unique_ptr<WriteTransaction> in;
    int fail;
    int n = 0;
  };
  std::shared_ptr<StorageDriver> inner_;
};

class FakeRegistry final : public catalog::CatalogRegistry {
 public:
  explicit FakeRegistry(StorageManager& m) : catalog::CatalogRegistry(nullptr), m_(m) {}
  std::string state = "schema-bytes";
  std::string loaded;
  bool fail = false;
  std::expected<void, catalog::CatalogError> save_all() override {
    if (fail) return std::unexpected(catalog::CatalogError::operation_failed("Failed to save catalog 'schema': boom"));
    if (auto r = m_.save_catalog_provider("schema", state); !r) return std::unexpected(catalog::CatalogError::storage(r.error().display()));
    return {};
  }
  std::expected<void, catalog::CatalogError> load_all() override {
    auto r = m_.load_catalog_provider("schema");
    if (!r) return std::unexpected(catalog::CatalogError::storage(r.error().display()));
    if (*r) loaded = **r;
    return {};
  }

 private:
  StorageManager& m_;
};

}  // namespace

TEST(StoredRecords, GoldenBytes) {
  Node n = Node::with_labels("n1", {"Person"});
  n.set_property("age", Value::number(30));
  std::string out;
  encode_node_record(out, n);
  EXPECT_EQ(hex(out), text("n1") + u64(1) + text("Person") + u64(1) + text("age") + "01000000" "0000000000003e40");
  EXPECT_EQ(*decode_node_record(out), n);

  Edge e("e1", "a", "b", "KNOWS");
  e.set_property("w", Value::boolean(true));
  out.clear();
  encode_edge_record(out, e);
  EXPECT_EQ(hex(out), text("e1") + text("KNOWS") + text("a") + text("b") + u64(1) + text("w") + "02000000" "01");
  EXPECT_EQ(*decode_edge_record(out), e);

  out.clear();
  encode_statistics_record(out, GraphStatistics{2, 0, 2, 0, "2025-02-03T10:20:30.123456+00:00"});
  EXPECT_EQ(hex(out), u64(5) + text("node_count") + u64(2) + text("edge_count") + u64(0) + text("node_label_count") + u64(2) +
                          text("edge_label_count") + u64(0) + text("saved_at") + text("2025-02-03T10:20:30.123456+00:00"));
  auto s = decode_statistics_record(out);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->node_label_count, 2u);
  EXPECT_EQ(s->saved_at, "2025-02-03T10:20:30.123456+00:00");
}

TEST(StoredRecords, TreeNamesAreOneToOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/social/people", "social_people"}, {"/", ""}, {"", "~"}, {"/a/b_c", "a_b%5Fc"}, {"/a_b/c", "a%5Fb_c"}, {"a/b", "~a_b"},
      {"/a/b", "a_b"}, {"C:\\data\\graph.main", "~C%3A%5Cdata%5Cgraph%2Emain"}, {"/x%41", "x%2541"}, {"/caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(normalize_graph_path(path), name);
    EXPECT_EQ(graph_path_from_name(name), path);
  }
  for (const char* bad : {"%41", "a%2", "a%zz", "a.b", "a%2F"}) EXPECT_FALSE(graph_path_from_name(bad)) << bad;
}

TEST_P(AdapterConformance, SaveLoadDeleteList) {
  const GraphCache g = sample_graph("1");
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, g, "/social/people"));
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, GraphCache(), "/empty"));
  auto back = adapter.load_graph_by_path(*driver, "/social/people");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, g);
  EXPECT_EQ(back->get_outgoing_edges("a").size(), 1u);
  // Node and edge keys are the identifiers.
  EXPECT_TRUE(*(*driver->open_tree("nodes_social_people"))->contains_key("a"));
  EXPECT_TRUE(*(*driver->open_tree("edges_social_people"))->contains_key("e1"));

  auto stats = adapter.load_statistics(*driver, "/social/people");
  ASSERT_TRUE(stats && *stats);
  EXPECT_EQ((*stats)->node_count, 2u);
  EXPECT_EQ((*stats)->edge_count, 1u);
  EXPECT_EQ((*stats)->node_label_count, 2u);
  EXPECT_EQ((*stats)->edge_label_count, 1u);
  EXPECT_TRUE((*stats)->saved_at.ends_with("+00:00"));
  auto empty_stats = adapter.load_statistics(*driver, "/empty");
  EXPECT_EQ((*empty_stats)->node_count, 0u);

  // A second save with fewer nodes leaves exactly those.
  GraphCache fewer;
  ASSERT_TRUE(fewer.add_node(Node("only")));
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, fewer, "/social/people"));
  EXPECT_EQ(*adapter.load_graph_by_path(*driver, "/social/people"), fewer);

  EXPECT_EQ(adapter.load_graph_by_path(*driver, "/never")->node_count(), 0u);
  EXPECT_EQ(*adapter.list_graphs(*driver), (std::vector<std::string>{"empty", "social_people"}));
  ASSERT_TRUE(adapter.delete_graph(*driver, "/social/people"));
  EXPECT_EQ(*adapter.list_graphs(*driver), (std::vector<std::string>{"empty"}));
  EXPECT_EQ(adapter.load_graph_by_path(*driver, "/social/people")->node_count(), 0u);
  EXPECT_FALSE(*adapter.has_data(*driver));
}

TEST_P(AdapterConformance, BadStoredRecordsFailTheLoad) {
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, sample_graph("1"), "/g"));
  Edge dangling("e9", "a", "zz", "X");
  std::string rec;
  encode_edge_record(rec, dangling);
  ASSERT_TRUE((*driver->open_tree("edges_g"))->insert("e9", rec));
  auto r = adapter.load_graph_by_path(*driver, "/g");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid edge: from node a to node zz - one or both nodes don't exist");
  ASSERT_TRUE((*driver->open_tree("nodes_g"))->insert("b", "garbage"));
  EXPECT_FALSE(adapter.load_graph_by_path(*driver, "/g"));
}

TEST_P(AdapterConformance, ANodeRecordUnderAnotherKeyStillMeetsTheIdRule) {
  // Records stored under a key other than their id: one repeats an id before or after the record
  // stored under it, or both sit under keys that are not theirs; each whole load and each read of
  // every node (with or without properties) reports the repeat.
  struct Case {
    std::vector<std::pair<std::string, std::string>> records;  // key, id
    const char* repeated;
  };
  const Case cases[] = {
      {{{"a", "a"}, {"b", "a"}}, "a"},
      {{{"a", "c"}, {"c", "c"}}, "c"},
      {{{"a", "z"}, {"b", "z"}}, "z"},
      {{{"a", "a"}, {"b", "b"}, {"c", "d"}, {"d", "d"}}, "d"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(adapter.save_graph_by_path(*driver, GraphCache(), "/g"));
    auto tree = driver->open_tree("nodes_g");
    ASSERT_TRUE(tree);
    for (const auto& [key, id] : c.records) {
      std::string rec;
      encode_node_record(rec, Node::with_labels(id, {"L"}));
      ASSERT_TRUE((*tree)->insert(key, rec));
    }
    const std::string expected = std::string("Node already exists: ") + c.repeated;
    auto whole = adapter.load_graph_by_path(*driver, "/g");
    ASSERT_FALSE(whole) << c.repeated;
    EXPECT_EQ(whole.error(), expected);
    for (bool with_properties : {true, false}) {
      auto nodes = adapter.load_all_nodes(*driver, "/g", with_properties);
      ASSERT_FALSE(nodes) << c.repeated;
      EXPECT_EQ(nodes.error(), expected);
    }
  }
  // Records under their own keys load whole.
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, sample_graph("1"), "/g"));
  auto labels = adapter.load_all_nodes(*driver, "/g", false);
  ASSERT_TRUE(labels && *labels);
  EXPECT_EQ((*labels)->node_count(), 2u);
  EXPECT_EQ((*labels)->get_node("a")->labels(), std::vector<std::string>{"Person"});
  EXPECT_TRUE((*labels)->get_node("a")->to_node().properties.empty());
}

TEST_P(AdapterConformance, CatalogBlobs) {
  auto missing = adapter.load_catalog_provider(*driver, "schema");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Catalog provider 'schema' not found");
  ASSERT_TRUE(adapter.save_catalog_provider(*driver, "index", "i"));
  ASSERT_TRUE(adapter.save_catalog_provider(*driver, "graph_type", std::string("\0\1", 2)));
  ASSERT_TRUE((*driver->open_tree("catalog"))->insert("catalog_provider_", "e"));
  ASSERT_TRUE((*driver->open_tree("catalog"))->insert("other", "o"));
  EXPECT_EQ(*adapter.list_catalog_providers(*driver), (std::vector<std::string>{"", "graph_type", "index"}));
  EXPECT_EQ(*adapter.load_catalog_provider(*driver, "graph_type"), std::string("\0\1", 2));
  EXPECT_TRUE(*adapter.has_catalog_provider(*driver, "index"));
  EXPECT_FALSE(*adapter.has_catalog_data(*driver));
}

INSTANTIATE_TEST_SUITE_P(Drivers, AdapterConformance,
                         ::testing::Values(DriverCase{"disk",
                                                      [](const std::filesystem::path& p) -> std::shared_ptr<StorageDriver> {
                                                        return std::move(*DiskStorageDriver::open(p));
                                                      }},
                                           DriverCase{"memory",
                                                      [](const std::filesystem::path&) -> std::shared_ptr<StorageDriver> {
                                                        return std::make_shared<MemoryStorageDriver>();
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StorageManagerDisk, SaveTwoGraphsCloseReopenLoadEqual) {
  testing_support::TempDir dir;
  const GraphCache g1 = sample_graph("one"), g2 = sample_graph("two", 50);
  {
    auto m = StorageManager::create(dir.path(), StorageMethod::DiskOnly, StorageType::Disk);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ((*m)->debug(),
              "StorageManager { storage_type: Disk, has_storage_driver: true, has_persistent_store: true, has_memory_store: false, .. }");
    ASSERT_TRUE((*m)->save_graph("/s/one", g1));
    ASSERT_TRUE((*m)->save_graph("/s/two", g2));
    ASSERT_TRUE((*m)->shutdown());
  }
  auto m = StorageManager::init_disk_only(dir.path(), StorageType::Disk);
  ASSERT_TRUE(m);
  EXPECT_EQ(**(*m)->get_graph("/s/one"), g1);
  EXPECT_EQ(**(*m)->get_graph("/s/two"), g2);
  EXPECT_EQ((*m)->get_cache_stats(), std::make_pair(size_t{2}, size_t{2048}));
  EXPECT_EQ(*(*m)->get_graph_names(), (std::vector<std::string>{"/s/one", "/s/two"}));
  ASSERT_TRUE((*m)->delete_graph("/s/one"));
  EXPECT_EQ(*(*m)->get_graph_names(), (std::vector<std::string>{"/s/two"}));
  EXPECT_EQ((*(*m)->get_graph("/s/one"))->node_count(), 0u);
  ASSERT_TRUE((*m)->delete_graph("/never/saved"));

  auto mem_only = StorageManager::create(dir.path(), StorageMethod::MemoryOnly, StorageType::Disk);
  ASSERT_FALSE(mem_only);
  EXPECT_EQ(mem_only.error(), "Memory-only storage not yet implemented");
}

TEST(StorageManagerDisk, FailedSaveLeavesPreviousGraphReadable) {
  testing_support::TempDir dir;
  auto disk = DiskStorageDriver::open(dir.path() / "db");
  ASSERT_TRUE(disk);
  auto failing = std::make_shared<FailingDriver>(std::shared_ptr<StorageDriver>(std::move(*disk)));
  auto m = StorageManager::with_driver(failing);
  ASSERT_TRUE(m);
  const GraphCache v1 = sample_graph("v1");
  ASSERT_TRUE((*m)->save_graph("/g", v1));
  auto copy = (*m)->get_graph("/g");
  ASSERT_TRUE(copy && *copy);
  GraphCache v2 = std::move(**copy);
  ASSERT_TRUE(v2.add_node(Node("c")));
  failing->fail_at = 3;
  auto r = (*m)->save_graph("/g", v2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Persistence error: Failed to persist graph '/g': Storage driver error: injected failure");
  EXPECT_EQ(**(*m)->get_graph("/g"), v1);
  ASSERT_TRUE((*m)->clear_cache());
  EXPECT_EQ(**(*m)->get_graph("/g"), v1);  // from the stored trees
  failing->fail_at = 0;
  ASSERT_TRUE((*m)->save_graph("/g", v2));  // the copy is still at the stored version
  ASSERT_TRUE((*m)->clear_cache());
  EXPECT_EQ(**(*m)->get_graph("/g"), v2);
}

TEST(StorageManagerDisk, StaleCopyCannotOverwriteNewerSave) {
  auto m = *StorageManager::init_disk_only("/unused", StorageType::Memory);
  ASSERT_TRUE(m->save_graph("/g", sample_graph("base")));
  GraphCache first = **m->get_graph("/g");
  GraphCache second = **m->get_graph("/g");
  ASSERT_TRUE(first.add_node(Node("from-first")));
  ASSERT_TRUE(second.add_node(Node("from-second")));
  ASSERT_TRUE(m->save_graph("/g", first));
  auto r = m->save_graph("/g", second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Persistence error: Graph '/g' was changed by another session; read it again before saving");
  EXPECT_TRUE((**m->get_graph("/g")).contains_node("from-first"));
  // A graph built from scratch replaces the stored one on purpose.
  ASSERT_TRUE(m->save_graph("/g", GraphCache()));
  EXPECT_EQ((**m->get_graph("/g")).node_count(), 0u);
}

TEST(StorageManagerDisk, ConcurrentSessionsLoseNoUpdate) {
  testing_support::TempDir dir;
  auto m = *StorageManager::init_disk_only(dir.path(), StorageType::Disk);
  ASSERT_TRUE(m->save_graph("/g", GraphCache()));
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  std::atomic<int> conflicts{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        while (true) {
          GraphCache g = **m->get_graph("/g");
          (void)g.add_node(Node(std::to_string(t).append("_").append(std::to_string(i))));
          if (m->save_graph("/g", std::move(g))) break;
          ++conflicts;
        }
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(m->clear_cache());
  EXPECT_EQ((**m->get_graph("/g")).node_count(), size_t{kThreads * kEach});
}

TEST(StorageManagerDisk, CatalogThroughRegistry) {
  auto m = *StorageManager::init_disk_only("/unused", StorageType::Memory);
  FakeRegistry reg(*m);
  ASSERT_TRUE(m->save_catalog(reg));
  EXPECT_EQ(*m->list_catalog_providers(), std::vector<std::string>{"schema"});
  ASSERT_TRUE(m->load_catalog(reg));
  EXPECT_EQ(reg.loaded, "schema-bytes");
  EXPECT_FALSE(*m->load_catalog_provider("never"));
  reg.fail = true;
  auto r = m->save_catalog(reg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Persistence error: Failed to save catalog: Failed to persist catalogs: Catalog operation failed: Failed to save catalog 'schema': boom");
  EXPECT_FALSE(m->has_text_index("idx"));
  ASSERT_TRUE(m->index_manager()->create_index("idx", {indexes::GraphIndexType::AdjacencyList}, {}));
  EXPECT_TRUE(m->has_text_index("idx"));
}

TEST(StorageManagerDisk, UnionAndNames) {
  auto m = *StorageManager::init_disk_only("/unused", StorageType::Memory);
  ASSERT_TRUE(m->save_graph("/a", sample_graph("a")));
  auto u = m->create_graph_union({"/a", "/b"});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->node_count(), 2u);
  ASSERT_TRUE(m->save_graph("/social/people", GraphCache()));
  EXPECT_EQ(*m->get_graph_names(), (std::vector<std::string>{"/a", "/b", "/social/people"}));
}

}  // namespace storage_test
