// compute_layout and resolve_no_overlap against the step-by-step reference on the same inputs.
// Sizes: the 24-node scope of three groups; 1k and 5k nodes in rigid groups of about ten with
// about two links per group; 500 overlapping discs.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../tests/layout/fixtures.hpp"
#include "skiv/lifemap/layout/layout.hpp"
#include "skiv/lifemap/layout/overlap.hpp"
#include "skiv/lifemap/layout/reference.hpp"

namespace {

using namespace skiv::lifemap::layout;

const skiv_test::LayoutInput& input(int which) {
  static const skiv_test::LayoutInput scope = skiv_test::scope24();
  static const skiv_test::LayoutInput n1k = skiv_test::generate_layout(100, 20, 19, 2024);
  static const skiv_test::LayoutInput n5k = skiv_test::generate_layout(500, 20, 19, 2025);
  return which == 0 ? scope : which == 1 ? n1k : n5k;
}

bool same_bits(const LayoutResult& a, const LayoutResult& b) {
  return a.positions.size() == b.positions.size() &&
         std::memcmp(a.positions.data(), b.positions.data(), a.positions.size() * sizeof(Vec2)) == 0;
}

// The fast engine's result must equal the reference's before either is timed.
void check_layout(int which) {
  static bool checked[3] = {false, false, false};
  if (checked[which]) return;
  checked[which] = true;
  const auto& in = input(which);
  if (!same_bits(compute_layout(in.ids, in.edges, in.radii, in.parents),
                 reference::compute_layout(in.ids, in.edges, in.radii, in.parents))) {
    std::fprintf(stderr, "layout %d differs from the reference\n", which);
    std::abort();
  }
}

void BM_Layout(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  // The reference at 5k nodes runs for hours (each tried swap recounts all edge pairs); the check
  // is skipped there and the fast path alone is timed.
  if (which < 2) check_layout(which);
  const auto& in = input(which);
  for (auto _ : state) benchmark::DoNotOptimize(compute_layout(in.ids, in.edges, in.radii, in.parents));
  state.counters["nodes"] = static_cast<double>(in.ids.size());
}

void BM_LayoutReference(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  check_layout(which);
  const auto& in = input(which);
  for (auto _ : state) benchmark::DoNotOptimize(reference::compute_layout(in.ids, in.edges, in.radii, in.parents));
  state.counters["nodes"] = static_cast<double>(in.ids.size());
}

struct Discs {
  std::vector<Vec2> pos;
  std::vector<float> radii;
};

const Discs& discs() {
  static const Discs d = [] {
    Discs out;
    std::uint64_t s = 7;
    auto next = [&] {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<float>(static_cast<std::uint32_t>(s >> 40)) / 16777216.0f;
    };
    for (int i = 0; i < 500; ++i) {
      out.pos.push_back({next() * 9000.0f - 4500.0f, next() * 9000.0f - 4500.0f});
      out.radii.push_back(next() * 50.0f + 10.0f);
    }
    auto fast = out.pos, slow = out.pos;
    overlap::resolve_no_overlap(fast, out.radii, std::nullopt);
    reference::resolve_no_overlap(slow, out.radii, std::nullopt);
    if (std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(Vec2)) != 0) {
      std::fprintf(stderr, "overlap resolution differs from the reference\n");
      std::abort();
    }
    return out;
  }();
  return d;
}

void BM_Overlap500(benchmark::State& state) {
  const auto& d = discs();
  for (auto _ : state) {
    auto p = d.pos;
    overlap::resolve_no_overlap(p, d.radii, std::nullopt);
    benchmark::DoNotOptimize(p.data());
  }
}

void BM_Overlap500Reference(benchmark::State& state) {
  const auto& d = discs();
  for (auto _ : state) {
    auto p = d.pos;
    reference::resolve_no_overlap(p, d.radii, std::nullopt);
    benchmark::DoNotOptimize(p.data());
  }
}

}  // namespace

BENCHMARK(BM_Layout)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutReference)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutReference)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overlap500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overlap500Reference)->Unit(benchmark::kMillisecond);
