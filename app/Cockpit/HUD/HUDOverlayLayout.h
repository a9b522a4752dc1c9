#pragma once

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Environment/HUDSafeInsets.h"
#include "Widgets/Core/HUDState.h"

namespace kivo {

// Distance of every corner widget from the two edges it is pinned to, and the clearance added to
// the insets the corners report.
inline constexpr qreal kHUDCornerMargin = 20;

// Where a corner card of `cardSize` sits in a widget area of `area` (origin top-left, y downward).
QRectF hudCornerFrame(WidgetSlot slot, QSizeF cardSize, QSizeF area);

// The room the visible corners take, from their frames; a corner without a frame (hidden) stays 0 × 0.
struct HUDCornerFrames {
  std::optional<QRectF> topLeft, topRight, bottomLeft, bottomRight;
};
HUDSafeInsets hudSafeInsets(const HUDCornerFrames& frames, QSizeF area);

// The same for QML: the overlay places its cards and reports its insets through these.
class HUDOverlayLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // slot is the raw slot value ("topLeft", ...); an unknown slot gives an empty rectangle.
  Q_INVOKABLE QRectF cornerFrame(const QString& slot, qreal cardWidth, qreal cardHeight, qreal areaWidth,
                                 qreal areaHeight) const;
  // frames: four entries in slot order (topLeft, topRight, bottomLeft, bottomRight), each a rect
  // or null for a hidden corner.
  Q_INVOKABLE kivo::HUDSafeInsets safeInsets(const QVariantList& frames, qreal areaWidth, qreal areaHeight) const;
};

}  // namespace kivo
