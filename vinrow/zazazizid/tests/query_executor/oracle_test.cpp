// Joins, grouping and ordering on a random graph equal the same SQL on SQLite holding the same
// rows; bounded reachability equals a level-by-level walk of the adjacency lists.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <set>

#include "fixture.hpp"
#include "zazazizid/parser/parser.hpp"

namespace zazazizid::executor::test {
namespace {

constexpr int kNodes = 300;
// The number of edges tried, not stored: a repeated pair is refused and skipped, so the graph may
// hold fewer than 900.
constexpr int kEdges = 900;

// Holds the same random data three ways: in the graph store, in an in-memory SQLite database and
// as adjacency lists. gql() and sql() turn their rows into the same text form, so results compare
// as plain strings.
struct Oracle {
  testing_support::TempDir dir;
  std::shared_ptr<storage::StorageManager> storage;
  std::shared_ptr<FakeProvider> sessions = std::make_shared<FakeProvider>();
  std::unique_ptr<QueryExecutor> executor;
  sqlite3* db = nullptr;
  // Indexed by node number: out_edges[5] lists the targets of n5, and is empty when n5 has no
  // outgoing edge.
  std::vector<std::vector<int>> out_edges = std::vector<std::vector<int>>(kNodes);

  Oracle() {
    // The fixed seed gives the same graph on every run, so a failure can be repeated. Adding or
    // moving a draw below changes all the data after it.
    std::mt19937 rng(7);
    GraphCache g;
    sqlite3_open(":memory:", &db);
    exec("CREATE TABLE nodes(id TEXT, label TEXT, g INTEGER, v INTEGER); CREATE TABLE edges(src TEXT, dst TEXT)");
    for (int i = 0; i < kNodes; ++i) {
      Node n("n" + std::to_string(i));
      // Nodes n0, n3, ... n297 get A, which makes 100 nodes of A and 200 of B.
      const std::string label = i % 3 == 0 ? "A" : "B";
      n.labels = {label};
      const int grp = static_cast<int>(rng() % 10), v = static_cast<int>(rng() % 100000);
      n.set_property("g", Value::number(grp));
      n.set_property("v", Value::number(v));
      (void)g.add_node(n);
      exec("INSERT INTO nodes VALUES('" + n.id + "','" + label + "'," + std::to_string(grp) + "," + std::to_string(v) + ")");
    }
    for (int i = 0; i < kEdges; ++i) {
      // Both ends are drawn independently, so a self-loop is possible.
      const int a = static_cast<int>(rng() % kNodes), b = static_cast<int>(rng() % kNodes);
      // The graph keeps one edge per pair and label: SQLite holds the edges it kept.
      if (!g.add_edge(Edge("e" + std::to_string(i), "n" + std::to_string(a), "n" + std::to_string(b), "L"))) continue;
      // Reached only for an edge the graph accepted, which keeps the lists and the SQLite table in
      // step with it.
      out_edges[a].push_back(b);
      exec("INSERT INTO edges VALUES('n" + std::to_string(a) + "','n" + std::to_string(b) + "')");
    }
    storage = *storage::StorageManager::create(dir.path(), storage::StorageMethod::DiskAndMemory, storage::persistent::StorageType::Disk);
    (void)storage->save_graph("/test/g", std::move(g));
    ExecutorServices s;
    s.storage = storage;
    s.session_provider = sessions;
    executor = std::make_unique<QueryExecutor>(std::move(s));
  }
  ~Oracle() { sqlite3_close(db); }

  // ASSERT_EQ needs a function returning void, which is why it stands here and not in the
  // constructor. On failure it leaves only this function; the caller goes on.
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // Each row as its columns' texts joined by '|'.
  std::vector<std::string> sql(const std::string& q) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string r;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) r += "|";
        // SQLite converts an integer column to its text, so 12 reads as "12". A SQL NULL would
        // come back as a null pointer, so queries passed here must select columns that are never
        // NULL.
        r += reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      }
      rows.push_back(r);
    }
    // The statement has to be finalized before the destructor runs, since sqlite3_close refuses a
    // connection with open statements.
    sqlite3_finalize(st);
    return rows;
  }

  // Parses and runs the text with the fake session, then writes each row in the order of the
  // result's variables. The column order of the RETURN must therefore match that of the SQL it is
  // compared with. A query that fails marks the test failed and gives an empty list.
  std::vector<std::string> gql(const std::string& q) {
    auto doc = parser::parse_query(q);
    EXPECT_TRUE(doc.has_value()) << q;
    if (!doc) return {};
    ExecutionRequest req(std::move(doc->statement));
    req = std::move(req).with_session(sessions->session).with_query_text(q);
    auto r = executor->execute_query(std::move(req));
    EXPECT_TRUE(r.has_value()) << q << ": " << (r ? "" : r.error().debug());
    std::vector<std::string> rows;
    if (!r) return rows;
    for (const auto& row : r->rows) {
      std::string line;
      for (size_t c = 0; c < r->variables.size(); ++c) {
        if (c) line += "|";
        const Value* v = row.get_value(r->variables[c]);
        // Printed as an integer to match SQLite's text: a count of 42 gives "42", where debug()
        // would give "Number(42.0)". A fraction would be cut off, so only whole numbers compare
        // correctly.
        if (v && v->kind() == Value::Kind::Number) line += std::to_string(static_cast<long long>(v->as_number()));
        else if (v && v->kind() == Value::Kind::String) line += v->as_string();
        else line += v ? v->debug() : "<absent>";
      }
      rows.push_back(line);
    }
    return rows;
  }
};

// Used where a query promises no row order. Duplicates stay, so a row returned too often still
// fails the comparison.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Oracle, JoinsGroupingAndOrderingEqualSqlite) {
  Oracle o;
  // The two patterns join on b, as x.dst = y.src does. The SQL allows x and y to be the same row,
  // so a self-loop may serve both patterns.
  EXPECT_EQ(sorted(o.gql("MATCH (a:A)-[]->(b), (b)-[]->(c:B) RETURN a.id AS a, c.id AS c")),
            sorted(o.sql("SELECT x.src, y.dst FROM edges x JOIN edges y ON x.dst = y.src JOIN nodes a ON a.id = x.src "
                         "JOIN nodes c ON c.id = y.dst WHERE a.label = 'A' AND c.label = 'B'")));
  EXPECT_EQ(sorted(o.gql("MATCH (n) RETURN n.g AS g, COUNT(n) AS c")), sorted(o.sql("SELECT g, COUNT(*) FROM nodes GROUP BY g")));
  EXPECT_EQ(sorted(o.gql("MATCH (a)-[]->(b) WITH b.g AS g, COUNT(a) AS c, MAX(a.v) AS m RETURN g, c, m")),
            sorted(o.sql("SELECT b.g, COUNT(*), MAX(a.v) FROM edges e JOIN nodes a ON a.id = e.src JOIN nodes b ON b.id = e.dst GROUP BY b.g")));
  // COUNT(*) counts rows as COUNT of a variable every row binds does.
  const auto by_group = sorted(o.sql("SELECT g, COUNT(*) FROM nodes GROUP BY g"));
  EXPECT_EQ(sorted(o.gql("MATCH (n) RETURN n.g AS g, COUNT(*) AS c")), by_group);
  EXPECT_EQ(sorted(o.gql("MATCH (n) RETURN n.g AS g, COUNT(*) AS c GROUP BY n.g")), by_group);
  EXPECT_EQ(sorted(o.gql("MATCH (n) WITH n.g AS g, COUNT(*) AS c RETURN g, c")), by_group);
  // A single row needs no sorting. SQLite counts the edges that were kept, not the 900 tried.
  EXPECT_EQ(o.gql("MATCH (a)-[]->(b) RETURN COUNT(*) AS c"), o.sql("SELECT COUNT(*) FROM edges"));
  // COUNT(a) must equal COUNT(*) because each row binds a, hence COUNT(*) twice in the SQL. About
  // a third of the edges start at an A node, some 30 for each of the ten groups, so a bound of 25
  // lies close to the typical group size.
  EXPECT_EQ(sorted(o.gql("MATCH (a:A)-[]->(b) RETURN b.g AS g, COUNT(*) AS c, COUNT(a) AS d GROUP BY b.g HAVING COUNT(*) > 25")),
            sorted(o.sql("SELECT b.g, COUNT(*), COUNT(*) FROM edges e JOIN nodes a ON a.id = e.src JOIN nodes b ON b.id = e.dst "
                         "WHERE a.label = 'A' GROUP BY b.g HAVING COUNT(*) > 25")));
  // Order matters here: compared as lists.
  EXPECT_EQ(o.gql("MATCH (n:B) RETURN n.id AS id ORDER BY n.v DESC, n.id ASC LIMIT 10"),
            o.sql("SELECT id FROM nodes WHERE label = 'B' ORDER BY v DESC, id ASC LIMIT 10"));
}

// Most pairs here are two texts with the same meaning that may be planned differently. They are
// compared unsorted, so a faster plan must also return its rows in the order of the plain one.
TEST(Oracle, PinnedEndsLabelPredicatesAndTopRowsKeepTheFullPlansOrder) {
  Oracle o;
  // n3 and n42 carry label A, n299 carries B and is the last node inserted.
  for (const std::string id : {"n3", "n42", "n299"}) {
    // `OR` keeps the condition from pinning the node: that plan expands every edge, in scan order.
    EXPECT_EQ(o.gql("MATCH (a)-[r]->(b {id: '" + id + "'}) RETURN a.id AS a, r.id AS r"),
              o.gql("MATCH (a)-[r]->(b) WHERE b.id = '" + id + "' OR b.id = '" + id + "' RETURN a.id AS a, r.id AS r"))
        << id;
    // Without an arrow the edge may run either way, so rows come from both the incoming and the
    // outgoing edges of the pinned node.
    EXPECT_EQ(o.gql("MATCH (a:A)-[r]-(b) WHERE b.id = '" + id + "' RETURN a.id AS a, b.id AS b"),
              o.gql("MATCH (a:A)-[r]-(b) WHERE b.id = '" + id + "' OR b.id = '" + id + "' RETURN a.id AS a, b.id AS b"))
        << id;
    // The arrow points from b to a, so the pinned node is the source and the expected ids are the
    // dst column.
    EXPECT_EQ(sorted(o.gql("MATCH (a)<-[]-(b {id: '" + id + "'}) RETURN a.id AS a")),
              sorted(o.sql("SELECT dst FROM edges WHERE src = '" + id + "'")))
        << id;
  }
  // Each node here has exactly one label, so testing the first label selects the same nodes as the
  // label scan.
  EXPECT_EQ(o.gql("MATCH (n) WHERE labels(n)[0] = 'A' RETURN n.id AS id"), o.gql("MATCH (n:A) RETURN n.id AS id"));
  EXPECT_EQ(sorted(o.gql("MATCH (a)-[r]->(b) RETURN b.g AS g, COUNT(r) AS c, MAX(a.v) AS m")),
            sorted(o.sql("SELECT b.g, COUNT(*), MAX(a.v) FROM edges e JOIN nodes a ON a.id = e.src JOIN nodes b ON b.id = e.dst GROUP BY b.g")));
  EXPECT_EQ(sorted(o.gql("MATCH (n) RETURN labels(n)[0] AS kind, COUNT(n) AS c")),
            sorted(o.sql("SELECT label, COUNT(*) FROM nodes GROUP BY label")));
  // The id breaks ties, so the order is total and can be compared as a list. Ids compare as text
  // on both sides: "n10" comes before "n2".
  EXPECT_EQ(o.gql("MATCH (n:B) RETURN n.id AS id ORDER BY n.v, n.id"), o.sql("SELECT id FROM nodes WHERE label = 'B' ORDER BY v, id"));
  // Ten groups of about thirty: ties keep their scan order, as in the full sort.
  auto full = o.gql("MATCH (n:B) RETURN n.id AS id ORDER BY n.g DESC");
  // The 200 B nodes share ten values of g, about twenty each, so the 45th row is likely to fall
  // inside a group of ties. A limited sort that reorders ties would then return other rows.
  full.resize(45);
  EXPECT_EQ(o.gql("MATCH (n:B) RETURN n.id AS id ORDER BY n.g DESC LIMIT 45"), full);
  auto edges = o.gql("MATCH (a)-[r]->(b) RETURN r.id AS r ORDER BY b.g, a.v DESC");
  // OFFSET 5 LIMIT 20 means rows 5 to 24 counted from zero, so a top-rows sort has to keep 25 rows
  // before it drops the first five.
  edges.erase(edges.begin(), edges.begin() + 5);
  edges.resize(20);
  EXPECT_EQ(o.gql("MATCH (a)-[r]->(b) RETURN r.id AS r ORDER BY b.g, a.v DESC LIMIT 20 OFFSET 5"), edges);
}

TEST(Oracle, BoundedReachabilityEqualsLevelWalk) {
  Oracle o;
  for (int start : {0, 5, 17}) {
    // The start node is not put into seen. It is expected only if a walk of one to three edges
    // leads back to it, because {1,3} excludes the empty path.
    std::set<int> level{start}, seen;
    for (int hop = 0; hop < 3; ++hop) {
      // Nodes already seen are entered again, as a walk may repeat nodes. After the first pass
      // level holds the direct neighbours, after the third those reached by exactly three edges.
      std::set<int> next;
      for (int n : level)
        for (int m : o.out_edges[n]) next.insert(m);
      seen.insert(next.begin(), next.end());
      level = std::move(next);
    }
    std::vector<std::string> want;
    for (int n : seen) want.push_back("n" + std::to_string(n));
    const std::string id = "n" + std::to_string(start);
    // Several walks can end at the same node. DISTINCT reduces them to one row, as the set does on
    // the other side.
    EXPECT_EQ(sorted(o.gql("MATCH (a)-[]{1,3}->(b) WHERE a.id = '" + id + "' RETURN DISTINCT b.id AS b")), sorted(want)) << id;
  }
}

}  // namespace
}  // namespace zazazizid::executor::test
