/*
 * Pure arithmetic on widget-area coordinates, with no state: one step places a card in its corner,
 * the other turns the placed frames back into the room each corner takes. The QML-facing methods
 * only translate slot names and variant lists, then hand over to the free functions.
 */
#include "Cockpit/HUD/HUDOverlayLayout.h"

namespace kivo {

// Nothing is clamped. A 200 × 100 card at bottomRight of a 1000 × 600 area gets x = 1000 - 20 -
// 200 = 780 and y = 600 - 20 - 100 = 480.
QRectF hudCornerFrame(WidgetSlot slot, QSizeF cardSize, QSizeF area) {
  const qreal m = kHUDCornerMargin, w = cardSize.width(), h = cardSize.height();
  const bool right = slot == WidgetSlot::topRight || slot == WidgetSlot::bottomRight;
  const bool bottom = slot == WidgetSlot::bottomLeft || slot == WidgetSlot::bottomRight;
  return {right ? area.width() - m - w : m, bottom ? area.height() - m - h : m, w, h};
}

// Each inset is measured from its own corner inward. A topRight frame with left 780 and bottom 120
// in a 1000-wide area gives 1000 - 780 + 20 = 240 by 120 + 20 = 140.
HUDSafeInsets hudSafeInsets(const HUDCornerFrames& frames, QSizeF area) {
  const qreal m = kHUDCornerMargin, W = area.width(), H = area.height();
  HUDSafeInsets insets = HUDSafeInsets::zero();
  if (const auto& f = frames.topLeft) insets.topLeft = {f->right() + m, f->bottom() + m};
  if (const auto& f = frames.topRight) insets.topRight = {W - f->left() + m, f->bottom() + m};
  if (const auto& f = frames.bottomLeft) insets.bottomLeft = {f->right() + m, H - f->top() + m};
  if (const auto& f = frames.bottomRight) insets.bottomRight = {W - f->left() + m, H - f->top() + m};
  return insets;
}

QRectF HUDOverlayLayout::cornerFrame(const QString& slot, qreal cardWidth, qreal cardHeight, qreal areaWidth,
                                     qreal areaHeight) const {
  const auto parsed = widgetSlotFromRawValue(slot);
  if (!parsed) return {};
  return hudCornerFrame(*parsed, {cardWidth, cardHeight}, {areaWidth, areaHeight});
}

HUDSafeInsets HUDOverlayLayout::safeInsets(const QVariantList& frames, qreal areaWidth, qreal areaHeight) const {
  auto frameAt = [&](int i) -> std::optional<QRectF> {
    // A list shorter than four is allowed: the absent entries count as hidden corners.
    if (i >= frames.size() || !frames[i].isValid() || frames[i].isNull()) return std::nullopt;
    if (!frames[i].canConvert<QRectF>()) return std::nullopt;
    return frames[i].toRectF();
  };
  return hudSafeInsets({frameAt(0), frameAt(1), frameAt(2), frameAt(3)}, {areaWidth, areaHeight});
}

}  // namespace kivo
