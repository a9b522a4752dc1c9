#pragma once
// Owns the layer tree of the graph-mode LifeMap and keeps it in step with one scene plan at a time:
// a layer per id, made once and reused, hidden when its id leaves the plan; the renderer draws into
// each; overlapping nodes are pushed apart; edges are masked under nodes; layers outside the
// visible rectangle are culled; nodes fade in when the scope changes; drags move nodes with their
// descendants and re-path only the edges that touch them.
#include <QRectF>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "LifeMap/GraphScope.h"
#include "LifeMap/Shared/CollisionResolver.h"
#include "LifeMap/Shared/HitTesting.h"
#include "LifeMap/Shared/ViewportCuller.h"
#include "LifeMap/Shared/Graph/GraphLayers.h"
#include "LifeMap/Shared/Graph/SceneAssembly.h"

namespace kivo::graphmode {

using EdgeLayerMap = std::map<QString, std::shared_ptr<EdgeShapeLayer>>;

class GraphLayerRuntime {
 public:
  static constexpr double kCullMargin = 100;
  static constexpr double kInitialCellSize = 120;

  GraphLayerRuntime();

  // Frames the four containers to the bounds and adds them to the root, regions at the bottom and
  // the (always hidden) annotations on top.
  void setupLayers(const std::shared_ptr<Layer>& root, const QRectF& bounds);
  // Returns the position graph after collisions; the caller passes it back next time.
  PositionGraph update(const GraphScenePlan& plan, PositionGraph positionGraph,
                       std::shared_ptr<LifeMapRenderer> renderer, const QRectF& viewport, const QRectF& bounds);
  void updateViewport(const QRectF& viewport);
  // The drag path: the moved keys and their descendants take their new positions, collisions are
  // resolved against them, and only their edges and mask outlines are updated.
  PositionGraph applyPositions(PositionGraph positionGraph, const std::set<QString>& movedKeys);
  std::optional<LifeMapHit> hitTest(QPointF point) const {
    return LifeMapHitTesting::hitTest(point, nodeLayers_, regionLayers_);
  }
  // Detaches and forgets every layer; the containers stay on their root.
  void removeAllLayers();

  const std::shared_ptr<Layer>& regionsContainer() const { return regionsContainer_; }
  const std::shared_ptr<Layer>& edgesContainer() const { return edgesContainer_; }
  const std::shared_ptr<Layer>& nodesContainer() const { return nodesContainer_; }
  const std::shared_ptr<Layer>& annotationsContainer() const { return annotationsContainer_; }
  const NodeLayerMap& nodeLayers() const { return nodeLayers_; }
  const EdgeLayerMap& edgeLayers() const { return edgeLayers_; }
  const RegionLayerMap& regionLayers() const { return regionLayers_; }
  const EdgeLayerMap& tetherLayers() const { return tetherLayers_; }
  const GraphScope& currentScope() const { return currentScope_; }
  const PositionGraph& currentPositionGraph() const { return currentPositionGraph_; }
  const std::set<QString>& scopeVisibleNodeIDs() const { return scopeVisibleNodeIDs_; }
  const std::set<QString>& scopeVisibleEdgeIDs() const { return scopeVisibleEdgeIDs_; }
  const std::unordered_map<QString, std::vector<EdgeShapeLayer*>>& edgeIndex() const { return edgeIndex_; }
  ViewportCuller& culler() { return culler_; }
  CollisionResolver& collisionResolver() { return collisionResolver_; }
  const EdgeMaskUpdater& edgeMaskUpdater() const { return edgeMaskUpdater_; }

 private:
  // The current renderer, shared with the path builders, which hold it weakly: a builder that runs
  // after its runtime is gone draws an empty path.
  struct RendererSlot {
    std::shared_ptr<LifeMapRenderer> renderer;
  };

  void reconcileRegions(const std::vector<GraphScenePlan::RegionItem>& items);
  void reconcileNodes(const std::vector<GraphScenePlan::NodeItem>& items);
  void reconcileTethers(const std::vector<GraphScenePlan::TetherItem>& items);
  void reconcileEdges(const std::vector<GraphScenePlan::EdgeItem>& items);
  // Places the edge-like items whose two end nodes have layers (whether shown or not) and hides the
  // layers of the others; `configure` installs the path builder and lets the renderer draw.
  template <class Item, class Configure>
  void reconcileLinks(const std::vector<Item>& items, EdgeLayerMap& layers,
                      std::unordered_map<QString, std::vector<EdgeShapeLayer*>>& index, Configure configure);
  NodeContainerLayer& getOrCreateNodeLayer(const QString& id, LifeMapNodeType type);
  EdgeShapeLayer& getOrCreateEdgeLayer(EdgeLayerMap& layers, const QString& id);
  // Lists the layer under both end nodes (twice under one node for a self-loop).
  static void indexEdge(std::unordered_map<QString, std::vector<EdgeShapeLayer*>>& index, EdgeShapeLayer& layer);
  void clearDrawnContent();
  void resetEdgeIndexes();
  void cull();
  std::vector<NodeContainerLayer*> visibleNodesForScope() const;
  std::vector<NodeContainerLayer*> scopeNodes() const;
  std::vector<NodeContainerLayer*> nodes(const std::set<QString>& ids) const;
  std::set<QString> keysForNodeIDs(const std::set<QString>& ids) const;
  std::set<QString> expandKeysWithDescendants(const std::set<QString>& keys) const;
  std::set<QString> applyPositionsFor(const std::set<QString>& keys);
  // Moves the keys of the moved ids and their descendants to the position graph's points and
  // re-indexes the layers that moved; returns their ids.
  std::set<QString> followMoves(const std::set<QString>& movedIds);
  void updateEdges(const std::set<QString>& ids);
  void animateScopeTransition();
  CollisionResolver::PositionCallback positionCallback();

  std::shared_ptr<Layer> regionsContainer_;
  std::shared_ptr<Layer> edgesContainer_;
  std::shared_ptr<Layer> nodesContainer_;
  std::shared_ptr<Layer> annotationsContainer_;
  NodeLayerMap nodeLayers_;
  EdgeLayerMap edgeLayers_;
  RegionLayerMap regionLayers_;
  EdgeLayerMap tetherLayers_;
  GraphScope currentScope_;
  std::shared_ptr<RendererSlot> renderer_;
  PositionGraph currentPositionGraph_;
  std::unordered_map<QString, std::vector<Region>> regionsByParentKey_;
  std::set<QString> scopeVisibleNodeIDs_;
  std::set<QString> scopeVisibleEdgeIDs_;
  ViewportCuller culler_;
  CollisionResolver collisionResolver_{kInitialCellSize};
  std::unordered_map<QString, std::vector<EdgeShapeLayer*>> edgeIndex_;
  std::unordered_map<QString, std::vector<EdgeShapeLayer*>> tetherIndex_;
  EdgeMaskUpdater edgeMaskUpdater_;
};

}  // namespace kivo::graphmode
