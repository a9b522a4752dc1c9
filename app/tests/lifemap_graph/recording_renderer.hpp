/*
 * Gives the graph tests known input and output in place of a real layout and look. The builders
 * make nodes and edges from bare ids, FixedLayout answers each request with a stored result, and
 * RecordingRenderer writes fixed colours and simple paths into the layers it is handed. Most of
 * its overrides first append a line to the shared calls list, so a test can read which were called
 * and in what order. The public size field drives node bounds, core shape and label placement
 * together, so change it before nodes are configured.
 */
#pragma once
// Test helpers of the graph-mode LifeMap: graph data builders, a fixed layout and a renderer that
// records every call and draws plain shapes (a filled core per node with its name, stroked edges,
// tinted regions), so a painted tree can be checked by eye.
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "LifeMap/Shared/Graph/GraphLayers.h"
#include "LifeMap/Shared/Graph/LayoutRecords.h"
#include "LifeMap/Shared/Graph/RenderMetadata.h"
#include "Services/Glue/Core/GraphRecords.h"

namespace kivo::graphmode::testing {

// An empty name falls back to the id, so the node always has the text it was given to show.
inline GlueService::Node node(GlueService::NodeKind kind, const std::string& id, const std::string& name = {}) {
  using K = GlueService::NodeKind;
  const std::string shown = name.empty() ? id : name;
  switch (kind) {
    case K::action: return GlueService::Node(GlueService::ActionNodePayload{id, shown, std::nullopt, std::nullopt, "", ""});
    case K::category: return GlueService::Node(GlueService::CategoryNodePayload{id, shown, std::nullopt, std::nullopt, std::nullopt, "", ""});
    case K::entity: return GlueService::Node(GlueService::EntityNodePayload{id, shown, std::nullopt, "", ""});
    case K::event: return GlueService::Node(GlueService::EventNodePayload{id, shown, std::nullopt, std::nullopt, "", ""});
    case K::condition: return GlueService::Node(GlueService::ConditionNodePayload{id, shown, std::nullopt, "", ""});
    case K::concept_: return GlueService::Node(GlueService::ConceptNodePayload{id, shown, std::nullopt, "", ""});
  }
  // Reached only by a value outside the listed kinds. The switch has no default, which lets
  // compilers warn when a kind is added without a case.
  return {};
}

// The ends are node ids such as "c" and "a1", not position keys such as "category:c".
inline GlueService::Edge hasEdge(const std::string& id, const std::string& from, const std::string& to) {
  return GlueService::Edge(GlueService::HasEdgePayload{id, from, to, "", ""});
}

// Hands out the graph it was given, counting calls.
class FixedLayout : public LifeMapLayoutAlgorithm {
 public:
  // The parameter hides the member of the same name, so the move takes from the argument and fills
  // the member.
  explicit FixedLayout(LayoutResult result = {}) : result(std::move(result)) {}
  QString identifier() const override { return QStringLiteral("fixed"); }
  bool isDeterministic() const override { return true; }
  // Both the data and the bounds are ignored. The result is returned as a copy, so moving nodes in
  // the returned graph leaves the stored one as it was for the next call.
  LayoutResult layout(const GlueService::LifeMapData&, const QRectF&) override {
    ++calls;
    return result;
  }
  LayoutResult result;
  int calls = 0;
};

class RecordingRenderer : public LifeMapRenderer {
 public:
  explicit RecordingRenderer(QString id = QStringLiteral("recording")) : id_(std::move(id)) {}

  // Grows for the renderer's whole life, since nothing here clears it.
  QStringList calls;
  QSizeF size{36, 36};

  QString identifier() const override { return id_; }

  void configureNodeLayer(NodeContainerLayer& layer, LifeMapNodeType type, const QString& id, const EntityStatus&,
                          const QString& displayName, const NodeRenderMetadata&) override {
    calls << QStringLiteral("node ") + id;
    layer.boundsSize = size;
    // Sublayers are fetched by name, so configuring the same node again updates its core and label
    // and does not stack new ones. The core is created first and therefore lies below the label.
    auto core = getOrCreateSublayer<ShapeLayer>(layer, QStringLiteral("core"));
    core->path = nodeCorePath(type, size, {});
    core->fillColor = type == LifeMapNodeType::category ? QColor(0x3b, 0x82, 0xf6) : QColor(0x10, 0xb9, 0x81);
    core->strokeColor = QColor(0x1f, 0x29, 0x37);
    core->lineWidth = 1.5;
    auto label = getOrCreateSublayer<TextLayer>(layer, QStringLiteral("label"));
    label->text = displayName;
    label->color = QColor(0x11, 0x18, 0x27);
    label->setFrame(QRectF(-22, size.height(), size.width() + 44, 14));
    // Runs after setFrame, which fixes the label's size and centre, and then replaces the centre.
    // For a 36 x 36 node the frame is 80 x 14 with its centre at (18, 43), and this line moves
    // that to (18, 44).
    label->position = QPointF(size.width() / 2, size.height() + 8);
  }
  QSizeF nodeSize(LifeMapNodeType, const EntityStatus&, const NodeRenderMetadata&) override {
    calls << QStringLiteral("size");
    return size;
  }
  // The outline starts at (0, 0), in the node layer's own coordinates, and fills the size passed
  // in, not the size field. It adds nothing to calls, so configuring a node leaves a single entry.
  QPainterPath nodeCorePath(LifeMapNodeType type, QSizeF s, const NodeRenderMetadata&) override {
    QPainterPath path;
    if (type == LifeMapNodeType::category)
      path.addRoundedRect(QRectF(QPointF(), s), 8, 8);
    else
      path.addEllipse(QRectF(QPointF(), s));
    return path;
  }
  void configureEdgeLayer(EdgeShapeLayer& layer, EdgeRenderType, const EdgeRenderMetadata&, QPointF from,
                          QPointF to) override {
    calls << QStringLiteral("edge ") + layer.name;
    layer.strokeColor = QColor(0x6b, 0x72, 0x80);
    layer.lineWidth = 2;
    QPainterPath path(from);
    path.lineTo(to);
    layer.path = path;
  }
  QPainterPath edgePath(EdgeRenderType, const EdgeRenderMetadata&, QPointF from, QPointF to) override {
    calls << QStringLiteral("edgePath");
    QPainterPath path(from);
    path.lineTo(to);
    return path;
  }
  void configureRegionLayer(ShapeLayer& layer, const Region& region, const QString& name,
                            const RegionRenderMetadata&) override {
    calls << QStringLiteral("region ") + name;
    // The path is relative to the region, so the layer's position has to be set by the caller.
    layer.path = region.relativePath;
    layer.fillColor = QColor(0xf5, 0x9e, 0x0b, 0x40);
    layer.strokeColor = QColor(0xd9, 0x77, 0x06);
  }
  void configureTetherLayer(EdgeShapeLayer& layer, QPointF from, QPointF to) override {
    calls << QStringLiteral("tether ") + layer.name;
    layer.strokeColor = QColor(0xa8, 0x55, 0xf7);
    // Uses the interface's default tether path, which this class does not override.
    layer.path = tetherPath(from, to, TetherType::entryToNode);
  }

 private:
  QString id_;
};

}  // namespace kivo::graphmode::testing
