#pragma once
// A canvas of many nodes laid out on a grid (no layout run), of every kind, each with an edge from
// the node before it: the frames the benchmarks time and the tests compare.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "skiv/lifemap/gpu/renderer.hpp"
#include "skiv/lifemap/layout/types.hpp"

namespace skiv_test {

// Which edges are needs edges: none, the one in the middle of the grid, or every seventh.
enum class Needs { none, one, many };

inline std::unique_ptr<skiv::lifemap::gpu::LifeMapRenderer> grid_canvas(std::uint32_t w, std::uint32_t h, std::size_t n,
                                                                        Needs needs) {
  using namespace skiv::lifemap;
  auto r = gpu::LifeMapRenderer::create(w, h, text::load_label_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  if (!r) throw std::runtime_error(r.error().message);
  auto& m = (*r)->model;
  types::LifeMapData d;
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  for (std::size_t i = 0; i < n; ++i) {
    types::GraphNode node;
    node.id = "n" + std::to_string(i);
    node.kind = static_cast<std::uint8_t>(i % 6);
    node.name = "Node " + std::to_string(i);
    d.nodes.push_back(node);
    m.visible_nodes.push_back(i);
    m.positions.push_back({static_cast<float>(i % side) * 120.0f, static_cast<float>(i / side) * 100.0f});
    m.radii.push_back(14.0f);
    m.half_extents.push_back({30, 20});
    m.visible_index_by_id[node.id] = i;
    if (i > 0) {
      types::GraphEdge e;
      const bool is_needs = needs == Needs::many ? i % 7 == layout::kNeeds : needs == Needs::one && i == n / 2;
      const std::size_t needs_kind = layout::kNeeds, about_kind = layout::kAbout;
      e.kind = static_cast<std::uint8_t>(is_needs ? needs_kind : i % 7 == needs_kind ? about_kind : i % 7);
      e.from_id = "n" + std::to_string(i - 1);
      e.to_id = node.id;
      d.edges.push_back(e);
      layout::VisibleEdge ve;
      ve.source = i - 1, ve.target = i, ve.kind = e.kind;
      m.visible_edges.push_back(ve);
    }
  }
  m.node_visuals = text::build_node_visual_cache(d.nodes, m.label_font);
  m.graph_data = std::move(d);
  ++m.layout_generation;
  m.fit_to_visible_content();
  m.set_camera(m.target_pan.x, m.target_pan.y, m.target_zoom);
  return std::move(*r);
}

}  // namespace skiv_test
