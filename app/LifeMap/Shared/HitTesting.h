#pragma once
// Which graph node lies under a point of the graph-mode LifeMap: the topmost shown node layer whose
// frame holds it, else the topmost shown region whose outline holds it (its key names the node).
#include <QPointF>
#include <QString>
#include <optional>

#include "LifeMap/Shared/Graph/GraphLayers.h"

namespace kivo::graphmode {

struct LifeMapHit {
  LifeMapNodeType type = LifeMapNodeType::action;
  QString id;
  bool operator==(const LifeMapHit&) const = default;
};

namespace LifeMapHitTesting {
// `point` is in the coordinates of the layers' containers. Among overlapping layers the one drawn
// last wins (layers outside any tree rank below, then id order). A region key "type:id" names the
// node of that id (the registered node layer's type, else the type the key names, else action); a
// key without a colon names an action node whose id is the whole key.
std::optional<LifeMapHit> hitTest(QPointF point, const NodeLayerMap& nodeLayers, const RegionLayerMap& regionLayers);
}  // namespace LifeMapHitTesting

}  // namespace kivo::graphmode
