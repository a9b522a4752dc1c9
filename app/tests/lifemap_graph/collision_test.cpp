// The spatial hash's cells and its rejected frames, and how the resolver pushes overlapping nodes
// apart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LifeMap/Shared/CollisionResolver.h"

namespace kivo::graphmode {
namespace {

using Cell = SpatialHashIndex::Cell;

TEST(SpatialHashTest, CellsOfFrames) {
  SpatialHashIndex index(50);
  struct Case {
    const char* name;
    QRectF frame;
    std::vector<Cell> cells;
  };
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // A cell index is the coordinate divided by 50 and floored, with the far edge included: a frame
  // from 0 to 100 reaches 100 / 50 = 2, hence three columns. Flooring puts -1 and -0.5 in cell -1,
  // where truncation would give 0. The cap case spans columns and rows 0 to 100, which is 101 *
  // 101 = 10201 cells, and gets none rather than a shortened list.
  const Case cases[] = {
      {"0 to 100 spans columns 0 to 2", {0, 10, 100, 10}, {{0, 0}, {1, 0}, {2, 0}}},
      {"zero width on a boundary: one column", {50, 0, 0, 0}, {{1, 0}}},
      {"negative coordinates floor down", {-1, -1, 0.5, 0.5}, {{-1, -1}}},
      {"x outer, y inner", {0, 0, 50, 50}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"NaN", {nan, 0, 10, 10}, {}},
      {"infinite", {0, 0, inf, 10}, {}},
      {"1e300 is beyond 64-bit cells", {1e300, 0, 10, 10}, {}},
      {"more cells than the cap", {0, 0, 50 * 100, 50 * 100}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(index.cellsForFrame(c.frame), c.cells) << c.name;
  // Cell sizes below 1 are raised to 1.
  EXPECT_EQ(SpatialHashIndex(0.2).cellSize(), 1.0);
}

TEST(SpatialHashTest, InsertQueryRemove) {
  SpatialHashIndex index(50);
  // With cells of 50, "b" covers just (0, 0) and "a" just (1, 0), which gives the two cells
  // counted below. The two unusable frames are dropped whole, with neither a cell nor a stored
  // frame.
  index.rebuild(std::nullopt, {{"b", {10, 10, 10, 10}}, {"a", {60, 10, 10, 10}}, {"nan", {std::nan(""), 0, 1, 1}},
                               {"far", {1e300, 1e300, 1, 1}}});
  // Results come in id order: "b" was inserted first and lies in the lower column, yet "a" leads.
  EXPECT_EQ(index.query({0, 0, 100, 40}), (std::vector<QString>{"a", "b"}));
  EXPECT_EQ(index.frame("nan"), std::nullopt);
  EXPECT_EQ(index.frame("far"), std::nullopt);
  // A query rectangle that cannot be mapped to cells finds nothing, not even the entry given with
  // the same frame.
  EXPECT_TRUE(index.query({1e300, 1e300, 1, 1}).empty());
  EXPECT_EQ(index.cellCount(), 2u);
  index.updateNode("b", {60, 60, 5, 5});  // leaves its old cell, which is dropped empty
  EXPECT_TRUE(index.query({0, 0, 10, 10}).empty());
  EXPECT_EQ(index.frame("b"), QRectF(60, 60, 5, 5));
  index.removeNode("b");
  // Removing an unknown id is harmless. The one cell left is that of "a".
  index.removeNode("never");
  EXPECT_EQ(index.cellCount(), 1u);
  index.rebuild(80, {});
  EXPECT_EQ(index.cellSize(), 80);
  EXPECT_EQ(index.cellCount(), 0u);
}

// Holds what the resolver takes besides its index: the layers, the ids in scope and a callback,
// whose calls are recorded in order. The resolver moves the layers themselves, so at() reads the
// result.
struct Scene {
  NodeLayerMap layers;
  std::set<QString> scope;
  std::vector<std::pair<QString, QPointF>> reported;

  // Enters the node in both layers and scope, since the resolver skips a node missing from either.
  // `at` is the centre, not the top left corner.
  NodeContainerLayer& add(const QString& id, QPointF at, double side = 40) {
    auto layer = std::make_shared<NodeContainerLayer>(id, LifeMapNodeType::action);
    layer->position = at;
    layer->boundsSize = {side, side};
    layers[id] = layer;
    scope.insert(id);
    return *layer;
  }
  // The pointers are borrowed from layers and last as long as their entries there.
  std::vector<NodeContainerLayer*> all() const {
    std::vector<NodeContainerLayer*> out;
    for (const auto& [id, l] : layers) out.push_back(l.get());
    return out;
  }
  std::set<QString> resolve(CollisionResolver& resolver, const std::set<QString>& ids, bool allVisible) {
    return resolver.resolveNodeCollisions(ids, allVisible, layers, scope,
                                          [this](const QString& key, QPointF p) { reported.emplace_back(key, p); });
  }
  QPointF at(const QString& id) const { return layers.at(id)->position; }
};

TEST(CollisionResolverTest, PushesByOverlap) {
  struct Case {
    const char* name;
    QPointF a, b;
    QPointF aAfter, bAfter;
  };
  // The nodes are 40 wide, and a pair closer than 48 between centres, a gap of 8, is handled. Each
  // node then moves (46 - distance) / 2 along x: 23 at distance 0, 8 at 30, 0 at 46 and -0.5 at
  // 47. At 48 the pair is left alone.
  const Case cases[] = {
      {"same centre: a left, b right, push 8+... ", {100, 100}, {100, 100}, {77, 100}, {123, 100}},
      {"30 apart: each moves 8, ending 46 apart", {100, 100}, {130, 100}, {92, 100}, {138, 100}},
      {"gap 6: push 0", {100, 100}, {146, 100}, {100, 100}, {146, 100}},
      {"gap 7: push -0.5, towards each other", {100, 100}, {147, 100}, {100.5, 100}, {146.5, 100}},
      {"gap 8: apart", {100, 100}, {148, 100}, {100, 100}, {148, 100}},
  };
  for (const auto& c : cases) {
    Scene scene;
    scene.add("a", c.a);
    scene.add("b", c.b);
    CollisionResolver resolver;
    resolver.rebuildIndex(scene.all());
    scene.resolve(resolver, {"a", "b"}, true);
    EXPECT_EQ(scene.at("a"), c.aAfter) << c.name;
    EXPECT_EQ(scene.at("b"), c.bAfter) << c.name;
  }
  // The callback hears the position keys, a first.
  Scene scene;
  scene.add("a", {100, 100});
  scene.add("b", {130, 100});
  CollisionResolver resolver;
  resolver.rebuildIndex(scene.all());
  // 40-wide nodes give cells of 48, the same distance at which a pair counts as apart.
  EXPECT_EQ(resolver.index().cellSize(), 48);
  EXPECT_EQ(scene.resolve(resolver, {"a", "b"}, true), (std::set<QString>{"a", "b"}));
  // Guards the indexing below. The callback gets keys of type and id, "action:a", while the
  // returned set holds bare ids.
  ASSERT_GE(scene.reported.size(), 2u);
  EXPECT_EQ(scene.reported[0], (std::pair<QString, QPointF>{"action:a", {92, 100}}));
  EXPECT_EQ(scene.reported[1], (std::pair<QString, QPointF>{"action:b", {138, 100}}));
  // The index already has the new place without a call to updateIndex: 92 - 20 = 72 and 100 - 20 =
  // 80.
  EXPECT_EQ(resolver.index().frame("a"), QRectF(72, 80, 40, 40));
}

TEST(CollisionResolverTest, WhoTakesPart) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    std::set<QString> ids;
    bool allVisible;
    std::set<QString> moved;
  };
  // The centres are 10 apart, so the pair would move if both took part. With allVisible false, "b"
  // is tested against any neighbour and pushes "a" too, though "a" was not asked for. With it
  // true, a pair is handled from its smaller id, so passing "b" alone skips it; callers must then
  // pass all the ids.
  const Case cases[] = {
      {"hidden node", [](Scene& s) { s.layers.at("b")->hidden = true; }, {"a", "b"}, true, {}},
      {"outside the scope", [](Scene& s) { s.scope.erase("b"); }, {"a", "b"}, true, {}},
      {"no layer", [](Scene& s) { s.layers.erase("b"); }, {"a", "b"}, true, {}},
      {"empty id set", [](Scene&) {}, {}, true, {}},
      {"one id, others tested both ways", [](Scene&) {}, {"b"}, false, {"a", "b"}},
      {"one id, all-visible pairs only from the smaller id", [](Scene&) {}, {"b"}, true, {}},
  };
  for (const auto& c : cases) {
    Scene scene;
    scene.add("a", {100, 100});
    scene.add("b", {110, 100});
    CollisionResolver resolver;
    resolver.rebuildIndex(scene.all());
    // The change comes after the index is built, so "b" is still indexed and must be ruled out by
    // the layers and the scope.
    c.change(scene);
    EXPECT_EQ(scene.resolve(resolver, c.ids, c.allVisible), c.moved) << c.name;
  }
}

TEST(CollisionResolverTest, SameInputSamePositions) {
  auto run = [] {
    Scene scene;
    // Offsets repeat every 35 nodes, so n35 to n39 lie exactly on n0 to n4 and the tie-breaking
    // for equal centres is exercised as well.
    for (int i = 0; i < 40; ++i) scene.add(QStringLiteral("n%1").arg(i), {100.0 + (i % 7) * 9, 100.0 + (i % 5) * 11});
    CollisionResolver resolver;
    resolver.rebuildIndex(scene.all());
    std::set<QString> ids;
    for (const auto& [id, l] : scene.layers) ids.insert(id);
    scene.resolve(resolver, ids, true);
    // Comparing the reports covers the order of the moves as well as the positions.
    return scene.reported;
  };
  const auto first = run();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(run(), first);
}

TEST(CollisionResolverTest, IndexUpdatesFollowLayers) {
  Scene scene;
  scene.add("a", {100, 100});
  scene.add("b", {500, 500});
  CollisionResolver resolver;
  resolver.rebuildIndex(scene.all());
  scene.layers.at("a")->position = {300, 300};
  scene.layers.at("b")->hidden = true;
  // A moved layer is indexed anew (300 - 20 = 280), a hidden one is taken out, and an id without a
  // layer is ignored.
  resolver.updateIndex({"a", "b", "gone"}, scene.layers, scene.scope);
  EXPECT_EQ(resolver.index().frame("a"), QRectF(280, 280, 40, 40));
  EXPECT_EQ(resolver.index().frame("b"), std::nullopt);
  // With no layers there is nothing to derive a cell size from, so the entries go and the size
  // stays.
  resolver.rebuildIndex({});
  EXPECT_EQ(resolver.index().frame("a"), std::nullopt);
  EXPECT_EQ(resolver.index().cellSize(), 48);  // kept
}

}  // namespace
}  // namespace kivo::graphmode
