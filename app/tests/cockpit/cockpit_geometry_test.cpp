/*
 * Checks the cockpit's layout arithmetic at two levels. Tables of rectangles go through the free
 * functions rootFrames, occlusionRect and widgetViewport, where y grows downwards and an empty
 * rectangle means nothing is covered or nothing is left. CanvasViewport is then driven as an
 * object that remembers size, drawer contents, open flags, overlay and last pointer between calls,
 * so there the order of the setters matters.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Cockpit/CockpitGeometry.h"

using namespace kivo::cockpit;

namespace {

struct FramesCase {
  QSizeF size;
  QRectF canvas, console;
};

TEST(CockpitGeometry, RootFramesFollowTheSizeExactly) {
  // The canvas gets the height less 110 and the console a fixed 120 from there: at 600 the canvas
  // ends at 490 and the console at 610, 10 past the window's bottom. A height of 100 gives -10,
  // which is kept as it is.
  const FramesCase cases[] = {
      {{900, 600}, {0, 0, 900, 490}, {0, 490, 900, 120}},
      {{1600, 1000}, {0, 0, 1600, 890}, {0, 890, 1600, 120}},
      {{300, 100}, {0, 0, 300, -10}, {0, -10, 300, 120}},  // not clamped
      {{0, 0}, {0, 0, 0, -110}, {0, -110, 0, 120}},
  };
  for (const auto& c : cases) {
    const auto f = rootFrames(c.size);
    EXPECT_EQ(f.canvas, c.canvas) << c.size.width() << "x" << c.size.height();
    EXPECT_EQ(f.console, c.console);
    EXPECT_EQ(f.overlay, QRectF(QPointF(0, 0), c.size));
  }
}

struct OcclusionCase {
  QRectF content;
  bool expanded;
  QRectF want;
};

TEST(CockpitGeometry, OcclusionIsTheOpenDrawersContentWithinTheBounds) {
  const QSizeF bounds(900, 490);
  // The content is cut to the bounds: y -50 with height 100 spans -50 to 50, so 0 to 50 remains. A
  // width of -20 must count as empty, not be turned into a strip from 160 to 180.
  const OcclusionCase cases[] = {
      {{180, 0, 540, 300}, true, {180, 0, 540, 300}},
      {{180, 0, 540, 300}, false, {}},            // closed: nothing, whatever its tab shows
      {{180, -50, 540, 100}, true, {180, 0, 540, 50}},
      {{180, 600, 540, 100}, true, {}},           // wholly outside
      {{180, 0, -20, 300}, true, {}},             // negative width
      {{0, 0, 900, 0}, true, {}},                 // empty
  };
  for (const auto& c : cases)
    EXPECT_EQ(occlusionRect(c.content, c.expanded, bounds), c.want) << c.content.x() << "," << c.content.y();
}

struct ViewportCase {
  const char* what;
  QPointF p;
  QRectF top, bottom;
  QRectF want;
};

TEST(CockpitGeometry, ViewportPerPointerAndDrawer) {
  const QSizeF b(900, 490);
  const QRectF top(180, 36, 540, 264);   // open settings drawer's content, below its tab strip
  const QRectF party(0, 0, 900, 490);    // the open party drawer fills the area
  const QRectF partial(180, 300, 540, 190);
  // A covered pointer leaves the part of the area beyond that drawer: the top one ends at 36 + 264
  // = 300, so 300 to 490 remains, 190 high. The lower edge itself counts as outside. A pointer in
  // no drawer gets the full area, even when the party drawer covers everything.
  const ViewportCase cases[] = {
      {"no drawers", {450, 200}, {}, {}, {0, 0, 900, 490}},
      {"over top content", {450, 100}, top, {}, {0, 300, 900, 190}},
      {"below the top drawer", {450, 400}, top, {}, {0, 0, 900, 490}},
      {"on its lower edge", {450, 300}, top, {}, {0, 0, 900, 490}},
      {"beside it (corner column)", {100, 100}, top, {}, {0, 0, 900, 490}},
      {"in the tab strip band", {450, 10}, top, {}, {0, 0, 900, 490}},
      {"over the party drawer", {450, 200}, {}, party, {}},
      {"over a partial bottom drawer", {450, 400}, {}, partial, {0, 0, 900, 300}},
      {"above the bottom drawer", {450, 100}, {}, partial, {0, 0, 900, 490}},
      {"pointer outside the window", {-1, -1}, top, party, {0, 0, 900, 490}},
  };
  for (const auto& c : cases) EXPECT_EQ(widgetViewport(c.p, c.top, c.bottom, b), c.want) << c.what;
}

TEST(CanvasViewport, ClosedDrawersGiveTheFullAreaAndNoTracking) {
  CanvasViewport v;
  v.setSize({900, 490});
  EXPECT_EQ(v.viewport(), QRectF(0, 0, 900, 490));
  EXPECT_FALSE(v.tracksPointer());
  v.setTopContent({180, 0, 540, 36});  // the closed drawer's tab counts for nothing
  EXPECT_FALSE(v.tracksPointer());
  EXPECT_EQ(v.viewport(), QRectF(0, 0, 900, 490));
}

TEST(CanvasViewport, PartyDrawerEmptiesTheViewportUnderThePointer) {
  CanvasViewport v;
  v.setSize({900, 490});
  v.setBottomContent({0, 0, 900, 490});
  v.setBottomExpanded(true);
  EXPECT_TRUE(v.tracksPointer());
  v.pointerMoved({450, 200});
  EXPECT_TRUE(v.viewport().isNull());
  // Closing the drawer must restore the full area without another pointer move.
  v.setBottomExpanded(false);
  EXPECT_FALSE(v.tracksPointer());
  EXPECT_EQ(v.viewport(), QRectF(0, 0, 900, 490));
}

TEST(CanvasViewport, OverlayHidesTheWidgetAndStopsTracking) {
  CanvasViewport v;
  v.setSize({900, 490});
  v.setTopContent({180, 36, 540, 264});
  v.setTopExpanded(true);
  v.pointerMoved({450, 100});
  EXPECT_EQ(v.viewport(), QRectF(0, 300, 900, 190));
  v.setOverlayOccluding(true);
  EXPECT_FALSE(v.tracksPointer());
  EXPECT_TRUE(v.viewport().isNull());
  v.pointerMoved({450, 400});  // ignored while covered
  EXPECT_TRUE(v.viewport().isNull());
  // The old pointer at y 100 would give the strip from 300 again, so the full area shows that
  // position is no longer used.
  v.setOverlayOccluding(false);
  EXPECT_TRUE(v.tracksPointer());
  EXPECT_EQ(v.viewport(), QRectF(0, 0, 900, 490));  // recomputed at once for the last pointer
}

TEST(CanvasViewport, AnUnchangedViewportSignalsNothing) {
  CanvasViewport v;
  v.setSize({900, 490});
  v.setTopContent({180, 36, 540, 264});
  v.setTopExpanded(true);
  // Attached after the setup, so the signals of the first size and of opening the drawer are not
  // counted.
  QSignalSpy spy(&v, &CanvasViewport::viewportChanged);
  for (int i = 0; i < 5; ++i) v.pointerMoved({450.0 + i, 400});  // stays below the drawer
  EXPECT_EQ(spy.count(), 0);
  v.pointerMoved({450, 100});
  // Still over the same drawer, so the strip is the same and the count stays at the one signal
  // from the move before.
  v.pointerMoved({460, 120});
  EXPECT_EQ(spy.count(), 1);
  v.setSize({900, 490});
  EXPECT_EQ(spy.count(), 1);
}

}  // namespace
