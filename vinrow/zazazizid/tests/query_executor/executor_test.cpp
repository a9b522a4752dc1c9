// The executor over a real database: graph resolution (named, missing, session), AT blocks,
// system procedures seen from expressions, the audit line, the memory budget, rows and contexts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <unordered_set>

#include "base/log.hpp"
#include "fixture.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/parser/parser.hpp"

namespace zazazizid::executor::test {
namespace {

Outcome run(Database& db, std::string text, std::shared_ptr<txn::UserSession> session, std::optional<ast::GraphExpression> graph = {}) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc.has_value()) << text;
  if (!doc) return std::unexpected(ExecutionError::syntax("unparsed"));
  ExecutionRequest req(std::move(doc->statement));
  req = std::move(req).with_query_text(text);
  if (session) req = std::move(req).with_session(std::move(session));
  if (graph) req = std::move(req).with_graph_expr(std::move(*graph));
  return db.executor->execute_query(std::move(req));
}

ast::GraphExpression ref(std::vector<std::string> segments) { return ast::CatalogPath{std::move(segments), {}}; }

std::vector<std::string> column(const Outcome& r, const std::string& name) {
  std::vector<std::string> out;
  if (!r) return {"error: " + r.error().debug()};
  for (const auto& row : r->rows)
    if (const Value* v = row.get_value(name)) out.push_back(v->display());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GraphResolution, NamedMissingAndSessionGraphs) {
  Database db;
  GraphCache other;
  (void)other.add_node(Node::with_labels("x1", {"Thing"}));
  ASSERT_TRUE(db.storage->save_graph("/other/h", other));

  // A named graph resolves by its full path, not the first stored graph.
  auto named = run(db, "MATCH (n) RETURN n.id AS id", nullptr, ref({"other", "h"}));
  EXPECT_EQ(column(named, "id"), std::vector<std::string>{"\"x1\""});

  // A missing graph fails and nothing is created.
  auto missing = run(db, "MATCH (n) RETURN n.id AS id", nullptr, ref({"nope", "g"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), "RuntimeError(\"Graph /nope/g not found\")");
  auto names = db.storage->get_graph_names();
  ASSERT_TRUE(names);
  EXPECT_EQ(std::count(names->begin(), names->end(), "/nope/g"), 0);

  // The session's graph; a session graph that is not stored fails without being created.
  EXPECT_EQ(column(run(db, "MATCH (n:Company) RETURN n.name AS name", db.sessions->session), "name"),
            std::vector<std::string>{"\"Acme\""});
  db.sessions->session->graph = "/gone/g";
  auto gone = run(db, "MATCH (n) RETURN n", db.sessions->session);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().debug(), "RuntimeError(\"Session graph '/gone/g' not found\")");
  auto none = run(db, "MATCH (n) RETURN n", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().debug(), "RuntimeError(\"No graph context available. Use SESSION SET GRAPH or specify FROM clause.\")");

  // A single segment is taken inside the session's schema.
  db.sessions->session->schema = "/other";
  EXPECT_EQ(column(run(db, "MATCH (n) RETURN n.id AS id", db.sessions->session, ref({"h"})), "id"), std::vector<std::string>{"\"x1\""});
}

TEST(GraphResolution, UnionSidesByFullPath) {
  Database db;
  GraphCache other;
  (void)other.add_node(Node::with_labels("x1", {"Thing"}));
  ASSERT_TRUE(db.storage->save_graph("/other/h", other));
  ast::GraphExpression u = ast::GraphExpression::Union{ast::Box<ast::GraphExpression>(ref({"test", "g"})),
                                                       ast::Box<ast::GraphExpression>(ref({"other", "h"})), false};
  auto g = db.executor->resolve_graph_reference(&u, nullptr);
  ASSERT_TRUE(g) << g.error().debug();
  EXPECT_EQ((*g)->node_count(), 4u);
  ast::GraphExpression bad = ast::GraphExpression::Union{ast::Box<ast::GraphExpression>(ref({"test", "g"})),
                                                         ast::Box<ast::GraphExpression>(ref({"no", "such"})), false};
  EXPECT_EQ(db.executor->resolve_graph_reference(&bad, nullptr).error().debug(), "RuntimeError(\"Graph /no/such not found\")");
}

TEST(AtBlocks, RunOnTheirGraphWithTheCallersSession) {
  Database db;
  GraphCache other;
  (void)other.add_node(Node::with_labels("x1", {"Thing"}));
  ASSERT_TRUE(db.storage->save_graph("/other/h", other));
  // The session's graph is /test/g, the block's /other/h.
  auto r = run(db, "AT /other/h MATCH (n:Thing) RETURN n.id AS id", db.sessions->session);
  EXPECT_EQ(column(r, "id"), std::vector<std::string>{"\"x1\""});
  auto missing = run(db, "AT /other/none MATCH (n) RETURN n", db.sessions->session);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), "RuntimeError(\"Graph /other/none not found\")");
}

TEST(Procedures, CalledInAnExpressionSeeTheCallersSession) {
  Database db;
  ExecutionContext ctx;
  ctx.session_id = "sess-1";
  ctx.session_provider = db.sessions;
  ast::Expression call = ast::Expression::call("gql.list_graphs", {});
  auto v = db.executor->evaluate_expression(call, ctx);
  ASSERT_TRUE(v) << v.error().debug();
  EXPECT_EQ(v->debug(), "String(\"sess-1\")");
  ASSERT_EQ(db.procedures->sessions.size(), 1u);
  EXPECT_EQ(db.procedures->sessions[0], std::optional<std::string>("sess-1"));
  // CALL's namespace check applies too.
  auto bad = db.executor->evaluate_expression(ast::Expression::call("system.stats", {}), ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ExecutionError::Kind::UnsupportedOperator);
  // No session: the procedure runs for none, never as a privileged caller.
  ExecutionContext anon;
  anon.session_id = "anonymous_session";
  EXPECT_EQ(db.executor->evaluate_expression(call, anon)->debug(), "String(\"none\")");
}

TEST(AuditLine, MasksEveryStringLiteral) {
  base::log::Capture log(base::log::Level::debug);
  Database db;
  auto r = run(db, "MATCH (n:Person) WHERE n.name = 'secret note text' OR n.email = \"pw-123\" RETURN n.name",
               db.sessions->session);
  ASSERT_TRUE(r) << r.error().debug();
  const std::string text = log.text();
  EXPECT_NE(text.find("Query executed by session sess-1: MATCH (n:Person) WHERE n.name = '***' OR n.email = \"***\" RETURN n.name"),
            std::string::npos);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.find("secret note text") == std::string::npos && line.find("pw-123") == std::string::npos) << line;
  EXPECT_EQ(mask_string_literals(R"(a 'it\'s' "x""y" 'open)"), R"(a '***' "***" '***)");
}

TEST(MemoryBudget, ResultsBeyondTheLimitFail) {
  Database db(2000);
  auto r = run(db, "MATCH (n) RETURN n", db.sessions->session);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ExecutionError::Kind::MemoryLimitExceeded);
  EXPECT_EQ(r.error().limit_bytes(), 2000u);
  Database roomy;
  EXPECT_TRUE(run(roomy, "MATCH (n) RETURN n", roomy.sessions->session));
  EXPECT_EQ(ExecutionError::memory_limit_exceeded(250, 100).display(), "Memory limit exceeded: requested 250 bytes, limit 100 bytes");
  EXPECT_EQ(ExecutionError::memory_limit_exceeded(250, 100).debug(), "MemoryLimitExceeded { limit: 100, requested: 250 }");
}

TEST(MemoryBudget, ScansOfAWholeLargeGraphThatKeepFewRowsFitTheBudget) {
  // 100,000 nodes of six kinds in a chain: the rows of every node are far beyond 16 MiB.
  Database db(16u << 20);
  constexpr int kNodes = 100'000;
  const char* kinds[] = {"A", "B", "C", "D", "E", "F"};
  GraphCache g;
  std::vector<std::pair<double, std::string>> c_nodes;
  for (int i = 0; i < kNodes; ++i) {
    Node n = Node::with_labels("n" + std::to_string(i), {kinds[i % 6]});
    n.set_property("id", Value::string(n.id));
    n.set_property("v", Value::number(i % 1000));
    n.set_property("text", Value::string(std::string(64, 'x')));
    if (i % 6 == 2) c_nodes.emplace_back(-(i % 1000), n.id);
    ASSERT_TRUE(g.add_node(n));
    if (i > 0) {
      ASSERT_TRUE(g.add_edge(Edge("e" + std::to_string(i), "n" + std::to_string(i - 1), n.id, "NEXT")));
    }
  }
  ASSERT_TRUE(db.storage->save_graph("/test/g", std::move(g)));
  std::sort(c_nodes.begin(), c_nodes.end());
  std::vector<std::string> top;
  for (int i = 0; i < 3; ++i) top.push_back('"' + c_nodes[i].second + '"');
  std::sort(top.begin(), top.end());
  const auto s = db.sessions->session;
  auto all = run(db, "MATCH (n) RETURN n", s);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), ExecutionError::Kind::MemoryLimitExceeded);
  for (int pass = 0; pass < 2; ++pass) {
    auto counts = run(db, "MATCH (n) RETURN labels(n)[0] AS kind, count(n) AS c", s);
    ASSERT_TRUE(counts) << counts.error().debug();
    EXPECT_EQ(column(counts, "c"), (std::vector<std::string>{"16666", "16666", "16667", "16667", "16667", "16667"}));
    EXPECT_EQ(column(run(db, "MATCH (n) WHERE labels(n)[0] = 'C' RETURN n.id AS id ORDER BY n.v DESC, n.id LIMIT 3", s), "id"), top);
    EXPECT_EQ(column(run(db, "MATCH (a)-[e]->(b {id: 'n500'}) RETURN a.id AS id", s), "id"), std::vector<std::string>{"\"n499\""});
    EXPECT_EQ(column(run(db, "MATCH (a)-[e]->(b) RETURN e.id AS id ORDER BY b.v DESC, e.id LIMIT 1", s), "id"),
              std::vector<std::string>{"\"e10999\""});
  }
}

// The budget charges rows that are live at once: an aggregate folds the rows its input makes one by
// one, so it runs within a budget far below what its input's rows would take together.
TEST(MemoryBudget, AnAggregateHoldsNoRowsOfItsInput) {
  GraphCache g;
  for (int i = 0; i < 2000; ++i) (void)g.add_node(Node("v" + std::to_string(i)));
  for (int i = 0; i < 1000; ++i)
    for (int j = 1000; j < 2000; ++j)
      (void)g.add_edge(Edge("e" + std::to_string(i * 1000 + j), "v" + std::to_string(i), "v" + std::to_string(j), "L"));
  ASSERT_EQ(g.edge_count(), 1000000u);
  testing_support::TempDir dir;
  auto storage = *storage::StorageManager::create(dir.path(), storage::StorageMethod::DiskAndMemory, storage::persistent::StorageType::Memory);
  ASSERT_TRUE(storage->save_graph("/test/g", std::move(g)));
  auto sessions = std::make_shared<FakeProvider>();
  // The default budget, then 4 MiB, a small part of what the input's rows take together (each group
  // of the second WITH query keeps its first row): planned queries and WITH queries alike.
  const uint64_t small = uint64_t{4} << 20;
  const std::pair<uint64_t, std::string> runs[] = {
      {MemoryBudget::kDefaultLimit, "MATCH (a)-[e]->(b) RETURN COUNT(e) AS edges, COUNT(*) AS rows"},
      {small, "MATCH (a)-[e]->(b) RETURN COUNT(e) AS edges, COUNT(*) AS rows"},
      {small, "MATCH (a)-[e]->(b) WITH a, COUNT(e) AS out RETURN SUM(out) AS edges, COUNT(*) AS rows"},
      {small, "MATCH (b) WHERE b.id = 'v1500' WITH b MATCH (a)-[e]->(c) RETURN COUNT(e) AS edges, COUNT(b) AS rows"},
  };
  const double rows[] = {1e6, 1e6, 1000, 1e6};
  for (size_t i = 0; i < std::size(runs); ++i) {
    const auto& [limit, text] = runs[i];
    ExecutorServices s;
    s.storage = storage;
    s.session_provider = sessions;
    s.memory_limit = limit;
    QueryExecutor executor(std::move(s));
    ExecutionRequest req(std::move(parser::parse_query(text)->statement));
    req = std::move(req).with_session(sessions->session);
    auto r = executor.execute_query(std::move(req));
    ASSERT_TRUE(r) << text << " within " << limit << ": " << r.error().debug();
    ASSERT_EQ(r->rows.size(), 1u);
    EXPECT_EQ(r->rows[0].get_value("edges")->as_number(), 1e6) << text;
    EXPECT_EQ(r->rows[0].get_value("rows")->as_number(), rows[i]) << text;
  }
}

// Each row of a statement's answer in order, its columns' debug forms joined by spaces; or the error.
std::vector<std::string> rows_in_order(Database& db, const std::string& q) {
  auto r = run(db, q, db.sessions->session);
  if (!r) return {"error: " + r.error().debug()};
  std::vector<std::string> out;
  for (const auto& row : r->rows) {
    std::string line;
    for (const auto& col : r->variables) line += (line.empty() ? "" : " ") + row.get_value(col)->debug();
    out.push_back(line);
  }
  return out;
}

// Rows an operator has consumed no longer count: a chain of operators that each hold all their rows
// (sorting, then DISTINCT) needs the budget of one step, not of every step's rows together.
// Groups come in the order their first row comes, whatever reads their keys: a node's first or
// second label (several labels, none), texts next to numbers that render alike, zero and minus
// zero, NaNs, booleans, two keys at once; in planned queries and in WITH pipelines alike.
TEST(Aggregates, GroupsKeepTheirKeysKindsAndFirstSeenOrder) {
  GraphCache g;
  const std::pair<std::vector<std::string>, std::optional<Value>> nodes[] = {
      {{"B"}, Value::string("1")}, {{"A", "B"}, Value::number(1)}, {{}, Value::string("1")},
      {{"A"}, std::nullopt},       {{"B", "A"}, Value::number(1)}, {{"C"}, Value::string("x")},
  };
  const Value others[] = {Value::number(0.0),        Value::number(-0.0),  Value::number(std::nan("")),
                          Value::number(-std::nan("")), Value::boolean(true), Value::string("true")};
  for (size_t i = 0; i < std::size(nodes); ++i) {
    Node n = Node::with_labels("n" + std::to_string(i), nodes[i].first);
    if (nodes[i].second) n.set_property("v", *nodes[i].second);
    n.set_property("w", others[i]);
    ASSERT_TRUE(g.add_node(n));
  }
  Database db(MemoryBudget::kDefaultLimit, std::move(g));
  auto in_order = [&](const std::string& q) { return rows_in_order(db, q); };
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"MATCH (n) RETURN labels(n)[0] AS k, count(n) AS c",
       {"String(\"B\") Number(2.0)", "String(\"A\") Number(2.0)", "Null Number(1.0)", "String(\"C\") Number(1.0)"}},
      {"MATCH (n) RETURN labels(n)[1] AS k, count(*) AS c", {"Null Number(4.0)", "String(\"B\") Number(1.0)", "String(\"A\") Number(1.0)"}},
      {"MATCH (n:A) RETURN LABELS(n)[0] AS k, count(n) AS c", {"String(\"A\") Number(2.0)", "String(\"B\") Number(1.0)"}},
      {"MATCH (n) RETURN n.v AS k, count(n) AS c",
       {"String(\"1\") Number(2.0)", "Number(1.0) Number(2.0)", "Null Number(1.0)", "String(\"x\") Number(1.0)"}},
      {"MATCH (n) RETURN n.w AS k, count(n) AS c",
       {"Number(0.0) Number(1.0)", "Number(-0.0) Number(1.0)", "Number(NaN) Number(2.0)", "Boolean(true) Number(1.0)",
        "String(\"true\") Number(1.0)"}},
      {"MATCH (n) WITH n.w AS k, count(n) AS c RETURN k, c",
       {"Number(0.0) Number(1.0)", "Number(-0.0) Number(1.0)", "Number(NaN) Number(2.0)", "Boolean(true) Number(1.0)",
        "String(\"true\") Number(1.0)"}},
      {"MATCH (n) WITH n.v AS k, count(*) AS c RETURN k, c",
       {"String(\"1\") Number(2.0)", "Number(1.0) Number(2.0)", "Null Number(1.0)", "String(\"x\") Number(1.0)"}},
      {"MATCH (n) RETURN labels(n)[0] AS k, n.v AS v, count(n) AS c",
       {"String(\"B\") String(\"1\") Number(1.0)", "String(\"A\") Number(1.0) Number(1.0)", "Null String(\"1\") Number(1.0)",
        "String(\"A\") Null Number(1.0)", "String(\"B\") Number(1.0) Number(1.0)", "String(\"C\") String(\"x\") Number(1.0)"}},
      // The grouping written out, and counts of rows and of the node side by side.
      {"MATCH (n) RETURN labels(n)[0] AS kind, COUNT(n) AS cnt GROUP BY kind",
       {"String(\"B\") Number(2.0)", "String(\"A\") Number(2.0)", "Null Number(1.0)", "String(\"C\") Number(1.0)"}},
      {"MATCH (n) RETURN labels(n)[0] AS k, count(n) AS c, count(*) AS r",
       {"String(\"B\") Number(2.0) Number(2.0)", "String(\"A\") Number(2.0) Number(2.0)", "Null Number(1.0) Number(1.0)",
        "String(\"C\") Number(1.0) Number(1.0)"}},
      {"MATCH (n) RETURN n.w AS k, COUNT(*) AS c GROUP BY k",
       {"Number(0.0) Number(1.0)", "Number(-0.0) Number(1.0)", "Number(NaN) Number(2.0)", "Boolean(true) Number(1.0)",
        "String(\"true\") Number(1.0)"}},
      {"MATCH (n:B) RETURN labels(n)[1] AS k, count(n) AS c", {"Null Number(1.0)", "String(\"B\") Number(1.0)", "String(\"A\") Number(1.0)"}},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(in_order(q), want) << q;
}

// A count grouped by what a scanned node holds gives the rows, in their order, of the same count
// over rows made one by one (a WITH pipeline): many groups, several labels and none, values of
// every kind (lists among them) and nodes that lack the key; keys that are labels, properties or
// other expressions of the node.
TEST(Aggregates, CountsByANodesKeysMatchTheRowByRowCount) {
  GraphCache g;
  const Value kinds[] = {Value::number(3), Value::null(), Value::boolean(false), Value::list({Value::number(1), Value::string("a")}),
                         Value::string(""), Value::number(-0.0)};
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> labels;
    for (int l = 0; l < i % 4; ++l) labels.push_back("L" + std::to_string((i * 7 + l * 3) % 23));
    Node n = Node::with_labels("n" + std::to_string(i), labels);
    if (i % 5 != 0) n.set_property("t", Value::string("t" + std::to_string((i * 13) % 37)));
    n.set_property("k", i % 3 == 0 ? kinds[i % std::size(kinds)] : Value::number((i * 11) % 29));
    ASSERT_TRUE(g.add_node(n));
  }
  Database db(MemoryBudget::kDefaultLimit, std::move(g));
  auto in_order = [&](const std::string& q) { return rows_in_order(db, q); };
  const std::pair<std::string, std::string> keys[] = {
      {"labels(n)[0]", "labels(m)[0]"}, {"labels(n)[2]", "labels(m)[2]"}, {"n.t", "m.t"}, {"n.k", "m.k"},
      {"labels(n)[1], n.t", "labels(m)[1], m.t"}, {"n.t, n.k", "m.t, m.k"}, {"n.k * 2", "m.k * 2"}, {"n.t || '!'", "m.t || '!'"},
      {"n.t = 't3'", "m.t = 't3'"}, {"n.k = 3", "m.k = 3"}, {"labels(n)", "labels(m)"}, {"size(labels(n))", "size(labels(m))"},
      {"UPPER(n.t)", "UPPER(m.t)"}, {"size(n.t) * 10 + size(n.t)", "size(m.t) * 10 + size(m.t)"}, {"size(n.t) + n.k", "size(m.t) + m.k"}};
  for (const auto& [scanned, built] : keys) {
    const std::string count = "MATCH (n) RETURN " + scanned + ", count(n) AS c";
    const std::string row_by_row = "MATCH (n) WITH n AS m RETURN " + built + ", count(m) AS c";
    const auto want = in_order(row_by_row);
    // A key that fails on some node (a list times two) fails the same way.
    if (want.size() != 1 || !want.front().starts_with("error: ")) {
      EXPECT_GE(want.size(), 2u) << row_by_row;
    }
    EXPECT_EQ(in_order(count), want) << count;
  }
}

// A count over a scan of a graph large enough that the key's column is made in parts on several
// threads gives the groups, in the order the scan meets them, with the counts of a count that
// folds the scan's rows one after another: keys that are a label, a property (texts, Null, numbers with zero, minus zero and
// NaNs) or an expression of one property, over every node or one label's; and, read node by node
// instead, keys with more distinct values than a column keeps, a value of another kind, or nodes
// that lack the label. Removed records among them.
TEST(Aggregates, CountsOfALargeScanFromAColumnAreTheCountsOneNodeAfterAnother) {
  constexpr int kNodes = 140'000;  // past the size from which a column is made in parts
  const char* status[] = {"open", "done", "waiting", "dropped"};
  GraphCache g;
  g.reserve(kNodes, 0);
  for (int i = 0; i < kNodes; ++i) {
    std::vector<std::string> labels = {"K" + std::to_string(i % 5)};
    if (i % 11 == 0) labels.push_back("Z");
    Node n = Node::with_labels("n" + std::to_string(i), labels);
    if (i % 13 != 0) n.set_property("s", Value::string(status[(i / 3) % 4]));
    n.set_property("k", Value::number(i % 17 == 0 ? -0.0 : i % 19 == 0 ? std::nan("") : i % 6));
    n.set_property("t", Value::string("t" + std::to_string(i % 40)));
    n.set_property("x", i == 100'001 ? Value::list({Value::number(1)}) : Value::number(i % 3));
    n.set_property("u", Value::number(i % 100));
    ASSERT_TRUE(g.add_node(n));
  }
  for (int i = 0; i < kNodes; i += 1000) ASSERT_TRUE(g.remove_node("n" + std::to_string(i)));
  Database db(MemoryBudget::kDefaultLimit, std::move(g));
  auto with = [](std::string text, const char* var) {
    text.replace(text.find('#'), 1, var);
    return text;
  };
  const char* keys[] = {"labels(#)[0]", "labels(#)[1]", "#.s", "#.k", "size(#.s)", "#.t", "#.x", "#.u"};
  for (const char* key : keys)
    for (const char* scan : {"MATCH (#)", "MATCH (#:K2)"}) {
      const std::string q = with(scan, "n") + " RETURN " + with(key, "n") + " AS k, count(n) AS c";
      // A condition every node meets makes the count fold the scan's rows as they come.
      const std::string row_by_row = with(scan, "n") + " WHERE n.id <> '' RETURN " + with(key, "n") + " AS k, count(n) AS c";
      const auto want = rows_in_order(db, row_by_row);
      EXPECT_GE(want.size(), 1u) << row_by_row;
      EXPECT_EQ(rows_in_order(db, q), want) << q;
    }
}

TEST(MemoryBudget, ConsumedRowsAreReleased) {
  Database probe;
  auto all = run(probe, "MATCH (n) RETURN n.name AS name ORDER BY name", probe.sessions->session);
  ASSERT_TRUE(all);
  uint64_t bytes = 0;
  for (const auto& row : all->rows) bytes += estimate_bytes(row);
  Database tight(bytes * 3);
  auto r = run(tight, "MATCH (n) RETURN DISTINCT n.name AS name ORDER BY name", tight.sessions->session);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(column(r, "name"), (std::vector<std::string>{"\"Acme\"", "\"Ann\"", "\"Bob\""}));
}

TEST(Rows, EqualityTakesNullAsEqualAndHashesAlike) {
  Row a, b;
  a.add_value("x", Value::null());
  b.add_value("x", Value::null());
  EXPECT_EQ(a, a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  std::unordered_set<Row, RowHash> set{a, b};
  EXPECT_EQ(set.size(), 1u);
  Row named = Row::from_values({{"x", Value::null()}});
  EXPECT_EQ(named, a);  // compared by names when one side has no positions
  Row p = Row::from_positional({Value::number(1), Value::number(2), Value::number(3)}, {"a", "b"});
  EXPECT_EQ(p.values.size(), 2u);
  EXPECT_EQ(p.positional_values.size(), 3u);
  Row e;
  e.with_entity("n", Value::number(1));
  EXPECT_TRUE(e.source_entities.empty());
  e.with_entity("n", Value::node(Node("id7")));
  EXPECT_EQ(e.get_primary_entity()->id, "id7");
}

TEST(Expressions, ReadEdgesRowsAndContexts) {
  Database db;
  ExecutionContext ctx;
  ctx.current_graph = std::make_shared<GraphCache>(sample_graph());
  Row row;
  row.values.emplace("k", Value::edge(*ctx.current_graph->get_edge("e1")));
  EXPECT_EQ(db.executor->evaluate_expression_in_row(ast::Expression::property("k", "since"), row, ctx)->debug(), "Number(2020.0)");
  row.values.emplace("t", Value::string("x"));
  // No placeholders: a property of a text is null, not the text.
  EXPECT_EQ(db.executor->evaluate_expression_in_row(ast::Expression::property("t", "name"), row, ctx)->debug(), "Null");
  EXPECT_EQ(db.executor->evaluate_expression_in_row(ast::Expression::call("COUNT", {}), row, ctx)->debug(), "Number(0.0)");
  EXPECT_EQ(db.executor->evaluate_expression_in_row(ast::Expression::property("zz", "a"), row, ctx).error().debug(),
            "ExpressionError(\"Object zz not found for property access\")");
  // Pattern expressions consult the graph from the bindings.
  auto pattern = [](std::string from, std::string label) {
    ast::PathPattern p;
    p.elements.emplace_back(ast::Node{std::move(from), {}, std::nullopt, {}, std::nullopt});
    p.elements.emplace_back(ast::Edge{std::nullopt, {std::move(label)}, std::nullopt, ast::EdgeDirection::Outgoing, std::nullopt, {}});
    p.elements.emplace_back(ast::Node{std::nullopt, {}, std::nullopt, {}, std::nullopt});
    return ast::Expression(ast::PatternExpression{std::move(p), {}});
  };
  Row ann, acme;
  ann.values.emplace("a", Value::node(*ctx.current_graph->get_node("p1")));
  acme.values.emplace("a", Value::node(*ctx.current_graph->get_node("c1")));
  EXPECT_EQ(db.executor->evaluate_expression_in_row(pattern("a", "KNOWS"), ann, ctx)->debug(), "Boolean(true)");
  EXPECT_EQ(db.executor->evaluate_expression_in_row(pattern("a", "KNOWS"), acme, ctx)->debug(), "Boolean(false)");
  EXPECT_EQ(db.executor->evaluate_expression_in_row(pattern("a", "WORKS_AT"), ann, ctx)->debug(), "Boolean(false)");
  ExecutionContext no_graph;
  EXPECT_EQ(db.executor->evaluate_expression(pattern("a", "KNOWS"), no_graph).error().debug(),
            "RuntimeError(\"No graph context available for pattern evaluation\")");
  // A copy of a context keeps its own variables and shares the graph.
  ExecutionContext copy = ctx;
  copy.set_variable("v", Value::number(1));
  EXPECT_FALSE(ctx.get_variable("v"));
  EXPECT_EQ(copy.current_graph, ctx.current_graph);
  // Session parameters shadow statement variables; request parameters shadow session parameters.
  ExecutionContext sc;
  sc.session_id = "sess-1";
  sc.session_provider = db.sessions;
  db.sessions->session->params["p"] = Value::string("session");
  sc.set_variable("p", Value::string("statement"));
  EXPECT_EQ(sc.get_variable("p")->debug(), "String(\"session\")");
  EXPECT_EQ(db.executor->evaluate_expression(ast::Expression::parameter("p"), sc)->debug(), "String(\"session\")");
  sc.parameters["p"] = Value::string("request");
  EXPECT_EQ(db.executor->evaluate_expression(ast::Expression::parameter("p"), sc)->debug(), "String(\"request\")");
}

// No query text parses to a subquery that is a mutation pipeline: the trees are built here, the
// pipeline put where a subquery stands (alone, under LIMIT, as a side of a UNION), in each kind of
// subquery expression of a WHERE. Each query is refused and the graph keeps what it held.
TEST(Subqueries, MutationPipelinesAreRefused) {
  Database db;
  auto query_of = [](const char* text) {
    auto doc = parser::parse_query(text);
    EXPECT_TRUE(doc.has_value()) << text;
    return std::move(*doc->statement.get_if<ast::Query>());
  };
  auto pipeline = [&] { return query_of("MATCH (n:Person) WITH n UNWIND [1] AS k SET n.hit = true"); };
  auto limited = [&] { return ast::Query(ast::Query::Limited{pipeline(), std::nullopt, ast::LimitClause{1, std::nullopt, {}}}); };
  auto united = [&] {
    return ast::Query(ast::SetOperation{query_of("MATCH (m:Company) RETURN m"), ast::SetOperationType::Union, pipeline(), std::nullopt,
                                        std::nullopt, {}});
  };
  const std::pair<const char*, const char*> conditions[] = {
      {"exists", "MATCH (p:Person) WHERE EXISTS (MATCH (q) RETURN q) RETURN p.name"},
      {"not exists", "MATCH (p:Person) WHERE NOT EXISTS (MATCH (q) RETURN q) RETURN p.name"},
      {"in", "MATCH (p:Person) WHERE p IN (MATCH (q) RETURN q) RETURN p.name"},
      {"scalar", "MATCH (p:Person) WHERE (MATCH (q) RETURN q) = p RETURN p.name"},
  };
  for (const auto& [kind, text] : conditions)
    for (auto make : {std::function<ast::Query()>(pipeline), std::function<ast::Query()>(limited), std::function<ast::Query()>(united)}) {
      ast::Query outer = query_of(text);
      auto& condition = outer.get_if<ast::BasicQuery>()->where_clause->condition;
      ast::Expression* holder = &condition;
      if (auto* n = holder->get_if<ast::UnaryExpression>()) holder = &*n->expression;
      if (auto* b = holder->get_if<ast::BinaryExpression>()) holder = &*b->left;
      if (auto* e = holder->get_if<ast::ExistsSubqueryExpression>()) e->query = make();
      else if (auto* ne = holder->get_if<ast::NotExistsSubqueryExpression>()) ne->query = make();
      else if (auto* in = holder->get_if<ast::InSubqueryExpression>()) in->query = make();
      else if (auto* sq = holder->get_if<ast::SubqueryExpression>()) sq->query = make();
      else ADD_FAILURE() << kind << ": no subquery in " << text;
      ExecutionRequest req{ast::Statement(std::move(outer))};
      req = std::move(req).with_session(db.sessions->session);
      auto r = db.executor->execute_query(std::move(req));
      ASSERT_FALSE(r) << kind;
      EXPECT_NE(r.error().debug().find("Mutation pipelines cannot be used in subqueries"), std::string::npos) << kind << ": " << r.error().debug();
    }
  auto hit = run(db, "MATCH (n) WHERE n.hit = true RETURN n.name", db.sessions->session);
  ASSERT_TRUE(hit) << hit.error().debug();
  EXPECT_TRUE(hit->rows.empty());
  // Without the refusal the same pipeline, run as a statement, does change the graph.
  ExecutionRequest direct{ast::Statement(pipeline())};
  direct = std::move(direct).with_session(db.sessions->session);
  ASSERT_TRUE(db.executor->execute_query(std::move(direct)));
  EXPECT_EQ(run(db, "MATCH (n) WHERE n.hit = true RETURN n.name", db.sessions->session)->rows.size(), 2u);
}

TEST(Statements, NextOutsideABodyAndEmptyGraphFreeSelects) {
  Database db;
  ExecutionRequest next{ast::Statement(ast::NextStatement{})};
  next.requires_graph_context = false;
  auto r = db.executor->execute_query(std::move(next));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(),
            "SyntaxError(\"NEXT statements can only be used within procedure body contexts, not as standalone statements\")");
  auto two = run(db, "SELECT 1, 2", nullptr);
  ASSERT_TRUE(two) << two.error().debug();
  EXPECT_EQ(two->variables, (std::vector<std::string>{"literal", "literal"}));
  EXPECT_EQ(two->rows[0].get_value("literal")->debug(), "Number(2.0)");
  EXPECT_TRUE(db.executor->statement_needs_graph_context(parser::parse_query("MATCH (n) RETURN n")->statement));
  EXPECT_FALSE(db.executor->statement_needs_graph_context(parser::parse_query("CALL gql.list_graphs()")->statement));
  EXPECT_FALSE(db.executor->statement_needs_graph_context(parser::parse_query("SELECT 1 + 2")->statement));
  EXPECT_TRUE(db.executor->statement_needs_graph_context(parser::parse_query("SELECT NOSUCH(1)")->statement));
}

// The rows of a DECLARE come in written order and each declaration counts as affected.
TEST(Statements, DeclareCountsItsDeclarations) {
  Database db;
  auto r = run(db, "DECLARE z BOOLEAN, a STRING = 'x'", nullptr);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->variables, (std::vector<std::string>{"variable_declaration"}));
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].get_value("variable_declaration")->debug(), "String(\"z: BOOLEAN = \\\"default\\\"\")");
  EXPECT_EQ(r->rows[1].get_value("variable_declaration")->debug(), "String(\"a: STRING = \\\"initialized\\\"\")");
  EXPECT_EQ(r->rows_affected, 2u);

  // A procedure body's statements read what its declarations bound: the initial value, or the
  // type's default.
  auto declare = parser::parse_query("DECLARE x INTEGER, s STRING, b BOOLEAN, f FLOAT, y INTEGER = 5");
  auto let = parser::parse_query("LET a = x, c = s, d = b, e = f, g = y");
  ASSERT_TRUE(declare && let);
  ast::ProcedureBodyStatement body;
  body.variable_definitions.push_back(std::move(*declare->statement.get_if<ast::DeclareStatement>()));
  body.initial_statement = std::move(let->statement);
  ExecutionContext ctx;
  auto bound = db.executor->execute_procedure_body_statement(body, ctx, nullptr, nullptr);
  ASSERT_TRUE(bound) << bound.error().debug();
  ASSERT_EQ(bound->rows.size(), 1u);
  std::string got;
  for (const char* name : {"a", "c", "d", "e", "g"}) got += bound->rows[0].get_value(name)->debug() + " ";
  EXPECT_EQ(got, "Number(0.0) String(\"\") Boolean(false) Null Number(5.0) ");
}

// A fork A->B, A->C, then B->D, and a loop on D.
GraphCache fork_graph() {
  GraphCache g;
  for (const char* n : {"A", "B", "C", "D"}) {
    Node node(std::string("f") + n);
    node.set_property("name", Value::string(n));
    (void)g.add_node(node);
  }
  (void)g.add_edge(Edge("ab", "fA", "fB", "R"));
  (void)g.add_edge(Edge("ac", "fA", "fC", "R"));
  (void)g.add_edge(Edge("bd", "fB", "fD", "R"));
  (void)g.add_edge(Edge("dd", "fD", "fD", "R"));
  return g;
}

TEST(Traversal, ShorterPathsFirstOpenBoundAndLoops) {
  Database db(MemoryBudget::kDefaultLimit, fork_graph());
  auto in_order = [&](const std::string& text) {
    std::string out;
    auto r = run(db, text, db.sessions->session);
    if (!r) return "error: " + r.error().debug();
    for (const auto& row : r->rows) out += row.get_value("b.name")->as_string() + " ";
    return out;
  };
  struct Case {
    const char* query;
    const char* names;
  };
  const Case cases[] = {
      // By ascending hop count, not depth first (which would give B D C).
      {"MATCH (a {name: 'A'})-[:R]{1,2}->(b) RETURN b.name", "B C D "},
      {"MATCH (a {name: 'A'})-[:R]{0,1}->(b) RETURN b.name", "A B C "},
      // An open upper bound stops at 10 hops, however few edges the graph has.
      {"MATCH (a {name: 'D'})-[:R]{1,}->(b) RETURN b.name", "D D D D D D D D D D "},
      {"MATCH (a {name: 'D'})-[:R]{11,}->(b) RETURN b.name", ""},
      // Without a direction a loop is the one edge to the same node, found once.
      {"MATCH (a {name: 'D'})-[:R]-(b) RETURN b.name", "D B "},
      {"MATCH (a {name: 'D'})-[:R]{1}-(b) RETURN b.name", "D B "},
  };
  for (const auto& c : cases) EXPECT_EQ(in_order(c.query), c.names) << c.query;
}

TEST(Catalog, DefinitionsAndSessionSchemaChecksUseTheRealCatalog) {
  testing_support::TempDir dir;
  auto storage = *storage::StorageManager::create(dir.path(), storage::StorageMethod::DiskAndMemory, storage::persistent::StorageType::Disk);
  ExecutorServices s;
  s.storage = storage;
  s.catalog_manager = std::make_shared<catalog::SharedCatalogManager>(catalog::CatalogManager(storage));
  QueryExecutor ex(std::move(s));
  auto exec = [&](std::string text) {
    ExecutionRequest req(std::move(parser::parse_query(text)->statement));
    return ex.execute_query(std::move(req));
  };
  ASSERT_TRUE(exec("CREATE SCHEMA /life"));
  auto ok = exec("SESSION SET SCHEMA /life");
  ASSERT_TRUE(ok) << ok.error().debug();
  EXPECT_EQ(ok->get_session_message(), std::optional<std::string>("Session schema set to: /life"));
  EXPECT_TRUE(ok->session_result->validated);
  auto missing = exec("SESSION SET SCHEMA /nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), "CatalogError(\"Schema does not exist: /nope\")");
}

}  // namespace
}  // namespace zazazizid::executor::test
