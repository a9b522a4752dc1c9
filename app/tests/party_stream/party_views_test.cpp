#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "Notifications/Notifications.h"
#include "Party/Messages/Stream/MessageStreamModel.h"
#include "Party/State/PartyLiveReplies.h"
#include "Party/State/SignInWaits.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "event_wait.hpp"
#include "golden.hpp"
#include "qml_scene.hpp"
#include "party_stream_support.hpp"

#include "kivo_plugin_import.hpp"

namespace kivo {
namespace {

const QString goldenDir = QString(KIVO_SOURCE_DIR) + "/app/tests/party_stream/golden";

// A QML scene in a small window of its own.
struct Scene : kivo_test::QmlScene {
  using QmlScene::QmlScene;

  QQuickItem* named(const char* name) const { return root->findChild<QQuickItem*>(QString::fromUtf8(name)); }
  // Lets events and animations run for `ms` milliseconds, rendering frames meanwhile.
  void wait(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      window.grabWindow();
    }
  }
  // The stream's cards (its delegates), top to bottom.
  QList<QQuickItem*> cards() const {
    QList<QQuickItem*> found;
    auto* content = named("streamList")->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* child : content->childItems())
      if (child->property("entryId").isValid()) found.append(child);
    return found;
  }
  // The bottom of the model's last card on the bottom of the visible area, the scroll over (its
  // end settles the position once more, so a test that moves the list before then sees it moved
  // back).
  bool lastCardAtBottom(const MessageStreamModel& model) const {
    QQuickItem* list = named("streamList");
    if (list->findChild<QObject*>("streamScroll")->property("running").toBool()) return false;
    const QList<QQuickItem*> shown = cards();
    if (shown.isEmpty()) return false;
    QQuickItem* last = *std::ranges::max_element(shown, {}, &QQuickItem::y);
    const double bottom = last->y() + last->height() - list->property("contentY").toDouble();
    return last->property("entryId").toString() == model.data(model.index(model.rowCount() - 1), MessageStreamModel::EntryIdRole).toString() &&
           std::abs(bottom - list->height()) < 1;
  }
};

// Every item view of this folder, one under another, in one appearance.
QByteArray board(const char* appearance) {
  return QByteArray(R"(
Rectangle {
    id: board
    property var user
    property var agent
    property var reasoning
    property var system
    property var unknown
    property var bare
    Appearance.forced: Appearance.)") + appearance + R"(
    color: Appearance.kivo.graphBackground
    Column {
        x: 10; y: 10; width: parent.width - 20; spacing: 8
        MessageItemView { message: board.user; senderName: "You"; timestampString: "15:09" }
        MessageItemView { message: board.agent; senderName: "Ada"; accentColor: "#5b8def"; timestampString: "15:10"; isHovered: true }
        ReasoningItemView { message: board.reasoning; timestampString: "15:11"; Component.onCompleted: isExpanded = true }
        SystemItemView { message: board.system; timestampString: "15:12" }
        UnknownItemView { message: board.unknown; timestampString: "15:13" }
        UnknownItemView { message: board.bare; timestampString: ""; isHovered: true }
    }
})";
}

QVariantMap boardMessages() {
  return {
      {"user", QVariant::fromValue(item("u", "message", "user", {}, "Can you **summarise** the plan?"))},
      {"agent", QVariant::fromValue(item("a", "message", "assistant", "p1",
                                         "Three steps:\n\n1. Read the `notes`\n2. Draft\n\nSee [docs](https://x.org)."))},
      {"reasoning", QVariant::fromValue(item("r", "reasoning", "assistant", {}, "Weighing *both* options."))},
      {"system", QVariant::fromValue(item("s", "system", "system", {}, "Ada joined the party."))},
      {"unknown", QVariant::fromValue(item("k", "hologram", "", {}, "{\"beam\": 3}"))},
      {"bare", QVariant::fromValue(item("b", "message", "", {}, "<b>not bold</b>"))},
  };
}

TEST(PartyItemViews, GoldensInBothAppearances) {
  for (const char* appearance : {"Dark", "Light"}) {
    SCOPED_TRACE(appearance);
    Scene scene(board(appearance), QSize(360, 620), boardMessages());
    ASSERT_TRUE(scene.root);
    EXPECT_EQ(testing::compare_with_golden(scene.grab(), goldenDir, QStringLiteral("item_views_%1").arg(appearance).toLower()), "");
  }
}

std::vector<PartyMessage> chat(int count) {
  std::vector<PartyMessage> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back(item("m" + std::to_string(i), "message", "assistant", {}, "Message " + std::to_string(i)));
  return messages;
}

TEST(MessageStreamView, ScrollsOnAppendAndDeleteNotOnFirstShow) {
  MessageStreamModel model;
  std::vector<PartyMessage> messages = chat(12);
  model.setMessages(messages);
  Scene scene("MessageStream {}", QSize(320, 240), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  QQuickItem* list = scene.named("streamList");
  ASSERT_TRUE(list);
  scene.wait(300);
  const double top = list->property("contentY").toDouble();
  EXPECT_TRUE(list->property("atYBeginning").toBool());
  ASSERT_TRUE(list->findChild<QObject*>("streamScroll"));
  const auto lastCardAtBottom = [&] { return scene.lastCardAtBottom(model); };

  // The scroll is animated: wait for it to land rather than for a fixed time, which a busy machine
  // may not give the animation.
  messages.push_back(item("late", "message", "user", {}, "One more"));
  model.setMessages(messages);
  EXPECT_TRUE(kivo_test::waitFor(lastCardAtBottom));

  // A changed text with the same number of items leaves the position alone.
  list->setProperty("contentY", top);
  messages[0] = item("m0", "message", "assistant", {}, "Edited");
  model.setMessages(messages);
  scene.wait(400);
  EXPECT_EQ(list->property("contentY").toDouble(), top);

  messages.erase(messages.begin() + 3);
  model.setMessages(messages);
  EXPECT_TRUE(kivo_test::waitFor(lastCardAtBottom));
}

// Following the end settles once the last row is on the bottom, whatever the rows above it are
// estimated at. A stream narrowed after it was shown lays its rows out again much taller; it once
// kept positioning itself at the end, each position making other rows and estimating them anew,
// within one frame and without end. The count of content-height changes tells a stream that
// settles from one that chases its estimate (which the scene stops by letting go of the end).
TEST(MessageStreamView, FollowingTheEndSettlesWhenRowsAreLaidOutAgain) {
  std::string reply;
  for (int i = 0; reply.size() < 3000; ++i) reply += "word" + std::to_string(i) + " ";
  std::vector<PartyMessage> alike, mixed, reacted;
  for (int i = 0; i < 8; ++i) alike.push_back(item("u" + std::to_string(i), "message", "user", {}, "Tell me something, Ada"));
  for (int i = 0; i < 6; ++i)
    mixed.push_back(item("m" + std::to_string(i), "message", i % 2 ? "assistant" : "user", {}, i % 2 ? reply : "Tell me something"));
  for (const PartyMessage& message : alike)
    reacted.push_back(message.withReactions({{"👍", 2, true}, {"🎉", 1, false}, {"👀", 3, false}}));
  for (const auto& [name, messages] : {std::pair{"alike", alike}, std::pair{"mixed", mixed}, std::pair{"reacted", reacted}}) {
    SCOPED_TRACE(name);
    MessageStreamModel model;
    model.setMessages(messages);
    Scene scene(R"(
MessageStream {
    id: stream
    property int changes: 0
    readonly property Item list: {
        for (let i = 0; i < children.length; ++i)
            if (children[i].objectName === "streamList") return children[i]
        return null
    }
    Connections {
        target: stream.list
        function onContentHeightChanged() { if (++stream.changes > 500) stream.list.followEnd = false }
    }
})",
                QSize(580, 420), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
    ASSERT_TRUE(scene.root);
    scene.wait(100);
    scene.root->setProperty("changes", 0);
    scene.root->setWidth(100);
    scene.wait(300);
    EXPECT_LT(scene.root->property("changes").toInt(), 50);
    EXPECT_TRUE(scene.named("streamList")->property("followEnd").toBool());
    EXPECT_TRUE(scene.lastCardAtBottom(model));
  }
}

// A round's end: its live rows give way to the stored lines, as many as they were, the lines
// taller. A reader whose own scroll ended at the end, or a few pixels short of it, sees the round's
// last lines at the bottom; one who scrolled up stays where they were.
TEST(MessageStreamView, TheReaderAtTheEndSeesARoundsLastLines) {
  for (const bool shortOfTheEnd : {false, true}) {
    SCOPED_TRACE(shortOfTheEnd ? "the scroll stopped short of the end" : "the scroll stopped at the end");
    MessageStreamModel model;
    std::vector<PartyMessage> messages = chat(12);
    model.setMessages(messages);
    Scene scene("MessageStream {}", QSize(320, 240), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
    ASSERT_TRUE(scene.root);
    QQuickItem* list = scene.named("streamList");
    scene.wait(200);
    messages.push_back(item("late", "message", "user", {}, "Make your files"));
    GlueService::ChatItem live;
    live.id = "live:s:a";
    live.item_type = "message";
    live.role = "assistant";
    live.status = "in_progress";
    live.content = "Waits for your answer…";
    live.created_at = "2026-03-14T15:09:27Z";
    model.setMessages(messages, {PartyLiveRow{PartyMessage(live, std::nullopt), QStringLiteral("Ada"), std::nullopt}});
    ASSERT_TRUE(kivo_test::waitFor([&] { return scene.lastCardAtBottom(model); }));
    // The reader's own scroll ends at the end (its last row on the bottom, short of the margin
    // Flickable counts in its end), or three pixels short of it.
    if (shortOfTheEnd) list->setProperty("contentY", list->property("contentY").toDouble() - 3);
    QMetaObject::invokeMethod(list, "movementEnded");
    // The round ends: the live row is gone, the seat's stored line stands in its place.
    std::string line;
    for (int i = 0; i < 40; ++i) line += "word ";
    messages.push_back(item("s9", "system", "system", {}, "Ada answered in their private thread. " + line));
    model.setMessages(messages, {});
    EXPECT_TRUE(kivo_test::waitFor([&] { return scene.lastCardAtBottom(model); })) << "the round's last line is out of view";
    EXPECT_TRUE(list->property("followEnd").toBool());
    // Scrolled up, the reader stays there.
    list->setProperty("followEnd", false);  // as the reader's drag begins
    list->setProperty("contentY", 0);
    QMetaObject::invokeMethod(list, "movementEnded");
    messages.push_back(item("s10", "system", "system", {}, "Cy answered in their private thread"));
    messages.erase(messages.end() - 2);
    model.setMessages(messages, {});
    scene.wait(400);
    EXPECT_EQ(list->property("contentY").toDouble(), 0);
  }
}

// Cards coming up under the stream make it shorter: the reader at the end keeps the newest item in
// view.
TEST(MessageStreamView, TheNewestItemStaysInViewWhenTheStreamGetsShorter) {
  MessageStreamModel model;
  std::vector<PartyMessage> messages = chat(12);
  model.setMessages(messages);
  Scene scene("MessageStream {}", QSize(320, 360), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  scene.wait(200);
  // The reader is at the end: a new item took the view there.
  messages.push_back(item("late", "message", "user", {}, "One more"));
  model.setMessages(messages);
  ASSERT_TRUE(kivo_test::waitFor([&] { return scene.lastCardAtBottom(model); }));
  scene.root->setHeight(180);
  EXPECT_TRUE(kivo_test::waitFor([&] { return scene.lastCardAtBottom(model); }));
}

TEST(MessageStreamView, PlaceholderWhileEmpty) {
  MessageStreamModel model;
  Scene scene("MessageStream {}", QSize(320, 240), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  QQuickItem* placeholder = scene.named("placeholder");
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_EQ(placeholder->property("title").toString(), QStringLiteral("The Party is empty"));
  model.setAgents({{QStringLiteral("p1"), AgentConfig()}});
  EXPECT_EQ(placeholder->property("title").toString(), QStringLiteral("The Party is assembled."));
  EXPECT_EQ(placeholder->property("subtitle").toString(), QStringLiteral("What would you like to discuss?"));
  scene.root->setProperty("isPrivateThread", true);
  EXPECT_EQ(placeholder->property("title").toString(), QStringLiteral("Start a private conversation"));
  model.setMessages(chat(1));
  EXPECT_FALSE(placeholder->isVisible());
}

// The card of a call stays the same object when its output arrives, and then shows the pair.
TEST(MessageStreamView, PairingKeepsTheCard) {
  MessageStreamModel model;
  const PartyMessage call = item("c", "tool_call:A");
  model.setMessages({call});
  Scene scene("MessageStream {}", QSize(320, 240), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  scene.wait(50);
  const auto cards = [&] { return scene.cards(); };
  ASSERT_EQ(cards().size(), 1);
  QQuickItem* before = cards()[0];
  before->setProperty("pickerController", QVariant::fromValue(static_cast<QObject*>(&model)));  // a marker of card state
  model.setMessages({call, item("o", "tool_call_output:A")});
  scene.wait(50);
  ASSERT_EQ(cards().size(), 1);
  EXPECT_EQ(cards()[0], before);
  EXPECT_EQ(before->property("kind").toString(), QStringLiteral("pairedTool"));
  EXPECT_EQ(before->property("pickerController").value<QObject*>(), &model);
}

// "Copy Message" replaces the clipboard with the entry's copy text.
TEST(MessageStreamView, CopyPutsTheEntryTextOnTheClipboard) {
  MessageStreamModel model;
  model.setMessages({item("c", "tool_call:A"), item("o", "tool_call_output:A"), item("g", "image_generation")});
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  model.copyToClipboard(QStringLiteral("c"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), message_stream::copyText(model.items()[0]));
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("\n\nOutput\n\n")));
  model.copyToClipboard(QStringLiteral("g"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("text of g"));  // its output, from the content
  model.copyToClipboard(QStringLiteral("gone"));  // no such entry: nothing changes
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("text of g"));
}

// The context menu offers React only for chat messages. A card makes its menu when it is first
// asked for it (a right-click), not for every message shown.
TEST(MessageStreamView, MenuPerKind) {
  MessageStreamModel model;
  model.setMessages({item("m", "message"), item("s", "system", "system")});
  Scene scene("MessageStream {}", QSize(320, 300), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  scene.wait(50);
  ASSERT_EQ(scene.cards().size(), 2);
  for (QQuickItem* card : scene.cards()) EXPECT_FALSE(card->findChild<QObject*>(QStringLiteral("contextMenu")));
  for (QQuickItem* card : scene.cards()) {
    ASSERT_TRUE(QMetaObject::invokeMethod(card, "openMenu"));
    QObject* menu = card->findChild<QObject*>(QStringLiteral("contextMenu"));
    ASSERT_TRUE(menu);
    EXPECT_TRUE(kivo_test::waitFor([&] { return menu->property("opened").toBool(); }));
    QStringList shown;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QQuickItem* entry = nullptr;
      QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
      if (entry && entry->property("visible").toBool() && !entry->property("text").toString().isEmpty())
        shown.append(entry->property("text").toString());
    }
    const bool chat = card->property("entryId").toString() == QStringLiteral("m");
    const QStringList expected = chat ? QStringList{"Copy Message", "React", "Delete Message"}
                                      : QStringList{"Copy Message", "Delete Message"};
    EXPECT_EQ(shown, expected);
    QMetaObject::invokeMethod(menu, "close");
    scene.wait(50);
  }
}

// A deletion that reaches beyond Kivo (a seat's program forgets the seat's session) is said and asked
// first: the menu's item reads "Delete Message…" and opens a confirmation with the core's sentence;
// only its OK deletes, and a long sentence wraps within the window. Without a sentence the item
// deletes at once, as before.
TEST(MessageStreamView, ADeletionThatReachesAProgramIsSaidAndAskedFirst) {
  MessageStreamModel model;
  model.setMessages({item("held", "message"), item("kept", "message")});
  // Wider than the confirmation: it keeps a width of its own.
  Scene scene("MessageStream {}", QSize(1200, 360), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  scene.wait(50);
  ASSERT_EQ(scene.cards().size(), 2);
  // The core's answer, as the stream model gives it, for each entry.
  QQmlComponent stub(&scene.engine);
  stub.setData(R"(import QtQml
QtObject {
    function deletionNote(id) {
        return id === "held" ? "ZeroClaw holds this message too: deleting it also deletes the seat's session there. Ada's turn is running." : ""
    }
    function copyToClipboard(id) {}
})",
               QUrl());
  std::unique_ptr<QObject> core(stub.create());
  ASSERT_TRUE(core) << stub.errorString().toStdString();
  for (QQuickItem* card : scene.cards()) {
    const QString id = card->property("entryId").toString();
    SCOPED_TRACE(id.toStdString());
    card->setProperty("streamModel", QVariant::fromValue(core.get()));
    QSignalSpy deletes(card, SIGNAL(deleteRequested(QVariant)));
    ASSERT_TRUE(QMetaObject::invokeMethod(card, "openMenu"));
    QObject* entry = card->findChild<QObject*>(QStringLiteral("deleteItem"));
    ASSERT_TRUE(entry);
    const bool held = id == QStringLiteral("held");
    EXPECT_EQ(entry->property("text").toString(), held ? QStringLiteral("Delete Message…") : QStringLiteral("Delete Message"));
    ASSERT_TRUE(QMetaObject::invokeMethod(entry, "triggered"));
    scene.wait(50);
    if (held) {
      // Said and asked; only OK deletes.
      EXPECT_EQ(deletes.count(), 0);
      QObject* confirmation = card->findChild<QObject*>(QStringLiteral("deleteConfirmation"));
      ASSERT_TRUE(confirmation);
      EXPECT_TRUE(kivo_test::waitFor([&] { return confirmation->property("opened").toBool(); }));
      QObject* note = confirmation->findChild<QObject*>(QStringLiteral("deletionNote"));
      ASSERT_TRUE(note);
      EXPECT_EQ(note->property("text").toString(),
                QStringLiteral("ZeroClaw holds this message too: deleting it also deletes the seat's session there. Ada's turn is running."));
      EXPECT_LE(confirmation->property("width").toReal(), 520.0);
      EXPECT_GT(note->property("lineCount").toInt(), 1);
      ASSERT_TRUE(QMetaObject::invokeMethod(confirmation, "accept"));
      scene.wait(50);
    }
    EXPECT_EQ(deletes.count(), 1);
  }
}

// The emoji picker is made by a card's first "React", and opens; the other cards make none.
TEST(MessageStreamView, PickerMadeAtTheFirstReact) {
  MessageStreamModel model;
  model.setMessages(chat(3));
  Scene scene("MessageStream {}", QSize(320, 400), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  scene.wait(50);
  const QList<QQuickItem*> cards = scene.cards();
  ASSERT_EQ(cards.size(), 3);
  const auto grid = [](QQuickItem* card) { return card->findChild<QQuickItem*>(QStringLiteral("emojiGrid")); };
  for (QQuickItem* card : cards) EXPECT_FALSE(grid(card));
  ASSERT_TRUE(QMetaObject::invokeMethod(cards[1], "react"));
  ASSERT_TRUE(grid(cards[1]));
  EXPECT_TRUE(kivo_test::waitFor([&] { return grid(cards[1])->isVisible(); })) << "the picker did not open";
  EXPECT_FALSE(grid(cards[0]));
  EXPECT_FALSE(grid(cards[2]));
}

// The cards a stream makes, counted as they join its list (a card made again counts again).
class CardCounter {
 public:
  explicit CardCounter(QQuickItem* list) : content_(list->property("contentItem").value<QQuickItem*>()) {
    for (QQuickItem* child : content_->childItems()) known_.append(child);
    connection_ = QObject::connect(content_, &QQuickItem::childrenChanged, [this] { scan(); });
  }
  ~CardCounter() { QObject::disconnect(connection_); }
  CardCounter(const CardCounter&) = delete;
  CardCounter& operator=(const CardCounter&) = delete;
  // The cards made since the last call.
  int take() { return std::exchange(made_, 0); }

 private:
  void scan() {
    known_.removeIf([](const QPointer<QQuickItem>& item) { return item.isNull(); });
    for (QQuickItem* child : content_->childItems()) {
      if (std::ranges::any_of(known_, [&](const QPointer<QQuickItem>& item) { return item == child; })) continue;
      known_.append(child);
      if (child->property("entryId").isValid()) ++made_;
    }
  }
  QQuickItem* content_;
  QList<QPointer<QQuickItem>> known_;
  QMetaObject::Connection connection_;
  int made_ = 0;
};

// A round on a long conversation makes the cards that come into view, not the conversation's: the
// scroll to a new message from far up passes over the rows in between, and a reply that outgrew the
// view and finished without a stored item (the agent kept it) leaves the view on the new end rather
// than on rows placed by the list's estimate. A stored reply keeps its live card. The stream is
// narrow so that a reply of a few hundred words is taller than the view.
TEST(MessageStreamView, ARoundOnALongConversationMakesOnlyTheCardsThatComeIntoView) {
  std::vector<PartyMessage> messages;
  const auto ask = [&](int i) { messages.push_back(item("u" + std::to_string(i), "message", "user", {}, "Tell me something, Ada")); };
  for (int i = 0; i < 60; ++i) ask(i);
  MessageStreamModel model;
  model.setMessages(messages);
  Scene scene("MessageStream {}", QSize(150, 420), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_TRUE(scene.root);
  scene.wait(100);
  QQuickItem* list = scene.named("streamList");
  ASSERT_TRUE(QMetaObject::invokeMethod(list, "positionViewAtBeginning"));
  scene.wait(50);
  ASSERT_FALSE(scene.cards().isEmpty());
  // The rows of two screens and the list's cache above and below: what a scroll of one screen shows.
  const double row = scene.cards()[0]->height() + list->property("spacing").toDouble();
  const int twoScreens = int(std::ceil((2 * list->height() + 2 * list->property("cacheBuffer").toDouble()) / row)) + 2;
  ASSERT_LT(twoScreens, 30);
  CardCounter counter(list);
  // Frames render while the scroll runs, as in the application: each frame places the rows in view.
  const auto landed = [&] {
    for (int i = 0; i < 500 && !scene.lastCardAtBottom(model); ++i) scene.wait(10);
    return scene.lastCardAtBottom(model);
  };
  const auto live = [](const std::string& id, const std::string& text) {
    return PartyLiveRow{item("live:s:" + id, "message", "assistant", {}, text), QStringLiteral("Ada")};
  };
  const auto lastCard = [&]() -> QQuickItem* {
    const QList<QQuickItem*> shown = scene.cards();
    return shown.isEmpty() ? nullptr : *std::ranges::max_element(shown, {}, &QQuickItem::y);
  };
  std::string reply;
  const auto stream = [&](const std::string& id) {
    reply.clear();
    for (int i = 0; i < 150; ++i) {
      reply += "word" + std::to_string(i) + " ";
      model.setMessages(messages, {live(id, reply)});
      scene.wait(10);
    }
  };

  ask(60);
  model.setMessages(messages, {live("a", "…")});
  EXPECT_TRUE(landed());
  EXPECT_LE(counter.take(), twoScreens) << "the scroll from the top";
  stream("a");
  EXPECT_EQ(counter.take(), 0) << "the reply as it streams";
  QQuickItem* replyCard = lastCard();
  ASSERT_TRUE(replyCard);
  EXPECT_GT(replyCard->height(), list->height());
  model.setMessages(messages);
  EXPECT_TRUE(landed());
  EXPECT_LE(counter.take(), twoScreens) << "the finished reply gone";

  ask(61);
  model.setMessages(messages, {live("b", "…")});
  EXPECT_TRUE(landed());
  counter.take();
  stream("b");
  QQuickItem* liveCard = lastCard();
  messages.push_back(item("r61", "message", "assistant", {}, reply));
  model.setMessages(messages);
  EXPECT_TRUE(landed());
  EXPECT_EQ(counter.take(), 0) << "the stored reply";
  EXPECT_EQ(lastCard(), liveCard);
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// The item of that name among the visual children, at any depth (a list's rows are not the
// list's QObject children).
QQuickItem* shownItem(QQuickItem* at, const char* name) {
  if (!at) return nullptr;
  if (at->objectName() == QLatin1String(name)) return at;
  for (QQuickItem* child : at->childItems())
    if (QQuickItem* found = shownItem(child, name)) return found;
  return nullptr;
}

// The shown item of that name, at any depth.
QQuickItem* visibleItem(QQuickItem* at, const char* name) {
  if (!at || !at->isVisible()) return nullptr;
  if (at->objectName() == QLatin1String(name)) return at;
  for (QQuickItem* child : at->childItems())
    if (QQuickItem* found = visibleItem(child, name)) return found;
  return nullptr;
}

// The item a restart reads back for a line the core keeps: its type, its text and its metadata.
PartyMessage storedLine(const std::string& id, const std::string& type, const std::string& role, const std::string& text,
                        const std::string& metadata) {
  ChatItem i;
  i.id = id;
  i.item_type = type;
  i.role = role;
  i.content = text;
  i.metadata = metadata;
  i.status = type == "message" ? "incomplete" : "completed";
  i.created_at = "2026-03-14T15:09:26Z";
  i.sequence_number = 1;
  return PartyMessage(i, std::nullopt);
}

// After a restart, the lines the core keeps for a turn that ended early: where words were kept the
// link opens the seat's thread at them, and there they say what became of the answer (cut short,
// declined, broken off); a stop that kept no words has no link.
TEST(MessageStreamView, AnEarlyStopsLineOpensTheKeptWordsAfterARestart) {
  const std::string limit = "The answer was cut off: the model reached its output token limit";
  const std::string declined = "The model declined to answer";
  const std::string filtered = "The answer was stopped by the provider's safety filter";
  const std::string broke = "the connection to OpenAI closed before the answer ended";
  const auto stopped = [](const std::string& reason, const std::string& notice, bool kept) {
    return R"({"stopped_reply":{"participant_id":"p7","agent_id":"a7","reason":")" + reason + R"(","notice":")" + notice +
           R"(","conversation_id":"w7","role":"participant")" + (kept ? R"(,"item_id":"w7-r")" : "") + "}}";
  };
  struct Case {
    std::string line, meta;
    std::optional<std::string> mark;  // the kept words' metadata; none: no words, no link
    std::string shown;                // what the kept words say under them
  };
  const std::vector<Case> cases = {
      {"Nova \u2014 " + limit, stopped("max_output_tokens", limit, true),
       R"({"stopped_early":{"reason":"max_output_tokens","notice":")" + limit + R"("}})", "Cut short \u2014 " + limit},
      {"Nova \u2014 " + declined, stopped("refusal", declined, true), R"({"stopped_early":{"reason":"refusal","notice":")" + declined + R"("}})",
       declined},
      {"Nova \u2014 Could not answer: " + broke,
       R"({"failed_reply":{"participant_id":"p7","agent_id":"a7","error":")" + broke +
           R"(","role":"participant","conversation_id":"w7","item_id":"w7-r"}})",
       R"({"stopped_early":{"reason":"failed","notice":")" + broke + R"("}})", "Cut short \u2014 " + broke},
      {"Nova \u2014 " + filtered + ". No words of it came.", stopped("content_filter", filtered, false), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MessageStreamModel feed;
    feed.setMessages({storedLine("s1", "system", "system", c.line, c.meta)});
    Scene scene(R"(MessageStream {
        property var opened: []
        onOpenPrivateReply: function(participantId, role) { opened = opened.concat([participantId + "/" + role]) }
    })", QSize(420, 240), {{"model", QVariant::fromValue(static_cast<QObject*>(&feed))}});
    ASSERT_TRUE(scene.root);
    QQuickItem* text = nullptr;
    ASSERT_TRUE(kivo_test::waitFor([&] { return (text = shownItem(scene.root.get(), "systemText")) && text->isVisible(); }, 2000));
    EXPECT_EQ(text->property("text").toString(), QString::fromStdString(c.line));
    QQuickItem* link = shownItem(scene.root.get(), "openPrivateReply");
    ASSERT_TRUE(link);
    if (!c.mark) {
      EXPECT_FALSE(link->isVisible()) << "a link to a thread that keeps nothing of it";
      continue;
    }
    ASSERT_TRUE(link->isVisible());
    QTest::mouseClick(&scene.window, Qt::LeftButton, Qt::NoModifier, link->mapToScene(QPointF(8, link->height() / 2)).toPoint());
    EXPECT_EQ(scene.root->property("opened").toStringList(), QStringList{"p7/participant"});

    // The thread opens in the same stream, its kept words far above its end: they are brought
    // into view, and say what became of the answer.
    std::vector<PartyMessage> thread;
    for (int i = 0; i < 3; ++i) thread.push_back(item("w7-" + std::to_string(i), "message", i % 2 ? "assistant" : "user"));
    thread.push_back(storedLine("w7-r", "message", "assistant", "So far, so go", *c.mark));
    for (int i = 4; i < 40; ++i) thread.push_back(item("w7-" + std::to_string(i), "message", i % 2 ? "assistant" : "user"));
    feed.setMessages(thread);
    auto* list = qobject_cast<QQuickItem*>(scene.named("streamList"));
    ASSERT_TRUE(list);
    const auto keptInView = [&] {
      QQuickItem* row = nullptr;
      QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, feed.rowOf("w7-r")));
      if (!row) return false;
      const qreal top = list->property("contentY").toReal();
      return row->y() + row->height() > top && row->y() < top + list->height();
    };
    EXPECT_TRUE(kivo_test::waitFor(keptInView, 2000)) << "the kept words are not in view";
    scene.wait(300);  // the end's scroll would have finished by now
    EXPECT_TRUE(keptInView()) << "the view went back to the end";
    QQuickItem* cut = nullptr;
    ASSERT_TRUE(kivo_test::waitFor([&] { return (cut = visibleItem(scene.root.get(), "cutShort")) != nullptr; }, 2000));
    EXPECT_EQ(cut->property("text").toString(), QString::fromStdString(c.shown));
  }
}

// After a restart, a seat's post that went out as drafted, its revision stopped: the post says it
// was not revised and why, and the seat's line, which keeps no words of the revision, shows the
// post far above it in the feed. A line without such a post has no link to one.
TEST(MessageStreamView, ADraftSentWithoutItsRevisionSaysSoAndItsSeatsLineShowsIt) {
  std::vector<PartyMessage> feed_items;
  feed_items.push_back(item("q", "message", "user", std::nullopt, std::string("What do you make of it?")));
  feed_items.push_back(storedLine("d", "message", "assistant", "Here is my take, drafted before Ada spoke",
                                  R"({"not_revised":{"reason":"stopped","notice":"Stopped by you"}})"));
  for (int i = 0; i < 40; ++i) feed_items.push_back(item("m" + std::to_string(i), "message", i % 2 ? "assistant" : "user"));
  feed_items.push_back(storedLine("l", "system", "system", "Opus \u2014 Stopped by you. Its drafted post went to the party as it stood, not revised.",
                                  R"({"stopped_reply":{"participant_id":"p7","agent_id":"a7","reason":"stopped","notice":"Stopped by you",)"
                                  R"("conversation_id":"w7","role":"participant","post_id":"d"}})"));
  MessageStreamModel feed;
  feed.setMessages(feed_items);
  Scene scene("MessageStream {}", QSize(420, 300), {{"model", QVariant::fromValue(static_cast<QObject*>(&feed))}});
  ASSERT_TRUE(scene.root);
  auto* list = qobject_cast<QQuickItem*>(scene.named("streamList"));
  ASSERT_TRUE(list);
  const auto inView = [&](const QString& id) {
    QQuickItem* row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, feed.rowOf(id)));
    if (!row) return false;
    const qreal top = list->property("contentY").toReal();
    return row->y() + row->height() > top && row->y() < top + list->height();
  };
  // The reader at the line, the post out of sight.
  ASSERT_TRUE(kivo_test::waitFor([&] {
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    return inView("l") && !inView("d");
  }, 2000));
  QQuickItem* show = nullptr;
  ASSERT_TRUE(kivo_test::waitFor([&] { return (show = visibleItem(scene.root.get(), "showDraftPost")) != nullptr; }, 2000));
  EXPECT_EQ(visibleItem(scene.root.get(), "openPrivateReply"), nullptr) << "a link to words the revision never had";
  QTest::mouseClick(&scene.window, Qt::LeftButton, Qt::NoModifier, show->mapToScene(QPointF(8, show->height() / 2)).toPoint());
  EXPECT_TRUE(kivo_test::waitFor([&] { return inView("d"); }, 2000)) << "the drafted post is not in view";
  QQuickItem* mark = nullptr;
  ASSERT_TRUE(kivo_test::waitFor([&] { return (mark = visibleItem(scene.root.get(), "notRevised")) != nullptr; }, 2000));
  EXPECT_EQ(mark->property("text").toString(), QStringLiteral("\u2014 not revised: Stopped by you"));

  // A line of an early stop that drafted nothing shows no post.
  feed.setMessages({storedLine("s1", "system", "system", "Nova \u2014 Stopped by you. No words of it came.",
                               R"({"stopped_reply":{"participant_id":"p7","agent_id":"a7","reason":"stopped","notice":"Stopped by you",)"
                               R"("conversation_id":"w7","role":"participant"}})")});
  ASSERT_TRUE(kivo_test::waitFor([&] { return visibleItem(scene.root.get(), "showDraftPost") == nullptr && feed.rowOf("s1") == 0; }, 2000));
  QQuickItem* text = nullptr;
  ASSERT_TRUE(kivo_test::waitFor([&] { return (text = visibleItem(scene.root.get(), "systemText")) != nullptr; }, 2000));
  EXPECT_EQ(shownItem(scene.root.get(), "showDraftPost")->isVisible(), false);
}

// A model agent's call refused for a sign-in that waits: its row in the feed (as the party store
// makes it) shows the prompt, the address and Cancel.
TEST(MessageStreamView, AModelAgentsCallThatMetAWaitingSignInShowsThePromptInTheFeed) {
  const QString url = QStringLiteral("http://127.0.0.1:40112/oauth/start?one=use");
  (void)SignInWaits::shared();  // listening before the core's event comes, as from the app's start
  NotificationCenter::defaultCenter()->post(
      notification::kivoMcpSignInStarted,
      QVariant(QStringLiteral(R"({"data":{"integration_id":"i-feed","server":"Example","url":"%1","prompt":"Finish signing in to Example in your browser"}})")
                   .arg(url)));
  ChatItem call;
  call.id = "live:s1:call:a:c1";
  call.item_type = "tool_call_output";
  call.role = "assistant";
  call.status = "completed";
  call.call_id = "c1";
  call.name = "search";
  call.output = ("Finish signing in to Example in your browser: " + url).toStdString();
  call.created_at = "2026-03-14T15:09:26Z";
  MessageStreamModel feed;
  feed.setMessages({item("u", "message", "user", {}, "Look it up"), PartyMessage(call, std::nullopt)});
  Scene scene("MessageStream {}", QSize(560, 400), {{"model", QVariant::fromValue(static_cast<QObject*>(&feed))}});
  ASSERT_TRUE(scene.root);
  QQuickItem* prompt = nullptr;
  ASSERT_TRUE(kivo_test::waitFor([&] { return (prompt = shownItem(scene.root.get(), "signInWaitPrompt")) && prompt->isVisible(); }, 2000));
  EXPECT_EQ(prompt->property("text").toString(), QStringLiteral("Finish signing in to Example in your browser"));
  EXPECT_EQ(shownItem(scene.root.get(), "signInWaitAddress")->property("text").toString(), url);
  EXPECT_TRUE(shownItem(scene.root.get(), "signInWaitCancel")->isVisible());
  NotificationCenter::defaultCenter()->post(notification::kivoMcpSignInEnded, QVariant(QStringLiteral(R"({"data":{"integration_id":"i-feed"}})")));
  EXPECT_TRUE(kivo_test::waitFor([&] { return !shownItem(scene.root.get(), "signInWait")->isVisible(); }, 2000));
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

std::vector<std::string>* loopWarnings = nullptr;
void keepLoopWarnings(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (loopWarnings && text.contains(QStringLiteral("Binding loop"))) loopWarnings->push_back(text.toStdString());
}

// The session's lines, with and without the link to a private thread, laid out and laid out again
// at other widths, make no binding loop.
TEST(MessageStreamView, SystemLinesLayOutWithoutABindingLoop) {
  std::vector<std::string> seen;
  loopWarnings = &seen;
  const QtMessageHandler before = qInstallMessageHandler(keepLoopWarnings);
  {
    std::vector<PartyMessage> lines;
    for (int i = 0; i < 6; ++i) {
      const std::string meta = i % 2 ? R"({"private_reply":{"participant_id":"p1","role":"participant","item_id":"w1-r"}})" : "{}";
      lines.push_back(storedLine("s" + std::to_string(i), "system", "system", "Ada answered in their private thread, line " + std::to_string(i), meta));
    }
    MessageStreamModel feed;
    feed.setMessages(lines);
    Scene scene("MessageStream {}", QSize(420, 600), {{"model", QVariant::fromValue(static_cast<QObject*>(&feed))}});
    ASSERT_TRUE(scene.root);
    scene.wait(100);
    for (int width : {180, 640, 300}) {
      scene.root->setWidth(width);
      scene.wait(100);
    }
    // The same lines read again with their links changed: each row takes its new message.
    for (auto& line : lines) {
      const bool linked = line.metadata() && line.metadata()->contains(QStringLiteral("private_reply"));
      line = storedLine(line.id().toStdString(), "system", "system", "Read again",
                        linked ? "{}" : R"({"private_reply":{"participant_id":"p1","role":"participant","item_id":"w1-r"}})");
    }
    feed.setMessages(lines);
    scene.wait(200);
  }
  qInstallMessageHandler(before);
  loopWarnings = nullptr;
  EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace kivo
