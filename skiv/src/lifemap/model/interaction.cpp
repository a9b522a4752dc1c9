// Pointer input, rigid groups, and the per-frame settling of groups around and after a drag.
#include <algorithm>
#include <cmath>

#include "skiv/lifemap/canvas.hpp"
#include "skiv/lifemap/layout/forces.hpp"
#include "skiv/lifemap/layout/overlap.hpp"

namespace skiv::lifemap {

namespace {

// Used to turn a sine in [-1, 1] into an angle that can cover the full circle.
constexpr float kPi = 3.14159265f;
// Compared with screen distance from the press point, before any conversion to world space, so the
// threshold feels the same at every zoom.
constexpr float kDragThreshold = 4.0f;
constexpr std::size_t kSettleFrames = 24;

float length(Vec2 v) { return ::sqrtf(v.x * v.x + v.y * v.y); }
bool finite_value(float v) { return std::isfinite(v); }

// Whether two centres (d apart) coincide. The distance used for strength is floored at
// sqrt(0.001), which never falls to 0.001, so the test reads the true distance: otherwise the
// direction of coinciding centres would be (0, 0) and they would never separate.
bool nearly_same(Vec2 d) { return !(::sqrtf(d.x * d.x + d.y * d.y) > 0.001f); }

// Fixed pseudo-random direction for two coinciding points.
Vec2 fallback_direction(float angle_seed) {
  // The sine keeps theta within [-pi, pi] whatever the seed, and the result is a unit vector. The
  // same seed gives the same direction, so a coinciding pair is pushed the same way in successive
  // frames instead of jittering.
  const float theta = kPi * ::sinf(angle_seed);
  return {::cosf(theta), ::sinf(theta)};
}

}  // namespace

// Shifts each group rigidly: the offset is the distance from the root's stored position to the
// group's new centre, and each member gets that same offset. It relies on centers[g] having
// started out as the root's position, as build_rigid_group_state sets it.
bool apply_group_centers(std::span<Vec2> positions, const RigidGroupState& groups) {
  bool moved = false;
  for (std::size_t g = 0; g < groups.roots.size() && g < groups.centers.size() && g < groups.members.size(); ++g) {
    const std::size_t key = groups.roots[g];
    if (key >= positions.size()) continue;
    const Vec2 d{groups.centers[g].x - positions[key].x, groups.centers[g].y - positions[key].y};
    // Written as a negated comparison so that a NaN offset is skipped as well as a negligible one.
    if (!(length(d) > 0.001f)) continue;
    for (std::size_t u : groups.members[g]) {
      if (u >= positions.size()) continue;
      positions[u] = {positions[u].x + d.x, positions[u].y + d.y};
    }
    moved = true;
  }
  return moved;
}

// Treats each force as a displacement whose length is capped at step. With force (30, 40) and step
// 12, the length is 50 and the point moves by (7.2, 9.6). The skipped index stays put whatever
// force it has collected.
bool apply_group_forces(std::span<Vec2> positions, std::span<const Vec2> forces, std::optional<std::size_t> skip,
                        float step) {
  const float s = std::fmax(step, 0.0f);
  bool moved = false;
  for (std::size_t i = 0; i < positions.size() && i < forces.size(); ++i) {
    if (skip && *skip == i) continue;
    const float len = length(forces[i]);
    if (!(len > 0.001f)) continue;
    const float m = std::fmin(len, s);
    positions[i] = {positions[i].x + forces[i].x / len * m, positions[i].y + forces[i].y / len * m};
    moved = true;
  }
  return moved;
}

// The smallest of the four per-node arrays, so an index below this count is valid in all of them
// even while their sizes differ.
std::size_t CanvasModel::interaction_count() const {
  return std::min({positions.size(), visible_nodes.size(), radii.size(), half_extents.size()});
}

// Follows at most two parent links and clamps after each one, so the result is always below n.
// With parents 5 to 3 and 3 to 1, node 5 gets key 1. n must be at least 1, because n - 1 would
// wrap around at zero.
std::size_t CanvasModel::group_key(std::size_t i, std::size_t n) const {
  const std::size_t last = n - 1;
  auto parent = [&](std::size_t k) { return k < group_parent.size() ? group_parent[k] : k; };
  return std::min(last, parent(std::min(last, parent(i))));
}

// Half the diagonal of the node's box, which is the radius of the circle enclosing it: half
// extents (30, 40) give 50. Without extents, the radius stands in for both half sides.
float CanvasModel::node_size(std::size_t i) const {
  Vec2 v;
  if (i < half_extents.size()) {
    v = {std::fmax(half_extents[i].x, 0.0f), std::fmax(half_extents[i].y, 0.0f)};
  } else {
    float r = i < radii.size() ? radii[i] : 0.0f;
    v = {r, r};
  }
  return length(v);
}

// Gives groups slots in the order in which their keys first appear; roots, members, centers and
// group_radii all share that slot index. A group's centre is its root's position, not the average
// of its members.
RigidGroupState CanvasModel::build_rigid_group_state(std::size_t n) const {
  RigidGroupState s;
  n = std::min(n, positions.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t key = group_key(i, n);
    auto [it, fresh] = s.slot_by_root.try_emplace(key, s.roots.size());
    if (fresh) {
      s.roots.push_back(key);
      s.members.emplace_back();
      s.centers.push_back(positions[key]);
    }
    s.members[it->second].push_back(i);
  }
  s.group_radii.resize(s.roots.size());
  for (std::size_t g = 0; g < s.roots.size(); ++g) {
    const Vec2 c = s.centers[g];
    float r = std::fmax(node_size(s.roots[g]), 0.001f);
    for (std::size_t u : s.members[g]) {
      const Vec2 d{positions[u].x - c.x, positions[u].y - c.y};
      // The group's circle must reach the far side of each member's own circle: a member of size
      // 50 lying 100 from the root needs a radius of 150.
      r = std::fmax(r, length(d) + std::fmax(node_size(u), 0.001f));
    }
    s.group_radii[g] = std::fmax(r, 0.001f);
  }
  return s;
}

// Works on circles around whole groups, then carries the resulting centres back to the nodes, so
// the layout inside a group is preserved. The anchor is looked up among the group keys; if it is
// not one of them, no group is pinned.
bool CanvasModel::enforce_group_no_overlap(bool anchored, std::size_t anchor) {
  const std::size_t n = interaction_count();
  if (n < 2) return false;
  RigidGroupState s = build_rigid_group_state(n);
  if (s.roots.size() < 2) return false;
  std::optional<std::size_t> pinned;
  if (anchored) {
    if (auto it = s.slot_by_root.find(std::min(n - 1, anchor)); it != s.slot_by_root.end()) pinned = it->second;
  }
  layout::overlap::resolve_no_overlap(s.centers, s.group_radii, pinned);
  return apply_group_centers(positions, s);
}

std::optional<std::size_t> CanvasModel::hit_test(float x, float y) const {
  const std::size_t n = interaction_count();
  if (n == 0 || !finite_value(x) || !finite_value(y)) return std::nullopt;
  const Vec2 w = to_world(x, y);
  // Runs from the last index down, so where boxes overlap the node with the highest index wins.
  // Box edges count as hits.
  for (std::size_t i = n; i-- > 0;) {
    const Vec2 h{std::fmax(half_extents[i].x, 0.0f), std::fmax(half_extents[i].y, 0.0f)};
    if (std::fabs(w.x - positions[i].x) <= h.x && std::fabs(w.y - positions[i].y) <= h.y) return i;
  }
  return std::nullopt;
}

void CanvasModel::mouse_down(std::uint32_t, float x, float y) {
  if (!finite_value(x) || !finite_value(y)) return;
  // A new press ends any settling left from the previous drag, so nodes do not drift under the
  // pointer.
  settle_frames = 0;
  press_point = {x, y};
  const auto hit = hit_test(x, y);
  if (hit && *hit < positions.size()) {
    const Vec2 w = to_world(x, y);
    pointer_mode = PointerMode::node_drag;
    drag_node = *hit;
    drag_moved = false;
    pan_pending = false;
    // In a node drag, drag_anchor is the world offset from pointer to node centre, which keeps the
    // grabbed spot under the pointer. For a pan, below, it holds a screen position instead; the
    // two uses must not be mixed.
    drag_anchor = {positions[*hit].x - w.x, positions[*hit].y - w.y};
    return;
  }
  pointer_mode = PointerMode::idle;
  // Panning is only armed here. It becomes active once the pointer passes the threshold, so a
  // plain click on the background can still clear the selection on release.
  pan_pending = true;
  pan_active = false;
  drag_anchor = {x, y};
}

void CanvasModel::mouse_moved(float x, float y) {
  if (!finite_value(x) || !finite_value(y)) return;
  const auto hit = hit_test(x, y);
  if ((!hit && !hovered_node) || hit == hovered_node) return;
  hovered_node = hit;
  // A selected node keeps the emphasis on after the pointer leaves the hovered one.
  emphasis_target = (hovered_node || selected_node) ? 1.0f : 0.0f;
  glow_dirty = true;
}

void CanvasModel::mouse_dragged(float x, float y) {
  if (!finite_value(x) || !finite_value(y)) return;
  const std::size_t n = interaction_count();
  const Vec2 from_press{x - press_point.x, y - press_point.y};
  if (pointer_mode == PointerMode::node_drag && drag_node < n) {
    // drag_moved latches: once the pointer has gone 4 units, moving back near the press point
    // continues the drag. An offset of (3, 0) is ignored, while (3, 4) has length 5 and starts it.
    if (!drag_moved) {
      if (!(length(from_press) >= kDragThreshold)) return;
      drag_moved = true;
    }
    const Vec2 w = to_world(x, y);
    const Vec2 at = positions[drag_node];
    // Measured from the node's current position to where the pointer wants it, so movement made
    // before the threshold was passed is caught up rather than lost.
    const Vec2 d{drag_anchor.x + w.x - at.x, drag_anchor.y + w.y - at.y};
    if (!(length(d) > 0.001f)) return;
    const std::size_t key = group_key(drag_node, n);
    for (std::size_t i = 0; i < n; ++i)
      if (group_key(i, n) == key) positions[i] = {positions[i].x + d.x, positions[i].y + d.y};
    // Other groups make room while the dragged one is passed as pinned, so it keeps following the
    // pointer.
    enforce_group_no_overlap(true, key);
    glow_dirty = true;
    return;
  }
  if (!pan_pending) return;
  if (!pan_active) {
    if (length(from_press) >= kDragThreshold) {
      pan_active = true;
      // Restarting from the current point keeps the view from jumping by the threshold distance
      // when the pan begins.
      drag_anchor = {x, y};
    }
    return;
  }
  const Vec2 d{x - drag_anchor.x, y - drag_anchor.y};
  if (!(std::fabs(d.x) > 0.001f || std::fabs(d.y) > 0.001f)) return;
  // Screen movement is divided by the zoom to get world movement: at zoom 2, dragging 10 pixels
  // changes pan by 5. The floor of 0.1 keeps the divisor positive.
  const float z = std::fmax(zoom, 0.1f);
  const Vec2 p{pan.x + d.x / z, pan.y + d.y / z};
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  // The targets are brought to the current view along with the pan, so no gap to an earlier target
  // remains.
  pan = target_pan = p;
  target_zoom = zoom;
  zoom_anchor_active = false;
  glow_dirty = true;
  // Each event applies only the movement since the last one; without this update, earlier movement
  // would be added again.
  drag_anchor = {x, y};
}

void CanvasModel::mouse_up(std::uint32_t click_count, float x, float y) {
  if (!finite_value(x) || !finite_value(y)) return;
  // Read before the mode is reset, since the rest of the function depends on what the press had
  // started.
  const bool on_node = pointer_mode == PointerMode::node_drag;
  pointer_mode = PointerMode::idle;
  if (!on_node) {
    if (click_count == 1 && pan_pending && !pan_active) {
      // A default-constructed event reports that the selection was cleared. It is sent only for a
      // single click that never became a pan.
      outbox_.emplace_back(LifeMapSelectionEvent{});
      selected_node.reset();
      emphasis_target = hovered_node ? 1.0f : 0.0f;
      glow_dirty = true;
    }
    pan_pending = pan_active = false;
    settle_frames = 0;
    return;
  }
  const bool dragged = drag_moved;
  if (dragged) {
    enforce_group_no_overlap(false, 0);
  } else if (click_count == 1) {
    // drag_node indexes the visible arrays, and visible_nodes maps it to an index in graph_data;
    // both steps are checked before use.
    if (drag_node < visible_nodes.size() && drag_node < positions.size() && graph_data &&
        visible_nodes[drag_node] < graph_data->nodes.size()) {
      const auto& node = graph_data->nodes[visible_nodes[drag_node]];
      const float z = std::fmax(zoom, 0.1f);
      LifeMapSelectionEvent ev;
      ev.kind = LifeMapSelectionKind::select;
      ev.node_id = node.id;
      ev.node_kind = types::node_kind_name(node.kind);
      ev.node_name = node.name;
      // World to screen relative to the canvas centre: with width 800, position 50, pan -10 and
      // zoom 2, x is 400 + 40 * 2 = 480.
      ev.screen_x = static_cast<float>(width) / 2.0f + (positions[drag_node].x + pan.x) * z;
      ev.screen_y = static_cast<float>(height) / 2.0f + (positions[drag_node].y + pan.y) * z;
      outbox_.emplace_back(std::move(ev));
      selected_node = drag_node;
      emphasis_target = 1.0f;
      glow_dirty = true;
    }
  } else if (click_count == 2) {
    if (drag_node < visible_nodes.size() && graph_data && visible_nodes[drag_node] < graph_data->nodes.size()) {
      const std::string id = graph_data->nodes[visible_nodes[drag_node]].id;
      // Double-clicking the node whose scope is already on top of the stack does nothing, so the
      // stack never gets the same id twice in a row from here.
      if (focus_stack.empty() || focus_stack.back() != id) {
        focus_stack.push_back(id);
        // Hover and selection are indices into the current visible set, so they are dropped before
        // the scope change is finished.
        hovered_node.reset();
        selected_node.reset();
        emphasis_target = 0.0f;
        finish_scope_change();
        emit_navigation_event(id);
      }
    }
  }
  settle_frames = dragged ? kSettleFrames : 0;
  drag_moved = false;
  pan_pending = false;
}

// Advances the layout by one frame and returns whether any node moved. It runs during a real drag,
// without using up settle_frames, and afterwards until that counter reaches zero. All passes work
// on copied group centres; node positions are written once at the end.
bool CanvasModel::settle_frame() {
  const std::size_t n = interaction_count();
  if (n < 2) {
    settle_frames = 0;
    return false;
  }
  const bool dragging = pointer_mode == PointerMode::node_drag && drag_node < n && drag_moved;
  if (!dragging && settle_frames == 0) return false;
  const int iterations = dragging ? 7 : 5;
  const float step_limit = dragging ? 12.0f : 7.0f;

  RigidGroupState s = build_rigid_group_state(n);
  const std::size_t groups = s.roots.size();
  if (groups < 2) {
    settle_frames = 0;
    return false;
  }
  std::optional<std::size_t> held;
  if (dragging) {
    if (auto it = s.slot_by_root.find(group_key(drag_node, n)); it != s.slot_by_root.end()) held = it->second;
  }

  std::vector<Vec2> force(groups);
  for (int iter = 0; iter < iterations; ++iter) {
    std::fill(force.begin(), force.end(), Vec2{});
    if (held) {
      const std::size_t g = *held;
      const Vec2 cg = s.centers[g];
      const float rg = std::fmax(s.group_radii[g], 0.001f);
      // At least 440, and more for large groups: a held radius of 400 gives 520.
      const float reach = std::fmax(rg + 120.0f, 440.0f);
      for (std::size_t i = 0; i < groups; ++i) {
        if (i == g) continue;
        const Vec2 d{s.centers[i].x - cg.x, s.centers[i].y - cg.y};
        const float d2 = std::fmax(d.x * d.x + d.y * d.y, 0.001f);
        if (!(d2 <= reach * reach)) continue;
        const float dist = ::sqrtf(d2);
        const Vec2 dir = !nearly_same(d)
                             ? Vec2{d.x / dist, d.y / dist}
                             : fallback_direction(static_cast<float>(g) * 12.9898f + static_cast<float>(i) * 78.233f);
        const float contact = rg + s.group_radii[i] + 120.0f;
        const float fall = 1.0f - std::fmin(dist / reach, 1.0f);
        // Repulsion fades with the square of closeness: at distance 220 of a reach of 440 it is
        // 21.25 * 0.25, about 5.3. Inside the contact distance it grows further, up to nearly
        // double as the centres meet.
        float strength = 21.25f * (fall * fall);
        if (dist < contact) strength = strength * ((contact - dist) / std::fmax(contact, 1.0f) + 1.0f);
        force[i] = {force[i].x + dir.x * strength, force[i].y + dir.y * strength};
      }
    }
    for (const auto& e : visible_edges) {
      if (e.kind == layout::kHas || e.source >= n || e.target >= n || e.source == e.target) continue;
      const std::size_t ra = group_key(e.source, n), rb = group_key(e.target, n);
      // An edge inside one group can exert no pull, since the group moves as a single body.
      if (ra == rb || s.slot_by_root.empty()) continue;
      const auto ia = s.slot_by_root.find(ra), ib = s.slot_by_root.find(rb);
      if (ia == s.slot_by_root.end() || ib == s.slot_by_root.end() || ia->second == ib->second) continue;
      const std::size_t a = ia->second, b = ib->second;
      const Vec2 ca = s.centers[a], cb = s.centers[b];
      if (held) {
        const Vec2 ch = s.centers[*held];
        const float da = (ca.x - ch.x) * (ca.x - ch.x) + (ca.y - ch.y) * (ca.y - ch.y);
        const float db = (cb.x - ch.x) * (cb.x - ch.x) + (cb.y - ch.y) * (cb.y - ch.y);
        // 698896 is 836 squared, so an edge is left alone during a drag only if both its groups
        // lie more than 836 from the held one.
        if (da > 698896.0f && db > 698896.0f) continue;
      }
      const Vec2 delta{cb.x - ca.x, cb.y - ca.y};
      const float dist = ::sqrtf(std::fmax(delta.x * delta.x + delta.y * delta.y, 0.001f));
      const Vec2 dir =
          !nearly_same(delta) ? Vec2{delta.x / dist, delta.y / dist}
                        : fallback_direction(static_cast<float>(a) * 91.337f + static_cast<float>(b) * 47.117f);
      const float sr = s.group_radii[a] + s.group_radii[b];
      // The preferred distance between centres. With radii summing to 100 it is 380 plus the
      // edge's own delta, but never below 228, so a negative delta cannot pull the circles into
      // each other.
      const float rest = std::fmax(((sr + 120.0f) + 160.0f) + layout::forces::detail::rest_delta(e), (sr + 120.0f) + 8.0f);
      // Positive when the edge is too long, which draws the ends together, and negative when it is
      // too short. At distance 480, rest 380 and stiffness 1, f is 7.2.
      const float f = (dist - rest) * std::fmax(layout::forces::edge_stiffness(e), 0.0f) * 0.072f;
      const Vec2 F{dir.x * f, dir.y * f};
      if (held && *held == a) {
        force[b] = {force[b].x - F.x, force[b].y - F.y};
      } else if (held && *held == b) {
        force[a] = {force[a].x + F.x, force[a].y + F.y};
      } else {
        force[a] = {force[a].x + F.x, force[a].y + F.y};
        force[b] = {force[b].x - F.x, force[b].y - F.y};
      }
    }
    const bool moved = apply_group_forces(s.centers, force, held, step_limit);
    if (moved) {
      layout::overlap::resolve_no_overlap(s.centers, s.group_radii, held);
    } else if (!held) {
      // Nothing moved, so the next pass would compute the same forces from the same centres.
      break;
    }
  }
  bool moved = apply_group_centers(positions, s);
  if (!held) {
    const std::size_t was = settle_frames;
    if (settle_frames > 0) --settle_frames;
    // The last settling frame ends with one more overlap pass, built afresh from the final
    // positions. The call stands first in the expression so that it runs even when moved is
    // already true.
    if (was == 1) moved = enforce_group_no_overlap(false, 0) || moved;
  }
  if (moved) glow_dirty = true;
  return moved;
}

}  // namespace skiv::lifemap
