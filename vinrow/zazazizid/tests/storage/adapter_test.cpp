#include <array>
#include <atomic>
#include <fmt/core.h>
#include <functional>
#include <limits>
#include <map>
#include <gtest/gtest.h>

#include <latch>
#include <cctype>
#include <fstream>
#include <thread>

#include "base/ids.hpp"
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
using zz_test::edge_order;
using zz_test::node_order;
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
class FailingDriver final : public zz_test::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  std::atomic<int> fail_at{0};  // 0: never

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
};

// Tells `land` of each read of its trees as it happens ("walk <tree>" as a walk reads its first
// entry, "visit <tree>" once the values of some keys were read): the test commits, as another
// process would, at the read it chooses while a load is under way.
class CommitWhileReadDriver final : public zz_test::ForwardingDriver {
 public:
  CommitWhileReadDriver(std::shared_ptr<StorageDriver> inner, std::function<void(std::string_view read)> land)
      : ForwardingDriver(std::move(inner)), land_(std::move(land)) {}

  DriverResult<std::unique_ptr<StorageTree>> open_tree(std::string_view n) override { return wrap(inner_->open_tree(n), n); }
  DriverResult<std::unique_ptr<StorageTree>> open_index_tree(std::string_view n, IndexTreeOptions o) override { return wrap(inner_->open_index_tree(n, o), n); }
  DriverResult<std::vector<std::unique_ptr<TreeIterator>>> iter_together(std::span<StorageTree* const> trees) override {
    std::vector<StorageTree*> inner;
    for (StorageTree* t : trees) inner.push_back(static_cast<Tree*>(t)->in.get());
    auto walks = inner_->iter_together(inner);
    if (!walks) return walks;
    for (size_t i = 0; i < walks->size(); ++i) (*walks)[i] = std::make_unique<Walk>(std::move((*walks)[i]), *this, static_cast<Tree*>(trees[i])->name);
    return walks;
  }

 private:
  struct Walk final : TreeIterator {
    Walk(std::unique_ptr<TreeIterator> in, CommitWhileReadDriver& d, std::string tree) : in(std::move(in)), d(d), tree(std::move(tree)) {}
    DriverResult<bool> next(std::string_view& k, std::string_view& v) override {
      auto more = in->next(k, v);
      if (!std::exchange(began, true)) d.land_("walk " + tree);
      return more;
    }
    std::unique_ptr<TreeIterator> in;
    CommitWhileReadDriver& d;
    std::string tree;
    bool began = false;
  };
  struct Tree final : StorageTree {
    Tree(std::unique_ptr<StorageTree> in, CommitWhileReadDriver& d, std::string name) : in(std::move(in)), d(d), name(std::move(name)) {}
    DriverResult<void> insert(std::string_view k, std::string_view v) override { return in->insert(k, v); }
    DriverResult<std::optional<std::string>> get(std::string_view k) override { return in->get(k); }
    DriverResult<void> remove(std::string_view k) override { return in->remove(k); }
    DriverResult<bool> contains_key(std::string_view k) override { return in->contains_key(k); }
    DriverResult<void> clear() override { return in->clear(); }
    DriverResult<bool> is_empty() override { return in->is_empty(); }
    DriverResult<std::unique_ptr<TreeIterator>> iter() override { return scan_prefix({}); }
    DriverResult<std::unique_ptr<TreeIterator>> scan_prefix(std::string_view p) override {
      auto w = in->scan_prefix(p);
      if (!w) return w;
      return std::unique_ptr<TreeIterator>(std::make_unique<Walk>(std::move(*w), d, name));
    }
    DriverResult<void> visit_values(std::span<const std::string> keys, const std::function<bool(std::optional<std::string_view>)>& f) override {
      auto r = in->visit_values(keys, f);
      d.land_("visit " + name);
      return r;
    }
    DriverResult<void> batch_insert(const std::vector<std::pair<std::string, std::string>>& pairs) override { return in->batch_insert(pairs); }
    DriverResult<void> batch_remove(const std::vector<std::string>& keys) override { return in->batch_remove(keys); }
    DriverResult<void> flush() override { return in->flush(); }
    std::unique_ptr<StorageTree> in;
    CommitWhileReadDriver& d;
    std::string name;
  };
  DriverResult<std::unique_ptr<StorageTree>> wrap(DriverResult<std::unique_ptr<StorageTree>> t, std::string_view name) {
    if (!t) return t;
    return std::unique_ptr<StorageTree>(std::make_unique<Tree>(std::move(*t), *this, std::string(name)));
  }
  std::function<void(std::string_view)> land_;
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
  auto binary = [](const PropertyMap& m) {
    std::string b;
    Encoder e(b);
    encode_properties(e, m);
    return b;
  };
  // The short form: no id (it is the key), LEB128 lengths, tagged values, a whole number as its
  // zigzag number.
  Node n = Node::with_labels("n1", {"Person"});
  n.set_property("age", Value::number(30));
  std::string out;
  encode_node_record(out, n);
  EXPECT_EQ(hex(out), "ff" "01" "06" + hex("Person") + "01" "03" + hex("age") + "05" "3c");
  EXPECT_EQ(*decode_node_record("n1", out), n);
  // The full form earlier builds wrote reads back the same.
  const std::vector<std::string_view> person{"Person"};
  std::string full;
  put_full_node_record(full, "n1", person, binary(n.properties));
  EXPECT_EQ(hex(full), text("n1") + u64(1) + text("Person") + u64(1) + text("age") + "01000000" "0000000000003e40");
  EXPECT_EQ(*decode_node_record("n1", full), n);

  Edge e("e1", "a", "b", "KNOWS");
  e.set_property("w", Value::boolean(true));
  out.clear();
  encode_edge_record(out, e);
  EXPECT_EQ(hex(out), "ff" "05" + hex("KNOWS") + "02" + hex("a") + "02" + hex("b") + "01" "01" + hex("w") + "03");
  EXPECT_EQ(*decode_edge_record("e1", out), e);
  full.clear();
  put_full_edge_record(full, "e1", "KNOWS", "a", "b", binary(e.properties));
  EXPECT_EQ(hex(full), text("e1") + text("KNOWS") + text("a") + text("b") + u64(1) + text("w") + "02000000" "01");
  EXPECT_EQ(*decode_edge_record("e1", full), e);

  // Generated node ids at the ends are kept as their numbers; a value the tags do not cover keeps
  // the properties in their binary form.
  Edge g("edge_9", "node_1f", "node_0", "L");
  g.set_property("at", Value::date_time(zz_test::at("2025-02-03T10:20:30Z")));
  out.clear();
  encode_edge_record(out, g);
  EXPECT_EQ(hex(out), "fe" "01" + hex("L") + "01" "1f00000000000000" "01" "0000000000000000" + hex(binary(g.properties)));
  EXPECT_EQ(*decode_edge_record("edge_9", out), g);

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

// A commit adding two nodes and an edge between them lands once the load has begun reading: the
// load gives the graph as it was before the commit, whole, and the next load gives all of it. A
// commit removing a node with its edge lands between the read of the edges a label names and the
// read of their nodes: the load by label gives the graph after it.
TEST_P(AdapterConformance, AGraphLoadedWhileACommitLandsIsOneOfItsTwoStates) {
  const GraphCache before = sample_graph("1");
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, before, "/g"));
  GraphCache after = before;
  ASSERT_TRUE(after.add_node(Node::with_labels("c", {"City"})));
  ASSERT_TRUE(after.add_node(Node::with_labels("d", {"City"})));
  ASSERT_TRUE(after.add_edge(Edge("e2", "c", "d", "ROAD")));
  bool landed = false;
  CommitWhileReadDriver racing(driver, [&](std::string_view) {
    if (!std::exchange(landed, true)) {
      ASSERT_TRUE(adapter.save_graph_changes(*driver, before, after, "/g", {"c", "d"}, {"e2"}));
    }
  });
  auto loaded = adapter.load_graph_by_path(racing, "/g");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, before);
  auto again = adapter.load_graph_by_path(*driver, "/g");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, after);

  GraphCache without = after;
  ASSERT_TRUE(without.remove_edge("e1"));
  ASSERT_TRUE(without.remove_node("b"));
  int reads_of_edges = 0;
  CommitWhileReadDriver removing(driver, [&](std::string_view read) {
    if (read == "visit edges_g" && ++reads_of_edges == 1) {
      ASSERT_TRUE(adapter.save_graph_changes(*driver, after, without, "/g", {"b"}, {"e1"}));
    }
  });
  auto by_label = adapter.load_edges_with_labels(removing, "/g", {"LIVES_IN", "ROAD"});
  ASSERT_TRUE(by_label && *by_label) << (by_label ? "not indexed" : by_label.error());
  EXPECT_EQ(reads_of_edges, 2);
  EXPECT_EQ((*by_label)->edge_count(), 1u);
  EXPECT_TRUE((*by_label)->get_edge("e2"));
  EXPECT_EQ((*by_label)->node_count(), 2u);
  EXPECT_FALSE((*by_label)->contains_node("b"));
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
    // Only the full form names the id apart from the key.
    for (const auto& [key, id] : c.records) {
      std::string rec;
      const std::string_view labels[] = {"L"};
      put_full_node_record(rec, id, labels, std::string(8, '\0'));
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

namespace {

std::string binary_properties(const PropertyMap& m) {
  std::string b;
  Encoder e(b);
  encode_properties(e, m);
  return b;
}

// The ids a table of cases names: the planner's generated forms, look-alikes that must come back
// byte for byte (leading zeros, upper case, too many digits, not hex), and keys whose length ends
// in the bytes that mark the short form.
std::vector<std::string> id_table() {
  return {"node_1f", "node_0", "node_ffffffffffffffff", "node_8000000000000000", "node_1", "node_00", "node_01f", "node_1F",
          "node_", "node_1ffffffffffffffff", "node_xyz", "node_1g", "NODE_1f", "edge_1f", "node_-1", "node_1f ", " node_1f",
          "node_\xc3\xa9", "n1", "caf\xc3\xa9", std::string(254, 'a'), std::string(255, 'b'), std::string(510, 'c'),
          std::string(511, 'd')};
}

// A graph over the id table: a node per id (its `id` property the same text), an edge from each
// node to the next under the same ids, and properties of every stored kind.
GraphCache id_table_graph() {
  GraphCache g;
  const auto ids = id_table();
  for (size_t i = 0; i < ids.size(); ++i) {
    Node n = Node::with_labels(ids[i], i % 2 ? std::vector<std::string>{"A"} : std::vector<std::string>{"A", "B"});
    n.set_property("id", Value::string(ids[i]));
    n.set_property("i", Value::number(static_cast<double>(i)));
    if (i % 3 == 0) n.set_property("when", Value::date_time(zz_test::at("2024-03-05T14:30:00.250Z")));
    EXPECT_TRUE(g.add_node(n));
  }
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    Edge e(ids[i], ids[i], ids[i + 1], i % 2 ? "R" : "S");
    if (i % 4 == 0) e.set_property("w", Value::number(0.5));
    if (i % 5 == 0) e.set_property("l", Value::list({Value::string("x")}));
    EXPECT_TRUE(g.add_edge(e));
  }
  return g;
}

// Rewrites every node and edge record of the graph tree name `g` in the full form earlier builds
// wrote, through their own layout.
void rewrite_in_full_form(StorageDriver& driver, const std::string& g) {
  for (bool edges : {false, true}) {
    auto tree = driver.open_tree((edges ? "edges_" : "nodes_") + g);
    ASSERT_TRUE(tree);
    std::vector<std::pair<std::string, std::string>> records;
    auto it = (*tree)->iter();
    ASSERT_TRUE(it);
    std::string_view k, v;
    while (*(*it)->next(k, v)) {
      std::string full;
      if (edges) {
        auto e = decode_edge_record(k, v);
        ASSERT_TRUE(e) << e.error().message;
        put_full_edge_record(full, e->id, e->label, e->from_node, e->to_node, binary_properties(e->properties));
      } else {
        auto n = decode_node_record(k, v);
        ASSERT_TRUE(n) << n.error().message;
        const std::vector<std::string_view> labels(n->labels.begin(), n->labels.end());
        put_full_node_record(full, n->id, labels, binary_properties(n->properties));
      }
      // Keys whose length ends in the short form's marks were written in the full form already.
      if ((k.size() & 0xFF) < 0xFE) {
        EXPECT_NE(full, v) << k;
      }
      records.emplace_back(k, std::move(full));
    }
    it->reset();
    for (const auto& [key, rec] : records) ASSERT_TRUE((*tree)->insert(key, rec));
  }
}

// The entries of the node index tree `tree` as (text hash, node key) pairs, sorted, reading a
// generated key's number (0xFE, then 8 bytes big-endian) as its text.
std::vector<std::pair<std::string, std::string>> index_entries(StorageDriver& driver, const std::string& tree) {
  std::vector<std::pair<std::string, std::string>> out;
  auto t = driver.open_tree(tree);
  EXPECT_TRUE(t);
  auto it = (*t)->iter();
  std::string_view k, v;
  while (*(*it)->next(k, v)) {
    std::string node(v.empty() ? k.substr(8) : v);
    if (v.empty() && node.size() == 9 && node[0] == '\xFE') {
      uint64_t n = 0;
      for (size_t i = 1; i < 9; ++i) n = n << 8 | static_cast<unsigned char>(node[i]);
      node = fmt::format("node_{:x}", n);
    }
    out.emplace_back(hex(k.substr(0, 8)), std::move(node));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What the id and label indexes of `g` hold: per node an entry under its `id` text, and one under
// each of its labels.
std::array<std::vector<std::pair<std::string, std::string>>, 2> expected_entries(const GraphCache& g) {
  std::array<std::vector<std::pair<std::string, std::string>>, 2> out;
  auto hash = [](std::string_view text) {
    std::string b;
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<char>((base::siphash13(text) >> (8 * i)) & 0xFF));
    return hex(b);
  };
  for (const auto& [id, n] : g.nodes()) {
    if (auto v = n.get_property("id"); v && v->kind() == Value::Kind::String) out[0].emplace_back(hash(v->as_string()), id);
    auto labels = n.labels();
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    for (const auto& l : labels) out[1].emplace_back(hash(l), id);
  }
  for (auto& v : out) std::sort(v.begin(), v.end());
  return out;
}

// Rewrites the id and label indexes of graph tree name `g` as earlier builds wrote them: a
// generated node key by its text.
void rewrite_index_entries_in_full_form(StorageDriver& driver, const std::string& g) {
  for (const char* kind : {"ids_", "labels_"}) {
    auto tree = driver.open_tree(kind + g);
    ASSERT_TRUE(tree);
    std::vector<std::pair<std::string, std::string>> entries;
    size_t generated = 0;
    {
      auto it = (*tree)->iter();
      std::string_view k, v;
      while (*(*it)->next(k, v)) {
        std::string key(k);
        if (v.empty() && k.size() == 17 && k[8] == '\xFE') {
          uint64_t n = 0;
          for (size_t i = 9; i < 17; ++i) n = n << 8 | static_cast<unsigned char>(k[i]);
          key = fmt::format("{}node_{:x}", k.substr(0, 8), n);
          ++generated;
        }
        entries.emplace_back(std::move(key), v);
      }
    }
    EXPECT_GT(generated, 0u) << kind;
    ASSERT_TRUE((*tree)->clear());
    for (const auto& [key, value] : entries) ASSERT_TRUE((*tree)->insert(key, value));
  }
}

// Rewrites the edge label index of graph tree name `g` holding `graph` as earlier builds wrote it:
// per label a chunk under the label's hash and its first edge key, holding its sorted edge keys,
// each as one byte (the lengths of the prefix shared with the key before and of the rest, four bits
// each, or 0xFF and both as 4-byte big-endian numbers) and the rest.
void rewrite_label_chunks_in_full_form(StorageDriver& driver, const std::string& g, const GraphCache& graph) {
  std::map<std::string, std::vector<std::string>> by_label;
  for (const auto& [id, e] : graph.edges()) by_label[std::string(e.label())].emplace_back(id);
  auto tree = driver.open_tree("elabels_" + g);
  ASSERT_TRUE(tree);
  {
    auto it = (*tree)->iter();
    std::string_view k, v;
    ASSERT_TRUE(*(*it)->next(k, v));
    EXPECT_EQ(v.front(), '\x80') << "written in this build's form";
  }
  ASSERT_TRUE((*tree)->clear());
  auto be = [](std::string& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  for (auto& [label, keys] : by_label) {
    std::sort(keys.begin(), keys.end());
    std::string value, prev;
    for (const auto& k : keys) {
      size_t shared = 0;
      while (shared < prev.size() && shared < k.size() && prev[shared] == k[shared]) ++shared;
      const size_t rest = k.size() - shared;
      if (shared < 15 && rest < 15) {
        value.push_back(static_cast<char>(shared << 4 | rest));
      } else {
        value.push_back('\xFF');
        be(value, shared, 4);
        be(value, rest, 4);
      }
      value.append(k.substr(shared));
      prev = k;
    }
    std::string name;
    be(name, base::siphash13(label), 8);
    name += keys.front();
    ASSERT_TRUE((*tree)->insert(name, value));
  }
}

}  // namespace

// A text that is a UTC time to the second as RFC 3339 writes it is kept as its seconds (5 bytes
// for this century's, against 21 as text); anything else that looks like one stays text. Each
// reads back as the text it was.
TEST(StoredRecords, TimeTextsToTheSecondAreKeptAsTheirSeconds) {
  struct Case {
    const char* text;
    bool as_seconds;
  };
  const std::vector<Case> cases = {
      {"2026-06-06T00:30:41Z", true},  {"1970-01-01T00:00:00Z", true},  {"1969-12-31T23:59:59Z", true},
      {"0000-01-01T00:00:00Z", true},  {"9999-12-31T23:59:59Z", true},  {"2024-02-29T12:00:00Z", true},
      {"2000-02-29T00:00:00Z", true},  {"1900-02-29T00:00:00Z", false}, {"2026-12-31T23:59:59Z", true},
      {"2023-02-29T12:00:00Z", false}, {"2026-04-31T00:00:00Z", false}, {"2026-06-06T24:00:00Z", false},
      {"2026-06-06T00:30:60Z", false}, {"2026-13-01T00:00:00Z", false}, {"2026-00-10T00:00:00Z", false},
      {"2026-06-06t00:30:41Z", false}, {"2026-06-06T00:30:41z", false}, {"2026-06-06 00:30:41Z", false},
      {"2026-06-06T00:30:41.5Z", false}, {"+2026-06-06T00:30:41Z", false}, {"2026-06-06T00:30:41+00:00", false},
      {"2026-6-06T00:30:41Z", false},  {"20x6-06-06T00:30:41Z", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Node n = Node::with_labels("n1", {"Event"});
    n.set_property("at", Value::string(c.text));
    std::string out;
    encode_node_record(out, n);
    auto back = decode_node_record("n1", out);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, n);
    // Labels, then the one property: its name, a tag and the value.
    const size_t fixed = 1 + 1 + 1 + 5 + 1 + 1 + 2 + 1;
    ASSERT_EQ(static_cast<unsigned char>(out[fixed - 1]), c.as_seconds ? 6u : 0u) << hex(out);
    if (c.as_seconds) EXPECT_LE(out.size() - fixed, 6u) << hex(out);
    else EXPECT_EQ(out.size() - fixed, 1u + std::string_view(c.text).size()) << hex(out);
  }
  // Seconds past what four digits of year write are no record this writer made: the read reports it.
  Node n = Node::with_labels("n1", {"Event"});
  n.set_property("at", Value::string("9999-12-31T23:59:59Z"));
  std::string out;
  encode_node_record(out, n);
  ASSERT_EQ(out[12], '\x06');
  out.replace(13, std::string::npos, "\xff\xff\xff\xff\xff\x7f");
  EXPECT_FALSE(decode_node_record("n1", out));
}

TEST(StoredRecords, ShortFormReadsBackAsTheFullForm) {
  // Every record's short form turns back into exactly the bytes of its full form: ids at the ends,
  // labels, and values of each kind (numbers by their bits: negative zero, fractions, values past
  // 2^53, infinities and NaN keep their bits).
  const auto ids = id_table();
  const double numbers[] = {0.0, -0.0, 1.0, -1.0, 30.0, 9007199254740992.0, -9007199254740992.0, 9007199254740994.0, 1.5, -2.25,
                            1e300, -1e-300, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 4294967296.0, -4611686018427387904.0};
  PropertyMap plain;
  for (size_t i = 0; i < std::size(numbers); ++i) plain.emplace("n" + std::to_string(i), Value::number(numbers[i]));
  plain.emplace("t", Value::string(""));
  plain.emplace("u", Value::string("caf\xc3\xa9 and more text"));
  plain.emplace("yes", Value::boolean(true));
  plain.emplace("no", Value::boolean(false));
  plain.emplace("nothing", Value::null());
  PropertyMap other = plain;
  other.emplace("when", Value::date_time(zz_test::at("2024-03-05T14:30:00.250Z")));
  const PropertyMap none;
  for (const PropertyMap* props : std::initializer_list<const PropertyMap*>{&plain, &other, &none}) {
    const std::string binary = binary_properties(*props);
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string& id = ids[i];
      const std::string& end = ids[(i + 7) % ids.size()];
      const std::vector<std::string_view> labels = {"L", end};
      std::string short_form, full, buf;
      put_node_record(short_form, id, labels, binary);
      put_full_node_record(full, id, labels, binary);
      EXPECT_EQ(hex(full_record(RecordKind::Node, id, short_form, buf)), hex(full)) << id;
      EXPECT_LE(short_form.size(), full.size());
      // For a reader of labels alone, tagged properties read as none; binary ones stay.
      std::string labels_only;
      const bool tagged = (id.size() & 0xFF) < 0xFE && props != &other;
      put_full_node_record(labels_only, id, labels, tagged ? binary_properties({}) : binary);
      EXPECT_EQ(hex(full_record(RecordKind::Node, id, short_form, buf, false)), hex(labels_only)) << id;
      // A record cut short is no short-form record: the full-form reader gets it as it is and
      // reports it, whichever reader asks.
      const std::string cut = short_form.substr(0, short_form.size() - 1);
      if (tagged && props != &none) {
        for (bool with_properties : {true, false})
          EXPECT_EQ(full_record(RecordKind::Node, id, cut, buf, with_properties).data(), cut.data()) << id;
      }
      short_form.clear();
      full.clear();
      put_edge_record(short_form, id, "R", id, end, binary);
      put_full_edge_record(full, id, "R", id, end, binary);
      EXPECT_EQ(hex(full_record(RecordKind::Edge, id, short_form, buf)), hex(full)) << id << " -> " << end;
      // A full-form record is read as it is.
      EXPECT_EQ(full_record(RecordKind::Edge, id, full, buf).data(), full.data());
    }
  }
  // A plain record's short form carries no id and packs a generated end into nine bytes.
  std::string a, b;
  put_edge_record(a, "edge_1234567890abcdef", "R", "node_1234567890abcdef", "node_fedcba0987654321", binary_properties({}));
  put_full_edge_record(b, "edge_1234567890abcdef", "R", "node_1234567890abcdef", "node_fedcba0987654321", binary_properties({}));
  EXPECT_EQ(a.size(), 1u + 2u + 9u + 9u + 1u);
  EXPECT_EQ(b.size(), 4 * 8u + 21u + 1u + 21u + 21u + 8u);
}

TEST_P(AdapterConformance, IdsReadBackExactlyAsWritten) {
  const GraphCache g = id_table_graph();
  // Through a whole save and through a write of the touched records, as statements write.
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, g, "/whole"));
  std::vector<std::string> node_ids = node_order(g), edge_ids = edge_order(g);
  std::sort(node_ids.begin(), node_ids.end());
  std::sort(edge_ids.begin(), edge_ids.end());
  ASSERT_TRUE(adapter.save_graph_changes(*driver, GraphCache(), g, "/changes", node_ids, edge_ids));
  for (const char* path : {"/whole", "/changes"}) {
    auto back = adapter.load_graph_by_path(*driver, path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, g) << path;
    std::vector<std::string> got = node_order(*back), got_edges = edge_order(*back);
    std::sort(got.begin(), got.end());
    std::sort(got_edges.begin(), got_edges.end());
    EXPECT_EQ(got, node_ids) << path;
    EXPECT_EQ(got_edges, edge_ids) << path;
    for (const auto& id : id_table()) {
      auto e = back->get_edge(id);
      if (!e) continue;
      const Edge want = *g.get_edge(id);
      EXPECT_EQ(e->to_edge().from_node, want.from_node) << id;
      EXPECT_EQ(e->to_edge().to_node, want.to_node) << id;
      auto one = adapter.load_nodes_with_id(*driver, path, id);
      ASSERT_TRUE(one && *one) << id;
      ASSERT_TRUE((*one)->get_node(id)) << id;
      EXPECT_EQ((*one)->get_node(id)->get_property("id"), Value::string(id));
    }
  }
}

TEST_P(AdapterConformance, StoresInTheFullFormReadAsTheyWereWritten) {
  // One graph stored as this build writes it, the same graph with every record in the full form
  // earlier builds wrote: every read gives the same elements in the same order.
  GraphCache g = id_table_graph();
  GraphCache more = sample_graph("1", 40);
  for (const auto& [id, n] : more.nodes()) ASSERT_TRUE(g.add_node(n.to_node()));
  for (const auto& [id, e] : more.edges()) ASSERT_TRUE(g.add_edge(e.to_edge()));
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, g, "/now"));
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, g, "/before"));
  rewrite_in_full_form(*driver, "before");
  rewrite_label_chunks_in_full_form(*driver, "before", g);
  rewrite_index_entries_in_full_form(*driver, "before");
  const bool disk = std::string_view(GetParam().name) == "disk";
  if (disk) {
    // The damaged-store checks at open accept the full form.
    driver.reset();
    driver = GetParam().make(dir.path() / "db");
    ASSERT_TRUE(driver);
  }
  auto same = [&](const GraphCache& a, const GraphCache& b, const char* what) {
    EXPECT_EQ(a, b) << what;
    // A walk of the memory driver's trees is in no fixed order.
    if (!disk) return;
    EXPECT_EQ(node_order(a), node_order(b)) << what;
    EXPECT_EQ(edge_order(a), edge_order(b)) << what;
  };
  auto now = adapter.load_graph_by_path(*driver, "/now");
  auto before = adapter.load_graph_by_path(*driver, "/before");
  ASSERT_TRUE(now && before);
  EXPECT_EQ(*now, g);
  same(*before, *now, "whole load");
  for (bool with_properties : {true, false}) {
    auto a = adapter.load_all_nodes(*driver, "/before", with_properties);
    auto b = adapter.load_all_nodes(*driver, "/now", with_properties);
    ASSERT_TRUE(a && *a && b && *b);
    same(**a, **b, "every node");
  }
  auto by_label_a = adapter.load_nodes_with_labels(*driver, "/before", {"B"});
  auto by_label_b = adapter.load_nodes_with_labels(*driver, "/now", {"B"});
  ASSERT_TRUE(by_label_a && *by_label_a && by_label_b && *by_label_b);
  same(**by_label_a, **by_label_b, "by label");
  auto edges_a = adapter.load_edges_with_labels(*driver, "/before", {"R"});
  auto edges_b = adapter.load_edges_with_labels(*driver, "/now", {"R"});
  ASSERT_TRUE(edges_a && *edges_a && edges_b && *edges_b);
  same(**edges_a, **edges_b, "by edge label");
  EXPECT_GT((*edges_a)->edge_count(), 5u);
  auto ends_a = adapter.load_edge_ends(*driver, "/before");
  auto ends_b = adapter.load_edge_ends(*driver, "/now");
  ASSERT_TRUE(ends_a && *ends_a && ends_b && *ends_b);
  for (const auto& id : {std::string("node_1f"), std::string("node_00"), std::string(255, 'b'), std::string("a")}) {
    auto a = adapter.load_around_id(*driver, "/before", id, **ends_a);
    auto b = adapter.load_around_id(*driver, "/now", id, **ends_b);
    ASSERT_TRUE(a && *a && b && *b) << id;
    same(**a, **b, "around an id");
    EXPECT_GT((*a)->edge_count(), 0u) << id;
  }

  // A change to the stored graph writes its records in this build's form beside the full-form ones,
  // and the mixed trees read as the graph.
  GraphCache changed = *before;
  auto renewed = changed.remove_node("node_1f");
  ASSERT_TRUE(renewed);
  renewed->set_property("i", Value::number(-3));
  renewed->set_property("id", Value::string("other"));
  renewed->labels = {"A"};
  ASSERT_TRUE(changed.add_node(*renewed));
  ASSERT_TRUE(changed.remove_node("node_0"));
  ASSERT_TRUE(changed.remove_edge("node_1"));
  ASSERT_TRUE(changed.add_node(Node::with_labels("node_abc", {"A"})));
  ASSERT_TRUE(changed.add_edge(Edge("edge_abc", "node_abc", "node_00", "R")));
  std::vector<std::string> nodes{"node_0", "node_1f", "node_abc"}, edges{"edge_abc", "node_0", "node_1", "node_1f"};
  ASSERT_TRUE(adapter.save_graph_changes(*driver, *before, changed, "/before", nodes, edges));
  auto reread = adapter.load_graph_by_path(*driver, "/before");
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, changed);
  auto around = adapter.load_around_id(*driver, "/before", "node_00", **adapter.load_edge_ends(*driver, "/before"));
  ASSERT_TRUE(around && *around);
  EXPECT_TRUE((*around)->get_edge("edge_abc"));
  // The node indexes hold exactly the entries of the changed graph: those of earlier builds that
  // named a moved node are gone.
  const auto want_entries = expected_entries(changed);
  EXPECT_EQ(index_entries(*driver, "ids_before"), want_entries[0]);
  EXPECT_EQ(index_entries(*driver, "labels_before"), want_entries[1]);
  EXPECT_EQ(index_entries(*driver, "ids_now"), expected_entries(g)[0]);
  // The label index lists exactly the edges of each label, through the chunks it rewrote and the
  // ones it kept.
  for (const char* label : {"R", "S", "LIVES_IN"}) {
    auto listed = adapter.load_edges_with_labels(*driver, "/before", {label});
    ASSERT_TRUE(listed && *listed) << label;
    std::vector<std::string> got, want;
    for (const auto& [id, e] : (*listed)->edges())
      if (e.label() == label) got.emplace_back(id);
    for (const auto& [id, e] : changed.edges())
      if (e.label() == label) want.emplace_back(id);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << label;
  }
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
  EXPECT_EQ(r.error().display(), "Conflict: Graph '/g' was changed by another session; read it again before saving");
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

// Saves graph /g in a store in `dir`: nodes p0, p1, ... with their `id` property and, when
// `text_bytes` is not 0, a text of that many letters; with `chained`, an edge from each to the one
// before it.
void save_numbered_nodes(const std::filesystem::path& dir, size_t n, size_t text_bytes, bool chained) {
  auto m = *StorageManager::init_disk_only(dir, StorageType::Disk);
  GraphCache g;
  for (size_t i = 0; i < n; ++i) {
    const std::string id = "p" + std::to_string(i);
    Node node(id);
    node.set_property("id", Value::string(id));
    if (text_bytes) node.set_property("text", Value::string(std::string(text_bytes, static_cast<char>('a' + i % 26))));
    ASSERT_TRUE(g.add_node(std::move(node)));
    if (chained && i) {
      ASSERT_TRUE(g.add_edge(Edge("k" + std::to_string(i), id, "p" + std::to_string(i - 1), "KNOWS")));
    }
  }
  ASSERT_TRUE(m->save_graph("/g", std::move(g)));
}

// The whole graph read on a thread of its own: calls that need it while it is being read wait for
// that read and get all of it (one read, whoever asked); a read of one node by id does not wait.
TEST(StorageManagerDisk, CallsDuringTheBackgroundReadWaitForItAndGetTheWholeGraph) {
  testing_support::TempDir dir;
  constexpr size_t kNodes = 200;
  save_numbered_nodes(dir.path(), kNodes, 0, true);
  auto m = *StorageManager::init_disk_only(dir.path(), StorageType::Disk);
  std::latch holding(1), release(1);
  m->load_in_background("/g", [&] {
    holding.count_down();
    release.wait();
  });
  holding.wait();
  auto one = m->get_graph_for_id("/g", "p5");
  ASSERT_TRUE(one && *one);
  EXPECT_TRUE((*one)->contains_node("p5"));
  std::vector<size_t> nodes(4), edges(4);
  std::vector<std::thread> calls;
  for (size_t i = 0; i < nodes.size(); ++i)
    calls.emplace_back([&, i] {
      auto g = m->get_graph_snapshot("/g");
      if (!g || !*g) return;
      nodes[i] = (*g)->node_count();
      edges[i] = (*g)->edge_count();
    });
  release.count_down();
  for (auto& c : calls) c.join();
  EXPECT_EQ(nodes, std::vector<size_t>(4, kNodes));
  EXPECT_EQ(edges, std::vector<size_t>(4, kNodes - 1));
  EXPECT_EQ(m->graph_loads(), 1u);
  m->wait_for_background_load();
  EXPECT_EQ(m->graph_loads(), 1u);
}

// KiB of this process's resident memory in its mappings of `file` (from /proc/self/smaps).
size_t resident_kib_of(const std::filesystem::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in = false;
  size_t kib = 0;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') < line.find(':')) {
      in = line.size() >= file.string().size() && line.compare(line.size() - file.string().size(), std::string::npos, file.string()) == 0;
    } else if (in && line.rfind("Rss:", 0) == 0) {
      kib += std::stoul(line.substr(4));
    }
  }
  return kib;
}

// Once the whole graph is read into memory, the store's pages that the read mapped in no longer
// count in the process's memory; the graph and later reads are whole all the same.
TEST(StorageManagerDisk, TheWholeGraphReadLeavesNoPagesOfTheStoreResident) {
  testing_support::TempDir dir;
  constexpr size_t kNodes = 2000;
  save_numbered_nodes(dir.path(), kNodes, 400, false);
  auto m = *StorageManager::init_disk_only(dir.path(), StorageType::Disk);
  const auto file = std::filesystem::canonical(dir.path()) / "data.mdb";
  auto whole = m->get_graph_snapshot("/g");
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->node_count(), kNodes);
  // The records take about 1 MiB of pages.
  EXPECT_LT(resident_kib_of(file), 64u);
  ASSERT_TRUE(m->clear_cache());
  auto again = m->get_graph_snapshot("/g");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->node_count(), kNodes);
  EXPECT_EQ((*again)->get_node("p7")->get_property("text")->as_string(), std::string(400, 'h'));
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
