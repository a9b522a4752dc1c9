// The layout as designed, one step after the other, with no shortcut: ordered maps, fresh arrays
// per step, recursion for the group trees and a full recount for every tried swap.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "skiv/lifemap/layout/forces.hpp"
#include "skiv/lifemap/layout/layout.hpp"
#include "skiv/lifemap/layout/overlap.hpp"
#include "skiv/lifemap/layout/reference.hpp"
#include "skiv/lifemap/layout/seed.hpp"

namespace skiv::lifemap::layout::reference {

namespace {

// One body for the force steps: member offsets from the group origin are settled first, and after
// that only the group's position moves. Members are in ascending node order.
struct RigidGroup {
  std::vector<std::size_t> members;
  std::size_t root = 0;
};

float length(Vec2 p) { return ::sqrtf(p.x * p.x + p.y * p.y); }

// Writes each child's offset relative to its own parent, not to the group root. The visiting set
// holds the nodes on the current path, so a cycle in the tree edges ends the recursion.
void place_descendants(std::size_t node, const std::vector<std::vector<std::size_t>>& children,
                       const std::vector<float>& radii, std::vector<Vec2>& offsets, std::set<std::size_t>& visiting) {
  if (node >= children.size() || visiting.count(node) != 0) return;
  visiting.insert(node);
  const auto& kids = children[node];
  if (kids.empty()) return;
  float ring_sum = 0.0f, kid_sum = 0.0f;
  for (std::size_t kid : kids) ring_sum = ring_sum + (2.0f * radii[kid] + 72.0f);
  for (std::size_t kid : kids) kid_sum = kid_sum + radii[kid];
  const float k = static_cast<float>(kids.size());
  // The ring takes the larger of two needs: clearing the parent, or fitting all children round the
  // circumference. With a parent of radius 30 and children of radius 20, two children give
  // max(126.8, 95.7), while twenty give max(170, 416.5).
  const float ring = std::fmax(k * 2.4f + ((kid_sum / k + radii[node]) + 72.0f), ring_sum / 6.2831855f + 60.0f);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const float angle = (static_cast<float>(i) * 6.2831855f) / k;
    offsets[kids[i]] = {ring * ::cosf(angle), ring * ::sinf(angle)};
  }
  for (std::size_t kid : kids) place_descendants(kid, children, radii, offsets, visiting);
  visiting.erase(node);
}

}  // namespace

void resolve_no_overlap(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned) {
  overlap::detail::resolve(positions, radii, pinned, /*scan_rows=*/false);
}

// Places nodes inside each group first, then places the groups as circles, and finally adds the
// two. Edge endpoints and parents are indices into node_ids.
LayoutResult compute_layout(std::span<const std::string> node_ids, std::span<const VisibleEdge> edges,
                            std::span<const float> radii, std::span<const std::size_t> group_parent) {
  LayoutResult out;
  const std::size_t n = node_ids.size();
  // Also protects the n - 1 clamps below, which would wrap round for zero nodes.
  if (n == 0) return out;

  // With duplicate ids the last index wins, though every node still gets a position.
  for (std::size_t i = 0; i < n; ++i) out.index_by_id.insert_or_assign(node_ids[i], i);
  std::vector<float> r(n);
  // Missing, zero or negative radii become 0.001, so later code can count on a positive radius.
  for (std::size_t i = 0; i < n; ++i) r[i] = std::fmax(i < radii.size() ? radii[i] : 0.0f, 0.001f);

  std::vector<std::size_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = i < group_parent.size() ? group_parent[i] : i;
  // Replaces each parent by the root of its chain, in place, so later walks profit from entries
  // already resolved. Parents {0, 0, 1} become {0, 0, 0}. An index past the end is clamped to the
  // last node, and the step limit ends a walk that runs into a cycle.
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t x = std::min(p[i], n - 1);
    for (std::size_t step = 0; step < n; ++step) {
      const std::size_t y = std::min(p[x], n - 1);
      if (y == x) break;
      x = y;
    }
    p[i] = x;
  }
  const std::vector<std::size_t>& root = p;

  std::map<std::size_t, std::vector<std::size_t>> by_root;
  for (std::size_t i = 0; i < n; ++i) by_root[root[i]].push_back(i);
  std::vector<RigidGroup> groups;
  for (auto& [rt, members] : by_root) groups.push_back({members, rt});
  std::sort(groups.begin(), groups.end(), [](const RigidGroup& a, const RigidGroup& b) { return a.root < b.root; });
  std::map<std::size_t, std::size_t> group_of_root;
  for (std::size_t g = 0; g < groups.size(); ++g) group_of_root[groups[g].root] = g;
  const std::size_t G = groups.size();

  std::vector<std::optional<std::size_t>> tree_parent(n);
  for (const auto& e : edges) {
    // The first edge into a target within its group sets the parent; later ones are ignored. Edge
    // kind plays no part here, unlike in the group edges below.
    if (e.source < n && e.target < n && root[e.source] == root[e.target] && !tree_parent[e.target])
      tree_parent[e.target] = e.source;
  }
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t t = 0; t < n; ++t) {
    if (tree_parent[t] && *tree_parent[t] < n && *tree_parent[t] != t) children[*tree_parent[t]].push_back(t);
  }

  std::vector<Vec2> offsets(n);
  for (const auto& grp : groups) {
    std::set<std::size_t> visiting;
    place_descendants(grp.root, children, r, offsets, visiting);
    const auto& direct = children[grp.root];
    for (std::size_t u : grp.members) {
      // Only direct children of the root keep their ring slot. Deeper members had offsets relative
      // to their own parent, so they get a new one measured from the root, as do members no tree
      // edge reached.
      if (u == grp.root || std::find(direct.begin(), direct.end(), u) != direct.end()) continue;
      const float d = (r[grp.root] + r[u]) + 120.0f;
      const float phi = ::sinf(static_cast<float>(u) * kGoldenAngle);
      offsets[u] = {d * ::cosf(phi), d * ::sinf(phi)};
    }
    if (grp.members.size() >= 2) {
      std::vector<Vec2> pos;
      std::vector<float> rad;
      std::optional<std::size_t> pin;
      for (std::size_t k = 0; k < grp.members.size(); ++k) {
        pos.push_back(offsets[grp.members[k]]);
        rad.push_back(r[grp.members[k]]);
        // The pin is a slot in this group's member list, not a node index: members {3, 7, 9} with
        // root 7 give pin 1.
        if (grp.members[k] == grp.root) pin = k;
      }
      resolve_no_overlap(pos, rad, pin);
      for (std::size_t k = 0; k < grp.members.size(); ++k) offsets[grp.members[k]] = pos[k];
    }
  }

  std::vector<float> R(G);
  for (std::size_t g = 0; g < G; ++g) {
    float v = r[groups[g].root];
    // Grows the radius until a circle round the group origin encloses every member. A node of
    // radius 20 at distance 130 needs 150. This must follow the overlap pass, which can change the
    // offsets.
    for (std::size_t u : groups[g].members) v = std::fmax(v, r[u] + length(offsets[u]));
    R[g] = std::fmax(v, 0.001f);
  }

  std::map<std::pair<std::size_t, std::size_t>, VisibleEdge> table;
  for (const auto& e : edges) {
    if (e.source >= n || e.target >= n || e.kind == kHas) continue;
    const auto fs = group_of_root.find(root[e.source]);
    const auto ft = group_of_root.find(root[e.target]);
    if (fs == group_of_root.end() || ft == group_of_root.end() || fs->second == ft->second) continue;
    VisibleEdge cand = e;
    cand.source = fs->second;
    cand.target = ft->second;
    // The key ignores direction, so edges both ways between two groups compete for one entry,
    // while the stored edge keeps its own direction.
    const auto key = std::make_pair(std::min(cand.source, cand.target), std::max(cand.source, cand.target));
    auto it = table.find(key);
    if (it == table.end()) {
      table.emplace(key, cand);
      continue;
    }
    const auto strength = [](const VisibleEdge& x) {
      return forces::edge_stiffness(x) / std::fmax(forces::edge_rest_base(x), 128.0f);
    };
    // The strict comparison keeps the earlier edge on a tie.
    if (strength(it->second) < strength(cand)) it->second = cand;
  }
  std::vector<VisibleEdge> group_edges;
  for (auto& [key, e] : table) group_edges.push_back(e);
  // Orders by directed endpoints, which differs from the map's order: an edge 5 to 1 was keyed (1,
  // 5) but sorts under 5. Order matters because float forces are summed edge by edge.
  std::sort(group_edges.begin(), group_edges.end(), [](const VisibleEdge& a, const VisibleEdge& b) {
    return std::make_pair(a.source, a.target) < std::make_pair(b.source, b.target);
  });

  std::vector<Vec2> gp(G);
  if (G >= 2) {
    gp = seed_group_positions(G, R, group_edges);
    for (int k = 0; k < 560; ++k) {
      // Forces are gathered from unchanged positions and applied only afterwards, so no group
      // reacts to a half-finished step.
      std::vector<Vec2> f(G);
      for (std::size_t i = 0; i < G; ++i) {
        for (std::size_t j = i + 1; j < G; ++j) {
          const float dx = gp[j].x - gp[i].x;
          const float dy = gp[j].y - gp[i].y;
          const float q = dx * dx + dy * dy;
          const float dist = ::sqrtf(std::fmax(q, 0.001f));
          const float ux = dx / dist, uy = dy / dist;
          const float a = R[i] + 90.0f;
          const float b = R[j] + 90.0f;
          const float min_dist = (a + b) + 120.0f;
          float boost = 1.0f;
          // Boost rises from 1 towards 2 as groups come closer than min_dist: at 520 apart it is
          // 1, at 260 it is 1.5.
          if (dist < min_dist) boost = (min_dist - dist) / std::fmax(min_dist, 1.0f) + 1.0f;
          const float mag = (((a * 12.8f) * b) * boost) / std::fmax(q, 1.0f);
          const float vx = ux * mag, vy = uy * mag;
          f[i].x = f[i].x - vx;
          f[i].y = f[i].y - vy;
          f[j].x = f[j].x + vx;
          f[j].y = f[j].y + vy;
        }
      }
      for (const auto& e : group_edges) forces::apply_edge_spring_force(f, gp, R, e, 0.024f);
      forces::apply_crossing_reduction_forces(f, gp, group_edges);
      const float t = static_cast<float>(k) / 559.0f;
      // The step limit falls linearly from 26 in the first round to 1.6 in the last, so early
      // rounds can rearrange and late ones settle.
      const float cap = t * 1.6f + (1.0f - t) * 26.0f;
      for (std::size_t g = 0; g < G; ++g) {
        const float L = ::sqrtf(f[g].x * f[g].x + f[g].y * f[g].y);
        if (L > 0.001f) {
          const float m = std::fmin(L, cap);
          gp[g].x = gp[g].x + (f[g].x / L) * m;
          gp[g].y = gp[g].y + (f[g].y / L) * m;
        }
      }
      // Moves the mean back to the origin, from which the extent and scaling below are measured.
      float sx = 0.0f, sy = 0.0f;
      for (std::size_t g = 0; g < G; ++g) {
        sx = sx + gp[g].x;
        sy = sy + gp[g].y;
      }
      const float mx = sx / static_cast<float>(G), my = sy / static_cast<float>(G);
      for (std::size_t g = 0; g < G; ++g) {
        gp[g].x = gp[g].x - mx;
        gp[g].y = gp[g].y - my;
      }
    }

    if (group_edges.size() >= 2) {
      std::size_t c = count_group_crossings(gp, group_edges);
      bool done = c == 0;
      for (std::size_t pass = 0; !done && pass < 2 * G; ++pass) {
        bool kept = false;
        for (std::size_t i = 0; i < G && !done; ++i) {
          for (std::size_t j = i + 1; j < G && !done; ++j) {
            std::swap(gp[i], gp[j]);
            const std::size_t c2 = count_group_crossings(gp, group_edges);
            // Only a strict drop is kept, otherwise the swap is undone, so c always matches gp.
            // Equal counts must not pass, or swaps could go back and forth until the pass limit.
            if (c2 < c) {
              c = c2;
              kept = true;
              if (c == 0) done = true;
            } else {
              std::swap(gp[i], gp[j]);
            }
          }
        }
        if (!kept) break;
      }
    }

    float area = 0.0f;
    for (std::size_t g = 0; g < G; ++g) {
      const float s = std::fmax(R[g] + 120.0f, 0.001f);
      area = area + s * (s * 3.1415927f);
    }
    float extent = 1.0f;
    for (std::size_t g = 0; g < G; ++g) extent = std::fmax(extent, R[g] + length(gp[g]));
    // Two groups of radius 80 pad to 200 each, giving about 692, so the floor of 800 applies.
    const float target = std::fmax(::sqrtf(area / 1.6336281f) + 300.0f, 800.0f);
    const float factor = target / extent;
    // Scales centres but not radii, and a factor below 1 draws groups together, so overlaps are
    // resolved after it.
    for (auto& v : gp) v = {v.x * factor, v.y * factor};
    resolve_no_overlap(gp, R, std::nullopt);
  }

  out.positions.resize(n);
  for (std::size_t g = 0; g < G; ++g) {
    // Each node belongs to exactly one group, so every position is written once.
    for (std::size_t u : groups[g].members) out.positions[u] = {gp[g].x + offsets[u].x, gp[g].y + offsets[u].y};
  }
  return out;
}

}  // namespace skiv::lifemap::layout::reference
