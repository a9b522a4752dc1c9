// Data-driven statement and expression cases: each file holds blocks of one query text followed by
// the expected lines ("=> "): one line per result row (sorted, columns in result order, each as
// name=debug form), or "=> error: " and the error's debug form. Lines starting with # are comments.
#include <gtest/gtest.h>

#include "case_file.hpp"
#include "fixture.hpp"
#include "zazazizid/parser/parser.hpp"

namespace zazazizid::executor::test {
namespace {

std::string render(const Outcome& r) {
  if (!r) return "error: " + r.error().debug() + "\n";
  std::string out = case_file::rows(*r);
  if (r->session_result) out += "session: " + r->get_session_message().value_or("") + "\n";
  return out.empty() ? "(no rows)\n" : out;
}

void run_file(const std::string& file, GraphCache graph = sample_graph()) {
  Database db(MemoryBudget::kDefaultLimit, std::move(graph));
  auto cases = case_file::read("vinrow/zazazizid/tests/query_executor/data", file);
  ASSERT_FALSE(cases.empty()) << file;
  for (const auto& c : cases) {
    auto doc = parser::parse_query(c.query);
    ASSERT_TRUE(doc.has_value()) << file << ":" << c.line << " does not parse: " << c.query;
    ExecutionRequest req(std::move(doc->statement));
    req = std::move(req).with_session(db.sessions->session).with_query_text(c.query);
    // `stored` is a list as a stored property comes back: an Array, not a List.
    req.parameters = {{"limit", Value::number(2)},
                      {"who", Value::string("Ann")},
                      {"who2", Value::string("p2")},
                      {"stored", Value::array({Value::string("a"), Value::number(2)})}};
    EXPECT_EQ(render(db.executor->execute_query(std::move(req))), c.expected) << file << ":" << c.line << "  " << c.query;
  }
}

TEST(DataDriven, Expressions) { run_file("expressions.txt"); }
TEST(DataDriven, Functions) { run_file("functions.txt"); }
TEST(DataDriven, Statements) { run_file("statements.txt"); }
TEST(DataDriven, Operators) { run_file("operators.txt"); }
TEST(DataDriven, Mutations) { run_file("mutations.txt"); }
TEST(DataDriven, Scans) { run_file("scans.txt"); }
TEST(DataDriven, Aggregates) { run_file("aggregates.txt"); }
TEST(DataDriven, Labels) { run_file("labels.txt"); }
TEST(DataDriven, Paths) { run_file("paths.txt", ring_graph()); }

}  // namespace
}  // namespace zazazizid::executor::test
