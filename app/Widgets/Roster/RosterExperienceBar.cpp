#include "Widgets/Roster/RosterExperienceBar.h"

#include <QPainter>
#include <QPainterPath>

#include "Components/Glow.h"
#include "Shapes/Shapes.h"

namespace kivo {

namespace {
// The bar's corners and its glow's blur, as the card drew them with a CockpitShape and a Glow.
constexpr qreal kChamfer = 2;
constexpr qreal kGlowRadius = 2;
}  // namespace

RosterExperienceBar::RosterExperienceBar(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

int RosterExperienceBar::margin() { return glow::extent(kGlowRadius); }

void RosterExperienceBar::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  const qreal m = margin();
  const HUDPanelShape shape{kChamfer};
  if (track_.alpha() > 0 && barWidth_ > 0 && barHeight_ > 0)
    painter->fillPath(shape.path(QRectF(m, m, barWidth_, barHeight_)), track_);
  if (fillWidth_ <= 0 || barHeight_ <= 0) return;
  if (glow_.alpha() > 0) {
    // The same blurred rectangle, under the same cache key, as a Glow item of the fill's size.
    QPainterPath rect;
    rect.addRoundedRect(QRectF(0, 0, fillWidth_, barHeight_), 0, 0);
    painter->drawImage(QPointF(0, 0), glow::blurred(rect, glow_, kGlowRadius, QStringLiteral("item0/0")));
  }
  if (fill_.alpha() > 0) painter->fillPath(shape.path(QRectF(m, m, fillWidth_, barHeight_)), fill_);
}

}  // namespace kivo
