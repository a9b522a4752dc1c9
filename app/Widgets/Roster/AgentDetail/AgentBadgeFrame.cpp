#include "Widgets/Roster/AgentDetail/AgentBadgeFrame.h"

#include <QPainter>
#include <QPen>

#include "Shapes/Shapes.h"

namespace kivo {

namespace {
constexpr qreal kOutlineWidth = 2;
constexpr qreal kCornerWidth = 1;
}  // namespace

AgentBadgeFrame::AgentBadgeFrame(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void AgentBadgeFrame::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF rect(0, 0, width(), height());
  // Both strokes stay inside the item: the outline's path is inset by half its width, the
  // bracket's rectangle by half of its own.
  if (outline_.alpha() > 0)
    painter->strokePath(HUDPanelShape{chamfer_}.inset(kOutlineWidth / 2).path(rect),
                        QPen(outline_, kOutlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  if (corner_.alpha() > 0) {
    const qreal half = kCornerWidth / 2;
    painter->strokePath(TechCorner{PanelCorner::topLeft, cornerSize_}.path(rect.adjusted(half, half, -half, -half)),
                        QPen(corner_, kCornerWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  }
}

}  // namespace kivo
