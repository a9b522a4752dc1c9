#include "LifeMap/Shared/Graph/RenderMetadata.h"

#include <limits>

namespace kivo::graphmode {

EdgeRenderType edgeRenderTypeFromText(const QString& text) {
  if (auto label = GlueService::edgeLabelFromRaw(text.toStdString())) return static_cast<EdgeRenderType>(*label);
  return EdgeRenderType::linked;
}

QPainterPath LifeMapRenderer::nodeCorePath(LifeMapNodeType nodeType, QSizeF size, const EntityStatus&,
                                           const NodeRenderMetadata& metadata) {
  return nodeCorePath(nodeType, size, metadata);
}

QPainterPath LifeMapRenderer::tetherPath(QPointF from, QPointF to, TetherType) {
  QPainterPath path(from);
  // QPainterPath drops a line to its current point, so the line is drawn elsewhere and then moved:
  // the path has its two points even when they coincide.
  path.lineTo(from + QPointF(1, 0));
  path.setElementPositionAt(1, to.x(), to.y());
  return path;
}

uint64_t stableHash(std::string_view utf8) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : utf8) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

uint64_t stableHash(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return stableHash(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

namespace LifeMapAnimations {

LayerAnimation fadeIn(double duration) {
  return {QStringLiteral("opacity"), 0, 1, duration, TimingFunction::easeInEaseOut, true, false, 0};
}

LayerAnimation dashPhase(double length) {
  return {QStringLiteral("lineDashPhase"), 0, length, 2.0, TimingFunction::linear, false, true,
          std::numeric_limits<double>::infinity()};
}

}  // namespace LifeMapAnimations

}  // namespace kivo::graphmode
