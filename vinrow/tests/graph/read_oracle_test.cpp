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
#include "base/time.hpp"
#include "fixture.hpp"
#include "vinrow/edges.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/gql.hpp"
#include "vinrow/recent.hpp"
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

// The item ids and stamps of recent activity from the three statements it stands for, merged as
// get_recent_activity merges them (a scope given as its ids).
std::vector<std::string> recent_by_statements(const Graph& g, int n, const std::vector<std::string>* ids) {
  QueryParams params;
  if (ids) {
    std::vector<Value> items;
    for (const auto& id : *ids) items.push_back(Value::string(id));
    params.emplace("ids", Value::list(std::move(items)));
  }
  auto entries = ok(g.query(fmt::format("MATCH (e:ENTRY) {}RETURN e ORDER BY e.created_at DESC LIMIT {}", ids ? "WHERE e.id IN $ids " : "", n), params));
  auto nodes = ok(g.query(fmt::format("MATCH (n) WHERE labels(n)[0] IN ['CATEGORY', 'ACTION', 'ENTITY', 'EVENT', 'CONDITION', 'CONCEPT'] {}"
                                      "RETURN n ORDER BY n.updated_at DESC LIMIT {}", ids ? "AND n.id IN $ids " : "", n), params));
  auto edges = ok(g.query(fmt::format("MATCH (a)-[e]->(b) {}RETURN e, a.id AS from_id, b.id AS to_id ORDER BY e.created_at DESC LIMIT {}",
                                      ids ? "WHERE a.id IN $ids AND b.id IN $ids " : "", n), params));
  std::vector<std::pair<std::string, std::string>> items;  // (the later stamp, what the item is)
  for (const auto& row : entries.rows)
    if (auto e = entry_from_node(row.get_value("e")->as_node())) items.emplace_back(newer_timestamp(e->created_at, e->updated_at), "entry " + e->id);
  for (const auto& row : nodes.rows)
    if (auto node = node_from_storage(row.get_value("n")->as_node()))
      items.emplace_back(newer_timestamp(node->created_at(), node->updated_at()), "node " + node->id());
  for (const auto& row : edges.rows)
    if (auto e = typed_edge_from_row(row))
      if (ok(g.get_node_by_id(e->from_id())) && ok(g.get_node_by_id(e->to_id())))
        items.emplace_back(newer_timestamp(e->created_at(), e->updated_at()), "edge " + e->id() + " " + e->from_id() + " " + e->to_id());
  // Newest first: instants before other texts, which go bytewise, largest first; ties keep their place.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    auto x = base::parse_rfc3339(a.first), y = base::parse_rfc3339(b.first);
    if (x && y) return x->instant > y->instant;
    if (x || y) return x.has_value();
    return a.first > b.first;
  });
  std::vector<std::string> out;
  for (auto& [stamp, what] : items) out.push_back(what + " @" + stamp);
  if (out.size() > static_cast<size_t>(n)) out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<std::string> recent_items(const std::vector<RecentActivity>& got) {
  std::vector<std::string> out;
  for (const auto& a : got) {
    if (const auto* n = std::get_if<TypedNode>(&a))
      out.push_back((n->kind() == NodeType::Entry ? "entry " : "node ") + n->id() + " @" + newer_timestamp(n->created_at(), n->updated_at()));
    else {
      const auto& e = std::get<RecentEdge>(a).edge;
      out.push_back("edge " + e.id() + " " + e.from_id() + " " + e.to_id() + " @" + newer_timestamp(e.created_at(), e.updated_at()));
    }
  }
  return out;
}

// A node's edges from the statements they stand for, before the merge.
std::vector<TypedEdge> edges_by_statements(const Graph& g, const std::string& id, std::string_view direction,
                                           std::optional<std::string> label) {
  const std::string pattern = label ? "[e:`" + *label + "`]" : "[e]";
  const QueryParams params{{"id", Value::string(id)}};
  std::vector<TypedEdge> all;
  auto read = [&](const std::string& text) {
    for (const auto& row : ok(g.query(text, params)).rows)
      if (auto e = typed_edge_from_row(row)) all.push_back(std::move(*e));
  };
  if (direction != "to") read(fmt::format("MATCH (a {{id: $id}})-{}->(b) {}", pattern, kEdgeColumns));
  if (direction != "from") read(fmt::format("MATCH (a)-{}->(b {{id: $id}}) {}", pattern, kEdgeColumns));
  std::unordered_set<std::string> seen;
  std::vector<TypedEdge> out;
  for (auto& e : all)
    if (seen.insert(e.id()).second) out.push_back(std::move(e));
  std::stable_sort(out.begin(), out.end(), [](const TypedEdge& a, const TypedEdge& b) { return a.created_at().compare(b.created_at()) > 0; });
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
    for (size_t limit : {size_t{1}, size_t{5}, size_t{1000}}) {
      auto hits = ok(t.g.search(q, std::nullopt, static_cast<int32_t>(limit)));
      auto want = search_by_statement(t.g, base::ascii_lower(q), limit);
      EXPECT_EQ(hits, want) << q << " " << limit;
      if (q == "ship") {
        EXPECT_GT(want.size(), limit == 1000 ? 50u : limit - 1);
      }
    }
}

TEST(ReadOracle, RecentActivityHoldsTheStatementsNewestRows) {
  LifeGraph t;
  generate(t);
  for (int n : {1, 7, 400}) {
    auto want = recent_by_statements(t.g, n, nullptr);
    EXPECT_EQ(recent_items(ok(get_recent_activity(t.g, n, std::nullopt))), want) << n;
    if (n == 400) {
      EXPECT_GT(want.size(), 100u);
    }
  }
  // Inside a scope: the scope's ids come from the analyses' snapshot.
  std::string scope;
  std::vector<std::string> ids;
  for (int i = 20; i < 80 && ids.size() < 4; ++i) {
    scope = fmt::format("n{}", i);
    std::set<std::string> id_set;
    for (const auto& k : ok(analysis::build_extended_graph(t.g, scope)).nodes) id_set.insert(k.id);
    ids.assign(id_set.begin(), id_set.end());
  }
  ASSERT_GE(ids.size(), 4u);
  for (int n : {3, 400}) EXPECT_EQ(recent_items(ok(get_recent_activity(t.g, n, scope))), recent_by_statements(t.g, n, &ids)) << n;
}

TEST(ReadOracle, NodeEdgesEqualTheStatementsTheyStandFor) {
  LifeGraph t;
  generate(t);
  size_t listed = 0;
  for (int i = 0; i < 60; ++i)
    for (std::string_view direction : {"from", "to", "both"})
      for (std::optional<std::string> label : {std::optional<std::string>(), std::optional<std::string>("NEEDS")}) {
        const std::string id = fmt::format("n{}", i);
        auto want = edges_by_statements(t.g, id, direction, label);
        EXPECT_EQ(to_json_text(ok(t.g.get_edges(id, direction, label))), to_json_text(want)) << id << direction;
        listed += want.size();
      }
  EXPECT_GT(listed, 300u);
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
