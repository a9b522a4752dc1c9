#include "skiv/lifemap/layout/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "skiv/lifemap/layout/forces.hpp"
#include "skiv/lifemap/layout/overlap.hpp"
#include "skiv/lifemap/layout/seed.hpp"

namespace skiv::lifemap::layout {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr int kSteps = 560;
constexpr float kSpringStrength = 0.024f;
// Edges tested side by side between two looks at an early-exit limit.
constexpr std::size_t kBlock = 64;

float length(Vec2 p) { return ::sqrtf(p.x * p.x + p.y * p.y); }

// max(v, c) for a constant c that is a number: the same value as fmax (a NaN v gives c), written
// as a comparison so that loops over it vectorise.
inline float at_least(float v, float c) { return v > c ? v : c; }

// One group edge with everything that does not change during the simulation worked out once,
// by the same expressions the spring force evaluates.
struct Spring {
  std::size_t a = 0, b = 0;
  float rest = 0.0f;     // rest length including both radii
  float pull = 0.0f;     // strength x max(t, 0)
  float bias = 0.0f;     // factor of the horizontal bias; 0 for kinds without one
  float bias_off = 0.0f; // s x (+-0.24)
  bool impacts = false;
  bool has_bias = false;
};

Spring make_spring(const VisibleEdge& e, std::span<const float> radii) {
  Spring sp;
  sp.a = e.source;
  sp.b = e.target;
  const float s = radii[sp.a] + radii[sp.b];
  const float t = forces::edge_stiffness(e);
  const float delta = forces::detail::rest_delta(e);
  sp.rest = std::fmax(((s + 120.0f) + 160.0f) + delta, (s + 120.0f) + 8.0f);
  sp.pull = kSpringStrength * std::fmax(t, 0.0f);
  if (e.kind == kNeeds || e.kind == kFor) {
    sp.has_bias = true;
    sp.bias = sp.pull * 0.22f;
    sp.bias_off = s * 0.24f;
  } else if (e.kind == kImpacts) {
    sp.has_bias = sp.impacts = true;
    sp.bias = (kSpringStrength * t) * 0.22f;
    sp.bias_off = s * -0.24f;
  }
  return sp;
}

// The whole working state of one call, allocated once.
class Engine {
 public:
  Engine(std::span<const float> group_radius, std::vector<VisibleEdge> group_edges)
      : G_(group_radius.size()), R_(group_radius.begin(), group_radius.end()), edges_(std::move(group_edges)) {}

  std::vector<Vec2> run() {
    pos_ = seed_group_positions(G_, R_, edges_);
    prepare();
    for (int k = 0; k < kSteps; ++k) step(k);
    if (edges_.size() >= 2) swap_search();
    scale();
    overlap::resolve_no_overlap(pos_, R_, std::nullopt);
    return std::move(pos_);
  }

 private:
  void prepare() {
    const std::size_t E = edges_.size();
    fx_.assign(G_, 0.0f);
    fy_.assign(G_, 0.0f);
    px_.assign(G_, 0.0f);
    py_.assign(G_, 0.0f);
    a_.resize(G_);
    a12_.resize(G_);
    for (std::size_t g = 0; g < G_; ++g) {
      a_[g] = R_[g] + 90.0f;
      a12_[g] = a_[g] * 12.8f;
    }
    cx_.assign(G_, 0.0f);
    cy_.assign(G_, 0.0f);
    springs_.clear();
    for (const auto& e : edges_) springs_.push_back(make_spring(e, R_));
    src_.resize(E);
    dst_.resize(E);
    ratio_.resize(E);
    for (std::size_t e = 0; e < E; ++e) {
      src_[e] = static_cast<std::uint32_t>(edges_[e].source);
      dst_[e] = static_cast<std::uint32_t>(edges_[e].target);
      ratio_[e] = forces::detail::edge_strength_ratio(edges_[e]);
    }
    ax_.resize(E), ay_.resize(E), bx_.resize(E), by_.resize(E), ex_.resize(E), ey_.resize(E);
    cross_.resize(E);
  }

  void step(int k) {
    std::fill(fx_.begin(), fx_.end(), 0.0f);
    std::fill(fy_.begin(), fy_.end(), 0.0f);
    for (std::size_t g = 0; g < G_; ++g) {
      px_[g] = pos_[g].x;
      py_[g] = pos_[g].y;
    }
    repulsion();
    springs();
    crossings();
    const float t = static_cast<float>(k) / 559.0f;
    const float cap = t * 1.6f + (1.0f - t) * 26.0f;
    for (std::size_t g = 0; g < G_; ++g) {
      const float L = ::sqrtf(fx_[g] * fx_[g] + fy_[g] * fy_[g]);
      if (L > 0.001f) {
        const float m = L < cap ? L : cap;  // fmin: L exceeds 0.001 here, cap is a number
        pos_[g].x = pos_[g].x + (fx_[g] / L) * m;
        pos_[g].y = pos_[g].y + (fy_[g] / L) * m;
      }
    }
    float sx = 0.0f, sy = 0.0f;
    for (std::size_t g = 0; g < G_; ++g) {
      sx = sx + pos_[g].x;
      sy = sy + pos_[g].y;
    }
    const float mx = sx / static_cast<float>(G_), my = sy / static_cast<float>(G_);
    for (auto& p : pos_) {
      p.x = p.x - mx;
      p.y = p.y - my;
    }
  }

  // All pairs i < j, i outer. Row i's pushes are worked out side by side (they are independent),
  // then added: each group's force still receives its terms in the same order as pair by pair.
  [[gnu::noinline]] void repulsion() {
    float* const cx = cx_.data();
    float* const cy = cy_.data();
    const float* const px = px_.data();
    const float* const py = py_.data();
    const float* const a = a_.data();
    for (std::size_t i = 0; i < G_; ++i) {
      const float xi = px[i], yi = py[i], ai = a[i], a12 = a12_[i];
      for (std::size_t j = i + 1; j < G_; ++j) {
        const float dx = px[j] - xi;
        const float dy = py[j] - yi;
        const float q = dx * dx + dy * dy;
        const float dist = ::sqrtf(at_least(q, 0.001f));
        const float ux = dx / dist, uy = dy / dist;
        const float b = a[j];
        const float min_dist = (ai + b) + 120.0f;
        // Worked out for every pair and then selected, so the loop has no branch.
        const float close_boost = (min_dist - dist) / at_least(min_dist, 1.0f) + 1.0f;
        const float boost = dist < min_dist ? close_boost : 1.0f;
        const float mag = ((a12 * b) * boost) / at_least(q, 1.0f);
        cx[j] = ux * mag;
        cy[j] = uy * mag;
      }
      float fxi = fx_[i], fyi = fy_[i];
      for (std::size_t j = i + 1; j < G_; ++j) {
        fxi = fxi - cx[j];
        fyi = fyi - cy[j];
      }
      fx_[i] = fxi;
      fy_[i] = fyi;
      for (std::size_t j = i + 1; j < G_; ++j) {
        fx_[j] = fx_[j] + cx[j];
        fy_[j] = fy_[j] + cy[j];
      }
    }
  }

  [[gnu::noinline]] void springs() {
    for (const auto& sp : springs_) {
      const float dx = px_[sp.b] - px_[sp.a];
      const float dy = py_[sp.b] - py_[sp.a];
      const float dist = ::sqrtf(at_least(dx * dx + dy * dy, 0.001f));
      const float ux = dx / dist, uy = dy / dist;
      const float k = (dist - sp.rest) * sp.pull;
      const float fx = ux * k, fy = uy * k;
      fx_[sp.a] = fx + fx_[sp.a];
      fy_[sp.a] = fy + fy_[sp.a];
      fx_[sp.b] = fx_[sp.b] - fx;
      fy_[sp.b] = fy_[sp.b] - fy;
      if (!sp.has_bias) continue;
      const float h = dx + sp.bias_off;
      const float v = sp.impacts ? sp.bias * h : h * sp.bias;
      fx_[sp.a] = v + fx_[sp.a];
      fx_[sp.b] = fx_[sp.b] - v;
    }
  }

  // Pairs of edges in order; for each first edge the crossing test runs over all later edges at
  // once, then the pushes of the crossing pairs are added in pair order.
  [[gnu::noinline]] void crossings() {
    const std::size_t E = edges_.size();
    if (E < 2) return;
    for (std::size_t e = 0; e < E; ++e) {
      ax_[e] = px_[src_[e]];
      ay_[e] = py_[src_[e]];
      bx_[e] = px_[dst_[e]];
      by_[e] = py_[dst_[e]];
      ex_[e] = bx_[e] - ax_[e];
      ey_[e] = by_[e] - ay_[e];
    }
    const float *ax = ax_.data(), *ay = ay_.data(), *bx = bx_.data(), *by = by_.data();
    const float *ex = ex_.data(), *ey = ey_.data();
    const std::uint32_t *src = src_.data(), *dst = dst_.data();
    std::int32_t* cross = cross_.data();
    for (std::size_t i = 0; i + 1 < E; ++i) {
      const float Ax = ax[i], Ay = ay[i], Bx = bx[i], By = by[i], Ex = ex[i], Ey = ey[i];
      const std::uint32_t ia = src[i], ib = dst[i];
      for (std::size_t j = i + 1; j < E; ++j) {
        const float Cx = ax[j], Cy = ay[j], Dx = bx[j], Dy = by[j];
        const float oC = Ex * (Cy - Ay) - Ey * (Cx - Ax);
        const float oA = ex[j] * (Ay - Cy) - ey[j] * (Ax - Cx);
        const float oD = Ex * (Dy - Ay) - Ey * (Dx - Ax);
        const float oB = ex[j] * (By - Cy) - ey[j] * (Bx - Cx);
        const bool shared = (ia == src[j]) | (ia == dst[j]) | (ib == src[j]) | (ib == dst[j]);
        const bool flat = (std::fabs(oC) <= 0.001f) | (std::fabs(oA) <= 0.001f) | (std::fabs(oD) <= 0.001f) |
                          (std::fabs(oB) <= 0.001f);
        const bool apart = ((oC > 0.0f) == (oD > 0.0f)) | ((oA > 0.0f) == (oB > 0.0f));
        cross[j] = !(shared | flat | apart);
      }
      for (std::size_t j = i + 1; j < E; ++j) {
        if (cross[j] != 0) push_pair(i, j);
      }
    }
  }

  // The pushes of one crossing pair, recomputed in full by the same expressions as the test.
  void push_pair(std::size_t i, std::size_t j) {
    const std::size_t ia = src_[i], ib = dst_[i], ic = src_[j], id = dst_[j];
    const Vec2 A{ax_[i], ay_[i]}, B{bx_[i], by_[i]}, C{ax_[j], ay_[j]}, D{bx_[j], by_[j]};
    const float oC = forces::detail::orient(A, B, C);
    const float oA = forces::detail::orient(C, D, A);
    const float oD = forces::detail::orient(A, B, D);
    const float oB = forces::detail::orient(C, D, B);
    const float m = 18.0f * at_least(ratio_[i] + ratio_[j], 0.05f);
    const Vec2 nCD = forces::detail::segment_normal(C, D);
    const Vec2 nAB = forces::detail::segment_normal(A, B);
    const float sA = forces::detail::crossing_sign(oA, ia, ic);
    const float sB = forces::detail::crossing_sign(oB, ib, id);
    const float sC = forces::detail::crossing_sign(oC, ia, ic);
    const float sD = forces::detail::crossing_sign(oD, ib, id);
    fx_[ia] = fx_[ia] + (nCD.x * sA) * m;
    fy_[ia] = fy_[ia] + (nCD.y * sA) * m;
    fx_[ib] = fx_[ib] + (nCD.x * sB) * m;
    fy_[ib] = fy_[ib] + (nCD.y * sB) * m;
    fx_[ic] = fx_[ic] + (nAB.x * sC) * m;
    fy_[ic] = fy_[ic] + (nAB.y * sC) * m;
    fx_[id] = fx_[id] + (nAB.x * sD) * m;
    fy_[id] = fy_[id] + (nAB.y * sD) * m;
  }

  // The segment of edge e as it stands now: its first end and the difference to its second end.
  void load_segment(std::size_t e) {
    const Vec2 a = pos_[src_[e]], b = pos_[dst_[e]];
    ax_[e] = a.x;
    ay_[e] = a.y;
    bx_[e] = b.x;
    by_[e] = b.y;
    ex_[e] = b.x - a.x;
    ey_[e] = b.y - a.y;
  }

  // Marks in hit_[f] which edges f cross edge e, and returns how many. The crossing test is
  // symmetric in its two segments (swapping them swaps o1, o2 with o3, o4, each evaluated by the
  // same expression), so e can always take the first role and the test runs over all edges side
  // by side. With `once`, a pair of two marked edges counts only from the later one.
  std::size_t row_hits(std::size_t e, bool once, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    const std::size_t E = edges_.size();
    const float *ax = ax_.data(), *ay = ay_.data(), *bx = bx_.data(), *by = by_.data();
    const float *ex = ex_.data(), *ey = ey_.data();
    const std::uint32_t *src = src_.data(), *dst = dst_.data();
    const std::int32_t* marked = marked_.data();
    std::int32_t* hit = cross_.data();
    const float Ax = ax[e], Ay = ay[e], Bx = bx[e], By = by[e], Ex = ex[e], Ey = ey[e];
    const std::uint32_t ia = src[e], ib = dst[e];
    const std::int32_t self = once ? static_cast<std::int32_t>(e) : 0;
    std::size_t n = 0;
    // Blocks of edges, so that a caller who only needs to know whether the count reaches
    // `limit` can stop early; within a block the test runs side by side.
    for (std::size_t block = 0; block < E && n < limit; block += kBlock) {
      const std::size_t block_end = std::min(E, block + kBlock);
      for (std::size_t f = block; f < block_end; ++f) {
        const float Cx = ax[f], Cy = ay[f], Dx = bx[f], Dy = by[f];
        const float o1 = Ex * (Cy - Ay) - Ey * (Cx - Ax);
        const float o2 = Ex * (Dy - Ay) - Ey * (Dx - Ax);
        const float o3 = ex[f] * (Ay - Cy) - ey[f] * (Ax - Cx);
        const float o4 = ex[f] * (By - Cy) - ey[f] * (Bx - Cx);
        const bool shared = (ia == src[f]) | (ia == dst[f]) | (ib == src[f]) | (ib == dst[f]);
        const bool seen = (marked[f] != 0) & (static_cast<std::int32_t>(f) < self);
        const bool clear = (std::fabs(o1) > 0.001f) & (std::fabs(o2) > 0.001f) & (std::fabs(o3) > 0.001f) &
                           (std::fabs(o4) > 0.001f);
        const bool sides = ((o1 > 0.0f) != (o2 > 0.0f)) & ((o3 > 0.0f) != (o4 > 0.0f));
        hit[f] = clear & sides & !shared & !seen;
      }
      std::int32_t in_block = 0;
      for (std::size_t f = block; f < block_end; ++f) in_block += hit[f];
      n += static_cast<std::size_t>(in_block);
    }
    return n;
  }

  // Crossing pairs that involve a marked edge, each counted once; stops early once the count
  // reaches `limit`.
  std::size_t crossings_at_marked(std::size_t limit) {
    std::size_t n = 0;
    for (std::size_t e : marked_list_) {
      n += row_hits(e, true, limit - n);
      if (n >= limit) break;
    }
    return n;
  }

  // Adds `delta` to the per-edge crossing counts of every pair that involves a marked edge.
  void tally_marked(int delta) {
    const std::size_t E = edges_.size();
    for (std::size_t e : marked_list_) {
      if (row_hits(e, true) == 0) continue;
      for (std::size_t f = 0; f < E; ++f) {
        if (cross_[f] == 0) continue;
        per_edge_[e] += delta;
        per_edge_[f] += delta;
      }
    }
  }

  void swap_positions(std::size_t i, std::size_t j) {
    std::swap(pos_[i], pos_[j]);
    for (std::size_t e : marked_list_) load_segment(e);
  }

  // Swapping two groups' positions changes only the crossings of edges at those two groups, so
  // each tried swap recounts just those and the new total is exact integer arithmetic. The count
  // before the swap comes from per-edge crossing counts (a swap of groups whose edges cross
  // nothing cannot lower the total and is skipped), and the recount stops as soon as it is no
  // lower.
  [[gnu::noinline]] void swap_search() {
    const std::size_t E = edges_.size();
    std::vector<std::size_t> start(G_ + 1, 0), incident;
    for (std::size_t e = 0; e < E; ++e) {
      ++start[src_[e] + 1];
      ++start[dst_[e] + 1];
    }
    for (std::size_t g = 0; g < G_; ++g) start[g + 1] += start[g];
    incident.resize(start[G_]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t e = 0; e < E; ++e) {
      incident[fill[src_[e]]++] = e;
      incident[fill[dst_[e]]++] = e;
    }
    marked_.assign(E, 0);
    per_edge_.assign(E, 0);
    for (std::size_t e = 0; e < E; ++e) load_segment(e);
    for (std::size_t e = 0; e < E; ++e) per_edge_[e] = static_cast<std::int64_t>(row_hits(e, false));
    std::size_t c = count_group_crossings(pos_, edges_);
    for (std::size_t pass = 0; c > 0 && pass < 2 * G_; ++pass) {
      bool kept = false;
      for (std::size_t i = 0; i < G_ && c > 0; ++i) {
        for (std::size_t j = i + 1; j < G_ && c > 0; ++j) {
          marked_list_.clear();
          std::int64_t touching = 0;  // crossings of the marked edges, a pair of two counted twice
          for (std::size_t g : {i, j}) {
            for (std::size_t k = start[g]; k < start[g + 1]; ++k) {
              const std::size_t e = incident[k];
              if (marked_[e] == 0) {
                marked_[e] = 1;
                marked_list_.push_back(e);
                touching += per_edge_[e];
              }
            }
          }
          if (touching > 0) {
            std::int64_t inside = 0;  // crossing pairs of two marked edges
            for (std::size_t x = 0; x < marked_list_.size(); ++x)
              for (std::size_t y = x + 1; y < marked_list_.size(); ++y)
                inside += pair_crosses(marked_list_[x], marked_list_[y]) ? 1 : 0;
            const auto before = static_cast<std::size_t>(touching - inside);
            swap_positions(i, j);
            const std::size_t after = crossings_at_marked(before);
            if (after < before) {
              c = c - before + after;
              kept = true;
              tally_marked(+1);
              swap_positions(i, j);
              tally_marked(-1);
              swap_positions(i, j);
            } else {
              swap_positions(i, j);
            }
          }
          for (std::size_t e : marked_list_) marked_[e] = 0;
        }
      }
      if (!kept) break;
    }
  }

  // The crossing test of row_hits for one pair.
  bool pair_crosses(std::size_t e, std::size_t f) const {
    const float Ax = ax_[e], Ay = ay_[e], Bx = bx_[e], By = by_[e], Ex = ex_[e], Ey = ey_[e];
    const float Cx = ax_[f], Cy = ay_[f], Dx = bx_[f], Dy = by_[f];
    if (src_[e] == src_[f] || src_[e] == dst_[f] || dst_[e] == src_[f] || dst_[e] == dst_[f]) return false;
    const float o1 = Ex * (Cy - Ay) - Ey * (Cx - Ax);
    const float o2 = Ex * (Dy - Ay) - Ey * (Dx - Ax);
    const float o3 = ex_[f] * (Ay - Cy) - ey_[f] * (Ax - Cx);
    const float o4 = ex_[f] * (By - Cy) - ey_[f] * (Bx - Cx);
    return std::fabs(o1) > 0.001f && std::fabs(o2) > 0.001f && std::fabs(o3) > 0.001f && std::fabs(o4) > 0.001f &&
           (o1 > 0.0f) != (o2 > 0.0f) && (o3 > 0.0f) != (o4 > 0.0f);
  }

  void scale() {
    float area = 0.0f;
    for (std::size_t g = 0; g < G_; ++g) {
      const float s = std::fmax(R_[g] + 120.0f, 0.001f);
      area = area + s * (s * 3.1415927f);
    }
    float extent = 1.0f;
    for (std::size_t g = 0; g < G_; ++g) extent = std::fmax(extent, R_[g] + length(pos_[g]));
    const float target = std::fmax(::sqrtf(area / 1.6336281f) + 300.0f, 800.0f);
    const float factor = target / extent;
    for (auto& p : pos_) p = {p.x * factor, p.y * factor};
  }

  std::size_t G_;
  std::vector<float> R_;
  std::vector<VisibleEdge> edges_;
  std::vector<Vec2> pos_;
  std::vector<float> fx_, fy_, px_, py_, a_, a12_, cx_, cy_;
  std::vector<Spring> springs_;
  std::vector<std::uint32_t> src_, dst_;
  std::vector<float> ratio_, ax_, ay_, bx_, by_, ex_, ey_;
  std::vector<std::int32_t> cross_;
  std::vector<std::int32_t> marked_;
  std::vector<std::int64_t> per_edge_;
  std::vector<std::size_t> marked_list_;
};

}  // namespace

namespace detail {
bool segments_cross(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
  const float o1 = forces::detail::orient(a, b, c);
  const float o2 = forces::detail::orient(a, b, d);
  const float o3 = forces::detail::orient(c, d, a);
  const float o4 = forces::detail::orient(c, d, b);
  return std::fabs(o1) > 0.001f && std::fabs(o2) > 0.001f && std::fabs(o3) > 0.001f && std::fabs(o4) > 0.001f &&
         (o1 > 0.0f) != (o2 > 0.0f) && (o3 > 0.0f) != (o4 > 0.0f);
}
}  // namespace detail

std::size_t count_group_crossings(std::span<const Vec2> positions, std::span<const VisibleEdge> edges) {
  const std::size_t n = positions.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const std::size_t a = edges[i].source, b = edges[i].target;
    if (a >= n || b >= n) continue;
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const std::size_t c = edges[j].source, d = edges[j].target;
      if (c >= n || d >= n || a == c || a == d || b == c || b == d) continue;
      if (detail::segments_cross(positions[a], positions[b], positions[c], positions[d])) ++count;
    }
  }
  return count;
}

void place_group_descendants(std::size_t node, const std::vector<std::vector<std::size_t>>& children,
                             std::span<const float> radii, std::span<Vec2> offsets, std::vector<bool>& visiting) {
  // Each frame is a node whose kids are placed and the next kid to descend into; the order of
  // writes is that of the depth-first recursion.
  struct Frame {
    std::size_t node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  if (visiting.size() < children.size()) visiting.resize(children.size(), false);
  // Arrays shorter than the child lists are the caller's fault: nothing is placed.
  if (radii.size() < children.size() || offsets.size() < children.size()) return;
  auto enter = [&](std::size_t v) {
    if (v >= children.size() || visiting[v]) return;
    visiting[v] = true;
    const auto& kids = children[v];
    if (kids.empty()) return;
    for (std::size_t kid : kids)
      if (kid >= children.size()) return;  // a child beyond the nodes: the caller's fault
    float ring_sum = 0.0f, kid_sum = 0.0f;
    for (std::size_t kid : kids) ring_sum = ring_sum + (2.0f * radii[kid] + 72.0f);
    for (std::size_t kid : kids) kid_sum = kid_sum + radii[kid];
    const float k = static_cast<float>(kids.size());
    const float ring = std::fmax(k * 2.4f + ((kid_sum / k + radii[v]) + 72.0f), ring_sum / 6.2831855f + 60.0f);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const float angle = (static_cast<float>(i) * 6.2831855f) / k;
      offsets[kids[i]] = {ring * ::cosf(angle), ring * ::sinf(angle)};
    }
    stack.push_back({v, 0});
  };
  enter(node);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& kids = children[top.node];
    if (top.next == kids.size()) {
      visiting[top.node] = false;
      stack.pop_back();
      continue;
    }
    enter(kids[top.next++]);
  }
}

LayoutResult compute_layout(std::span<const std::string> node_ids, std::span<const VisibleEdge> edges,
                            std::span<const float> radii, std::span<const std::size_t> group_parent) {
  LayoutResult out;
  const std::size_t n = node_ids.size();
  if (n == 0) return out;
  out.index_by_id.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.index_by_id.insert_or_assign(node_ids[i], i);

  std::vector<float> r(n);
  for (std::size_t i = 0; i < n; ++i) r[i] = std::fmax(i < radii.size() ? radii[i] : 0.0f, 0.001f);

  // Rigid roots, resolved in place: later nodes follow the already shortened chains.
  std::vector<std::size_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = i < group_parent.size() ? group_parent[i] : i;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t x = std::min(root[i], n - 1);
    for (std::size_t s = 0; s < n; ++s) {
      const std::size_t y = std::min(root[x], n - 1);
      if (y == x) break;
      x = y;
    }
    root[i] = x;
  }

  // Groups in ascending root order, members ascending: a counting sort over the root values.
  std::vector<std::size_t> group_of_root(n, kNone);
  std::vector<std::size_t> group_root;
  {
    std::vector<std::uint8_t> is_root(n, 0);
    for (std::size_t i = 0; i < n; ++i) is_root[root[i]] = 1;
    for (std::size_t v = 0; v < n; ++v) {
      if (is_root[v] == 0) continue;
      group_of_root[v] = group_root.size();
      group_root.push_back(v);
    }
  }
  const std::size_t G = group_root.size();
  std::vector<std::size_t> member_start(G + 1, 0), members(n);
  for (std::size_t i = 0; i < n; ++i) ++member_start[group_of_root[root[i]] + 1];
  for (std::size_t g = 0; g < G; ++g) member_start[g + 1] += member_start[g];
  {
    std::vector<std::size_t> fill(member_start.begin(), member_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) members[fill[group_of_root[root[i]]]++] = i;
  }

  std::vector<std::size_t> tree_parent(n, kNone);
  for (const auto& e : edges) {
    if (e.source < n && e.target < n && root[e.source] == root[e.target] && tree_parent[e.target] == kNone)
      tree_parent[e.target] = e.source;
  }
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t t = 0; t < n; ++t) {
    if (tree_parent[t] != kNone && tree_parent[t] != t) children[tree_parent[t]].push_back(t);
  }

  std::vector<Vec2> offsets(n);
  std::vector<bool> visiting(n, false);
  std::vector<std::uint8_t> direct_child(n, 0);
  std::vector<Vec2> local_pos;
  std::vector<float> local_r;
  std::vector<float> R(G);
  for (std::size_t g = 0; g < G; ++g) {
    const std::size_t rt = group_root[g];
    const std::span<const std::size_t> mem(members.data() + member_start[g], member_start[g + 1] - member_start[g]);
    // Nodes without children stay flagged after a walk; they place nothing, so that is harmless.
    place_group_descendants(rt, children, r, offsets, visiting);
    for (std::size_t c : children[rt]) direct_child[c] = 1;
    for (std::size_t u : mem) {
      if (u == rt || direct_child[u] != 0) continue;
      const float d = (r[rt] + r[u]) + 120.0f;
      const float phi = ::sinf(static_cast<float>(u) * kGoldenAngle);
      offsets[u] = {d * ::cosf(phi), d * ::sinf(phi)};
    }
    for (std::size_t c : children[rt]) direct_child[c] = 0;
    if (mem.size() >= 2) {
      local_pos.clear();
      local_r.clear();
      std::optional<std::size_t> pin;
      for (std::size_t k = 0; k < mem.size(); ++k) {
        local_pos.push_back(offsets[mem[k]]);
        local_r.push_back(r[mem[k]]);
        if (mem[k] == rt) pin = k;
      }
      overlap::resolve_no_overlap(local_pos, local_r, pin);
      for (std::size_t k = 0; k < mem.size(); ++k) offsets[mem[k]] = local_pos[k];
    }
    float v = r[rt];
    for (std::size_t u : mem) v = std::fmax(v, r[u] + length(offsets[u]));
    R[g] = std::fmax(v, 0.001f);
  }

  // At most one edge per pair of groups: the strongest, the first among equals.
  std::unordered_map<std::uint64_t, std::size_t> slot;
  std::vector<VisibleEdge> group_edges;
  std::vector<float> stored_strength;
  for (const auto& e : edges) {
    if (e.source >= n || e.target >= n || e.kind == kHas) continue;
    const std::size_t gs = group_of_root[root[e.source]];
    const std::size_t gt = group_of_root[root[e.target]];
    if (gs == gt) continue;
    VisibleEdge cand = e;
    cand.source = gs;
    cand.target = gt;
    const float strength = forces::detail::edge_strength_ratio(cand);
    const std::uint64_t key = static_cast<std::uint64_t>(std::min(gs, gt)) * G + std::max(gs, gt);
    const auto [it, fresh] = slot.try_emplace(key, group_edges.size());
    if (fresh) {
      group_edges.push_back(cand);
      stored_strength.push_back(strength);
    } else if (stored_strength[it->second] < strength) {
      group_edges[it->second] = cand;
      stored_strength[it->second] = strength;
    }
  }
  std::sort(group_edges.begin(), group_edges.end(), [](const VisibleEdge& a, const VisibleEdge& b) {
    return a.source != b.source ? a.source < b.source : a.target < b.target;
  });

  std::vector<Vec2> gp(G);
  if (G >= 2) gp = Engine(R, std::move(group_edges)).run();

  out.positions.resize(n);
  for (std::size_t g = 0; g < G; ++g) {
    for (std::size_t k = member_start[g]; k < member_start[g + 1]; ++k) {
      const std::size_t u = members[k];
      out.positions[u] = {gp[g].x + offsets[u].x, gp[g].y + offsets[u].y};
    }
  }
  return out;
}

}  // namespace skiv::lifemap::layout
