// Validation of a move's block array against parsing the same text with base's reader alone, in the
// same run: the validator parses once and walks the tree, so the ratio shows the walk's cost.
// Shapes: many small blocks of mixed types (with on_response callbacks), and one section tree nested
// as deep as the reader allows, wide at every level. Sizes 1 MiB and 10 MiB.
//
//   ./bench_core_moves_block_validation_bench
#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <stdexcept>
#include <string>

#include "base/json_reader.hpp"
#include "core/moves/validation.hpp"
#include "testing/temp_dir.hpp"

namespace {

constexpr size_t kMiB = 1024 * 1024;

// '#' stands for the block's number.
const char* const kSmallBlocks[] = {
    R"({"id":"b#","type":"text","content":"Some words about the change number #"})",
    R"({"id":"b#","type":"choice","question":"Pick #","options":["a","b","c"],"default_option":1,)"
    R"("on_response":{"mode":"deferred","callback":{"type":"http","url":"http://localhost/#","method":"post","timeout_seconds":30}}})",
    R"({"id":"b#","type":"data","rows":[["a","b"],["c","#"]],"headers":["x","y"]})",
    R"({"id":"b#","type":"timeline","events":[{"timestamp":"2026-01-01","label":"start #"},{"timestamp":"2026-02-01","label":"end"}]})",
    R"({"id":"b#","type":"toggle","question":"Ship #?","default_value":true,"on_response":{"mode":"immediate","callback":)"
    R"({"type":"compose","callbacks":[{"type":"launch","target":"https://example.org/#"},{"type":"graph","operations":[{"op":"delete_node","id":"n"}]}]}}})",
};

std::string small_blocks(size_t bytes) {
  std::string out = "[";
  for (size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    const std::string number = std::to_string(i);
    for (const char* c = kSmallBlocks[i % std::size(kSmallBlocks)]; *c; ++c) {
      if (*c == '#') {
        out += number;
      } else {
        out += *c;
      }
    }
  }
  return out + "]";
}

// A section whose children are text blocks and one nested section, 60 levels down (each level is a
// block object and its children array: 120 of the reader's 127 levels).
std::string deep_tree(size_t bytes) {
  constexpr int kDepth = 60;
  const size_t per_level = bytes / kDepth;
  std::string out = "[";
  for (int level = 0; level < kDepth; ++level) {
    out += fmt::format(R"({{"type":"section","label":"level {}","collapsible":true,"children":[)", level);
    std::string leaves;
    for (size_t i = 0; leaves.size() < per_level; ++i) {
      leaves += fmt::format(R"({{"type":"text","content":"leaf {} of level {}"}},)", i, level);
    }
    out += leaves;
  }
  out += R"({"type":"text","content":"bottom"})";
  for (int level = 0; level < kDepth; ++level) out += "]}";
  return out + "]";
}

const std::string& text_of(int shape, int mib) {
  static std::string cache[2][11];
  std::string& s = cache[shape][mib];
  if (s.empty()) {
    s = shape == 0 ? small_blocks(mib * kMiB) : deep_tree(mib * kMiB);
    // Both sides must accept the same text before anything is timed.
    if (!base::json::parse(s)) throw std::runtime_error("reader refused the bench text");
    auto v = kivo::moves::validation::validate_blocks(s);
    if (!v) throw std::runtime_error("validator refused the bench text: " + v.error().to_string());
  }
  return s;
}

void BM_ReaderOnly(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(base::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Validate(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(kivo::moves::validation::validate_blocks(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// With a data directory every string is looked at for content references (none here).
void BM_ValidateWithDataDir(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  testing_support::TempDir dir;
  for (auto _ : state) benchmark::DoNotOptimize(kivo::moves::validation::validate_blocks_with_data_dir(text, dir.path()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Args: shape (0 many small blocks, 1 deep section tree), size in MiB.
void sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {0, 1})
    for (int mib : {1, 10}) b->Args({shape, mib});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReaderOnly)->Apply(sizes);
BENCHMARK(BM_Validate)->Apply(sizes);
BENCHMARK(BM_ValidateWithDataDir)->Apply(sizes);

}  // namespace
