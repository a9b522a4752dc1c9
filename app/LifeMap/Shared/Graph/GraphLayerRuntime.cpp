/*
 * Turns a scene plan into a tree of layers and keeps it in step with a position graph. update
 * reconciles regions, nodes and links with the plan, pushes colliding nodes apart, carries those
 * moves over to descendants and links, and then refreshes the edge mask and the culling.
 * applyPositions follows a shorter path for moved keys, and updateViewport only culls again. They
 * share the layer maps, the scope's id sets and currentPositionGraph_, which update must have
 * filled before the other two have anything to work on. Layers are reused by id, and those the
 * plan does not name are hidden, not destroyed.
 */
#include "LifeMap/Shared/Graph/GraphLayerRuntime.h"

#include <unordered_set>

namespace kivo::graphmode {

GraphLayerRuntime::GraphLayerRuntime()
    : regionsContainer_(std::make_shared<Layer>()),
      edgesContainer_(std::make_shared<Layer>()),
      nodesContainer_(std::make_shared<Layer>()),
      annotationsContainer_(std::make_shared<Layer>()),
      renderer_(std::make_shared<RendererSlot>()) {
  culler_.bufferDistance = kCullMargin;
}

void GraphLayerRuntime::setupLayers(const std::shared_ptr<Layer>& root, const QRectF& bounds) {
  const std::pair<Layer*, const char*> named[] = {{regionsContainer_.get(), "regions"},
                                                  {edgesContainer_.get(), "edges"},
                                                  {nodesContainer_.get(), "nodes"},
                                                  {annotationsContainer_.get(), "annotations"}};
  for (auto [layer, name] : named) {
    layer->setFrame(bounds);
    layer->name = QString::fromLatin1(name);
  }
  annotationsContainer_->hidden = true;
  for (const auto& container : {regionsContainer_, edgesContainer_, nodesContainer_, annotationsContainer_})
    root->addSublayer(container);
}

// The renderer must not be null. The graph comes back by value because collision handling may have
// changed points in it, so the caller should carry on with the returned one.
PositionGraph GraphLayerRuntime::update(const GraphScenePlan& plan, PositionGraph positionGraph,
                                        std::shared_ptr<LifeMapRenderer> renderer, const QRectF& viewport,
                                        const QRectF& bounds) {
  // Both comparisons need the old scope and renderer, so they come before the assignments below.
  const bool sameScope = plan.scope == currentScope_;
  const bool rendererChanged = !renderer_->renderer || renderer_->renderer->identifier() != renderer->identifier();
  currentScope_ = plan.scope;
  // Only the slot's content changes. Path builders of existing layers hold the slot itself and so
  // pick up the new renderer.
  renderer_->renderer = std::move(renderer);
  currentPositionGraph_ = std::move(positionGraph);
  regionsByParentKey_.clear();
  for (const auto& item : plan.regions) regionsByParentKey_[item.region.parentKey].push_back(item.region);

  // What the previous renderer drew has to go before the reconcile steps let the new one configure
  // the layers.
  if (rendererChanged) clearDrawnContent();

  // The four containers are always sized together, so checking one of them is enough.
  if (edgesContainer_->boundsSize.width() != bounds.width() || edgesContainer_->boundsSize.height() != bounds.height()) {
    LayerTransaction transaction;
    for (const auto& container : {regionsContainer_, edgesContainer_, nodesContainer_, annotationsContainer_})
      container->setFrame(QRectF(QPointF(0, 0), bounds.size()));
  }

  // The reconcile steps below refill these sets and indexes; old entries would keep ids of the
  // previous plan in scope.
  scopeVisibleNodeIDs_.clear();
  scopeVisibleEdgeIDs_.clear();
  resetEdgeIndexes();
  annotationsContainer_->hidden = true;

  {
    // Nodes come before tethers and edges, because a link looks up its two end layers and starts
    // from their positions.
    LayerTransaction transaction;
    reconcileRegions(plan.regions);
    reconcileNodes(plan.nodes);
    reconcileTethers(plan.tethers);
    reconcileEdges(plan.edges);
  }

  // The resolver finds neighbours only through its index, so the index is rebuilt from this plan's
  // nodes first. Every shown id is passed in, which is why each pair can be handled from one side
  // alone.
  const auto shown = visibleNodesForScope();
  collisionResolver_.rebuildIndex(shown);
  std::set<QString> shownIds;
  for (auto* layer : shown) shownIds.insert(layer->entityId());
  const auto pushed =
      collisionResolver_.resolveNodeCollisions(shownIds, true, nodeLayers_, scopeVisibleNodeIDs_, positionCallback());
  if (!pushed.empty()) {
    // The resolver has moved only the colliding nodes themselves. Their descendants and regions
    // follow here, and links touching a moved node need new paths, since they were configured with
    // the positions from before the push.
    std::set<QString> applied;
    {
      LayerTransaction transaction;
      applied = followMoves(pushed);
    }
    updateEdges(applied);
  }

  // The mask and the culling come after the last position change, so both work from the final
  // places of the nodes.
  edgeMaskUpdater_.rebuild(*edgesContainer_, QRectF(QPointF(0, 0), edgesContainer_->boundsSize), scopeNodes(),
                           *renderer_->renderer);
  culler_.updateViewport(viewport);
  cull();
  // A refresh within the same scope does not fade, so repeated updates cause no flicker.
  if (!sameScope) animateScopeTransition();
  return currentPositionGraph_;
}

// Layers and positions stay as the last update or move left them; only the culling is redone.
void GraphLayerRuntime::updateViewport(const QRectF& viewport) {
  culler_.updateViewport(viewport);
  cull();
}

// scopeNodes also hands over layers that are hidden at the moment, which visibleNodesForScope
// would leave out. Tethers are not passed to the culler.
void GraphLayerRuntime::cull() {
  std::vector<NodeContainerLayer*> nodes = scopeNodes();
  std::vector<ShapeLayer*> edges;
  edges.reserve(scopeVisibleEdgeIDs_.size());
  for (const auto& [id, layer] : edgeLayers_)
    if (scopeVisibleEdgeIDs_.contains(layer->name)) edges.push_back(layer.get());
  LayerTransaction transaction;
  culler_.updateNodeVisibility(nodes);
  culler_.updateEdgeVisibility(edges);
}

// The new graph is stored even when no key moved. Otherwise the named keys and their descendants
// are placed first, and then whatever they now collide with is pushed away.
PositionGraph GraphLayerRuntime::applyPositions(PositionGraph positionGraph, const std::set<QString>& movedKeys) {
  currentPositionGraph_ = std::move(positionGraph);
  if (movedKeys.empty()) return currentPositionGraph_;
  LayerTransaction transaction;
  std::set<QString> applied = applyPositionsFor(expandKeysWithDescendants(movedKeys));
  // The neighbour search below reads frames from the index, so it must know the new places first.
  collisionResolver_.updateIndex(applied, nodeLayers_, scopeVisibleNodeIDs_);
  // Only the moved ids are passed, so allVisible is false. If just "b" moved onto "a", the
  // smaller-id rule would skip the pair, because "a" is not in the set to handle it.
  const auto pushed =
      collisionResolver_.resolveNodeCollisions(applied, false, nodeLayers_, scopeVisibleNodeIDs_, positionCallback());
  // Pushed nodes join the set so that their masks and links are refreshed along with those of the
  // nodes that were moved directly.
  if (!pushed.empty()) applied.merge(followMoves(pushed));
  edgeMaskUpdater_.updatePositions(nodes(applied));
  updateEdges(applied);
  return currentPositionGraph_;
}

// Goes from node ids to position keys, adds the descendants and places them all from the graph.
// The index is brought up to date, but no further collision pass is started for nodes carried
// along.
std::set<QString> GraphLayerRuntime::followMoves(const std::set<QString>& movedIds) {
  std::set<QString> applied = applyPositionsFor(expandKeysWithDescendants(keysForNodeIDs(movedIds)));
  collisionResolver_.updateIndex(applied, nodeLayers_, scopeVisibleNodeIDs_);
  return applied;
}

// separate reports each push through this, so currentPositionGraph_ already holds the pushed
// points by the time followMoves reads it.
CollisionResolver::PositionCallback GraphLayerRuntime::positionCallback() {
  // The resolver does not outlive this call, so the runtime is still there when it reports.
  return [this](const QString& key, QPointF point) { currentPositionGraph_.move(key, point); };
}

// Regions missing from the plan keep their layer, hidden, and can be shown again without building
// a new one.
void GraphLayerRuntime::reconcileRegions(const std::vector<GraphScenePlan::RegionItem>& items) {
  std::unordered_set<QString> seen;
  for (const auto& item : items) {
    seen.insert(item.id);
    // Indexing creates an empty entry for a new id, which the test below then fills.
    auto& layer = regionLayers_[item.id];
    if (!layer) {
      layer = std::make_shared<ShapeLayer>();
      layer->name = item.id;
      regionsContainer_->addSublayer(layer);
    }
    // An item without a position leaves the layer where it was.
    if (item.position) layer->position = *item.position;
    renderer_->renderer->configureRegionLayer(*layer, item.region, item.regionName, RegionRenderMetadata::defaultValue());
    layer->hidden = false;
  }
  for (auto& [id, layer] : regionLayers_)
    if (!seen.contains(id)) layer->hidden = true;
}

// The type counts only when the layer is created; a later call with the same id returns the
// existing layer unchanged.
NodeContainerLayer& GraphLayerRuntime::getOrCreateNodeLayer(const QString& id, LifeMapNodeType type) {
  auto& layer = nodeLayers_[id];
  if (!layer) {
    layer = std::make_shared<NodeContainerLayer>(id, type);
    nodesContainer_->addSublayer(layer);
  }
  return *layer;
}

// Each listed node is placed, configured and shown, and its id enters the scope set that collision
// handling and culling draw from. Layers of other scopes stay in the map, hidden.
void GraphLayerRuntime::reconcileNodes(const std::vector<GraphScenePlan::NodeItem>& items) {
  std::unordered_set<QString> seen;
  for (const auto& item : items) {
    auto& layer = getOrCreateNodeLayer(item.id, item.nodeType);
    layer.position = item.position;
    layer.displayName = item.displayName;
    layer.status = item.status;
    layer.isBottleneck = item.metadata.isBottleneck;
    layer.isHub = item.metadata.isHub;
    layer.isLarge = item.metadata.isLarge;
    layer.isCompact = item.metadata.isCompact;
    NodeRenderMetadata metadata = item.metadata;
    // Selection and hover live on the layer, not in the plan. Without copying them over, a refresh
    // would draw a selected node as unselected.
    metadata.isSelected = layer.isSelected;
    metadata.isHovered = layer.isHovered;
    renderer_->renderer->configureNodeLayer(layer, item.nodeType, item.id, item.status, item.displayName, metadata);
    layer.hidden = false;
    seen.insert(item.id);
    scopeVisibleNodeIDs_.insert(item.id);
  }
  for (auto& [id, layer] : nodeLayers_)
    if (!seen.contains(id)) layer->hidden = true;
}

// Edges and tethers have separate maps, so the same id may occur in both, but their layers share
// one container.
EdgeShapeLayer& GraphLayerRuntime::getOrCreateEdgeLayer(EdgeLayerMap& layers, const QString& id) {
  auto& layer = layers[id];
  if (!layer) {
    layer = std::make_shared<EdgeShapeLayer>();
    layer->name = id;
    edgesContainer_->addSublayer(layer);
  }
  return *layer;
}

// Lists the link under both of its ends, so a move of either one finds it. The entries are plain
// pointers that own nothing: they hold only while the layer maps keep the layers, so the indexes
// must be cleared whenever those maps are.
void GraphLayerRuntime::indexEdge(std::unordered_map<QString, std::vector<EdgeShapeLayer*>>& index,
                                  EdgeShapeLayer& layer) {
  auto from = std::dynamic_pointer_cast<NodeContainerLayer>(layer.fromNode.lock());
  auto to = std::dynamic_pointer_cast<NodeContainerLayer>(layer.toNode.lock());
  if (!from || !to) return;
  index[from->entityId()].push_back(&layer);
  index[to->entityId()].push_back(&layer);
}

// Shared by tethers and edges, which differ only in the configure step. A link with an end that
// has no layer is skipped, and if it was drawn earlier, the last loop hides it because its id was
// not marked as used.
template <class Item, class Configure>
void GraphLayerRuntime::reconcileLinks(const std::vector<Item>& items, EdgeLayerMap& layers,
                                       std::unordered_map<QString, std::vector<EdgeShapeLayer*>>& index,
                                       Configure configure) {
  std::unordered_set<QString> used;
  for (const auto& item : items) {
    auto from = nodeLayers_.find(item.fromNodeId), to = nodeLayers_.find(item.toNodeId);
    if (from == nodeLayers_.end() || to == nodeLayers_.end()) continue;
    auto& layer = getOrCreateEdgeLayer(layers, item.id);
    // Both ends must be set before indexEdge, which reads them from the layer.
    layer.fromNode = from->second;
    layer.toNode = to->second;
    indexEdge(index, layer);
    configure(item, layer, std::weak_ptr<RendererSlot>(renderer_), from->second->position, to->second->position);
    layer.hidden = false;
    used.insert(item.id);
  }
  for (auto& [id, layer] : layers)
    if (!used.contains(id)) layer->hidden = true;
}

void GraphLayerRuntime::reconcileTethers(const std::vector<GraphScenePlan::TetherItem>& items) {
  reconcileLinks(items, tetherLayers_, tetherIndex_,
                 [](const GraphScenePlan::TetherItem& item, EdgeShapeLayer& layer, std::weak_ptr<RendererSlot> slot,
                    QPointF from, QPointF to) {
                   // The builder runs again whenever an end moves, long after this call. It holds
                   // the slot weakly, so a layer does not keep the renderer alive, and it returns
                   // an empty path once the slot or renderer is gone.
                   layer.pathBuilder = [slot, type = item.tetherType](QPointF a, QPointF b) {
                     auto live = slot.lock();
                     return live && live->renderer ? live->renderer->tetherPath(a, b, type) : QPainterPath();
                   };
                   // No null test is needed here: the runtime owns the slot during this call, and
                   // update has just put a renderer in it.
                   slot.lock()->renderer->configureTetherLayer(layer, from, to);
                 });
}

void GraphLayerRuntime::reconcileEdges(const std::vector<GraphScenePlan::EdgeItem>& items) {
  reconcileLinks(items, edgeLayers_, edgeIndex_,
                 [this](const GraphScenePlan::EdgeItem& item, EdgeShapeLayer& layer, std::weak_ptr<RendererSlot> slot,
                        QPointF from, QPointF to) {
                   // Type and metadata are copied into the closure, since the plan's item need not
                   // exist any more when the path is rebuilt.
                   layer.pathBuilder = [slot, type = item.edgeType, metadata = item.metadata](QPointF a, QPointF b) {
                     auto live = slot.lock();
                     return live && live->renderer ? live->renderer->edgePath(type, metadata, a, b) : QPainterPath();
                   };
                   slot.lock()->renderer->configureEdgeLayer(layer, item.edgeType, item.metadata, from, to);
                   // Reached only when both end layers were found, so skipped edges stay out of
                   // the set that cull uses.
                   scopeVisibleEdgeIDs_.insert(item.id);
                 });
}

// Keys unknown to the graph are passed over. One key can place a node, the regions listed under
// it, or both, but the result names only nodes, since that is what the index, mask and link
// updates work with.
std::set<QString> GraphLayerRuntime::applyPositionsFor(const std::set<QString>& keys) {
  std::set<QString> moved;
  for (const auto& key : keys) {
    const auto point = currentPositionGraph_.absolutePosition(key);
    if (!point) continue;
    const QString id = idOfKey(key);
    // A layer kept from another scope is not moved; it gets its position when a plan lists it
    // again.
    if (auto layer = nodeLayers_.find(id); layer != nodeLayers_.end() && scopeVisibleNodeIDs_.contains(id)) {
      layer->second->position = *point;
      moved.insert(id);
    }
    if (auto regions = regionsByParentKey_.find(key); regions != regionsByParentKey_.end())
      for (const auto& region : regions->second)
        if (auto layer = regionLayers_.find(region.key); layer != regionLayers_.end()) layer->second->position = *point;
  }
  return moved;
}

// A position key needs the node type, which is read from the layer, so ids without a layer drop
// out.
std::set<QString> GraphLayerRuntime::keysForNodeIDs(const std::set<QString>& ids) const {
  std::set<QString> keys;
  for (const auto& id : ids)
    if (auto layer = nodeLayers_.find(id); layer != nodeLayers_.end()) keys.insert(positionKey(layer->second->nodeType(), id));
  return keys;
}

// The loop walks the input while the copy grows: {p} with descendants c1 and c2 becomes {p, c1,
// c2}.
std::set<QString> GraphLayerRuntime::expandKeysWithDescendants(const std::set<QString>& keys) const {
  std::set<QString> out = keys;
  for (const auto& key : keys)
    for (auto& below : currentPositionGraph_.descendants(key)) out.insert(std::move(below));
  return out;
}

// A link between two moved nodes is listed under both ids; the done set makes sure that its path
// is rebuilt once.
void GraphLayerRuntime::updateEdges(const std::set<QString>& ids) {
  std::unordered_set<EdgeShapeLayer*> done;
  for (const auto& id : ids)
    for (auto* index : {&edgeIndex_, &tetherIndex_}) {
      auto listed = index->find(id);
      if (listed == index->end()) continue;
      for (auto* layer : listed->second)
        if (done.insert(layer).second && !layer->hidden) layer->updatePath();
    }
}

// Walks the ordered id set rather than the layer map, so the result comes in id order.
std::vector<NodeContainerLayer*> GraphLayerRuntime::visibleNodesForScope() const {
  std::vector<NodeContainerLayer*> out;
  for (const auto& id : scopeVisibleNodeIDs_)
    if (auto layer = nodeLayers_.find(id); layer != nodeLayers_.end() && !layer->second->hidden)
      out.push_back(layer->second.get());
  return out;
}

std::vector<NodeContainerLayer*> GraphLayerRuntime::scopeNodes() const { return nodes(scopeVisibleNodeIDs_); }

// Unlike visibleNodesForScope, this keeps hidden layers and leaves out only ids that have no
// layer.
std::vector<NodeContainerLayer*> GraphLayerRuntime::nodes(const std::set<QString>& ids) const {
  std::vector<NodeContainerLayer*> out;
  out.reserve(ids.size());
  for (const auto& id : ids)
    if (auto layer = nodeLayers_.find(id); layer != nodeLayers_.end()) out.push_back(layer->second.get());
  return out;
}

// Called after cull, so layers hidden by then get no fade.
void GraphLayerRuntime::animateScopeTransition() {
  LayerTransaction transaction(false, 0.25);
  for (auto& [id, layer] : nodeLayers_)
    if (!layer->hidden) layer->addAnimation(LifeMapAnimations::fadeInKey, LifeMapAnimations::fadeIn(0.25));
}

// Region layers are dropped entirely and built anew. Node and link layers stay and lose only their
// sublayers, so selection and hover flags, positions and the pointers in the edge indexes remain
// valid across a change of renderer.
void GraphLayerRuntime::clearDrawnContent() {
  {
    LayerTransaction transaction;
    for (auto& [id, layer] : regionLayers_) layer->removeFromSuperlayer();
    regionLayers_.clear();
  }
  for (auto* layers : {&edgeLayers_, &tetherLayers_}) {
    LayerTransaction transaction;
    for (auto& [id, layer] : *layers) layer->removeAllSublayers();
  }
  {
    LayerTransaction transaction;
    for (auto& [id, layer] : nodeLayers_) layer->removeAllSublayers();
  }
  edgeMaskUpdater_.clear(*edgesContainer_);
}

void GraphLayerRuntime::resetEdgeIndexes() {
  edgeIndex_.clear();
  tetherIndex_.clear();
}

// Each layer is detached from its container before its map lets go of it. The indexes are then
// cleared because their plain pointers would dangle. The four containers and the renderer slot
// stay, so a later update can fill the tree again without another setupLayers.
void GraphLayerRuntime::removeAllLayers() {
  for (auto& [id, layer] : nodeLayers_) layer->removeFromSuperlayer();
  nodeLayers_.clear();
  for (auto& [id, layer] : edgeLayers_) layer->removeFromSuperlayer();
  edgeLayers_.clear();
  for (auto& [id, layer] : regionLayers_) layer->removeFromSuperlayer();
  regionLayers_.clear();
  for (auto& [id, layer] : tetherLayers_) layer->removeFromSuperlayer();
  tetherLayers_.clear();
  edgeMaskUpdater_.clear(*edgesContainer_);
  resetEdgeIndexes();
  collisionResolver_.reset();
  culler_.reset();
}

}  // namespace kivo::graphmode
