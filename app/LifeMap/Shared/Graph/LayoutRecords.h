#pragma once
// The geometry records of the graph-mode LifeMap: node types and their position keys ("action:a1"),
// the position graph (roots at absolute points, children at offsets from their parent), regions,
// the layout result and the interface of a layout algorithm.
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "Services/Glue/Core/GraphRecords.h"

namespace kivo::graphmode {

enum class LifeMapNodeType { category, action, entity, event, condition, concept_, entry };

const std::array<LifeMapNodeType, 7>& allNodeTypes();
QString rawValue(LifeMapNodeType type);
// The type of an exact raw text (case matters); none for any other text.
std::optional<LifeMapNodeType> nodeTypeFromRaw(const QString& text);
// Each core node kind maps to the type of the same name; none maps to entry.
LifeMapNodeType nodeTypeFromKind(GlueService::NodeKind kind);
inline bool isEntry(LifeMapNodeType type) { return type == LifeMapNodeType::entry; }
// The raw value, ":" and the id (which may hold colons of its own).
QString positionKey(LifeMapNodeType type, const QString& id);
// The id part of a key: the text after the first colon; the whole key when that is empty.
QString idOfKey(const QString& key);

struct ChildPlacement {
  QString parent;
  QPointF offset;
  bool operator==(const ChildPlacement&) const = default;
};

// Positions by key. A copy is independent of the original. Children are also indexed by parent, so
// descendants and flattening walk only the children of each node, in key order.
//
// A chain of parents that loops or ends at a missing key gives no absolute position; walks stop at
// a key they have seen, so each descendant is listed once and nothing recurses.
class PositionGraph {
 public:
  const std::map<QString, QPointF>& roots() const { return roots_; }
  const std::map<QString, ChildPlacement>& children() const { return children_; }
  bool isEmpty() const { return roots_.empty() && children_.empty(); }

  void addRoot(const QString& key, QPointF point) { roots_[key] = point; }
  void addChild(const QString& key, const QString& parent, QPointF offset);
  std::optional<QPointF> absolutePosition(const QString& key) const;
  // Places the key at an absolute point: a root takes the point, a child with a placed parent takes
  // the offset to it; anything else is left as it is.
  void move(const QString& key, QPointF point);
  // Every key whose chain reaches a root, at its absolute point. A key that is also a child takes
  // the point from its parent, and so do its own children.
  std::unordered_map<QString, QPointF> flattenedPositions() const;
  // The keys below the key, depth first, each child before its own descendants, siblings in key
  // order; the key itself is never listed.
  std::vector<QString> descendants(const QString& key) const;

  bool operator==(const PositionGraph& other) const { return roots_ == other.roots_ && children_ == other.children_; }

 private:
  std::map<QString, QPointF> roots_;
  std::map<QString, ChildPlacement> children_;
  // Each parent's children with their offsets (the same as in children_), in key order.
  std::unordered_map<QString, std::map<QString, QPointF>> childrenByParent_;
};

struct Region {
  QString key;
  QPainterPath relativePath;  // relative to the parent node's position
  QString parentKey;
  double area = 0;
};

struct LayoutResult {
  PositionGraph positionGraph;
  std::map<QString, Region> regions;
};

class LifeMapLayoutAlgorithm {
 public:
  virtual ~LifeMapLayoutAlgorithm() = default;
  // A short name of the algorithm.
  virtual QString identifier() const = 0;
  // Whether the algorithm places the same data at the same points every run.
  virtual bool isDeterministic() const = 0;
  // Positions keyed by position key; each region's parent key is a position key.
  virtual LayoutResult layout(const GlueService::LifeMapData& data, const QRectF& canvasBounds) = 0;
};

}  // namespace kivo::graphmode
