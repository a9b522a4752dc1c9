// A tool call's arguments of N distinct keys ("k0":0, ...; 400,000 keys are 6.3 MiB), read from a
// finished answer as a turn reads them: extract_tool_calls (the arguments parsed into an ordered
// value and kept as compact text), and that followed by reading the kept text back into a value as
// a tool does. Against nlohmann's map-backed json parsing and writing the same text, the plain way
// to read keys in time that does not grow with the object (order lost).
#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "core/party/orchestrator.hpp"

namespace {

namespace rs = ambrel::client::responses;

const rs::ResponseSnapshot& answer_for(int64_t keys) {
  static std::map<int64_t, rs::ResponseSnapshot> answers;
  auto& a = answers[keys];
  if (a.output.empty()) {
    rs::OutputFunctionCall call;
    call.type = "function_call";
    call.call_id = "t1";
    call.name = "x";
    call.arguments = "{";
    for (int64_t i = 0; i < keys; ++i) call.arguments += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
    call.arguments += "}";
    call.status = rs::OutputStatus::Completed;
    a.output.emplace_back(call);
    // Both sides read the same members, once, before anything is timed.
    auto calls = kivo::party::extract_tool_calls(a);
    if (!calls || calls->size() != 1) throw std::runtime_error("the arguments were not read");
    if (nlohmann::json::parse(calls->front().arguments.text) != nlohmann::json::parse(call.arguments))
      throw std::runtime_error("the two readers disagree");
  }
  return a;
}

void BM_ExtractToolCalls(benchmark::State& state) {
  const auto& answer = answer_for(state.range(0));
  for (auto _ : state) {
    auto calls = kivo::party::extract_tool_calls(answer);
    benchmark::DoNotOptimize(calls);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
}

void BM_ExtractToolCallsAndReadBack(benchmark::State& state) {
  const auto& answer = answer_for(state.range(0));
  for (auto _ : state) {
    auto calls = kivo::party::extract_tool_calls(answer);
    auto value = calls->front().arguments.value();
    benchmark::DoNotOptimize(value);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
}

void BM_MapBackedParseAndDump(benchmark::State& state) {
  const auto& answer = answer_for(state.range(0));
  const std::string& text = std::get<rs::OutputFunctionCall>(answer.output.front()).arguments;
  for (auto _ : state) {
    auto text_kept = nlohmann::json::parse(text).dump();
    benchmark::DoNotOptimize(text_kept);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_ExtractToolCalls)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractToolCallsAndReadBack)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBackedParseAndDump)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
