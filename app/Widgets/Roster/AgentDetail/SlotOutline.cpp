/*
 * Paints a chamfered panel with optional fill and optional solid or dashed line. Each setter
 * ignores an equal value and otherwise emits the shared `changed` signal, which the constructor
 * ties to a repaint.
 */
#include "Widgets/Roster/AgentDetail/SlotOutline.h"

#include <QPainter>
#include <QPen>

#include "Shapes/Shapes.h"

namespace kivo {

SlotOutline::SlotOutline(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // A painted item redraws its content only after `update()`, so a new setter has to emit
  // `changed` to become visible.
  connect(this, &SlotOutline::changed, this, [this] { update(); });
}

void SlotOutline::setChamfer(qreal value) {
  if (value == chamfer_) return;
  chamfer_ = value;
  emit changed();
}
void SlotOutline::setFillColor(const QColor& value) {
  if (value == fill_) return;
  fill_ = value;
  emit changed();
}
void SlotOutline::setStrokeColor(const QColor& value) {
  if (value == stroke_) return;
  stroke_ = value;
  emit changed();
}
void SlotOutline::setDash(qreal value) {
  if (value == dash_) return;
  dash_ = value;
  emit changed();
}

void SlotOutline::setGap(qreal value) {
  if (value == gap_) return;
  gap_ = value;
  emit changed();
}

QPainterPath SlotOutline::outline(const QRectF& rect, qreal chamfer) {
  return HUDPanelShape{chamfer, 0, HUDPanelShape::Sides::all()}.path(rect);
}

void SlotOutline::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  // The 1-point line is centred on an outline half a point inside, so all of it shows.
  const QPainterPath path = outline(QRectF(0, 0, width(), height()).adjusted(0.5, 0.5, -0.5, -0.5), chamfer_);
  if (fill_.alpha() > 0) painter->fillPath(path, fill_);
  if (stroke_.alpha() == 0) return;
  QPen pen(stroke_, 1);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  // Square or round caps would lengthen every dash by half the line width at both ends and narrow
  // the gaps.
  pen.setCapStyle(Qt::FlatCap);
  // A dash of 4 with gap 0 gives the pattern 4, 4; a dash of 0 leaves the line solid.
  if (dash_ > 0) pen.setDashPattern({dash_, gap_ > 0 ? gap_ : dash_});  // in units of the 1-point line width
  painter->strokePath(path, pen);
}

}  // namespace kivo
