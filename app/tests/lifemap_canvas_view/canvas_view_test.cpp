// The LifeMap canvas item on the stand-in core and a manual clock: when the canvas is made and at
// what size, which inputs reload or move the camera, frame scheduling by redraw hint, input in
// renderer pixels with click counting, the canvas's reports as scopes and item points, the
// renderer's owner, and the debounced minimap read-back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LifeMap/LifeMapCanvasView.h"
#include "Notifications/Notifications.h"
#include "Widgets/Core/HUDState.h"
#include "glue_fake.hpp"

namespace {

using namespace kivo;
using Lines = std::vector<std::string>;

// Red, green, blue and alpha from the high byte down. The fake's presented frame is filled with
// it, so a shown pixel must equal QColor(0x33, 0x66, 0x99).
constexpr uint32_t kColour = 0x336699FFu;

// Builds graph data of entity nodes from id and name pairs. The payload is chosen by its position
// in the variant, so index 2 has to remain the entity alternative.
GlueService::LifeMapData graphOf(std::initializer_list<std::tuple<const char*, const char*>> nodes) {
  GlueService::LifeMapData data;
  for (auto [id, name] : nodes) {
    GlueService::PlainNodePayload<GlueService::NodeKind::entity> payload;
    payload.id = id;
    payload.name = name;
    data.nodes.emplace_back(GlueService::Node::Payload(std::in_place_index<2>, payload));
  }
  return data;
}

// "function arg arg ..." for every canvas call but frames (render and copy), in order, once the
// makes and reloads asked for have run on their worker.
Lines canvasCalls(bool withFrames = false) {
  // Makes and reloads run on a worker. Reading the call list before they finish would miss calls
  // or catch half of a sequence.
  LifeMapCanvasView::waitForLoads();
  Lines out;
  for (const auto& call : glue_fake::calls()) {
    if (!call.function.starts_with("glue_skiv_lifemap_")) continue;
    std::string name = call.function.substr(std::string("glue_skiv_lifemap_").size());
    // Frames are left out by default because their number follows the window's passes, not the
    // input under test.
    if (!withFrames && (name == "render_frame" || name == "copy_presented_frame")) continue;
    // The prefix is cut and the arguments are appended, a missing one as "null": a pan by 6 and -8
    // reads "pan 6 -8".
    for (const auto& arg : call.args) name += " " + arg.value_or("null");
    out.push_back(name);
  }
  return out;
}

// Counts from the last fake reset, so tests compare the difference between two readings.
size_t rendersSoFar() { return glue_fake::calls_of("glue_skiv_lifemap_render_frame").size(); }

// The fixture puts the item between a fake core, whose calls are recorded, and a clock that moves
// only when a test advances it. Items are local to the tests, so they are gone before TearDown
// clears the services they use.
class CanvasView : public ::testing::Test {
 protected:
  void SetUp() override {
    glue_fake::reset();
    glue_fake::script("glue_skiv_lifemap_copy_presented_frame", {.code = static_cast<int32_t>(kColour)});
    hud_ = std::make_unique<HUDState>(home_.filePath("kivo.json"));
    // The services are the clock, the minimap sink and the HUD state. Their lambdas capture the
    // fixture, so they are set before an item is created and cleared in TearDown.
    LifeMapCanvasView::setServices({[this] { return std::static_pointer_cast<CanvasClock>(clock_); },
                                    [this](const QImage& image) { minimaps_.push_back(image); },
                                    [this] { return hud_.get(); }});
    window_.resize(400, 300);
    window_.show();
  }
  void TearDown() override { LifeMapCanvasView::setServices({}); }

  // An item of the window at this size and pixel ratio; made, sized, then put in the window, and
  // (unless told not to) its renderer made on the load worker.
  std::unique_ptr<LifeMapCanvasView> makeItem(QSizeF size, double ratio, bool waitForRenderer = true) {
    auto item = std::make_unique<LifeMapCanvasView>();
    // Ratio and size come before the parent, so an item with a positive size enters the window
    // with its final pixel size and the renderer is made once. With an empty size nothing is made
    // until a later setSize.
    item->setPixelRatioOverride(ratio);
    item->setSize(size);
    item->setParentItem(window_.contentItem());
    // Tests that look at the time before the renderer exists pass false and wait for the worker
    // themselves.
    if (waitForRenderer) LifeMapCanvasView::waitForLoads();
    return item;
  }
  // One pass of the window (polish, sync and render) once the loads asked for are in.
  QImage frame() {
    LifeMapCanvasView::waitForLoads();
    return window_.grabWindow();
  }
  void clearCalls() {
    // The reset is followed by scripting the colour again, eight times over, so that several
    // frames in a row can still be shown in it.
    glue_fake::reset();
    for (int i = 0; i < 8; ++i)
      glue_fake::script("glue_skiv_lifemap_copy_presented_frame", {.code = static_cast<int32_t>(kColour)});
  }

  QTemporaryDir home_;
  std::unique_ptr<HUDState> hud_;
  std::shared_ptr<ManualCanvasClock> clock_ = std::make_shared<ManualCanvasClock>();
  std::vector<QImage> minimaps_;
  QQuickWindow window_;
};

TEST_F(CanvasView, MadeAtTheFirstPositiveSizeInPixelsAndShownCropped) {
  struct Case {
    QSizeF first;
    QSizeF then;
    double ratio;
    Lines init;
    QSize shown;
  };
  // Sizes are points times ratio, rounded up, with a minimum of 16 per side: 300 x 200 at 2 gives
  // 600 x 400, and 150.2 x 100.1 gives 151 x 101. A 5 x 5 item gets a 16 x 16 canvas but shows 5 x
  // 5 of it. A positive width with zero height does not count as a size yet.
  const Case cases[] = {
      {{0, 0}, {300, 200}, 2, {"initialize_cpu 600 400"}, {600, 400}},
      {{0, 0}, {5, 5}, 1, {"initialize_cpu 16 16"}, {5, 5}},
      {{150.2, 0}, {150.2, 100.1}, 1, {"initialize_cpu 151 101"}, {151, 101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init.front());
    clearCalls();
    auto item = makeItem(c.first, c.ratio);
    frame();
    // A frame of the window passes with an empty side, and still no canvas call is made.
    EXPECT_EQ(canvasCalls(), Lines{});
    item->setSize(c.then);
    const Lines calls = canvasCalls();
    ASSERT_FALSE(calls.empty());
    // The make reads the graph itself: no reload after it.
    EXPECT_EQ(calls, (Lines{c.init.front(), "register_navigation_callback", "register_selection_callback"}));
    EXPECT_TRUE(item->isOwner());
    frame();
    const auto copies = glue_fake::calls_of("glue_skiv_lifemap_copy_presented_frame");
    ASSERT_EQ(copies.size(), 1u);
    const QSize canvas = item->canvasSize();
    // The first argument is the row length in bytes; width and height follow. They must be the
    // canvas's size, not the item's, because the copy is refused for any other size.
    EXPECT_EQ(copies[0].args[1], std::to_string(canvas.width()));
    EXPECT_EQ(copies[0].args[2], std::to_string(canvas.height()));
    const QImage shown = item->shownFrame();
    // Here the crop shows: the small case copies 16 x 16 and keeps 5 x 5.
    EXPECT_EQ(shown.size(), c.shown);
    EXPECT_EQ(shown.pixel(0, 0), QColor(0x33, 0x66, 0x99).rgb());
  }
}

TEST_F(CanvasView, SmallItemShowsTheCanvasTopLeftOnScreen) {
  auto item = makeItem({5, 5}, 1);
  // The item covers the window from 10 up to 15 on both axes. Point 12 lies inside it; point 17
  // lies outside it but within the 16 pixels the whole canvas would cover, so an uncropped frame
  // would colour it.
  item->setPosition({10, 10});
  frame();
  const QImage shot = frame();
  EXPECT_EQ(shot.pixel(12, 12), QColor(0x33, 0x66, 0x99).rgb());
  EXPECT_NE(shot.pixel(17, 17), QColor(0x33, 0x66, 0x99).rgb());  // the canvas's other 11 pixels are not shown
}

TEST_F(CanvasView, ReloadsOnlyWhenMadeAndOnlyForNewData) {
  auto item = makeItem({0, 0}, 1);
  item->setGraphData(std::make_shared<const GlueService::LifeMapData>(graphOf({{"a", "A"}})));
  EXPECT_EQ(canvasCalls(), Lines{});  // not made yet: no reload
  item->setSize({100, 100});
  EXPECT_EQ(canvasCalls().back(), "register_selection_callback");  // the make reads the data given before it
  frame();
  struct Step {
    std::optional<GlueService::LifeMapData> data;
    bool reloads;
  };
  // The steps build on each other: data is compared by value with what the step before left. A new
  // pointer to equal nodes does nothing, and going from data to none reloads once.
  const Step steps[] = {
      {graphOf({{"a", "A"}}), false},            // equal data in a new value
      {graphOf({{"a", "A"}, {"b", "B"}}), true}, // other data
      {std::nullopt, true},                      // none
      {std::nullopt, false},
  };
  for (const Step& step : steps) {
    clearCalls();
    item->setGraphData(step.data ? std::make_shared<const GlueService::LifeMapData>(*step.data) : nullptr);
    EXPECT_EQ(canvasCalls(), step.reloads ? Lines{"reload"} : Lines{});
    EXPECT_EQ(item->framePending(), step.reloads);
    // Uses up the pending frame, so the next step's framePending() answers for that step alone.
    frame();
  }
  // A scope assignment asks for a frame even when the scope is the same.
  item->setScope(GraphScope::global());
  EXPECT_TRUE(item->framePending());
}

// Making the renderer reads the whole graph: it runs on a worker, the window's frames go on without
// it (the item shows nothing until it is made), and data that comes meanwhile reloads once after.
TEST_F(CanvasView, MadeOffTheGuiThreadWhileFramesGoOn) {
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  // Holds the worker inside the make until the test opens the gate. The 20 second limit lets a
  // failing test end instead of hanging.
  glue_fake::on_call("glue_skiv_lifemap_initialize_cpu", [&] {
    std::unique_lock lock(mutex);
    released.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
  });
  // Waiting for the renderer here would block, since the gate opens only further down.
  auto item = makeItem({100, 100}, 1, false);
  for (int i = 0; i < 3; ++i) window_.grabWindow();  // frames while the make waits
  EXPECT_FALSE(item->isOwner());
  EXPECT_TRUE(item->shownFrame().isNull());
  item->setGraphData(std::make_shared<const GlueService::LifeMapData>(graphOf({{"a", "A"}})));
  // The data arrives while the make is still running, so no reload may start beside it; it is
  // remembered and follows the make as one reload.
  EXPECT_TRUE(glue_fake::calls_of("glue_skiv_lifemap_reload").empty());
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the worker cannot check the flag and go to sleep between the change
    // and the notify.
    open = true;
  }
  released.notify_all();
  EXPECT_EQ(canvasCalls(), (Lines{"initialize_cpu 100 100", "register_navigation_callback",
                                  "register_selection_callback", "reload"}));
  EXPECT_TRUE(item->isOwner());
  for (const char* function : {"glue_skiv_lifemap_initialize_cpu", "glue_skiv_lifemap_reload"}) {
    SCOPED_TRACE(function);
    const auto calls = glue_fake::calls_of(function);
    ASSERT_EQ(calls.size(), 1u);
    // Both calls read the graph, so neither may run on the GUI thread, which is the thread of this
    // test.
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  }
  frame();
  EXPECT_EQ(item->shownFrame().pixel(0, 0), QColor(0x33, 0x66, 0x99).rgb());
}

TEST_F(CanvasView, RestoredCameraAppliedOnceThenOnlyANewValue) {
  auto item = makeItem({0, 0}, 1);
  item->setRestoredCameraState(SkivLifeMapCameraState{10, 20, 1.5});
  // A camera given before the canvas exists is kept, then applied once as the last step of the
  // make.
  EXPECT_EQ(canvasCalls(), Lines{});
  item->setSize({100, 100});
  EXPECT_EQ(canvasCalls(), (Lines{"initialize_cpu 100 100", "register_navigation_callback",
                                  "register_selection_callback", "set_camera 10 20 1.5"}));
  struct Step {
    std::optional<SkivLifeMapCameraState> state;
    Lines calls;
  };
  // An equal value is not sent again. Nullopt makes no call but forgets the last value: 10, 20, 2
  // is sent, then cleared, and the same 10, 20, 2 is sent a second time.
  const Step steps[] = {
      {SkivLifeMapCameraState{10, 20, 1.5}, {}},
      {SkivLifeMapCameraState{10, 20, 2}, {"set_camera 10 20 2"}},
      {std::nullopt, {}},
      {SkivLifeMapCameraState{10, 20, 2}, {"set_camera 10 20 2"}},
  };
  for (const Step& step : steps) {
    clearCalls();
    item->setRestoredCameraState(step.state);
    EXPECT_EQ(canvasCalls(), step.calls);
  }
}

TEST_F(CanvasView, NextFrameByRedrawHint) {
  struct Case {
    int32_t hint;
    bool afterSwap;         // a frame is asked for once the window swapped the frame
    bool afterSubtleDelay;  // a frame is asked for 1/12 s later
  };
  // Hint 0 rests, 1 asks for a frame after 1/12 s and 2 asks for one at the next swap. -1 is none
  // of the hints and schedules nothing.
  const Case cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {-1, false, false}};
  auto item = makeItem({100, 100}, 1);
  frame();
  QSignalSpy swaps(&window_, &QQuickWindow::frameSwapped);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    glue_fake::script("glue_skiv_lifemap_render_frame", {.code = c.hint});
    // Resetting the camera asks for a frame, so the following pass is sure to render and read the
    // scripted hint.
    item->resetCamera();
    swaps.clear();
    frame();  // renders, then the window swaps
    ASSERT_GE(swaps.count(), 1);
    EXPECT_EQ(item->framePending(), c.afterSwap);
    // With hint 2 the frame is already pending, so the delay has nothing left to show.
    if (c.afterSwap) continue;
    // Stopping one millisecond short and then adding it pins the delay to 1/12 s from both sides.
    clock_->advance(1.0 / 12.0 - 0.001);
    EXPECT_FALSE(item->framePending());
    clock_->advance(0.001);
    EXPECT_EQ(item->framePending(), c.afterSubtleDelay);
    frame();
    // Runs out the timers this case started, so none of them fires during the next one.
    clock_->advance(1);
  }
}

TEST_F(CanvasView, NoFrameWhileHiddenOrWindowless) {
  auto item = makeItem({100, 100}, 1);
  frame();
  const size_t before = rendersSoFar();
  item->setVisible(false);
  // The request made while hidden renders nothing; becoming visible brings exactly one frame.
  item->resetCamera();
  frame();
  EXPECT_EQ(rendersSoFar(), before);
  item->setVisible(true);
  frame();
  EXPECT_EQ(rendersSoFar(), before + 1);
  // Leaving the window stops the frames as hiding does, and coming back brings one more, which
  // makes two in total.
  item->setParentItem(nullptr);
  item->resetCamera();
  frame();
  EXPECT_EQ(rendersSoFar(), before + 1);
  item->setParentItem(window_.contentItem());
  frame();
  EXPECT_EQ(rendersSoFar(), before + 2);
}

// Input -------------------------------------------------------------------------------------------

struct Input {
  enum Kind { press, move, release, hover, wheel, altWheel, pinchBegin, pinch, pinchEnd, wait } kind;
  // A point in the window. The items under test sit at its origin, so it is the item's point too.
  QPointF at;
  uint64_t ms = 0;  // timestamp of pointer events; seconds to wait for `wait`
  // The seconds to advance the clock for `wait`, or the zoom amount of a pinch step.
  double value = 0;
  QPoint delta;
};

class CanvasInput : public CanvasView {
 protected:
  // Mouse and wheel events go to the window, so Qt's own delivery decides which item gets them and
  // when hovering ends. Pinch events are sent straight to the item.
  void send(LifeMapCanvasView& item, const Input& in) {
    const auto* device = QPointingDevice::primaryPointingDevice();
    switch (in.kind) {
      case Input::press:
      case Input::release:
      case Input::move:
      case Input::hover: {
        // A hover and a drag step are the same event type; what tells them apart is the held
        // button set below.
        const QEvent::Type type = in.kind == Input::press     ? QEvent::MouseButtonPress
                                  : in.kind == Input::release ? QEvent::MouseButtonRelease
                                                              : QEvent::MouseMove;
        const Qt::MouseButton button = in.kind == Input::press || in.kind == Input::release ? Qt::LeftButton : Qt::NoButton;
        const Qt::MouseButtons buttons = in.kind == Input::press || in.kind == Input::move ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, in.at, in.at, in.at, button, buttons, Qt::NoModifier, device);
        event.setTimestamp(in.ms);
        QCoreApplication::sendEvent(&window_, &event);
        break;
      }
      case Input::wheel:
      case Input::altWheel: {
        // Fills the pixel delta and leaves the angle delta empty, so the item takes the scroll in
        // points without converting it.
        QWheelEvent event(in.at, in.at, in.delta, QPoint(), Qt::NoButton,
                          in.kind == Input::altWheel ? Qt::AltModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window_, &event);
        break;
      }
      case Input::pinchBegin:
      case Input::pinch:
      case Input::pinchEnd: {
        const Qt::NativeGestureType type = in.kind == Input::pinchBegin ? Qt::BeginNativeGesture
                                           : in.kind == Input::pinch    ? Qt::ZoomNativeGesture
                                                                        : Qt::EndNativeGesture;
        QNativeGestureEvent event(type, device, 2, in.at, in.at, in.at, in.value, QPointF());
        QCoreApplication::sendEvent(&item, &event);
        break;
      }
      case Input::wait:
        clock_->advance(in.value);
        break;
    }
  }
};

TEST_F(CanvasInput, ForwardedInRendererPixelsWithClickCounts) {
  const double interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
  // `a` and `b` lie inside the 300 x 200 item, far enough apart not to form a double click. `out`
  // is outside the item but inside the 400 x 300 window, so moving there leaves the item.
  const QPointF a(10, 20), b(200, 140), out(390, 290);
  struct Case {
    const char* name;
    std::vector<Input> inputs;
    // Positions are in renderer pixels, so ratio 2 turns (10, 20) into 20 40. The number right
    // after mouse_down and mouse_up is the click count.
    Lines calls;
    int viewportChanges = 0;
  };
  // A first release is held back, because a second press may still turn it into a double click. If
  // the interval passes, or a press comes elsewhere or too late, it is sent as mouse_up 1, before
  // that press. If a second press comes in time at the same place, it is dropped and the release
  // that follows carries count 2, however long the button was held. Hovers are held back as well:
  // each new one restarts a 0.25 s wait, and leaving the item cancels it.
  const std::vector<Case> cases = {
      {"press", {{Input::press, a, 1000}}, {"mouse_down 1 20 40"}},
      {"drag",
       {{Input::press, a, 1000}, {Input::move, {15, 25}, 1010}, {Input::move, {30, 25}, 1020}},
       {"mouse_down 1 20 40", "mouse_dragged 30 50", "mouse_dragged 60 50"},
       2},
      {"hovers within 0.25 s: the last only",
       {{Input::hover, {1, 1}, 1000}, {Input::wait, {}, 0, 0.1}, {Input::hover, {2, 2}, 1100},
        {Input::wait, {}, 0, 0.2}, {Input::hover, {3, 3}, 1300}, {Input::wait, {}, 0, 0.2499}},
       {}},
      {"hover then rest",
       {{Input::hover, {1, 1}, 1000}, {Input::wait, {}, 0, 0.1}, {Input::hover, {3, 3}, 1100}, {Input::wait, {}, 0, 0.25}},
       {"mouse_moved 6 6"}},
      {"exit", {{Input::hover, {1, 1}, 1000}, {Input::hover, out, 1050}, {Input::wait, {}, 0, 1}}, {"mouse_exited"}},
      {"single release after the interval",
       {{Input::press, a, 1000}, {Input::release, a, 1050}, {Input::wait, {}, 0, interval - 0.001}},
       {"mouse_down 1 20 40"}},
      {"single release sent",
       {{Input::press, a, 1000}, {Input::release, a, 1050}, {Input::wait, {}, 0, interval}},
       {"mouse_down 1 20 40", "mouse_up 1 20 40"}},
      {"double click",
       {{Input::press, a, 1000}, {Input::release, a, 1050}, {Input::press, a, 1100}, {Input::release, a, 1150},
        {Input::wait, {}, 0, 2 * interval}},
       {"mouse_down 1 20 40", "mouse_down 2 20 40", "mouse_up 2 20 40"}},
      {"second press held past the interval",
       {{Input::press, a, 1000}, {Input::release, a, 1050}, {Input::press, a, 1100},
        {Input::wait, {}, 0, 2 * interval}, {Input::release, a, 1100 + static_cast<uint64_t>(2000 * interval)}},
       {"mouse_down 1 20 40", "mouse_down 2 20 40", "mouse_up 2 20 40"}},
      {"quick click elsewhere",
       {{Input::press, a, 1000}, {Input::release, a, 1050}, {Input::press, b, 1100}},
       {"mouse_down 1 20 40", "mouse_up 1 20 40", "mouse_down 1 400 280"}},
      {"press after the interval",
       {{Input::press, a, 1000}, {Input::release, a, 1050},
        {Input::press, a, 1001 + static_cast<uint64_t>(1000 * interval)}},
       {"mouse_down 1 20 40", "mouse_up 1 20 40", "mouse_down 1 20 40"}},
      {"wheel pans by pixel delta times the ratio", {{Input::wheel, a, 0, 0, {3, -4}}}, {"pan 6 -8"}, 1},
      {"Alt wheel zooms", {{Input::altWheel, a, 0, 0, {0, 10}}}, {"zoom -0.1 20 40"}, 1},
      {"pinch",
       {{Input::pinchBegin, a}, {Input::pinch, a, 0, 0.25}, {Input::pinch, a, 0, -0.5}, {Input::pinchEnd, a}},
       {"zoom_with_phase 1 0 20 40", "zoom_with_phase 4 0.25 20 40", "zoom_with_phase 4 -0.5 20 40",
        "zoom_with_phase 8 0 20 40"},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = makeItem({300, 200}, 2);
    frame();
    // A new item schedules a minimap read-back by itself. It is let through here, so its call
    // cannot land among the expected ones.
    clock_->advance(1);  // the first minimap read-back
    item->waitForCaptures();
    clearCalls();
    QSignalSpy viewport(item.get(), &LifeMapCanvasView::viewportChanged);
    for (const Input& in : c.inputs) send(*item, in);
    EXPECT_EQ(canvasCalls(), c.calls);
    // Drag steps, wheel events and pinch events each announce one viewport change; a pinch of
    // begin, two zooms and end gives four. Clicks and hovers announce none.
    EXPECT_EQ(viewport.count(), c.viewportChanges);
    // Every call asked for a frame.
    if (!c.calls.empty()) {
      EXPECT_TRUE(item->framePending());
    }
    // The item goes first, then the pointer is moved to a free spot with a much later timestamp,
    // so neither hover nor click timing carries over into the next case.
    item.reset();
    QMouseEvent away(QEvent::MouseMove, out, out, out, Qt::NoButton, Qt::NoButton, Qt::NoModifier,
                     QPointingDevice::primaryPointingDevice());
    away.setTimestamp(100000);
    QCoreApplication::sendEvent(&window_, &away);
  }
}

TEST(WheelScroll, PixelDeltaElseAngleDelta) {
  // The pixel delta wins when there is one. Otherwise the angle delta is divided by 8: 120 gives
  // 15 points, and -240 with 60 gives -30 with 7.5.
  EXPECT_EQ(wheelScrollPoints({3, -4}, {0, 120}), QPointF(3, -4));
  EXPECT_EQ(wheelScrollPoints({}, {0, 120}), QPointF(0, 15));
  EXPECT_EQ(wheelScrollPoints({}, {-240, 60}), QPointF(-30, 7.5));
}

// Reports -----------------------------------------------------------------------------------------

TEST_F(CanvasView, ReportsBecomeScopesAndItemPoints) {
  auto item = makeItem({300, 200}, 2);
  // Navigation reports carry ids but no names, so the scopes below are looked up in this data.
  item->setGraphData(std::make_shared<const GlueService::LifeMapData>(graphOf({{"a", "Alpha"}, {"b", "Beta"}})));
  QSignalSpy drills(item.get(), &LifeMapCanvasView::drillDown);
  QSignalSpy pops(item.get(), &LifeMapCanvasView::popFocus);
  QSignalSpy selections(item.get(), &LifeMapCanvasView::selectionEvent);

  // The selected point comes in renderer pixels and is divided by the ratio: 200, 100 at ratio 2
  // becomes 100, 50.
  glue_fake::fire_lifemap_selection(1, "a", "entity", "Alpha", 200, 100);
  glue_fake::fire_lifemap_selection(2, nullptr, nullptr, nullptr, 7, 9);
  QCoreApplication::processEvents();
  ASSERT_EQ(selections.count(), 2);
  const auto select = selections[0][0].value<QVariant>().value<SkivLifeMapSelectionEvent>();
  EXPECT_EQ(select, (SkivLifeMapSelectionEvent{SkivLifeMapSelectionEventKind::select, QString("a"), QString("entity"),
                                               QString("Alpha"), 100, 50}));
  const auto deselect = selections[1][0].value<QVariant>().value<SkivLifeMapSelectionEvent>();
  EXPECT_EQ(deselect.kind, SkivLifeMapSelectionEventKind::deselect);
  EXPECT_EQ(deselect.screenX, 7);  // passed on unchanged

  struct Nav {
    uint32_t kind;
    const char* id;
    const char* breadcrumb;
    std::optional<GraphScope> drill;
    std::optional<GraphScope> pop;
  };
  // A drill down needs an id found in the graph data; null or an unknown id emits nothing. A pop
  // goes to the last breadcrumb entry, so [b, a] gives a, and it falls back to the global scope
  // when the path is empty or its last id is unknown.
  const Nav navs[] = {
      {1, nullptr, "[]", {}, {}},
      {1, "zzz", "[\"zzz\"]", {}, {}},
      {1, "b", "[\"b\"]", GraphScope::node("b", "entity", "Beta"), {}},
      {2, nullptr, "[]", {}, GraphScope::global()},
      {2, nullptr, "[\"zzz\"]", {}, GraphScope::global()},
      {2, nullptr, "[\"b\",\"a\"]", {}, GraphScope::node("a", "entity", "Alpha")},
  };
  for (const Nav& n : navs) {
    SCOPED_TRACE(n.breadcrumb);
    drills.clear();
    pops.clear();
    glue_fake::fire_lifemap_navigation(n.kind, n.id, n.breadcrumb, 1);
    QCoreApplication::processEvents();
    // Checking both counts also shows that a drill never emits a pop, and the other way round.
    ASSERT_EQ(drills.count(), n.drill ? 1 : 0);
    if (n.drill) {
      EXPECT_EQ(drills[0][0].value<GraphScope>(), *n.drill);
    }
    ASSERT_EQ(pops.count(), n.pop ? 1 : 0);
    if (n.pop) {
      EXPECT_EQ(pops[0][0].value<GraphScope>(), *n.pop);
    }
  }
}

TEST_F(CanvasView, PendingCockpitNavigationIsTakenAtOnce) {
  auto item = makeItem({300, 200}, 1);
  QSignalSpy drills(item.get(), &LifeMapCanvasView::drillDown);
  clearCalls();
  // The destination is handled inside this setter, with no event loop pass. The item has no graph
  // data here, so the scope must come from the destination's own id, kind and name.
  hud_->setPendingNavigation(HUDNavigationDestination::lifeMapNode("n1", "action", "Run"));
  EXPECT_EQ(canvasCalls(), Lines{"focus_node n1"});
  ASSERT_EQ(drills.count(), 1);
  EXPECT_EQ(drills[0][0].value<GraphScope>(), GraphScope::node("n1", "action", "Run"));
  // Taking the destination clears it, so it cannot be followed twice.
  EXPECT_FALSE(hud_->pendingNavigation().has_value());

  // Waiting before the canvas exists: taken when it is made.
  auto later = makeItem({0, 0}, 1);
  QSignalSpy laterDrills(later.get(), &LifeMapCanvasView::drillDown);
  // The item with a canvas has to go first, or it would take the destination at once. The one left
  // has no size, so the destination waits until its renderer is made.
  item.reset();
  hud_->setPendingNavigation(HUDNavigationDestination::lifeMapNode("n2", "entity", "Two"));
  EXPECT_TRUE(hud_->pendingNavigation().has_value());
  later->setSize({100, 100});
  LifeMapCanvasView::waitForLoads();
  EXPECT_EQ(laterDrills.count(), 1);
  EXPECT_FALSE(hud_->pendingNavigation().has_value());
}

TEST_F(CanvasView, RecenterResetsTheCamera) {
  auto item = makeItem({300, 200}, 1);
  frame();
  clearCalls();
  // The notification is handled during the post, so the camera call is there without running the
  // event loop.
  NotificationCenter::defaultCenter()->post(notification::recenter);
  EXPECT_EQ(canvasCalls(), Lines{"reset_camera"});
  EXPECT_TRUE(item->framePending());
}

TEST_F(CanvasView, TheNewerItemOwnsTheRenderer) {
  auto older = makeItem({300, 200}, 1);
  frame();
  // There is one renderer for the process. Making it for a second item moves the ownership there,
  // and the older item stays alive without it.
  auto newer = makeItem({200, 100}, 1);
  EXPECT_FALSE(older->isOwner());
  EXPECT_TRUE(newer->isOwner());
  frame();
  QSignalSpy olderSelections(older.get(), &LifeMapCanvasView::selectionEvent);
  QSignalSpy newerSelections(newer.get(), &LifeMapCanvasView::selectionEvent);

  clearCalls();
  older->resetCamera();  // a non-owner makes no canvas call
  EXPECT_EQ(canvasCalls(true), Lines{});
  // If a former owner unregistered or shut down here, it would take the callbacks and the renderer
  // away from the item now using them.
  older.reset();  // the older one's tear-down leaves callbacks and renderer alone
  EXPECT_EQ(canvasCalls(true), Lines{});
  EXPECT_TRUE(glue_fake::has_lifemap_callbacks());

  newer->resetCamera();
  frame();
  // 800 is the row length: 200 pixels of 4 bytes.
  EXPECT_EQ(canvasCalls(true), (Lines{"reset_camera", "render_frame", "copy_presented_frame 800 200 100"}));
  glue_fake::fire_lifemap_selection(1, "a", "entity", "A", 20, 10);
  QCoreApplication::processEvents();
  EXPECT_EQ(olderSelections.count(), 0);
  EXPECT_EQ(newerSelections.count(), 1);

  clearCalls();
  newer.reset();
  // The owner removes both callbacks before it shuts the renderer down, so no report can arrive
  // for an item that is going away.
  EXPECT_EQ(canvasCalls(true),
            (Lines{"unregister_navigation_callback", "unregister_selection_callback", "shutdown"}));
  EXPECT_FALSE(glue_fake::has_lifemap_callbacks());
}

TEST_F(CanvasView, MinimapCapturedOnce0Point4SecondsAfterTheLastTrigger) {
  auto item = makeItem({300, 200}, 1);
  // Lets the new item's own first read-back finish and be delivered, so that the counts below
  // start clean.
  clock_->advance(1);
  item->waitForCaptures();
  QCoreApplication::processEvents();
  minimaps_.clear();
  clearCalls();
  glue_fake::script("glue_skiv_lifemap_capture_frame_rgba", {.text = "4x2"});
  item->setMinimapCaptureTrigger(0);  // unchanged: nothing
  // The triggers come 0.1 s apart and each restarts the wait. The fifth comes 0.4 s after the
  // first, when an unrestarted timer would already have fired, and the clock is not moved after
  // it.
  for (int trigger = 1; trigger <= 5; ++trigger) {
    item->setMinimapCaptureTrigger(trigger);
    if (trigger < 5) clock_->advance(0.1);
  }
  // The last millisecond is added separately to show that the capture comes at 0.4 s and not
  // before.
  clock_->advance(0.399);
  item->waitForCaptures();
  EXPECT_TRUE(glue_fake::calls_of("glue_skiv_lifemap_capture_frame_rgba").empty());
  clock_->advance(0.001);
  item->waitForCaptures();
  EXPECT_EQ(glue_fake::calls_of("glue_skiv_lifemap_capture_frame_rgba").size(), 1u);
  // The capture is read on a worker, but its image reaches the sink through the GUI thread's
  // queue, so waiting for the worker alone is not enough.
  QCoreApplication::processEvents();
  ASSERT_EQ(minimaps_.size(), 1u);
  EXPECT_EQ(minimaps_[0].size(), QSize(4, 2));
  EXPECT_EQ(glue_fake::live_strings(), 0u);  // the core's buffer released

  // The synchronous capture hands the image over before it returns.
  glue_fake::script("glue_skiv_lifemap_capture_frame_rgba", {.text = "3x3"});
  // No clock step, worker wait or event pass follows this call, so the second image can only have
  // been delivered within it.
  item->captureMinimapSynchronouslyIfNeeded();
  ASSERT_EQ(minimaps_.size(), 2u);
  EXPECT_EQ(minimaps_[1].size(), QSize(3, 3));
}

}  // namespace
