#pragma once
// The vocabulary between the graph-mode layer runtime and a renderer: render hints of nodes, edges
// and regions, edge and tether types, the renderer interface, two animation factories and a stable
// text hash.
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "LifeMap/Shared/Graph/LayerModel.h"
#include "LifeMap/Shared/Graph/LayoutRecords.h"
#include "Models/EntityStatus.h"
#include "Services/Glue/Core/GraphRecords.h"

namespace kivo::graphmode {

struct NodeRenderMetadata {
  bool isCompact = false;
  bool isLarge = false;
  bool isHub = false;
  bool isBottleneck = false;
  bool isSelected = false;
  bool isHovered = false;
  std::optional<QColor> tintColor;
  std::optional<double> leverageScore;
  std::optional<GlueService::NodeKind> nodeKind;
  std::optional<QString> categoryColor;
  std::optional<QString> icon;
  std::optional<int64_t> phase;
  std::optional<QString> occursAt;
  std::optional<QString> nodeDescription;

  static NodeRenderMetadata defaultValue() { return {}; }
  bool operator==(const NodeRenderMetadata&) const = default;
};

enum class EdgeRenderType { has, about, needs, makes, forType, impacts, dynamic, linked };

// Exact, case-sensitive: "for" is forType; any text that names no label is linked.
EdgeRenderType edgeRenderTypeFromText(const QString& text);

struct EdgeRenderMetadata {
  bool isCritical = false;
  bool isAnimated = false;
  bool isHierarchical = false;
  double strength = 1.0;
  std::optional<EntityStatus> status;
  std::optional<QString> edgeId;
  std::optional<GlueService::EdgeLabel> label;
  std::optional<double> weight;
  std::optional<bool> met;
  std::optional<QString> edgeDescription;

  static EdgeRenderMetadata defaultValue() { return {}; }
  bool operator==(const EdgeRenderMetadata&) const = default;
};

struct RegionRenderMetadata {
  bool isActive = false;
  bool hasBlockedWork = false;
  int nodeCount = 0;

  static RegionRenderMetadata defaultValue() { return {}; }
  bool operator==(const RegionRenderMetadata&) const = default;
};

enum class TetherType { entryToNode };

class NodeContainerLayer;
class EdgeShapeLayer;

// Draws into layers the runtime creates and owns.
class LifeMapRenderer {
 public:
  virtual ~LifeMapRenderer() = default;
  // Tells the runtime whether the renderer changed between updates.
  virtual QString identifier() const = 0;
  virtual void configureNodeLayer(NodeContainerLayer& layer, LifeMapNodeType nodeType, const QString& id,
                                  const EntityStatus& status, const QString& displayName,
                                  const NodeRenderMetadata& metadata) = 0;
  virtual QSizeF nodeSize(LifeMapNodeType nodeType, const EntityStatus& status, const NodeRenderMetadata& metadata) = 0;
  virtual QPainterPath nodeCorePath(LifeMapNodeType nodeType, QSizeF size, const NodeRenderMetadata& metadata) = 0;
  // The node's outline in its own box, from the origin to the size. By default the status is not
  // consulted.
  virtual QPainterPath nodeCorePath(LifeMapNodeType nodeType, QSizeF size, const EntityStatus& status,
                                    const NodeRenderMetadata& metadata);
  virtual void configureEdgeLayer(EdgeShapeLayer& layer, EdgeRenderType edgeType, const EdgeRenderMetadata& metadata,
                                  QPointF from, QPointF to) = 0;
  virtual QPainterPath edgePath(EdgeRenderType edgeType, const EdgeRenderMetadata& metadata, QPointF from,
                                QPointF to) = 0;
  virtual void configureRegionLayer(ShapeLayer& layer, const Region& region, const QString& name,
                                    const RegionRenderMetadata& metadata) = 0;
  // Whether the renderer draws into the annotations layer (which the runtime keeps hidden).
  virtual bool drawsAnnotations() const { return false; }
  virtual void configureTetherLayer(EdgeShapeLayer& layer, QPointF from, QPointF to) = 0;
  // By default a straight line from `from` to `to`, two points even when they coincide.
  virtual QPainterPath tetherPath(QPointF from, QPointF to, TetherType tetherType);
};

// The first sublayer of the parent named `name` when it is a T; otherwise a new T with that name on
// top of the parent (a same-named layer of another class stays where it is).
template <class T>
std::shared_ptr<T> getOrCreateSublayer(Layer& parent, const QString& name) {
  for (const auto& sub : parent.sublayers()) {
    if (sub->name != name) continue;
    if (auto typed = std::dynamic_pointer_cast<T>(sub)) return typed;
    break;
  }
  auto made = std::make_shared<T>();
  made->name = name;
  parent.addSublayer(made);
  return made;
}

// 64-bit FNV-1a of the UTF-8 bytes: the same value in every run.
uint64_t stableHash(std::string_view utf8);
uint64_t stableHash(const QString& text);

namespace LifeMapAnimations {
inline const QString fadeInKey = QStringLiteral("fadeIn");
inline const QString dashPhaseKey = QStringLiteral("dashPhase");
// Opacity from 0 to 1, ease in and out, kept at its end.
LayerAnimation fadeIn(double duration = 0.25);
// The dash phase from 0 to the length in 2 s, linear, for ever.
LayerAnimation dashPhase(double length);
}  // namespace LifeMapAnimations

}  // namespace kivo::graphmode
