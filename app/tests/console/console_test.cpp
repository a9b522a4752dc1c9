/*
 * Drives ConsoleState the way the cockpit does, with typing, orb taps, Shift, Escape and sending,
 * and compares the resulting state, the posted notifications and the log lines. Most input goes
 * through short text steps that run() turns into calls and describe() turns back into one
 * comparable line. The notification center and the log sink are shared by the whole process, so a
 * test that hooks into them has to unhook before its locals go. Further tests cover the window key
 * filter, the dial counts fed by fake stores, and the folder the attachment picker opens in.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include "Console/Console.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Core/GlueService.h"
#include "Widgets/Core/HUDState.h"

namespace {

using kivo::ConsoleState;

// Collects the consoleInput notifications and the console's log lines.
struct Watch {
  QStringList posts;
  QStringList lines;
  QMetaObject::Connection connection;
  Watch() {
    // The connection is kept because the lambda has no receiver object that would end it; the
    // destructor has to do so.
    connection = QObject::connect(kivo::NotificationCenter::defaultCenter(), &kivo::NotificationCenter::posted,
                                  [this](const QString& name, const QVariant&, const QVariantMap& info) {
                                    if (name != kivo::notification::consoleInput) return;
                                    QStringList keys = info.keys();
                                    keys.sort();
                                    // A post becomes one line such as "attachments_json,text
                                    // text='hi'", so the keys present are compared along with the
                                    // text.
                                    posts << QStringLiteral("%1 text='%2'")
                                                 .arg(keys.join(','), info.value("text").toString());
                                  });
    kivo::GlueService::setLogSink([this](const std::string& line) {
      if (line.starts_with("[ConsoleView]")) lines << QString::fromStdString(line);
    });
  }
  // Both hooks capture this object, so they must be gone before it is.
  ~Watch() {
    QObject::disconnect(connection);
    kivo::GlueService::setLogSink({});
  }
};

// Flags print as 0 or 1. Chained arg() calls also replace markers inside text already inserted, so
// scripted input must not contain the likes of %2.
QString describe(const ConsoleState& c, const kivo::HUDState& hud) {
  return QStringLiteral("input='%1' focus=%2 listening=%3 ptt=%4 party=%5 files=%6")
      .arg(c.inputText())
      .arg(c.inputFocused())
      .arg(c.isListening())
      .arg(c.isPushToTalk())
      .arg(hud.isPartyExpanded())
      .arg(c.attachmentCount());
}

// One scripted run: the steps go to run(), the state is compared with describe(), and the posts
// use the line format of Watch.
struct Case {
  const char* name;
  std::vector<QString> steps;
  const char* state;
  QStringList posts;
};

class ConsoleStateTest : public ::testing::Test {
 protected:
  // Declared before hud, whose path is built from it. Members are destroyed in reverse order, so
  // the folder also outlives the HUD state.
  QTemporaryDir dir;
  kivo::HUDState hud{dir.filePath("kivo.json")};
};

// Runs `step` on `console`: "type <text>", "focus", "attach <path>", "return", "orb", "shift down",
// "shift up", "esc", "tap". Returns what a step that answers said ("taken"/"passed"/"refused").
QString run(ConsoleState& console, const QString& step) {
  // mid(5) skips the word and one space, so "type" followed by three spaces enters two. The other
  // step with an argument, "attach ", skips seven characters in the same way.
  if (step.startsWith("type ")) console.setInputText(step.mid(5));
  else if (step == "focus") console.setInputFocused(true);
  else if (step.startsWith("attach ")) console.appendAttachments({QUrl::fromLocalFile(step.mid(7))});
  else if (step == "return") return console.submit() ? "sent" : "refused";
  else if (step == "orb") console.orbTapped();
  else if (step == "shift down") console.shiftChanged(true);
  else if (step == "shift up") console.shiftChanged(false);
  else if (step == "esc") return console.escapePressed() ? "taken" : "passed";
  else if (step == "tap") console.stripTapped();
  else ADD_FAILURE() << "unknown step " << step.toStdString();
  return {};
}

// Whether focus stays when listening ends depends on the text: after "orb", "orb" the input keeps
// focus with a draft in it and loses it when empty. Listening begun by the orb belongs to the orb,
// so pressing and releasing Shift then changes nothing. Sending clears text and attachments and
// expands the party; blank text leaves them as they were.
TEST_F(ConsoleStateTest, EdgeCases) {
  // Trimming decides whether text is blank but does not alter what is sent: " hello " is posted
  // with both spaces.
  const std::vector<Case> cases = {
      {"spaces only, nothing attached", {"focus", "type   ", "return"},
       "input='  ' focus=1 listening=0 ptt=0 party=0 files=0", {}},
      // Blank text never posts: the core refuses blank content, and the attachments would vanish.
      {"spaces only, one attached", {"focus", "type   ", "attach /tmp/a.txt", "return"},
       "input='  ' focus=1 listening=0 ptt=0 party=0 files=1", {}},
      {"untrimmed word", {"focus", "type  hello ", "return"},
       "input='' focus=1 listening=0 ptt=0 party=1 files=0", {"text text=' hello '"}},
      {"word with an attachment", {"type hi", "attach /tmp/a.txt", "return"},
       "input='' focus=0 listening=0 ptt=0 party=1 files=0", {"attachments_json,text text='hi'"}},
      {"orb twice with text", {"type draft", "orb", "orb"},
       "input='draft' focus=1 listening=0 ptt=0 party=0 files=0", {}},
      {"orb twice, empty input", {"orb", "orb"}, "input='' focus=0 listening=0 ptt=0 party=0 files=0", {}},
      {"orb once, empty input", {"orb"}, "input='' focus=1 listening=1 ptt=0 party=0 files=0", {}},
      {"shift pressed", {"shift down"}, "input='' focus=1 listening=1 ptt=1 party=0 files=0", {}},
      {"shift pressed and released", {"shift down", "shift up"},
       "input='' focus=0 listening=0 ptt=0 party=0 files=0", {}},
      {"shift while typing keeps focus", {"type A", "shift down", "shift up"},
       "input='A' focus=1 listening=0 ptt=0 party=0 files=0", {}},
      {"shift up after the orb does nothing", {"orb", "shift down", "shift up"},
       "input='' focus=1 listening=1 ptt=0 party=0 files=0", {}},
      {"escape in push-to-talk, then release", {"shift down", "esc", "shift up"},
       "input='' focus=0 listening=0 ptt=1 party=0 files=0", {}},
      {"escape with text keeps focus", {"type x", "orb", "esc"},
       "input='x' focus=1 listening=0 ptt=0 party=0 files=0", {}},
      {"tap on a dial or the strip", {"focus", "type x", "tap"},
       "input='x' focus=0 listening=0 ptt=0 party=0 files=0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch watch;
    // The HUD state lives through the whole loop, and a sent message expands the party. Without
    // this reset the cases after it would read party=1.
    hud.setPartyExpanded(false);
    ConsoleState console;
    console.setHudState(&hud);
    for (const QString& step : c.steps) run(console, step);
    // Compared as std::string so that a failure prints both lines in readable form.
    EXPECT_EQ(describe(console, hud).toStdString(), c.state);
    EXPECT_EQ(watch.posts, c.posts);
  }
}

// The answer tells the key's caller whether Escape was used up. The first Escape finds nothing to
// stop, the one after the orb ends listening, and the third passes on again because listening is
// already over.
TEST_F(ConsoleStateTest, EscapeAnswersOnlyWhileListening) {
  ConsoleState console;
  console.setHudState(&hud);
  EXPECT_EQ(run(console, "esc"), "passed");
  run(console, "orb");
  EXPECT_EQ(run(console, "esc"), "taken");
  EXPECT_EQ(run(console, "esc"), "passed");
}

TEST_F(ConsoleStateTest, PostWithoutAttachmentsHasExactlyOneKey) {
  QVariantMap seen;
  int count = 0;
  // Connected directly instead of through Watch, because the sender object and the exact map
  // matter here.
  auto connection = QObject::connect(kivo::NotificationCenter::defaultCenter(), &kivo::NotificationCenter::posted,
                                     [&](const QString& name, const QVariant& object, const QVariantMap& info) {
                                       EXPECT_EQ(name, kivo::notification::consoleInput);
                                       EXPECT_FALSE(object.isValid());
                                       seen = info;
                                       ++count;
                                     });
  ConsoleState console;
  console.setHudState(&hud);
  // The tab and the trailing spaces must arrive unchanged.
  console.setInputText("\thello world  ");
  EXPECT_TRUE(console.submit());
  QObject::disconnect(connection);
  EXPECT_EQ(count, 1);
  // Comparing the whole map means that even an empty attachments_json entry would fail.
  EXPECT_EQ(seen, (QVariantMap{{"text", "\thello world  "}}));
}

TEST_F(ConsoleStateTest, LogLines) {
  Watch watch;
  ConsoleState console;
  console.setHudState(&hud);
  console.orbTapped();
  console.orbTapped();
  console.shiftChanged(true);
  console.shiftChanged(false);
  // The list is exact: Shift also starts and stops listening, yet it logs its own lines and adds
  // none about CoreJewel.
  EXPECT_EQ(watch.lines, (QStringList{"[ConsoleView] CoreJewel listening: true", "[ConsoleView] CoreJewel listening: false",
                                      "[ConsoleView] Shift flagsChanged: pressed=true",
                                      "[ConsoleView] Shift flagsChanged: pressed=false"}));
}

// Keys reach the console through a filter on the cockpit window: Shift after the views had it,
// Escape while listening taken before they see it.
TEST_F(ConsoleStateTest, WindowKeyFilter) {
  QWindow window;
  ConsoleState console;
  console.setHudState(&hud);
  console.setWindow(&window);
  // sendEvent delivers at once, so an event on the stack is enough, and whatever the filter does
  // directly is visible on return.
  auto send = [&](QEvent::Type type, int key) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
    return event.isAccepted();
  };
  send(QEvent::KeyPress, Qt::Key_Shift);
  EXPECT_FALSE(console.isListening()) << "handled after the event, not inside it";
  // Runs the work that the filter put off until after the Shift event; before this call the
  // console is still idle.
  QCoreApplication::processEvents();
  EXPECT_TRUE(console.isListening());
  EXPECT_TRUE(console.isPushToTalk());

  // Stands in for the views. It returns false so that it consumes nothing, and it counts an Escape
  // only if the filters ahead of it let the key through.
  struct Counter : QObject {
    int escapes = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ++escapes;
      return false;
    }
  } views;
  // Filters installed later run earlier: put the counter behind the console's filter.
  console.setWindow(nullptr);
  window.installEventFilter(&views);
  // Taking the window away and giving it back leaves listening on, so the next Escape still has
  // something to end.
  console.setWindow(&window);
  send(QEvent::KeyPress, Qt::Key_Escape);
  EXPECT_FALSE(console.isListening());
  EXPECT_EQ(views.escapes, 0) << "Escape while listening is consumed";
  send(QEvent::KeyPress, Qt::Key_Escape);
  EXPECT_EQ(views.escapes, 1) << "Escape when not listening passes on";

  // Push-to-talk began with the press at the top of the test, and Escape has already ended the
  // listening; the late release must not start it again.
  send(QEvent::KeyRelease, Qt::Key_Shift);
  QCoreApplication::processEvents();
  EXPECT_FALSE(console.isListening());
  console.setWindow(nullptr);
  window.removeEventFilter(&views);
}

// The fakes hold counts set by hand, and the test emits changed() itself. This one records the
// interval of each startMonitoring call, so both the number of calls and the value can be checked.
struct FakeAgents : kivo::console::AgentCountSource {
  int count = 0;
  QList<double> intervals;
  int runningCount() const override { return count; }
  void startMonitoring(double interval) override { intervals << interval; }
};
struct FakeMoves : kivo::console::PendingMoveSource {
  int count = 0;
  int pendingCount() const override { return count; }
};
// load() counts calls and leaves loaded alone, so the test decides when the store claims to have
// its data.
struct FakeActions : kivo::console::ActiveActionSource {
  int count = 0;
  bool loaded = false;
  int loads = 0;
  int activeActionCount() const override { return count; }
  bool hasLoaded() const override { return loaded; }
  void load() override { ++loads; }
};

TEST_F(ConsoleStateTest, DialsFollowTheStores) {
  FakeAgents agents;
  FakeMoves moves;
  FakeActions actions;
  // A console picks up the shared stores when it is built. Clearing them right after shows that it
  // keeps its own pointers, and leaves no pointer to these locals for later tests.
  kivo::console::setConsoleStores({&agents, &moves, &actions});
  ConsoleState console;
  kivo::console::setConsoleStores({});
  int changes = 0;
  QObject::connect(&console, &ConsoleState::countsChanged, [&] { ++changes; });
  console.appear();
  // Appearing twice starts monitoring and loading once. The actions store still says it is not
  // loaded, so it is the console that remembers its first appearance.
  console.appear();
  EXPECT_EQ(agents.intervals, QList<double>{2.0});
  EXPECT_EQ(actions.loads, 1);

  // The count is set before the signal, since a listener may read it as soon as changed() is
  // emitted.
  moves.count = 3;
  emit moves.changed();
  agents.count = 2;
  emit agents.changed();
  actions.count = 1;
  emit actions.changed();
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(console.pendingMoves(), 3);
  EXPECT_EQ(console.runningAgents(), 2);
  EXPECT_EQ(console.activeActions(), 1);

  // This notification makes the console load the actions again, after the load on appearing.
  kivo::NotificationCenter::defaultCenter()->post("agentCountChanged");
  EXPECT_EQ(actions.loads, 2);

  actions.loaded = true;
  // A new console is needed: the first has already appeared and would skip loading anyway. Here
  // hasLoaded() alone keeps the count at 2.
  ConsoleState loaded;
  loaded.setStores({&agents, &moves, &actions});
  loaded.appear();
  EXPECT_EQ(actions.loads, 2) << "loaded stores are not loaded again on appearing";
}

TEST_F(ConsoleStateTest, WithoutStoresTheDialsReadZero) {
  ConsoleState console;
  // Leaves all three store pointers null, and appearing has to cope with that.
  console.setStores({});
  console.appear();
  EXPECT_EQ(console.pendingMoves() + console.runningAgents() + console.activeActions(), 0);
}

}  // namespace

// The attachment picker opens in the home folder, then in the folder of the last file picked.
TEST_F(ConsoleStateTest, PickerOpensAtHomeThenWhereTheLastFileWasPicked) {
  ConsoleState console;
  console.setHudState(&hud);
  EXPECT_EQ(console.pickerFolder(), QUrl::fromLocalFile(QDir::homePath()));
  // Hides the fixture's member of the same name, so the picked file lies in a different folder
  // from kivo.json.
  QTemporaryDir dir;
  QFile file(dir.filePath("notes.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Picking both attaches the file and remembers its folder for the next opening.
  console.pickAttachments({QUrl::fromLocalFile(file.fileName())});
  EXPECT_EQ(console.attachmentCount(), 1);
  EXPECT_EQ(console.pickerFolder(), QUrl::fromLocalFile(QFileInfo(file.fileName()).absolutePath()));
}
