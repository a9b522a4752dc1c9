/*
 * Keeps one position graph as the shared state between layout, collisions, dragging and centring.
 * Rendering fills it when it is empty, builds a plan from it and stores what the runtime returns;
 * dragging edits it and passes it through the runtime again. A scope change or an unmount empties
 * it, which is what triggers a new layout. Pointer handling relies on an earlier render, since
 * hits are looked up in this graph and double clicks in the last input.
 */
#include "LifeMap/Shared/Graph/GraphModePipeline.h"

#include <QQuickItem>
#include <algorithm>

namespace kivo::graphmode {

namespace {

// The key's point among the flattened positions (what the layers show).
std::optional<QPointF> positions(const PositionGraph& graph, const QString& key) {
  const auto flat = graph.flattenedPositions();
  auto at = flat.find(key);
  if (at == flat.end()) return std::nullopt;
  return at->second;
}

}  // namespace

LifeMapGraphModePipeline::LifeMapGraphModePipeline(std::shared_ptr<LifeMapLayoutAlgorithm> layoutAlgorithm,
                                                   std::shared_ptr<LifeMapRenderer> renderer,
                                                   std::shared_ptr<GraphSceneAssembler> sceneAssembler)
    : layoutAlgorithm_(std::move(layoutAlgorithm)),
      renderer_(std::move(renderer)),
      sceneAssembler_(sceneAssembler ? std::move(sceneAssembler) : std::make_shared<DefaultGraphSceneAssembler>()) {}

QRectF LifeMapGraphModePipeline::viewBounds(const LifeMapModeSurface& surface) {
  // Without a view the bounds are an empty rectangle.
  return surface.view ? QRectF(0, 0, surface.view->width(), surface.view->height()) : QRectF();
}

void LifeMapGraphModePipeline::mount(const LifeMapModeSurface& surface) {
  if (surface_) unmount();
  surface_ = surface;
  runtime_.setupLayers(surface.rootLayer, viewBounds(surface));
}

void LifeMapGraphModePipeline::unmount() {
  // The layout algorithm, renderer and assembler survive, so the pipeline can be mounted again;
  // the next render then counts as a first one.
  runtime_.removeAllLayers();
  surface_.reset();
  currentInput_.reset();
  positionGraph_ = {};
  regions_.clear();
  pendingCenterScope_.reset();
  draggingNodeId_.reset();
  dragNodeOffset_ = {};
}

std::vector<LifeMapModeAction> LifeMapGraphModePipeline::render(const LifeMapModeInput& input) {
  std::optional<LifeMapModeInput> previous = std::move(currentInput_);
  currentInput_ = input;
  // Within one scope the positions are kept even when the graph data changes, so dragged nodes
  // stay where they were put. A new scope also ends a running drag, whose key may not exist in the
  // new layout.
  if (!previous || !(previous->scope == input.scope)) {
    positionGraph_ = {};
    regions_.clear();
    pendingCenterScope_ = input.scope;
    draggingNodeId_.reset();
  }
  // Covers data that goes away and returns within the same scope, after the earlier centring
  // request was already used up.
  if ((!previous || !previous->graphData) && input.graphData) pendingCenterScope_ = input.scope;
  // A centring request stays pending here and is answered by the first render that has data.
  if (!input.graphData) return {};
  const auto& data = *input.graphData;
  // A layout that yields no positions is tried again at the next render.
  if (positionGraph_.isEmpty()) {
    LayoutResult result = layoutAlgorithm_->layout(data, input.canvasBounds);
    positionGraph_ = std::move(result.positionGraph);
    regions_ = std::move(result.regions);
  }
  const GraphScenePlan plan =
      sceneAssembler_->assemble(data, input.scope, positionGraph_, regions_, input.leverageScores, *renderer_);
  // The plan must be assembled before this call, which moves the graph out. Storing the result
  // keeps later hits and drags in line with the positions after collisions.
  positionGraph_ = runtime_.update(plan, std::move(positionGraph_), renderer_, input.viewport, input.canvasBounds);
  if (!pendingCenterScope_) return {};
  // Taking the request out makes centring happen once, so later renders do not pull the viewport
  // back.
  const GraphScope scope = *std::exchange(pendingCenterScope_, std::nullopt);
  // The canvas centre serves the global scope and also a scoped node that is missing from the data
  // or has no position.
  QPointF centre = input.canvasBounds.center();
  if (!scope.isGlobal())
    if (auto key = keyForEntity(scope.id(), data))
      if (auto at = positions(positionGraph_, *key)) centre = *at;
  return {CenterViewport{centre}};
}

// Position keys include the node type, which a scope's id alone does not give, so the type is
// looked up in the data.
std::optional<QString> LifeMapGraphModePipeline::keyForEntity(const QString& id, const GlueService::LifeMapData& data) {
  const std::string wanted = id.toStdString();
  for (const auto& node : data.nodes)
    if (node.id() == wanted) return positionKey(nodeTypeFromKind(node.kindValue()), id);
  return std::nullopt;
}

LifeMapModeInteractionResult LifeMapGraphModePipeline::handlePointer(const LifeMapPointerEvent& event) {
  switch (event.phase.kind) {
    case LifeMapPointerPhase::down: return handlePointerDown(event.location, event.phase.clickCount);
    case LifeMapPointerPhase::dragged: return handlePointerDragged(event.location);
    case LifeMapPointerPhase::up:
    case LifeMapPointerPhase::cancelled: {
      const bool wasDragging = draggingNodeId_.has_value();
      draggingNodeId_.reset();
      // A release is consumed only if it ends a drag.
      return {wasDragging, {}};
    }
  }
  return LifeMapModeInteractionResult::ignored();
}

LifeMapModeInteractionResult LifeMapGraphModePipeline::handlePointerDown(QPointF point, int clickCount) {
  const auto hit = runtime_.hitTest(point);
  if (hit && clickCount == 2) {
    draggingNodeId_.reset();
    // The double click is consumed even when it leads to no action, as for an entry.
    return {true, actionsForDoubleClick(*hit)};
  }
  if (hit) {
    const QString key = positionKey(hit->type, hit->id);
    if (auto at = positions(positionGraph_, key)) {
      draggingNodeId_ = key;
      // Remembering where the node was grabbed stops it from jumping to the pointer: a node at
      // (100, 80) pressed at (110, 85) gives (10, 5), and a drag to (210, 105) then puts it at
      // (200, 100).
      dragNodeOffset_ = point - *at;
      return {true, {}};
    }
  }
  // Reached on empty space and also for a hit whose key has no position.
  draggingNodeId_.reset();
  return LifeMapModeInteractionResult::ignored();
}

LifeMapModeInteractionResult LifeMapGraphModePipeline::handlePointerDragged(QPointF point) {
  if (!draggingNodeId_) return LifeMapModeInteractionResult::ignored();
  const QString key = *draggingNodeId_;
  positionGraph_.move(key, point - dragNodeOffset_);
  // The runtime moves the node's descendants with it.
  positionGraph_ = runtime_.applyPositions(std::move(positionGraph_), {key});
  return {true, {}};
}

std::vector<LifeMapModeAction> LifeMapGraphModePipeline::actionsForDoubleClick(const LifeMapHit& hit) const {
  // Entries never drill down; other hits need a node with the same id in the last input's data.
  if (!currentInput_ || !currentInput_->graphData || isEntry(hit.type)) return {};
  const std::string wanted = hit.id.toStdString();
  for (const auto& node : currentInput_->graphData->nodes)
    if (node.id() == wanted)
      return {DrillDown{GraphScope::node(hit.id, QString::fromStdString(node.kind()),
                                         QString::fromStdString(node.name()))}};
  return {};
}

std::optional<QRectF> LifeMapGraphModePipeline::contentBounds() const {
  const auto positions = positionGraph_.flattenedPositions();
  if (positions.empty()) return std::nullopt;
  // Starting from opposite infinities lets the first point set all four limits.
  double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
  for (const auto& [key, p] : positions) {
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  QRectF rect(minX - kContentMargin, minY - kContentMargin, maxX - minX + 2 * kContentMargin,
              maxY - minY + 2 * kContentMargin);
  // The last input's canvas takes precedence over the mounted view's size; an empty limit leaves
  // the box unclamped.
  const QRectF limit = currentInput_ ? currentInput_->canvasBounds : surface_ ? viewBounds(*surface_) : QRectF();
  if (limit.width() == 0 || limit.height() == 0) return rect;
  // Origin and size are limited separately: x values from 100 to 500 give an origin of -50 and a
  // width of 700, which on a 600-wide canvas become 0 and 600.
  return QRectF(std::max(rect.x(), 0.0), std::max(rect.y(), 0.0), std::min(rect.width(), limit.width()),
                std::min(rect.height(), limit.height()));
}

}  // namespace kivo::graphmode
