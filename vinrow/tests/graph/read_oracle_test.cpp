// The LifeMap data and search read the published graph directly; here they are checked against the
// same answers assembled from plain statements, on a generated graph full of awkward records: nodes
// with two labels, foreign first labels, shared and non-text ids, missing fields, edges sharing ids
// and stamps, deleted and re-inserted nodes.
#include <fmt/core.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "base/text.hpp"
#include "fixture.hpp"
#include "vinrow/edges.hpp"
#include "vinrow/gql.hpp"
#include "vinrow/nodes.hpp"
#include "vinrow/search.hpp"

namespace vinrow {
namespace {

using testing::LifeGraph;
using testing::ok;
using zazazizid::Value;

const zazazizid::Node* node_in(const zazazizid::executor::Row& row) {
  const Value* v = row.get_value("n");
  return v && v->kind() == Value::Kind::Node ? &v->as_node() : nullptr;
}

bool first_is_kind(const zazazizid::Node& n) {
  for (auto k : {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT"})
    if (!n.labels.empty() && n.labels.front() == k) return true;
  return false;
}

std::string text_of(const zazazizid::Node& n, std::string_view name) {
  const Value* v = n.get_property(name);
  return v && v->kind() == Value::Kind::String ? v->as_string() : std::string();
}

// The LifeMap data from the statements it stands for.
LifeMapData lifemap_by_statements(const Graph& g) {
  LifeMapData data;
  std::unordered_set<std::string> node_ids, edge_ids;
  std::unordered_map<std::string, std::string> ends;  // storage id -> the id an edge end reads as
  auto nodes = ok(g.query("MATCH (n) WHERE labels(n)[0] IN ['CATEGORY', 'ACTION', 'ENTITY', 'EVENT', 'CONDITION', 'CONCEPT'] RETURN n"));
  for (const auto& row : nodes.rows) {
    const auto* n = node_in(row);
    if (!n || !first_is_kind(*n)) continue;
    const Value* id = n->get_property("id");
    if (!id) ends.emplace(n->id, n->id);
    else if (id->kind() == Value::Kind::String) ends.emplace(n->id, id->as_string());
    if (auto node = node_from_storage(*n); node && node_ids.insert(node->id()).second) data.nodes.push_back(std::move(*node));
  }
  for (auto kind : {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT"}) {
    auto edges = ok(g.query(fmt::format("MATCH (a:{})-[e]->() RETURN e", kind)));
    for (const auto& row : edges.rows) {
      const zazazizid::Edge& e = row.get_value("e")->as_edge();
      const auto from = ends.find(e.from_node), to = ends.find(e.to_node);
      if (from == ends.end() || to == ends.end()) continue;
      if (auto edge = typed_edge(e, from->second, to->second); edge && edge_ids.insert(edge->id()).second)
        data.edges.push_back(std::move(*edge));
    }
  }
  std::stable_sort(data.nodes.begin(), data.nodes.end(), [](const TypedNode& a, const TypedNode& b) {
    if (const int c = a.name().compare(b.name()); c != 0) return c < 0;
    return a.id() < b.id();
  });
  std::stable_sort(data.edges.begin(), data.edges.end(), [](const TypedEdge& a, const TypedEdge& b) { return a.created_at() > b.created_at(); });
  return data;
}

// Search hits from one statement over every node.
std::vector<SearchHit> search_by_statement(const Graph& g, const std::string& needle, size_t limit) {
  auto all = ok(g.query("MATCH (n) RETURN n"));
  std::vector<SearchHit> hits, entry_hits;
  for (const auto& row : all.rows) {
    const auto* n = node_in(row);
    if (!n) continue;
    auto score = [&](std::string_view a, std::string_view b) {
      const std::string ta = text_of(*n, a), tb = text_of(*n, b);
      const std::string_view texts[] = {ta, tb};
      return search::best_score(texts, needle);
    };
    if (first_is_kind(*n))
      if (auto s = score("name", "description"))
        if (auto node = node_from_storage(*n)) hits.push_back({std::move(*node), *s});
    if (n->has_label("ENTRY"))
      if (auto s = score("title", "content"))
        if (auto entry = entry_from_node(*n)) entry_hits.push_back({TypedNode(std::move(*entry)), *s});
  }
  hits.insert(hits.end(), entry_hits.begin(), entry_hits.end());
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& x, const SearchHit& y) {
    if (x.score != y.score) return x.score > y.score;
    if (x.node.kind().as_str() != y.node.kind().as_str()) return x.node.kind().as_str() < y.node.kind().as_str();
    return x.node.id() < y.node.id();
  });
  if (hits.size() > limit) hits.erase(hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end());
  return hits;
}

// The listing of typed nodes from the statement it stands for (filters already known to be allowed).
std::vector<TypedNode> nodes_by_statement(const Graph& g, std::optional<NodeType> kind, const nlohmann::json& filters) {
  std::string where = kind ? fmt::format("labels(n)[0] = '{}'", kind->label())
                           : std::string("labels(n)[0] IN ['CATEGORY', 'ACTION', 'ENTITY', 'EVENT', 'CONDITION', 'CONCEPT']");
  gql::Params p;
  for (auto it = filters.begin(); it != filters.end(); ++it)
    where += fmt::format(" AND n.{} = {}", it.key(), it.key() == "phase" ? p.add(Value::number(it->get<int>())) : p.add_json(*it));
  auto r = ok(g.query("MATCH (n) WHERE " + where + " RETURN n ORDER BY n.name", p.take()));
  std::unordered_set<std::string> seen;
  std::vector<TypedNode> out;
  for (const auto& row : r.rows)
    if (const auto* n = node_in(row))
      if (auto node = node_from_storage(*n); node && seen.insert(node->id()).second) out.push_back(std::move(*node));
  std::stable_sort(out.begin(), out.end(), [](const TypedNode& a, const TypedNode& b) {
    if (int c = a.name().compare(b.name()); c != 0) return c < 0;
    return a.id() < b.id();
  });
  return out;
}

// About 240 nodes and 700 edges, drawn from a fixed seed.
void generate(LifeGraph& t) {
  std::mt19937 rng(20261217);
  const char* labels[] = {"ACTION", "ENTITY", "CATEGORY", "EVENT", "CONDITION", "CONCEPT", "ENTRY", "MOVE", "ACTION:CONCEPT", "FOREIGN:ACTION", "ENTRY:NOTE"};
  const char* words[] = {"Ship", "boat", "reship", "SHIPYARD", "dock", "", "  ship  "};
  const char* stamps[] = {"2025-01-01T00:00:00+00:00", "2025-06-01T00:00:00+00:00", "", "2024-12-31T23:59:59+00:00"};
  const char* edge_labels[] = {"HAS", "NEEDS", "IMPACTS", "DYNAMIC", "ABOUT", "MAKES", "FOR", "OTHER"};
  auto pick = [&](auto& arr) { return arr[rng() % std::size(arr)]; };
  const int n = 240;
  for (int block = 0; block < n; block += 40) {
    std::string text = "INSERT ";
    for (int i = block; i < block + 40; ++i) {
      std::string props;
      const int shape = static_cast<int>(rng() % 10);
      if (shape == 0) props = "id: 7";                                   // an id that is no text
      else if (shape == 1) props = fmt::format("id: 'n{}'", i % 17);     // an id shared with others
      else if (shape != 2) props = fmt::format("id: 'n{}'", i);          // shape 2: no id property at all
      auto add = [&](std::string_view key, std::string value) {
        if (!props.empty()) props += ", ";
        props += fmt::format("{}: '{}'", key, value);
      };
      add("name", fmt::format("{} {}", pick(words), i % 5));
      if (rng() % 3 == 0) add("description", pick(words));
      add("title", fmt::format("{} log", pick(words)));
      add("content", pick(words));
      add("entry_type", "note");
      add("created_at", pick(stamps));
      if (rng() % 8) add("updated_at", pick(stamps));
      if (rng() % 4 == 0) props += fmt::format(", phase: {}", rng() % 3);
      text += fmt::format("{}(v{}:{} {{{}}})", i == block ? "" : ", ", i, pick(labels), props);
    }
    for (int k = 0; k < 120; ++k) {
      const int a = block + static_cast<int>(rng() % 40), b = block + static_cast<int>(rng() % 40);
      text += fmt::format(", (v{})-[:`{}` {{id: 'e{}', created_at: '{}', weight: {}}}]->(v{})", a, pick(edge_labels), (block + k) % 150,
                          pick(stamps), static_cast<int>(rng() % 5), b);
    }
    ok(t.g.query(text));
    // Some nodes leave and new ones take their place.
    ok(t.g.query(fmt::format("MATCH (n) WHERE n.name = 'dock {}' DETACH DELETE n", block % 5)));
  }
}

TEST(ReadOracle, LifeMapDataAndSearchEqualTheStatementsTheyStandFor) {
  LifeGraph t;
  generate(t);
  auto map = ok(t.g.get_lifemap_data());
  auto expected = lifemap_by_statements(t.g);
  EXPECT_FALSE(expected.nodes.empty());
  EXPECT_GT(expected.edges.size(), 50u);
  EXPECT_EQ(to_json_text(map), to_json_text(expected));
  for (std::string q : {"ship", "Boat", "yard", "zzz"})
    for (size_t limit : {size_t{5}, size_t{1000}}) {
      auto hits = ok(t.g.search(q, std::nullopt, static_cast<int32_t>(limit)));
      auto want = search_by_statement(t.g, base::ascii_lower(q), limit);
      EXPECT_EQ(hits, want) << q << " " << limit;
      if (q == "ship") EXPECT_GT(want.size(), limit == 5 ? 4u : 50u);
    }
}

TEST(ReadOracle, NodeListingsEqualTheStatementTheyStandFor) {
  LifeGraph t;
  generate(t);
  using nlohmann::json;
  struct Case {
    std::optional<std::string> kind;
    json filters;
  };
  const Case cases[] = {
      {std::nullopt, json::object()}, {"action", json::object()},  {"action", {{"phase", 1}}},
      {std::nullopt, {{"phase", 2}}}, {"concept", {{"name", "Ship 1"}}}, {std::nullopt, {{"description", "boat"}, {"name", "boat 2"}}},
      {"entity", {{"id", "n3"}}},     {std::nullopt, {{"id", "n4"}}},     {std::nullopt, {{"name", nullptr}}},
  };
  size_t listed = 0;
  for (const auto& c : cases) {
    auto got = ok(t.g.get_nodes(c.kind, c.filters));
    auto want = nodes_by_statement(t.g, c.kind ? NodeType::from_str(*c.kind) : std::nullopt, c.filters);
    EXPECT_EQ(to_json_text(got), to_json_text(want)) << c.filters.dump();
    listed += want.size();
  }
  EXPECT_GT(listed, 100u);
}

}  // namespace
}  // namespace vinrow
