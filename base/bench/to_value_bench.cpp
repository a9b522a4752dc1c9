// Converting a parsed object of N members into a JSON value: the strict reader's parse followed by
// to_value, against nlohmann's own parser reading the same text into its (map-backed) value.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <map>
#include <stdexcept>
#include <string>

#include "base/json_reader.hpp"

namespace {

// Builds the object without spaces: 2 members give {"member0":0,"member1":1}, and 10,000 give
// 177,781 bytes.
std::string object_text(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    if (i) text += ',';
    text += "\"member" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// Builds and checks each size once, since the library may call a benchmark function several times.
// The returned reference stays valid because std::map never moves its entries.
const std::string& text_for(int members) {
  static std::map<int, std::string> texts;
  auto& t = texts[members];
  if (t.empty()) {
    t = object_text(members);
    // Both sides read the same members once before anything is timed.
    auto doc = base::json::parse(t);
    if (!doc) throw std::runtime_error("strict reader refused the text");
    const auto mine = base::json::to_value(doc->root);
    const auto theirs = nlohmann::json::parse(t);
    // Sizes are compared first, as reparsing the dump would merge duplicate keys. The reparse puts
    // both sides in the same map-backed type, so member order doesn't count.
    if (mine.size() != theirs.size() || nlohmann::json::parse(mine.dump()) != theirs) {
      throw std::runtime_error("the two readers disagree");
    }
  }
  return t;
}

// Times parsing and conversion, along with destroying both results, which live inside the loop.
// The document is used unchecked because text_for throws if the reader refuses this text.
void BM_StrictParseToValue(benchmark::State& state) {
  const std::string& text = text_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = base::json::parse(text);
    auto value = base::json::to_value(doc->root);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Parses once outside the loop, so the gap to BM_StrictParseToValue shows roughly what parsing
// costs.
void BM_ToValueOnly(benchmark::State& state) {
  const std::string& text = text_for(static_cast<int>(state.range(0)));
  auto doc = base::json::parse(text);
  for (auto _ : state) {
    auto value = base::json::to_value(doc->root);
    benchmark::DoNotOptimize(value);
  }
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = text_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    // Keeps the compiler from dropping a value nothing else reads.
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// All three run at the same sizes, so their times can be compared row by row.
BENCHMARK(BM_StrictParseToValue)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToValueOnly)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
