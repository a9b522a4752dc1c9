// The activation model and the leverage analysis at 10k and 100k nodes (about three typed edges
// each): reading the snapshot from the graph directory, the dense models, a plain transcription of
// the map-based loops (a new score map per iteration, a copy of the count map per simulated
// action), and networkx's pure-Python pagerank on the same flow edges with the same damping factor
// and iteration cap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>

#include "support/life_graph_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/analysis/laplacian.hpp"
#include "vinrow/analysis/leverage.hpp"
#include "vinrow/analysis/shared.hpp"

using namespace vinrow;
using namespace vinrow::analysis;

namespace {

// Members are destroyed in reverse order, so the snapshot and the open graph go before the
// temporary directory that holds the graph's files. Keep dir first.
struct Fixture {
  testing_support::TempDir dir;
  std::optional<Graph> graph;
  ExtendedGraph snapshot;
};

// Builds the data set for a size on first use and keeps it for the life of the process, so the
// benchmarks of one size share one store and one snapshot. The entries sit behind unique_ptr, and
// the returned reference stays valid when another size is added.
Fixture& fixture(size_t n) {
  static std::map<size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->graph.emplace(*Graph::open(slot->dir.path() / "graph"));
    bench_support::store_life_graph(*slot->graph, bench_support::make_life_graph(n));
    auto g = build_extended_graph(*slot->graph, std::nullopt);
    if (!g) throw std::runtime_error(g.error().display());
    slot->snapshot = std::move(*g);
  }
  return *slot;
}

// ---- the plain transcription of the map-based loops ----

double score_of(const ScoreMap& m, const NodeKey& k) {
  auto it = m.find(k);
  return it == m.end() ? 0.0 : it->second;
}

// Calls f(from, to, weight) for every flow edge of the activation model, as the map loops read them.
template <class F>
void for_each_flow(const ExtendedGraph& g, F&& f) {
  for (const auto& [s, list] : g.outgoing)
    for (const auto& e : list) {
      double w = 1.0;
      NodeKey a = e.endpoint(), b = s;
      if (e.edge_type() == EdgeType::Needs) std::swap(a, b);
      // Only these two types use their stored weight, by magnitude: an Impacts edge of -0.5
      // carries a flow of 0.5. A zero weight yields no call at all, so an edge without flow adds
      // no entry to the maps built from these calls.
      if (e.edge_type() == EdgeType::Impacts || e.edge_type() == EdgeType::Dynamic) {
        if (e.weight == 0.0) continue;
        w = std::fabs(e.weight);
      }
      f(a, b, w);
    }
}

// Power iteration over maps. Each node's base score is its Has subtree size; every pass adds the
// damped inflow to the retained share of that base, until no node moves by kTolerance or the
// iteration cap is reached. The activations shape the result only afterwards.
ScoreMap plain_pagerank2(const ExtendedGraph& g) {
  KeyMap<std::vector<NodeKey>> children;
  for (const auto& [s, list] : g.outgoing)
    for (const auto& e : list)
      if (e.edge_type() == EdgeType::Has) children[s].push_back(e.endpoint());
  KeyMap<double> memo;
  ScoreMap base;
  for (const auto& k : g.nodes) {
    // The path starts empty for every root, while the memo is kept across the whole loop.
    KeySet path;
    base[k] = compute_has_subtree_size(k, children, memo, path);
  }
  ScoreMap out_weight;
  KeyMap<std::vector<std::pair<NodeKey, double>>> inflow;
  // Indexed by receiving node, so a pass can pull its inflow, with each sender's total kept aside
  // to turn a flow into a share.
  for_each_flow(g, [&](const NodeKey& a, const NodeKey& b, double f) {
    out_weight[a] += f;
    inflow[b].emplace_back(a, f);
  });
  ScoreMap current = base;
  for (int it = 1; it <= kMaxIterations; ++it) {
    // A pass reads only current and writes only next, so the result does not depend on the order
    // of the nodes. Updating in place would give different intermediate values.
    ScoreMap next;
    double largest = 0.0;
    for (const auto& k : g.nodes) {
      double sum = 0.0;
      if (auto in = inflow.find(k); in != inflow.end())
        for (const auto& [a, f] : in->second) {
          auto ow = out_weight.find(a);
          if (ow == out_weight.end() || !(ow->second > 0.0)) continue;
          // A sender splits its score in proportion to its flows: with flows of 1 and 3 and a
          // score of 8, it passes on 2 and 6.
          sum += score_of(current, a) * (f / ow->second);
        }
      double v = kDamping * sum + kRetain * base[k];
      largest = std::max(largest, std::fabs(v - score_of(current, k)));
      next[k] = v;
    }
    // Moved before the tolerance test, so the pass that converges is the one kept.
    current = std::move(next);
    if (largest < kTolerance) break;
  }
  ScoreMap scores;
  for (const auto& k : g.nodes) {
    auto a = g.activations.find(k);
    scores[k] = shape_score(a == g.activations.end() ? nullptr : &a->second, score_of(current, k));
  }
  return scores;
}

// Jacobi iteration for (degree + kDamping) * x = source + the sum of c * x over the neighbours,
// clamped at each step and started from the source itself. With source 1, degree 2 and two
// neighbours of coefficient 1 and score 1, the next x is 3 / (2 + kDamping), about 1.146 before
// clamping. The kDamping term keeps the divisor above zero for a node of degree 0.
ScoreMap plain_solve(const ExtendedGraph& g, const KeyMap<ScoreMap>& adj, const ScoreMap& degree, const ScoreMap& source,
                     bool activations) {
  ScoreMap current = source;
  for (int it = 1; it <= kMaxIterations; ++it) {
    ScoreMap next;
    double largest = 0.0;
    for (const auto& k : g.nodes) {
      double nb = 0.0;
      if (auto a = adj.find(k); a != adj.end())
        for (const auto& [j, c] : a->second) nb += c * score_of(current, j);
      double x = clamp_score((score_of(source, k) + nb) / (kDamping + score_of(degree, k)));
      largest = std::max(largest, std::fabs(x - score_of(current, k)));
      next[k] = x;
    }
    current = std::move(next);
    if (largest < kTolerance) break;
  }
  // Shaping comes after the loop, so the shaped values never feed back into the neighbours' sums.
  if (activations)
    for (auto& [k, v] : current) {
      auto a = g.activations.find(k);
      v = shape_score(a == g.activations.end() ? nullptr : &a->second, v);
    }
  return current;
}

// The simulation as written: a fresh copy of the whole count map for every start.
UnblockSimulation plain_simulate(const NeedsCascadeIndex& c, const NodeKey& start, const ScoreMap* scores) {
  UnblockSimulation out;
  if (!c.dependents.contains(start)) return out;
  KeyMap<uint64_t> remaining = c.unmet_counts;
  // Depth -1 for the start puts its direct dependents at depth 0, where the factor is kDamping to
  // the power 0, that is 1. What those unblock is at depth 1 and is damped once.
  std::deque<std::pair<NodeKey, int32_t>> queue{{start, -1}};
  while (!queue.empty()) {
    // Copied out of the queue, since pop_front destroys the element.
    auto [x, d] = queue.front();
    queue.pop_front();
    double factor = std::pow(kDamping, std::max(d + 1, 0));
    auto deps = c.dependents.find(x);
    if (deps == c.dependents.end()) continue;
    for (const auto& dep : deps->second) {
      auto r = remaining.find(dep);
      if (r == remaining.end() || r->second == 0) continue;
      uint64_t cnt = r->second;
      // Partial credit for a dependent that stays blocked after this step: with 3 unmet needs and
      // a score of 6, the first one met adds factor * 2. The last need earns nothing here, because
      // the dependent then enters unblocked. Credit given earlier in the cascade is kept even if
      // the dependent is unblocked later.
      if (scores && cnt != 1) out.progress += factor * (score_of(*scores, dep) / static_cast<double>(cnt));
      r->second = cnt - 1;
      // The start is never counted as unblocked by itself, even when a cycle of needs leads back
      // to it.
      if (cnt - 1 == 0 && !(dep == start) && !out.unblocked.contains(dep)) {
        out.unblocked[dep] = d + 1;
        queue.emplace_back(dep, d + 1);
      }
    }
  }
  return out;
}

// Two solves over the same Laplacian terms, the second fed by the first, give the scores; the
// leverage of each open action is then summed from its edges and its simulated cascade, and the
// two are combined into one ranked list.
std::vector<LeverageItem> plain_leverage(const ExtendedGraph& g) {
  LaplacianTerms t = build_laplacian_terms(g);
  ScoreMap ones;
  for (const auto& k : g.nodes) ones[k] = 1.0;
  // Left unshaped, because this result is only an input to the next source. The activations are
  // applied once, in the second solve.
  ScoreMap a = plain_solve(g, t.adjacency, t.degree, ones, false);
  ScoreMap src;
  for (const auto& k : g.nodes) src[k] = kRetain * score_of(t.degree, k) + kDamping * score_of(a, k);
  ScoreMap s = plain_solve(g, t.adjacency, t.degree, src, true);
  NeedsCascadeIndex cascade = build_needs_cascade_index(g);
  GradientMultipliers m = derive_gradient_multipliers(g, s);
  LeverageResult r;
  r.scores = s;
  for (const auto& k : g.nodes) {
    if (k.kind != NodeType::Action || g.is_done_action(k)) {
      r.leverage[k] = 0.0;
      continue;
    }
    double p = 0, mk = 0, f = 0, im = 0, dy = 0;
    if (auto in = g.incoming.find(k); in != g.incoming.end())
      for (const auto& e : in->second)
        if (e.edge_type() == EdgeType::Has)
          p += score_of(s, e.endpoint()) / std::max<double>(1.0, outgoing_count_by_type(g, e.endpoint(), EdgeType::Has));
    if (auto out = g.outgoing.find(k); out != g.outgoing.end())
      for (const auto& e : out->second) {
        if (e.edge_type() == EdgeType::Makes) mk += score_of(s, e.endpoint());
        if (e.edge_type() == EdgeType::For)
          f += score_of(s, e.endpoint()) / std::max<double>(1.0, incoming_count_by_type(g, e.endpoint(), EdgeType::For));
        // Negative weights add nothing here, unlike in for_each_flow, where their magnitude
        // counts.
        if (e.edge_type() == EdgeType::Impacts) im += score_of(s, e.endpoint()) * std::max(e.weight, 0.0);
        if (e.edge_type() == EdgeType::Dynamic) dy += score_of(s, e.endpoint()) * std::max(e.weight, 0.0);
      }
    UnblockSimulation u = plain_simulate(cascade, k, &s);
    double nsum = 0;
    // A node unblocked directly has depth 0 and counts in full, one at depth 2 by kDamping
    // squared.
    for (const auto& [x, d] : u.unblocked) nsum += std::pow(kDamping, std::max(d, 0)) * score_of(s, x);
    r.leverage[k] = std::max(0.0, m.needs * nsum + (m.needs * kDamping) * u.progress + m.has * p + m.for_ * f +
                                      m.impacts * im + m.dynamic * dy + m.makes * mk);
  }
  std::vector<LeverageItem> items;
  for (const auto& k : g.nodes) {
    if (k.kind != NodeType::Action || g.is_done_action(k)) continue;
    double av = score_of(r.scores, k), bv = score_of(r.leverage, k);
    // The sum term lets an action with no leverage still rank by its score alone: with av 2 and bv
    // 0 it gets 2 * kDamping. Results that are practically zero are left out of the list.
    double score = std::max(0.0, av * bv + (av + bv) * kDamping);
    if (score <= 1e-12) continue;
    // Simulated again without scores, since only the number of unblocked nodes is needed.
    LeverageItem item{k.kind, k.id, plain_simulate(cascade, k, nullptr).unblocked.size(), {}, score, {}};
    items.push_back(std::move(item));
  }
  // Stable, so equal scores keep the order of g.nodes.
  std::stable_sort(items.begin(), items.end(), [](const auto& x, const auto& y) { return x.score > y.score; });
  return items;
}

// The tolerance is relative for large values and absolute below 1: at 1000 a difference of 1e-6
// passes, at 0.001 one of 1e-9. A NaN on either side compares as different.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

// The comparison costs a full map-based run, so it is made once per size, although two benchmarks
// ask for it.
void check_pagerank(size_t n) {
  static std::map<size_t, bool> done;
  if (done[n]) return;
  done[n] = true;
  const ExtendedGraph& g = fixture(n).snapshot;
  ScoreMap plain = plain_pagerank2(g);
  PageRank2Result dense = compute_pagerank2_model(g);
  for (const auto& [k, v] : plain)
    if (!close(v, dense.scores.at(k))) throw std::runtime_error("activation model differs from the map transcription");
}

void check_leverage(size_t n) {
  static std::map<size_t, bool> done;
  if (done[n]) return;
  done[n] = true;
  const ExtendedGraph& g = fixture(n).snapshot;
  auto plain = plain_leverage(g);
  auto dense = build_leverage_items(run_laplacian_model(g), false);
  if (plain.size() != dense.size()) throw std::runtime_error("leverage item counts differ");
  // Matched by id, so the order of the two lists is not compared. Scores may differ by rounding,
  // but the unlock counts must be equal.
  std::map<std::string, std::pair<double, uint64_t>> by_id;
  for (const auto& i : plain) by_id[i.node_id] = {i.score, i.transitive_unlocks};
  for (const auto& i : dense)
    if (!close(by_id.at(i.node_id).first, i.score) || by_id.at(i.node_id).second != i.transitive_unlocks)
      throw std::runtime_error("leverage differs from the map transcription");
}

// ---- benchmarks ----

void BM_BuildExtendedGraph(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(build_extended_graph(*f.graph, std::nullopt));
  state.counters["nodes"] = static_cast<double>(f.snapshot.nodes.size());
}

void BM_Pagerank2Model(benchmark::State& state) {
  check_pagerank(static_cast<size_t>(state.range(0)));
  const ExtendedGraph& g = fixture(static_cast<size_t>(state.range(0))).snapshot;
  for (auto _ : state) {
    state.PauseTiming();
    // The model is given a snapshot it may consume, and the shared one must survive for the next
    // iteration, so a copy is made while the clock is stopped.
    ExtendedGraph copy = g;
    state.ResumeTiming();
    benchmark::DoNotOptimize(compute_pagerank2_model(std::move(copy)));
  }
}

void BM_Pagerank2MapTranscription(benchmark::State& state) {
  check_pagerank(static_cast<size_t>(state.range(0)));
  const ExtendedGraph& g = fixture(static_cast<size_t>(state.range(0))).snapshot;
  for (auto _ : state) benchmark::DoNotOptimize(plain_pagerank2(g));
}

void BM_LeverageModel(benchmark::State& state) {
  const ExtendedGraph& g = fixture(static_cast<size_t>(state.range(0))).snapshot;
  // The check runs the quadratic transcription, so the larger size goes without it.
  if (state.range(0) <= 10'000) check_leverage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ExtendedGraph copy = g;
    state.ResumeTiming();
    benchmark::DoNotOptimize(build_leverage_items(run_laplacian_model(std::move(copy)), false));
  }
}

void BM_LeverageMapTranscription(benchmark::State& state) {
  check_leverage(static_cast<size_t>(state.range(0)));
  const ExtendedGraph& g = fixture(static_cast<size_t>(state.range(0))).snapshot;
  for (auto _ : state) benchmark::DoNotOptimize(plain_leverage(g));
}

// Starts from the open graph and not from the cached snapshot, so the time includes reading the
// data that BM_LeverageModel is handed ready-made.
void BM_FindLeverageEndToEnd(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(find_leverage(*f.graph, std::nullopt, false));
}

// networkx's pure-Python pagerank over the model's flow edges (parallel edges summed), same damping
// factor and iteration cap; the time is measured inside Python around the pagerank call alone.
void BM_NetworkxPagerank(benchmark::State& state) {
  const ExtendedGraph& g = fixture(static_cast<size_t>(state.range(0))).snapshot;
  testing_support::TempDir dir;
  {
    // The enclosing block closes both streams, which flushes them, before Python opens the files.
    // The N lines bring in nodes that have no flow edge. The script splits on whitespace, so a
    // label must not contain any.
    std::ofstream edges(dir.path() / "edges.txt");
    for (const auto& k : g.nodes) edges << "N " << node_label(k) << "\n";
    for_each_flow(g, [&](const NodeKey& a, const NodeKey& b, double f) {
      edges << "E " << node_label(a) << " " << node_label(b) << " " << f << "\n";
    });
    std::ofstream py(dir.path() / "pr.py");
    // A run that hits the iteration cap raises an exception, which is swallowed so that its time
    // is still printed.
    py << "import sys, time, networkx as nx\n"
          "from networkx.algorithms.link_analysis.pagerank_alg import _pagerank_python\n"
          "G = nx.DiGraph()\n"
          "for line in open(sys.argv[1]):\n"
          "    p = line.split()\n"
          "    if p[0] == 'N': G.add_node(p[1])\n"
          "    else:\n"
          "        w = G.get_edge_data(p[1], p[2], {}).get('weight', 0.0)\n"
          "        G.add_edge(p[1], p[2], weight=w + float(p[3]))\n"
          "t = time.perf_counter()\n"
          "try:\n"
          "    _pagerank_python(G, alpha=0.6180339887498949, max_iter=100, tol=0.008130618755783355)\n"
          "except nx.PowerIterationFailedConvergence:\n"
          "    pass\n"
          "print(time.perf_counter() - t)\n";
  }
  const std::string cmd = "/usr/bin/python3 " + (dir.path() / "pr.py").string() + " " + (dir.path() / "edges.txt").string();
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    // -1 marks a failed run: if Python or networkx is missing, nothing readable reaches stdout,
    // fscanf matches no number and the benchmark is reported as skipped.
    double seconds = -1;
    if (!p || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p) pclose(p);
    if (seconds < 0) {
      state.SkipWithError("python3-networkx did not run");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

}  // namespace

BENCHMARK(BM_BuildExtendedGraph)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pagerank2Model)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pagerank2MapTranscription)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
// Manual time makes the reported figure the seconds printed by the script, without interpreter
// start, imports or parsing the edge file.
BENCHMARK(BM_NetworkxPagerank)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_LeverageModel)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
// The transcription copies the count map once per open action: quadratic, so 10k only.
BENCHMARK(BM_LeverageMapTranscription)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FindLeverageEndToEnd)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
