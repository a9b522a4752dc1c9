/*
 * Paints the track and then the three shares over it from left to right, with widths taken from
 * `actions::progressWidths`.
 */
#include "Widgets/Actions/ClusterProgressBar.h"

#include <QPainter>
#include <QPainterPath>

#include "Widgets/Actions/ActionsViews.h"

namespace kivo {

ClusterProgressBar::ClusterProgressBar(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The properties share this one signal, so a change to any count or colour schedules a repaint.
  connect(this, &ClusterProgressBar::changed, this, [this] { update(); });
}

void ClusterProgressBar::paint(QPainter* painter) {
  const QRectF bounds(0, 0, width(), height());
  QPainterPath rounded;
  rounded.addRoundedRect(bounds, 3, 3);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setClipPath(rounded);
  painter->fillRect(bounds, track_);
  const auto widths = actions::progressWidths(completed_, inProgress_, notStarted_, width());
  const QColor colors[] = {completedColor_, inProgressColor_, notStartedColor_};
  double x = 0;
  for (int i = 0; i < 3; ++i) {
    // When the counts are all zero the widths are too, and only the track shows.
    painter->fillRect(QRectF(x, 0, widths[i], height()), colors[i]);
    x += widths[i];
  }
}

}  // namespace kivo
