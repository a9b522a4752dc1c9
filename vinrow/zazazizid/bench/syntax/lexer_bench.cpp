// Lexing speed on a typical query and on a long note literal, against a baseline that only walks the
// same bytes (the floor any lexer pays), and the tree walkers on a mid-sized expression.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "zazazizid/ast/walk.hpp"
#include "zazazizid/lexer/lexer.hpp"

namespace {

// Times a byte scan and the tokenizer over the same constant query, then the tokenizer over one
// long string literal. The first three benchmarks report bytes processed, so their throughputs
// compare directly although the inputs differ in length. The last one times three tree walks over
// a hand-built expression and involves no lexing.
const std::string kQuery =
    "MATCH (a:Person {name: 'Ann'})-[e:KNOWS]->(b:Person) WHERE a.age > 30 AND b.city = \"Oslo\" "
    "RETURN a.name AS name, count(DISTINCT b) ORDER BY name DESC LIMIT 10";

// Yields 25,025 bytes: a 22-byte opening, 5000 words of 5 bytes and a 3-byte close, so nearly all
// of it is one string token.
std::string long_note() {
  std::string s = "CREATE (:Note {text: '";
  for (int i = 0; i < 5000; ++i) s += "word ";
  return s + "'})";
}

void BM_Baseline_ByteScan(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t n = 0;
    // The cast keeps bytes from 0x80 up counted where plain char is signed.
    for (char c : kQuery) n += static_cast<unsigned char>(c) > ' ';
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kQuery.size()));
}
BENCHMARK(BM_Baseline_ByteScan);

void BM_Tokenize_Query(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zazazizid::lexer::tokenize(kQuery));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kQuery.size()));
}
BENCHMARK(BM_Tokenize_Query);

void BM_Tokenize_LongNote(benchmark::State& state) {
  const std::string note = long_note();
  for (auto _ : state) benchmark::DoNotOptimize(zazazizid::lexer::tokenize(note));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_Tokenize_LongNote);

void BM_Tree_CopyRenderJson(benchmark::State& state) {
  using namespace zazazizid::ast;
  Expression e = Expression::integer(0);
  // Each pass moves the tree so far into the left operand, giving 100 nested additions.
  for (int i = 0; i < 100; ++i) e = Expression::binary(std::move(e), Operator::Plus, Expression::property("n", "v"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(deep_copy(e));
    benchmark::DoNotOptimize(debug_string(e));
    benchmark::DoNotOptimize(to_json_value(e));
  }
}
BENCHMARK(BM_Tree_CopyRenderJson);

}  // namespace
