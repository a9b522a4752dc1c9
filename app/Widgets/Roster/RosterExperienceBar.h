#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "Components/ChangedField.h"

namespace kivo {

// A card's experience bar in one item: the chamfered track, the glow of the filled part and the
// filled part over it, as the cockpit's shapes and glow draw them. A roster card is made each time
// the bench scrolls one into view, and one painted item costs a fraction of three. The item reaches
// `margin` past the bar on every side, where the glow spreads: place it at (-margin, -margin).
class RosterExperienceBar : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal barWidth READ barWidth WRITE setBarWidth NOTIFY changed)
  Q_PROPERTY(qreal barHeight READ barHeight WRITE setBarHeight NOTIFY changed)
  Q_PROPERTY(qreal fillWidth READ fillWidth WRITE setFillWidth NOTIFY changed)
  Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY changed)
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
  Q_PROPERTY(QColor glowColor READ glowColor WRITE setGlowColor NOTIFY changed)
  Q_PROPERTY(int margin READ margin CONSTANT)

 public:
  explicit RosterExperienceBar(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  qreal barWidth() const { return barWidth_; }
  void setBarWidth(qreal width) { set(barWidth_, width); }
  qreal barHeight() const { return barHeight_; }
  void setBarHeight(qreal height) { set(barHeight_, height); }
  qreal fillWidth() const { return fillWidth_; }
  void setFillWidth(qreal width) { set(fillWidth_, width); }
  QColor trackColor() const { return track_; }
  void setTrackColor(const QColor& color) { set(track_, color); }
  QColor fillColor() const { return fill_; }
  void setFillColor(const QColor& color) { set(fill_, color); }
  QColor glowColor() const { return glow_; }
  void setGlowColor(const QColor& color) { set(glow_, color); }
  static int margin();

 signals:
  void changed();

 private:
  template <typename T>
  void set(T& field, const T& value) {
    if (setChangedField(this, field, value, &RosterExperienceBar::changed)) update();
  }

  qreal barWidth_ = 80;
  qreal barHeight_ = 4;
  qreal fillWidth_ = 0;
  QColor track_ = Qt::transparent;
  QColor fill_ = Qt::transparent;
  QColor glow_ = Qt::transparent;
};

}  // namespace kivo
