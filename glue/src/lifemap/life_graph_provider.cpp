// The canvas's view of the core's life graph: a handle takes the graph's lock for the length of
// the canvas's reads and converts the life graph's records into the canvas's own.
#include <type_traits>
#include <variant>

#include "glue/lifemap_graph.hpp"
#include "skiv/lifemap/types.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/shared_graph.hpp"

namespace glue::lifemap {

namespace {

namespace types = skiv::lifemap::types;

// The canvas's node and edge codes follow the life graph's kinds and labels in the same order.
types::GraphNode to_canvas(const vinrow::TypedNode& n) {
  types::GraphNode out;
  out.id = n.id();
  // The cast carries only the position in the list, so a kind inserted in the middle of one list
  // but not the other shifts the codes after it. The code still compiles, and the canvas then
  // takes those nodes for another kind.
  out.kind = static_cast<std::uint8_t>(static_cast<vinrow::NodeType::Value>(n.kind()));
  out.name = n.name();
  // Colour is copied for a category and phase for an action that has one; in the other cases the
  // fields keep their GraphNode defaults. The lambda is compiled once per record type, so the
  // tests must be if constexpr: a plain if would need each type to have both fields.
  std::visit(
      [&](const auto& record) {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, vinrow::Category>) out.color = record.color;
        if constexpr (std::is_same_v<R, vinrow::Action>) {
          if (record.phase) out.phase = *record.phase;
        }
      },
      n.variant());
  return out;
}

types::GraphEdge to_canvas(const vinrow::TypedEdge& e) {
  types::GraphEdge out;
  out.kind = static_cast<std::uint8_t>(static_cast<vinrow::EdgeType::Value>(e.label()));
  out.from_id = e.base().from_id;
  out.to_id = e.base().to_id;
  // Needs edges fill met, impacts and dynamic edges fill weight, and what is not filled keeps its
  // GraphEdge default.
  std::visit(
      [&](const auto& record) {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, vinrow::NeedsEdge>) out.met = record.met;
        if constexpr (std::is_same_v<R, vinrow::ImpactsEdge> || std::is_same_v<R, vinrow::DynamicEdge>) out.weight = record.weight;
      },
      e.variant());
  return out;
}

class LifeGraphSource final : public skiv::lifemap::GraphSource {
 public:
  explicit LifeGraphSource(const vinrow::Graph& graph) : graph_(graph) {}
  std::expected<types::LifeMapData, std::string> lifemap_data() override {
    auto data = graph_.get_lifemap_data();
    if (!data) return std::unexpected(data.error().display());
    types::LifeMapData out;
    out.nodes.reserve(data->nodes.size());
    for (const auto& n : data->nodes) out.nodes.push_back(to_canvas(n));
    out.edges.reserve(data->edges.size());
    for (const auto& e : data->edges) out.edges.push_back(to_canvas(e));
    return out;
  }
  std::expected<types::PageRankScores, std::string> pagerank2(const std::optional<std::string>& scope) override {
    // The view borrows the caller's string, which outlives this call; no scope is passed on as
    // nullopt.
    auto run = vinrow::analysis::run_pagerank2(graph_, scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    if (!run) return std::unexpected(run.error().display());
    types::PageRankScores out;
    out.reserve(run->scores.size());
    for (const auto& [key, score] : run->scores) out[key.id] = score;
    return out;
  }

 private:
  // Borrowed, so it may be read only while the handle's guard holds the graph.
  const vinrow::Graph& graph_;
};

class LifeGraphHandle final : public GraphHandle {
 public:
  // Keeps the graph alive and locked while the canvas reads.
  LifeGraphHandle(std::shared_ptr<vinrow::SharedGraph> owner, vinrow::SharedGraph::Guard guard)
      : owner_(std::move(owner)), guard_(std::move(guard)), source_(*guard_) {}
  skiv::lifemap::GraphSource& source() override { return source_; }

 private:
  // Members are destroyed in reverse order: the source first, then the guard, then this owner.
  // Declared below guard_, the owner could free the graph before the guard has let go of its lock.
  std::shared_ptr<vinrow::SharedGraph> owner_;
  vinrow::SharedGraph::Guard guard_;
  LifeGraphSource source_;
};

}  // namespace

GraphProvider life_graph_provider(std::weak_ptr<vinrow::SharedGraph> graph) {
  return [graph = std::move(graph)]() -> std::expected<std::unique_ptr<GraphHandle>, std::string> {
    // The provider holds only a weak reference, so it never keeps the graph alive by itself; once
    // the last owner is gone, this yields null and the caller gets an error.
    auto owner = graph.lock();
    if (!owner) return std::unexpected(std::string("Halvory not initialized"));
    auto guard = owner->lock();
    if (!guard) return std::unexpected(std::string("Database lock poisoned"));
    return std::make_unique<LifeGraphHandle>(owner, std::move(*guard));
  };
}

}  // namespace glue::lifemap
