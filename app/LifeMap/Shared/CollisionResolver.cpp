/*
 * Keeps a grid of node frames and uses it to find and separate nodes that lie too close together.
 * SpatialHashIndex stores each id under the cells its frame covers, along with the reverse list
 * needed to take it out again. CollisionResolver asks the index for neighbours, checks them
 * exactly, moves both layers and writes their new frames back before going on. The index must
 * match the layers before resolveNodeCollisions runs, so callers use rebuildIndex or updateIndex
 * first.
 */
#include "LifeMap/Shared/CollisionResolver.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace kivo::graphmode {

namespace {

// Whether a floored cell coordinate fits a signed 64-bit integer (2^63 itself does not).
bool fitsInt64(double v) { return std::isfinite(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0; }

// Gives null for an id that is unknown, has no layer, is hidden or lies outside the scope. A
// non-null result therefore also means that nodeLayers.at(id) can be dereferenced.
const NodeContainerLayer* shownInScope(const QString& id, const NodeLayerMap& nodeLayers,
                                       const std::set<QString>& scopeVisible) {
  auto it = nodeLayers.find(id);
  if (it == nodeLayers.end() || !it->second || it->second->hidden || !scopeVisible.contains(it->second->entityId()))
    return nullptr;
  return it->second.get();
}

}  // namespace

SpatialHashIndex::SpatialHashIndex(double cellSize) : cellSize_(std::max(cellSize, 1.0)) {}

// Without a size the current one is kept, which is how reset() empties the index.
void SpatialHashIndex::rebuild(std::optional<double> cellSize, const std::map<QString, QRectF>& framesById) {
  if (cellSize) cellSize_ = std::max(*cellSize, 1.0);
  cells_.clear();
  nodeCells_.clear();
  nodeFrames_.clear();
  for (const auto& [id, frame] : framesById) insert(id, frame);
}

// With cells of 100, a frame from x = -10 to 150 and y = 0 to 80 covers columns -1, 0 and 1 of row
// 0. Flooring, unlike truncation, keeps -10 out of column 0. Right and bottom edges count as
// covered, so a frame ending exactly at 200 also takes column 2.
std::vector<SpatialHashIndex::Cell> SpatialHashIndex::cellsForFrame(const QRectF& rect) const {
  // The negated test also catches NaN, which std::max(cellSize, 1.0) lets through.
  if (!(cellSize_ > 0)) return {};
  const QRectF r = rect.normalized();
  const double fx0 = std::floor(r.left() / cellSize_), fx1 = std::floor(r.right() / cellSize_);
  const double fy0 = std::floor(r.top() / cellSize_), fy1 = std::floor(r.bottom() / cellSize_);
  // Converting a double outside the int64_t range is undefined behaviour, so this must come before
  // the casts.
  if (!fitsInt64(fx0) || !fitsInt64(fx1) || !fitsInt64(fy0) || !fitsInt64(fy1)) return {};
  // The span is checked in floating point first, so no integer subtraction can overflow.
  const double columns = fx1 - fx0 + 1, rows = fy1 - fy0 + 1;
  if (columns * rows > static_cast<double>(kMaxCellsPerFrame)) return {};
  const auto x0 = static_cast<int64_t>(fx0), x1 = static_cast<int64_t>(fx1);
  const auto y0 = static_cast<int64_t>(fy0), y1 = static_cast<int64_t>(fy1);
  std::vector<Cell> out;
  out.reserve(static_cast<size_t>(columns * rows));
  for (int64_t x = x0; x <= x1; ++x)
    for (int64_t y = y0; y <= y1; ++y) out.push_back({x, y});
  return out;
}

// A frame without cells is stored in none of the three maps. Cells from an earlier frame of the
// same id are not cleared here, which is why updateNode removes first.
void SpatialHashIndex::insert(const QString& id, const QRectF& frame) {
  auto cells = cellsForFrame(frame);
  if (cells.empty()) return;
  for (const auto& cell : cells) {
    auto& ids = cells_[cell];
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  nodeCells_[id] = std::move(cells);
  nodeFrames_[id] = frame;
}

void SpatialHashIndex::updateNode(const QString& id, const QRectF& frame) {
  removeNode(id);
  insert(id, frame);
}

void SpatialHashIndex::removeNode(const QString& id) {
  auto it = nodeCells_.find(id);
  if (it != nodeCells_.end()) {
    for (const auto& cell : it->second) {
      auto c = cells_.find(cell);
      if (c == cells_.end()) continue;
      std::erase(c->second, id);
      // Dropping emptied cells keeps the map from growing as nodes wander over the plane.
      if (c->second.empty()) cells_.erase(c);
    }
    nodeCells_.erase(it);
  }
  nodeFrames_.erase(id);
}

std::vector<QString> SpatialHashIndex::query(const QRectF& frame) const {
  std::vector<QString> out;
  for (const auto& cell : cellsForFrame(frame)) {
    auto c = cells_.find(cell);
    if (c != cells_.end()) out.insert(out.end(), c->second.begin(), c->second.end());
  }
  // A node spanning several of the queried cells was gathered once for each; sorting brings the
  // copies together for unique and fixes the order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<QRectF> SpatialHashIndex::frame(const QString& id) const {
  auto it = nodeFrames_.find(id);
  if (it == nodeFrames_.end()) return std::nullopt;
  return it->second;
}

void CollisionResolver::rebuildIndex(const std::vector<NodeContainerLayer*>& layers) {
  if (layers.empty()) {
    reset();
    return;
  }
  double largest = 0;
  std::map<QString, QRectF> frames;
  for (auto* layer : layers) {
    largest = std::max({largest, layer->boundsSize.width(), layer->boundsSize.height()});
    frames[layer->entityId()] = frameOf(*layer);
  }
  // A cell is larger than the largest side, so an indexed frame touches at most two columns and
  // two rows. A largest side of 100 gives cells of 108, and one of 20 gives 40.
  index_.rebuild(std::max(largest + 8, 40.0), frames);
}

// An id that is no longer shown leaves the index, so it stops turning up as a neighbour.
void CollisionResolver::updateIndex(const std::set<QString>& ids, const NodeLayerMap& nodeLayers,
                                    const std::set<QString>& scopeVisible) {
  for (const auto& id : ids) {
    if (const auto* layer = shownInScope(id, nodeLayers, scopeVisible))
      index_.updateNode(id, frameOf(*layer));
    else
      index_.removeNode(id);
  }
}

// Moving a pair can create new overlaps, so the nodes moved in one pass are examined again in the
// next. It ends when a pass moves nothing or after kMaxPasses, so a crowded scene may still hold
// overlaps.
std::set<QString> CollisionResolver::resolveNodeCollisions(const std::set<QString>& ids, bool allVisible,
                                                           const NodeLayerMap& nodeLayers,
                                                           const std::set<QString>& scopeVisible,
                                                           const PositionCallback& update) {
  std::set<QString> moved;
  std::set<QString> pass = ids;
  for (int round = 0; round < kMaxPasses && !pass.empty(); ++round) {
    std::set<QString> next;
    for (const auto& id : pass) {
      if (!shownInScope(id, nodeLayers, scopeVisible)) continue;
      auto& a = *nodeLayers.at(id);
      const QRectF padded = frameOf(a).adjusted(-kPadding, -kPadding, kPadding, kPadding);
      // query returns its own list, so the index can be updated inside this loop.
      for (const auto& other : index_.query(padded)) {
        if (other == id || (allVisible && !(id < other))) continue;
        if (!shownInScope(other, nodeLayers, scopeVisible)) continue;
        auto& b = *nodeLayers.at(other);
        // Sharing a cell is only a hint. Both frames are grown by kPadding, so a pair counts as
        // colliding while the gap between them is under 8.
        if (!frameOf(b).adjusted(-kPadding, -kPadding, kPadding, kPadding).intersects(padded)) continue;
        separate(a, b, kPadding, update);
        // Later queries in the same pass must see where the two nodes are now.
        index_.updateNode(id, frameOf(a));
        index_.updateNode(other, frameOf(b));
        moved.insert(id);
        moved.insert(other);
        next.insert(id);
        next.insert(other);
      }
    }
    pass = std::move(next);
  }
  return moved;
}

void CollisionResolver::separate(NodeContainerLayer& a, NodeContainerLayer& b, double padding,
                                 const PositionCallback& update) {
  const QPointF delta = b.position - a.position;
  const double length = std::hypot(delta.x(), delta.y());
  // Nodes with the same centre have no direction between them, and dividing by a length near zero
  // would blow up; they part along x.
  const QPointF direction = length < 0.001 ? QPointF(1, 0) : delta / length;
  const QRectF fa = frameOf(a), fb = frameOf(b);
  const double overlapX = std::min(fa.right(), fb.right()) - std::max(fa.left(), fb.left());
  const double overlapY = std::min(fa.bottom(), fb.bottom()) - std::max(fa.top(), fb.top());
  // The smaller overlap of the unpadded frames sets the distance, shared by both nodes. Overlaps
  // of 10 and 30 with padding 4 give (10 + 4) * 0.5 + 1 = 8 for each, 16 together.
  const double push = (std::min(overlapX, overlapY) + padding) * 0.5 + 1;
  a.position -= direction * push;
  b.position += direction * push;
  // The layers have already moved; the callback lets the caller record the same points under its
  // position keys.
  if (update) {
    update(positionKey(a.nodeType(), a.entityId()), a.position);
    update(positionKey(b.nodeType(), b.entityId()), b.position);
  }
}

}  // namespace kivo::graphmode
