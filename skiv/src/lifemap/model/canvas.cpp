/*
 * Holds the life map's graph, chooses which nodes are visible, has them laid out and keeps the
 * camera. Loading resolves edge ends to node indices, installs the scores, rebuilds the visible
 * layout and then fits the camera, in that order, since each step reads what the one before it
 * wrote. Drilling down or going back changes the focus stack and repeats the last two steps. The
 * visible arrays share one slot numbering and are replaced together. Fitting sets camera targets,
 * while direct zooming and panning set the current values and the targets at once.
 */
#include "skiv/lifemap/canvas.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "skiv/lifemap/gpu/visibility.hpp"
#include "skiv/lifemap/layout/layout.hpp"

namespace skiv::lifemap {

namespace vis = gpu::visibility;
using layout::VisibleEdge;

namespace {

// Marks an edge end with no known node, the absence of a focus and an empty pair slot; it has to
// be tested before use as an index.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kTopLevelCount = 16;
constexpr std::size_t kScopeNeighbours = 23;
constexpr float kMaxZoom = 10.0f;

bool finite(float v) { return std::isfinite(v); }
bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The upper bound is applied last, so kMaxZoom wins even if lo is larger.
float clamp_zoom(float z, float lo) { return std::fmin(std::fmax(z, lo), kMaxZoom); }

VisibleEdge visible_edge(const types::GraphEdge& e, std::size_t source, std::size_t target) {
  VisibleEdge v;
  v.source = source;
  v.target = target;
  v.kind = e.kind;
  // Other kinds drop any weight they carry and so rank as 1 in edge_rank_weight.
  if ((e.kind == layout::kImpacts || e.kind == layout::kDynamic) && e.weight) {
    v.has_weight = 1;
    v.weight = narrow_weight(*e.weight);
  }
  // Three states: 1 for met, 0 for unmet, and kMetNotApplicable when the edge doesn't say.
  if (e.kind == layout::kNeeds) v.met = e.met ? (*e.met ? 1 : 0) : layout::kMetNotApplicable;
  return v;
}

// An unweighted edge counts as 1, so it outranks a weighted one of 0.8 and loses to one of 1.2.
float edge_rank_weight(const VisibleEdge& e) { return e.weighted() ? e.weight : 1.0f; }

}  // namespace

float narrow_weight(double w) {
  // A double beyond float's range may not simply be cast, as C++ leaves the result undefined, so
  // NaN and the extremes are settled first. 1e39 becomes infinity, while 0.5 reaches the final
  // cast.
  if (std::isnan(w)) return std::numeric_limits<float>::quiet_NaN();
  // Round to nearest: from FLT_MAX plus half its last place on, the value rounds to infinity;
  // below that it rounds to FLT_MAX or lower.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (w >= kOverflow) return std::numeric_limits<float>::infinity();
  if (w <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (w > static_cast<double>(FLT_MAX)) return FLT_MAX;
  if (w < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
  return static_cast<float>(w);
}

CanvasModel::CanvasModel(std::uint32_t w, std::uint32_t h, std::optional<text::LabelFont> font)
    : width(std::max<std::uint32_t>(w, 16)), height(std::max<std::uint32_t>(h, 16)), label_font(std::move(font)) {}

// ---- loading ----------------------------------------------------------------------------------

std::expected<PreparedGraph, std::string> CanvasModel::read_graph(GraphSource& source) {
  // Works on the source and a local result without touching the model, so a failed read leaves the
  // present graph on display.
  auto data = source.lifemap_data();
  if (!data) return std::unexpected("failed to load life map data: " + data.error());
  auto scores = read_pagerank2(source, std::nullopt);
  if (!scores) return std::unexpected(scores.error());
  PreparedGraph g;
  g.data = std::move(*data);
  g.scores = std::move(*scores);
  return g;
}

std::expected<types::PageRankScores, std::string> CanvasModel::read_pagerank2(GraphSource& source,
                                                                              const std::optional<std::string>& scope) {
  auto scores = source.pagerank2(scope);
  if (!scores) return std::unexpected("failed to run pagerank2: " + scores.error());
  return std::move(*scores);
}

// Fills in the derived tables inside g and leaves the model unchanged. The index stores positions
// in g.data.nodes, so the nodes must not be reordered afterwards.
void CanvasModel::prepare(PreparedGraph& g) const {
  const auto parents = vis::build_has_parent_by_child(g.data.edges);
  g.rigid_root_by_id = vis::build_rigid_root_by_id(g.data.nodes, parents);
  g.inherited_category_colors = vis::build_inherited_category_colors(g.data.nodes, parents);
  g.visuals = text::build_node_visual_cache(g.data.nodes, label_font);
  g.node_index_by_id.clear();
  g.node_index_by_id.reserve(g.data.nodes.size());
  // If two nodes share an id, the later one wins the lookup.
  for (std::size_t i = 0; i < g.data.nodes.size(); ++i) g.node_index_by_id.insert_or_assign(g.data.nodes[i].id, i);
  g.prepared = true;
}

void CanvasModel::install_graph(PreparedGraph g) {
  if (!g.prepared) prepare(g);

  // Edge ends are resolved while the nodes, edges and index are still in g, before the moves below
  // empty it. An edge naming an unknown id keeps kNone and is skipped by the layout.
  edge_from_.assign(g.data.edges.size(), kNone);
  edge_to_.assign(g.data.edges.size(), kNone);
  for (std::size_t e = 0; e < g.data.edges.size(); ++e) {
    if (auto it = g.node_index_by_id.find(g.data.edges[e].from_id); it != g.node_index_by_id.end())
      edge_from_[e] = it->second;
    if (auto it = g.node_index_by_id.find(g.data.edges[e].to_id); it != g.node_index_by_id.end())
      edge_to_[e] = it->second;
  }
  graph_data = std::move(g.data);
  node_index_by_id = std::move(g.node_index_by_id);
  node_visuals = std::move(g.visuals);
  clear_visible_layout();
  rigid_root_by_id = std::move(g.rigid_root_by_id);
  inherited_category_colors = std::move(g.inherited_category_colors);

  // The focus stack is left alone, so a reload stays in the same scope if its node still exists.
  reset_interaction_state();
  drag_anchor = {};
  hovered_node.reset();
  selected_node.reset();
  emphasis = 0.0f;
  emphasis_target = 0.0f;
  last_frame_at.reset();
  glow_dirty = true;
  clear_emphasis_memory();

  // Must follow the moves above, because it scores the new nodes, lays them out and fits the
  // camera.
  install_pagerank2(std::move(g.scores));
  base::log::info(kGpuLogTarget, "skiv lifemap loaded graph nodes={} edges={} pagerank_values={} visible_nodes={}",
                  graph_data->nodes.size(), graph_data->edges.size(), pagerank_scores_.size(), visible_nodes.size());
  // Loading lays out once more after scoring. That second pass can differ only by dropping one
  // more stale focus entry; otherwise it reproduces the same layout, so it runs only then.
  if (!focus_stack.empty() && !node_index_by_id.contains(focus_stack.back())) {
    rebuild_visible_layout();
    fit_to_visible_content();
  }
}

void CanvasModel::install_pagerank2(types::PageRankScores scores) {
  // Scores come first because the rebuild ranks nodes by them, and the fit comes after the rebuild
  // because it reads the new positions.
  pagerank_scores_ = std::move(scores);
  refresh_node_scores();
  rebuild_visible_layout();
  fit_to_visible_content();
  glow_dirty = true;
  clear_emphasis_memory();
}

std::expected<void, std::string> CanvasModel::load_graph(GraphSource& source) {
  auto g = read_graph(source);
  // Both reads have succeeded before anything is installed, so an error changes nothing.
  if (!g) return std::unexpected(g.error());
  prepare(*g);
  install_graph(std::move(*g));
  return {};
}

std::expected<void, std::string> CanvasModel::query_pagerank2(GraphSource& source,
                                                              const std::optional<std::string>& scope) {
  auto scores = read_pagerank2(source, scope);
  // On failure the previous scores and layout stay in use.
  if (!scores) return std::unexpected(scores.error());
  install_pagerank2(std::move(*scores));
  return {};
}

void CanvasModel::refresh_node_scores() {
  // node_scores_ runs parallel to graph_data->nodes, so it has to be refreshed whenever the nodes
  // or the scores change.
  node_scores_.clear();
  if (!graph_data) return;
  node_scores_.reserve(graph_data->nodes.size());
  for (const auto& n : graph_data->nodes) node_scores_.push_back(vis::pagerank_score_for_node(pagerank_scores_, n));
}

void CanvasModel::clear_emphasis_memory() { emphasis_memory = {}; }

void CanvasModel::clear_visible_layout() {
  // A rebuild raises the counter itself and again through this call, so compare generations for
  // equality and don't count rebuilds by them.
  ++layout_generation;
  visible_nodes.clear();
  visible_index_by_node.clear();
  group_parent.clear();
  visible_edges.clear();
  positions.clear();
  radii.clear();
  half_extents.clear();
  visible_index_by_id.clear();
}

void CanvasModel::reset_interaction_state() {
  // Also runs at the end of a successful rebuild, so a drag or pan in progress ends when the slots
  // it refers to are replaced.
  pointer_mode = PointerMode::idle;
  pan_pending = pan_active = drag_moved = false;
  zoom_anchor_active = false;
  pulse_clock = 0.0f;
  press_point = {};
  settle_frames = 0;
}

// ---- scopes -----------------------------------------------------------------------------------

void CanvasModel::finish_scope_change() {
  rebuild_visible_layout();
  fit_to_visible_content();
  zoom_anchor_active = false;
}

void CanvasModel::emit_navigation_event(const std::string& node_id) {
  LifeMapNavigationEvent ev;
  ev.node_id = node_id;
  // Copied after the new node was pushed, so the breadcrumb ends with node_id and depth counts it.
  ev.breadcrumb = focus_stack;
  ev.depth = static_cast<std::uint32_t>(focus_stack.size());
  ev.kind = LifeMapNavigationKind::drill_down;
  outbox_.emplace_back(std::move(ev));
}

void CanvasModel::drill_down_to_node_id(std::string_view node_id) {
  if (!graph_data) return;
  const auto& nodes = graph_data->nodes;
  if (std::none_of(nodes.begin(), nodes.end(), [&](const types::GraphNode& n) { return n.id == node_id; })) return;
  // Only the top entry is compared: drilling into A again does nothing, but going A, B, A leaves
  // three entries.
  if (!focus_stack.empty() && focus_stack.back() == node_id) return;
  focus_stack.emplace_back(node_id);
  finish_scope_change();
  emit_navigation_event(focus_stack.back());
}

void CanvasModel::pop_focus_to_depth(std::size_t depth) {
  // depth is the number of entries to keep: with three entries, 1 keeps the first, 0 returns to
  // the top level, and 3 or more does nothing. No navigation event is queued.
  if (depth >= focus_stack.size()) return;
  focus_stack.resize(depth);
  finish_scope_change();
}

std::vector<CanvasEvent> CanvasModel::take_events() {
  std::vector<CanvasEvent> out;
  // The swap empties the outbox, so each event is handed out once, in the order it was queued.
  out.swap(outbox_);
  return out;
}

// ---- visible layout ---------------------------------------------------------------------------

void CanvasModel::rebuild_visible_layout() {
  ++layout_generation;
  hovered_node.reset();
  selected_node.reset();
  emphasis_target = 0.0f;
  if (!graph_data) {
    clear_visible_layout();
    return;
  }
  const auto& nodes = graph_data->nodes;
  const std::size_t count = nodes.size();

  // Drops at most one stale entry per rebuild. If the entry beneath is unknown too, focus stays
  // kNone and the top level is shown.
  if (!focus_stack.empty() && !node_index_by_id.contains(focus_stack.back())) focus_stack.pop_back();
  std::size_t focus = kNone;
  if (!focus_stack.empty()) {
    if (auto it = node_index_by_id.find(focus_stack.back()); it != node_index_by_id.end()) focus = it->second;
  }

  std::vector<std::size_t> chosen;
  if (focus == kNone) {
    std::vector<std::size_t> all(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = i;
    chosen = vis::rank_nodes(std::move(all), node_scores_, kTopLevelCount);
  } else {
    std::vector<std::size_t> neighbours;
    for (std::size_t e = 0; e < edge_from_.size(); ++e) {
      const std::size_t a = edge_from_[e], b = edge_to_[e];
      if (a == kNone || b == kNone) continue;
      // Links count in both directions. A node linked more than once, or a self-loop on the focus,
      // is cleaned up by the sort, unique and erase below.
      if (a == focus) neighbours.push_back(b);
      if (b == focus) neighbours.push_back(a);
    }
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
    std::erase(neighbours, focus);
    // The focus takes slot 0, ahead of its ranked neighbours, and is not counted in
    // kScopeNeighbours.
    chosen.push_back(focus);
    for (std::size_t n : vis::rank_nodes(std::move(neighbours), node_scores_, kScopeNeighbours)) chosen.push_back(n);
  }
  std::erase_if(chosen, [&](std::size_t n) { return n >= count; });
  // An empty choice clears the whole layout, positions included, so nothing stale is fitted or hit.
  clear_visible_layout();
  if (chosen.empty()) return;

  const std::size_t vn = chosen.size();
  visible_nodes = std::move(chosen);
  // visible_nodes maps a slot to a graph index and this map goes the other way; edges are
  // translated through it below.
  for (std::size_t i = 0; i < vn; ++i) visible_index_by_node.insert_or_assign(visible_nodes[i], i);

  std::vector<float> sizes(vn);
  radii.resize(vn);
  half_extents.resize(vn);
  for (std::size_t i = 0; i < vn; ++i) {
    const std::size_t n = visible_nodes[i];
    // Stands in when a node has no cached visual.
    float r = 30.0f;
    if (n < node_visuals.size()) r = std::fmax(node_visuals[n].half_width, node_visuals[n].half_height);
    r = std::fmax(r, 1.0f);
    radii[i] = r;
    const auto f = vis::kind_factors(nodes[n].kind);
    const Vec2 h{std::fmax(r * f.x, 1.0f), std::fmax(r * f.y, 1.0f)};
    half_extents[i] = h;
    // The layout gets half the diagonal of the box, a circle that covers its corners: half extents
    // 30 and 40 give 50. radii keeps the value from before the kind factors.
    sizes[i] = ::sqrtf(h.x * h.x + h.y * h.y);
  }

  // One record per connected pair: HAS beats every other kind, then the heavier, the first on ties.
  std::vector<std::size_t> slot(vn * vn, kNone);
  for (std::size_t e = 0; e < edge_from_.size(); ++e) {
    if (edge_from_[e] == kNone || edge_to_[e] == kNone) continue;
    const auto sa = visible_index_by_node.find(edge_from_[e]);
    if (sa == visible_index_by_node.end()) continue;
    const auto sb = visible_index_by_node.find(edge_to_[e]);
    if (sb == visible_index_by_node.end() || sa->second == sb->second) continue;
    const std::size_t lo = std::min(sa->second, sb->second), hi = std::max(sa->second, sb->second);
    const VisibleEdge rec = visible_edge(graph_data->edges[e], sa->second, sb->second);
    // Ordering the two slots makes A to B and B to A share one entry: slots 5 and 2 with vn = 24
    // both use 2 * 24 + 5 = 53. The stored record keeps its own direction.
    std::size_t& s = slot[lo * vn + hi];
    if (s == kNone) {
      s = visible_edges.size();
      visible_edges.push_back(rec);
      continue;
    }
    VisibleEdge& stored = visible_edges[s];
    const bool new_has = rec.kind == layout::kHas, old_has = stored.kind == layout::kHas;
    // The weight comparison is reached only if the new edge is HAS or the stored one isn't. A NaN
    // weight compares false, so the stored record then stays.
    if ((new_has && !old_has) || ((new_has || !old_has) && edge_rank_weight(rec) > edge_rank_weight(stored)))
      stored = rec;
  }
  // Each pair has one record, so no two compare equal and the order is fully determined.
  std::sort(visible_edges.begin(), visible_edges.end(), [](const VisibleEdge& a, const VisibleEdge& b) {
    return a.source != b.source ? a.source < b.source : a.target < b.target;
  });

  // The keys are views of strings held elsewhere, so the nodes and the root table must not change
  // while these maps are in use.
  std::unordered_map<std::string_view, std::size_t> vis_by_id;
  for (std::size_t i = 0; i < vn; ++i) vis_by_id.insert_or_assign(nodes[visible_nodes[i]].id, i);
  std::unordered_map<std::string_view, std::size_t> rep_by_root;
  group_parent.resize(vn);
  for (std::size_t i = 0; i < vn; ++i) {
    const std::string& id = nodes[visible_nodes[i]].id;
    std::string_view root = id;
    if (auto it = rigid_root_by_id.find(id); it != rigid_root_by_id.end()) root = it->second;
    auto [rep, fresh] = rep_by_root.try_emplace(root, i);
    if (fresh) {
      // Nodes with the same root share one representative: the root's own slot if it is visible,
      // otherwise the first visible node that has that root.
      if (auto v = vis_by_id.find(root); v != vis_by_id.end()) rep->second = v->second;
    }
    group_parent[i] = rep->second;
  }
  for (std::size_t i = 0; i < vn; ++i) {
    std::size_t cur = i;
    // A representative may have another root of its own, so the chain is followed to a slot that
    // is its own parent. The limit of vn steps ends the walk if the chain loops.
    for (std::size_t step = 0; step < vn; ++step) {
      if (cur >= vn || group_parent[cur] == cur) break;
      cur = group_parent[cur];
    }
    group_parent[i] = std::min(cur, vn - 1);
  }

  std::vector<std::string> ids;
  ids.reserve(vn);
  for (std::size_t n : visible_nodes) ids.push_back(nodes[n].id);
  // All four arguments are indexed by visible slot, so they must have been built from the same
  // visible_nodes.
  auto result = layout::compute_layout(ids, visible_edges, sizes, group_parent);
  positions = std::move(result.positions);
  visible_index_by_id = std::move(result.index_by_id);

  reset_interaction_state();
}

// ---- camera -----------------------------------------------------------------------------------

void CanvasModel::set_camera(float pan_x, float pan_y, float z) {
  if (!finite(pan_x) || !finite(pan_y) || !finite(z)) return;
  // Current and target values are set together, so no earlier target keeps pulling the camera
  // away.
  pan = target_pan = {pan_x, pan_y};
  zoom = target_zoom = clamp_zoom(z, min_zoom);
  zoom_anchor_active = false;
  glow_dirty = true;
}

void CanvasModel::reset_camera() {
  // Changes the targets and perhaps min_zoom; pan and zoom keep their current values here.
  fit_to_visible_content();
  zoom_anchor_active = false;
  glow_dirty = true;
}

void CanvasModel::zoom_at(float delta, float fx, float fy) {
  if (!finite(delta) || !finite(fx) || !finite(fy)) return;
  zoom_anchor_active = false;
  const float old = zoom;
  const float next = clamp_zoom(old * (1.0f + delta), min_zoom);
  Vec2 p = pan;
  if (std::fabs(next - old) >= 1.1920929e-7f) {
    const float lx = fx - static_cast<float>(width) / 2.0f;
    const float ly = fy - static_cast<float>(height) / 2.0f;
    const float od = std::fmax(old, 0.1f);
    // Keeps the world point under (fx, fy) in place. With width 800, fx = 600, pan.x = 0 and zoom
    // going from 1 to 2, the point is 200 and the new pan.x is 100 - 200 = -100, which maps back
    // to (200 - 100) * 2 + 400 = 600.
    p = {lx / next - (lx / od - pan.x), ly / next - (ly / od - pan.y)};
  }
  if (finite(p)) pan = p;
  zoom = next;
  target_pan = pan;
  target_zoom = next;
  glow_dirty = true;
}

void CanvasModel::zoom_at_with_phase(std::uint32_t phase, float delta, float fx, float fy) {
  if (!finite(delta) || !finite(fx) || !finite(fy)) return;
  const float hw = static_cast<float>(width) / 2.0f, hh = static_cast<float>(height) / 2.0f;
  // Bit 1 of phase, or the lack of an active anchor, captures a new one. Later calls reuse it and
  // ignore their own fx and fy, so the held point doesn't drift as steps add up.
  if ((phase & 1u) != 0 || !zoom_anchor_active) {
    const float z = std::fmax(zoom, 0.1f);
    const Vec2 world{(fx - hw) / z - pan.x, (fy - hh) / z - pan.y};
    if (!finite(world)) return;
    zoom_anchor_active = true;
    zoom_anchor_world = world;
    zoom_anchor_screen = {fx, fy};
  }
  const float old = zoom;
  const float next = clamp_zoom(old * (1.0f + delta), min_zoom);
  zoom = next;
  if (std::fabs(next - old) >= 1.1920929e-7f) {
    const Vec2 p{(zoom_anchor_screen.x - hw) / next - zoom_anchor_world.x,
                 (zoom_anchor_screen.y - hh) / next - zoom_anchor_world.y};
    if (finite(p)) pan = p;
  }
  target_pan = pan;
  target_zoom = next;
  // Released after the step is applied, so a closing call still zooms around the old anchor.
  if ((phase & (8u | 16u)) != 0) zoom_anchor_active = false;
  glow_dirty = true;
}

void CanvasModel::pan_by(float dx, float dy) {
  if (!finite(dx) || !finite(dy)) return;
  // Screen distance becomes world distance: at zoom 2, a move of 10 pixels shifts pan by 5.
  const float z = std::fmax(zoom, 0.1f);
  const Vec2 p{pan.x + dx / z, pan.y + dy / z};
  if (!finite(p)) return;
  pan = target_pan = p;
  // Cancels any zoom still pending from a fit.
  target_zoom = zoom;
  zoom_anchor_active = false;
  glow_dirty = true;
}

void CanvasModel::resize(std::uint32_t w, std::uint32_t h) {
  // pan is measured from the view's centre, so the same world point stays in the middle; no refit
  // is done.
  width = std::max<std::uint32_t>(w, 16);
  height = std::max<std::uint32_t>(h, 16);
  glow_dirty = true;
}

void CanvasModel::fit_to_visible_content() {
  const std::size_t n = std::min(positions.size(), half_extents.size());
  const float inf = std::numeric_limits<float>::infinity();
  Vec2 hi{-inf, -inf}, lo{inf, inf};
  for (std::size_t i = 0; i < n && i < visible_nodes.size(); ++i) {
    const Vec2 h{std::fmax(half_extents[i].x, 1.0f), std::fmax(half_extents[i].y, 1.0f)};
    // fmax and fmin ignore a NaN operand, so a node with a NaN position doesn't spoil the bounds.
    // If no coordinate is usable, they stay infinite and the fallback below applies.
    hi = {std::fmax(hi.x, positions[i].x + h.x), std::fmax(hi.y, positions[i].y + h.y)};
    lo = {std::fmin(lo.x, positions[i].x - h.x), std::fmin(lo.y, positions[i].y - h.y)};
  }
  glow_dirty = true;
  if (n == 0 || !finite(hi) || !finite(lo)) {
    target_pan = {0.0f, 0.0f};
    target_zoom = std::fmin(std::fmax(min_zoom, 1.0f), kMaxZoom);
    return;
  }
  const float ex = hi.x - lo.x, ey = hi.y - lo.y;
  // The factor 1.12 leaves a margin: width 1120 and an extent of 2000 give 1120 / 2240 = 0.5. The
  // tighter axis decides.
  const float fw = std::fmax(static_cast<float>(width), 1.0f) / std::fmax(std::fmax(ex, 1.0f) * 1.12f, 1.0f);
  const float fh = std::fmax(static_cast<float>(height), 1.0f) / std::fmax(std::fmax(ey, 1.0f) * 1.12f, 1.0f);
  // An extent too wide for f32 gives a 0 fit, clamped up like any small one.
  const float fit = std::fmin(std::fmax(std::fmin(fw, fh), 0.3f), 2.0f);
  // Lets the user zoom out somewhat past the fit. As fit lies between 0.3 and 2, this gives about
  // 0.2 to 1.33, and 0.5 gives 0.33.
  min_zoom = std::fmax(fit / 1.5f, 0.15f);
  Vec2 centre{(hi.x + lo.x) / 2.0f, (hi.y + lo.y) / 2.0f};
  // The sum of two very large bounds can overflow, so they are halved before adding.
  if (!finite(centre)) centre = {hi.x / 2.0f + lo.x / 2.0f, hi.y / 2.0f + lo.y / 2.0f};
  // In a scope the camera centres on the focused node, not on the middle of the box, though the
  // zoom still comes from the whole box.
  if (!focus_stack.empty() && !node_index_by_id.empty()) {
    if (auto it = node_index_by_id.find(focus_stack.back()); it != node_index_by_id.end()) {
      const auto v = std::find(visible_nodes.begin(), visible_nodes.end(), it->second);
      const auto idx = static_cast<std::size_t>(v - visible_nodes.begin());
      if (v != visible_nodes.end() && idx < positions.size() && finite(positions[idx])) centre = positions[idx];
    }
  }
  target_pan = {-centre.x, -centre.y};
  target_zoom = std::fmin(std::fmax(fit, min_zoom), kMaxZoom);
}

Vec2 CanvasModel::to_world(float x, float y) const {
  const float z = std::fmax(zoom, 0.1f);
  // Inverts screen = (world + pan) * zoom + half the view: with width 800, zoom 2 and pan.x = 10,
  // x = 500 gives 100 / 2 - 10 = 40. It uses the current camera, not the targets.
  return {(x - static_cast<float>(width) / 2.0f) / z - pan.x, (y - static_cast<float>(height) / 2.0f) / z - pan.y};
}

}  // namespace skiv::lifemap
