#pragma once
// The layers of the graph-mode LifeMap: a node container carrying the node's identity and display
// state, an edge shape that follows its two end nodes (held weakly), and the mask that hides edge
// segments under nodes. The drawing itself is the renderer's.
#include <QPainterPath>
#include <QRectF>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "LifeMap/Shared/Graph/LayerModel.h"
#include "LifeMap/Shared/Graph/LayoutRecords.h"
#include "LifeMap/Shared/Graph/RenderMetadata.h"
#include "Models/EntityStatus.h"

namespace kivo::graphmode {

class NodeContainerLayer : public Layer {
 public:
  // Named with the node's position key.
  NodeContainerLayer(QString entityId, LifeMapNodeType nodeType);
  // A copy of another layer's node state (a presentation copy): all fields of a node layer, or an
  // empty id of type action for any other layer. Geometry and sublayers are not copied.
  static std::shared_ptr<NodeContainerLayer> copyOf(const Layer& other);

  const QString& entityId() const { return entityId_; }
  LifeMapNodeType nodeType() const { return nodeType_; }

  EntityStatus status{EntityStatus::Case::queued};
  QString displayName;
  bool isBottleneck = false;
  bool isHub = false;
  bool isLarge = false;
  bool isCompact = false;
  bool isSelected = false;
  bool isHovered = false;

  // The six flags as render hints, every other field at its default.
  NodeRenderMetadata flagsMetadata() const;

 private:
  QString entityId_;
  LifeMapNodeType nodeType_;
};

// Node layers by entity id, in id order.
using NodeLayerMap = std::map<QString, std::shared_ptr<NodeContainerLayer>>;
// Region layers by region key, in key order.
using RegionLayerMap = std::map<QString, std::shared_ptr<ShapeLayer>>;

class EdgeShapeLayer : public ShapeLayer {
 public:
  using PathBuilder = std::function<QPainterPath(QPointF, QPointF)>;
  // Edges are stroked only.
  EdgeShapeLayer() { fillColor.reset(); }

  std::weak_ptr<Layer> fromNode;
  std::weak_ptr<Layer> toNode;
  PathBuilder pathBuilder;

  // The builder's path for the two ends' positions (also on a shape sublayer named "glow"); nothing
  // changes when an end is gone or no builder is set.
  void updatePath();
};

// Keeps the even-odd mask on the edges' container: its bounds, with a hole per node outline. A moved
// node appends its old outline (filling the hole again) and its new one; the path is compacted after
// more than max(256, 4 x nodes) moves.
class EdgeMaskUpdater {
 public:
  struct NodeState {
    QSizeF size;
    QPainterPath corePath;
    QPainterPath transformedPath;
  };

  EdgeMaskUpdater();

  void rebuild(Layer& container, const QRectF& bounds, const std::vector<NodeContainerLayer*>& nodes,
               LifeMapRenderer& renderer);
  void updatePositions(const std::vector<NodeContainerLayer*>& nodes);
  void clear(Layer& container);

  const std::shared_ptr<ShapeLayer>& maskLayer() const { return maskLayer_; }
  // The mask layer owns the path, so appending never copies it.
  const QPainterPath& maskPath() const { return maskLayer_->path; }
  const std::map<QString, NodeState>& nodeStates() const { return nodeStates_; }
  const QRectF& maskBounds() const { return maskBounds_; }
  long updateCount() const { return updateCount_; }

 private:
  static QPainterPath placed(const QPainterPath& core, const NodeContainerLayer& node, QSizeF size);
  void rebuildMaskPath();

  std::shared_ptr<ShapeLayer> maskLayer_;
  std::map<QString, NodeState> nodeStates_;
  QRectF maskBounds_;
  long updateCount_ = 0;
};

}  // namespace kivo::graphmode
