/*
 * Builds a 640 x 480 renderer over a small fixed graph and returns it with the camera set, ready
 * for a first frame. The graph goes through the model's own loading, which has to come before the
 * camera is set because the camera reuses the pan target found in the model afterwards. The caller
 * owns the renderer.
 */
#pragma once
// The golden scenes' canvas: one node of every kind and an edge of every kind, all in view, labels
// in DejaVu Sans.
#include <gtest/gtest.h>

#include <memory>

#include "../model/fixtures.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace skiv_test {

inline constexpr const char* kGoldenDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// `fast_frames`: created with the fast frames on.
inline std::unique_ptr<skiv::lifemap::gpu::LifeMapRenderer> kinds_canvas_with(bool fast_frames) {
  using namespace skiv::lifemap;
  auto r = gpu::LifeMapRenderer::create(640, 480, text::load_label_font(kGoldenDejaVu), fast_frames);
  EXPECT_TRUE(r.has_value());
  FakeSource src;
  auto action = node("act", types::kAction, "Cook dinner");
  action.phase = 2;
  // The second entity is there so that the action can have two needs edges, one met and one unmet,
  // which are drawn with different dashes.
  src.data.nodes = {node("cat", types::kCategory, "Home"),    action,
                    node("ent", types::kEntity, "Oven"),      node("evt", types::kEvent, "Party"),
                    node("cnd", types::kCondition, "Hungry"), node("cpt", types::kConcept, "Taste"),
                    node("ent2", types::kEntity, "Pan")};
  src.data.edges = {edge(layout::kHas, "cat", "act"),
                    edge(layout::kAbout, "cpt", "evt"),
                    edge(layout::kNeeds, "act", "ent", std::nullopt, true),
                    edge(layout::kNeeds, "act", "ent2", std::nullopt, false),
                    edge(layout::kMakes, "act", "evt"),
                    edge(layout::kFor, "evt", "cnd"),
                    edge(layout::kImpacts, "cnd", "cpt", 2.5),
                    edge(layout::kDynamic, "ent", "cpt", 1.0)};
  // Equal scores for all nodes, so no node differs from another by its score.
  for (const auto& n : src.data.nodes) src.scores[n.id] = 0.5;
  EXPECT_TRUE((*r)->model.load_graph(src).has_value());
  auto& m = (*r)->model;
  m.set_camera(m.target_pan.x, m.target_pan.y, m.min_zoom);  // everything in view
  return std::move(*r);
}
inline std::unique_ptr<skiv::lifemap::gpu::LifeMapRenderer> kinds_canvas() { return kinds_canvas_with(false); }

}  // namespace skiv_test
