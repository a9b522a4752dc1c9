// The party window's views offscreen: header modes, sidebar clicks and menus, gallery columns and a
// text drop, toolbar modes, the settings section and the prompt section, and goldens of each in
// both appearances.
#include <QCoreApplication>
#include <QDrag>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "Attic/Sections/PartyArchiveModel.h"
#include "Party/Messages/Stream/MessageStreamModel.h"
#include "Party/State/PartyModels.h"
#include "Party/Window/PartyWindowRules.h"
#include "Widgets/Roster/AgentDetail/PartyPromptEditor.h"
#include "event_wait.hpp"
#include "qml_scene.hpp"
#include "golden.hpp"

#include "kivo_plugin_import.hpp"

namespace kivo {
namespace {

const QString windowGoldenDir = QString(KIVO_SOURCE_DIR) + "/app/tests/party_window_views/golden";

struct WindowScene : kivo_test::QmlScene {
  using QmlScene::QmlScene;
  QQuickItem* named(const char* name) const;
  // Lets events, timers and animations run for `ms` milliseconds, rendering frames meanwhile.
  void wait(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      (void)window.grabWindow();
    }
  }
  // As a person clicks: on what is drawn (a frame first, so that the layouts placed what the last
  // change moved: a Row places a child it shows only then), the pointer goes there, then the button
  // goes down and up.
  void click(QQuickItem* item, Qt::KeyboardModifiers modifiers = {}, Qt::MouseButton button = Qt::LeftButton,
             QPointF at = {-1, -1}) {
    ASSERT_TRUE(item);
    (void)window.grabWindow();
    const QPointF local = at.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : at;
    const QPoint point = item->mapToScene(local).toPoint();
    QTest::mouseMove(&window, point);
    QCoreApplication::processEvents();
    QTest::mouseClick(&window, button, modifiers, point);
    QCoreApplication::processEvents();
  }
  // A click where the pointer already is, without moving it.
  void clickInPlace(QPoint point) {
    QTest::mouseClick(&window, Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
  }
};

QQuickItem* findItem(QQuickItem* item, const std::function<bool(QQuickItem*)>& match);
QQuickItem* WindowScene::named(const char* name) const {
  return findItem(root.get(), [&](QQuickItem* item) { return item->objectName() == QString::fromUtf8(name); });
}

AgentConfig agent(QString id, QString name, QColor color) {
  AgentFields f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.accentColor = color;
  return AgentConfig(std::move(f));
}

QVariant seat(QString participant, const AgentConfig& a, QString name) {
  return QVariant::fromValue(PartySeat(std::move(participant), a, std::move(name)));
}

const AgentConfig ada = agent("a1", "Ada", QColor("#4caf7a"));
const AgentConfig bo = agent("a2", "Bo", QColor("#5b8def"));
const AgentConfig cy = agent("a3", "Cy", QColor("#e0a040"));

QVariantList roster() { return {QVariant::fromValue(ada), QVariant::fromValue(bo), QVariant::fromValue(cy)}; }

QByteArray forced(const char* appearance, const QByteArray& body) {
  return "Rectangle {\n color: Appearance.kivo.backgroundDark\n Appearance.forced: Appearance." + QByteArray(appearance) + "\n" +
         body + "\n}";
}

// ---- Header ----

TEST(PartyHeaderView, ModesAndTheDismissCorner) {
  WindowScene scene("PartyHeader { property int dismissed: 0; onDismiss: dismissed++ }", QSize(420, 52),
              {{"privateAgent", QVariant::fromValue(ada)}});
  ASSERT_TRUE(scene.root);
  // Party mode shows the party texts even with an agent given.
  EXPECT_TRUE(scene.named("partyTitle")->isVisible());
  EXPECT_FALSE(scene.named("agentRow")->isVisible());
  scene.root->setProperty("isPrivate", true);
  EXPECT_FALSE(scene.named("partyTitle")->isVisible());
  EXPECT_TRUE(scene.named("agentRow")->isVisible());
  scene.root->setProperty("privateAgent", QVariant::fromValue(agent("a9", "", Qt::red)));
  EXPECT_FALSE(scene.named("agentName")->isVisible());  // an empty name: dot and "Private" only
  scene.root->setProperty("privateAgent", QVariant());
  EXPECT_TRUE(scene.named("partyTitle")->isVisible());  // no agent found: the party texts
  scene.click(scene.named("dismissButton"), {}, Qt::LeftButton, {1, 1});
  EXPECT_EQ(scene.root->property("dismissed").toInt(), 1);
}

// ---- Sidebar ----

QByteArray sidebarScene(const char* appearance) {
  return forced(appearance, R"(
    property alias sidebar: bar
    property var calls: []
    ListModel { id: pinned; ListElement { sessionId: "h1"; displayTitle: "Roadmap"; pinned: true } }
    ListModel {
        id: others
        ListElement { sessionId: "s1"; displayTitle: "Dec 28, 2026 at 12:05\u202fPM"; pinned: false }
        ListElement { sessionId: "s2"; displayTitle: "Naming ideas"; pinned: false }
        ListElement { sessionId: "s3"; displayTitle: "Release checklist"; pinned: false }
    }
    SessionSidebar {
        id: bar
        objectName: "bar"
        width: 180; height: parent.height
        pinnedSessions: pinned
        unpinnedSessions: others
        currentSessionId: "s1"
        onSelectSession: function(id) { calls.push("select " + id) }
        onArchiveSessions: function(ids) { calls.push("archive " + ids.join(",")) }
        onNewSession: calls.push("new")
    })");
}

// The visual tree below `item` (Repeater delegates are not QObject children of the scene).
QQuickItem* findItem(QQuickItem* item, const std::function<bool(QQuickItem*)>& match) {
  if (match(item)) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, match)) return found;
  return nullptr;
}

QQuickItem* rowOf(WindowScene& scene, const QString& id) {
  return findItem(scene.root.get(), [&](QQuickItem* item) {
    return item->property("sessionId").toString() == id && item->property("isMultiSelected").isValid();
  });
}

// A session titled by its date shows whole in the sidebar's row, selected (semibold) or not.
TEST(SessionSidebarView, ADateTitleShowsWhole) {
  WindowScene scene(sidebarScene("Light"), QSize(180, 320));
  ASSERT_TRUE(scene.root);
  QQuickItem* row = nullptr;
  ASSERT_TRUE(kivo_test::waitFor([&] { return (row = rowOf(scene, "s1")) != nullptr; }));
  for (const bool selected : {true, false}) {
    row->setProperty("isSelected", selected);
    auto* title = findItem(row, [](QQuickItem* item) { return item->objectName() == "title"; });
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->property("truncated").toBool())
        << "selected " << selected << ": " << title->property("implicitWidth").toDouble() << " in " << title->width();
    const QRectF inRow = title->mapRectToItem(row, QRectF(0, 0, title->property("contentWidth").toDouble(), 1));
    EXPECT_LE(inRow.right(), row->width()) << "selected " << selected;
  }
}

TEST(SessionSidebarView, ClicksWithCtrlAndShiftAndTheBulkMenu) {
  WindowScene scene(sidebarScene("Dark"), QSize(180, 320));
  ASSERT_TRUE(scene.root);
  auto* state = scene.root->property("sidebar").value<QObject*>()->property("selection").value<QObject*>();
  ASSERT_TRUE(kivo_test::waitFor([&] { return state->property("order").toStringList().size() == 4; }));
  EXPECT_EQ(state->property("order").toStringList(), (QStringList{"h1", "s1", "s2", "s3"}));
  scene.click(rowOf(scene, "s2"), Qt::ControlModifier);
  EXPECT_EQ(state->property("multiSelectedIds").toStringList(), (QStringList{"s1", "s2"}));
  scene.click(rowOf(scene, "h1"), Qt::ShiftModifier);
  EXPECT_EQ(state->property("multiSelectedIds").toStringList(), (QStringList{"h1", "s1", "s2"}));
  scene.click(rowOf(scene, "s1"), {}, Qt::RightButton);
  EXPECT_EQ(state->property("multiSelectedIds").toStringList(), (QStringList{"h1", "s1", "s2"}));
  auto* menu = rowOf(scene, "s1")->property("menu").value<QObject*>();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->property("bulk").toBool());
  QMetaObject::invokeMethod(state, "archiveFromRow", Q_ARG(QString, "s1"));
  QMetaObject::invokeMethod(menu, "close");
  scene.click(rowOf(scene, "s3"));
  scene.click(scene.named("newSessionButton"));
  EXPECT_EQ(scene.root->property("calls").toStringList(), (QStringList{"archive h1,s1,s2", "select s3", "new"}));
}

TEST(SessionSidebarView, GoldensInBothAppearances) {
  for (const char* appearance : {"Dark", "Light"}) {
    WindowScene scene(sidebarScene(appearance), QSize(180, 300));
    ASSERT_TRUE(scene.root);
    EXPECT_EQ(testing::compare_with_golden(scene.grab(), windowGoldenDir, QStringLiteral("sidebar_%1").arg(appearance).toLower()), "");
  }
}

// ---- Gallery ----

QByteArray galleriesScene(const char* appearance) {
  return forced(appearance, R"(
    property var agents
    property var hostSeats
    property var crewSeats
    property var added: []
    Row {
        RoleGallery { objectName: "emptyHost"; width: 140; height: 140; role: "moderator"; label: "Host"; icon: "star"; maxCount: 1; agents: parent.parent.agents }
        RoleGallery { objectName: "host"; width: 140; height: 140; role: "moderator"; label: "Host"; maxCount: 1; seats: parent.parent.hostSeats; agents: parent.parent.agents }
        RoleGallery {
            objectName: "crew"; width: 320; height: 140; role: "participant"; label: "participant"; icon: "person.3"
            seats: parent.parent.crewSeats; selectedParticipantId: "p2"; agents: parent.parent.agents
            onAddAgent: function(agent) { parent.parent.added.push(agent.id) }
        }
    })");
}

QVariantMap galleryFixtures() {
  return {{"agents", roster()},
          {"hostSeats", QVariantList{seat("m1", bo, "Bo")}},
          {"crewSeats", QVariantList{seat("p1", ada, "Ada"), seat("p2", cy, "Cy")}}};
}

TEST(RoleGalleryView, LayoutsAndATextDrop) {
  WindowScene scene(galleriesScene("Dark"), QSize(600, 140), galleryFixtures());
  ASSERT_TRUE(scene.root);
  EXPECT_TRUE(scene.named("singleTile"));
  EXPECT_TRUE(scene.named("singleCard"));
  EXPECT_TRUE(findItem(scene.named("crew"), [](QQuickItem* i) { return i->objectName() == "multiTile"; })->isVisible());
  EXPECT_EQ(scene.named("crew")->property("logic").value<QObject*>()->property("hasRoom").toBool(), true);

  // An agent id dragged as plain text and dropped on the multi-seat column seats that agent.
  QQuickItem* crew = scene.named("crew");
  QMetaObject::invokeMethod(crew, "dropText", Q_ARG(QVariant, QStringLiteral("a2")));
  QMetaObject::invokeMethod(crew, "dropText", Q_ARG(QVariant, QStringLiteral("nobody")));
  ASSERT_TRUE(kivo_test::waitFor([&] { return scene.root->property("added").toStringList().size() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(scene.root->property("added").toStringList(), QStringList{"a2"});
}

// A roster row dragged onto the multi-seat column seats its agent: the drag stays inside the
// window, so the drop carries the dragged item, not plain text.
TEST(RoleGalleryView, ARosterAgentDraggedOntoTheColumnIsSeated) {
  WindowScene scene(forced("Dark", R"(
    property var agents
    property var hostSeats
    property var crewSeats
    property var added: []
    Row {
        Rectangle { objectName: "rosterRow"; width: 120; height: 140; color: "gray"; RosterDraggable { agentId: "a2" } }
        RoleGallery {
            objectName: "crew"; width: 320; height: 140; role: "participant"; label: "participant"
            seats: parent.parent.crewSeats; agents: parent.parent.agents
            onAddAgent: function(agent) { parent.parent.added.push(agent.id) }
        }
    })"),
                    QSize(440, 140), galleryFixtures());
  ASSERT_TRUE(scene.root);
  const QPoint from = scene.named("rosterRow")->mapToScene({60, 70}).toPoint();
  const QPoint to = scene.named("crew")->mapToScene({160, 70}).toPoint();
  QTest::mousePress(&scene.window, Qt::LeftButton, {}, from);
  for (int i = 1; i <= 10; ++i) {
    QTest::mouseMove(&scene.window, from + (to - from) * i / 10);
    QCoreApplication::processEvents();
  }
  QTest::mouseRelease(&scene.window, Qt::LeftButton, {}, to);
  EXPECT_TRUE(kivo_test::waitFor([&] { return scene.root->property("added").toStringList() == QStringList{"a2"}; }))
      << scene.root->property("added").toStringList().join(",").toStdString();
}

TEST(RoleGalleryView, GoldensInBothAppearances) {
  for (const char* appearance : {"Dark", "Light"}) {
    WindowScene scene(galleriesScene(appearance), QSize(600, 140), galleryFixtures());
    ASSERT_TRUE(scene.root);
    EXPECT_EQ(testing::compare_with_golden(scene.grab(), windowGoldenDir, QStringLiteral("galleries_%1").arg(appearance).toLower()), "");
  }
}

// ---- Toolbar ----

TEST(ConversationToolbarView, ModesAndCopy) {
  WindowScene scene(R"(ConversationToolbar {
      property int copies: 0
      copyTranscript: function() { copies++ }
      availableFormats: [{ id: "forum", name: "Forum" }, { id: "debate", name: "Debate" }]
      selectedFormatId: "forum"
  })", QSize(520, 38));
  ASSERT_TRUE(scene.root);
  EXPECT_TRUE(scene.named("formatControl")->isVisible());
  EXPECT_TRUE(scene.named("clearParty")->isVisible());
  EXPECT_FALSE(scene.named("backToParty")->isVisible());
  scene.click(scene.named("copyConversation"));
  EXPECT_EQ(scene.root->property("copies").toInt(), 0);  // nothing to copy
  scene.root->setProperty("hasMessages", true);
  scene.click(scene.named("copyConversation"));
  EXPECT_EQ(scene.root->property("copies").toInt(), 1);
  EXPECT_TRUE(scene.root->property("isCopied").toBool());
  // "Copied" fades in rather than replacing the label at once.
  QObject* label = scene.named("copyConversation")->findChild<QObject*>("chipLabel");
  ASSERT_TRUE(label);
  EXPECT_LT(label->property("shown").toDouble(), 1.0);
  EXPECT_TRUE(kivo_test::waitFor([&] { return label->property("shown").toDouble() == 1.0; }));
  ASSERT_TRUE(kivo_test::waitFor([&] { return !scene.root->property("isCopied").toBool(); }));
  // The format's name is not shown beside "Format".
  EXPECT_EQ(scene.named("formatName"), nullptr);
  scene.root->setProperty("isPrivate", true);
  EXPECT_FALSE(scene.named("formatControl")->isVisible());
  EXPECT_FALSE(scene.named("clearParty")->isVisible());
  EXPECT_TRUE(scene.named("backToParty")->isVisible());
}

// The Stop shows while work runs, in the party and in a private thread; a press asks once and
// says "Stopping…" until the round has ended.
TEST(ConversationToolbarView, StopWhileWorkRuns) {
  WindowScene scene(R"(ConversationToolbar {
      property int stops: 0
      onStopRound: stops++
  })", QSize(520, 38));
  ASSERT_TRUE(scene.root);
  QQuickItem* stop = scene.named("stopRound");
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->isVisible());
  scene.root->setProperty("roundRunning", true);
  EXPECT_TRUE(stop->isVisible());
  scene.click(stop);
  EXPECT_EQ(scene.root->property("stops").toInt(), 1);
  scene.root->setProperty("roundStopping", true);
  scene.click(stop);
  EXPECT_EQ(scene.root->property("stops").toInt(), 1) << "a stop under way is not asked again";
  scene.root->setProperty("isPrivate", true);
  EXPECT_TRUE(stop->isVisible());
  scene.root->setProperty("roundRunning", false);
  EXPECT_FALSE(stop->isVisible());
}

// ---- The window ----

QByteArray windowScene(const char* appearance, bool isPrivate) {
  return forced(appearance, QByteArray(R"(
    property var seatsByRole
    property var agentList
    ListModel { id: pinned; ListElement { sessionId: "h1"; displayTitle: "Roadmap"; pinned: true } }
    ListModel {
        id: others
        ListElement { sessionId: "s1"; displayTitle: "Naming ideas"; pinned: false }
        ListElement { sessionId: "s2"; displayTitle: "Release checklist"; pinned: false }
    }
    PartyWindowLayout {
        anchors.fill: parent
        isPrivate: )") + (isPrivate ? "true" : "false") + R"(
        privateAgent: parent.agentList[0]
        pinnedSessions: pinned
        unpinnedSessions: others
        currentSessionId: "s1"
        galleryColumns: [{ role: "moderator", label: "Host", icon: "person.3", maxCount: 1, fixedWidth: 140, dividerAfter: true },
                         { role: "participant", label: "participant", icon: "person.3", maxCount: undefined, fixedWidth: undefined, dividerAfter: false }]
        seatsFor: function(role) { return parent.seatsByRole[role] || [] }
        selectedParticipantIdFor: function(role) { return )" + (isPrivate ? "role === \"participant\" ? \"p1\" : undefined" : "undefined") + R"( }
        agents: parent.agentList
        canClearParty: true
        hasMessages: true
        availableFormats: [{ id: "forum", name: "Forum" }]
        selectedFormatId: "forum"
        stream: Component { Item { Text { anchors.centerIn: parent; text: "stream"; color: Appearance.kivo.textSecondary } } }
    })");
}

TEST(PartyWindowView, GoldensPartyAndPrivateInBothAppearances) {
  const QVariantMap fixtures{{"agentList", roster()},
                             {"seatsByRole", QVariantMap{{"moderator", QVariantList{seat("m1", bo, "Bo")}},
                                                         {"participant", QVariantList{seat("p1", ada, "Ada"), seat("p2", cy, "Cy")}}}}};
  for (const char* appearance : {"Dark", "Light"})
    for (bool isPrivate : {false, true}) {
      WindowScene scene(windowScene(appearance, isPrivate), QSize(760, 460), fixtures);
      ASSERT_TRUE(scene.root);
      const QString name = QStringLiteral("window_%1_%2").arg(isPrivate ? "private" : "party", appearance).toLower();
      EXPECT_EQ(testing::compare_with_golden(scene.grab(), windowGoldenDir, name), "");
    }
}

// Each role's picker offers the roster's agents that hold no seat in the party, whichever role the
// seat is in; with everyone seated it says so.
TEST(PartyWindowView, ThePickersLeaveOutTheAgentsSeatedInTheParty) {
  const AgentConfig dee = agent("a4", "Dee", QColor("#aa44aa"));
  // The agents a gallery's picker offers once its tile is clicked (none when it did not open).
  const auto offered = [](WindowScene& scene, QQuickItem* gallery, const char* tileName) {
    QStringList ids;
    QQuickItem* tile = findItem(gallery, [&](QQuickItem* i) { return i->objectName() == tileName; });
    EXPECT_TRUE(tile) << tileName;
    if (!tile) return ids;
    scene.click(tile);
    QObject* picker = gallery->property("picker").value<QObject*>();
    EXPECT_TRUE(kivo_test::waitFor([&] { return picker->property("opened").toBool(); })) << "the picker did not open";
    for (const QVariant& a : picker->property("offered").toList()) ids << a.value<AgentConfig>().id();
    return ids;
  };
  struct Case {
    const char* what;
    QVariantList moderator, participants;
    QStringList participantPicker;
  };
  const Case cases[] = {
      {"nobody seated", {}, {}, {"a1", "a2", "a3", "a4"}},
      {"a moderator and a participant", {seat("m1", bo, "Bo")}, {seat("p1", ada, "Ada")}, {"a3", "a4"}},
      {"everyone", {seat("m1", bo, "Bo")}, {seat("p1", ada, "Ada"), seat("p2", cy, "Cy"), seat("p3", dee, "Dee")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVariantList agents = roster();
    agents << QVariant::fromValue(dee);
    WindowScene scene(windowScene("Dark", false), QSize(760, 460),
                      {{"agentList", agents}, {"seatsByRole", QVariantMap{{"moderator", c.moderator}, {"participant", c.participants}}}});
    ASSERT_TRUE(scene.root);
    QQuickItem* participants = scene.named("gallery_participant");
    ASSERT_TRUE(participants);
    EXPECT_EQ(offered(scene, participants, "multiTile"), c.participantPicker);
    QObject* picker = participants->property("picker").value<QObject*>();
    QQuickItem* list = qobject_cast<QQuickItem*>(picker->property("contentItem").value<QObject*>());
    ASSERT_TRUE(list);
    QQuickItem* empty = findItem(list, [](QQuickItem* i) { return i->objectName() == "emptyText"; });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->isVisible(), c.participantPicker.isEmpty());
    for (const QString id : {"a1", "a2", "a3", "a4"})
      EXPECT_EQ(findItem(list, [&](QQuickItem* i) { return i->objectName() == "agentRow_" + id; }) != nullptr,
                c.participantPicker.contains(id))
          << id.toStdString();
  }
  // The moderator's picker, its seat empty, leaves out the participants.
  QVariantList agents = roster();
  agents << QVariant::fromValue(dee);
  WindowScene scene(windowScene("Dark", false), QSize(760, 460),
                    {{"agentList", agents}, {"seatsByRole", QVariantMap{{"participant", QVariantList{seat("p1", ada, "Ada")}}}}});
  ASSERT_TRUE(scene.root);
  QQuickItem* moderator = scene.named("gallery_moderator");
  ASSERT_TRUE(moderator);
  EXPECT_EQ(offered(scene, moderator, "singleTile"), (QStringList{"a2", "a3", "a4"}));
}

// ---- Settings section ----

PartyArchiveServices archive() {
  GlueService::Conversation a, b;
  a.id = "c1";
  a.title = "Naming ideas";
  a.message_count = 12;
  a.created_at = "2026-01-05T15:07:00Z";
  b.id = "c2";
  b.message_count = 3;
  b.created_at = "2026-02-11T09:30:00.500Z";
  GlueService::Format forum{"forum", "Forum", std::nullopt}, debate{"debate", "Debate", std::nullopt};
  return {
      .archived = [=](uint32_t) { return std::vector{a, b}; },
      .childMessageCount = [](const std::string& id) { return id == "c1" ? 4 : -1; },
      .restore = [](const std::string&) { return true; },
      .remove = [](const std::string&) { return true; },
      .runInBackground = [](std::function<void()> work) { work(); },
      .formats = [=] { return std::vector{forum, debate}; },
      .defaultFormatId = [] { return QStringLiteral("forum"); },
      .setDefaultFormatId = [](const QString&) {},
      .partyChanged = [] {},
  };
}

TEST(PartyAtticSectionView, GoldensInBothAppearances) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  for (const char* appearance : {"Dark", "Light"}) {
    PartyArchiveModel model(archive());
    WindowScene scene(forced(appearance, "property alias model: section.model\n PartyAtticSection { id: section; x: 16; y: 16; width: parent.width - 32 }"),
                QSize(760, 420), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
    ASSERT_TRUE(scene.root);
    model.toggleSelection("c1");
    EXPECT_EQ(testing::compare_with_golden(scene.grab(), windowGoldenDir, QStringLiteral("settings_%1").arg(appearance).toLower()), "");
  }
}

// ---- Request cards ----

// Two programs' requests: Codex's command with each decision it offers in its terms, the rule one
// adds and one it offers that cannot be given here; Claude Code's edit with its change before the
// choices, its first lines shown and all of them a click away.
QVariantList requestCards() {
  QString diff = QStringLiteral("--- /work/notes.txt\n+++ /work/notes.txt\n");
  for (int i = 1; i <= 16; ++i) diff += QStringLiteral("-old line %1\n+new line %1\n").arg(i);
  const QVariantMap command{{"approvalId", "k1"},
                            {"agentName", "Codex"},
                            {"toolName", "command"},
                            {"description", "Run touch /work/ran.txt"},
                            {"command", "touch /work/ran.txt"},
                            {"path", "/work"},
                            {"otherPaths", QStringList()},
                            {"host", ""},
                            {"reason", ""},
                            {"diff", ""},
                            {"choices", QStringList{"allow_once", "allow_rule", "deny_and_stop"}},
                            {"choiceLabels", QStringList{"Allow once", "Allow commands like this from now on", "Refuse and stop"}},
                            {"rule", "touch /work/ran.txt"},
                            {"unexpressed", QStringList{"applyNetworkPolicyAmendment: allow a.example"}},
                            {"deadlineMs", 4102444800000.0},
                            {"decision", ""},
                            {"decidedBy", ""},
                            {"failure", ""}};
  QVariantMap edit = command;
  edit.insert({{"approvalId", "k2"},
               {"agentName", "Claude Code"},
               {"toolName", "Edit"},
               {"description", "Edit notes.txt"},
               {"command", ""},
               {"path", "/work/notes.txt"},
               {"diff", diff},
               {"choices", QStringList{"allow_once", "allow_always", "deny", "deny_and_stop"}},
               {"choiceLabels", QStringList{"Allow once", "Allow always", "Deny", "Refuse and stop"}},
               {"rule", ""},
               {"unexpressed", QStringList()}});
  return {command, edit};
}

TEST(ApprovalCardsView, EveryChoiceInTheProgramsTermsAndTheChangeBeforeThem) {
  for (const char* appearance : {"Dark", "Light"}) {
    WindowScene scene(forced(appearance, "property alias cards: list.cards\n ApprovalCards { id: list; width: parent.width; now: 4102444680000; clockRuns: false }"),
                      QSize(620, 560), {{"cards", requestCards()}});
    ASSERT_TRUE(scene.root);
    EXPECT_EQ(testing::compare_with_golden(scene.grab(), windowGoldenDir, QStringLiteral("request_cards_%1").arg(appearance).toLower()), "");
  }
  WindowScene scene(forced("Dark", "property alias cards: list.cards\n ApprovalCards { id: list; width: parent.width }"), QSize(620, 900),
                    {{"cards", requestCards()}});
  ASSERT_TRUE(scene.root);
  // The change shows its first 12 of 34 lines; a click shows them all.
  auto* diff = scene.named("approvalDiff1");
  auto* toggle = scene.named("approvalDiffToggle1");
  ASSERT_TRUE(diff && toggle);
  EXPECT_FALSE(scene.named("approvalDiffToggle0")->isVisible());
  EXPECT_EQ(toggle->property("text").toString(), "Show all 34 lines");
  const qreal collapsed = diff->height();
  scene.click(toggle);
  (void)scene.grab();  // a frame lays the longer change out
  EXPECT_TRUE(diff->property("expanded").toBool());
  // All of it is there, scrolling inside the card past its opened height.
  auto* scroll = scene.named("approvalDiffScroll1");
  ASSERT_TRUE(scroll);
  EXPECT_GT(scroll->property("contentHeight").toDouble(), collapsed * 2);
  EXPECT_LE(diff->height(), scene.root->childItems().value(0)->property("openDiffHeight").toDouble() + 8);
  EXPECT_TRUE(scroll->property("interactive").toBool());
  // Each choice answers with its own decision, once its card has stood still a moment.
  auto* cards = scene.root->childItems().value(0);
  QSignalSpy answered(cards, SIGNAL(answer(QString, QString)));
  scene.wait(cards->property("settleMs").toInt() + 50);
  scene.click(scene.named("approvalChoice_deny_and_stop"));
  scene.click(scene.named("approvalChoice_allow_rule"));
  ASSERT_EQ(answered.size(), 2);
  EXPECT_EQ(answered[0], (QVariantList{"k1", "deny_and_stop"}));
  EXPECT_EQ(answered[1], (QVariantList{"k1", "allow_rule"}));
}

// A card that offers "allow always" says what it would keep allowing: the command in its folder
// and the host it reaches; a card without it says nothing of the kind.
TEST(ApprovalCardsView, AllowAlwaysSaysWhatItCovers) {
  QVariantList cards = requestCards();
  QVariantMap always = cards[0].toMap();
  always.insert({{"choices", QStringList{"allow_once", "allow_always", "deny"}},
                 {"choiceLabels", QStringList{"Allow once", "Allow always", "Deny"}},
                 {"rule", ""},
                 {"unexpressed", QStringList()},
                 {"alwaysCovers", "Allow always: \"npm install\" in /work, reaching registry.npmjs.org. Another command, folder or host asks again."}});
  cards[0] = always;
  WindowScene scene(forced("Dark", "property alias cards: list.cards\n ApprovalCards { id: list; width: parent.width }"), QSize(620, 900),
                    {{"cards", cards}});
  ASSERT_TRUE(scene.root);
  (void)scene.grab();
  auto* covers = scene.named("approvalAlwaysCovers0");
  ASSERT_TRUE(covers);
  EXPECT_TRUE(covers->isVisible());
  EXPECT_EQ(covers->property("text").toString(), always["alwaysCovers"].toString());
  EXPECT_FALSE(scene.named("approvalAlwaysCovers1")->isVisible());
}

// A shortened change keeps both halves of a block that replaces lines: the removed lines and the
// ones put in their place, within the first 12; an interleaved change, or one that only removes or
// only adds, shows its first 12 lines.
TEST(ApprovalCardsView, AShortenedReplacementShowsRemovedAndAddedLines) {
  WindowScene scene(forced("Dark", "ApprovalCards { width: parent.width }"), QSize(620, 200));
  ASSERT_TRUE(scene.root);
  QObject* cards = scene.root->childItems().value(0);
  const auto preview = [&](const QString& diff) {
    QVariant out;
    const QVariant card = QVariantMap{{"diff", diff}};
    QMetaObject::invokeMethod(cards, "diffLines", Q_RETURN_ARG(QVariant, out), Q_ARG(QVariant, card), Q_ARG(QVariant, false));
    return out.toStringList();
  };
  const auto lines = [](const QString& prefix, int n, const QString& word) {
    QString out;
    for (int i = 1; i <= n; ++i) out += QStringLiteral("%1%2 %3\n").arg(prefix, word).arg(i);
    return out;
  };
  const QString head = QStringLiteral("--- a/f\n+++ b/f\n@@ -1,20 +1,20 @@\n");
  struct Case {
    const char* what;
    QString diff;
    int removed, added;
  };
  const Case cases[] = {
      {"a block replaced", head + lines("-", 20, "old") + lines("+", 20, "new"), 5, 4},
      {"few removed, many added", head + lines("-", 2, "old") + lines("+", 20, "new"), 2, 7},
      {"many removed, few added", head + lines("-", 20, "old") + lines("+", 2, "new"), 7, 2},
      {"only removed", head + lines("-", 20, "old"), 9, 0},
      {"context, then a block", head + lines(" ", 3, "same") + lines("-", 10, "old") + lines("+", 10, "new"), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList shown = preview(c.diff);
    EXPECT_EQ(shown.size(), 12);
    int removed = 0, added = 0;
    for (const QString& l : shown) {
      if (l.startsWith("-") && !l.startsWith("---")) ++removed;
      if (l.startsWith("+") && !l.startsWith("+++")) ++added;
    }
    EXPECT_EQ(removed, c.removed) << shown.join("|").toStdString();
    EXPECT_EQ(added, c.added) << shown.join("|").toStdString();
  }
  // Interleaved lines are the first 12, as they come.
  QString interleaved = head;
  for (int i = 1; i <= 10; ++i) interleaved += QStringLiteral("-old %1\n+new %1\n").arg(i);
  EXPECT_EQ(preview(interleaved), interleaved.split("\n").mid(0, 12));
}

// ---- The conversation: the feed and the requests under it ----

QVariantMap waitingCard(int n, const QString& agent, bool withDiff) {
  QString diff;
  if (withDiff) {
    diff = QStringLiteral("--- /work/f%1.txt\n+++ /work/f%1.txt\n@@ -1,30 +1,30 @@\n").arg(n);
    for (int i = 1; i <= 30; ++i) diff += QStringLiteral("-old line %1\n").arg(i);
    for (int i = 1; i <= 30; ++i) diff += QStringLiteral("+new line %1\n").arg(i);
  }
  return {{"approvalId", QStringLiteral("k%1").arg(n)},
          {"agentName", agent},
          {"toolName", withDiff ? "Edit" : "Bash"},
          {"description", withDiff ? QStringLiteral("Edit f%1.txt").arg(n) : QStringLiteral("Run make test-%1").arg(n)},
          {"command", withDiff ? QString() : QStringLiteral("make test-%1").arg(n)},
          {"path", withDiff ? QStringLiteral("/work/f%1.txt").arg(n) : QStringLiteral("/work")},
          {"otherPaths", QStringList()},
          {"host", ""},
          {"reason", ""},
          {"diff", diff},
          {"choices", QStringList{"allow_once", "deny", "deny_and_stop"}},
          {"choiceLabels", QStringList{"Allow once", "Deny", "Refuse and stop"}},
          {"rule", ""},
          {"unexpressed", QStringList()},
          {"deadlineMs", 4102444800000.0},
          {"decision", ""},
          {"decidedBy", ""},
          {"failure", ""}};
}

// A feed of a few messages, the last the line of an answer kept in Ada's private thread.
std::vector<PartyMessage> feed() {
  std::vector<PartyMessage> out;
  const auto add = [&](const std::string& id, const std::string& type, const std::string& role, const std::string& text,
                       std::optional<std::string> meta = std::nullopt) {
    GlueService::ChatItem i;
    i.id = id;
    i.item_type = type;
    i.role = role;
    i.content = text;
    i.metadata = std::move(meta);
    i.created_at = "2026-03-14T15:09:26Z";
    i.sequence_number = static_cast<int64_t>(out.size() + 1);
    out.emplace_back(i, std::nullopt);
  };
  add("u1", "message", "user", "Tidy the notes and run the tests, please.");
  add("m1", "message", "assistant", "On it: the notes first, then the tests.");
  add("m2", "message", "assistant", "I will edit both files and run the suite.");
  add("s1", "system", "system", "Ada answered in their private thread",
      R"({"private_reply":{"participant_id":"p1","role":"participant","conversation_id":"w1","item_id":"w-r"}})");
  return out;
}

QByteArray conversationScene(const char* appearance) {
  return forced(appearance, QByteArray(R"(
    id: scene
    property var seatsByRole
    property var agentList
    property var requestCards
    property MessageStreamModel streamModel
    property int stops: 0
    property var taps: []
    property var opened: []
    property var answers: []
    ListModel { id: pinned }
    ListModel { id: others; ListElement { sessionId: "s1"; displayTitle: "Release checklist"; pinned: false } }
    PartyWindowLayout {
        id: layout
        anchors.fill: parent
        pinnedSessions: pinned
        unpinnedSessions: others
        currentSessionId: "s1"
        galleryColumns: [{ role: "moderator", label: "Host", icon: "person.3", maxCount: 1, fixedWidth: 140, dividerAfter: true },
                         { role: "participant", label: "participant", icon: "person.3", maxCount: undefined, fixedWidth: undefined, dividerAfter: false }]
        seatsFor: function(role) { return scene.seatsByRole[role] || [] }
        agents: scene.agentList
        canClearParty: true
        hasMessages: true
        roundRunning: true
        availableFormats: [{ id: "forum", name: "Forum" }]
        selectedFormatId: "forum"
        onStopRound: scene.stops++
        onTapSeat: function(participantId, role) { scene.taps = scene.taps.concat([participantId]) }
        stream: Component {
            PartyConversation {
                objectName: "conversation"
                model: scene.streamModel
                cards: scene.requestCards
                requestsMaxHeight: layout.height / 3
                clockRuns: false
                requestsNow: 4102444680000
                onOpenPrivateReply: function(participantId, role) { scene.opened = scene.opened.concat([participantId + "/" + role]) }
                onAnswer: function(approvalId, decision) { scene.answers = scene.answers.concat([approvalId + "/" + decision]) }
            }
        }
    })"));
}

QVariantMap conversationFixtures(MessageStreamModel& model, QVariantList cards) {
  return {{"agentList", roster()},
          {"seatsByRole", QVariantMap{{"moderator", QVariantList{seat("m1", bo, "Bo")}},
                                      {"participant", QVariantList{seat("p1", ada, "Ada"), seat("p2", cy, "Cy")}}}},
          {"requestCards", cards},
          {"streamModel", QVariant::fromValue(static_cast<QObject*>(&model))}};
}

// Whether the item shows, wholly inside the window and clear of the requests' area (which the
// window draws over the rows behind it).
bool onScreen(WindowScene& scene, QQuickItem* item) {
  if (!item || !item->isVisible()) return false;
  const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  if (!QRectF(0, 0, scene.window.width(), scene.window.height()).contains(box)) return false;
  QQuickItem* requests = scene.named("approvalArea");
  return !requests || requests->height() < 1 ||
         !requests->mapRectToScene(QRectF(0, 0, requests->width(), requests->height())).intersects(box);
}

// Four requests waiting, two of them with their change opened, in a window of 1600x1000: the
// requests take at most a third of the window and scroll, the newest in view with a count of the
// others; the seats, the toolbar and Stop stay on screen and take clicks; the feed keeps at least a
// third of the window.
TEST(PartyConversationView, PiledUpRequestsLeaveTheSeatsTheToolbarStopAndTheFeed) {
  for (const char* appearance : {"Dark", "Light"}) {
    SCOPED_TRACE(appearance);
    MessageStreamModel model;
    model.setMessages(feed());
    const QVariantList cards{waitingCard(1, "Claude Code", true), waitingCard(2, "Codex", false), waitingCard(3, "Claude Code", true),
                             waitingCard(4, "OpenCode", false)};
    WindowScene scene(conversationScene(appearance), QSize(1600, 1000), conversationFixtures(model, cards));
    ASSERT_TRUE(scene.root);
    // The two changes opened to "Show all" (their toggles' click is the other test's), as the
    // cards keep what the user opened.
    ASSERT_TRUE(scene.named("approvalArea"));
    scene.named("approvalArea")->parentItem()->setProperty("openDiffs", QVariantMap{{"k1", true}, {"k3", true}});
    scene.wait(300);
    ASSERT_TRUE(scene.named("approvalDiff0")->property("expanded").toBool());
    ASSERT_TRUE(scene.named("approvalDiff2")->property("expanded").toBool());

    QQuickItem* requests = scene.named("approvalArea");
    QQuickItem* stream = scene.named("streamList");
    ASSERT_TRUE(requests && stream);
    EXPECT_LE(requests->height(), 1000.0 / 3 + 1);
    EXPECT_GT(requests->property("contentHeight").toDouble(), requests->height()) << "the requests scroll";
    EXPECT_GE(stream->height(), 1000.0 / 3);
    // The newest request is in view, and the count says how many are not.
    QQuickItem* newest = scene.named("approvalCard3");
    ASSERT_TRUE(newest);
    const QRectF shown = requests->mapRectToScene(QRectF(0, 0, requests->width(), requests->height()));
    EXPECT_TRUE(shown.adjusted(-1, -1, 1, 1).contains(newest->mapRectToScene(QRectF(0, 0, newest->width(), newest->height()))));
    QQuickItem* above = scene.named("approvalsAbove");
    ASSERT_TRUE(above);
    EXPECT_TRUE(above->isVisible());
    EXPECT_TRUE(findItem(above, [](QQuickItem* i) { return i->property("text").toString().endsWith(" more requests above"); }));

    for (const char* name : {"stopRound", "galleryRow", "seat_p1"}) {
      SCOPED_TRACE(name);
      QQuickItem* item = scene.named(name);
      ASSERT_TRUE(item);
      EXPECT_TRUE(onScreen(scene, item));
    }
    scene.click(scene.named("stopRound"));
    EXPECT_EQ(scene.root->property("stops").toInt(), 1);
    scene.click(scene.named("seat_p1"));
    EXPECT_EQ(scene.root->property("taps").toStringList(), QStringList{"p1"});
    EXPECT_EQ(testing::compare_with_golden(scene.grab(), windowGoldenDir, QStringLiteral("piled_up_requests_%1").arg(appearance).toLower()), "");
  }
}

// The window at its smallest (900x600) and at 1024x700, with four seats and requests waiting: no
// seat or "Add" tile of a column reaches over another column or out of the window (wider than their
// column, they scroll inside it), Stop and the toolbar's chips stay apart from the format control,
// and the count of requests out of view lies over no card.
TEST(PartyConversationView, TheWindowLaysOutDownToItsSmallestSize) {
  const AgentConfig di = agent("a4", "Di", QColor("#c05080"));
  // The party window is the drawer between the cockpit's corner widgets: 380x454 in a window of
  // 900x600, 505x554 in one of 1024x700 (its card, with the layout's margins of 20 each side).
  struct Case {
    const char* window;
    QSize size;
    int participants;  // seats besides the host's; more than fit scroll (no golden)
  };
  for (const Case& c : {Case{"900x600", {420, 454}, 3}, Case{"1024x700", {545, 554}, 3}, Case{"900x600", {420, 454}, 9}}) {
    const QSize size = c.size;
    SCOPED_TRACE(QStringLiteral("%1, %2 seats").arg(c.window).arg(c.participants + 1).toStdString());
    MessageStreamModel model;
    model.setMessages(feed());
    const QVariantList cards{waitingCard(1, "Claude Code", false), waitingCard(2, "Codex", false), waitingCard(3, "OpenCode", false)};
    QVariantMap fixtures = conversationFixtures(model, cards);
    QVariantList seated;
    for (int i = 1; i <= c.participants; ++i) seated.push_back(seat(QStringLiteral("p%1").arg(i), i % 3 == 1 ? ada : i % 3 == 2 ? cy : di, "Seat"));
    fixtures["seatsByRole"] = QVariantMap{{"moderator", QVariantList{seat("m1", bo, "Bo")}}, {"participant", seated}};
    WindowScene scene(conversationScene("Dark"), size, fixtures);
    ASSERT_TRUE(scene.root);
    scene.wait(300);
    const auto box = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
    const QRectF window(0, 0, size.width(), size.height());
    QQuickItem* host = scene.named("gallery_moderator");
    QQuickItem* participants = scene.named("gallery_participant");
    QQuickItem* scroll = findItem(participants, [](QQuickItem* i) { return i->objectName() == "seatsScroll"; });
    ASSERT_TRUE(host && participants && scroll);
    // What of the participants' seats shows lies inside their column's scrolling area.
    const QRectF area = box(scroll);
    EXPECT_FALSE(area.intersects(box(host).adjusted(0, 0, -1, 0)));
    const auto inColumn = [&](const char* name) {
      return findItem(participants, [&](QQuickItem* i) { return i->objectName() == QString::fromUtf8(name); });
    };
    for (const char* name : {"seat_p1", "seat_p2", "seat_p3", "multiTile"}) {
      SCOPED_TRACE(name);
      QQuickItem* item = inColumn(name);
      ASSERT_TRUE(item && item->isVisible());
      const QRectF shown = box(item).intersected(area);
      if (shown.isEmpty()) continue;  // scrolled out of the column
      EXPECT_TRUE(window.contains(shown)) << "drawn out of the window";
      EXPECT_FALSE(shown.intersects(box(host)));
    }
    // The last of them is reached by scrolling the column when they do not all fit.
    QQuickItem* tile = inColumn("multiTile");
    if (!area.contains(box(tile))) {
      EXPECT_TRUE(scroll->property("interactive").toBool());
      scroll->setProperty("contentX", scroll->property("contentWidth").toDouble() - scroll->width());
      EXPECT_TRUE(box(scroll).adjusted(-1, -1, 1, 1).contains(box(tile)));
      scroll->setProperty("contentX", 0);
    }
    // The toolbar: Stop and the chips clear of the format control, all inside the window.
    QQuickItem* format = scene.named("formatControl");
    QQuickItem* actions = scene.named("toolbarActions");
    ASSERT_TRUE(format && actions);
    EXPECT_FALSE(box(format).intersects(box(actions)));
    for (const char* name : {"stopRound", "clearParty", "copyConversation"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(scene.named(name));
      EXPECT_TRUE(window.contains(box(scene.named(name))));
      EXPECT_FALSE(box(scene.named(name)).intersects(box(format)));
    }
    scene.click(scene.named("stopRound"));
    EXPECT_EQ(scene.root->property("stops").toInt(), 1);
    // The count of requests out of view has its own strip, over no card.
    QQuickItem* above = scene.named("approvalsAbove");
    QQuickItem* requests = scene.named("approvalArea");
    ASSERT_TRUE(above && requests);
    if (above->isVisible()) {
      EXPECT_FALSE(box(above).intersects(box(requests)));
    }
    if (c.participants == 3) {
      EXPECT_EQ(testing::compare_with_golden(scene.grab(), windowGoldenDir, QStringLiteral("party_in_window_%1").arg(c.window)), "");
    }
  }
}

// Only the requests that wait are counted out of view; with none waiting (after Stop), the folded
// cards take a few lines and the feed's last line stays in view.
TEST(PartyConversationView, TheCountIsOfWaitingRequestsAndTheFeedKeepsItsEndAfterStop) {
  MessageStreamModel model;
  model.setMessages(feed());
  QVariantList cards;
  for (int n = 1; n <= 6; ++n) {
    QVariantMap c = waitingCard(n, "Codex", false);
    if (n < 6) {
      c["decision"] = n == 1 ? "allow_once" : "deny";
      c["decidedBy"] = n == 1 ? "grant" : "user";
    }
    cards.push_back(c);
  }
  WindowScene scene(conversationScene("Dark"), QSize(1024, 700), conversationFixtures(model, cards));
  ASSERT_TRUE(scene.root);
  scene.wait(300);
  QQuickItem* requests = scene.named("approvalArea");
  ASSERT_TRUE(requests);
  QQuickItem* area = requests->parentItem();
  // An answer of the user's own "Allow always" says so, not the standing policy's.
  ASSERT_TRUE(scene.named("approvalOutcome0"));
  EXPECT_TRUE(scene.named("approvalOutcome0")->property("text").toString().startsWith(QStringLiteral("Codex — Allowed once, as you allowed it always before")))
      << scene.named("approvalOutcome0")->property("text").toString().toStdString();
  // One waits, in view: the five answered above it are no request of the user's.
  EXPECT_EQ(area->property("outOfView").toMap().value("above").toInt(), 0);
  EXPECT_FALSE(scene.named("approvalsAbove")->isVisible());
  // The last one answered too (as Stop answers them all): the cards take a few lines at most, and
  // the feed's end shows.
  cards.back() = [&] {
    QVariantMap c = cards.back().toMap();
    c["decision"] = "deny";
    c["decidedBy"] = "user";
    return c;
  }();
  scene.root->setProperty("requestCards", cards);
  scene.wait(600);
  EXPECT_LE(area->height(), area->property("answeredMaxHeight").toDouble() + 0.5);
  QQuickItem* stream = scene.named("streamList");
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->property("atYEnd").toBool());
}

// An answered card folds at once to its line, so the feed's last line under it shows and takes its
// click; the card opens again on a click, and folds again.
TEST(PartyConversationView, AnAnsweredCardFoldsAndTheLineUnderItTakesItsClick) {
  MessageStreamModel model;
  model.setMessages(feed());
  QVariantList cards{waitingCard(1, "Claude Code", true), waitingCard(2, "Codex", false)};
  WindowScene scene(conversationScene("Dark"), QSize(1000, 640), conversationFixtures(model, cards));
  ASSERT_TRUE(scene.root);
  scene.wait(300);
  const qreal waitingHeight = scene.named("approvalArea")->height();
  EXPECT_GT(waitingHeight, 150);

  for (QVariant& c : cards) {
    QVariantMap m = c.toMap();
    m["decision"] = m["approvalId"] == "k1" ? "allow_once" : "deny_and_stop";
    m["decidedBy"] = "user";
    m["deadlineMs"] = 0;
    c = m;
  }
  scene.root->setProperty("requestCards", cards);
  scene.wait(400);
  for (const char* name : {"approvalFolded0", "approvalFolded1"}) {
    QQuickItem* folded = scene.named(name);
    ASSERT_TRUE(folded) << name;
    EXPECT_TRUE(folded->isVisible()) << name;
  }
  EXPECT_EQ(scene.named("approvalOutcome1")->property("text").toString(), "Codex — Refused, and the turn stopped · Bash: Run make test-2");
  EXPECT_LT(scene.named("approvalArea")->height(), 100) << "the folded cards give the feed its room back";
  QQuickItem* link = scene.named("openPrivateReply");
  ASSERT_TRUE(onScreen(scene, link)) << "the line under the folded cards shows";
  scene.click(link);
  EXPECT_EQ(scene.root->property("opened").toStringList(), QStringList{"p1/participant"});

  scene.click(scene.named("approvalReopen1"));
  scene.wait(100);
  EXPECT_FALSE(scene.named("approvalFolded1")->isVisible());
  EXPECT_TRUE(scene.named("approvalFold1")->isVisible());
  EXPECT_TRUE(scene.named("approvalFolded0")->isVisible()) << "the other stays folded";
  // Opened again, the card shows whole, from its heading to its line, in the room a waiting one has.
  scene.wait(100);
  QQuickItem* area = scene.named("approvalArea");
  const QRectF shown = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
  for (const char* name : {"approvalHeading1", "approvalFold1"}) {
    QQuickItem* part = scene.named(name);
    ASSERT_TRUE(part) << name;
    EXPECT_TRUE(shown.adjusted(-1, -1, 1, 1).contains(part->mapRectToScene(QRectF(0, 0, part->width(), part->height())))) << name;
  }
  scene.click(scene.named("approvalFold1"));
  EXPECT_TRUE(scene.named("approvalFolded1")->isVisible());
  scene.wait(100);
  EXPECT_LT(scene.named("approvalArea")->height(), 100) << "folded again, the feed has its room back";
}

// The requests' area of a conversation scene once its cards have settled, and the time they take to.
struct CardArea {
  QQuickItem* area = nullptr;
  int settle = 0;
};
CardArea settledCards(WindowScene& scene) {
  QQuickItem* area = scene.root ? scene.named("approvalArea") : nullptr;
  if (!area) return {};
  const int settle = area->parentItem()->property("settleMs").toInt();
  scene.wait(settle + 100);
  return {area, settle};
}
QRectF box(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
QQuickItem* allowOnceOf(QQuickItem* card) {
  return card ? findItem(card, [](QQuickItem* i) { return i->objectName() == "approvalChoice_allow_once"; }) : nullptr;
}
// Whether a card's buttons take a click now.
bool takesClicks(QQuickItem* card) {
  QVariant settled;
  QMetaObject::invokeMethod(card, "settled", Q_RETURN_ARG(QVariant, settled));
  return settled.toBool();
}

// A click answers only the request whose card the user saw there. With Claude Code's card waiting
// in view, a new card (Codex's) or a new folded line comes, the pointer resting on the card's
// "Allow once", moved onto it a moment before, or away from the area (as when one reads the card
// and then reaches for it): in every case the card keeps its place in the window and the area its
// place, what came goes below (the strip counts a card), and a click at once on the place of
// "Allow once" answers Claude Code's request or nothing, never Codex's; Codex's card takes no
// click in its first moment.
TEST(PartyConversationView, WhatComesLeavesTheCardInViewWhereItWasAndAClickAtOnceAnswersOnlyIt) {
  enum class Pointer { Resting, MovedJustNow, Away };
  struct Case {
    const char* name;
    bool card;  // a card comes, else a folded line
    Pointer pointer;
  };
  const std::vector<Case> cases = {
      {"a card, the pointer resting on the card", true, Pointer::Resting},
      {"a card, the pointer moved onto it just now", true, Pointer::MovedJustNow},
      {"a card, the pointer away", true, Pointer::Away},
      {"a line, the pointer resting on the card", false, Pointer::Resting},
      {"a line, the pointer moved onto it just now", false, Pointer::MovedJustNow},
      {"a line, the pointer away", false, Pointer::Away},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageStreamModel model;
    model.setMessages(feed());
    QVariantList cards{waitingCard(1, "Claude Code", false)};
    WindowScene scene(conversationScene("Dark"), QSize(1600, 1000), conversationFixtures(model, cards));
    const CardArea shown = settledCards(scene);
    ASSERT_TRUE(shown.area);
    QQuickItem *area = shown.area, *requests = shown.area->parentItem();
    QQuickItem* first = scene.named("approvalCard0");
    QQuickItem* button = allowOnceOf(first);
    ASSERT_TRUE(first && button);
    const QPoint allowOnce = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    switch (c.pointer) {
      case Pointer::Resting:
        QTest::mouseMove(&scene.window, allowOnce);
        scene.wait(1500);
        break;
      case Pointer::MovedJustNow:
        QTest::mouseMove(&scene.window, allowOnce - QPoint(40, 30));
        scene.wait(100);
        QTest::mouseMove(&scene.window, allowOnce);
        scene.wait(100);
        break;
      case Pointer::Away:
        QTest::mouseMove(&scene.window, QPoint(scene.window.width() / 2, 60));
        scene.wait(1500);
        break;
    }
    const QRectF firstAt = box(first), requestsAt = box(requests);

    if (c.card) {
      cards.push_back(waitingCard(2, "Codex", false));
    } else {
      cards.push_back(QVariantMap{{"approvalId", "work:1"}, {"kind", "work"}, {"workLine", "Codex ran `ls` in its sandbox"}, {"agentName", "Codex"},
                                  {"decision", "done"}, {"decidedBy", "program"}, {"deadlineMs", 0}, {"choices", QStringList()}});
    }
    scene.root->setProperty("requestCards", cards);
    scene.wait(150);
    EXPECT_EQ(box(first), firstAt) << "the card in view moved";
    EXPECT_EQ(box(requests), requestsAt) << "the area grew or moved";
    QQuickItem* came = scene.named("approvalCard1");
    ASSERT_TRUE(came);
    EXPECT_FALSE(box(area).intersects(box(came).adjusted(0, 1, 0, 0))) << "what came is in view, not below";
    if (c.card) {
      QQuickItem* below = scene.named("approvalsBelow");
      ASSERT_TRUE(below && below->isVisible()) << "the card that came is not counted below";
      EXPECT_TRUE(findItem(below, [](QQuickItem* i) { return i->property("text").toString() == "1 more request below"; }));
    }

    // A click at once, where "Allow once" was: Claude Code's, or nothing.
    if (c.pointer == Pointer::Away) QTest::mouseMove(&scene.window, allowOnce);
    scene.clickInPlace(allowOnce);
    const QStringList answers = scene.root->property("answers").toStringList();
    EXPECT_TRUE(answers.isEmpty() || answers == QStringList{"k1/allow_once"}) << answers.join(", ").toStdString();
    // Codex's card, wherever it is, takes no click in its first moment.
    if (c.card) {
      EXPECT_FALSE(takesClicks(came)) << "a card that just came would take a click";
    }
    for (const QString& a : scene.root->property("answers").toStringList()) EXPECT_FALSE(a.startsWith("k2/")) << a.toStdString();
  }
}

// A card that came to stand under the pointer by no doing of the user's takes no click in its first
// moment, nor after it, until the pointer moves; then it does. A card taken away while the area
// holds keeps its room, dimmed, with nothing to answer, so the next does not slide under the
// pointer.
TEST(PartyConversationView, ACardThatCameUnderAStillPointerTakesNoClickUntilThePointerMoves) {
  MessageStreamModel model;
  model.setMessages(feed());
  QVariantList cards{waitingCard(1, "Claude Code", false), waitingCard(2, "Codex", false), waitingCard(3, "OpenCode", false)};
  WindowScene scene(conversationScene("Dark"), QSize(1024, 700), conversationFixtures(model, cards));
  const CardArea shown = settledCards(scene);
  ASSERT_TRUE(shown.area);
  QQuickItem* area = shown.area;
  const int settle = shown.settle;
  // The first card in view, the pointer resting on its "Allow once".
  area->setProperty("contentY", 0);
  scene.wait(settle + 100);
  QQuickItem* first = scene.named("approvalCard0");
  QQuickItem* second = scene.named("approvalCard1");
  ASSERT_TRUE(first && second && allowOnceOf(first) && allowOnceOf(second));
  QQuickItem* button = allowOnceOf(first);
  const QPoint rest = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
  QTest::mouseMove(&scene.window, rest);
  scene.wait(settle + 100);
  const QRectF firstAt = box(first);

  // Claude Code's request is taken away under the pointer (its turn ended): its card keeps its
  // room, dimmed, and Codex's does not slide into it.
  cards.removeFirst();
  scene.root->setProperty("requestCards", cards);
  scene.wait(150);
  EXPECT_EQ(box(first), firstAt);
  EXPECT_LT(first->opacity(), 1.0);
  scene.clickInPlace(rest);
  EXPECT_TRUE(scene.root->property("answers").toStringList().isEmpty());

  // Something else moves the cards (here the area's scroll, set from outside): Codex's card comes to
  // stand under the still pointer. It takes no click at once, nor later while the pointer stays.
  area->setProperty("contentY", area->property("contentY").toDouble() + second->y() - first->y());
  scene.wait(50);
  ASSERT_TRUE(box(allowOnceOf(second)).contains(rest)) << "Codex's button did not come under the pointer";
  scene.clickInPlace(rest);
  EXPECT_TRUE(scene.root->property("answers").toStringList().isEmpty()) << "a card that just came took a click";
  scene.wait(settle * 2);
  EXPECT_FALSE(takesClicks(second));
  scene.clickInPlace(rest);
  EXPECT_TRUE(scene.root->property("answers").toStringList().isEmpty()) << "a card that came under a still pointer took a click";
  // The pointer moves: the card the user now sees there takes the click.
  QTest::mouseMove(&scene.window, rest + QPoint(2, 0));
  scene.wait(50);
  EXPECT_TRUE(takesClicks(second));
  scene.clickInPlace(rest + QPoint(2, 0));
  EXPECT_EQ(scene.root->property("answers").toStringList(), QStringList{"k2/allow_once"});
}

// A seat's private thread shows its own requests only: a line under its feed says how many wait in
// the party, with the way back to them and the party round's Stop. The party itself has no such line.
TEST(PartyConversationView, APrivateThreadSaysThePartysRequestsWait) {
  MessageStreamModel model;
  model.setMessages(feed());
  const QByteArray body(R"(
    id: scene
    property MessageStreamModel streamModel
    property bool isPrivate: true
    property int back: 0
    property int stops: 0
    PartyConversation {
        anchors.fill: parent
        model: scene.streamModel
        isPrivateThread: scene.isPrivate
        partyRequestsWaiting: 2
        partyRoundRunning: true
        onReturnToParty: scene.back++
        onStopPartyRound: scene.stops++
    })");
  WindowScene scene(forced("Dark", body), QSize(700, 500), {{"streamModel", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  scene.wait(200);
  QQuickItem* line = scene.named("partyWaits");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(scene.named("partyWaitsText")->property("text").toString(), "2 requests wait for you in the party");
  scene.click(scene.named("partyWaitsShow"));
  scene.click(scene.named("partyWaitsStop"));
  EXPECT_EQ(scene.root->property("back").toInt(), 1);
  EXPECT_EQ(scene.root->property("stops").toInt(), 1);
  QQuickItem* stream = scene.named("streamList");
  ASSERT_TRUE(stream);
  EXPECT_LE(stream->mapRectToScene(QRectF(0, 0, stream->width(), stream->height())).bottom(),
            line->mapRectToScene(QRectF(0, 0, line->width(), line->height())).top() + 0.5)
      << "the line lies under the feed, over none of it";
  scene.root->setProperty("isPrivate", false);
  scene.wait(100);
  EXPECT_FALSE(line->isVisible());
}

// A card counts down from its whole wait, never more, whatever the clock it is drawn with; a line
// of work a program did without a card is only its line, with nothing to open.
TEST(ApprovalCardsView, TheCountdownNeverPassesTheWaitAndAWorkLineIsOnlyItsLine) {
  QVariantMap waiting = waitingCard(1, "Codex", false);
  // Drawn with a clock that is a moment behind the one the card was made with.
  waiting["deadlineMs"] = 4102444680000.0 + 120900;
  waiting["waitMs"] = 120000;
  const QVariantMap work{{"approvalId", "work:1"}, {"kind", "work"}, {"workLine", "Codex ran `pytest -q` in its sandbox"},
                         {"agentName", "Codex"}, {"toolName", "pytest -q"}, {"decision", "done"}, {"decidedBy", "program"},
                         {"deadlineMs", 0}};
  WindowScene scene(forced("Dark", "property alias cards: list.cards\n ApprovalCards { id: list; width: parent.width; now: 4102444680000; clockRuns: false }"),
                    QSize(620, 400), {{"cards", QVariantList{waiting, work}}});
  ASSERT_TRUE(scene.root);
  (void)scene.grab();
  ASSERT_TRUE(scene.named("approvalCountdown0"));
  EXPECT_EQ(scene.named("approvalCountdown0")->property("text").toString(), "Refused in 120 s unless answered");
  ASSERT_TRUE(scene.named("approvalOutcome1"));
  EXPECT_TRUE(scene.named("approvalOutcome1")->isVisible());
  EXPECT_EQ(scene.named("approvalOutcome1")->property("text").toString(), "Codex ran `pytest -q` in its sandbox");
  EXPECT_FALSE(scene.named("approvalReopen1")->isVisible());
  EXPECT_FALSE(scene.named("approvalHeading1")->isVisible());
}

// An answered card's line says who answered: the user, the standing policy, the user's earlier
// "Allow always", the wait, or the program itself, unasked (a change it made under its own
// settings: only shown, with no choices), or while the card waited (in the words the core gives).
TEST(ApprovalCardsView, AnAnsweredCardSaysWhoAnswered) {
  struct Case {
    const char* decision;
    const char* decidedBy;
    QString line;
    const char* resolvedLabel = "";
  };
  const Case cases[] = {
      {"allow_once", "user", "Codex — Allowed once · Bash: Run make test-1"},
      {"allow_always", "user", "Codex — Allowed always · Bash: Run make test-2"},
      {"allow_once", "policy", "Codex — Allowed once by the standing policy · Bash: Run make test-3"},
      {"allow_once", "grant", "Codex — Allowed once, as you allowed it always before · Bash: Run make test-4"},
      {"deny", "timeout", "Codex — Refused: nobody answered in time · Bash: Run make test-5"},
      {"allow_once", "program", "Codex — Allowed by the program itself, without asking · file_change: Change /work/f.txt"},
      {"deny", "program", "Codex — Refused by the program itself, without asking · file_change: Change /work/f.txt"},
      {"deny", "stopped", "Codex — Not answered: the turn ended first · Bash: Run make test-8"},
      {"deny", "program_settled", "Codex — Codex no longer waits for an answer to it · Bash: Run make test-9",
       "Codex no longer waits for an answer to it"},
  };
  QVariantList cards;
  for (const Case& c : cases) {
    QVariantMap card = waitingCard(int(cards.size()) + 1, "Codex", false);
    if (QString(c.decidedBy) == "program") {
      card.insert({{"toolName", "file_change"},
                   {"description", "Change /work/f.txt"},
                   {"command", ""},
                   {"path", "/work/f.txt"},
                   {"diff", "--- /dev/null\n+++ /work/f.txt\n+made\n"},
                   {"choices", QStringList()},
                   {"choiceLabels", QStringList()}});
    }
    card.insert({{"decision", c.decision}, {"decidedBy", c.decidedBy}, {"resolvedLabel", c.resolvedLabel}, {"deadlineMs", 0}});
    cards.push_back(card);
  }
  WindowScene scene(forced("Dark", "property alias cards: list.cards\n ApprovalCards { id: list; width: parent.width; clockRuns: false }"),
                    QSize(620, 300), {{"cards", cards}});
  ASSERT_TRUE(scene.root);
  (void)scene.grab();
  for (int i = 0; i < int(std::size(cases)); ++i) {
    QQuickItem* line = scene.named(QStringLiteral("approvalOutcome%1").arg(i).toUtf8().constData());
    ASSERT_TRUE(line) << i;
    EXPECT_EQ(line->property("text").toString(), cases[i].line) << i;
  }
  // Each names who asked first, before what became of it: a line cut short at a small size still
  // tells whose it is.
  for (int i = 0; i < int(std::size(cases)); ++i)
    EXPECT_TRUE(scene.named(QStringLiteral("approvalOutcome%1").arg(i).toUtf8().constData())->property("text").toString().startsWith("Codex — "));
  // Opened again, the change the program made says it did, not that it asks.
  EXPECT_EQ(scene.named("approvalHeading5")->property("text").toString(), "Codex used file_change");
  EXPECT_EQ(scene.named("approvalHeading4")->property("text").toString(), "Codex asks to use Bash");
  EXPECT_EQ(scene.named("approvalHeading8")->property("text").toString(), "Codex asks to use Bash");
  // The program's own answers, as their lines show (the folded lines of a few cards fit unscrolled).
  WindowScene own(forced("Dark", "property alias cards: list.cards\n ApprovalCards { id: list; width: parent.width; clockRuns: false }"),
                  QSize(620, 100), {{"cards", cards.mid(5, 2)}});
  ASSERT_TRUE(own.root);
  EXPECT_EQ(testing::compare_with_golden(own.grab(), windowGoldenDir, QStringLiteral("answered_by_the_program")), "");
}

// A card says what its answers really do: OpenCode's Deny ends its turn while another of its
// requests waits, and says so until that one is answered; a Codex rule says what of the command
// line it leaves; a command let out of the sandbox says it runs with the user's rights, and its
// folded line says so once allowed.
TEST(ApprovalCardsView, TheCardSaysWhatItsAnswersDo) {
  const auto opencode = [](int n) {
    QVariantMap card = waitingCard(n, "OpenCode", false);
    card.insert({{"toolName", "bash"}, {"choices", QStringList{"allow_once", "allow_always", "deny"}},
                 {"choiceLabels", QStringList{"Allow once", "Allow always", "Deny"}}, {"denyGroup", "ses_1"},
                 {"denyEndsLabel", "Deny — OpenCode then ends its turn"}});
    return card;
  };
  QVariantMap rule = waitingCard(3, "Codex", false);
  rule.insert({{"toolName", "command"}, {"command", "git add -A && git commit -m x"}, {"choices", QStringList{"allow_once", "allow_rule", "deny"}},
               {"choiceLabels", QStringList{"Allow once", "Allow commands like this from now on", "Deny"}}, {"rule", "git add -A"},
               {"ruleCovers", "commands starting with git add -A — not git commit -m x of this command line, which Codex may ask about again"},
               {"outsideSandbox", true}});
  QVariantList cards{opencode(1), opencode(2), rule};
  WindowScene scene(forced("Dark", "property alias cards: list.cards\n ApprovalCards { id: list; width: parent.width; clockRuns: false }"),
                    QSize(620, 900), {{"cards", cards}});
  ASSERT_TRUE(scene.root);
  (void)scene.grab();
  const auto labelOf = [&](int card, const char* choice) {
    QQuickItem* c = scene.named(QStringLiteral("approvalCard%1").arg(card).toUtf8().constData());
    QQuickItem* button = c ? findItem(c, [&](QQuickItem* i) { return i->objectName() == QString("approvalChoice_") + choice; }) : nullptr;
    QQuickItem* text = button ? findItem(button, [](QQuickItem* i) { return i->property("text").isValid(); }) : nullptr;
    return text ? text->property("text").toString() : QString("<none>");
  };
  EXPECT_EQ(labelOf(0, "deny"), "Deny — OpenCode then ends its turn");
  EXPECT_EQ(labelOf(1, "deny"), "Deny — OpenCode then ends its turn");
  EXPECT_EQ(labelOf(2, "deny"), "Deny");
  QQuickItem* root = scene.root->childItems().value(0);
  const auto texts = [&](QQuickItem* in) {
    QStringList out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      if (i->isVisible() && i->property("text").isValid()) out.push_back(i->property("text").toString());
      for (QQuickItem* child : i->childItems()) walk(child);
    };
    walk(in);
    return out;
  };
  const QStringList shown = texts(scene.named("approvalCard2"));
  EXPECT_TRUE(shown.contains("The rule it adds: commands starting with git add -A — not git commit -m x of this command line, which Codex may ask about again"))
      << shown.join(" | ").toStdString();
  ASSERT_TRUE(scene.named("approvalOutsideSandbox2"));
  EXPECT_TRUE(scene.named("approvalOutsideSandbox2")->isVisible());
  EXPECT_FALSE(scene.named("approvalOutsideSandbox0")->isVisible());
  // One of OpenCode's answered: the other's Deny is a plain one again.
  cards[1] = [&] {
    QVariantMap c = cards[1].toMap();
    c["decision"] = "allow_once";
    c["decidedBy"] = "user";
    c["deadlineMs"] = 0;
    return c;
  }();
  cards[2] = [&] {
    QVariantMap c = cards[2].toMap();
    c["decision"] = "allow_once";
    c["decidedBy"] = "user";
    c["deadlineMs"] = 0;
    return c;
  }();
  scene.root->setProperty("cards", cards);
  (void)scene.grab();
  EXPECT_EQ(labelOf(0, "deny"), "Deny");
  EXPECT_EQ(scene.named("approvalOutcome2")->property("text").toString(),
            "Codex — Allowed once · command: Run make test-3, with your rights");
  (void)root;
}

// ---- Prompt section ----

TEST(PartyPromptSectionView, ShowsTheSeatsPromptAndSavesOnlyEdits) {
  std::vector<QString> writes;
  int scheduled = 0;
  PartyPromptSaver::shared().setServices({
      .after = [&](int, std::function<void()>) { ++scheduled; },
      .write = [&](const GlueService::ConversationParticipant&, const QString& json) {
        writes.push_back(json);
        return true;
      },
      .lastError = [] { return QString(); },
      .cached = [](const std::string&) { return std::optional<GlueService::ConversationParticipant>(); },
      .cache = [](const GlueService::ConversationParticipant&) {},
      .defaultPrompt = [](bool) { return QStringLiteral("You are {{agent_name}} in a party with {{participants}}."); },
      .log = [](const QString&) {},
  });
  GlueService::ConversationParticipant p;
  p.conversation_id = "s1";
  p.participant_id = "m1";
  p.role = "moderator";
  for (const char* appearance : {"Dark", "Light"}) {
    WindowScene scene(forced(appearance, "PartyPromptSection { x: 16; y: 16; width: parent.width - 32 }"), QSize(420, 230));
    ASSERT_TRUE(scene.root);
    auto* section = scene.root->childItems().value(0);
    section->setProperty("agent", QVariant::fromValue(ada));
    section->setProperty("participant", party_window::participantToVariant(p));
    EXPECT_EQ(testing::compare_with_golden(scene.grab(), windowGoldenDir, QStringLiteral("prompt_%1").arg(appearance).toLower()), "");
  }
  EXPECT_EQ(scheduled, 0);  // showing it schedules no save
  EXPECT_TRUE(writes.empty());
}

}  // namespace
}  // namespace kivo
