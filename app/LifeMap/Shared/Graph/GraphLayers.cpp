/*
 * Turns node positions into edge paths and into the mask over the edges' container. Both follow
 * positions that are set elsewhere, so a moved node shows correctly once its edges are asked for
 * new paths and the mask is told which nodes moved. The mask needs one full build with the
 * renderer first. Later moves reuse the outlines stored then, so a changed size, status or flag
 * reaches the mask only through another full build.
 */
#include "LifeMap/Shared/Graph/GraphLayers.h"

#include <algorithm>

namespace kivo::graphmode {

NodeContainerLayer::NodeContainerLayer(QString entityId, LifeMapNodeType nodeType)
    : entityId_(std::move(entityId)), nodeType_(nodeType) {
  name = positionKey(nodeType_, entityId_);
}

std::shared_ptr<NodeContainerLayer> NodeContainerLayer::copyOf(const Layer& other) {
  const auto* node = dynamic_cast<const NodeContainerLayer*>(&other);
  if (!node) return std::make_shared<NodeContainerLayer>(QString(), LifeMapNodeType::action);
  auto copy = std::make_shared<NodeContainerLayer>(node->entityId_, node->nodeType_);
  copy->status = node->status;
  copy->displayName = node->displayName;
  copy->isBottleneck = node->isBottleneck;
  copy->isHub = node->isHub;
  copy->isLarge = node->isLarge;
  copy->isCompact = node->isCompact;
  copy->isSelected = node->isSelected;
  copy->isHovered = node->isHovered;
  return copy;
}

NodeRenderMetadata NodeContainerLayer::flagsMetadata() const {
  NodeRenderMetadata m;
  m.isCompact = isCompact;
  m.isLarge = isLarge;
  m.isHub = isHub;
  m.isBottleneck = isBottleneck;
  m.isSelected = isSelected;
  m.isHovered = isHovered;
  return m;
}

void EdgeShapeLayer::updatePath() {
  // Locking keeps both ends alive while the builder runs; with one end gone the previous path
  // stays.
  auto from = fromNode.lock();
  auto to = toNode.lock();
  if (!from || !to || !pathBuilder) return;
  path = pathBuilder(from->position, to->position);
  for (const auto& sub : sublayers()) {
    if (sub->name != QLatin1String("glow")) continue;
    if (auto glow = std::dynamic_pointer_cast<ShapeLayer>(sub)) glow->path = path;
    // The search ends at the first sublayer of that name, even if it is not a shape.
    break;
  }
}

EdgeMaskUpdater::EdgeMaskUpdater() : maskLayer_(std::make_shared<ShapeLayer>()) {}

QPainterPath EdgeMaskUpdater::placed(const QPainterPath& core, const NodeContainerLayer& node, QSizeF size) {
  // The node's position is its centre while the core outline starts from a corner: a 40 x 20 node
  // at (100, 50) shifts its outline by (80, 40).
  return core.translated(node.position.x() - size.width() / 2, node.position.y() - size.height() / 2);
}

void EdgeMaskUpdater::rebuild(Layer& container, const QRectF& bounds, const std::vector<NodeContainerLayer*>& nodes,
                              LifeMapRenderer& renderer) {
  if (nodes.empty()) {
    // Without nodes the mask is taken off altogether, and the empty state table makes later
    // position updates return at once.
    container.setMask(nullptr);
    nodeStates_.clear();
    maskLayer_->path = QPainterPath();
    updateCount_ = 0;
    return;
  }
  maskBounds_ = bounds;
  maskLayer_->path = QPainterPath();
  maskLayer_->path.addRect(bounds);
  nodeStates_.clear();
  for (auto* node : nodes) {
    const NodeRenderMetadata metadata = node->flagsMetadata();
    const QSizeF size = renderer.nodeSize(node->nodeType(), node->status, metadata);
    QPainterPath core = renderer.nodeCorePath(node->nodeType(), size, node->status, metadata);
    QPainterPath moved = placed(core, *node, size);
    maskLayer_->path.addPath(moved);
    // The placed outline has to be computed before this line, which moves the core path away.
    nodeStates_[node->entityId()] = {size, std::move(core), std::move(moved)};
  }
  maskLayer_->path.setFillRule(Qt::OddEvenFill);
    maskLayer_->fillRule = Qt::OddEvenFill;
  maskLayer_->fillColor = QColor(Qt::white);
  maskLayer_->setFrame(bounds);
  container.setMask(maskLayer_);
  updateCount_ = 0;
}

void EdgeMaskUpdater::updatePositions(const std::vector<NodeContainerLayer*>& nodes) {
  if (nodeStates_.empty()) return;
  for (auto* node : nodes) {
    auto it = nodeStates_.find(node->entityId());
    if (it == nodeStates_.end()) continue;
    auto& state = it->second;
    // Under the even-odd rule an outline added twice cancels itself, so the stored one must be
    // exactly what was appended last.
    maskLayer_->path.addPath(state.transformedPath);
    state.transformedPath = placed(state.corePath, *node, state.size);
    maskLayer_->path.addPath(state.transformedPath);
    ++updateCount_;
  }
    const long limit = std::max<long>(256, 4 * static_cast<long>(nodeStates_.size()));
  // Checked after the whole batch: with 100 nodes the limit is 400, so a count of 401 or more
  // compacts the path.
  if (updateCount_ > limit) rebuildMaskPath();
}

void EdgeMaskUpdater::rebuildMaskPath() {
  maskLayer_->path = QPainterPath();
  maskLayer_->path.setFillRule(Qt::OddEvenFill);
  maskLayer_->path.addRect(maskBounds_);
  // Stored outlines are enough here, so compaction needs neither the renderer nor the node layers.
  for (const auto& [id, state] : nodeStates_) maskLayer_->path.addPath(state.transformedPath);
    updateCount_ = 0;
}

void EdgeMaskUpdater::clear(Layer& container) {
  container.setMask(nullptr);
  nodeStates_.clear();
  maskLayer_->path = QPainterPath();
  maskBounds_ = QRectF();
  updateCount_ = 0;
}

}  // namespace kivo::graphmode
