// The cockpit's outline shapes as point lists: every shape, the chamfer cut back to 30 %, insets that
// add up, bracket arms, an inset above the radius and a panel with no cut corners.
#include <QPainterPath>
#include <QStringList>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Shapes/CockpitShape.h"
#include "Shapes/Shapes.h"

namespace kivo {
namespace {

using Side = HUDPanelShape::PanelSide;

QString number(qreal v) {
  const qreal rounded = std::round(v * 100) / 100;
  return QString::number(rounded == 0 ? 0.0 : rounded, 'g', 6);
}

// The path as "M x,y", "L x,y" and "C x,y" (the end point of a curve), the implicit repeats of a
// point left out; a path that comes back to where it started ends in "Z".
std::string describe(const QPainterPath& path) {
  QStringList parts;
  QPointF start;
  QPointF last(qQNaN(), qQNaN());
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    QPointF at(e.x, e.y);
    QString kind;
    if (e.isMoveTo()) {
      kind = "M";
      start = at;
    } else if (e.isLineTo()) {
      kind = "L";
    } else if (e.isCurveTo()) {
      const QPainterPath::Element end = path.elementAt(i + 2);
      at = QPointF(end.x, end.y);
      kind = "C";
      i += 2;
    }
    if (!e.isMoveTo() && std::hypot(at.x() - last.x(), at.y() - last.y()) < 1e-6) {
      continue;
    }
    parts.append(QStringLiteral("%1 %2,%3").arg(kind, number(at.x()), number(at.y())));
    last = at;
  }
  if (parts.size() > 1 && parts.last().startsWith('L') && std::hypot(last.x() - start.x(), last.y() - start.y()) < 1e-6) {
    parts.last() = "Z";
  }
  return parts.join(' ').toStdString();
}

struct PathCase {
  const char* what;
  std::function<QPainterPath()> path;
  const char* expected;
};

const QRectF r100x40(0, 0, 100, 40);
const QRectF r100x30(0, 0, 100, 30);

const PathCase cases[] = {
    {"panel, default chamfer 12 within 30% of 40", [] { return HUDPanelShape{}.path(r100x40); },
     "M 50,0 L 88,0 L 100,12 L 100,28 L 88,40 L 12,40 L 0,28 L 0,12 L 12,0 Z"},
    {"panel, chamfer 12 cut to 30% of 30", [] { return HUDPanelShape{}.path(r100x30); },
     "M 50,0 L 91,0 L 100,9 L 100,21 L 91,30 L 9,30 L 0,21 L 0,9 L 9,0 Z"},
    {"panel, no corners cut: a rectangle from the top middle",
     [] { return HUDPanelShape{12, 0, {}}.path(r100x30); }, "M 50,0 L 100,0 L 100,30 L 0,30 L 0,0 Z"},
    {"panel, two corners in an offset rectangle",
     [] { return HUDPanelShape{5, 0, {Side::topRight, Side::bottomLeft}}.path({10, 20, 100, 40}); },
     "M 60,20 L 105,20 L 110,25 L 110,60 L 15,60 L 10,55 L 10,20 Z"},
    {"panel, one corner", [] { return HUDPanelShape{10, 0, {Side::topLeft}}.path(r100x40); },
     "M 50,0 L 100,0 L 100,40 L 0,40 L 0,10 L 10,0 Z"},
    {"panel inset twice: 2 + 3, chamfer unchanged",
     [] { return HUDPanelShape{}.inset(2).inset(3).path({0, 0, 100, 60}); },
     "M 50,5 L 83,5 L 95,17 L 95,43 L 83,55 L 17,55 L 5,43 L 5,17 L 17,5 Z"},
    {"panel, the 30% is of the inset rectangle", [] { return HUDPanelShape{20, 10}.path({0, 0, 100, 50}); },
     "M 50,10 L 81,10 L 90,19 L 90,31 L 81,40 L 19,40 L 10,31 L 10,19 L 19,10 Z"},
    {"bracket top left, size 50 in 40x60: arms 20", [] { return TechCorner{PanelCorner::topLeft, 50}.path({0, 0, 40, 60}); },
     "M 0,20 L 0,0 L 20,0"},
    {"bracket top right", [] { return TechCorner{PanelCorner::topRight, 50}.path({0, 0, 40, 60}); },
     "M 20,0 L 40,0 L 40,20"},
    {"bracket bottom left", [] { return TechCorner{PanelCorner::bottomLeft, 50}.path({0, 0, 40, 60}); },
     "M 0,40 L 0,60 L 20,60"},
    {"bracket bottom right", [] { return TechCorner{PanelCorner::bottomRight, 50}.path({0, 0, 40, 60}); },
     "M 20,60 L 40,60 L 40,40"},
    {"bracket, default size 16", [] { return TechCorner{PanelCorner::topLeft}.path({0, 0, 40, 60}); },
     "M 0,16 L 0,0 L 16,0"},
    {"tab, radius 10", [] { return TopEdgeTabShape{10}.path(r100x40); },
     "M 0,0 L 100,0 L 100,30 C 90,40 L 10,40 C 0,30 Z"},
    {"tab, default radius 12", [] { return TopEdgeTabShape{}.path(r100x40); },
     "M 0,0 L 100,0 L 100,28 C 88,40 L 12,40 C 0,28 Z"},
    {"tab inset 4: radius 6 in the inset rectangle", [] { return TopEdgeTabShape{10}.inset(4).path(r100x40); },
     "M 4,4 L 96,4 L 96,30 C 90,36 L 10,36 C 4,30 Z"},
    {"inset tab inset again: 4 + 2", [] { return InsetTopEdgeTabShape{10, 4}.inset(2).path(r100x40); },
     "M 6,6 L 94,6 L 94,30 C 90,34 L 10,34 C 6,30 Z"},
    {"inset tab, inset above the radius: square corners", [] { return InsetTopEdgeTabShape{10, 12}.path(r100x40); },
     "M 12,12 L 88,12 L 88,28 L 12,28 Z"},
    {"bottom-rounded rectangle: the tab's outline", [] { return BottomRoundedRectangle{10}.path(r100x40); },
     "M 0,0 L 100,0 L 100,30 C 90,40 L 10,40 C 0,30 Z"},
    {"top-rounded rectangle", [] { return TopRoundedRectangle{10}.path(r100x40); },
     "M 0,40 L 0,10 C 10,0 L 90,0 C 100,10 L 100,40 Z"},
    {"top-rounded rectangle, radius not limited", [] { return TopRoundedRectangle{30}.path({0, 0, 40, 40}); },
     "M 0,40 L 0,30 C 30,0 L 10,0 C 40,30 L 40,40 Z"},
};

TEST(ShapesTest, PathPointsPerShape) {
  for (const PathCase& c : cases) {
    EXPECT_EQ(describe(c.path()), c.expected) << c.what;
  }
}

TEST(ShapesTest, DefaultsAndInsetAmounts) {
  const HUDPanelShape panel;
  EXPECT_EQ(panel.chamfer, 12);
  EXPECT_EQ(panel.insetAmount, 0);
  EXPECT_EQ(panel.sides, HUDPanelShape::Sides::all());
  for (Side side : HUDPanelShape::allCases) {
    EXPECT_TRUE(panel.sides.contains(side));
  }
  const HUDPanelShape twice = HUDPanelShape{7, 1, {Side::bottomLeft}}.inset(2).inset(3);
  EXPECT_EQ(twice.chamfer, 7);
  EXPECT_EQ(twice.insetAmount, 6);
  EXPECT_EQ(twice.sides, (HUDPanelShape::Sides{Side::bottomLeft}));
  EXPECT_EQ(TechCorner{PanelCorner::bottomRight}.size, 16);
  EXPECT_EQ(TopEdgeTabShape{}.cornerRadius, 12);
  const InsetTopEdgeTabShape tab = TopEdgeTabShape{9}.inset(2).inset(5);
  EXPECT_EQ(tab.cornerRadius, 9);
  EXPECT_EQ(tab.insetAmount, 7);
}

// The arcs round their corner outward: the corner point itself is outside, a point just inside the
// quarter circle is in, for every rounded corner.
TEST(ShapesTest, ArcsBulgeTowardsTheirCorner) {
  const QRectF r(0, 0, 100, 40);
  struct Corner {
    const char* what;
    QPainterPath path;
    QPointF corner;
    QPointF inside;
  };
  const Corner corners[] = {
      {"tab bottom right", TopEdgeTabShape{10}.path(r), {99.5, 39.5}, {96, 36}},
      {"tab bottom left", TopEdgeTabShape{10}.path(r), {0.5, 39.5}, {4, 36}},
      {"top-rounded top left", TopRoundedRectangle{10}.path(r), {0.5, 0.5}, {4, 4}},
      {"top-rounded top right", TopRoundedRectangle{10}.path(r), {99.5, 0.5}, {96, 4}},
  };
  for (const Corner& c : corners) {
    EXPECT_FALSE(c.path.contains(c.corner)) << c.what;
    EXPECT_TRUE(c.path.contains(c.inside)) << c.what;
  }
}

// The painted item maps its properties onto the same shapes, and keeps a stroke inside its bounds
// when asked.
TEST(ShapesTest, PaintedItemDrawsTheNamedShape) {
  CockpitShape item;
  const QRectF r(0, 0, 100, 40);
  EXPECT_EQ(describe(item.shapePath(r)), describe(HUDPanelShape{}.path(r)));
  item.setSides(CockpitShape::TopRight | CockpitShape::BottomLeft);
  item.setChamfer(5);
  EXPECT_EQ(describe(item.shapePath(r)), describe(HUDPanelShape{5, 0, {Side::topRight, Side::bottomLeft}}.path(r)));
  EXPECT_EQ(describe(item.shapePath(r, 2)), describe(HUDPanelShape{5, 1, {Side::topRight, Side::bottomLeft}}.path(r)));
  item.setKind(CockpitShape::TechCorner);
  item.setCorner(CockpitShape::BottomRight);
  EXPECT_EQ(describe(item.shapePath(r)), "M 84,40 L 100,40 L 100,24");
  EXPECT_EQ(describe(item.shapePath(r, 2)), "M 83,39 L 99,39 L 99,23");
  item.setKind(CockpitShape::InsetTopEdgeTab);
  item.setCornerRadius(10);
  item.setInsetAmount(4);
  EXPECT_EQ(describe(item.shapePath(r)), describe(InsetTopEdgeTabShape{10, 4}.path(r)));
  item.setKind(CockpitShape::TopRoundedRectangle);
  EXPECT_EQ(describe(item.shapePath(r)), describe(TopRoundedRectangle{10}.path(r)));
}

}  // namespace
}  // namespace kivo
