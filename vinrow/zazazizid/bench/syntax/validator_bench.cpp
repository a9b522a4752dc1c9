// Validation of typical life-graph MATCH texts (about 200 tokens: WHERE, function calls, two
// subqueries) against parsing the same text, the step every validation request pays first. Both
// sides are checked once before timing: the text parses, and validates with no finding.
#include <benchmark/benchmark.h>

#include <string>

#include "zazazizid/ast/validator.hpp"
#include "zazazizid/lexer/lexer.hpp"
#include "zazazizid/parser/parser.hpp"

namespace {

namespace validator = zazazizid::ast::validator;

// Times parsing, validation and the two together on one fixed query text, so the combined figure
// can be set against its two parts. The validation benchmark parses once before its loop and
// reuses that document, while the combined one parses afresh on every iteration. All three attach
// the token count of the text once their loop has ended.
std::string match_text() {
  return "MATCH (p:Person)-[k:KNOWS]->(q:Person)-[l:LIVES_IN]->(c:Place) "
         "WHERE p.name = $name AND q.born > 1980 AND UPPER(c.country) = 'NORWAY' "
         "AND NOT EXISTS (MATCH (q)-[b:BLOCKED]->(p) WHERE b.since > 2020 RETURN q) "
         "AND EXISTS (MATCH (q)-[w:WORKS_AT]->(o:Organisation) WHERE o.size > 10 AND LOWER(o.name) <> 'none' RETURN o) "
         "AND k.strength >= 0.5 AND (q.email CONTAINS '@' OR q.phone IS NOT NULL) AND SIZE(q.tags) > 0 "
         "AND TEXT_SEARCH(q.bio, 'running marathon') > 0.2 "
         "RETURN q.name AS name, c.name AS city, count(k) AS links, TRIM(q.nickname) AS nick, "
         "SUBSTRING(q.email, 0, 5) AS mail, REPLACE(q.phone, ' ', '-') AS phone, ROUND(k.strength, 2) AS strength, "
         "CASE WHEN k.strength > 0.9 THEN 'close' WHEN k.strength > 0.6 THEN 'friend' ELSE 'acquaintance' END AS tier, "
         "LABELS(q) AS kinds, ID(c) AS place "
         "ORDER BY links DESC LIMIT 25";
}

// Tokenizes the text again only to count tokens, outside the timed loop; a failure is reported as
// 0. Unlike the time, the count is a plain number that is not scaled by iterations.
void report(benchmark::State& state, const std::string& text) {
  const auto tokens = zazazizid::lexer::tokenize(text);
  state.counters["tokens"] = static_cast<double>(tokens ? tokens->size() : 0);
}

void BM_Baseline_ParseMatch(benchmark::State& state) {
  const std::string text = match_text();
  if (!zazazizid::parser::parse_query(text)) state.SkipWithError("MATCH text does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(zazazizid::parser::parse_query(text));
  report(state, text);
}
BENCHMARK(BM_Baseline_ParseMatch);

void BM_ValidateMatch(benchmark::State& state) {
  const std::string text = match_text();
  auto doc = zazazizid::parser::parse_query(text);
  // Returning here matters, because the next statement dereferences the parse result.
  if (!doc) return state.SkipWithError("MATCH text does not parse");
  // A text with findings would time the building of error results rather than a passing
  // validation, so the run stops and puts the findings in its message.
  if (auto r = validator::validate_query(*doc, false); !r)
    return state.SkipWithError(("MATCH text has findings: " + validator::debug_string(r.error())).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(validator::validate_query(*doc, false));
  report(state, text);
}
BENCHMARK(BM_ValidateMatch);

// What the coordinator's validation does per request: parse, then validate.
void BM_ParseAndValidateMatch(benchmark::State& state) {
  const std::string text = match_text();
  for (auto _ : state) {
    // The document lives inside the loop body, so destroying it is part of each measured
    // iteration, as it is in the parse baseline.
    auto doc = zazazizid::parser::parse_query(text);
    benchmark::DoNotOptimize(validator::validate_query(*doc, false));
  }
  report(state, text);
}
BENCHMARK(BM_ParseAndValidateMatch);

}  // namespace
