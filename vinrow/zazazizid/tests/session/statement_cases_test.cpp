// Data-driven statement cases run through the query coordinator, as a client's text is: each file
// holds blocks of one query text followed by the expected lines ("=> "): one line per result row
// (sorted, columns in result order, each as name=debug form) and, for a statement's status,
// "rows_affected=" and its count; or "=> error: " and the error's text. Lines starting with # are
// comments. Each file starts on its own graph /s/g.
#include <gtest/gtest.h>

#include "../query_executor/case_file.hpp"
#include "fixture.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {
namespace {

std::string render_result(const std::expected<executor::QueryResult, std::string>& r) {
  if (!r) return "error: " + r.error() + "\n";
  std::string out = case_file::rows(*r);
  if (r->variables == std::vector<std::string>{"status"}) out += fmt::format("rows_affected={}\n", r->rows_affected);
  return out.empty() ? "(no rows)\n" : out;
}

void run_statement_file(const std::string& file, std::optional<GraphCache> graph = std::nullopt) {
  testing::GraphDb db;
  if (graph) {
    ASSERT_TRUE(db.qc->storage()->save_graph("/s/g", std::move(*graph)).has_value());
  }
  auto cases = case_file::read("vinrow/zazazizid/tests/session/data", file);
  ASSERT_FALSE(cases.empty()) << file;
  for (const auto& c : cases)
    EXPECT_EQ(render_result(db.qc->process_query(c.query, db.sid)), c.expected) << file << ":" << c.line << "  " << c.query;
}

// People and a company with known identifiers: ann has three edges (one a loop), bob two, cal
// none; two Tag nodes without edges; "dup" is both a node's and an edge's identifier.
GraphCache named_graph() {
  GraphCache g;
  auto node = [&](const char* id, const char* label) {
    Node n(id);
    n.labels = {label};
    n.set_property("name", Value::string(id));
    (void)g.add_node(n);
  };
  for (const char* id : {"ann", "bob", "cal"}) node(id, "Person");
  node("acme", "Company");
  node("t1", "Tag");
  node("t2", "Tag");
  node("dup", "Note");
  (void)g.add_edge(Edge("k1", "ann", "bob", "KNOWS"));
  (void)g.add_edge(Edge("w1", "ann", "acme", "WORKS_AT"));
  (void)g.add_edge(Edge("s1", "ann", "ann", "SELF"));
  (void)g.add_edge(Edge("w2", "bob", "acme", "WORKS_AT"));
  (void)g.add_edge(Edge("dup", "bob", "acme", "REF"));
  return g;
}

TEST(StatementCases, DeleteByName) { run_statement_file("delete_by_name.txt", named_graph()); }
TEST(StatementCases, CollectAndUnwindUpdates) { run_statement_file("collect_unwind.txt"); }
TEST(StatementCases, SetAndRemove) { run_statement_file("set_remove.txt", named_graph()); }
TEST(StatementCases, NodeLabelAlternatives) { run_statement_file("labels.txt", named_graph()); }
TEST(StatementCases, SessionZone) { run_statement_file("session_zone.txt"); }
TEST(StatementCases, TransactionCharacteristics) { run_statement_file("transactions.txt"); }

}  // namespace
}  // namespace zazazizid::session
