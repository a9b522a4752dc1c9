#pragma once
// Pushes overlapping node layers of the graph-mode LifeMap apart, finding candidate pairs through a
// uniform grid of node frames. Everything runs in id order, so the same scene gives the same
// positions every run.
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "LifeMap/Shared/Graph/GraphLayers.h"

namespace kivo::graphmode {

class SpatialHashIndex {
 public:
  struct Cell {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const Cell&) const = default;
  };
  struct CellHash {
    size_t operator()(const Cell& c) const noexcept {
      return std::hash<int64_t>()(c.x) * 1000003u ^ std::hash<int64_t>()(c.y);
    }
  };
  // Frames covering more cells than this are not indexed (a query with one finds nothing).
  static constexpr int64_t kMaxCellsPerFrame = 4096;

  explicit SpatialHashIndex(double cellSize);

  double cellSize() const { return cellSize_; }
  // A given size (at least 1) replaces the current one; the index is emptied and refilled.
  void rebuild(std::optional<double> cellSize, const std::map<QString, QRectF>& framesById);
  void updateNode(const QString& id, const QRectF& frame);
  void removeNode(const QString& id);
  // The ids of every cell the frame covers, in id order, each once; not filtered by exact
  // intersection.
  std::vector<QString> query(const QRectF& frame) const;
  std::optional<QRectF> frame(const QString& id) const;

  // The cells of a frame, x outer and y inner; none for a frame with a non-finite edge, cell
  // coordinates beyond 64 bits or more than kMaxCellsPerFrame cells.
  std::vector<Cell> cellsForFrame(const QRectF& frame) const;
  size_t cellCount() const { return cells_.size(); }

 private:
  void insert(const QString& id, const QRectF& frame);

  double cellSize_;
  // A cell's ids, unordered (a handful each); queries sort what they gather.
  std::unordered_map<Cell, std::vector<QString>, CellHash> cells_;
  std::unordered_map<QString, std::vector<Cell>> nodeCells_;
  std::unordered_map<QString, QRectF> nodeFrames_;
};

class CollisionResolver {
 public:
  using PositionCallback = std::function<void(const QString& positionKey, QPointF point)>;
  static constexpr double kPadding = 4;
  static constexpr int kMaxPasses = 6;

  explicit CollisionResolver(double cellSize = 120) : index_(cellSize) {}

  SpatialHashIndex& index() { return index_; }
  // The index holds the layers' frames (hidden ones too), with cells of the largest side plus 8,
  // at least 40.
  void rebuildIndex(const std::vector<NodeContainerLayer*>& layers);
  void updateIndex(const std::set<QString>& ids, const NodeLayerMap& nodeLayers, const std::set<QString>& scopeVisible);
  // Returns the ids it moved. With allVisible each pair is handled once, from its smaller id.
  std::set<QString> resolveNodeCollisions(const std::set<QString>& ids, bool allVisible, const NodeLayerMap& nodeLayers,
                                          const std::set<QString>& scopeVisible, const PositionCallback& update);
  void reset() { index_.rebuild(std::nullopt, {}); }

  // The node's frame: its bounds size centred on its position.
  static QRectF frameOf(const Layer& layer) { return layer.frame(); }

 private:
  static void separate(NodeContainerLayer& a, NodeContainerLayer& b, double padding, const PositionCallback& update);

  SpatialHashIndex index_;
};

}  // namespace kivo::graphmode
