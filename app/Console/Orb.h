#pragma once

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace kivo::console {

// The orb's look at one moment: opacities, widths and scales of its four layers, all in the accent
// colour. Everything follows from the time t (seconds), the listening amount a (0 idle, 1 listening)
// and the hover amount h (0 away, 1 with the pointer over the orb, in between while it fades); at
// a = 0 the look does not depend on t.
struct OrbLook {
  qreal bodyStrokeOpacity = 0;
  qreal bodyFillOpacity = 0;
  qreal bodyGlowOpacity = 0;
  qreal bodyGlowRadius = 0;
  qreal ringWidth = 0;
  qreal ringOpacity = 0;
  qreal ringScale = 1;
  qreal rippleOpacity = 0;
  qreal rippleScale = 1;
  qreal coreScale = 1;
  qreal coreGlowOpacity = 0;
  qreal coreGlowRadius = 0;
};

OrbLook orbLook(double t, qreal amount, qreal hover);

// Seconds since 1 January 2001, UTC: the clock the orb's pulses run on.
double orbSeconds(const QDateTime& when);

// The listening amount's spring: unit mass, stiffness (2π / 0.45)², damping 4π · 0.8 / 0.45 (a
// response of 0.45 s at damping fraction 0.8). A new target keeps the current position and speed,
// so a reversal half-way turns smoothly.
class ListeningSpring {
 public:
  void setTarget(qreal target) { target_ = target; }
  // Jumps to `value` at rest.
  void reset(qreal value);
  // Advances by `seconds`; at rest close to the target it lands on it exactly.
  void step(double seconds);
  qreal position() const { return position_; }
  qreal velocity() const { return velocity_; }
  qreal target() const { return target_; }
  bool atRest() const { return position_ == target_ && velocity_ == 0; }

 private:
  qreal position_ = 0;
  qreal velocity_ = 0;
  qreal target_ = 0;
};

}  // namespace kivo::console

namespace kivo {

// The orb at the left of the console. It draws into the `frameSize` square at the item's centre; the
// item is larger by the glows' reach so they are not cut off. Only the circle inscribed in that square
// takes clicks (`tapped`). While `listeningAmount` is above 0 it redraws at most 30 times a second on
// the clock of orbSeconds (or at the fixed `time`, when one is set, for still images); idle, every
// frame would be the same, so it draws once.
class CoreJewel : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isListening READ isListening WRITE setListening NOTIFY isListeningChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(qreal frameSize READ frameSize WRITE setFrameSize NOTIFY frameSizeChanged)
  Q_PROPERTY(bool isHovered READ isHovered NOTIFY isHoveredChanged)
  Q_PROPERTY(qreal listeningAmount READ listeningAmount NOTIFY listeningAmountChanged)
  Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)
  Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)

 public:
  explicit CoreJewel(QQuickItem* parent = nullptr);

  bool isListening() const { return listening_; }
  void setListening(bool listening);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  qreal frameSize() const { return frameSize_; }
  void setFrameSize(qreal size);
  bool isHovered() const { return hovered_; }
  qreal listeningAmount() const { return spring_.position(); }
  // NaN (the default) runs on the clock.
  double time() const { return time_; }
  void setTime(double seconds);
  bool animating() const { return timer_.isActive(); }

  // Advances the spring by `seconds` as frames would (tests step it by hand).
  Q_INVOKABLE void advance(double seconds);
  void setHovered(bool hovered);

  bool contains(const QPointF& point) const override;
  void paint(QPainter* painter) override;

 signals:
  void isListeningChanged();
  void colorChanged();
  void frameSizeChanged();
  void isHoveredChanged();
  void listeningAmountChanged();
  void timeChanged();
  void animatingChanged();
  void tapped();

 protected:
  void componentComplete() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private:
  void frame();
  void updateTimer();

  bool listening_ = false;
  bool completed_ = false;
  bool hovered_ = false;
  QColor color_ = QColor(0x5e, 0xd6, 0xc8);
  qreal frameSize_ = 72;
  double time_;
  console::ListeningSpring spring_;
  QTimer timer_;
  QElapsedTimer sinceFrame_;
  // The hover fades in and out over 0.15 s, ease-out.
  QVariantAnimation hoverFade_;
  qreal hover_ = 0;
};

}  // namespace kivo
