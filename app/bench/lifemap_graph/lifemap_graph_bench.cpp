// The graph-mode LifeMap at 5,000 nodes and 15,000 edges: 100 trees of three levels (1 + 7 + 42
// nodes), every tenth node placed over a sibling. Timed: scene assembly, flattening of the position
// graph, one drag step of a 50-node tree, collision index rebuild and resolve, culling, and 10,000
// hit tests. Baselines in the same run follow the steps as first written: flattening in repeated
// passes over the pending children, descendants by scanning every child at each level, hit tests
// returning the first layer in id order. Both paths' outputs are compared once before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "LifeMap/Shared/Graph/GraphLayerRuntime.h"
#include "LifeMap/Shared/Graph/SceneAssembly.h"

namespace {

using namespace kivo::graphmode;
namespace G = kivo::GlueService;

// Builds one fixed world of trees, extra edges and hit points, checks that the indexed steps and
// their plain counterparts agree on it, then times them. The world is built on first use and
// shared as const; benchmarks that move or cull layers mount their own runtime and position graph
// from it. The check runs before the benchmark library starts, so the world's construction falls
// outside the timings and a mismatch ends the process before anything is measured.
constexpr int kTrees = 100, kChildren = 7, kGrandchildren = 6, kEdges = 15000, kHitTests = 10000;

// Sizes every node 36 x 36, outlines a square, draws nothing else.
class PlainRenderer : public LifeMapRenderer {
 public:
  QString identifier() const override { return QStringLiteral("bench"); }
  void configureNodeLayer(NodeContainerLayer& layer, LifeMapNodeType, const QString&, const kivo::EntityStatus&,
                          const QString&, const NodeRenderMetadata&) override {
    // Matches what nodeSize returns, so the layer and the size reported for a node agree.
    layer.boundsSize = {36, 36};
  }
  QSizeF nodeSize(LifeMapNodeType, const kivo::EntityStatus&, const NodeRenderMetadata&) override { return {36, 36}; }
  QPainterPath nodeCorePath(LifeMapNodeType, QSizeF size, const NodeRenderMetadata&) override {
    QPainterPath p;
    p.addRect(QRectF(QPointF(), size));
    return p;
  }
  void configureEdgeLayer(EdgeShapeLayer& layer, EdgeRenderType t, const EdgeRenderMetadata& m, QPointF a,
                          QPointF b) override {
    layer.path = edgePath(t, m, a, b);
  }
  QPainterPath edgePath(EdgeRenderType, const EdgeRenderMetadata&, QPointF a, QPointF b) override {
    return tetherPath(a, b, TetherType::entryToNode);
  }
  void configureRegionLayer(ShapeLayer&, const Region&, const QString&, const RegionRenderMetadata&) override {}
  void configureTetherLayer(EdgeShapeLayer&, QPointF, QPointF) override {}
};

// The fixture. The constructor fills data and positions side by side and assembles the plan last,
// since the assembler reads both. A node's position key is its kind, a colon and its id; a node
// whose key did not match would have no position and drop out of the plain scene.
struct World {
  G::LifeMapData data;
  PositionGraph positions;
  QRectF bounds{0, 0, 6000, 6000};
  std::shared_ptr<PlainRenderer> renderer = std::make_shared<PlainRenderer>();
  GraphScenePlan plan;
  std::vector<QPointF> hitPoints;

  World() {
    // Levels that do not apply are -1: tree 55 has the root n55_-1_-1, a child n55_3_-1 and a leaf
    // n55_3_2.
    auto id = [](int tree, int child, int grand) {
      return "n" + std::to_string(tree) + "_" + std::to_string(child) + "_" + std::to_string(grand);
    };
    int count = 0;
    std::vector<std::string> ids;
    for (int t = 0; t < kTrees; ++t) {
      const QString rootKey = QString::fromStdString("category:" + id(t, -1, -1));
      // Roots stand on a 10 by 10 grid, 580 points apart. A leaf centre is at most 170 + 60 + 10 =
      // 240 points from its root, so neighbouring trees stay at least 100 points apart and do not
      // overlap, and all centres lie inside the 6000 by 6000 bounds.
      positions.addRoot(rootKey, {300.0 + (t % 10) * 580, 300.0 + (t / 10) * 580});
      data.nodes.emplace_back(G::CategoryNodePayload{id(t, -1, -1), "root", {}, {}, {}, "", ""});
      ids.push_back(id(t, -1, -1));
      for (int c = 0; c < kChildren; ++c) {
        const double a = 2 * M_PI * c / kChildren;
        const QString childKey = QString::fromStdString("action:" + id(t, c, -1));
        positions.addChild(childKey, rootKey, {170 * std::cos(a), 170 * std::sin(a)});
        data.nodes.emplace_back(G::ActionNodePayload{id(t, c, -1), "child", 0, {}, "", ""});
        data.edges.emplace_back(G::HasEdgePayload{"h" + id(t, c, -1), id(t, -1, -1), id(t, c, -1), "", ""});
        ids.push_back(id(t, c, -1));
        for (int g = 0; g < kGrandchildren; ++g) {
          const double b = 2 * M_PI * g / kGrandchildren;
          // Every tenth node sits 10 points from its previous sibling: they overlap.
          const bool over = ++count % 10 == 0 && g > 0;
          // An overlapping leaf takes its previous sibling's angle and moves 10 points right. The
          // tenth leaf is c = 1, g = 3: it uses the 120 degrees of g = 2 and lands at about (-20,
          // 52) instead of (-60, 0), beside its sibling at (-30, 52).
          const double angle = over ? 2 * M_PI * (g - 1) / kGrandchildren : b;
          const QPointF offset(60 * std::cos(angle) + (over ? 10 : 0), 60 * std::sin(angle));
          positions.addChild(QString::fromStdString("action:" + id(t, c, g)), childKey, offset);
          data.nodes.emplace_back(G::ActionNodePayload{id(t, c, g), "leaf", 1, {}, "", ""});
          data.edges.emplace_back(G::HasEdgePayload{"h" + id(t, c, g), id(t, c, -1), id(t, c, g), "", ""});
          ids.push_back(id(t, c, g));
        }
      }
    }
    uint64_t seed = 42;
    auto next = [&seed] { return (seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
    // The trees supply 100 * (7 + 42) = 4,900 edges, so 10,100 random ones are added. The fixed
    // seed repeats the same sequence in each run. Both ends may fall on the same node, and weights
    // run from 0.5 to 2.0 in steps of 0.5.
    for (int i = static_cast<int>(data.edges.size()); i < kEdges; ++i)
      data.edges.emplace_back(G::ImpactsEdgePayload{"x" + std::to_string(i), ids[next() % ids.size()],
                                                 ids[next() % ids.size()], 0.5 + (next() % 4) * 0.5, "", ""});
    for (int i = 0; i < kHitTests; ++i) hitPoints.emplace_back(double(next() % 6000), double(next() % 6000));
    plan = DefaultGraphSceneAssembler().assemble(data, kivo::GraphScope::global(), positions, {}, {}, *renderer);
  }
};

const World& world() {
  static const World w;
  return w;
}

// ---- The steps as first written ----

std::unordered_map<QString, QPointF> plainFlatten(const PositionGraph& graph) {
  std::unordered_map<QString, QPointF> result(graph.roots().begin(), graph.roots().end());
  // A copy, since placed children are erased from it while the graph stays as it was.
  auto pending = graph.children();
  bool progress = true;
  while (!pending.empty() && progress) {
    // A pass that places nothing ends the loop, so children whose parent is missing, or that form
    // a cycle, are left out of the result instead of looping forever.
    progress = false;
    for (auto it = pending.begin(); it != pending.end();) {
      auto parent = result.find(it->second.parent);
      if (parent == result.end()) {
        ++it;
        continue;
      }
      // The right side of the assignment is evaluated first, so parent is read before result[] can
      // insert, rehash and invalidate it.
      result[it->first] = parent->second + it->second.offset;
      it = pending.erase(it);
      progress = true;
    }
  }
  return result;
}

// Appends everything below key, depth first. Each node found starts another scan of all
// placements, so a 50-node tree costs 50 scans of 4,900. The graph must have no cycles, or the
// recursion would not end.
void plainDescendants(const PositionGraph& graph, const QString& key, std::vector<QString>& out) {
  for (const auto& [child, placement] : graph.children())
    if (placement.parent == key) {
      out.push_back(child);
      plainDescendants(graph, child, out);
    }
}

GraphScenePlan plainAssemble(const World& w) {
  const auto positions = plainFlatten(w.positions);
  const auto visible = DefaultGraphSceneAssembler::visibleEntityIds(kivo::GraphScope::global(), w.data);
  GraphScenePlan plan;
  std::unordered_set<std::string> placed;
  for (const auto& node : w.data.nodes) {
    if (!visible.contains(node.id())) continue;
    auto at = positions.find(positionKey(nodeTypeFromKind(node.kindValue()), QString::fromStdString(node.id())));
    // Nodes without a position are skipped, and the edge loop then drops edges that touch them.
    // Nodes keep the order of the data, which checkSame relies on when it compares them by index.
    if (at == positions.end()) continue;
    plan.nodes.push_back(DefaultGraphSceneAssembler::nodeItem(node, at->second, {}));
    placed.insert(node.id());
  }
  for (const auto& edge : w.data.edges)
    if (placed.contains(edge.from_id()) && placed.contains(edge.to_id()))
      plan.edges.push_back(DefaultGraphSceneAssembler::edgeItem(edge));
  return plan;
}

std::optional<LifeMapHit> plainHitTest(QPointF point, const NodeLayerMap& nodes) {
  for (const auto& [id, layer] : nodes)
    if (!layer->hidden && layer->frame().contains(point)) return LifeMapHit{layer->nodeType(), id};
  return std::nullopt;
}

// ---- Scenes ----

struct Mounted {
  std::shared_ptr<Layer> root = std::make_shared<Layer>();
  GraphLayerRuntime runtime;
  PositionGraph positions;
  Mounted() {
    const auto& w = world();
    runtime.setupLayers(root, w.bounds);
    // The whole canvas in view: nothing is culled, so a drag touches every node of its tree.
    positions = runtime.update(w.plan, w.positions, w.renderer, w.bounds, w.bounds);
  }
};

const QString dragged = QStringLiteral("category:n55_-1_-1");

// Returns the dragged root and everything below it, 50 keys for this tree. The set removes any
// difference in the order in which the two lookups list them.
std::set<QString> movedWith(const PositionGraph& graph, bool plain) {
  std::set<QString> keys{dragged};
  std::vector<QString> below;
  if (plain)
    plainDescendants(graph, dragged, below);
  else
    below = graph.descendants(dragged);
  keys.insert(below.begin(), below.end());
  return keys;
}

void dragStep(Mounted& m, int step, bool plain) {
  const QPointF base = *m.positions.absolutePosition(dragged);
  // Odd steps move right by 3 and even steps left by 3, so successive moves cancel instead of
  // carrying the tree away over many iterations.
  m.positions.move(dragged, base + QPointF(step % 2 ? 3 : -3, 0));
  // Must come before the next line, which moves the graph out of m.positions while the runtime
  // applies it.
  auto moved = movedWith(m.positions, plain);
  m.positions = m.runtime.applyPositions(std::move(m.positions), moved);
}

void checkSame() {
  const auto& w = world();
  auto fail = [](const char* what) {
    std::fprintf(stderr, "outputs differ: %s\n", what);
    std::abort();
  };
  // QPointF compares approximately, so tiny rounding differences do not count as a mismatch.
  if (w.positions.flattenedPositions() != plainFlatten(w.positions)) fail("flattening");
  const auto plain = plainAssemble(w);
  // fail aborts, so the loop below runs only with equal sizes and its indexing stays in range.
  if (plain.nodes.size() != w.plan.nodes.size() || plain.edges.size() != w.plan.edges.size()) fail("assembly");
  for (size_t i = 0; i < plain.nodes.size(); ++i)
    if (plain.nodes[i].id != w.plan.nodes[i].id || plain.nodes[i].position != w.plan.nodes[i].position)
      fail("assembly positions");
  if (w.plan.nodes.size() != 5000 || w.plan.edges.size() != kEdges) fail("scene size");
  const auto indexed = movedWith(w.positions, false);
  if (indexed != movedWith(w.positions, true) || indexed.size() != 50) fail("descendants");
  // Two separate mounts take the same three steps, one per lookup, so neither run sees the other's
  // moves.
  Mounted a, b;
  for (int i = 0; i < 3; ++i) {
    dragStep(a, i, false);
    dragStep(b, i, true);
  }
  for (const auto& [id, layer] : a.runtime.nodeLayers())
    if (layer->position != b.runtime.nodeLayers().at(id)->position) fail("drag positions");
  // Hit tests: the same found/missed; the same node wherever only one node holds the point.
  int single = 0;
  for (QPointF p : w.hitPoints) {
    const auto mine = LifeMapHitTesting::hitTest(p, a.runtime.nodeLayers(), {});
    const auto first = plainHitTest(p, a.runtime.nodeLayers());
    if (mine.has_value() != first.has_value()) fail("hit found");
    int holders = 0;
    for (const auto& [id, layer] : a.runtime.nodeLayers()) holders += !layer->hidden && layer->frame().contains(p);
    // Where several nodes overlap, the two tests may rightly pick different ones, so the node is
    // compared only when exactly one visible layer holds the point.
    if (holders == 1 && !(mine == first)) fail("hit node");
    single += holders == 1;
  }
  std::fprintf(stderr, "checked: %zu nodes, %zu edges, %d of %d hit points on exactly one node\n",
               w.plan.nodes.size(), w.plan.edges.size(), single, kHitTests);
}

void Assembly(benchmark::State& state) {
  const auto& w = world();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        DefaultGraphSceneAssembler().assemble(w.data, kivo::GraphScope::global(), w.positions, {}, {}, *w.renderer));
}
void AssemblyPlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plainAssemble(world()));
}
void Flattening(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(world().positions.flattenedPositions());
}
void FlatteningPlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plainFlatten(world().positions));
}
template <bool Plain>
void DragStep(benchmark::State& state) {
  // Mounting happens outside the timed loop. Both variants include the move and applyPositions;
  // only the search for descendants differs.
  Mounted m;
  int step = 0;
  for (auto _ : state) dragStep(m, ++step, Plain);
}
void CollisionRebuildAndResolve(benchmark::State& state) {
  Mounted m;
  const auto& layers = m.runtime.nodeLayers();
  // Plain pointers into layers owned by m, valid as long as m keeps them.
  std::vector<NodeContainerLayer*> shown;
  std::set<QString> ids;
  for (const auto& [id, layer] : layers) {
    shown.push_back(layer.get());
    ids.insert(id);
  }
  // Every round starts from the laid-out, overlapping positions.
  std::vector<QPointF> start;
  for (const auto& item : world().plan.nodes) start.push_back(item.position);
  CollisionResolver resolver;
  for (auto _ : state) {
    state.PauseTiming();
    // Resolving can move the layers, so without this reset later rounds would start from already
    // separated nodes. The timer is paused to leave the reset out of the result.
    for (size_t i = 0; i < start.size(); ++i) layers.at(world().plan.nodes[i].id)->position = start[i];
    state.ResumeTiming();
    resolver.rebuildIndex(shown);
    benchmark::DoNotOptimize(resolver.resolveNodeCollisions(ids, true, layers, m.runtime.scopeVisibleNodeIDs(), {}));
  }
}
void Culling(benchmark::State& state) {
  Mounted m;
  int step = 0;
  // The view alternates between x = 2000 and x = 0. At 1,600 wide the two do not overlap, so each
  // update replaces the whole visible area instead of repeating the last one.
  for (auto _ : state) m.runtime.updateViewport({double(++step % 2) * 2000, 1000, 1600, 1000});
}
template <bool Plain>
void HitTests(benchmark::State& state) {
  // One iteration tests all 10,000 points, so the reported time is for the full set and not for
  // one hit test.
  Mounted m;
  const auto& layers = m.runtime.nodeLayers();
  for (auto _ : state)
    for (QPointF p : world().hitPoints)
      benchmark::DoNotOptimize(Plain ? plainHitTest(p, layers) : LifeMapHitTesting::hitTest(p, layers, {}));
}

BENCHMARK(Assembly)->Unit(benchmark::kMillisecond);
BENCHMARK(AssemblyPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(Flattening)->Unit(benchmark::kMillisecond);
BENCHMARK(FlatteningPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(DragStep<false>)->Name("DragStep")->Unit(benchmark::kMicrosecond);
BENCHMARK(DragStep<true>)->Name("DragStepPlain")->Unit(benchmark::kMicrosecond);
BENCHMARK(CollisionRebuildAndResolve)->Unit(benchmark::kMillisecond);
BENCHMARK(Culling)->Unit(benchmark::kMillisecond);
BENCHMARK(HitTests<false>)->Name("HitTests")->Unit(benchmark::kMillisecond);
BENCHMARK(HitTests<true>)->Name("HitTestsPlain")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  checkSame();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
