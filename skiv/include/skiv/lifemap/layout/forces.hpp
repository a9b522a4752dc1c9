#pragma once
// Edge forces between rigid groups and the per-kind edge parameters they share with the seed and
// with the choice of the strongest edge between two groups. All arithmetic is f32 in the order
// written in forces.cpp; callers must not expect any other rounding.
#include <span>

#include "skiv/lifemap/layout/types.hpp"

namespace skiv::lifemap::layout::forces {

// Rest length before the two radii are added. Kinds beyond the known codes behave like the
// plain weighted kinds (makes, for, dynamic).
float edge_rest_base(const VisibleEdge& edge);
// Spring stiffness; never negative, and 0 for a weight that is not a number.
float edge_stiffness(const VisibleEdge& edge);

// Pulls or pushes the ends of `edge` toward its rest length and adds the horizontal bias of needs,
// for and impacts edges. `forces` and `radii` must cover both ends when they index `positions`.
void apply_edge_spring_force(std::span<Vec2> forces, std::span<const Vec2> positions, std::span<const float> radii,
                             const VisibleEdge& edge, float strength);

// Pushes the four ends of every properly crossing pair of edges away from the other edge's line.
// Every endpoint must index `positions` and `forces`.
void apply_crossing_reduction_forces(std::span<Vec2> forces, std::span<const Vec2> positions,
                                     std::span<const VisibleEdge> edges);

// Building blocks shared with the layout's fused loops, so both evaluate the same expressions.
namespace detail {
float clampf(float v, float lo, float hi);
// The weight of an impacts edge clamped to [0.2, 3]; 1 when it has none.
float impacts_weight(const VisibleEdge& edge);
// Rest-length change of an edge's kind against s + 280 (before the s + 128 floor).
float rest_delta(const VisibleEdge& edge);
// t / max(B, 128): how strongly an edge acts per unit of length.
float edge_strength_ratio(const VisibleEdge& edge);
// Orientation value of c against the directed line a -> b, as cross(b - a, c - a).
inline float orient(Vec2 a, Vec2 b, Vec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
// +1 or -1 by the sign bit of o; for a value that is not a number, a fixed hash of p and q.
float crossing_sign(float o, std::size_t p, std::size_t q);
// Unit normal (-dy, dx) / max(length, 1) of the segment a -> b.
Vec2 segment_normal(Vec2 a, Vec2 b);
}  // namespace detail

}  // namespace skiv::lifemap::layout::forces
