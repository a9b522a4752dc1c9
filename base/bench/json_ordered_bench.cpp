// Reading an object of N distinct keys ("k0":0, ...) into an ordered value: parse_ordered against
// nlohmann's map-backed json::parse (the plain way to read keys in time that does not grow with
// the object, order lost) and against ordered_json::parse itself (order kept, a walk of the
// member list per key), at 1,000 to 400,000 keys (11 KiB to 6.3 MiB of text).
#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/json_nesting.hpp"

namespace {

const std::string& text_for(int64_t keys) {
  static std::map<int64_t, std::string> texts;
  auto& t = texts[keys];
  if (t.empty()) {
    t = "{";
    for (int64_t i = 0; i < keys; ++i) t += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
    t += "}";
    // The three read the same members, once, before anything is timed (ordered_json::parse only
    // where it ends in seconds).
    const auto ours = base::json::parse_ordered(t);
    const auto mapped = nlohmann::json::parse(t);
    if (ours.size() != static_cast<size_t>(keys) || nlohmann::json::parse(ours.dump()) != mapped)
      throw std::runtime_error("parse_ordered and json::parse disagree");
    if (keys <= 20000 && ours != nlohmann::ordered_json::parse(t)) throw std::runtime_error("parse_ordered and ordered_json::parse disagree");
  }
  return t;
}

void BM_ParseOrdered(benchmark::State& state) {
  const std::string& text = text_for(state.range(0));
  for (auto _ : state) {
    auto v = base::json::parse_ordered(text);
    benchmark::DoNotOptimize(v);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MapBackedJsonParse(benchmark::State& state) {
  const std::string& text = text_for(state.range(0));
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_OrderedJsonParse(benchmark::State& state) {
  const std::string& text = text_for(state.range(0));
  for (auto _ : state) {
    auto v = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ParseOrdered)->Arg(1000)->Arg(20000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBackedJsonParse)->Arg(1000)->Arg(20000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
// Quadratic: 100,000 keys take seconds, 400,000 minutes (left out).
BENCHMARK(BM_OrderedJsonParse)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedJsonParse)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
