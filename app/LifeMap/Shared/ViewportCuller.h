#pragma once
// Hides the node and edge layers of the graph-mode LifeMap that lie outside the visible rectangle
// plus a margin, pausing their animations on the layer clock, and shows and resumes them when they
// come back.
#include <QRectF>
#include <QString>
#include <set>
#include <vector>

#include "LifeMap/Shared/Graph/GraphLayers.h"

namespace kivo::graphmode {

// Whether two rectangles meet, edges and zero-width rectangles (a straight edge's box) included.
bool rectsMeet(const QRectF& a, const QRectF& b);

// Stops a layer's clock at the current media time / starts it again from where it stopped.
void pauseLayer(Layer& layer);
void resumeLayer(Layer& layer);

class ViewportCuller {
 public:
  double bufferDistance = 100;

  const QRectF& viewport() const { return viewport_; }
  QRectF visibleRect() const;
  const std::set<QString>& visibleNodeIDs() const { return visibleNodeIDs_; }
  const std::set<QString>& visibleEdgeIDs() const { return visibleEdgeIDs_; }

  void updateViewport(const QRectF& viewport) { viewport_ = viewport; }
  bool isVisible(const QRectF& frame) const { return rectsMeet(frame, visibleRect()); }
  void updateVisibility(const std::vector<NodeContainerLayer*>& nodes, const std::vector<ShapeLayer*>& edges,
                        const QRectF& viewport);
  void updateNodeVisibility(const std::vector<NodeContainerLayer*>& nodes);
  // Edges are tested by their path's box (paths are drawn in the container's coordinates), else by
  // their frame; edges without a name are left alone.
  void updateEdgeVisibility(const std::vector<ShapeLayer*>& edges);
  void reset();

 private:
  QRectF viewport_;
  std::set<QString> visibleNodeIDs_;
  std::set<QString> visibleEdgeIDs_;
};

}  // namespace kivo::graphmode
