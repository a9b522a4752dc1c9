#pragma once
// The LifeMap canvas without pixels: the loaded graph and its scope, the visible layout, the
// camera, pointer interaction and the settling of rigid groups. Every call runs on the caller's
// thread; events are queued in order and handed out by `take_events`, so nothing calls out while
// the caller holds its lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "skiv/lifemap/layout/types.hpp"
#include "skiv/lifemap/text.hpp"
#include "skiv/lifemap/types.hpp"

namespace skiv::lifemap {

using layout::Vec2;

inline constexpr const char* kGpuLogTarget = "skiv::lifemap::gpu";

// What the canvas reads of the life graph. Each call returns the error's display text on failure.
class GraphSource {
 public:
  virtual ~GraphSource() = default;
  virtual std::expected<types::LifeMapData, std::string> lifemap_data() = 0;
  // PageRank2 scores of the whole graph (no scope) or of one scope.
  virtual std::expected<types::PageRankScores, std::string> pagerank2(const std::optional<std::string>& scope) = 0;
};

enum class LifeMapSelectionKind : std::uint32_t { select = 1, deselect = 2 };
enum class LifeMapNavigationKind : std::uint32_t { drill_down = 1, pop_focus = 2 };

struct LifeMapSelectionEvent {
  std::optional<std::string> node_id;
  std::optional<std::string> node_kind;
  std::optional<std::string> node_name;
  float screen_x = 0.0f;
  float screen_y = 0.0f;
  LifeMapSelectionKind kind = LifeMapSelectionKind::deselect;
  friend bool operator==(const LifeMapSelectionEvent&, const LifeMapSelectionEvent&) = default;
};

struct LifeMapNavigationEvent {
  std::optional<std::string> node_id;
  std::vector<std::string> breadcrumb;  // the focus stack, oldest first
  std::uint32_t depth = 0;
  LifeMapNavigationKind kind = LifeMapNavigationKind::drill_down;
  friend bool operator==(const LifeMapNavigationEvent&, const LifeMapNavigationEvent&) = default;
};

using CanvasEvent = std::variant<LifeMapSelectionEvent, LifeMapNavigationEvent>;

// The rigid groups among the first n visible nodes.
struct RigidGroupState {
  std::vector<std::size_t> roots;                 // group key of each group, in order of appearance
  std::vector<std::vector<std::size_t>> members;  // visible indices, ascending
  std::vector<Vec2> centers;                      // position of each group's key node
  std::vector<float> group_radii;
  std::unordered_map<std::size_t, std::size_t> slot_by_root;
};

// Moves every member by its group's centre minus the key node's position (when longer than
// 0.001); whether any group moved.
bool apply_group_centers(std::span<Vec2> positions, const RigidGroupState& groups);
// Moves each position (but `skip`) along its force by at most max(step, 0); whether any moved.
bool apply_group_forces(std::span<Vec2> positions, std::span<const Vec2> forces, std::optional<std::size_t> skip,
                        float step);

// Everything loading derives from a graph before it touches the canvas.
struct PreparedGraph {
  types::LifeMapData data;
  types::PageRankScores scores;
  std::vector<types::CachedNodeVisual> visuals;
  std::unordered_map<std::string, std::size_t> node_index_by_id;
  std::unordered_map<std::string, std::string> rigid_root_by_id;
  std::unordered_map<std::string, types::Rgba> inherited_category_colors;
  bool prepared = false;  // set by CanvasModel::prepare
};

// Hover and selection emphasis the scene keeps between frames; loading and scoring clear it.
// `emphasized` and `saved_emphasized` hold one flag per visible node (1 = emphasized).
struct EmphasisMemory {
  bool last_emphasis_active = false;
  std::size_t last_emphasis_focus = 0;
  std::vector<std::uint8_t> emphasized;
  std::vector<std::uint8_t> saved_emphasized;
};

enum class PointerMode : std::uint32_t { idle = 0, node_drag = 1 };

class CanvasModel {
 public:
  CanvasModel(std::uint32_t width, std::uint32_t height, std::optional<text::LabelFont> font);

  // Loading: the reads come first and change nothing; everything else works on the copy they
  // return, so a caller holding the graph's lock needs it for `read_graph` only.
  static std::expected<PreparedGraph, std::string> read_graph(GraphSource& source);
  static std::expected<types::PageRankScores, std::string> read_pagerank2(GraphSource& source,
                                                                          const std::optional<std::string>& scope);
  void prepare(PreparedGraph& graph) const;  // labels and hierarchy maps
  void install_graph(PreparedGraph graph);   // prepared: install, reset, rebuild, fit
  void install_pagerank2(types::PageRankScores scores);
  std::expected<void, std::string> load_graph(GraphSource& source);
  std::expected<void, std::string> query_pagerank2(GraphSource& source, const std::optional<std::string>& scope);

  void drill_down_to_node_id(std::string_view node_id);
  void pop_focus_to_depth(std::size_t depth);
  void rebuild_visible_layout();

  // Camera. A call with an argument that is not finite changes nothing.
  void set_camera(float pan_x, float pan_y, float zoom);
  void reset_camera();
  void zoom_at(float delta, float focus_x, float focus_y);
  void zoom_at_with_phase(std::uint32_t phase, float delta, float focus_x, float focus_y);
  void pan_by(float dx, float dy);
  void fit_to_visible_content();
  void resize(std::uint32_t width, std::uint32_t height);

  // Pointer input in view points. A point that is not finite changes nothing.
  void mouse_down(std::uint32_t click_count, float x, float y);
  void mouse_moved(float x, float y);
  void mouse_dragged(float x, float y);
  void mouse_up(std::uint32_t click_count, float x, float y);
  std::optional<std::size_t> hit_test(float x, float y) const;

  std::size_t interaction_count() const;
  RigidGroupState build_rigid_group_state(std::size_t n) const;
  bool enforce_group_no_overlap(bool anchored, std::size_t anchor);
  // One frame of group settling (drag or after-drag); whether any node moved.
  bool settle_frame();

  // Queued selection and navigation events, oldest first; the queue is left empty.
  std::vector<CanvasEvent> take_events();

  const types::PageRankScores& pagerank_scores() const { return pagerank_scores_; }

  // State read by the renderer and the tests; changed only through the calls above.
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  std::optional<text::LabelFont> label_font;

  Vec2 pan{}, target_pan{};
  float zoom = 1.0f, target_zoom = 1.0f, min_zoom = 0.3f;
  bool zoom_anchor_active = false;
  Vec2 zoom_anchor_world{}, zoom_anchor_screen{};

  float emphasis = 0.0f, emphasis_target = 0.0f;
  bool glow_dirty = true;
  std::size_t settle_frames = 0;
  float pulse_clock = 0.0f;
  std::optional<std::chrono::steady_clock::time_point> last_frame_at;
  EmphasisMemory emphasis_memory;

  PointerMode pointer_mode = PointerMode::idle;
  std::size_t drag_node = 0;
  std::optional<std::size_t> hovered_node, selected_node;
  Vec2 press_point{}, drag_anchor{};
  bool pan_pending = false, pan_active = false, drag_moved = false;

  std::optional<types::LifeMapData> graph_data;
  std::unordered_map<std::string, std::size_t> node_index_by_id;
  std::unordered_map<std::string, std::string> rigid_root_by_id;
  std::unordered_map<std::string, types::Rgba> inherited_category_colors;
  std::vector<types::CachedNodeVisual> node_visuals;
  std::vector<std::string> focus_stack;

  std::vector<std::size_t> visible_nodes;
  std::unordered_map<std::size_t, std::size_t> visible_index_by_node;
  std::vector<std::size_t> group_parent;
  std::vector<layout::VisibleEdge> visible_edges;
  std::vector<Vec2> positions;
  std::unordered_map<std::string, std::size_t> visible_index_by_id;
  std::vector<float> radii;
  std::vector<Vec2> half_extents;  // (half width, half height)
  // Counts the visible layout's rebuilds, so that what is derived from it can be kept until it changes.
  std::uint64_t layout_generation = 0;

 private:
  void clear_visible_layout();
  void reset_interaction_state();
  void clear_emphasis_memory();
  void finish_scope_change();
  void emit_navigation_event(const std::string& node_id);
  Vec2 to_world(float x, float y) const;
  std::size_t group_key(std::size_t i, std::size_t n) const;
  float node_size(std::size_t i) const;

  void refresh_node_scores();

  types::PageRankScores pagerank_scores_;
  std::vector<double> node_scores_;  // score per graph node, in node order
  // Graph-node indices of each edge's ends (none when an end is not a node), worked out at load.
  std::vector<std::size_t> edge_from_, edge_to_;
  std::vector<CanvasEvent> outbox_;
};

// The graph's f64 weight narrowed to f32 with IEEE rounding: beyond the f32 range it becomes an
// infinity, with no out-of-range conversion.
float narrow_weight(double w);

}  // namespace skiv::lifemap
