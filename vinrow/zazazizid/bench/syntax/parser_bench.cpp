// Parse throughput on typical life-graph statements of about 200 tokens, against the baseline of
// tokenizing the same text (the floor every parse pays), and parse time over parenthesis nesting
// depths 1 to 40, which should grow about linearly (compare the per-depth times of the series).
#include <benchmark/benchmark.h>

#include <string>

#include "zazazizid/lexer/lexer.hpp"
#include "zazazizid/parser/parser.hpp"

namespace {

// Builds three kinds of query text and times parsing them. The insert and match texts each run
// through a tokenize-only benchmark and a parse benchmark, so the difference between the pair
// shows what parsing adds. Each parse benchmark first parses its text once outside the timed loop,
// because a rejected text would otherwise be timed as a quick failure. Token counts and throughput
// are filled in after the loop, and the nesting series reports time per level instead.
std::string insert_text() {
  return "INSERT (p:Person {name: 'Ann Example', born: 1984, email: 'ann@example.org', tags: ['family', 'work']})"
         "-[:LIVES_IN {since: 2019, note: 'moved for work'}]->(c:Place {name: 'Oslo', country: 'Norway'}), "
         "(p)-[:WORKS_AT {role: 'engineer', since: 2020}]->(o:Organisation {name: 'Acme', size: 120}), "
         "(p)-[:KNOWS {since: 2001, strength: 0.8}]->(q:Person {name: 'Bo Example', born: 1983}), "
         "(q)-[:LIVES_IN {since: 2015}]->(c), (p)-[:HAS_GOAL {priority: 1}]->(g:Goal {title: 'Run a marathon', "
         "due: '2026-09-01', progress: 0.25}), (g)-[:PART_OF]->(a:Area {name: 'Health'})";
}

std::string match_text() {
  return "MATCH (p:Person)-[k:KNOWS]->(q:Person)-[:LIVES_IN]->(c:Place) "
         "WHERE p.name = $name AND q.born > 1980 AND c.country IN ('Norway', 'Sweden', $other) "
         "AND NOT EXISTS (MATCH (q)-[:BLOCKED]->(p) RETURN q) AND k.strength >= 0.5 "
         "AND (q.email CONTAINS '@' OR q.phone IS NOT NULL) AND size(q.tags) > 0 "
         "RETURN q.name AS name, c.name AS city, count(DISTINCT k) AS links, "
         "CASE WHEN k.strength > 0.9 THEN 'close' WHEN k.strength > 0.6 THEN 'friend' ELSE 'acquaintance' END AS tier, "
         "coalesce(q.email, q.phone, 'none') AS contact "
         "ORDER BY links DESC, name ASC NULLS LAST LIMIT 25 OFFSET 0";
}

// Wraps the literal 1 in the given number of parenthesised additions. Depth 2 gives "MATCH (n)
// WHERE (n.v + (n.v + 1)) > 3 RETURN n"; the two loops must run equally often to keep the
// parentheses balanced.
std::string nested_text(int depth) {
  std::string s = "MATCH (n) WHERE ";
  for (int i = 0; i < depth; ++i) s += "(n.v + ";
  s += "1";
  for (int i = 0; i < depth; ++i) s += ")";
  return s + " > 3 RETURN n";
}

// Call this after the timed loop, since the byte total is the text size times the iterations
// completed. The extra tokenizing here is therefore not timed, and a tokenizing failure shows up
// as a count of 0.
void report_tokens(benchmark::State& state, const std::string& text) {
  const auto tokens = zazazizid::lexer::tokenize(text);
  state.counters["tokens"] = static_cast<double>(tokens ? tokens->size() : 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Baseline_TokenizeInsert(benchmark::State& state) {
  const std::string text = insert_text();
  for (auto _ : state) benchmark::DoNotOptimize(zazazizid::lexer::tokenize(text));
  report_tokens(state, text);
}
BENCHMARK(BM_Baseline_TokenizeInsert);

void BM_ParseInsert(benchmark::State& state) {
  const std::string text = insert_text();
  // No return is needed after the error: once a run is skipped, the loop below executes no
  // iterations.
  if (!zazazizid::parser::parse_query(text)) state.SkipWithError("INSERT text does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(zazazizid::parser::parse_query(text));
  report_tokens(state, text);
}
BENCHMARK(BM_ParseInsert);

void BM_Baseline_TokenizeMatch(benchmark::State& state) {
  const std::string text = match_text();
  for (auto _ : state) benchmark::DoNotOptimize(zazazizid::lexer::tokenize(text));
  report_tokens(state, text);
}
BENCHMARK(BM_Baseline_TokenizeMatch);

void BM_ParseMatch(benchmark::State& state) {
  const std::string text = match_text();
  if (!zazazizid::parser::parse_query(text)) state.SkipWithError("MATCH text does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(zazazizid::parser::parse_query(text));
  report_tokens(state, text);
}
BENCHMARK(BM_ParseMatch);

// Time per nesting level stays about constant when parse time grows linearly with the depth.
void BM_ParseNesting(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::string text = nested_text(depth);
  if (!zazazizid::parser::parse_query(text)) state.SkipWithError("nested text does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(zazazizid::parser::parse_query(text));
  // The rate flag multiplies depth by the iteration count and divides by elapsed time, and the
  // invert flag turns that into time per level. At depth 10, an iteration of 5 microseconds
  // reports 500 nanoseconds.
  state.counters["per_level"] =
      benchmark::Counter(static_cast<double>(depth), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Depth rises in steps of 3: 1, 4, 7 and so on up to 40.
BENCHMARK(BM_ParseNesting)->DenseRange(1, 40, 3)->Arg(40);

}  // namespace
