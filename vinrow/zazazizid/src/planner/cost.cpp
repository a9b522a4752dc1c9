// The cost model of physical trees and the pricing of comma-pattern strategies.
#include "zazazizid/planner/cost.hpp"

#include <cmath>
#include <limits>

#include "zazazizid/planner/pattern.hpp"

namespace zazazizid::plan {
namespace {
// Prices physical operator trees and pattern strategies with plain arithmetic that depends on row
// estimates and fixed weights. The tree side works bottom up: estimate_node_cost calls itself on
// the inputs of a node and adds that node's own share. The strategy side has no tree to walk, so
// it guesses sizes from the number of elements in a pattern, or from edge label factors along a
// path. The helper f turns counts into doubles before weighting, while page counts are divided as
// integers first, so small inputs round down to zero pages.
double f(std::uint64_t x) { return static_cast<double>(x); }
// log2 of a row count, taken as 0 for no rows.
double lg(std::uint64_t x) { return x == 0 ? 0.0 : std::log2(f(x)); }
}  // namespace

CostEstimate CostModel::estimate_node_cost(const PhysicalNode& node) const {
  using namespace physical;
  const double a = cpu_cost_per_row, b = io_cost_per_page, m = memory_cost_per_byte;
  const std::uint64_t r = node.estimated_rows();
  CostEstimate e;
  // Used by leaves, which have no child estimate to build on. Memory is charged at 100 bytes per
  // row.
  auto scan = [&](double cpu, double io) {
    e.cpu_cost = cpu;
    e.io_cost = io;
    e.memory_cost = m * f(100 * r);
    e.total_cost = cpu + io;
  };
  // Starts from the child's whole estimate, so costs this operator does not touch, such as
  // network, carry upward unchanged.
  auto over = [&](const PhysicalNode& child, double cpu, double io, double mem) {
    e = estimate_node_cost(child);
    e.cpu_cost += cpu;
    e.io_cost += io;
    e.memory_cost += mem;
    e.total_cost += cpu;
  };
  // Both inputs are priced first, then share turns their row counts into the join's own CPU and
  // memory. Rows are added before the page division: 600 and 600 give one page, where separate
  // divisions would give none.
  auto two = [&](const PhysicalNode& l, const PhysicalNode& rr, auto share) {
    const CostEstimate x = estimate_node_cost(l), y = estimate_node_cost(rr);
    e.cpu_cost = x.cpu_cost + y.cpu_cost;
    e.io_cost = x.io_cost + y.io_cost;
    e.memory_cost = x.memory_cost + y.memory_cost;
    e.network_cost = x.network_cost + y.network_cost;
    e.total_cost = x.total_cost + y.total_cost;
    const std::uint64_t L = l.estimated_rows(), R = rr.estimated_rows();
    const auto [cpu, mem] = share(L, R);
    e.cpu_cost += cpu;
    e.io_cost += b * f((L + R) / 1000);
    e.memory_cost += mem;
    e.total_cost += cpu;
  };
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, NodeSeqScan> || std::is_same_v<T, EdgeSeqScan>) {
          // One page per 1000 rows, rounded down: 2500 rows cost 2 pages and 999 rows cost none.
          scan(a * f(r), b * f(r / 1000));
        } else if constexpr (std::is_same_v<T, NodeIndexScan>) {
          scan(a * f(r) * 0.3, b * f(r / 10000));
        } else if constexpr (std::is_same_v<T, GraphIndexScan>) {
          scan(a * f(r) * 0.05, b * f(r / 10000) * 0.1);
        } else if constexpr (std::is_same_v<T, IndexedExpand>) {
          over(*n.input, 2 * a * f(r), b * f(r / 5000), m * f(50 * r));
        } else if constexpr (std::is_same_v<T, HashExpand>) {
          over(*n.input, 2 * a * f(r), b * f(r / 5000), 2 * m * f(50 * r));
        } else if constexpr (std::is_same_v<T, Filter>) {
          // Charged on the input rows, because the predicate must be tested on rows that it then
          // drops; r counts only the survivors.
          over(*n.input, 0.5 * a * f(n.input->estimated_rows()), 0, 0);
        } else if constexpr (std::is_same_v<T, Project>) {
          over(*n.input, 0.2 * a * f(r), 0, 0);
        } else if constexpr (std::is_same_v<T, ExternalSort>) {
          // lg gives 0 for no rows, which keeps the product at 0 instead of NaN. With 1024 rows
          // the CPU share is 0.01 * a * 1024 * 10 and the I/O share is 3 * b.
          over(*n.input, 0.01 * a * f(r) * lg(r), 3 * b * f(r / 1000), 0.5 * m * f(100 * r));
        } else if constexpr (std::is_same_v<T, InMemorySort>) {
          // No I/O, but four times the memory charge of the external sort for the same rows.
          over(*n.input, 0.01 * a * f(r) * lg(r), 0, 2 * m * f(100 * r));
        } else if constexpr (std::is_same_v<T, HashJoin>) {
          two(*n.build, *n.probe, [&](std::uint64_t L, std::uint64_t R) {
            return std::pair{1.5 * a * f(L + R), 2 * m * f(100 * std::max(L, R))};
          });
        } else if constexpr (std::is_same_v<T, IndexJoin>) {
          two(*n.left, *n.right, [&](std::uint64_t L, std::uint64_t R) {
            return std::pair{0.8 * a * f(L + R), 0.5 * m * f(100 * std::max(L, R))};
          });
        } else if constexpr (std::is_same_v<T, NestedLoopJoin>) {
          two(*n.left, *n.right, [&](std::uint64_t L, std::uint64_t R) {
            // The left side weighs more, so input order matters: 10 rows left and 1000 right give
            // 10100 * a, while the reverse gives 1010000 * a.
            return std::pair{a * f(L + R) * f(L), 0.1 * m * f(100 * std::max(L, R))};
          });
        } else if constexpr (std::is_same_v<T, SortMergeJoin>) {
          two(*n.left, *n.right, [&](std::uint64_t L, std::uint64_t R) {
            // With 8 and 32 rows this is 40 * (3 + 5) = 320 times a.
            return std::pair{a * f(L + R) * (lg(L) + lg(R)), m * f(100 * std::max(L, R))};
          });
        } else if constexpr (std::is_same_v<T, SingleRow>) {
          e.cpu_cost = 0.0001;
          e.memory_cost = 0.0001;
          e.total_cost = 0.0001;
        } else if constexpr (std::is_same_v<T, Limit>) {
          e = estimate_node_cost(*n.input);
          // The share of the input that is kept: 10 of 1000 rows gives 0.01. The divisor is at
          // least 1, so an empty input does not divide by zero. Memory keeps the child's value.
          const double k = f(n.count) / f(std::max<std::uint64_t>(n.input->estimated_rows(), 1));
          e.cpu_cost *= k;
          e.io_cost *= k;
          e.network_cost *= k;
          e.total_cost *= k;
        }
      },
      node.v);
  return e;
}

// Folds memory and rows into one number: cost 100 with 1000 bytes and 1000 rows gives 100 + 1 + 10
// = 111.
double ExecutionCost::combined() const { return cost + 0.001 * f(memory_bytes) + 0.01 * f(estimated_rows); }

namespace {
// Guessed size of a pattern, used where pattern costs are added up.
std::uint64_t base_of(std::size_t n) { return n <= 1 ? 10 : n == 2 ? 100 : n == 3 ? 1000 : 10000; }
// A tenth of base_of at each step, used where patterns are multiplied together.
std::uint64_t factor_of(std::size_t n) { return n <= 1 ? 1 : n == 2 ? 10 : n == 3 ? 100 : 1000; }
std::uint64_t trunc_u64(double x) {
  // Written as a negated test so that NaN also ends up as 0, along with zero and negatives.
  if (!(x > 0)) return 0;
  // The literal rounds to 2^64 as a double, the first value a cast could not hold, so larger
  // estimates saturate.
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}
}  // namespace

ExecutionCost PlanCostEstimator::estimate_cost(const PatternPlanStrategy& s) const {
  ExecutionCost out;
  if (const auto* p = std::get_if<strategy::PathTraversal>(&s)) {
    double c = 0, e = 1.0;
    std::uint64_t mem = 0;
    for (const auto& step : p->path.steps) {
      double factor = 2.0;
      // The factor stays 2.0 when there is no table or the key is not in it. An unknown label does
      // not fall back to the DEFAULT entry; that one serves edges without labels.
      if (!stats_.edge_label_factors.empty()) {
        const std::string key = step.edge->labels.empty() ? "DEFAULT" : step.edge->labels[0];
        if (auto it = stats_.edge_label_factors.find(key); it != stats_.edge_label_factors.end()) factor = it->second;
      }
      // The first step starts from 1000 rows and later ones grow the previous result. Two steps at
      // factor 2.0 give 2000 then 4000, so the cost is 6000 and the row estimate 4000.
      e = (c == 0.0 ? 1000.0 : e) * factor;
      mem += trunc_u64(e) * 1024;
      c += e;
    }
    return {c, mem, p->path.steps.empty() ? 1 : trunc_u64(e), 0.8};
  }
  if (const auto* h = std::get_if<strategy::HashJoin>(&s)) {
    double c = 0;
    std::uint64_t rows = 0, mem = 0;
    for (const auto& p : h->patterns) {
      const auto base = base_of(p->elements.size());
      c += f(base);
      // A tenth of the base is taken to survive: three elements cost 1000 and yield 100 rows.
      const auto k = trunc_u64(f(base) * 0.1);
      rows += k;
      mem += k * 1024;
    }
    // Just the length of join_order counts here. Two three-element patterns with two entries give
    // 200 rows and a cost of 2000 + 2 * 300 = 2600.
    for (std::size_t i = 0; i < h->join_order.size(); ++i) {
      mem += rows * 512;
      c += f(rows) * 1.5;
    }
    return {c, mem, rows, 0.7};
  }
  if (const auto* nl = std::get_if<strategy::NestedLoopJoin>(&s)) {
    if (nl->patterns.empty()) return {0, 0, 0, 0.6};
    // A single pattern has nothing to multiply with, so it is priced from its base: two elements
    // cost 100 and yield 10 rows.
    if (nl->patterns.size() == 1) {
      const double c = f(base_of(nl->patterns[0]->elements.size()));
      const auto rows = trunc_u64(c * 0.1);
      return {c, rows * 1024, rows, 0.6};
    }
    // Costs multiply while memory adds: two three-element patterns cost 100 * 100 = 10000 but hold
    // 200 * 1024 bytes.
    double c = 1.0;
    std::uint64_t mem = 0;
    for (const auto& p : nl->patterns) {
      c *= f(factor_of(p->elements.size()));
      mem += factor_of(p->elements.size()) * 1024;
    }
    return {c, mem, trunc_u64(c), 0.9};
  }
  // The last remaining alternative; std::get throws if the variant holds something else. Without
  // patterns the cost and row count both stay 1.
  const auto& cp = std::get<strategy::CartesianProduct>(s);
  double c = 1.0;
  std::uint64_t rows = 1, mem = 0;
  for (const auto& p : cp.patterns) {
    c *= f(factor_of(p->elements.size()));
    rows *= factor_of(p->elements.size());
    mem += factor_of(p->elements.size()) * 1024;
  }
  return {c, mem, rows, 0.95};
}

}  // namespace zazazizid::plan
