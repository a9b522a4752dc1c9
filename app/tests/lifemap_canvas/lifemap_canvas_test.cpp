// The LifeMap canvas facade: sizes as the canvas gets them, the calls' lines before and after the
// core exists, hints, camera, focus with its reports posted in order after the call returned, and
// the frame as pixels and as an image.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <thread>

#include "LifeMap/LifeMapCanvas.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Core/Graph.h"
#include "../support/glue_log_lines.hpp"
#include "testing/glue_core_root.hpp"

namespace {

using namespace kivo;
using namespace kivo::GlueService;
using Lines = std::vector<std::string>;

// The fixture records the two outputs of the facade side by side: the lines it logs (`lines_`) and
// the notifications it posts (`posted_`). Tests read both destructively, so a later check sees
// just what came after the previous one.
class LifeMapCanvas : public ::testing::Test {
 protected:
  void SetUp() override {
    lines_.install();
    auto* center = NotificationCenter::defaultCenter();
    // The observers capture `this`, so their tokens are kept and removed in TearDown; one left
    // behind would write into a destroyed fixture at the next post.
    for (const QString& name : {notification::skivLifeMapSelectionEvent, notification::skivLifeMapNavigationEvent})
      tokens_.push_back(center->addObserver(name, center, [this](const Notification& n) { posted_.push_back(n); }));
  }
  void TearDown() override {
    for (int token : tokens_) NotificationCenter::defaultCenter()->removeObserver(token);
    lines_.remove();
  }

  Lines take_lines() { return lines_.take(); }
  // The notifications delivered once the GUI thread ran its queue.
  std::vector<Notification> drain() {
    // The facade queues its posts, so `posted_` stays empty until this call, even when a report
    // has already come in. Tests check `posted_` directly before draining to prove that.
    QCoreApplication::processEvents();
    return std::exchange(posted_, {});
  }

  kivo_test::GlueLogLines lines_;
  std::vector<int> tokens_;
  std::vector<Notification> posted_;
};

TEST_F(LifeMapCanvas, SelectionReportsAreCopiedAndPostedQueued) {
  // The accepted selection kinds are 1 (select) and 2 (deselect). 0 and 3 lie just outside that
  // range and are dropped without a notification, and without a log line as the last check shows.
  glueSkivLifeMapSelectionCallback(0, "n", "action", "N", 1, 2);
  glueSkivLifeMapSelectionCallback(3, "n", "action", "N", 1, 2);
  EXPECT_TRUE(drain().empty());

  // The report's strings belong to the caller for the length of the call. Overwriting `id` before
  // the queue runs shows that the facade took its own copy: the event must still say "n1".
  std::string id = "n1";
  glueSkivLifeMapSelectionCallback(1, id.c_str(), "action", "Run", 10.5f, 20.25f);
  id = "changed after the call";
  // Null strings arrive as nullopt, not as empty strings, so a receiver can tell "no node" from a
  // node with an empty name.
  glueSkivLifeMapSelectionCallback(2, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(posted_.empty());  // never delivered inside the reporting call
  const auto posted = drain();
  ASSERT_EQ(posted.size(), 2u);
  const auto first = posted[0].object.value<SkivLifeMapSelectionEvent>();
  EXPECT_EQ(first, (SkivLifeMapSelectionEvent{SkivLifeMapSelectionEventKind::select, QString("n1"), QString("action"),
                                              QString("Run"), 10.5f, 20.25f}));
  const auto second = posted[1].object.value<SkivLifeMapSelectionEvent>();
  EXPECT_EQ(second.kind, SkivLifeMapSelectionEventKind::deselect);
  EXPECT_EQ(second.nodeID, std::nullopt);
  EXPECT_EQ(second.nodeKind, std::nullopt);
  EXPECT_EQ(second.nodeName, std::nullopt);
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(LifeMapCanvas, NavigationBreadcrumbsReadOrEmpty) {
  struct Case {
    const char* breadcrumb;
    QStringList read;
  };
  // A breadcrumb counts only as a JSON array made up of strings in valid UTF-8. Null, broken JSON,
  // an object, a mixed array and the stray byte 0xff all read as an empty list, yet the event
  // itself is still posted with its node and depth.
  const Case cases[] = {
      {nullptr, {}},        {"not json", {}},          {R"({"a":1})", {}}, {R"(["a",2])", {}},
      {"[\"a\xff\"]", {}},  {R"(["a","b"])", {"a", "b"}}, {"[]", {}},
  };
  for (const Case& c : cases) glueSkivLifeMapNavigationCallback(1, "b", c.breadcrumb, 2);
  // Kind 7 is neither a drill down (1) nor a pop (2) and is dropped. That is why seven cases plus
  // the pop from the thread give eight notifications below, not nine.
  glueSkivLifeMapNavigationCallback(7, "b", "[]", 2);
  // From another thread: still posted, after the ones before.
  std::thread([] { glueSkivLifeMapNavigationCallback(2, nullptr, "[]", 0); }).join();
  // The thread was joined first, so its report is already queued and must come out last.
  const auto posted = drain();
  ASSERT_EQ(posted.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto event = posted[i].object.value<SkivLifeMapNavigationEvent>();
    EXPECT_EQ(event.breadcrumb, cases[i].read) << (cases[i].breadcrumb ? cases[i].breadcrumb : "null");
    EXPECT_EQ(event.depth, 2);
    EXPECT_EQ(event.nodeID, QString("b"));
  }
  const auto pop = posted.back().object.value<SkivLifeMapNavigationEvent>();
  EXPECT_EQ(pop.kind, SkivLifeMapNavigationEventKind::popFocus);
  EXPECT_EQ(pop.nodeID, std::nullopt);
}

TEST_F(LifeMapCanvas, HintsAndGesturePhases) {
  // Raw hints run from 0 to 2; a value past the end gives nullopt instead of being forced into the
  // enum.
  EXPECT_EQ(redrawHintFromRaw(0), SkivLifeMapRedrawHint::idle);
  EXPECT_EQ(redrawHintFromRaw(2), SkivLifeMapRedrawHint::animatingFull);
  EXPECT_EQ(redrawHintFromRaw(3), std::nullopt);
  // The phases are separate bits, not consecutive numbers, and a gesture type without a phase
  // gives 0.
  EXPECT_EQ(magnifyPhase(Qt::GestureStarted), 1u);
  EXPECT_EQ(magnifyPhase(Qt::GestureUpdated), 4u);
  EXPECT_EQ(magnifyPhase(Qt::GestureFinished), 8u);
  EXPECT_EQ(magnifyPhase(Qt::GestureCanceled), 16u);
  EXPECT_EQ(magnifyPhase(Qt::NoGesture), 0u);
}

TEST_F(LifeMapCanvas, BeforeTheCoreEveryCanvasCallFailsWithItsLine) {
  // The expected failures depend on a process in which no core was opened, so a core left by
  // another test makes this one meaningless.
  if (glue_is_initialized()) GTEST_SKIP() << "needs a process without a core";
  EXPECT_FALSE(skivLifeMapInitialize(800, 600).has_value());
  EXPECT_EQ(skivLifeMapGetCamera(), std::nullopt);
  EXPECT_EQ(skivLifeMapRenderFrame(), std::nullopt);
  EXPECT_EQ(skivLifeMapCaptureFrameRGBA(), std::nullopt);
  // Four failing calls leave four lines in call order, so `lines[i]` belongs to call i. The
  // reasons differ: making the canvas needs the graph handle, while the camera needs a renderer.
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_skiv_lifemap_initialize failed: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("failed to acquire graph handle: Halvory not initialized")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[GlueService] glue_skiv_lifemap_get_camera failed: ")) << lines[1];
  EXPECT_NE(lines[1].find("skiv renderer not initialized"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("[GlueService] glue_skiv_lifemap_render_frame failed: ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("[GlueService] glue_skiv_lifemap_capture_frame_rgba failed: ")) << lines[3];

  // Sizes that cannot be pixels never reach the core.
  for (auto [w, h] : std::vector<std::pair<double, double>>{
           {std::nan(""), 10}, {10, INFINITY}, {4294967296.0, 10}, {10, -INFINITY}}) {
    // 4294967296 is 2^32, one more than a 32-bit unsigned size can hold. The lines are taken
    // inside the loop, so each bad size must log exactly this one line.
    EXPECT_FALSE(skivLifeMapResize(w, h).has_value());
    EXPECT_EQ(take_lines(),
              Lines{"[GlueService] glue_skiv_lifemap_resize failed: size must be finite and below 4294967296 pixels"});
  }
  // Callbacks register without a canvas.
  EXPECT_TRUE(skivLifeMapRegisterSelectionCallback().has_value());
  EXPECT_TRUE(skivLifeMapUnregisterSelectionCallback().has_value());
}

TEST_F(LifeMapCanvas, OnTheRealCanvas) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);
  // The nodes are created before the canvas is made; the focus calls further down refer to them by
  // id.
  for (const char* id : {"n1", "n2", "n3"})
    ASSERT_EQ(statusCode(createNode({{"id", id}, {"kind", "entity"}, {"name", id}})), 0);

  // 0.3 x 0 reaches the canvas as 1 x 1 (not 0, which would wrap or be refused); the canvas keeps
  // its 16 x 16 minimum.
  ASSERT_TRUE(skivLifeMapInitialize(0.3, 0).has_value());
  skivLifeMapRenderFrame();
  auto tiny = skivLifeMapCaptureFrameRGBA();
  ASSERT_TRUE(tiny.has_value());
  // 0.3 rounds up to 1 and 0 is raised to 1, then the canvas lifts both sides to 16.
  EXPECT_EQ(tiny->width, 16u);
  EXPECT_EQ(tiny->height, 16u);
  EXPECT_EQ(take_lines(), Lines{});

  // Both callbacks are registered before the second initialize. The focus reports checked later
  // therefore also show that the registrations survive it.
  ASSERT_TRUE(skivLifeMapRegisterNavigationCallback().has_value());
  ASSERT_TRUE(skivLifeMapRegisterSelectionCallback().has_value());
  // Initializing again with a live canvas is allowed and takes the new size: 800.2 rounds up to
  // 801, so the frame has 801 x 600 x 4 = 1922400 bytes.
  ASSERT_TRUE(skivLifeMapInitialize(800.2, 600).has_value());
  ASSERT_TRUE(skivLifeMapReload().has_value());
  EXPECT_TRUE(skivLifeMapRenderFrame().has_value());

  auto frame = skivLifeMapCaptureFrameRGBA();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 801u);
  EXPECT_EQ(frame->height, 600u);
  EXPECT_EQ(frame->pixels.size(), 801u * 600u * 4u);
  auto image = skivLifeMapCopyPresentedFrame(QSize(801, 600));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->size(), QSize(801, 600));
  EXPECT_EQ(image->format(), QImage::Format_RGBA8888);
  EXPECT_EQ(skivLifeMapCopyPresentedFrame(QSize(10, 10)), std::nullopt);  // not the canvas's size
  // The one line comes from the refused 10 x 10 copy; the successful calls since the previous take
  // logged nothing.
  ASSERT_EQ(take_lines().size(), 1u);

  ASSERT_TRUE(skivLifeMapSetCamera({12, -8, 2}).has_value());
  for (int i = 0; i < 3; ++i) skivLifeMapRenderFrame();
  auto camera = skivLifeMapGetCamera();
  ASSERT_TRUE(camera.has_value());
  EXPECT_TRUE(skivLifeMapResetCamera().has_value());
  EXPECT_TRUE(skivLifeMapPan(5, 5).has_value());
  EXPECT_TRUE(skivLifeMapZoom(0.1, 400, 300).has_value());
  // The same zoom with a gesture phase, as a pinch sends it, from started to finished.
  EXPECT_TRUE(skivLifeMapZoom(0.1, 400, 300, magnifyPhase(Qt::GestureStarted)).has_value());
  EXPECT_TRUE(skivLifeMapZoom(0.1, 400, 300, magnifyPhase(Qt::GestureFinished)).has_value());
  EXPECT_TRUE(skivLifeMapMouseMoved(1, 1).has_value());
  EXPECT_TRUE(skivLifeMapMouseExited().has_value());
  EXPECT_TRUE(skivLifeMapResize(640, 480).has_value());
  EXPECT_EQ(take_lines(), Lines{});
  // Throws away whatever the calls above may have queued, so the count of two below covers the
  // focus moves alone.
  drain();

  // Two focus moves: two reports, in order, delivered only after the calls returned.
  ASSERT_TRUE(skivLifeMapFocusNode("n1").has_value());
  ASSERT_TRUE(skivLifeMapFocusNode("n2").has_value());
  EXPECT_TRUE(posted_.empty());
  auto posted = drain();
  ASSERT_EQ(posted.size(), 2u);
  const auto down1 = posted[0].object.value<SkivLifeMapNavigationEvent>();
  const auto down2 = posted[1].object.value<SkivLifeMapNavigationEvent>();
  EXPECT_EQ(down1.kind, SkivLifeMapNavigationEventKind::drillDown);
  // Focus moves stack up: n1 gives the path [n1] at depth 1, and n2 from there gives [n1, n2] at
  // depth 2.
  EXPECT_EQ(down1.breadcrumb, QStringList{"n1"});
  EXPECT_EQ(down1.depth, 1);
  EXPECT_EQ(down2.breadcrumb, (QStringList{"n1", "n2"}));
  EXPECT_EQ(down2.depth, 2);
  // Neither -5 nor 5000000000 fits a 32-bit unsigned depth, yet both are accepted and leave no
  // line.
  EXPECT_TRUE(skivLifeMapPopFocus(-5).has_value());
  EXPECT_TRUE(skivLifeMapPopFocus(5'000'000'000).has_value());
  EXPECT_EQ(take_lines(), Lines{});

  ASSERT_TRUE(skivLifeMapUnregisterNavigationCallback().has_value());
  ASSERT_TRUE(skivLifeMapUnregisterSelectionCallback().has_value());
  ASSERT_TRUE(skivLifeMapFocusNode("n3").has_value());
  // Focusing still works without callbacks, it just reports nothing. Nothing was drained since the
  // two pops, so this also requires that no notification came from them.
  EXPECT_TRUE(drain().empty());
  skivLifeMapShutdown();
  // After the shutdown the camera reads as nullopt again, as it does before a canvas is made.
  EXPECT_EQ(skivLifeMapGetCamera(), std::nullopt);
}

}  // namespace
