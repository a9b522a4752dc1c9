/*
 * Scores the nodes of a graph by treating its edges as conductances and iterating x = (source +
 * conductance-weighted neighbours) / (kDamping + degree), then rates open actions by what their
 * edges and NEEDS cascade reach. Keys become dense indexes with the members of `nodes` first, so
 * an index below the node count marks a node. run_laplacian_model goes through
 * detail::solve_laplacian_values, which solves twice, frees the conductances and then computes
 * leverage from the finished scores. The remaining public functions offer the terms, the solve and
 * the cascade separately, as maps keyed by node.
 */
#include "vinrow/analysis/laplacian.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/dense.hpp"
#include "vinrow/analysis/shared.hpp"

namespace vinrow::analysis {

namespace {

using Neighbour = std::pair<uint32_t, double>;

// Symmetric conductances per index (parallel edges and both directions summed) and the degree of
// every node index. Row i's neighbours are neighbour[begin[i] .. begin[i + 1]), each with its
// conductance at the same position: two arrays, no padding per entry.
struct DenseTerms {
  // Holds one entry more than there are rows, so the last row has an end too.
  std::vector<uint32_t> begin;
  std::vector<uint32_t> neighbour;
  std::vector<double> conductance;
  std::vector<double> degree;  // per index; 0 for keys outside `nodes`

  uint32_t size(uint32_t i) const { return begin[i + 1] - begin[i]; }

  // Fills the rows from the (row, neighbour) pairs that `each(emit)` passes to `emit`.
  template <class Each>
  void fill(uint32_t row_count, Each&& each) {
    begin = detail::place_rows<Neighbour>(
        row_count, each,
        [&](uint32_t count) {
          neighbour.resize(count);
          conductance.resize(count);
        },
        [&](uint32_t position, const Neighbour& p) {
          neighbour[position] = p.first;
          conductance[position] = p.second;
        });
  }
};

// Conductance of an edge type, or a negative value for ABOUT (passed over).
double conductance(EdgeType type, double weight) {
  // The sign is dropped: an IMPACTS weight of -0.5 conducts 0.5, and one of 0.05 is raised to 0.1
  // so that the edge still links its ends. NEEDS and the default types ignore their weight.
  switch (type) {
    case EdgeType::Needs: return 1.4;
    case EdgeType::Impacts:
    case EdgeType::Dynamic: return std::max(std::fabs(weight), 0.1);
    case EdgeType::About: return -1.0;
    default: return 1.0;
  }
}

// Sums the entries of each row that name the same neighbour, in first-seen order. In place: a row's
// merged entries never run ahead of the entries still to be read, so no second array is needed.
void merge_rows(DenseTerms& t, uint32_t n) {
  // Last write position used for each neighbour. It is not reset between rows: a position below
  // row_start was written by an earlier row, so the neighbour counts as unseen in this one.
  std::vector<uint32_t> slot(n, UINT32_MAX);
  uint32_t write = 0, read = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // read_end must be taken before begin[i + 1] is overwritten below. If row 0 holds (1, 1.4) and
    // (1, 1.0), it ends as (1, 2.4) with begin[1] = 1, while `read` stands at 2, where the old
    // entries of row 1 start.
    const uint32_t row_start = write, read_end = t.begin[i + 1];
    for (; read < read_end; ++read) {
      const uint32_t j = t.neighbour[read];
      const double c = t.conductance[read];
      if (slot[j] != UINT32_MAX && slot[j] >= row_start) {
        t.conductance[slot[j]] += c;
      } else {
        slot[j] = write;
        t.neighbour[write] = j;
        t.conductance[write++] = c;
      }
    }
    t.begin[i + 1] = write;
  }
  t.neighbour.resize(write);
  t.conductance.resize(write);
}

// Indexes from node_count on keep degree 0 even when their rows hold neighbours. The comparison
// with 0 also turns a NaN sum into 0.
void finish_degree(DenseTerms& t, uint32_t node_count) {
  t.degree.assign(t.begin.size() - 1, 0.0);
  for (uint32_t i = 0; i < node_count; ++i) {
    double sum = 0.0;
    for (uint32_t p = t.begin[i]; p != t.begin[i + 1]; ++p) sum += t.conductance[p];
    t.degree[i] = sum > 0.0 ? sum : 0.0;
  }
}

DenseTerms dense_terms(const detail::DenseGraph& dense, const ExtendedGraph& graph) {
  DenseTerms t;
  t.fill(dense.size(), [&](auto&& emit) {
    dense.each_edge(graph, [&](const detail::DenseEdge& e) {
      double c = conductance(e.type, e.weight);
      if (c < 0.0) return;
      // Writing the edge into both rows makes the matrix symmetric. A self-loop puts both entries
      // into one row, so merge_rows leaves it with 2c.
      emit(e.from, {e.to, c});
      emit(e.to, {e.from, c});
    });
  });
  merge_rows(t, dense.size());
  finish_degree(t, dense.node_count);
  return t;
}

// Jacobi iteration over the first `node_count` indexes; `source` (per index) is the right-hand
// side and the start. Keys outside the nodes read as 0 after the first iteration.
std::vector<double> jacobi(uint32_t node_count, const DenseTerms& t, const std::vector<double>& source,
                           const std::vector<const Activation*>* activations, uint64_t& iterations) {
  // Each pass reads `current` and writes `next`, so the result does not depend on the order of the
  // indexes. `source` is copied because every pass needs it unchanged.
  std::vector<double> current = source, next(source.size(), 0.0);
  iterations = 0;
  for (;;) {
    ++iterations;
    bool converged = true;
    for (uint32_t k = 0; k < node_count; ++k) {
      // A node without neighbours has kDamping alone as its diagonal. With source 1 and one
      // neighbour at 0.5 over conductance 1.4, x is (1 + 0.7) / (kDamping + 1.4) before clamping.
      double diagonal = kDamping + t.degree[k];
      double neighbours = 0.0;
      for (uint32_t p = t.begin[k]; p != t.begin[k + 1]; ++p) neighbours += t.conductance[p] * current[t.neighbour[p]];
      double x = clamp_score((source[k] + neighbours) / diagonal);
      // The negated test makes a NaN difference count as not converged; the iteration cap then
      // ends the loop.
      if (!(std::fabs(x - current[k]) < kTolerance)) converged = false;
      next[k] = x;
    }
    current.swap(next);
    // After the first swap `next` is the old start vector, and its tail past the nodes still holds
    // source values. The loop above does not write that tail, so without this step it would come
    // back into `current` at the second swap.
    if (iterations == 1) std::fill(next.begin() + node_count, next.end(), 0.0);
    if (converged || iterations >= static_cast<uint64_t>(kMaxIterations)) break;
  }
  // Activations shape the finished values only; they take no part in the iteration or its
  // convergence test.
  if (activations && node_count > 0)
    for (uint32_t k = 0; k < node_count; ++k) current[k] = shape_score((*activations)[k], current[k]);
  return current;
}

// Reads the first node_count entries only, so `values` may be sized to the nodes or to all
// indexes, but not shorter than the nodes.
ScoreMap to_score_map(const detail::DenseGraph& dense, const std::vector<double>& values) {
  ScoreMap out;
  out.reserve(dense.node_count);
  for (uint32_t k = 0; k < dense.node_count; ++k) out.emplace(dense.index.key(k), values[k]);
  return out;
}

}  // namespace

LaplacianTerms build_laplacian_terms(const ExtendedGraph& graph) {
  detail::DenseGraph dense(graph);
  DenseTerms t = dense_terms(dense, graph);
  LaplacianTerms out;
  for (uint32_t i = 0; i < dense.size(); ++i) {
    // A key without neighbours gets no adjacency row, whereas out.degree has an entry for every
    // node, zeros included. A row can also belong to a key outside `nodes`, which then has no
    // degree entry.
    if (t.size(i) == 0) continue;
    auto& row = out.adjacency[dense.index.key(i)];
    for (uint32_t p = t.begin[i]; p != t.begin[i + 1]; ++p) row[dense.index.key(t.neighbour[p])] = t.conductance[p];
  }
  out.degree = to_score_map(dense, t.degree);
  return out;
}

LaplacianSolve solve_laplacian_jacobi(const ExtendedGraph& graph, const KeyMap<ScoreMap>& adjacency, const ScoreMap& degree,
                                      const ScoreMap& source, bool apply_activations) {
  detail::KeyIndex index;
  // Nodes go in first so that they take the indexes below nn; keys seen only in `adjacency` or
  // `source` follow.
  for (const auto& k : graph.nodes) index.add(k);
  const uint32_t nn = index.size();
  for (const auto& [k, row] : adjacency) {
    index.add(k);
    for (const auto& [j, c] : row) index.add(j);
  }
  for (const auto& [k, v] : source) index.add(k);
  const uint32_t n = index.size();

  DenseTerms t;
  // Keys are looked up once here, so the fill works on plain indexes. The rows are taken as given,
  // with nothing mirrored: for a symmetric system the caller must supply both directions.
  std::vector<std::pair<uint32_t, Neighbour>> pairs;
  for (const auto& [k, row] : adjacency)
    for (const auto& [j, c] : row) pairs.push_back({index.find(k), {index.find(j), c}});
  t.fill(n, [&](auto&& emit) {
    for (const auto& [row, p] : pairs) emit(row, p);
  });
  // Degrees come from the caller's map and not from the row sums; a node missing there gets 0.
  t.degree.assign(n, 0.0);
  for (uint32_t i = 0; i < nn; ++i)
    if (auto it = degree.find(index.key(i)); it != degree.end()) t.degree[i] = it->second;
  std::vector<double> start(n, 0.0);
  // A source value for a key outside `nodes` acts only in the first iteration, through the rows
  // that name it as a neighbour.
  for (const auto& [k, v] : source) start[index.find(k)] = v;
  std::vector<const Activation*> acts(nn, nullptr);
  // The bound check skips activations whose key is not a node. Nodes without an activation keep a
  // null entry.
  for (const auto& [k, a] : graph.activations)
    if (uint32_t i = index.find(k); i < nn) acts[i] = &a;

  LaplacianSolve out;
  std::vector<double> x = jacobi(nn, t, start, apply_activations ? &acts : nullptr, out.iterations);
  for (uint32_t i = 0; i < nn; ++i) out.scores.emplace(index.key(i), x[i]);
  return out;
}

// Zero counts and empty dependent lists are left out of the maps. simulate_needs_unblock_progress
// relies on this form: it reads a missing count as 0 and returns an empty result for a start
// without a list.
NeedsCascadeIndex build_needs_cascade_index(const ExtendedGraph& graph) {
  detail::DenseGraph dense(graph);
  detail::DenseCascade c = detail::build_dense_cascade(graph, dense);
  NeedsCascadeIndex out;
  for (uint32_t i = 0; i < dense.size(); ++i) {
    if (c.unmet[i] > 0) out.unmet_counts.emplace(dense.index.key(i), c.unmet[i]);
    if (c.dependents.size(i) == 0) continue;
    auto& list = out.dependents[dense.index.key(i)];
    for (auto p = c.dependents.row(i); p != c.dependents.row_end(i); ++p) list.push_back(dense.index.key(*p));
  }
  return out;
}

UnblockSimulation simulate_needs_unblock_progress(const NeedsCascadeIndex& cascade, const NodeKey& start,
                                                  const ScoreMap* scores) {
  UnblockSimulation out;
  if (!cascade.dependents.contains(start)) return out;
  detail::KeyIndex index;
  // Added first so that `start` gets index 0, which the run(0, ...) call below depends on.
  index.add(start);
  for (const auto& [k, list] : cascade.dependents) {
    index.add(k);
    for (const auto& d : list) index.add(d);
  }
  // A key can have an unmet count without being in any list; it needs an index too, because the
  // counts are stored by index next.
  for (const auto& [k, c] : cascade.unmet_counts) index.add(k);
  detail::DenseCascade dense;
  dense.unmet.assign(index.size(), 0);
  for (const auto& [k, c] : cascade.unmet_counts) dense.unmet[index.find(k)] = static_cast<uint32_t>(c);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const auto& [k, list] : cascade.dependents)
    for (const auto& d : list) pairs.emplace_back(index.find(k), index.find(d));
  dense.dependents = detail::group_rows(index.size(), pairs);
  std::vector<double> s;
  // Missing `scores` reach the simulator as a null pointer, not as zeros. When they are given, a
  // key absent from the map counts as 0.
  if (scores) {
    s.assign(index.size(), 0.0);
    for (uint32_t i = 0; i < index.size(); ++i)
      if (auto it = scores->find(index.key(i)); it != scores->end()) s[i] = it->second;
  }
  detail::CascadeSimulator sim(dense);
  out.progress = sim.run(0, scores ? s.data() : nullptr);
  for (const auto& [i, d] : sim.unblocked()) out.unblocked.emplace(index.key(i), d);
  return out;
}

namespace detail {

LaplacianValues solve_laplacian_values(const ExtendedGraph& graph) {
  LaplacianValues values{DenseGraph(graph), {}, {}, {}};
  {
    const DenseGraph& dense = values.dense;
    const uint32_t n = dense.size();
    const uint32_t nn = dense.node_count;
    std::vector<double> s;
    {
      // The conductances are needed only for the two solves: freed before the leverage pass.
      DenseTerms terms = dense_terms(dense, graph);
      uint64_t iterations = 0;
      std::vector<double> source(n, 0.0);
      std::fill(source.begin(), source.begin() + nn, 1.0);
      // The first solve gives every node source 1 and applies no activations. Its result feeds the
      // source of the second: a node with degree 2 and first value 0.8 gets 2 * kRetain + 0.8 *
      // kDamping.
      std::vector<double> a = jacobi(nn, terms, source, nullptr, iterations);
      for (uint32_t k = 0; k < nn; ++k) source[k] = kRetain * terms.degree[k] + kDamping * a[k];
      detail::release(a);
      s = jacobi(nn, terms, source, &dense.activation, iterations);
    }
    std::fill(s.begin() + nn, s.end(), 0.0);  // only members of `nodes` carry a score

    std::vector<double> leverage(nn, 0.0);
    std::vector<uint32_t> unlocks(nn, 0);
    {
      detail::DenseCascade cascade = detail::build_dense_cascade(graph, dense);
      MultiplierSums sums;
      // Divisors for the sums below: a HAS source's score is split evenly over its outgoing HAS
      // edges, a FOR target's over its incoming FOR edges. A source scoring 0.9 with three HAS
      // edges passes 0.3 along each.
      std::vector<uint32_t> has_out(n, 0), for_in(n, 0);
      dense.each_edge(graph, [&](const detail::DenseEdge& e) {
        // Needs the finished scores of both ends, so it must follow the second solve. The sums
        // take in every edge visited, which gives one set of multipliers for the whole graph.
        sums.add(e.type, e.weight, s[e.from], s[e.to]);
        if (e.type == EdgeType::Has) ++has_out[e.from];
        if (e.type == EdgeType::For) ++for_in[e.to];
      });
      const GradientMultipliers m = sums.finish();
      // Per index, only the edges the leverage sums read, each row in edge order: the sources of
      // its incoming HAS edges, and its outgoing MAKES, FOR, IMPACTS and DYNAMIC edges.
      const auto has_sources = detail::build_rows<uint32_t>(n, [&](auto&& emit) {
        dense.each_edge(graph, [&](const detail::DenseEdge& e) {
          if (e.type == EdgeType::Has) emit(e.to, e.from);
        });
      });
      const auto outward = detail::build_rows<detail::DenseEdge>(n, [&](auto&& emit) {
        dense.each_edge(graph, [&](const detail::DenseEdge& e) {
          if (e.type == EdgeType::Makes || e.type == EdgeType::For || e.type == EdgeType::Impacts ||
              e.type == EdgeType::Dynamic)
            emit(e.from, e);
        });
      });

      detail::CascadeSimulator sim(cascade);
      for (uint32_t k = 0; k < nn; ++k) {
        // Nodes that are not open actions keep leverage 0 and unlocks 0.
        if (!dense.open_action(k)) continue;
        double p = 0.0, mk = 0.0, f = 0.0, im = 0.0, dy = 0.0;
        for (auto q = has_sources.row(k); q != has_sources.row_end(k); ++q)
          p += s[*q] / std::max(1.0, static_cast<double>(has_out[*q]));
        for (auto e = outward.row(k); e != outward.row_end(k); ++e) {
          switch (e->type) {
            case EdgeType::Makes: mk += s[e->to]; break;
            case EdgeType::For: f += s[e->to] / std::max(1.0, static_cast<double>(for_in[e->to])); break;
            // A negative weight adds nothing here, although the same edge conducts by its
            // magnitude in the solves.
            case EdgeType::Impacts: im += s[e->to] * std::max(e->weight, 0.0); break;
            case EdgeType::Dynamic: dy += s[e->to] * std::max(e->weight, 0.0); break;
            default: break;
          }
        }
        // One simulator serves all the nodes, so the results of this run are read before the next
        // run starts.
        double progress = sim.run(k, s.data());
        unlocks[k] = static_cast<uint32_t>(sim.unblocked().size());
        double unlocked = 0.0;
        // An unlocked index counts with its score times kDamping to the power of its depth: in
        // full at depth 0 or below, times kDamping squared at depth 2.
        for (const auto& [x, depth] : sim.unblocked())
          unlocked += std::pow(kDamping, static_cast<double>(std::max(depth, 0))) * s[x];
        double v = m.needs * unlocked + (m.needs * kDamping) * progress + m.has * p + m.for_ * f + m.impacts * im +
                   m.dynamic * dy + m.makes * mk;
        // Negative and NaN totals both become 0.
        leverage[k] = v > 0.0 ? v : 0.0;
      }
    }
    values.scores = std::move(s);
    values.leverage = std::move(leverage);
    values.unlocks = std::move(unlocks);
  }
  return values;
}

}  // namespace detail

LeverageResult run_laplacian_model(ExtendedGraph graph) {
  LeverageResult result;
  // An empty graph skips the solve and leaves both maps empty. The graph is moved into the result
  // only after the solve has read it.
  if (!graph.nodes.empty()) {
    detail::LaplacianValues values = detail::solve_laplacian_values(graph);
    result.scores = to_score_map(values.dense, values.scores);
    result.leverage = to_score_map(values.dense, values.leverage);
  }
  result.graph = std::move(graph);
  return result;
}

}  // namespace vinrow::analysis
