// Planning speed on typical life-graph query texts, against parsing the same texts in the same run
// (the step every planned query already pays before planning). Planning starts from the parsed
// document with a fresh planner per query, as the executor does. Before timing, each text is
// checked to parse, to plan, and to plan to the same physical plan twice.
//   lookup     one node by id
//   two_hop    a labelled two-hop expansion with a filter
//   commaN     N comma-separated patterns chained through shared variables (2 to 5)
//   insert200  an INSERT statement of about 200 tokens (insert planning)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "zazazizid/parser/parser.hpp"
#include "zazazizid/planner/insert_planner.hpp"
#include "zazazizid/planner/planner.hpp"

namespace {
using namespace zazazizid;

std::string comma(int n) {
  std::string s = "MATCH (p0:Person {id: 'p-1'})-[:KNOWS]->(p1)";
  for (int i = 1; i < n; ++i) s += ", (p" + std::to_string(i) + ")-[:KNOWS]->(p" + std::to_string(i + 1) + ")";
  return s + " WHERE p" + std::to_string(n) + ".age > 30 RETURN p" + std::to_string(n) + ".name LIMIT 20";
}

std::string insert200() {
  // 8 nodes with three properties each and 7 edges with one: about 200 tokens.
  std::string s = "INSERT ";
  for (int i = 0; i < 8; ++i) {
    if (i) s += ", ";
    s += "(n" + std::to_string(i) + ":Person {id: 'p-" + std::to_string(i) + "', name: 'Name " + std::to_string(i) +
         "', age: " + std::to_string(20 + i) + "})";
  }
  for (int i = 0; i + 1 < 8; ++i)
    s += ", (n" + std::to_string(i) + ")-[:KNOWS {since: " + std::to_string(2000 + i) + "}]->(n" + std::to_string(i + 1) + ")";
  return s;
}

struct Text {
  const char* name;
  std::string text;
};
const std::vector<Text>& texts() {
  static const std::vector<Text> t = {
      {"lookup", "MATCH (n:Person {id: 'p-42'}) RETURN n"},
      {"two_hop", "MATCH (a:Person {id: 'p-1'})-[:KNOWS]->(b:Person)-[:WORKS_AT]->(c:Company) WHERE b.age > 30 "
                  "RETURN c.name AS company, count(b) AS people ORDER BY people DESC LIMIT 10"},
      {"comma2", comma(2)},
      {"comma3", comma(3)},
      {"comma4", comma(4)},
      {"comma5", comma(5)},
      {"insert200", insert200()},
  };
  return t;
}

std::string plan_text(const ast::Document& doc) {
  if (const auto* data = doc.statement.get_if<ast::DataStatement>()) {
    plan::InsertPlanner p;
    auto r = p.plan_insert(data->get_if<ast::InsertStatement>()->graph_patterns);
    return r ? plan::debug_string(r->root) : std::string();
  }
  plan::QueryPlanner p;
  auto r = p.plan_query(doc);
  return r ? plan::debug_string(r->root) : std::string();
}

void check_once() {
  for (const auto& t : texts()) {
    auto doc = parser::parse_query(t.text);
    if (!doc) {
      std::fprintf(stderr, "%s does not parse\n", t.name);
      std::abort();
    }
    const std::string a = plan_text(*doc), b = plan_text(*doc);
    if (a.empty() || a != b) {
      std::fprintf(stderr, "%s does not plan the same twice\n", t.name);
      std::abort();
    }
  }
}

void BM_Parse(benchmark::State& state) {
  static const bool checked = (check_once(), true);
  (void)checked;
  const auto& t = texts()[state.range(0)];
  state.SetLabel(t.name);
  for (auto _ : state) benchmark::DoNotOptimize(parser::parse_query(t.text));
}

void BM_PlanQuery(benchmark::State& state) {
  const auto& t = texts()[state.range(0)];
  state.SetLabel(t.name);
  auto doc = parser::parse_query(t.text);
  const auto* data = doc->statement.get_if<ast::DataStatement>();
  for (auto _ : state) {
    if (data) {
      plan::InsertPlanner p;
      benchmark::DoNotOptimize(p.plan_insert(data->get_if<ast::InsertStatement>()->graph_patterns));
    } else {
      plan::QueryPlanner p;
      benchmark::DoNotOptimize(p.plan_query(*doc));
    }
  }
}

BENCHMARK(BM_Parse)->DenseRange(0, 6);
BENCHMARK(BM_PlanQuery)->DenseRange(0, 6);
}  // namespace
