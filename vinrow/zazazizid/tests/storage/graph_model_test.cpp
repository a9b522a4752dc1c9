// The graph against a plain reference model: random operation sequences must give the same
// elements, values, errors and orders; copies, saves and loads must keep them.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

#include "test_util.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/storage/data_adapter.hpp"
#include "zazazizid/storage/persistent/disk.hpp"
#include "zazazizid/storage/persistent/memory.hpp"

namespace storage_test {

using namespace zazazizid;
using namespace zazazizid::storage;

namespace {

// The rules written the obvious way over vectors kept in insertion order.
struct Model {
  std::vector<Node> nodes;
  std::vector<Edge> edges;

  const Node* node(std::string_view id) const {
    for (const auto& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  const Edge* edge(std::string_view id) const {
    for (const auto& e : edges)
      if (e.id == id) return &e;
    return nullptr;
  }
  GraphResult<void> add_node(const Node& n) {
    if (node(n.id)) return std::unexpected(GraphError::node_already_exists(n.id));
    nodes.push_back(n);
    return {};
  }
  GraphResult<void> add_edge(const Edge& e) {
    if (edge(e.id)) return std::unexpected(GraphError::edge_already_exists(e.id));
    if (!node(e.from_node) || !node(e.to_node)) return std::unexpected(GraphError::invalid_edge(e.from_node, e.to_node));
    for (const auto& o : edges)
      if (o.from_node == e.from_node && o.to_node == e.to_node && o.label == e.label && o.properties == e.properties)
        return std::unexpected(GraphError::edge_already_exists("Relationship already exists: (" + e.from_node + ") -[" + e.label + "]-> (" + e.to_node + ")"));
    edges.push_back(e);
    return {};
  }
  GraphResult<Edge> remove_edge(std::string_view id) {
    for (size_t i = 0; i < edges.size(); ++i)
      if (edges[i].id == id) {
        Edge e = edges[i];
        edges.erase(edges.begin() + static_cast<ptrdiff_t>(i));
        return e;
      }
    return std::unexpected(GraphError::edge_not_found(std::string(id)));
  }
  GraphResult<Node> remove_node(std::string_view id) {
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].id == id) {
        Node n = nodes[i];
        std::erase_if(edges, [&](const Edge& e) { return e.from_node == id || e.to_node == id; });
        nodes.erase(nodes.begin() + static_cast<ptrdiff_t>(i));
        return n;
      }
    return std::unexpected(GraphError::node_not_found(std::string(id)));
  }
  std::vector<std::string> nodes_by_label(std::string_view l) const {
    std::vector<std::string> out;
    for (const auto& n : nodes)
      for (const auto& x : n.labels)
        if (x == l) out.push_back(n.id);
    return out;
  }
  std::vector<std::string> edges_where(const std::function<bool(const Edge&)>& f) const {
    std::vector<std::string> out;
    for (const auto& e : edges)
      if (f(e)) out.push_back(e.id);
    return out;
  }
};

template <class R>
std::vector<std::string> ids(const std::vector<R>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.emplace_back(r.id());
  return out;
}

const char* const kLabels[] = {"Person", "City", "Topic"};
const char* const kKeys[] = {"age", "name", "tags", "when", "w"};

Value random_value(std::mt19937& rng, int depth = 0) {
  switch (rng() % (depth > 1 ? 5 : 7)) {
    case 0: return Value::number(static_cast<double>(rng() % 4));
    case 1: return Value::string(rng() % 2 ? "short" : std::string(40, 'x'));
    case 2: return Value::boolean(rng() % 2 == 0);
    case 3: return Value::null();
    case 4: return Value::date_time(zz_test::at("2024-03-05T14:30:00.250Z"));
    case 5: return Value::list({random_value(rng, depth + 1), random_value(rng, depth + 1)});
    default: return Value::vector({1.5f, -0.0f});
  }
}

PropertyMap random_props(std::mt19937& rng) {
  PropertyMap m;
  for (unsigned i = rng() % 3; i > 0; --i) m[kKeys[rng() % 5]] = random_value(rng);
  return m;
}

void expect_same(const GraphCache& g, const Model& m, bool orders) {
  ASSERT_EQ(g.node_count(), m.nodes.size());
  ASSERT_EQ(g.edge_count(), m.edges.size());
  std::vector<Node> got_nodes = *g.get_all_nodes_owned();
  std::vector<Edge> got_edges = *g.get_all_edges_owned();
  std::vector<Node> want_nodes = m.nodes;
  std::vector<Edge> want_edges = m.edges;
  if (!orders) {
    auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
    std::sort(got_nodes.begin(), got_nodes.end(), by_id);
    std::sort(want_nodes.begin(), want_nodes.end(), by_id);
    std::sort(got_edges.begin(), got_edges.end(), by_id);
    std::sort(want_edges.begin(), want_edges.end(), by_id);
  }
  ASSERT_EQ(got_nodes, want_nodes);
  ASSERT_EQ(got_edges, want_edges);
  size_t node_labels = 0, edge_labels = 0;
  for (const char* l : kLabels) {
    auto want = m.nodes_by_label(l);
    node_labels += !want.empty();
    auto got = ids(g.get_nodes_by_label(l));
    auto want_e = m.edges_where([&](const Edge& e) { return e.label == l; });
    edge_labels += !want_e.empty();
    auto got_e = ids(g.get_edges_by_label(l));
    if (!orders) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      std::sort(got_e.begin(), got_e.end());
      std::sort(want_e.begin(), want_e.end());
    }
    EXPECT_EQ(got, want) << l;
    EXPECT_EQ(got_e, want_e) << l;
  }
  EXPECT_EQ(g.node_label_count(), node_labels);
  EXPECT_EQ(g.edge_label_count(), edge_labels);
  for (const auto& n : m.nodes) {
    auto ref = g.get_node(n.id);
    ASSERT_TRUE(ref);
    for (const char* k : kKeys) {
      const Value* want = n.get_property(k);
      EXPECT_EQ(ref->has_property(k), want != nullptr);
      EXPECT_EQ(ref->get_property(k), want ? std::optional<Value>(*want) : std::nullopt);
    }
    if (!orders) continue;
    EXPECT_EQ(ids(g.get_outgoing_edges(n.id)), m.edges_where([&](const Edge& e) { return e.from_node == n.id; }));
    EXPECT_EQ(ids(g.get_incoming_edges(n.id)), m.edges_where([&](const Edge& e) { return e.to_node == n.id; }));
  }
  for (const auto& e : m.edges) {
    auto ref = g.get_edge(e.id);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->from_node(), e.from_node);
    EXPECT_EQ(ref->to_node(), e.to_node);
    // Saved byte for byte as the plain value's record.
    std::string got, want;
    g.encode_edge_record(got, *ref);
    encode_edge_record(want, e);
    EXPECT_EQ(got, want);
  }
  for (const auto& n : m.nodes) {
    std::string got, want;
    g.encode_node_record(got, *g.get_node(n.id));
    encode_node_record(want, n);
    EXPECT_EQ(got, want);
  }
}

// Both succeeded with equal values, or both failed with the same error.
template <class T>
void expect_same_outcome(const GraphResult<T>& a, const GraphResult<T>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) {
    EXPECT_EQ(a.error(), b.error());
  } else if constexpr (!std::is_void_v<T>) {
    EXPECT_EQ(*a, *b);
  }
}

// One random step on both, `nodes` node ids and `edges` edge ids to pick from; a tenth of the
// steps check a copy whole when `copies`, and else make none. With `ranked` every node made has a
// number under "rank".
void random_step(std::mt19937& rng, GraphCache& g, Model& m, unsigned nodes, unsigned edges, bool copies = true, bool ranked = false) {
  const std::string n1 = std::string("n").append(std::to_string(rng() % nodes));
  const std::string n2 = std::string("n").append(std::to_string(rng() % nodes));
  switch (rng() % 10) {
    case 0:
    case 1:
    case 2: {
      Node n(n1);
      for (unsigned i = rng() % 3; i > 0; --i) n.labels.push_back(kLabels[rng() % 3]);  // repeats kept
      n.properties = random_props(rng);
      if (ranked) n.properties["rank"] = Value::number(static_cast<double>(rng() % 50));
      expect_same_outcome(g.add_node(n), m.add_node(n));
      break;
    }
    case 3:
    case 4:
    case 5:
    case 6: {
      Edge e(std::string("e").append(std::to_string(rng() % edges)), n1, rng() % 5 ? n2 : n1, kLabels[rng() % 3]);
      if (rng() % 2) e.properties = random_props(rng);
      expect_same_outcome(g.add_edge(e), m.add_edge(e));
      break;
    }
    case 7: {
      const std::string id = std::string("e").append(std::to_string(rng() % edges));
      expect_same_outcome(g.remove_edge(id), m.remove_edge(id));
      break;
    }
    case 8: expect_same_outcome(g.remove_node(n1), m.remove_node(n1)); break;
    default: {
      if (!copies) break;
      // Copies and moves carry everything, and stay apart from their source.
      GraphCache copy = g;
      expect_same(copy, m, true);
      (void)copy.add_node(Node("only-in-copy"));
      EXPECT_FALSE(g.contains_node("only-in-copy"));
      GraphCache moved = std::move(copy);
      EXPECT_EQ(copy.node_count(), 0u);
      EXPECT_TRUE(moved.contains_node("only-in-copy"));
    }
  }
}

// The label's nodes whose `property` is a number, by that number then as the graph added them,
// as the graph's ordered index gives them.
void expect_numbers_in_order(const GraphCache& g, const Model& m, const char* label, const char* property) {
  const Value low = Value::number(-1);
  const auto got = ids(g.find_nodes_in_range(label, property, {&low, false}, {}).nodes);
  std::vector<std::pair<double, std::string>> want;
  for (const auto& n : m.nodes)
    for (const auto& l : n.labels)
      if (const Value* v = n.get_property(property); l == label && v && v->kind() == Value::Kind::Number) want.emplace_back(v->as_number(), n.id);
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> want_ids;
  for (const auto& [x, id] : want) want_ids.push_back(id);
  EXPECT_EQ(got, want_ids) << label << "." << property;
}

}  // namespace

TEST(GraphModel, RandomOperationSequencesMatchTheModel) {
  // The in-memory driver serves the same record bytes as the disk one, without a sync per save.
  testing_support::TempDir dir;
  auto driver = std::move(*persistent::MemoryStorageDriver::open(dir.path() / "db"));
  DataAdapter adapter;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    GraphCache g;
    Model m;
    for (int step = 0; step < 120; ++step) {
      random_step(rng, g, m, 10, 30);
      if (HasFailure()) FAIL() << "seed " << seed << " step " << step;
    }
    expect_same(g, m, true);
    // Saved and loaded: the same elements, read back in key order.
    ASSERT_TRUE(adapter.save_graph_by_path(*driver, g, "/model"));
    auto back = adapter.load_graph_by_path(*driver, "/model");
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == g);
    expect_same(*back, m, false);
    if (HasFailure()) FAIL() << "seed " << seed;
  }
}

// The same with hundreds of elements under each label, so that removals leave entries in the
// labels' lists until the lists drop them together: every read, count and copy between those
// moments, and the ordered index made from such a list, as the model has them.
TEST(GraphModel, RandomOperationSequencesOverLongLabelListsMatchTheModel) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    GraphCache g;
    Model m;
    for (int step = 0; step < 6000; ++step) {
      random_step(rng, g, m, 400, 1500, false, true);
      if (step % 997 == 0) {
        expect_same(g, m, true);
        expect_same(GraphCache(g), m, true);
        // Each check makes one more label's ordered index (from its list as it stands, removed
        // entries and all) and reads those made before, kept up to date since.
        for (int k = 0; k <= step / 997 && k < 6; ++k) expect_numbers_in_order(g, m, kLabels[k % 3], k < 3 ? "rank" : "age");
      }
      if (HasFailure()) FAIL() << "seed " << seed << " step " << step;
    }
    expect_same(g, m, true);
    if (HasFailure()) FAIL() << "seed " << seed;
  }
}

TEST(GraphModel, LargePropertyMapsAndOddRecords) {
  Node big("big");
  for (int i = 0; i < 3000; ++i) big.set_property(std::string("k").append(std::to_string(i)), Value::number(i));
  big.set_property("text", Value::string(std::string(200000, 'z')));
  GraphCache g;
  ASSERT_TRUE(g.add_node(big));
  auto ref = g.get_node("big");
  EXPECT_EQ(ref->property_count(), 3001u);
  EXPECT_EQ(ref->get_property("k2999"), Value::number(2999));
  EXPECT_EQ(ref->get_property("text")->as_string().size(), 200000u);
  EXPECT_FALSE(ref->get_property("k3000"));
  EXPECT_EQ(ref->to_node(), big);

  // A stored record with keys out of order and a repeated key reads as the full decoder reads it
  // (the later value wins) and is written back in order.
  std::string rec;
  Encoder e(rec);
  e.text("odd");
  e.count(0);
  e.count(3);
  for (auto [k, v] : {std::pair{"b", 1.0}, std::pair{"a", 2.0}, std::pair{"b", 3.0}}) {
    e.text(k);
    Value::number(v).encode(e);
  }
  ASSERT_FALSE(g.add_node_record(rec));  // not the regular form
  auto full = decode_node_record("odd", rec);
  ASSERT_TRUE(full);
  ASSERT_TRUE(g.add_node(*full));
  EXPECT_EQ(g.get_node("odd")->get_property("b"), Value::number(3));
  std::string out;
  g.encode_node_record(out, *g.get_node("odd"));
  std::string want;
  encode_node_record(want, *full);
  EXPECT_EQ(out, want);

  // A fixed offset with seconds, which the stored form keeps in whole minutes, reads back exactly
  // from the graph and its copies; its saved record is the plain value's.
  Node lmt("lmt");
  lmt.set_property("at", Value::date_time_fixed(zz_test::at("1890-01-01T00:00:00Z"), 5 * 3600 + 21 * 60 + 10));
  ASSERT_TRUE(g.add_node(lmt));
  const GraphCache g2 = g;
  EXPECT_EQ(g2.get_node("lmt")->get_property("at")->as_fixed().offset_seconds, 5 * 3600 + 21 * 60 + 10);
  EXPECT_EQ(g2.get_node("lmt")->to_node().properties.at("at").display(), lmt.properties.at("at").display());
  out.clear();
  want.clear();
  g.encode_node_record(out, *g.get_node("lmt"));
  encode_node_record(want, lmt);
  EXPECT_EQ(out, want);

  // A copy of a graph that is mostly removed records is rebuilt from the live ones, keeping the
  // content and every order.
  GraphCache holes;
  auto name = [](char c, int i) { return std::string(1, c).append(std::to_string(i)); };
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(holes.add_node(Node::with_labels(name('h', i), {"H"})));
  for (int i = 1; i < 3000; ++i) ASSERT_TRUE(holes.add_edge(Edge(name('x', i), name('h', i), "h0", "L")));
  for (int i = 1; i < 3000; ++i)
    if (i % 10 != 0 && !holes.remove_node(name('h', i))) FAIL();
  const GraphCache compact = holes;
  EXPECT_TRUE(compact == holes);
  EXPECT_EQ(ids(compact.get_all_nodes()), ids(holes.get_all_nodes()));
  EXPECT_EQ(ids(compact.get_nodes_by_label("H")), ids(holes.get_nodes_by_label("H")));
  EXPECT_EQ(ids(compact.get_incoming_edges("h0")), ids(holes.get_incoming_edges("h0")));
  EXPECT_LT(compact.memory_use().used, holes.memory_use().used);
}

TEST(GraphModel, EmptyGraphs) {
  testing_support::TempDir dir;
  auto driver = std::move(*persistent::DiskStorageDriver::open(dir.path() / "db"));
  DataAdapter adapter;
  GraphCache g;
  EXPECT_EQ(g.nodes().begin(), g.nodes().end());
  EXPECT_TRUE(g.get_all_edges().empty());
  EXPECT_FALSE(g.get_node(""));
  EXPECT_TRUE(g.get_nodes_by_label("Person").empty());
  GraphCache copy = g;
  EXPECT_TRUE(copy == g);
  ASSERT_TRUE(adapter.save_graph_by_path(*driver, g, "/empty"));
  auto back = adapter.load_graph_by_path(*driver, "/empty");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->node_count(), 0u);
  // Emptied by removals, a graph takes new elements as a fresh one does.
  ASSERT_TRUE(g.add_node(Node::with_labels("a", {"Person"})));
  ASSERT_TRUE(g.add_edge(Edge("l", "a", "a", "SELF")));
  ASSERT_TRUE(g.remove_node("a"));
  EXPECT_EQ(g.node_label_count() + g.edge_label_count(), 0u);
  EXPECT_TRUE(g == GraphCache());
  ASSERT_TRUE(g.add_node(Node("b")));
  EXPECT_EQ(ids(g.get_all_nodes()), std::vector<std::string>{"b"});
}

}  // namespace storage_test
