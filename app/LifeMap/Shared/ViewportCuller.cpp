/*
 * Tests layer boxes against the stored viewport widened by a margin, and sets hidden flags and
 * clocks to match. Both passes read that viewport, so it must be set before either runs alone.
 * Nodes have their sublayers paused, edges are paused themselves.
 */
#include "LifeMap/Shared/ViewportCuller.h"

#include <algorithm>

namespace kivo::graphmode {

bool rectsMeet(const QRectF& a, const QRectF& b) {
  // Closed comparisons keep flat boxes: a vertical line at x 50 gives 50 <= 50 and meets.
  const QRectF x = a.normalized(), y = b.normalized();
  return std::max(x.left(), y.left()) <= std::min(x.right(), y.right()) &&
         std::max(x.top(), y.top()) <= std::min(x.bottom(), y.bottom());
}

void pauseLayer(Layer& layer) {
  const double paused = layer.localTime(MediaClock::now());
  layer.speed = 0;
  layer.timeOffset = paused;
}

void resumeLayer(Layer& layer) {
  const double paused = layer.timeOffset;
  layer.speed = 1;
  layer.timeOffset = 0;
  // The old begin time must be cleared before the clock is read. Paused at 12 and resumed at 50,
  // the layer begins at 38 and reads 13 at 51.
  layer.beginTime = 0;
  layer.beginTime = layer.localTime(MediaClock::now()) - paused;
}

QRectF ViewportCuller::visibleRect() const {
  return viewport_.adjusted(-bufferDistance, -bufferDistance, bufferDistance, bufferDistance);
}

void ViewportCuller::updateVisibility(const std::vector<NodeContainerLayer*>& nodes,
                                      const std::vector<ShapeLayer*>& edges, const QRectF& viewport) {
  updateViewport(viewport);
  LayerTransaction transaction;
  updateNodeVisibility(nodes);
  updateEdgeVisibility(edges);
}

void ViewportCuller::updateNodeVisibility(const std::vector<NodeContainerLayer*>& nodes) {
  std::set<QString> visible;
  const QRectF area = visibleRect();
  for (auto* node : nodes) {
    if (rectsMeet(node->frame(), area)) {
      visible.insert(node->entityId());
      if (!node->hidden) continue;
      node->hidden = false;
      for (const auto& sub : node->sublayers())
        if (sub->speed == 0) resumeLayer(*sub);
    } else if (!node->hidden) {
      node->hidden = true;
      for (const auto& sub : node->sublayers())
        if (sub->speed != 0) pauseLayer(*sub);
    }
  }
  visibleNodeIDs_ = std::move(visible);
}

void ViewportCuller::updateEdgeVisibility(const std::vector<ShapeLayer*>& edges) {
  std::set<QString> visible;
  const QRectF area = visibleRect();
  for (auto* edge : edges) {
    if (edge->name.isEmpty()) continue;
    const QRectF box = edge->path.isEmpty() ? edge->frame() : edge->path.boundingRect();
    if (rectsMeet(box, area)) {
      visible.insert(edge->name);
      edge->hidden = false;
      // Resuming a running layer would take its zero offset as the pause time and restart its
      // clock, hence the speed test.
      if (edge->speed == 0) resumeLayer(*edge);
    } else {
      edge->hidden = true;
      if (edge->speed != 0) pauseLayer(*edge);
    }
  }
  visibleEdgeIDs_ = std::move(visible);
}

// Layers stay as hidden or paused as they were; only the records are dropped.
void ViewportCuller::reset() {
  visibleNodeIDs_.clear();
  visibleEdgeIDs_.clear();
  viewport_ = QRectF();
}

}  // namespace kivo::graphmode
