// Reading the core's graph answers into the facade's records against parsing the same text alone:
// the LifeMap data of 10k nodes and 30k edges, and 10k action nodes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "Services/Glue/Core/GraphRecords.h"

namespace {

using namespace kivo::GlueService;

// A bare pair of members with no braces and no comma at either end: the text before it must end in
// a comma and the text after it must close the object.
constexpr const char* kTimes = R"("created_at":"2026-01-01T00:00:00.000Z","updated_at":"2026-01-02T00:00:00.000Z")";
// Picked by i % 6 in nodes(), so a kind added here is not used until that modulus grows too. With
// 10,000 nodes the first four kinds come 1,667 times and the last two 1,666 times.
constexpr const char* kKinds[] = {"action", "category", "entity", "event", "condition", "concept"};
constexpr const char* kLabels[] = {"has", "about", "needs", "makes", "for", "impacts", "dynamic"};

// The kind goes into the JSON unescaped, so it must hold no quote or backslash.
std::string node(int i, const char* kind) {
  return std::string(R"({"kind":")") + kind + R"(","id":"node-)" + std::to_string(i) + R"(","name":"Node number )" +
         std::to_string(i) + R"(","phase":0,"description":"A description of some length for the node",)" + kTimes + "}";
}

std::string nodes(int count, bool onlyActions) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + node(i, onlyActions ? "action" : kKinds[i % 6]);
  return out + "]";
}

// Edge ends are taken modulo nodeCount, so they name nodes in the list, and nodeCount must not be
// zero when there are edges. With 10,000 nodes, edge 1 runs from node-1 to node-8; edge 10,001
// joins the same pair under another id and label.
std::string lifeMap(int nodeCount, int edgeCount) {
  std::string out = R"({"nodes":)" + nodes(nodeCount, false) + R"(,"edges":[)";
  for (int i = 0; i < edgeCount; ++i) {
    out += std::string(i ? "," : "") + R"({"label":")" + kLabels[i % 7] + R"(","id":"edge-)" + std::to_string(i) +
           R"(","from_id":"node-)" + std::to_string(i % nodeCount) + R"(","to_id":"node-)" +
           std::to_string((i * 7 + 1) % nodeCount) + R"(","met":false,"weight":0.5,"description":"d",)" + kTimes + "}";
  }
  return out + "]}";
}

// Built on the first call and kept, so decoding and plain parsing read the same bytes.
const std::string& lifeMapText() {
  static const std::string text = lifeMap(10'000, 30'000);
  return text;
}
const std::string& actionsText() {
  static const std::string text = nodes(10'000, true);
  return text;
}

void DecodeLifeMapData(benchmark::State& state) {
  for (auto _ : state) {
    // The records are destroyed at the end of each iteration, so freeing them is part of the time,
    // as it is for the parsed document in the baseline.
    auto data = decodeRecord<LifeMapData>(lifeMapText());
    if (!data) state.SkipWithError("undecodable");
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lifeMapText().size()));
}
void ParseLifeMapTextOnly(benchmark::State& state) {
  // Malformed text makes this parse throw, where the decoding benchmark reports an error through
  // the state.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(lifeMapText()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lifeMapText().size()));
}
void DecodeActionNodes(benchmark::State& state) {
  for (auto _ : state) {
    auto list = decodeList<Node>(actionsText());
    if (!list) state.SkipWithError("undecodable");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * actionsText().size()));
}
void ParseActionsTextOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(actionsText()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * actionsText().size()));
}

BENCHMARK(DecodeLifeMapData)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseLifeMapTextOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeActionNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseActionsTextOnly)->Unit(benchmark::kMillisecond);

}  // namespace
