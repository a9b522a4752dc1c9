/*
 * Checks the orb in three layers: the look computed from time, listening amount and hover, the
 * spring that moves the listening amount between 0 and 1, and the CoreJewel item that uses them.
 * Time is passed in or stepped by hand, so the results do not depend on a running clock. The item
 * is tested without a window or a QML engine, so the test itself makes the calls and sends the
 * mouse events that those would deliver.
 */
#include <QDateTime>
#include <QQmlParserStatus>
#include <QMouseEvent>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>

#include "Console/Orb.h"

namespace {

using kivo::console::ListeningSpring;
using kivo::console::orbLook;

TEST(Orb, IdleLookIsSteady) {
  // With a listening amount of 0 the time must have no effect; hover changes just the body's
  // stroke and fill.
  for (double t : {0.0, 1.3, 12345.678}) {
    for (bool hovered : {false, true}) {
      const auto look = orbLook(t, 0, hovered ? 1 : 0);
      EXPECT_DOUBLE_EQ(look.ringWidth, 6);
      EXPECT_DOUBLE_EQ(look.ringOpacity, 0.25);
      EXPECT_DOUBLE_EQ(look.rippleOpacity, 0);
      EXPECT_DOUBLE_EQ(look.bodyGlowOpacity, 0);
      EXPECT_DOUBLE_EQ(look.coreGlowOpacity, 0);
      EXPECT_DOUBLE_EQ(look.coreScale, 1);
      EXPECT_DOUBLE_EQ(look.bodyStrokeOpacity, hovered ? 0.9 : 0.6);
      EXPECT_DOUBLE_EQ(look.bodyFillOpacity, hovered ? 0.18 : 0.08);
    }
  }
}

TEST(Orb, ListeningLookPulses) {
  double low = 1, high = 0;
  // Samples 20 seconds in steps of 0.01. A sample may fall just beside a peak, hence the looser
  // tolerance on the extremes below.
  for (int i = 0; i < 2000; ++i) {
    const auto look = orbLook(i * 0.01, 1, 0);
    EXPECT_DOUBLE_EQ(look.ringWidth, 4.8);
    low = std::min(low, look.ringOpacity);
    high = std::max(high, look.ringOpacity);
    EXPECT_GE(look.bodyGlowOpacity, 0.16 - 1e-12);
    EXPECT_LE(look.bodyGlowOpacity, 0.38 + 1e-12);
  }
  EXPECT_NEAR(low, 0.45, 1e-4);
  EXPECT_NEAR(high, 0.57, 1e-4);
  // t = 0: s = 1/2, f = (sin(π/3) + 1) / 2.
  const auto look = orbLook(0, 1, 0);
  // f is about 0.933, so the ripple opacity comes to 0.067 * 0.2 + 0.12, about 0.133.
  const double f = (std::sin(M_PI / 3) + 1) / 2;
  EXPECT_DOUBLE_EQ(look.bodyStrokeOpacity, 0.6 + 0.1);
  EXPECT_DOUBLE_EQ(look.rippleOpacity, (1 - f) * 0.2 + 0.12);
  EXPECT_DOUBLE_EQ(look.coreGlowRadius, 5.5);
}

TEST(Orb, SecondsSince2001) {
  // The zone is given as UTC because local time would shift the result; the half second must
  // survive.
  EXPECT_DOUBLE_EQ(kivo::console::orbSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), QTimeZone::utc())),
                   1.5);
  EXPECT_DOUBLE_EQ(kivo::console::orbSeconds(QDateTime::fromSecsSinceEpoch(978307200, QTimeZone::utc())), 0);
}

TEST(Orb, SpringReversalKeepsPositionAndSpeed) {
  ListeningSpring spring;
  spring.setTarget(1);
  for (int i = 0; i < 4; ++i) spring.step(1.0 / 30);
  const double x = spring.position();
  const double v = spring.velocity();
  EXPECT_GT(x, 0.2);
  EXPECT_LT(x, 0.9);
  EXPECT_GT(v, 0);
  // A new target must leave position and speed alone, or the orb would visibly jump when toggled
  // midway.
  spring.setTarget(0);
  EXPECT_EQ(spring.position(), x);
  EXPECT_EQ(spring.velocity(), v);
  spring.step(0.002);
  EXPECT_GT(spring.position(), x) << "still moving up for a moment: no jump";
  // The spring already pulls back, so it rises less than it would at constant speed.
  EXPECT_LT(spring.position(), x + v * 0.002 + 1e-9);
  for (int i = 0; i < 120; ++i) spring.step(1.0 / 30);
  EXPECT_TRUE(spring.atRest());
  // Exact equality holds because the spring lands on its target when it comes to rest.
  EXPECT_EQ(spring.position(), 0);
}

TEST(Orb, SpringSettlesWithLittleOvershoot) {
  ListeningSpring spring;
  spring.setTarget(1);
  double peak = 0;
  int frames = 0;
  // The limit of 300 frames, ten seconds, ends the loop if the spring never settles.
  while (!spring.atRest() && frames < 300) {
    spring.step(1.0 / 30);
    peak = std::max(peak, double(spring.position()));
    ++frames;
  }
  EXPECT_TRUE(spring.atRest());
  EXPECT_LT(peak, 1.02) << "damping fraction 0.8 overshoots by about 1.5%";
  EXPECT_GT(peak, 1.0);
  EXPECT_LT(frames, 45);
}

TEST(Orb, FramesRunOnlyWhileListening) {
  kivo::CoreJewel orb;
  // QQuickItem keeps these two calls protected, so they are made through the public interface.
  QQmlParserStatus& status = orb;
  status.classBegin();
  status.componentComplete();
  EXPECT_FALSE(orb.animating());
  orb.setListening(true);
  EXPECT_TRUE(orb.animating());
  // Two seconds exceed the 45 frames, 1.5 seconds, within which the spring settles.
  orb.advance(2);
  EXPECT_EQ(orb.listeningAmount(), 1);
  EXPECT_TRUE(orb.animating()) << "listening pulses";
  orb.setListening(false);
  orb.advance(2);
  EXPECT_EQ(orb.listeningAmount(), 0);
  EXPECT_FALSE(orb.animating());

  kivo::CoreJewel shownListening;
  QQmlParserStatus& shownStatus = shownListening;
  shownStatus.classBegin();
  shownListening.setListening(true);
  shownStatus.componentComplete();
  EXPECT_EQ(shownListening.listeningAmount(), 1) << "no spring when shown listening";
}

TEST(Orb, ClicksCountOnlyInsideTheCircle) {
  kivo::CoreJewel orb;
  orb.setSize(QSizeF(124, 124));
  orb.setFrameSize(72);
  int taps = 0;
  QObject::connect(&orb, &kivo::CoreJewel::tapped, [&] { ++taps; });
  // This point is 33 from the centre on both axes, about 46.7 away, and so outside the radius of
  // 36.
  const QPointF frameCorner(62 - 36 + 3, 62 - 36 + 3);  // just inside the 72 x 72 frame's corner
  const QPointF centre(62, 62);
  const QPointF edge(62 + 35, 62);
  EXPECT_FALSE(orb.contains(frameCorner));
  EXPECT_TRUE(orb.contains(centre));
  EXPECT_TRUE(orb.contains(edge));
  for (QPointF p : {frameCorner, centre}) {
    QMouseEvent press(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&orb, &press);
    // A refused press gets no release, so the corner cannot count as a tap.
    if (!press.isAccepted()) continue;
    QMouseEvent release(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&orb, &release);
  }
  EXPECT_EQ(taps, 1);
}

}  // namespace
