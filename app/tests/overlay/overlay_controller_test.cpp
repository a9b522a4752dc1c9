/*
 * Opens overlays by posting notifications on the test's own thread and checks the controller right
 * afterwards, since such a post is handled before it returns. The notification decides the kind
 * and content shown; dismissing, answering, Escape or a press outside the frame can then close it.
 * Effects beyond the controller go through a set of callbacks, which the fixture records. Entry
 * deletion is the exception to the direct flow: it runs on the global thread pool and reports back
 * by signal. The centre, the default services and the view registry are shared by the whole
 * process.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>
#include <optional>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Models/Move.h"
#include "Notifications/Notifications.h"
#include "Services/Moves/MoveListModel.h"

namespace {

using kivo::NotificationCenter;
using kivo::OverlayController;
using kivo::OverlayRegistry;
namespace n = kivo::notification;

void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {}) {
  NotificationCenter::defaultCenter()->post(name, object, userInfo);
}

QVariantMap agentRow(const QString& id, const QString& name = "Scout") {
  return {{"id", id}, {"name", name}};
}

// Wraps the list in the payload type because a bare list posted as the object is ignored, as the
// malformed cases below show.
QVariant moves(const QVariantList& list, std::optional<QString> initial = std::nullopt) {
  return QVariant::fromValue(kivo::MoveDetailPayload(list, std::move(initial)));
}

QVariantMap move(const QString& id, const QString& status) { return {{"id", id}, {"status", status}}; }

// A controller with recording services.
struct OverlayFixture : ::testing::Test {
  OverlayController overlay;
  int dismissMoveCalls = 0;
  // One element per makeItSo call; nullopt records a call that carried no answers.
  std::vector<std::optional<QString>> answers;
  // Read when the controller asks, so a test can change it between two answers. True means a
  // further move is waiting, which keeps the overlay open.
  bool spotlight = false;
  QVariantList viewed;
  // What agentById finds. An id that is not here gives nullopt, which the controller takes as a
  // deleted agent when the editor closes.
  std::map<QString, QVariantMap> agents;
  QVariantList drafts;

  OverlayFixture() {
    overlay.setServices({
        .dismissMove = [this] { ++dismissMoveCalls; },
        .makeItSo = [this](const std::optional<QString>& response) { answers.push_back(response); },
        .hasSpotlightMove = [this] { return spotlight; },
        .viewMove = [this](const QVariantMap& m) { viewed << m; },
        .agentById = [this](const QString& id) -> std::optional<QVariantMap> {
          auto it = agents.find(id);
          return it == agents.end() ? std::nullopt : std::optional(it->second);
        },
        .loadDraftForEditing = [this](const QVariantMap& a) { drafts << a; },
        .deleteEntry = {},
    });
  }
};

using OverlayLayerTest = OverlayFixture;

TEST_F(OverlayLayerTest, NodePhaseGivesStatus) {
  struct Case {
    std::optional<QString> phase;
    QVariant expectedPhase;
    QString status;
    QString statusText;
  };
  // Phases arrive as text and come out as numbers. "7" has no status of its own, so it gives
  // "custom" with the number as status text. "x" is no number and ends like a missing phase: no
  // value, status "draft". "-1" is a draft too but keeps its value.
  const Case cases[] = {
      {"1", 1, "completed", ""}, {"-1", -1, "draft", ""}, {"7", 7, "custom", "7"},
      {"0", 0, "active", ""},    {"x", {}, "draft", ""},  {std::nullopt, {}, "draft", ""},
  };
  for (const auto& c : cases) {
    QVariantMap object{{"id", "n1"}, {"kind", "task"}};
    if (c.phase) {
      object.insert("phase", *c.phase);
    }
    post(n::openNode, object);
    SCOPED_TRACE(c.phase.value_or("none").toStdString());
    ASSERT_EQ(overlay.kind(), OverlayRegistry::nodeDetail);
    const auto node = overlay.content().value("node").toMap();
    EXPECT_EQ(node.value("name"), "n1");  // no name: the id
    EXPECT_EQ(node.value("kind"), "task");
    // Validity is compared before the number because an invalid QVariant converts to 0, which is
    // also the active phase.
    EXPECT_EQ(node.value("phase").isValid(), c.expectedPhase.isValid());
    if (c.expectedPhase.isValid()) {
      EXPECT_EQ(node.value("phase").toLongLong(), c.expectedPhase.toLongLong());
    }
    EXPECT_EQ(node.value("status"), c.status);
    EXPECT_EQ(node.value("statusText").toString(), c.statusText);
  }
}

TEST_F(OverlayLayerTest, MalformedNotificationsAreIgnoredAndTheShownOverlayKept) {
  post(n::openNode, QVariantMap{{"id", "keep"}, {"kind", "goal"}, {"name", "Kept"}});
  ASSERT_EQ(overlay.kind(), OverlayRegistry::nodeDetail);
  // Created after the first overlay is shown, so that one is not counted and any change below
  // comes from a malformed post.
  QSignalSpy changes(&overlay, &OverlayController::contentChanged);

  post(n::openNode, QVariantMap{{"id", "n"}});                             // no kind
  post(n::openNode, QVariantMap{{"id", "n"}, {"kind", "k"}, {"phase", 1}});  // not all texts
  post(n::openNode, QString("n"));
  post(n::openAgentDetail, {}, {{"agent", "not an agent"}});
  post(n::openAgentDetail);
  post(n::openAgentEdit, {}, {{"agent", QVariantMap{{"name", "no id"}}}});
  post(n::openEntryBrowser, QVariantMap{{"entries", QVariantList{}}});
  post(n::openMoveDetail, QVariantList{move("m", "pending")});
  post(n::openMoveDetail, moves({}));  // no moves: nothing to show

  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(overlay.content().value("node").toMap().value("name"), "Kept");
  EXPECT_TRUE(drafts.isEmpty());
}

TEST_F(OverlayLayerTest, MovesPickTheirView) {
  // A lone pending move gets the answer view. A lone move that is already made, or two moves even
  // when both are pending, get the browser.
  post(n::openMoveDetail, moves({move("m1", "pending")}));
  EXPECT_EQ(overlay.kind(), OverlayRegistry::moveAnswer);
  EXPECT_EQ(overlay.content().value("move").toMap().value("id"), "m1");

  post(n::openMoveDetail, moves({move("m2", "made")}, "m2"));
  EXPECT_EQ(overlay.kind(), OverlayRegistry::moveBrowser);
  EXPECT_EQ(overlay.content().value("initialMoveId"), "m2");
  EXPECT_EQ(dismissMoveCalls, 1);  // the replaced move view ran its dismiss work

  post(n::openMoveDetail, moves({move("a", "pending"), move("b", "pending")}));
  EXPECT_EQ(overlay.kind(), OverlayRegistry::moveBrowser);
  EXPECT_EQ(overlay.content().value("moves").toList().size(), 2);
  overlay.selectMove(move("b", "pending"));
  ASSERT_EQ(viewed.size(), 1);
  EXPECT_EQ(viewed[0].toMap().value("id"), "b");
}

// The moves themselves, as C++ gives them: the browser gets them as they are; a lone pending one is
// answered from its record; none is nothing to show.
TEST_F(OverlayLayerTest, AStackOfMovesPicksItsViewAsRecordsDo) {
  const auto stack = [](std::vector<kivo::Move> list, std::optional<QString> initial = std::nullopt) {
    return QVariant::fromValue(kivo::MoveDetailPayload(std::make_shared<const std::vector<kivo::Move>>(std::move(list)), initial));
  };
  // The status is left at its default, which counts as pending: the lone-move case below expects
  // the answer view.
  kivo::Move pending;
  pending.id = "p1";
  kivo::Move made = pending;
  made.id = "m2";
  made.status = kivo::MoveStatus::made;

  post(n::openMoveDetail, stack({}));
  EXPECT_EQ(overlay.kind(), "");
  post(n::openMoveDetail, stack({pending}));
  EXPECT_EQ(overlay.kind(), OverlayRegistry::moveAnswer);
  EXPECT_EQ(overlay.content().value("move").toMap(), kivo::moveToVariant(pending));

  // Kept in a local because the last check reads the payload through a pointer into this variant.
  const QVariant both = stack({made, pending}, "m2");
  post(n::openMoveDetail, both);
  EXPECT_EQ(overlay.kind(), OverlayRegistry::moveBrowser);
  EXPECT_EQ(overlay.content().value("initialMoveId"), "m2");
  const QVariant given = overlay.content().value("moves");
  // The browser is handed the stack itself, not a list of maps. The type is asserted first because
  // value() yields a default-made stack on a mismatch.
  ASSERT_EQ(given.metaType(), QMetaType::fromType<kivo::MoveStack>());
  EXPECT_EQ(given.value<kivo::MoveStack>(), static_cast<const kivo::MoveDetailPayload*>(both.constData())->stack());
}

TEST_F(OverlayLayerTest, AnsweringTheLastMoveClosesOnceAndDismissesTheMoveOnce) {
  QSignalSpy active(&overlay, &OverlayController::activeChanged);
  post(n::openMoveDetail, moves({move("m1", "pending")}));
  // The answers reach makeItSo as compact JSON text. With no move left in the spotlight this also
  // closes the overlay, and that closing must run the dismiss work once, not once for the answer
  // and again for the close.
  overlay.answerMove({{"q1", "yes"}});
  EXPECT_FALSE(overlay.isActive());
  EXPECT_EQ(dismissMoveCalls, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], QString(R"({"q1":"yes"})"));
  EXPECT_EQ(active.count(), 2);  // shown, closed

  // With a further move in the spotlight the overlay stays; no answers sends no response.
  spotlight = true;
  post(n::openMoveDetail, moves({move("m2", "pending")}));
  overlay.answerMove({});
  EXPECT_TRUE(overlay.isActive());
  EXPECT_EQ(answers.back(), std::nullopt);
  EXPECT_EQ(dismissMoveCalls, 1);
}

TEST_F(OverlayLayerTest, EditingThenClosingShowsTheUpdatedAgentOrClosesWhenDeleted) {
  post(n::openAgentEdit, {}, {{"agent", agentRow("a1")}});
  EXPECT_EQ(overlay.kind(), OverlayRegistry::agentCreation);
  ASSERT_EQ(drafts.size(), 1);
  // Filled in after the editor opened with "Scout", so seeing "Renamed" proves that closing looks
  // the agent up again instead of reusing the row from the notification.
  agents["a1"] = agentRow("a1", "Renamed");
  overlay.closeEditor();
  EXPECT_EQ(overlay.kind(), OverlayRegistry::agentDetail);
  EXPECT_EQ(overlay.content().value("agent").toMap().value("name"), "Renamed");
  EXPECT_FALSE(overlay.content().value("participant").isValid());

  // With the agent gone the lookup on close finds nothing, so there is no detail view to return to
  // and the overlay closes.
  agents.clear();
  post(n::openAgentEdit, {}, {{"agent", agentRow("a1")}});
  overlay.closeEditor();
  EXPECT_FALSE(overlay.isActive());
}

TEST_F(OverlayLayerTest, EveryNameOpensItsView) {
  const std::tuple<QString, QVariant, QVariantMap, QString> cases[] = {
      {n::openAgentDetail, {}, {{"agent", agentRow("a")}, {"participant", "p"}}, OverlayRegistry::agentDetail},
      {n::openAgentCreation, {}, {}, OverlayRegistry::agentCreation},
      {n::openPromptCreation, {}, {}, OverlayRegistry::promptCreation},
      {n::openEntryBrowser, QVariant::fromValue(kivo::EntryBrowserPayload({QVariantMap{{"id", "e"}}}, "e")), {},
       OverlayRegistry::entryBrowser},
  };
  // Nothing is dismissed between cases, so each view replaces the one before. The entry browser
  // must stay last, because the check after the loop reads its content.
  for (const auto& [name, object, info, kind] : cases) {
    post(name, object, info);
    EXPECT_EQ(overlay.kind(), kind) << name.toStdString();
  }
  EXPECT_EQ(overlay.content().value("initialEntryId"), "e");
}

TEST_F(OverlayLayerTest, EscapeClosesOnlyAShownOverlay) {
  QSignalSpy dismissed(&overlay, &OverlayController::dismissed);
  EXPECT_FALSE(overlay.handleEscape());
  EXPECT_EQ(dismissed.count(), 0);
  post(n::openPromptCreation);
  EXPECT_TRUE(overlay.handleEscape());
  EXPECT_FALSE(overlay.isActive());
  EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(OverlayLayerTest, PressesCloseOnlyOutsideTheFrame) {
  // The frame is centred: (2000 - 900) / 2 = 550 from the left and (1000 - 900) / 2 = 50 from the
  // top, so it spans 550 to 1450 across and 50 to 950 down. The panel may be 50 shorter than the
  // frame.
  overlay.setLayerSize({2000, 1000});
  EXPECT_EQ(overlay.contentFrame(), QRectF(550, 50, 900, 900));
  EXPECT_EQ(overlay.panelLimit(), QSizeF(900, 850));
  EXPECT_FALSE(overlay.handlePress({10, 10}));  // nothing shown: the cockpit gets it

  const std::pair<QPointF, bool> presses[] = {
      {{550, 50}, false}, {{1000, 940}, false}, {{1449, 949}, false},  // inside, also below the panel
      {{549, 500}, true},  {{1000, 20}, true},   {{1451, 500}, true},  {{1000, 960}, true},
  };
  for (const auto& [point, closes] : presses) {
    // Opened anew for each point, since the press before may have closed it.
    post(n::openPromptCreation);
    // A shown overlay takes the press even when it stays open; only with nothing shown does the
    // press pass on.
    EXPECT_TRUE(overlay.handlePress(point));
    EXPECT_EQ(overlay.isActive(), !closes) << point.x() << "," << point.y();
  }
}

TEST_F(OverlayLayerTest, ActiveIsReportedOnlyOnChanges) {
  QSignalSpy active(&overlay, &OverlayController::activeChanged);
  post(n::openPromptCreation);
  post(n::openAgentCreation);  // a replacement: still active
  overlay.dismiss();
  overlay.dismiss();
  // Four calls give two reports: the replacement and the second dismiss leave the active state as
  // it was.
  ASSERT_EQ(active.count(), 2);
  EXPECT_TRUE(active[0][0].toBool());
  EXPECT_FALSE(active[1][0].toBool());
}

TEST_F(OverlayLayerTest, EntryDeletionRunsOffTheGuiThreadAndLogsFailures) {
  // Atomic because the callback writes it on a pool thread while the test reads it on its own.
  std::atomic<QThread*> ranOn = nullptr;
  kivo::OverlayServices services;
  services.deleteEntry = [&](const QString& id) -> std::optional<QString> {
    ranOn = QThread::currentThread();
    // A returned text means failure and nullopt means success.
    return id == "bad" ? std::optional<QString>(QString()) : std::nullopt;
  };
  overlay.setServices(services);
  QSignalSpy finished(&overlay, &OverlayController::entryDeletionFinished);

  ::testing::internal::CaptureStdout();
  overlay.deleteEntry("good");
  overlay.deleteEntry("bad");
  // Both deletions must have ended before the capture is closed, or the failure line could be
  // missing from the log.
  QThreadPool::globalInstance()->waitForDone();
  const auto log = ::testing::internal::GetCapturedStdout();
  // The signals arrive through the event loop, which wait() runs. One wait may return after the
  // first of the two, hence the loop.
  while (finished.count() < 2) {
    ASSERT_TRUE(finished.wait(2000));
  }
  EXPECT_NE(ranOn.load(), QThread::currentThread());
  EXPECT_EQ(log, "[GlueService] glue_delete_entry failed: Unknown error\n");
  // Keyed by id because the two deletions may finish in either order.
  std::map<QString, bool> outcome;
  for (const auto& args : finished) {
    outcome[args[0].toString()] = args[1].toBool();
  }
  EXPECT_EQ(outcome, (std::map<QString, bool>{{"bad", false}, {"good", true}}));
}

TEST(OverlayServicesTest, AControllerWithoutItsOwnUsesTheSharedOnes) {
  int dismissed = 0;
  auto& shared = OverlayController::sharedServices();
  // A copy, while `shared` is a reference to the live set. It is put back at the end because the
  // callback set below refers to a local of this test, and later controllers would otherwise still
  // call it.
  const auto saved = shared;
  shared.dismissMove = [&] { ++dismissed; };
  {
    // No setServices call here, so the dismissal falls back to the shared callback. The count is
    // read after this controller is gone, so destroying it must not dismiss a second time.
    OverlayController overlay;
    post(n::openMoveDetail, moves({move("m", "made")}));
    overlay.dismiss();
  }
  shared = saved;
  EXPECT_EQ(dismissed, 1);
}

TEST(OverlayRegistryTest, ALaterRegistrationReplacesTheEarlier) {
  auto* registry = OverlayRegistry::shared();
  QQmlComponent first, second;
  // An unregistered name gives nullptr. The registry is shared, so this holds only while nothing
  // else in the process registers "fixture".
  EXPECT_EQ(registry->component("fixture"), nullptr);
  registry->registerView("fixture", &first);
  registry->registerView("fixture", &second);
  EXPECT_EQ(registry->component("fixture"), &second);
}

}  // namespace
