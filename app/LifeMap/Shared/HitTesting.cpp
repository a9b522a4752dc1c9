#include "LifeMap/Shared/HitTesting.h"

namespace kivo::graphmode {

namespace {

// Draw order: position among the superlayer's sublayers, detached layers first (never drawn).
long drawRank(const Layer& layer) {
  auto index = layer.indexInSuperlayer();
  return index ? static_cast<long>(*index) : -1;
}

// The topmost layer of the map for which `holds` is true; the map's order breaks ties. Draw ranks
// are looked up only when more than one layer holds the point.
template <class Map, class Holds>
const typename Map::value_type* topmost(const Map& layers, Holds holds) {
  const typename Map::value_type* best = nullptr;
  long bestRank = 0;
  bool ranked = false;
  for (const auto& entry : layers) {
    const auto& layer = entry.second;
    if (!layer || layer->hidden || !holds(*layer)) continue;
    if (!best) {
      best = &entry;
      continue;
    }
    if (!ranked) {
      bestRank = drawRank(*best->second);
      ranked = true;
    }
    if (const long rank = drawRank(*layer); rank > bestRank) {
      best = &entry;
      bestRank = rank;
    }
  }
  return best;
}

}  // namespace

std::optional<LifeMapHit> LifeMapHitTesting::hitTest(QPointF point, const NodeLayerMap& nodeLayers,
                                                      const RegionLayerMap& regionLayers) {
  if (const auto* node = topmost(nodeLayers, [&](const Layer& l) { return l.frame().contains(point); }))
    return LifeMapHit{node->second->nodeType(), node->first};

  const auto* region = topmost(regionLayers, [&](const ShapeLayer& l) {
    if (l.path.isEmpty()) return false;
    QPainterPath path = l.path;
    path.setFillRule(Qt::WindingFill);
    return path.contains(point - l.position);
  });
  if (!region) return std::nullopt;
  const QString& key = region->first;
  const QString id = idOfKey(key);
  if (auto layer = nodeLayers.find(id); layer != nodeLayers.end() && layer->second)
    return LifeMapHit{layer->second->nodeType(), id};
  const auto colon = key.indexOf(QLatin1Char(':'));
  if (colon > 0) return LifeMapHit{nodeTypeFromRaw(key.left(colon)).value_or(LifeMapNodeType::action), id};
  return LifeMapHit{LifeMapNodeType::action, id};
}

}  // namespace kivo::graphmode
