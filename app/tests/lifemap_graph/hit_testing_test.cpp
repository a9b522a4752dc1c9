// Which node a point finds: node layers before regions, the topmost shown layer first, region keys
// naming their node.
#include <gtest/gtest.h>

#include "LifeMap/Shared/HitTesting.h"

namespace kivo::graphmode {
namespace {

// Holds what the hit test reads: the two maps passed to it, and the parent layers whose sublayer
// order is the draw order. The parents are never passed, so the order of overlapping layers has to
// come from the layers themselves.
struct HitScene {
  std::shared_ptr<Layer> nodes = std::make_shared<Layer>();
  std::shared_ptr<Layer> regions = std::make_shared<Layer>();
  NodeLayerMap nodeLayers;
  RegionLayerMap regionLayers;

  // The layer is centred on the given point and reaches 10 units each way, so a node at (50, 50)
  // covers 40 to 60. Nodes added later lie on top. The map is keyed by the bare id, without a
  // type.
  void node(const QString& id, LifeMapNodeType type, QPointF at, bool hidden = false) {
    auto layer = std::make_shared<NodeContainerLayer>(id, type);
    layer->position = at;
    layer->boundsSize = {20, 20};
    layer->hidden = hidden;
    nodes->addSublayer(layer);
    nodeLayers[id] = layer;
  }
  // A 100 x 100 square whose top-left is the layer's position.
  void region(const QString& key, QPointF at, bool hidden = false) {
    auto layer = std::make_shared<ShapeLayer>();
    layer->position = at;
    layer->path.addRect(0, 0, 100, 100);
    layer->hidden = hidden;
    regions->addSublayer(layer);
    regionLayers[key] = layer;
  }
};

TEST(HitTestingTest, Table) {
  struct Case {
    const char* name;
    // The calls made in here set the draw order within each parent. Nodes and regions have
    // separate parents, so the order between the two kinds says nothing.
    std::function<void(HitScene&)> build;
    QPointF point;
    std::optional<LifeMapHit> hit;
  };
  using T = LifeMapNodeType;
  // In the overlap cases the point (52, 50) lies in both nodes, since z spans 40 to 60 and a spans
  // 45 to 65; swapping the build order swaps the winner, so neither ids nor map order decide.
  // Where a region has a registered node, that node is placed far from the point: it can supply
  // only its type, which then beats the one in the key.
  const Case cases[] = {
      {"node inside a region wins", [](HitScene& s) { s.region("category:c", {0, 0}); s.node("a", T::action, {50, 50}); },
       {50, 50}, LifeMapHit{T::action, "a"}},
      {"overlapping nodes: the one drawn last",
       [](HitScene& s) { s.node("z", T::event, {50, 50}); s.node("a", T::action, {55, 50}); }, {52, 50},
       LifeMapHit{T::action, "a"}},
      {"overlapping nodes, other order",
       [](HitScene& s) { s.node("a", T::action, {55, 50}); s.node("z", T::event, {50, 50}); }, {52, 50},
       LifeMapHit{T::event, "z"}},
      {"hidden node skipped", [](HitScene& s) { s.node("a", T::action, {50, 50}, true); }, {50, 50}, std::nullopt},
      {"region of a category without a node layer",
       [](HitScene& s) { s.region("category:c", {0, 0}); }, {10, 10}, LifeMapHit{T::category, "c"}},
      {"region whose node layer is registered",
       [](HitScene& s) { s.region("category:c", {0, 0}); s.node("c", T::entity, {500, 500}); }, {10, 10},
       LifeMapHit{T::entity, "c"}},
      {"region key naming no type", [](HitScene& s) { s.region("blob:c", {0, 0}); }, {10, 10},
       LifeMapHit{T::action, "c"}},
      {"colon-less key", [](HitScene& s) { s.region("lonely", {0, 0}); }, {10, 10}, LifeMapHit{T::action, "lonely"}},
      {"colon-less key that names a type", [](HitScene& s) { s.region("category", {0, 0}); }, {10, 10},
       LifeMapHit{T::action, "category"}},
      {"colon-less key with a node layer", [](HitScene& s) { s.region("lonely", {0, 0}); s.node("lonely", T::concept_, {900, 900}); },
       {10, 10}, LifeMapHit{T::concept_, "lonely"}},
      {"more colons: split at the first", [](HitScene& s) { s.region("condition:x:y", {0, 0}); }, {10, 10},
       LifeMapHit{T::condition, "x:y"}},
      {"region path is relative to its position", [](HitScene& s) { s.region("event:e", {200, 200}); }, {250, 250},
       LifeMapHit{T::event, "e"}},
      {"outside the relative path", [](HitScene& s) { s.region("event:e", {200, 200}); }, {50, 50}, std::nullopt},
      {"hidden region skipped", [](HitScene& s) { s.region("event:e", {0, 0}, true); }, {10, 10}, std::nullopt},
      {"overlapping regions: the one drawn last",
       [](HitScene& s) { s.region("event:z", {0, 0}); s.region("event:a", {0, 0}); }, {10, 10}, LifeMapHit{T::event, "a"}},
      {"nothing", [](HitScene&) {}, {10, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    HitScene scene;
    c.build(scene);
    // Both the type and the id have to match, and an empty optional means that nothing was hit.
    EXPECT_EQ(LifeMapHitTesting::hitTest(c.point, scene.nodeLayers, scene.regionLayers), c.hit) << c.name;
  }
}

}  // namespace
}  // namespace kivo::graphmode
