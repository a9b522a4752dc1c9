/*
 * Drives a HUDState through tables of steps and compares three things after each step: the state
 * as one line of text, the two layout keys in the user-defaults file, and the change signals in
 * order. `run` does this over a file of its own, with `describe`, `describeStored` and `SignalLog`
 * supplying the texts. The steps of one table share a state, so each starts from what the one
 * before it left and their order matters. Reading back in QML form, calls from another thread and
 * the shared instance have tests of their own.
 */
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "Attic/UserDefaults.h"
#include "Widgets/Core/HUDState.h"

namespace {

using kivo::HUDNavigationDestination;
using kivo::HUDSafeInsets;
using kivo::HUDState;
using kivo::WidgetSlot;

// Writes the four corners in the order of `allWidgetSlots()`, so the state's line and the file's
// line can be compared word by word. `at` returns an empty text for a corner without a widget.
QString cornersText(const std::function<QString(WidgetSlot)>& at) {
  QStringList words;
  for (WidgetSlot slot : kivo::allWidgetSlots()) {
    const QString id = at(slot);
    words << (id.isEmpty() ? QStringLiteral("-") : id);
  }
  return words.join(' ');
}

// The state in one line: "<active> | <topLeft> <topRight> <bottomLeft> <bottomRight> | <open drawers>
// | <pending node id>", "-" for an empty corner.
QString describe(const HUDState& state) {
  const auto corners = state.cornerAssignments();
  // "both" has a word of its own so that a state with two open drawers shows up in a comparison;
  // none of the steps expects it.
  const QString drawers = state.isPartyExpanded() && state.isAtticExpanded() ? "both"
                          : state.isPartyExpanded()                          ? "party"
                          : state.isAtticExpanded()                          ? "attic"
                                                                             : "closed";
  const auto pending = state.pendingNavigation();
  return QStringLiteral("%1 | %2 | %3 | %4")
      .arg(state.activeWidgetId(),
           cornersText([&](WidgetSlot slot) { return corners.contains(slot) ? corners.at(slot) : QString(); }),
           drawers, pending ? pending->id : QStringLiteral("none"));
}

// The two stored keys as they are in the file: "nothing" when neither is there, else "<active> |
// <corners>" with "-" for an absent key or corner, "?" for a value of the wrong type, and "+<key>" for
// a key of the map that names no corner.
QString describeStored(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return "nothing";
  }
  // A file that is not valid JSON gives an empty object, and so reads as "nothing", like a missing
  // file.
  const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
  const QJsonValue active = object.value(HUDState::activeKey);
  const QJsonValue corners = object.value(HUDState::cornersKey);
  if (active.isUndefined() && corners.isUndefined()) {
    return "nothing";
  }
  const QString activeText = active.isUndefined() ? "-" : active.isString() ? active.toString() : "?";
  if (!corners.isObject()) {
    return activeText + " | " + (corners.isUndefined() ? "-" : "?");
  }
  const QJsonObject map = corners.toObject();
  QString text = activeText + " | " + cornersText([&](WidgetSlot slot) {
                   const QJsonValue id = map.value(kivo::rawValue(slot));
                   return id.isUndefined() ? QString() : id.isString() ? id.toString() : QStringLiteral("?");
                 });
  // Keys that name no corner are listed apart, so a stray key written back to the file makes the
  // comparison fail.
  for (const QString& key : map.keys()) {
    if (!kivo::widgetSlotFromRawValue(key)) {
      text += " +" + key;
    }
  }
  return text;
}

// Records the names of the change signals, in the order they come.
struct SignalLog {
  // The connections keep the address of this log, so it has to stay in place for as long as the
  // state can signal.
  explicit SignalLog(HUDState& state) {
    const std::pair<void (HUDState::*)(), const char*> signals_[] = {
        {&HUDState::activeWidgetIdChanged, "active"},       {&HUDState::pendingNavigationChanged, "pending"},
        {&HUDState::safeInsetsChanged, "insets"},           {&HUDState::cornerAssignmentsChanged, "corners"},
        {&HUDState::isPartyExpandedChanged, "party"},       {&HUDState::isAtticExpandedChanged, "attic"},
    };
    for (const auto& [signal, name] : signals_) {
      // The name is copied into the handler as a QString, so nothing in it refers to the local
      // table once the constructor has returned.
      QObject::connect(&state, signal, &state, [this, name = QString(name)] {
        names << name;
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
      });
    }
  }
  // Empties the log as it reads it, so each step is compared with its own signals only.
  QString take() { return std::exchange(names, {}).join(' '); }
  QStringList names;
  bool allOnGuiThread = true;
};

void writeBytes(const QString& path, const QByteArray& bytes) {
  // The file is closed when the function returns, so the bytes are on hand for a state made
  // afterwards.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const auto nodeAda = HUDNavigationDestination::lifeMapNode("n1", "person", "Ada");

// One row of a table: what to do, then what must hold afterwards. `state` and `stored` are in the
// forms of `describe` and `describeStored`; `signals_` holds the signal names with spaces between
// them, empty when none may come. The underscore keeps the name apart from Qt's `signals` macro.
struct Step {
  const char* name;
  std::function<void(HUDState&)> action;
  const char* state;
  const char* stored;  // nullptr: the file is as it was before the state was made
  const char* signals_;
};

// Runs `steps` on a state over a user-defaults file holding `saved` (no file when empty), comparing
// the state, the stored keys and the signals after each step.
void run(const QByteArray& saved, const std::vector<Step>& steps) {
  QTemporaryDir dir;
  const QString path = dir.filePath("kivo.json");
  if (!saved.isEmpty()) {
    writeBytes(path, saved);
  }
  // Made only after the file is written, because the saved layout is read when the state is
  // created.
  HUDState state(path);
  SignalLog log(state);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.action(state);
    EXPECT_EQ(describe(state), step.state);
    // Three cases: an expected text is compared with the stored keys; without one, a file that was
    // never there must still be missing, and a file that was there must be the same byte for byte.
    // The last is stricter than comparing the layout, as it also catches a rewrite with equal
    // content.
    if (step.stored != nullptr) {
      EXPECT_EQ(describeStored(path), step.stored);
    } else if (saved.isEmpty()) {
      EXPECT_FALSE(QFile::exists(path));
    } else {
      EXPECT_EQ(readFile(path), saved);
    }
    EXPECT_EQ(log.take(), step.signals_);
  }
  EXPECT_TRUE(log.allOnGuiThread);
}

// For rows that check the state just as it was loaded.
void nothing(HUDState&) {}

// Gives the null pointer in the `stored` column a readable name.
constexpr const char* unchanged = nullptr;

TEST(HUDState, SwapsTogglesAndResetsFromFreshDefaults) {
  // The steps show when the layout is saved: the toggles, a swap that finds its widget and a reset
  // write both keys, while the plain setters write nothing. The first toggle therefore creates the
  // file, even though the layout is still the default one.
  run({}, {
      {"fresh: nothing written", nothing, "timeline | roster actions command lifeMap | closed | none", unchanged,
       ""},
      {"a direct write opens settings, unsaved", [](HUDState& s) { s.setAtticExpanded(true); },
       "timeline | roster actions command lifeMap | attic | none", unchanged, "attic"},
      {"swap with the active widget: no change, nothing written", [](HUDState& s) { s.swap("timeline"); },
       "timeline | roster actions command lifeMap | attic | none", unchanged, ""},
      {"swap with an id in no corner: no change", [](HUDState& s) { s.swap("nowhere"); },
       "timeline | roster actions command lifeMap | attic | none", unchanged, ""},
      {"toggleParty with settings open: settings closes, party opens", [](HUDState& s) { s.toggleParty(); },
       "timeline | roster actions command lifeMap | party | none", "timeline | roster actions command lifeMap",
       "party attic"},
      {"toggleParty again: party closes, settings stays closed", [](HUDState& s) { s.toggleParty(); },
       "timeline | roster actions command lifeMap | closed | none", "timeline | roster actions command lifeMap",
       "party"},
      {"toggleAttic opens settings", [](HUDState& s) { s.toggleAttic(); },
       "timeline | roster actions command lifeMap | attic | none", "timeline | roster actions command lifeMap",
       "attic"},
      {"toggleAttic again closes it", [](HUDState& s) { s.toggleAttic(); },
       "timeline | roster actions command lifeMap | closed | none", "timeline | roster actions command lifeMap",
       "attic"},
      {"toggleAttic with party open: party closes, settings opens",
       [](HUDState& s) {
         // The first call opens the party drawer and the second closes it before opening settings,
         // which gives "party party attic".
         s.toggleParty();
         s.toggleAttic();
       },
       "timeline | roster actions command lifeMap | attic | none", "timeline | roster actions command lifeMap",
       "party party attic"},
      {"a node to focus, then swap with lifeMap: both drawers close, both keys written",
       [](HUDState& s) {
         // Settings are still open from the step before, so the toggle signals "party attic". The
         // swap then moves lifeMap out of the bottom right corner, puts timeline there and closes
         // the party drawer, adding "active corners party" after the "pending" of the navigation.
         s.toggleParty();
         s.setPendingNavigation(nodeAda);
         s.swap("lifeMap");
       },
       "lifeMap | roster actions command timeline | closed | n1", "lifeMap | roster actions command timeline",
       "party attic pending active corners party"},
      {"swap with roster: the previous active widget takes its corner", [](HUDState& s) { s.swap("roster"); },
       "roster | lifeMap actions command timeline | closed | n1", "roster | lifeMap actions command timeline",
       "active corners"},
      {"reset with a pending navigation: the navigation stays",
       [](HUDState& s) {
         // The first "attic" is the drawer opening, the last one is the reset closing it. The
         // pending navigation "n1" is not part of what a reset restores.
         s.toggleAttic();
         s.resetToDefaults();
       },
       "timeline | roster actions command lifeMap | closed | n1", "timeline | roster actions command lifeMap",
       "attic active corners attic"},
      {"reset again: nothing changes", [](HUDState& s) { s.resetToDefaults(); },
       "timeline | roster actions command lifeMap | closed | n1", "timeline | roster actions command lifeMap", ""},
      {"the canvas takes the navigation", [](HUDState& s) { s.setPendingNavigation(std::nullopt); },
       "timeline | roster actions command lifeMap | closed | none", "timeline | roster actions command lifeMap",
       "pending"},
      {"direct writes of the layout are not saved",
       [](HUDState& s) {
         // The file keeps the layout of the last save until the next swap, which then writes these
         // values along with its own change.
         s.setActiveWidgetId("actions");
         // The same id in two corners is accepted. The swap that follows replaces only the first
         // in corner order: the top right becomes "actions" and the bottom left stays "roster".
         s.setCornerAssignments({{WidgetSlot::topRight, "roster"}, {WidgetSlot::bottomLeft, "roster"}});
       },
       "actions | - roster roster - | closed | none", "timeline | roster actions command lifeMap",
       "active corners"},
      {"swap takes the first corner holding the id", [](HUDState& s) { s.swap("roster"); },
       "roster | - actions roster - | closed | none", "roster | - actions roster -", "active corners"},
      {"insets: one point is a change, an equal value is not",
       [](HUDState& s) {
         // Three writes but one signal: the first equals the value already held, the second is one
         // point higher, and the third repeats the second.
         HUDSafeInsets insets = HUDSafeInsets::defaultInsets();
         s.setSafeInsets(insets);
         insets.bottomLeft.height += 1;
         s.setSafeInsets(insets);
         s.setSafeInsets(insets);
       },
       "roster | - actions roster - | closed | none", "roster | - actions roster -", "insets"},
  });
}

TEST(HUDState, SavedLayoutsAreReadPartByPartAndNotRewritten) {
  // The rules the rows pin down: one value in the map that is not a text discards the whole map,
  // even under a key that names no corner. Otherwise stray keys are skipped, and corners not
  // mentioned stay empty instead of getting their defaults. A map that leaves no corner at all
  // falls back to the default layout. Ids are not checked against the known widgets, neither the
  // active one nor those in the map.
  const struct {
    const char* name;
    const char* file;
    const char* state;
  } cases[] = {
      {"a full saved layout",
       R"({"kivo.hud.activeWidget": "lifeMap", "kivo.hud.corners.v4": {"topLeft": "timeline",
           "topRight": "actions", "bottomLeft": "command", "bottomRight": "roster"}})",
       "lifeMap | timeline actions command roster | closed | none"},
      {"a stray key is skipped, missing corners stay empty",
       R"({"kivo.hud.corners.v4": {"topLeft": "lifeMap", "centre": "roster"}})",
       "timeline | lifeMap - - - | closed | none"},
      {"a number in the map: the whole map is ignored",
       R"({"kivo.hud.corners.v4": {"topLeft": "lifeMap", "topRight": 3}})",
       "timeline | roster actions command lifeMap | closed | none"},
      {"a number under a stray key: the whole map is ignored",
       R"({"kivo.hud.corners.v4": {"topLeft": "lifeMap", "centre": 1}})",
       "timeline | roster actions command lifeMap | closed | none"},
      {"a null in the map", R"({"kivo.hud.corners.v4": {"topLeft": "lifeMap", "topRight": null}})",
       "timeline | roster actions command lifeMap | closed | none"},
      {"an empty map", R"({"kivo.hud.corners.v4": {}})", "timeline | roster actions command lifeMap | closed | none"},
      {"no key names a corner", R"({"kivo.hud.corners.v4": {"TopLeft": "roster", "top-right": "actions"}})",
       "timeline | roster actions command lifeMap | closed | none"},
      {"the map is a text", R"({"kivo.hud.corners.v4": "topLeft"})",
       "timeline | roster actions command lifeMap | closed | none"},
      {"the map is a list", R"({"kivo.hud.corners.v4": ["roster"]})",
       "timeline | roster actions command lifeMap | closed | none"},
      {"an active id that is a number", R"({"kivo.hud.activeWidget": 5})",
       "timeline | roster actions command lifeMap | closed | none"},
      {"an active id that is a Boolean", R"({"kivo.hud.activeWidget": true})",
       "timeline | roster actions command lifeMap | closed | none"},
      {"an active id naming no widget is taken", R"({"kivo.hud.activeWidget": "nowhere"})",
       "nowhere | roster actions command lifeMap | closed | none"},
      {"ids in the map are taken unchecked", R"({"kivo.hud.corners.v4": {"bottomRight": "nowhere"}})",
       "timeline | - - - nowhere | closed | none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading must neither signal nor touch the file, however odd its content; a layout that was
    // ignored stays in it as it was.
    run(c.file, {{"loaded", nothing, c.state, unchanged, ""}});
  }
}

TEST(HUDState, ASavedOddLayoutStillSwaps) {
  // "centre" is dropped while reading, so the roster it held is in no corner and the first swap
  // finds nothing. The second finds lifeMap at the top left, puts "nowhere" there and saves; a
  // surviving stray key would show as "+centre" in the stored text.
  run(R"({"kivo.hud.activeWidget": "nowhere", "kivo.hud.corners.v4": {"topLeft": "lifeMap", "centre": "roster"}})",
      {
          {"loaded", nothing, "nowhere | lifeMap - - - | closed | none", unchanged, ""},
          {"roster is in no corner any more", [](HUDState& s) { s.swap("roster"); },
           "nowhere | lifeMap - - - | closed | none", unchanged, ""},
          {"swap with lifeMap: the unknown id takes the corner; the stray key is not written back",
           [](HUDState& s) { s.swap("lifeMap"); }, "lifeMap | nowhere - - - | closed | none", "lifeMap | nowhere - - -",
           "active corners"},
      });
}

TEST(HUDState, QmlWritesOfTheMapAndTheNavigationAreCheckedWhole) {
  // A value is taken or refused as a whole, and a refusal leaves the former value without a
  // signal. A partial map replaces the old one and is not merged into it: after `bottomLeft` alone
  // is given, the other three corners are empty. None of these writes is saved, so the file never
  // comes into being.
  run({}, {
      {"a corner map with a stray key is refused",
       [](HUDState& s) { s.setCornerAssignmentsValue({{"topLeft", "lifeMap"}, {"centre", "roster"}}); },
       "timeline | roster actions command lifeMap | closed | none", unchanged, ""},
      {"a corner map with a number is refused",
       [](HUDState& s) { s.setCornerAssignmentsValue({{"topLeft", "lifeMap"}, {"topRight", 3}}); },
       "timeline | roster actions command lifeMap | closed | none", unchanged, ""},
      {"a partial corner map is taken",
       [](HUDState& s) { s.setCornerAssignmentsValue({{"bottomLeft", "timeline"}}); },
       "timeline | - - timeline - | closed | none", unchanged, "corners"},
      {"a navigation as an object of three texts",
       [](HUDState& s) {
         s.setPendingNavigationValue(QVariantMap{{"id", "n1"}, {"kind", "person"}, {"name", "Ada"}});
       },
       "timeline | - - timeline - | closed | n1", unchanged, "pending"},
      {"the same navigation as a value: no change",
       [](HUDState& s) { s.setPendingNavigationValue(QVariant::fromValue(nodeAda)); },
       "timeline | - - timeline - | closed | n1", unchanged, ""},
      {"a navigation with a number for its id is refused",
       [](HUDState& s) {
         // The number is not turned into the text "2", although a QVariant could convert it; the
         // type itself has to be a text.
         s.setPendingNavigationValue(QVariantMap{{"id", 2}, {"kind", "person"}, {"name", "Ada"}});
       },
       "timeline | - - timeline - | closed | n1", unchanged, ""},
      {"a navigation without a name is refused",
       [](HUDState& s) { s.setPendingNavigationValue(QVariantMap{{"id", "n2"}, {"kind", "person"}}); },
       "timeline | - - timeline - | closed | n1", unchanged, ""},
      {"a text is refused", [](HUDState& s) { s.setPendingNavigationValue(QString("n2")); },
       "timeline | - - timeline - | closed | n1", unchanged, ""},
      {"null clears it", [](HUDState& s) { s.setPendingNavigationValue(QVariant::fromValue(nullptr)); },
       "timeline | - - timeline - | closed | none", unchanged, "pending"},
  });
}

TEST(HUDState, TheNavigationReadsBackInQmlForm) {
  QTemporaryDir dir;
  HUDState state(dir.filePath("kivo.json"));
  // With nothing pending, the value handed to QML is an invalid QVariant, not a navigation with
  // empty texts.
  EXPECT_FALSE(state.pendingNavigationValue().isValid());
  state.setPendingNavigation(nodeAda);
  EXPECT_EQ(state.pendingNavigationValue().value<HUDNavigationDestination>(), nodeAda);
  // The keys are the corners' raw values, the same names that `setCornerAssignmentsValue` accepts.
  EXPECT_EQ(state.cornerAssignmentsValue(),
            (QVariantMap{{"topLeft", "roster"}, {"topRight", "actions"}, {"bottomLeft", "command"}, {"bottomRight", "lifeMap"}}));
}

TEST(HUDState, CallsFromAnotherThreadAreCarriedOutOnTheGuiThread) {
  QTemporaryDir dir;
  const QString path = dir.filePath("kivo.json");
  HUDState state(path);
  SignalLog log(state);
  // Calls made on another thread are queued for the GUI thread, so the worker returns before any
  // of them has taken effect.
  std::thread worker([&state] {
    state.setPendingNavigation(nodeAda);
    state.swap("lifeMap");
    state.toggleAttic();
  });
  worker.join();
  // The worker has ended but no events have been processed yet, so both the state and the file are
  // as they were at the start.
  EXPECT_EQ(describe(state), "timeline | roster actions command lifeMap | closed | none");
  EXPECT_EQ(describeStored(path), "nothing");
  // Carries out the three queued calls in the order they were made. The order shows in the result:
  // the swap closes drawers, so settings are open at the end only because the toggle comes after
  // it.
  QCoreApplication::processEvents();
  EXPECT_EQ(describe(state), "lifeMap | roster actions command timeline | attic | n1");
  EXPECT_EQ(describeStored(path), "lifeMap | roster actions command timeline");
  EXPECT_EQ(log.take(), "pending active corners attic");
  EXPECT_TRUE(log.allOnGuiThread);
}

TEST(HUDState, TheSharedInstanceIsQmlsAndReadsTheStandardDefaults) {
  // The shared instance lives for the whole run, so its folder does too.
  static QTemporaryDir config;
  // Set before the first use of `shared()`, because the instance reads its layout once, when it is
  // made; a later change of the folder would not bring in the value stored below.
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  {
    // The block ends the scope of `defaults` before the shared state is made, so the two are not
    // in use side by side.
    auto defaults = kivo::openUserDefaults();
    defaults->setValue(HUDState::activeKey, "roster");
  }
  HUDState* shared = HUDState::shared();
  EXPECT_EQ(shared, HUDState::shared());
  // `create` is the way QML obtains the object; it must hand out the same instance, or QML and C++
  // would each see a state of their own.
  EXPECT_EQ(shared, HUDState::create(nullptr, nullptr));
  EXPECT_EQ(shared->thread(), qApp->thread());
  EXPECT_EQ(shared->activeWidgetId(), "roster");
  // The file gave only the active id, so the corners are the defaults, with roster at the top
  // left. lifeMap leaves the bottom right and the active roster takes its place, which is why
  // roster ends up in two corners.
  shared->swap("lifeMap");
  EXPECT_EQ(describeStored(kivo::userDefaultsPath()), "lifeMap | roster actions command roster");
}

}  // namespace
