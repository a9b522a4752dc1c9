/*
 * Turns a node pair joined by an edge into a spring pull, and a pair of crossing edges into pushes
 * on their four ends. Both functions add into `forces` and read `positions` unchanged, so the
 * caller clears the forces before a step and moves the nodes after it. The simulation in
 * layout.cpp repeats both formulas over precomputed values and takes its stiffness, rest and sign
 * from the helpers here, so a changed formula or term order has to change there too.
 */
#include "skiv/lifemap/layout/forces.hpp"

#include <algorithm>
#include <cmath>

namespace skiv::lifemap::layout::forces {

namespace detail {

// NaN passes through: neither comparison holds for it.
float clampf(float v, float lo, float hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// Grows with stiffness and shrinks with rest length: an unmet needs edge gives 1.34 / 256, about
// 0.0052. compute_layout keeps the edge with the highest ratio between two groups.
float edge_strength_ratio(const VisibleEdge& edge) {
  return edge_stiffness(edge) / std::fmax(edge_rest_base(edge), 128.0f);
}

// A NaN has no side, so a hash of the two indices picks one; it is the same on every run and for
// either index order.
float crossing_sign(float o, std::size_t p, std::size_t q) {
  if (!std::isnan(o)) return std::signbit(o) ? -1.0f : 1.0f;
  const float h = ::sinf(static_cast<float>(p ^ q) * 12.9898f) * 43758.547f;
  const float s = ::sinf((h - ::truncf(h)) * 6.2831855f);
  return s < 0.0f ? -1.0f : 1.0f;
}

// Left-hand normal: (0,0) to (3,4) gives (-0.8, 0.6). Below length 1 the result is shorter than a
// unit, and zero for coincident ends.
Vec2 segment_normal(Vec2 a, Vec2 b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float len = std::fmax(::sqrtf(dx * dx + dy * dy), 1.0f);
  return {-dy / len, dx / len};
}

float impacts_weight(const VisibleEdge& edge) { return clampf(edge.weighted() ? edge.weight : 1.0f, 0.2f, 3.0f); }

float rest_delta(const VisibleEdge& edge) {
  switch (edge.kind) {
    case kHas: return -8.0f;
    case kAbout: return 34.0f;
    case kNeeds: return -24.0f;
    case kImpacts: return 16.0f * ::powf(impacts_weight(edge), 0.4f);
    default: return 20.0f;
  }
}

}  // namespace detail

namespace {

using detail::impacts_weight;

float impacts_stiffness(const VisibleEdge& edge) {
  return std::fmax(0.42f * ::powf(impacts_weight(edge), 0.65f), 0.0f);
}

}  // namespace

// Each value is 280 + rest_delta of the same kind, as 280 - 24 = 256 for needs; keep the two
// tables in step.
float edge_rest_base(const VisibleEdge& edge) {
  switch (edge.kind) {
    case kHas: return 272.0f;
    case kAbout: return 314.0f;
    case kNeeds: return 256.0f;
    case kImpacts: return 280.0f + 16.0f * ::powf(impacts_weight(edge), 0.4f);
    default: return 300.0f;
  }
}

float edge_stiffness(const VisibleEdge& edge) {
  switch (edge.kind) {
    case kHas: return 0.74f;
    case kAbout: return 0.08f;
    case kNeeds: return edge.met == 1 ? 1.18f : 1.34f;
    case kImpacts: return impacts_stiffness(edge);
    default:
      if (!edge.weighted()) return 0.26f;
      // Weight 1 gives 0.26, the same as an unweighted edge.
      return std::fmax(0.26f * ::powf(detail::clampf(edge.weight, 0.35f, 2.8f), 0.55f), 0.0f);
  }
}

void apply_edge_spring_force(std::span<Vec2> forces, std::span<const Vec2> positions, std::span<const float> radii,
                             const VisibleEdge& edge, float strength) {
  const std::size_t a = edge.source;
  const std::size_t b = edge.target;
  if (a == b || a >= positions.size() || b >= positions.size()) return;
  // Arrays too short for the ends are the caller's fault; nothing is touched rather than memory
  // beyond them.
  if (a >= radii.size() || b >= radii.size() || a >= forces.size() || b >= forces.size()) return;
  const float dx = positions[b].x - positions[a].x;
  const float dy = positions[b].y - positions[a].y;
  // The floor avoids a division by zero; coincident nodes get no pull along the edge, only the
  // horizontal bias below.
  const float dist = ::sqrtf(std::fmax(dx * dx + dy * dy, 0.001f));
  const float ux = dx / dist;
  const float uy = dy / dist;
  const float s = radii[a] + radii[b];
  const float delta = detail::rest_delta(edge);
  // Radii 40 and 60 on a needs edge: 100 + 120 + 160 - 24 = 356, above the floor of 228.
  const float rest = std::fmax(((s + 120.0f) + 160.0f) + delta, (s + 120.0f) + 8.0f);
  const float stretch = dist - rest;
  const float k = stretch * (strength * std::fmax(edge_stiffness(edge), 0.0f));
  const float fx = ux * k;
  const float fy = uy * k;
  forces[a].x = fx + forces[a].x;
  forces[a].y = fy + forces[a].y;
  forces[b].x = forces[b].x - fx;
  forces[b].y = forces[b].y - fy;
  float v = 0.0f;
  // A second spring on x alone: it draws dx towards -0.24 s here and +0.24 s for impacts, so with
  // s = 100 the target tends to sit 24 left or right of the source.
  if (edge.kind == kNeeds || edge.kind == kFor) {
    const float h = dx + s * 0.24f;
    v = h * ((strength * std::fmax(edge_stiffness(edge), 0.0f)) * 0.22f);
  } else if (edge.kind == kImpacts) {
    const float h = dx + s * -0.24f;
    v = ((strength * impacts_stiffness(edge)) * 0.22f) * h;
  } else {
    return;
  }
  forces[a].x = v + forces[a].x;
  forces[b].x = forces[b].x - v;
}

void apply_crossing_reduction_forces(std::span<Vec2> forces, std::span<const Vec2> positions,
                                     std::span<const VisibleEdge> edges) {
  if (edges.size() < 2) return;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const std::size_t ia = edges[i].source;
    const std::size_t ib = edges[i].target;
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const std::size_t ic = edges[j].source;
      const std::size_t id = edges[j].target;
      // Edges with a common node meet there anyway and do not count as crossing.
      if (ia == ic || ia == id || ib == ic || ib == id) continue;
      const std::size_t bound = std::min(positions.size(), forces.size());
      if (ia >= bound || ib >= bound || ic >= bound || id >= bound) continue;  // caller's fault: skip
      const Vec2 A = positions[ia], B = positions[ib], C = positions[ic], D = positions[id];
      const float oC = detail::orient(A, B, C);
      const float oA = detail::orient(C, D, A);
      const float oD = detail::orient(A, B, D);
      const float oB = detail::orient(C, D, B);
      // Near-collinear ends are skipped; a NaN passes this test, which is why crossing_sign
      // handles it.
      if (std::fabs(oC) <= 0.001f || std::fabs(oA) <= 0.001f || std::fabs(oD) <= 0.001f || std::fabs(oB) <= 0.001f)
        continue;
      if ((oC > 0.0f) == (oD > 0.0f) || (oA > 0.0f) == (oB > 0.0f)) continue;
      // Two unmet needs edges sum to only about 0.0105, so the floor decides and m is 18 * 0.05 =
      // 0.9.
      const float m =
          18.0f * std::fmax(detail::edge_strength_ratio(edges[i]) + detail::edge_strength_ratio(edges[j]), 0.05f);
      const Vec2 nCD = detail::segment_normal(C, D);
      const Vec2 nAB = detail::segment_normal(A, B);
      const float sA = detail::crossing_sign(oA, ia, ic);
      const float sB = detail::crossing_sign(oB, ib, id);
      const float sC = detail::crossing_sign(oC, ia, ic);
      const float sD = detail::crossing_sign(oD, ib, id);
      forces[ia].x = forces[ia].x + (nCD.x * sA) * m;
      forces[ia].y = forces[ia].y + (nCD.y * sA) * m;
      forces[ib].x = forces[ib].x + (nCD.x * sB) * m;
      forces[ib].y = forces[ib].y + (nCD.y * sB) * m;
      forces[ic].x = forces[ic].x + (nAB.x * sC) * m;
      forces[ic].y = forces[ic].y + (nAB.y * sC) * m;
      forces[id].x = forces[id].x + (nAB.x * sD) * m;
      forces[id].y = forces[id].y + (nAB.y * sD) * m;
    }
  }
}

}  // namespace skiv::lifemap::layout::forces
