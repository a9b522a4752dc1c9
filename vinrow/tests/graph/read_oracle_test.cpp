// The LifeMap data and search read the published graph directly; here they are checked against the
// same answers assembled from plain statements, on a generated graph full of awkward records: nodes
// with two labels, foreign first labels, shared and non-text ids, missing fields, edges sharing ids
// and stamps, deleted and re-inserted nodes.
#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <csignal>
#include <numeric>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include <sys/wait.h>
#include <unistd.h>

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

// The reads that go through the graph's ordered indexes (recent activity, listings by name) and
// through the search's shared copy against the statements they stand for, which read every node.
void expect_reads_equal_statements(const Graph& g, const std::string& when) {
  for (std::string q : {"ship", "Ship 1", "log"})
    EXPECT_EQ(ok(g.search(q, std::nullopt, 1000)), search_by_statement(g, base::ascii_lower(q), 1000)) << when << ", search " << q;
  for (int n : {1, 7, 400})
    EXPECT_EQ(recent_items(ok(get_recent_activity(g, n, std::nullopt))), recent_by_statements(g, n, nullptr)) << when << ", limit " << n;
  for (std::optional<std::string> kind : {std::optional<std::string>(), std::optional<std::string>("concept"), std::optional<std::string>("action")})
    for (std::string name : {"Ship 1", "Ship 2", "boat 2"}) {
      const nlohmann::json filters{{"name", name}};
      EXPECT_EQ(to_json_text(ok(g.get_nodes(kind, filters))),
                to_json_text(nodes_by_statement(g, kind ? NodeType::from_str(*kind) : std::nullopt, filters)))
          << when << ", " << kind.value_or("all") << " named " << name;
    }
}

// One change through the life graph's own operations, drawn from `rng`: new typed nodes, entries
// and edges, renames (a new name and stamp), deletions of nodes (with their edges) and of edges,
// each on the nodes and edges the earlier changes made.
struct Changes {
  std::mt19937 rng{5};
  int made = 0;
  std::vector<std::string> nodes, edges;
  template <class T>
  T take(std::vector<T>& from) {
    const size_t at = rng() % from.size();
    T out = std::move(from[at]);
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
  }
  Result<void> next(const Graph& g) {
    static constexpr const char* kinds[] = {"action", "concept", "entity", "event", "condition", "category"};
    const int i = made++;
    const unsigned what = nodes.size() < 4 ? 0 : rng() % 8;
    if (what <= 1) {
      const std::string id = fmt::format("c{}", i);
      if (auto r = g.create_node({{"kind", kinds[rng() % 6]}, {"id", id}, {"name", fmt::format("Ship {}", rng() % 3)}}); !r) return r;
      nodes.push_back(id);
      return {};
    }
    const std::string& some = nodes[rng() % nodes.size()];
    switch (what) {
      case 2: return g.update_node(some, {{"name", fmt::format("Ship {}", rng() % 3)}});
      case 3: return g.delete_node(take(nodes));
      case 4:
      case 5: {
        auto id = g.add_edge(some, nodes[rng() % nodes.size()], "dynamic");
        if (id) edges.push_back(*id);
        return {};  // refused when the pair already has one
      }
      case 6:
        // Gone already when one of its ends was deleted.
        if (!edges.empty()) (void)g.delete_edge(take(edges));
        return {};
      default: {
        auto id = g.add_entry({{"id", fmt::format("x{}", i)}, {"title", "Ship log"}, {"content", "c"}, {"entry_type", "note"}}, {});
        if (!id) return std::unexpected(id.error());
        return {};
      }
    }
  }
};

// Each node's labels, id property and name (storage ids are drawn afresh by each store).
std::vector<std::string> node_ids(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& row : ok(g.query("MATCH (n) RETURN n")).rows) {
    const auto& n = row.get_value("n")->as_node();
    const Value* id = n.get_property("id");
    out.push_back(fmt::format("{} {} {}", fmt::join(n.labels, ":"), id ? id->display() : "-", text_of(n, "name")));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReadOracle, IndexedReadsEqualTheStatementsThroughEveryChange) {
  LifeGraph t;
  generate(t);
  expect_reads_equal_statements(t.g, "generated");
  Changes changes;
  for (int round = 0; round < 12; ++round) {
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(changes.next(t.g)) << round;
    expect_reads_equal_statements(t.g, fmt::format("round {}", round));
  }
  // A stamp that is not a text: the statements' ordering of mixed kinds answers then.
  ok(t.g.query("MATCH (n:CONCEPT) SET n.updated_at = 5"));
  ok(t.g.query("MATCH (a)-[e:DYNAMIC]->(b) SET e.created_at = true"));
  expect_reads_equal_statements(t.g, "stamps of other kinds");
  ok(t.g.query("MATCH (n:CONCEPT) SET n.updated_at = '2030-01-01T00:00:00+00:00'"));
  ok(t.g.query("MATCH (a)-[e:DYNAMIC]->(b) REMOVE e.created_at"));
  expect_reads_equal_statements(t.g, "stamps set back as texts or removed");
  t.reopen();
  expect_reads_equal_statements(t.g, "reopened");
}

// A writer killed with SIGKILL, either in the middle of its writes or while idle after its
// commits: the reopened store's indexed reads equal the statements', with every committed change
// kept, and stay so through further changes.
TEST(ReadOracle, IndexedReadsEqualTheStatementsAfterAKilledWriter) {
  constexpr int kCommits = 40;
  for (bool mid_write : {true, false}) {
    SCOPED_TRACE(mid_write ? "killed while writing" : "killed after its commits");
    LifeGraph t;
    generate(t);
    (void)t.g.coordinator->close_session(t.g.session_id);
    t.g.coordinator.reset();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      auto g = Graph::open(t.dir / "life.db");
      if (!g) _exit(2);
      Changes changes;
      for (int i = 0;; ++i) {
        if (!changes.next(*g)) _exit(3);
        const char done = 'c';
        if (::write(pipe_fds[1], &done, 1) != 1) _exit(4);
        if (!mid_write && i + 1 == kCommits)
          for (;;) ::pause();
      }
    }
    ::close(pipe_fds[1]);
    int commits = 0;
    char c;
    while (commits < kCommits && ::read(pipe_fds[0], &c, 1) == 1) ++commits;
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Closed only now, so that the writer never meets a closed pipe.
    ::close(pipe_fds[0]);
    ASSERT_EQ(commits, kCommits) << "the writer stopped early, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    t.g = *Graph::open(t.dir / "life.db");
    expect_reads_equal_statements(t.g, "after the kill");
    // The store holds the nodes of the first m changes made here, m at least the commits reported
    // (exactly those when the writer was idle): every change whole or not at all.
    const auto stored = node_ids(t.g);
    LifeGraph same;
    generate(same);
    Changes replay;
    for (int i = 0; i < kCommits; ++i) ASSERT_TRUE(replay.next(same.g));
    int extra = 0;
    while (mid_write && extra < 300 && node_ids(same.g) != stored) {
      ASSERT_TRUE(replay.next(same.g));
      ++extra;
    }
    EXPECT_EQ(node_ids(same.g), stored) << "after " << kCommits + extra << " changes";
    Changes more;
    more.made = 1000;
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(more.next(t.g));
    expect_reads_equal_statements(t.g, "changed after the kill");
  }
}

}  // namespace
}  // namespace vinrow
