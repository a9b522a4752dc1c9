#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <optional>

#include "Cockpit/WidgetSnapshotCoordinator.h"
#include "event_wait.hpp"

namespace {

using namespace kivo::cockpit;
using std::chrono::milliseconds;

// Timers driven by hand: advance() fires what has come due.
struct ManualClock {
  struct Timer final : CaptureTimer {
    ManualClock* clock;
    std::optional<milliseconds> due;
    std::function<void()> fire;
    explicit Timer(ManualClock* c) : clock(c) { clock->timers.push_back(this); }
    ~Timer() override { std::erase(clock->timers, this); }
    void start(milliseconds delay, std::function<void()> f) override {
      due = clock->now + delay;
      fire = std::move(f);
    }
    void stop() override { due.reset(); }
  };

  milliseconds now{0};
  std::vector<Timer*> timers;

  void advance(milliseconds by) {
    now += by;
    for (Timer* t : std::vector(timers))
      if (t->due && *t->due <= now) {
        t->due.reset();
        t->fire();
      }
  }
  CaptureTimerFactory factory() {
    return [this] { return std::make_unique<Timer>(this); };
  }
};

struct Graph final : GraphLoadSource {
  bool loaded = false;
  bool hasLoaded() const override { return loaded; }
  void set(bool value) {
    loaded = value;
    emit hasLoadedChanged(value);
  }
};

struct Store final : TimelineSnapshotStore {
  QList<QImage> images;
  void updateTimelineSnapshot(const QImage& image) override { images << image; }
};

// A stand-in for the canvas: one host per widget (the timeline scrolls a red block at its centre,
// green at its top left; the LifeMap's canvas counts its captures and notes whether the LifeMap was
// still shown), switched in the order the canvas calls the coordinator.
const char* const cockpitQml = R"(
import QtQuick
Item {
    width: 400; height: 300
    Item {
        objectName: "timeline"; anchors.fill: parent
        Flickable {
            anchors.fill: parent; contentWidth: 1200; contentHeight: 300
            Rectangle { x: 180; y: 130; width: 40; height: 40; color: "red" }
            Rectangle { x: 180; y: 130; width: 10; height: 10; color: "lime" }
        }
    }
    Item {
        objectName: "lifeMap"; anchors.fill: parent; visible: false
        Item {
            anchors.fill: parent
            property var shownAtCapture: []
            objectName: "minimap"
            function captureMinimapSynchronouslyIfNeeded() { shownAtCapture.push(parent.visible) }
        }
    }
    Item { objectName: "roster"; anchors.fill: parent; visible: false }
}
)";

struct Cockpit {
  QQmlEngine engine;
  QQuickWindow window;
  QQuickItem* root = nullptr;
  TimelineEntrySource entries;
  InboundMoveSource moves;
  Graph graph;
  Store store;
  ManualClock clock;
  QString current;
  std::unique_ptr<WidgetSnapshotCoordinator> coordinator;

  explicit Cockpit(const QString& centre) : current(centre) {
    QQmlComponent component(&engine);
    component.setData(cockpitQml, QUrl());
    root = qobject_cast<QQuickItem*>(component.create());
    EXPECT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(window.contentItem());
    for (QQuickItem* host : root->childItems()) host->setVisible(host->objectName() == centre);
    window.resize(400, 300);
    window.show();
    setWidgetSnapshotSources({&entries, &moves, &graph, &store});
    coordinator = std::make_unique<WidgetSnapshotCoordinator>([this](const QString& id) { return view(id); },
                                                              [this] { return current; }, clock.factory());
    coordinator->widgetDidActivate(current);
    QCoreApplication::sendPostedEvents();
  }
  ~Cockpit() {
    coordinator.reset();
    setWidgetSnapshotSources({});
    delete root;
  }

  QQuickItem* view(const QString& id) const { return root->findChild<QQuickItem*>(id); }
  QQuickItem* flickable() const { return firstFlickable(view("timeline")); }
  QVariantList minimapCaptures() const { return view("minimap")->property("shownAtCapture").toList(); }

  void switchTo(const QString& id) {
    const QString old = current;
    coordinator->widgetWillDeactivate(old, id);
    view(id)->setVisible(true);
    coordinator->widgetDidDeactivate(old, id);
    current = id;
    coordinator->widgetDidActivate(id);
    if (old != id) view(old)->setVisible(false);
    QCoreApplication::sendPostedEvents();
  }
  // Queued store signals arrive, then every timeline grab in flight is rendered and delivered.
  void settle() {
    QCoreApplication::sendPostedEvents();
    kivo_test::waitFor([&] { return coordinator->timelineGrabsInFlight() == 0; }, 10000);
  }
  void scroll(double x) { flickable()->setProperty("contentX", x); }
};

int countRed(const QImage& image) {
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      red += c.red() > 200 && c.green() < 60 && c.alpha() > 200;
    }
  return red;
}

TEST(TimelineContentRect, CentresAWindowOnTheViewSizedByTheContent) {
  const QRectF bounds(0, 0, 1000, 600);
  const struct {
    const char* name;
    QList<QRectF> content;
    QRectF crop;
  } cases[] = {
      {"no content: 45 % wide, full height", {}, {275, 0, 450, 600}},
      {"a full-size backdrop is no content", {{0.5, 0.5, 1000.8, 599.5}}, {275, 0, 450, 600}},
      {"empty rectangles are no content", {{10, 10, 0, 50}, {}}, {275, 0, 450, 600}},
      // (426, 226, 148, 148) with the margin: 66.6 wide, kept 148 tall, rounded out.
      {"small content", {{450, 250, 100, 100}}, {466, 226, 68, 148}},
      // Wider than the view and flat: clipped to the view, then at least 450 / 1.75 tall.
      {"a wide strip", {{-500, 0, 2000, 50}, {0, 40, 10, 10}}, {275, 171, 450, 258}},
      {"content in a corner still gives a centred window", {{0, 0, 50, 50}}, {483, 263, 34, 74}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timelineContentRect(c.content, bounds), c.crop);
  }
  EXPECT_EQ(timelineContentRect({}, QRectF(0, 0, 10, 2)), QRectF(2, 0, 6, 2));  // never taller than the view
}

TEST(TimelineSnapshotImage, FitsTheCropCentredIntoA560By320PremultipliedImage) {
  // A view of 100 x 50 points rendered at two pixels a point: red on the left, blue on the right.
  QImage grabbed(200, 100, QImage::Format_ARGB32_Premultiplied);
  grabbed.fill(Qt::blue);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) grabbed.setPixelColor(x, y, Qt::red);

  const QImage picture = timelineSnapshotImage(grabbed, QSizeF(100, 50), QRectF(25, 0, 50, 50));
  ASSERT_EQ(picture.size(), QSize(560, 320));
  EXPECT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
  // 50 x 50 points scaled by 6.4 fill 320 x 320 in the middle: red, then blue, clear margins.
  EXPECT_EQ(picture.pixelColor(130, 160), QColor(Qt::red));
  EXPECT_EQ(picture.pixelColor(430, 160), QColor(Qt::blue));
  EXPECT_EQ(picture.pixelColor(110, 160).alpha(), 0);
  EXPECT_EQ(picture.pixelColor(450, 160).alpha(), 0);
  EXPECT_TRUE(timelineSnapshotImage(QImage(), QSizeF(100, 50), QRectF(0, 0, 10, 10)).isNull());
}

TEST(SnapshotItemTree, FindsTheFirstFlickableAndTheContentOfVisibleItems) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
Item {
    width: 1000; height: 600
    Item { Item { Flickable { objectName: "deep"; width: 1000; height: 600 } } }
    Flickable { objectName: "later" }
    Rectangle { x: 450; y: 250; width: 100; height: 100 }
    Rectangle { x: 0; y: 0; width: 900; height: 10; visible: false }
    Item { opacity: 0; Rectangle { x: 0; y: 0; width: 900; height: 10 } }
    Item { x: 10; y: 10; width: 900; height: 500 }
    Rectangle { width: 1000; height: 600 }
}
)",
                    QUrl());
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  EXPECT_EQ(firstFlickable(root.get())->objectName(), "deep");
  EXPECT_EQ(findMinimapCapturer(root.get()), nullptr);
  // Only the visible 100 x 100 square counts: hidden and transparent items, items without content
  // and the full-size backdrop do not.
  EXPECT_EQ(timelineContentRect(root.get()), QRectF(466, 226, 68, 148));
}

TEST(WidgetSnapshotCoordinator, ABurstOfChangesGivesOnePictureHalfASecondAfterTheLast) {
  Cockpit cockpit("timeline");
  emit cockpit.entries.timelineEntriesChanged();
  cockpit.settle();
  cockpit.clock.advance(milliseconds(300));
  emit cockpit.moves.inboundMovesChanged();
  cockpit.settle();
  cockpit.clock.advance(milliseconds(300));
  emit cockpit.entries.timelineEntriesChanged();
  cockpit.settle();
  cockpit.clock.advance(milliseconds(499));
  EXPECT_EQ(cockpit.coordinator->timelineGrabsInFlight(), 0);
  cockpit.clock.advance(milliseconds(1));
  EXPECT_EQ(cockpit.coordinator->timelineGrabsInFlight(), 1);
  cockpit.settle();
  cockpit.clock.advance(milliseconds(2000));
  cockpit.settle();

  ASSERT_EQ(cockpit.store.images.size(), 1);
  const QImage& picture = cockpit.store.images.front();
  EXPECT_EQ(picture.size(), QSize(560, 320));
  EXPECT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
  // The crop is a window around the block (40 x 88 points, scaled to 320 tall), centred.
  EXPECT_EQ(picture.pixelColor(280, 160), QColor(Qt::red));
  EXPECT_EQ(picture.pixelColor(220, 100), QColor(Qt::green));  // upright, not mirrored
  EXPECT_GT(countRed(picture), 1000);
}

TEST(WidgetSnapshotCoordinator, NothingIsCapturedOffCentre) {
  Cockpit cockpit("roster");
  emit cockpit.entries.timelineEntriesChanged();
  emit cockpit.moves.inboundMovesChanged();
  cockpit.graph.set(true);
  cockpit.scroll(100);
  cockpit.settle();
  cockpit.clock.advance(milliseconds(5000));
  cockpit.settle();
  EXPECT_TRUE(cockpit.store.images.isEmpty());
  EXPECT_TRUE(cockpit.minimapCaptures().isEmpty());
  EXPECT_FALSE(cockpit.coordinator->observesTimelineScroll());
}

TEST(WidgetSnapshotCoordinator, TheLifeMapIsCapturedWhenLoadedAndBeforeItLeavesTheCentre) {
  Cockpit cockpit("lifeMap");
  cockpit.graph.set(false);
  cockpit.settle();
  cockpit.clock.advance(milliseconds(1000));
  EXPECT_TRUE(cockpit.minimapCaptures().isEmpty());  // unloading captures nothing

  cockpit.graph.set(true);
  cockpit.settle();
  cockpit.clock.advance(milliseconds(499));
  EXPECT_TRUE(cockpit.minimapCaptures().isEmpty());
  cockpit.clock.advance(milliseconds(1));
  EXPECT_EQ(cockpit.minimapCaptures(), QVariantList({true}));

  cockpit.switchTo("lifeMap");  // no switch at all
  EXPECT_EQ(cockpit.minimapCaptures().size(), 1);
  cockpit.switchTo("roster");
  // Taken while the LifeMap was still the one shown, before the roster was put in place.
  EXPECT_EQ(cockpit.minimapCaptures(), QVariantList({true, true}));
  EXPECT_FALSE(cockpit.view("lifeMap")->isVisible());
}

TEST(WidgetSnapshotCoordinator, ScrollingIsObservedFromTheNextLayoutOnce) {
  Cockpit cockpit("roster");
  cockpit.view("timeline")->setParentItem(nullptr);  // not in the window yet
  cockpit.switchTo("timeline");
  EXPECT_FALSE(cockpit.coordinator->observesTimelineScroll());
  cockpit.scroll(50);
  cockpit.clock.advance(milliseconds(1000));
  EXPECT_EQ(cockpit.coordinator->timelineGrabsInFlight(), 0);

  cockpit.view("timeline")->setParentItem(cockpit.root);
  cockpit.coordinator->canvasDidLayout();
  EXPECT_TRUE(cockpit.coordinator->observesTimelineScroll());
  for (double x : {100, 150, 200}) {
    cockpit.scroll(x);
    cockpit.clock.advance(milliseconds(400));
  }
  EXPECT_EQ(cockpit.coordinator->timelineGrabsInFlight(), 0);
  cockpit.clock.advance(milliseconds(100));
  EXPECT_EQ(cockpit.coordinator->timelineGrabsInFlight(), 1);
  cockpit.settle();
  EXPECT_EQ(cockpit.store.images.size(), 1);

  // Rebuilt views: the old observation goes, the next layout installs it again.
  cockpit.coordinator->hostingViewsDidRebuild();
  EXPECT_FALSE(cockpit.coordinator->observesTimelineScroll());
  cockpit.coordinator->canvasDidLayout();
  EXPECT_TRUE(cockpit.coordinator->observesTimelineScroll());
}

TEST(WidgetSnapshotCoordinator, AFlickableThatComesLaterIsObservedFromTheNextFrame) {
  Cockpit cockpit("roster");
  QQuickItem* flickable = cockpit.flickable();
  flickable->setParentItem(nullptr);
  cockpit.switchTo("timeline");
  EXPECT_FALSE(cockpit.coordinator->observesTimelineScroll());

  flickable->setParentItem(cockpit.view("timeline"));  // the view's next frame finds it
  kivo_test::waitFor([&] { return cockpit.coordinator->observesTimelineScroll(); }, 10000);
  EXPECT_TRUE(cockpit.coordinator->observesTimelineScroll());
}

TEST(WidgetSnapshotCoordinator, ALastTimelinePictureIsTakenAsItLeavesTheCentre) {
  Cockpit cockpit("timeline");
  EXPECT_TRUE(cockpit.coordinator->observesTimelineScroll());
  emit cockpit.entries.timelineEntriesChanged();
  cockpit.settle();
  cockpit.switchTo("roster");  // hides the timeline right after the coordinator was told
  EXPECT_FALSE(cockpit.view("timeline")->isVisible());
  EXPECT_FALSE(cockpit.coordinator->observesTimelineScroll());
  cockpit.settle();
  cockpit.clock.advance(milliseconds(5000));  // the pending capture went with the switch
  cockpit.settle();
  ASSERT_EQ(cockpit.store.images.size(), 1);
  EXPECT_GT(countRed(cockpit.store.images.front()), 1000);
}

}  // namespace
