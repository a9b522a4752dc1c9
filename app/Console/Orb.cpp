/*
 * Draws and animates a round button whose look is worked out at each paint from the time, a
 * listening amount and a hover amount. A change of listening gives the spring a new target; the
 * timer then calls frame, which measures the elapsed time and has advance move the spring and ask
 * for a repaint. updateTimer stops the timer once the spring rests at 0. The hover amount has its
 * own animation, which repaints without that timer.
 */
#include "Console/Orb.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <cmath>
#include <limits>
#include <numbers>

#include "Components/Glow.h"

namespace kivo::console {

// s and f are sines shifted into 0..1, the slow one repeating about every 2.9 s and the fast one
// about every 1.6 s. Terms multiplied by a fade the pulses in with listening: coreScale runs from
// 1 to 1.24 at a = 1 and stays 1 at a = 0.
OrbLook orbLook(double t, qreal a, qreal h) {
  const qreal s = (std::sin(2.2 * t) + 1) / 2;
  const qreal f = (std::sin(4 * t + std::numbers::pi / 3) + 1) / 2;
  OrbLook look;
  look.bodyStrokeOpacity = (0.6 + 0.3 * h) + (0.1 * s + 0.05) * a;
  look.bodyFillOpacity = (0.08 + 0.1 * h) + (0.05 * s + 0.05) * a;
  look.bodyGlowOpacity = (0.22 * s + 0.16) * a;
  look.bodyGlowRadius = 6 * s + 10;
  look.ringWidth = 6 - 1.2 * a;
  look.ringOpacity = (0.12 * f + 0.2) * a + 0.25;
  look.ringScale = 1 + 0.07 * a * s;
  look.rippleOpacity = ((1 - f) * 0.2 + 0.12) * a;
  look.rippleScale = 1 + 0.24 * a * f;
  look.coreScale = 1 + 0.24 * a * s;
  look.coreGlowOpacity = (0.2 * s + 0.25) * a;
  look.coreGlowRadius = (3 * s + 4) * a;
  return look;
}

double orbSeconds(const QDateTime& when) {
  static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
  return double(reference.msecsTo(when)) / 1000.0;
}

void ListeningSpring::reset(qreal value) {
  // The target moves too, otherwise atRest would be false and the spring would set off again.
  position_ = target_ = value;
  velocity_ = 0;
}

void ListeningSpring::step(double seconds) {
  constexpr double response = 0.45;
  constexpr double stiffness = (2 * std::numbers::pi / response) * (2 * std::numbers::pi / response);
  constexpr double damping = 4 * std::numbers::pi * 0.8 / response;
  // Small semi-implicit Euler steps: stable for this stiffness and independent of the frame rate.
  constexpr double maxStep = 1.0 / 240;
  while (seconds > 0) {
    const double dt = std::min(seconds, maxStep);
    // The pull grows with the distance from the target and the damping works against the speed. A
    // step of zero or negative length skips the loop.
    const double force = -stiffness * (position_ - target_) - damping * velocity_;
    velocity_ += force * dt;
    position_ += velocity_ * dt;
    seconds -= dt;
  }
  // Both must be small, as the spring may cross its target at speed. Without this landing atRest,
  // which compares exactly, could stay false and keep the frame timer running.
  if (std::abs(position_ - target_) < 1e-3 && std::abs(velocity_) < 1e-3) {
    position_ = target_;
    velocity_ = 0;
  }
}

}  // namespace kivo::console

namespace kivo {

CoreJewel::CoreJewel(QQuickItem* parent)
    : QQuickPaintedItem(parent), time_(std::numeric_limits<double>::quiet_NaN()) {
  setAntialiasing(true);
  // Qt Quick items get neither mouse buttons nor hover events until they ask for them.
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptHoverEvents(true);
  // Integer division gives 33, so the interval is 34 ms, nominally about 29 frames a second.
  timer_.setInterval(1000 / 30 + 1);
  connect(&timer_, &QTimer::timeout, this, &CoreJewel::frame);
  hoverFade_.setDuration(150);
  hoverFade_.setEasingCurve(QEasingCurve::OutQuad);
  connect(&hoverFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hover_ = value.toReal();
    update();
  });
}

void CoreJewel::componentComplete() {
  QQuickPaintedItem::componentComplete();
  // Shown while already listening: the listening look at once, no spring.
  spring_.reset(listening_ ? 1 : 0);
  // Must be set before updateTimer, which starts no frames for an incomplete item.
  completed_ = true;
  emit listeningAmountChanged();
  updateTimer();
}

void CoreJewel::setListening(bool listening) {
  if (listening_ == listening) return;
  listening_ = listening;
  if (!completed_) {
    spring_.reset(listening ? 1 : 0);
  } else {
    spring_.setTarget(listening ? 1 : 0);
    // Restarts the measurement so the first frame does not count the time spent idle.
    sinceFrame_.start();
  }
  emit isListeningChanged();
  // The new target alone makes atRest false, so the frames start even though the position is still
  // 0.
  updateTimer();
  update();
}

void CoreJewel::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  emit colorChanged();
  update();
}

void CoreJewel::setFrameSize(qreal size) {
  if (frameSize_ == size) return;
  frameSize_ = size;
  emit frameSizeChanged();
  update();
}

void CoreJewel::setTime(double seconds) {
  // NaN never equals itself, so setting it twice needs its own test to count as no change.
  if (time_ == seconds || (std::isnan(time_) && std::isnan(seconds))) return;
  time_ = seconds;
  emit timeChanged();
  update();
}

void CoreJewel::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  hoverFade_.stop();
  // Starts from the current amount, so a pointer that leaves half-way through the fade causes no
  // jump.
  hoverFade_.setStartValue(hover_);
  hoverFade_.setEndValue(hovered ? 1.0 : 0.0);
  hoverFade_.start();
  emit isHoveredChanged();
}

void CoreJewel::advance(double seconds) {
  const qreal before = spring_.position();
  spring_.step(seconds);
  if (spring_.position() != before) emit listeningAmountChanged();
  updateTimer();
  // Repaints even when the spring stood still, because the pulses go on while listening.
  update();
}

void CoreJewel::frame() {
  const double elapsed = sinceFrame_.isValid() ? sinceFrame_.restart() / 1000.0 : 0.0;
  if (!sinceFrame_.isValid()) sinceFrame_.start();
  // After a stall of 2 s the spring moves on by only 0.1 s, so the transition stays visible.
  advance(std::min(elapsed, 0.1));
}

void CoreJewel::updateTimer() {
  // Frames only while something moves: the spring, or the pulses of a listening orb.
  const bool run = completed_ && (spring_.position() > 0 || !spring_.atRest());
  if (run == timer_.isActive()) return;
  if (run) {
    sinceFrame_.start();
    timer_.start();
  } else {
    timer_.stop();
  }
  emit animatingChanged();
}

// Compares squared distances. At frameSize 72 the limit is 36² = 1296: a point 30 across and 20
// down gives 1300 and is outside, though within the square.
bool CoreJewel::contains(const QPointF& point) const {
  const QPointF centre(width() / 2, height() / 2);
  const QPointF d = point - centre;
  const qreal r = frameSize_ / 2;
  return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void CoreJewel::mousePressEvent(QMouseEvent* event) {
  if (!contains(event->position())) {
    // An ignored press is offered to the items underneath, and its release does not come here.
    event->ignore();
    return;
  }
  event->accept();
}

void CoreJewel::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // After an accepted press the release arrives even from outside the circle, so dragging off the
  // orb cancels the click.
  if (contains(event->position())) emit tapped();
}

void CoreJewel::hoverEnterEvent(QHoverEvent*) { setHovered(true); }
void CoreJewel::hoverLeaveEvent(QHoverEvent*) { setHovered(false); }

namespace {

QColor withOpacity(QColor color, qreal opacity) {
  // The clamp is needed: listening and hovered, the body stroke reaches 0.9 + 0.15 = 1.05.
  color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
  return color;
}

// A circle of `diameter` about `centre` with a border of `width` drawn inside its edge.
void strokeInside(QPainter* p, QPointF centre, qreal diameter, qreal width, const QColor& color) {
  // A pen is centred on its path, so the radius shrinks by half the width: diameter 72 and width 2
  // give 35, and the border covers 34 to 36.
  const qreal r = (diameter - width) / 2;
  if (r <= 0) return;
  p->setPen(QPen(color, width));
  p->setBrush(Qt::NoBrush);
  p->drawEllipse(centre, r, r);
}

void drawGlow(QPainter* p, const QPainterPath& shape, QPointF topLeft, const QColor& color, qreal radius,
              const QString& key) {
  if (color.alpha() == 0 || radius <= 0) return;
  // Radii are rounded to half pixels so a pulsing glow reuses a handful of cached images.
  const qreal r = std::round(radius * 2) / 2;
  const QImage image = glow::blurred(shape, color, r, key);
  const int reach = glow::extent(r);
  // The blurred image is larger than the shape by reach on each side, so it starts that much
  // further up and left.
  p->drawImage(topLeft - QPointF(reach, reach), image);
}

}  // namespace

void CoreJewel::paint(QPainter* p) {
  p->setRenderHint(QPainter::Antialiasing);
  const double t = std::isnan(time_) ? console::orbSeconds(QDateTime::currentDateTimeUtc()) : time_;
  const qreal a = spring_.position();
  const console::OrbLook look = console::orbLook(t, a, hover_);
  const QPointF c(width() / 2, height() / 2);
  const qreal d = frameSize_;

  // 1 body: glow, fill, border.
  if (look.bodyGlowOpacity > 0) {
    QPainterPath body;
    body.addEllipse(QRectF(0, 0, d, d));
    drawGlow(p, body, c - QPointF(d / 2, d / 2), withOpacity(color_, look.bodyGlowOpacity * 0.9),
             look.bodyGlowRadius, QStringLiteral("orb-body"));
  }
  p->setPen(Qt::NoPen);
  p->setBrush(withOpacity(color_, look.bodyFillOpacity));
  p->drawEllipse(c, d / 2, d / 2);
  strokeInside(p, c, d, 2, withOpacity(color_, look.bodyStrokeOpacity));

  // 2 ring and 3 ripple, scaled about the centre.
  const qreal unit = d / 72;
  // Sizes are given for a 72-point orb and scaled by unit: at frameSize 144 the ring's 52 becomes
  // 104.
  strokeInside(p, c, 52 * unit * look.ringScale, look.ringWidth * unit * look.ringScale,
               withOpacity(color_, look.ringOpacity));
  if (look.rippleOpacity > 0)
    strokeInside(p, c, 50 * unit * look.rippleScale, 1.6 * unit * look.rippleScale,
                 withOpacity(color_, look.rippleOpacity));

  // 4 core with its glow.
  const qreal core = 10 * unit * look.coreScale;
  // Skips the glow when idle, and also when the spring's overshoot makes the opacity negative.
  if (look.coreGlowOpacity > 0) {
    QPainterPath dot;
    dot.addEllipse(QRectF(0, 0, core, core));
    // The core's diameter pulses, so the key carries it in quarter pixels: 11.3 gives 45.
    drawGlow(p, dot, c - QPointF(core / 2, core / 2), withOpacity(color_, look.coreGlowOpacity),
             look.coreGlowRadius, QStringLiteral("orb-core%1").arg(std::round(core * 4)));
  }
  // strokeInside left its pen set, which would outline the core.
  p->setPen(Qt::NoPen);
  p->setBrush(color_);
  p->drawEllipse(c, core / 2, core / 2);
}

}  // namespace kivo
