// Decoding a move's blocks against parsing the same text alone, and a load of the move store
// against the facade calls it makes (on the stand-in core).
#include <benchmark/benchmark.h>

#include <glue_fake.hpp>
#include <nlohmann/json.hpp>

#include "Services/Moves/MoveStore.h"

namespace {

using nlohmann::json;

// About 10 MiB: 10,000 blocks, every tenth a section holding eight blocks of its own.
const std::string& blocksText() {
  static const std::string text = [] {
    json blocks = json::array();
    // Sections give 1,000 x 8 children and the other blocks 9,000 questions, so the filler appears
    // 17,000 times: 17,000 x 640 = 10,880,000 bytes, about 10.4 MiB before keys and punctuation.
    const std::string filler(640, 'x');
    for (int i = 0; i < 10000; ++i) {
      if (i % 10 == 0) {
        json children = json::array();
        for (int c = 0; c < 8; ++c) children.push_back({{"type", "text"}, {"id", "c" + std::to_string(c)}, {"content", filler}});
        blocks.push_back({{"type", "section"}, {"label", "s"}, {"children", children}});
      } else {
        blocks.push_back({{"type", "choice"}, {"question", filler}, {"options", {"a", "b", "c"}}, {"default_option", 1}});
      }
    }
    return blocks.dump();
  }();
  return text;
}

void BM_NlohmannParseAlone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(blocksText()));
  // Both parse benchmarks count the same input bytes, so their bytes per second compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocksText().size()));
}
BENCHMARK(BM_NlohmannParseAlone)->Unit(benchmark::kMillisecond);

void BM_ParseBlocks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kivo::MoveBlock::parseBlocks(blocksText()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocksText().size()));
}
BENCHMARK(BM_ParseBlocks)->Unit(benchmark::kMillisecond);

// The blocks go in as a string, not as nested JSON, so the dump escapes them and they need a
// second parse to be read. A made_at is written whatever the status, pending included.
std::string moves(int count, const char* status) {
  json list = json::array();
  for (int i = 0; i < count; ++i)
    list.push_back({{"id", "m" + std::to_string(i)}, {"title", "t"}, {"lede", "l"}, {"context", "c"},
                    {"blocks", R"([{"type":"choice","question":"q","options":["a","b"]},{"type":"text","content":"c"}])"},
                    {"status", status}, {"created_at", "2025-03-04T09:15:30.250Z"}, {"made_at", "2025-03-05T09:15:30Z"}});
  return list.dump();
}

void scriptLoad() {
  // Built on the first call only; later calls script the same texts again.
  static const std::string pending = moves(1000, "pending"), made = moves(10000, "made");
  glue_fake::reset();
  glue_fake::script("glue_get_pending_moves", {.text = pending});
  glue_fake::script("glue_get_moves", {.text = made});
}

void BM_FacadeCallsAlone(benchmark::State& state) {
  for (auto _ : state) {
    // Scripting runs with the clock stopped, so building the 11,000 moves is not timed.
    state.PauseTiming();
    scriptLoad();
    state.ResumeTiming();
    benchmark::DoNotOptimize(kivo::GlueService::getPendingMoves());
    benchmark::DoNotOptimize(kivo::GlueService::getMoves("made"));
  }
}
BENCHMARK(BM_FacadeCallsAlone)->Unit(benchmark::kMillisecond);

void BM_StoreLoad(benchmark::State& state) {
  // One store serves all iterations, so from the second on, a load meets the moves of the one
  // before.
  kivo::MoveStore store;
  for (auto _ : state) {
    state.PauseTiming();
    scriptLoad();
    state.ResumeTiming();
    store.load();
  }
  // Checked once, after the timed loop. Loads that appended instead of replacing would leave 2,000
  // inbound moves after two iterations and fail here.
  if (store.inboundMoves().size() != 1000 || store.resolvedMoves().size() != 10000) state.SkipWithError("load incomplete");
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

}  // namespace
