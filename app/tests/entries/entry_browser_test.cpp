/*
 * Drives EntryBrowserModel without a view or a real core. World supplies the services, scripts
 * their answers and records the calls; Told records the signals meant for the host. A test sets a
 * list, acts on the model, calls settle() where a background answer has to arrive, and then
 * compares the model's state with the recorded calls. Setting World::hold keeps the jobs back, so
 * that a test can choose when an answer lands.
 */
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "Timeline/EntryBrowser/EntryBrowserModel.h"
#include "Widgets/Core/HUDState.h"

using kivo::AboutNode;
using kivo::EntryBrowserModel;
using kivo::EntryBrowserServices;
using kivo::TimelineEntry;

namespace {

const QDateTime day(QDate(2025, 3, 5), QTime(8, 0), QTimeZone("UTC"));

// An entry `minutes` after the start of the day (larger: newer).
TimelineEntry entry(const QString& id, const QString& type, int minutes,
                    std::optional<QString> title = std::nullopt) {
  // The preview differs from the "full <id>" that World::fetchContent returns, so a test can tell
  // the fallback from content that was read.
  return TimelineEntry(id, std::move(title), day.addSecs(60 * minutes), type, "preview of " + id, std::nullopt);
}

QStringList ids(const QList<TimelineEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.id;
  return out;
}

// The world of one browser: counted reads, scripted answers, background jobs run at once or held.
struct World {
  // Counted per id: a count that stays at 1 over a second visit shows that the content was kept, a
  // 2 that it was read again.
  QHash<QString, int> contentCalls;
  // In the order the jobs ran, repeats included.
  QStringList aboutCalls;
  QStringList deleteCalls;
  QSet<QString> missingContent;  // reads of these fail
  QHash<QString, QList<AboutNode>> about;
  // Empty means the delete succeeds; a text is the reason for refusing it.
  std::optional<QString> deleteError;
  std::optional<QString> exportError;
  QList<std::pair<TimelineEntry, QString>> exports;
  // While true, jobs pile up in `held` and run only when the test calls them.
  bool hold = false;
  QList<std::function<void()>> held;

  // The lambdas keep a pointer to this World, so it must outlive the model and stay at its
  // address. The tests declare it before the model, which makes it the later one to be destroyed.
  EntryBrowserServices services() {
    EntryBrowserServices s;
    s.fetchContent = [this](const QString& id) -> std::optional<QString> {
      ++contentCalls[id];
      // Looked up when the job runs, not when it is queued, so a test can still change the answer
      // of a held job.
      if (missingContent.contains(id)) return std::nullopt;
      return "full " + id;
    };
    s.fetchAboutNodes = [this](const QString& id) {
      aboutCalls << id;
      // An id without scripted nodes gives an empty list and adds no key.
      return about.value(id);
    };
    s.deleteEntry = [this](const QString& id) {
      deleteCalls << id;
      return deleteError;
    };
    s.exportMarkdown = [this](const TimelineEntry& e, const QString& markdown) {
      exports.push_back({e, markdown});
      return exportError;
    };
    s.runInBackground = [this](std::function<void()> job) {
      if (hold) {
        held.push_back(std::move(job));
      } else {
        job();
      }
    };
    return s;
  }
};

// What the browser told its host.
struct Told {
  QStringList selections;
  int dismissals = 0;
  // Has to be built before setEntries(), since that call already reports the first selection.
  explicit Told(EntryBrowserModel& m) {
    QObject::connect(&m, &EntryBrowserModel::selectionChanged, [this](const QString& id) { selections << id; });
    QObject::connect(&m, &EntryBrowserModel::dismissRequested, [this] { ++dismissals; });
  }
};

// Handles what is queued and returns without waiting. That is enough here because the jobs run on
// this same thread.
void settle() { QCoreApplication::processEvents(); }

QString currentId(const EntryBrowserModel& m) { return m.currentEntry() ? m.currentEntry()->id : QString("<none>"); }

// Confirms a delete of the current entry and lets the core's answer arrive.
void deleteCurrent(EntryBrowserModel& m) {
  // The order matters: confirmDelete() does nothing unless requestDelete() has asked first.
  m.requestDelete();
  m.confirmDelete();
  settle();
}

// Six entries: update u1 (newest), note n1, issue i1, note n2, a meeting, a capitalised Update.
QList<TimelineEntry> mixedDay() {
  // Listed out of time order, so the model has to sort: minutes 60, 50, 40, 20, 15, 10 give u1,
  // n1, i1, m1, U1, n2.
  return {entry("n2", "note", 10),    entry("u1", "update", 60), entry("m1", "meeting", 20),
          entry("U1", "Update", 15), entry("i1", "issue", 40),  entry("n1", "note", 50)};
}

}  // namespace

// Without entries the position is 0 rather than 1, paging is not offered, and neither a delete
// request nor an export gets as far as the services.
TEST(EntryBrowser, EmptyListCallsNothing) {
  World world;
  EntryBrowserModel m(world.services());
  Told told(m);
  m.setEntries({}, std::nullopt);
  settle();
  EXPECT_EQ(m.filterKeys(), QStringList{"all"});
  EXPECT_EQ(m.countFor("all"), 0);
  EXPECT_FALSE(m.hasCurrent());
  EXPECT_EQ(m.currentContentMarkdown(), "");
  EXPECT_EQ(m.position(), 0);
  EXPECT_EQ(m.filteredCount(), 0);
  EXPECT_FALSE(m.canGoPrevious());
  EXPECT_FALSE(m.canGoNext());
  EXPECT_TRUE(m.currentValue().isEmpty());
  m.requestDelete();
  EXPECT_FALSE(m.confirmingDelete());
  m.exportMarkdown();
  EXPECT_TRUE(told.selections.isEmpty());
  EXPECT_TRUE(world.contentCalls.isEmpty());
  EXPECT_TRUE(world.aboutCalls.isEmpty());
  EXPECT_TRUE(world.exports.isEmpty());
}

TEST(EntryBrowser, FiltersCountsAndOrder) {
  World world;
  EntryBrowserModel m(world.services());
  QList<TimelineEntry> entries = mixedDay();
  entries << entry("n3", "note", 10);  // same time as n2, listed after it
  m.setEntries(entries, std::nullopt);
  // n2 and n3 both stand at minute 10, so this also requires that equal times keep the order of
  // the given list.
  EXPECT_EQ(ids(m.sortedEntries()), (QStringList{"u1", "n1", "i1", "m1", "U1", "n2", "n3"}));
  // Unknown types and another case count under All only.
  EXPECT_EQ(m.filterKeys(), (QStringList{"all", "type-update", "type-note", "type-issue"}));
  struct Case {
    QString key;
    int count;
    QStringList filtered;
  };
  // The three type rows add up to 1 + 3 + 1 = 5 of the 7 entries; m1 and U1 make up the rest and
  // are reached through All.
  for (const Case& c : std::initializer_list<Case>{{"all", 7, {"u1", "n1", "i1", "m1", "U1", "n2", "n3"}},
                                                   {"type-update", 1, {"u1"}},
                                                   {"type-note", 3, {"n1", "n2", "n3"}},
                                                   {"type-issue", 1, {"i1"}}}) {
    m.selectFilter(c.key);
    EXPECT_EQ(m.selectedFilterKey(), c.key);
    EXPECT_EQ(m.countFor(c.key), c.count) << c.key.toStdString();
    EXPECT_EQ(ids(m.filteredEntries()), c.filtered) << c.key.toStdString();
  }
  m.selectFilter("type-meeting");  // no such row: nothing changes
  EXPECT_EQ(m.selectedFilterKey(), "type-issue");
  const QVariantList rows = m.filterRows();
  // An ASSERT, because the lines below index up to rows[3].
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[1].toMap()["name"], "Update");
  // Row 3 is type-issue, still selected after the refused type-meeting.
  EXPECT_EQ(rows[3].toMap()["selected"], true);
}

TEST(EntryBrowser, InitialSelection) {
  struct Case {
    std::optional<QString> initial;
    QString current;
    int position;
  };
  QList<TimelineEntry> entries = mixedDay();
  entries << entry("i1", "issue", 5);  // a duplicate id, older
  // The order is u1, n1, i1, m1, U1, n2 and then the older i1 at minute 5. Asking for "i1" must
  // therefore land on position 3, the first match, not 7. No id and an unknown id both start at
  // the newest entry.
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, "u1", 1}, {"i1", "i1", 3}, {"zzz", "u1", 1}, {"n2", "n2", 6}}) {
    World world;
    EntryBrowserModel m(world.services());
    Told told(m);
    m.setEntries(entries, c.initial);
    EXPECT_EQ(currentId(m), c.current);
    EXPECT_EQ(m.position(), c.position);
    // Exactly one report, also when the model picked the entry by itself.
    EXPECT_EQ(told.selections, QStringList{c.current});
  }
}

// Next goes to older entries, previous to newer ones. The steps share one model, so each starts
// from where the one before ended.
TEST(EntryBrowser, PagingAndFilterChoice) {
  World world;
  EntryBrowserModel m(world.services());
  Told told(m);
  m.setEntries(mixedDay(), "U1");  // position 5 of 6
  struct Step {
    std::function<void()> act;
    QString current;
    bool canPrevious;
    bool canNext;
  };
  // Under type-note only n1 and n2 remain, so n1 is the first of two: no previous, but a next.
  for (const Step& s : std::initializer_list<Step>{
           {[&] { m.goNext(); }, "n2", true, false},
           {[&] { m.goNext(); }, "n2", true, false},  // not offered: nothing happens
           {[&] { m.goPrevious(); }, "U1", true, true},
           {[&] { m.selectFilter("type-note"); }, "n1", false, true},
           {[&] { m.selectFilter("type-note"); }, "n1", false, true},  // the selected row: nothing
           {[&] { m.goPrevious(); }, "n1", false, true},
           {[&] { m.selectFilter("all"); }, "u1", false, true},  // position was already 0: still told
       }) {
    s.act();
    EXPECT_EQ(currentId(m), s.current);
    EXPECT_EQ(m.canGoPrevious(), s.canPrevious) << s.current.toStdString();
    EXPECT_EQ(m.canGoNext(), s.canNext) << s.current.toStdString();
  }
  // The starting entry plus the four steps that moved. The three steps that changed nothing (next
  // at the end, the same filter again, previous at the start) must not report a selection.
  EXPECT_EQ(told.selections, (QStringList{"U1", "n2", "U1", "n1", "u1"}));
}

// After a delete the position is kept and the next older entry moves into it. When the last place
// was deleted, All steps back to its new last entry, while a type filter gives way to All at the
// newest.
TEST(EntryBrowser, DeletionPositions) {
  struct Case {
    QString name;
    QList<TimelineEntry> entries;
    QString filter;
    QString initial;  // the entry to delete, made current first
    QString filterAfter;
    QString currentAfter;
  };
  const QList<TimelineEntry> issues{entry("a", "note", 100), entry("i1", "issue", 90), entry("i2", "issue", 80),
                                    entry("i3", "issue", 70), entry("b", "note", 60)};
  // Under type-issue, i2 is 2 of 3; without it i1 and i3 remain and position 2 is now i3. Deleting
  // i3 instead leaves nothing at position 3, so the filter returns to All at "a", although i1 and
  // i2 are still there.
  for (const Case& c : std::initializer_list<Case>{
           {"middle of all: the next older", issues, "all", "i2", "all", "i3"},
           {"last of all: the new last", issues, "all", "b", "all", "i3"},
           {"first of all", issues, "all", "a", "all", "i1"},
           {"middle of a type", issues, "type-issue", "i2", "type-issue", "i3"},
           {"last of a type: All from the newest", issues, "type-issue", "i3", "all", "a"},
           {"only one of a type: All", issues, "type-note", "b", "all", "a"},
       }) {
    World world;
    EntryBrowserModel m(world.services());
    m.setEntries(c.entries, std::nullopt);
    // Choosing a filter starts at its newest entry, and the loop below walks to older ones from
    // there. `initial` must be among the filtered entries: goNext() stays put at the end, so the
    // loop would not finish otherwise.
    m.selectFilter(c.filter);
    while (m.hasCurrent() && currentId(m) != c.initial) m.goNext();
    ASSERT_EQ(currentId(m), c.initial) << c.name.toStdString();
    deleteCurrent(m);
    EXPECT_EQ(world.deleteCalls, QStringList{c.initial}) << c.name.toStdString();
    EXPECT_EQ(m.selectedFilterKey(), c.filterAfter) << c.name.toStdString();
    EXPECT_EQ(currentId(m), c.currentAfter) << c.name.toStdString();
    EXPECT_FALSE(ids(m.sortedEntries()).contains(c.initial));
    // One less, because the ids in this table are unique; a duplicated id would take more entries
    // with it.
    EXPECT_EQ(m.countFor("all"), c.entries.size() - 1);
  }
}

TEST(EntryBrowser, DeletingTheOnlyEntryDismissesAndDuplicatesGoTogether) {
  World world;
  EntryBrowserModel m(world.services());
  Told told(m);
  // The two entries with id "d" have different types and times; only the id ties them together.
  m.setEntries({entry("d", "note", 2), entry("x", "note", 1), entry("d", "issue", 0)}, "d");
  deleteCurrent(m);
  // One delete call for "d" removes both entries, and since "x" remains the browser is not
  // dismissed.
  EXPECT_EQ(ids(m.sortedEntries()), QStringList{"x"});
  EXPECT_EQ(told.dismissals, 0);
  // Now "x" is current and the only one left, so deleting it has to ask the host to close.
  deleteCurrent(m);
  EXPECT_EQ(world.deleteCalls, (QStringList{"d", "x"}));
  EXPECT_EQ(told.dismissals, 1);
}

TEST(EntryBrowser, DeleteAsksFirstAndARefusalKeepsTheEntry) {
  World world;
  EntryBrowserModel m(world.services());
  m.setEntries({entry("a", "note", 2), entry("b", "note", 1)}, std::nullopt);
  m.confirmDelete();  // nothing asked yet
  m.requestDelete();
  EXPECT_TRUE(m.confirmingDelete());
  m.cancelDelete();
  EXPECT_FALSE(m.confirmingDelete());
  settle();
  EXPECT_TRUE(world.deleteCalls.isEmpty());

  world.deleteError = "entry is locked";
  // Holding the job makes the time between the confirmation and the core's answer visible to the
  // checks below.
  world.hold = true;
  m.requestDelete();
  m.confirmDelete();
  EXPECT_TRUE(m.deleting());
  EXPECT_EQ(currentId(m), "a");  // shown until the core answers
  // setEntries() ran its reads before `hold` was set, so the delete is the only job waiting here.
  world.held.takeFirst()();
  settle();
  EXPECT_FALSE(m.deleting());
  EXPECT_EQ(currentId(m), "a");
  // A refusal leaves the list and the selection as they were and shows the core's text behind a
  // fixed prefix.
  EXPECT_EQ(m.countFor("all"), 2);
  EXPECT_EQ(m.actionError(), "Delete failed: entry is locked");

  world.exportError = "Permission denied";
  m.exportMarkdown();
  // The newer failure replaces the delete error. It is checked without settle(), so the export has
  // to report before it returns.
  EXPECT_EQ(m.actionError(), "Export failed: Permission denied");
  ASSERT_EQ(world.exports.size(), 1);
  EXPECT_EQ(world.exports[0].first.id, "a");
}

// Content is kept by id after a successful read, a failed read is tried again on the next visit,
// and the about nodes are read afresh at every change of selection.
TEST(EntryBrowser, ContentOnceAboutNodesOnEveryChange) {
  World world;
  world.missingContent = {"b"};
  world.about["a"] = {{"n1", "Garden", "entity"}, {"n1", "Garden", "entity"}};
  EntryBrowserModel m(world.services());
  m.setEntries({entry("a", "note", 3), entry("b", "note", 2), entry("c", "note", 1)}, std::nullopt);
  settle();
  EXPECT_EQ(m.currentContentMarkdown(), "full a");
  EXPECT_EQ(m.aboutNodes().size(), 2);  // a node reached twice is listed twice
  m.goNext();
  settle();
  EXPECT_EQ(m.currentContentMarkdown(), "preview of b");  // the read failed: the preview stays
  EXPECT_TRUE(m.aboutNodes().isEmpty());
  m.goPrevious();
  m.goNext();
  settle();
  EXPECT_EQ(world.contentCalls.value("a"), 1);
  // Both visits to "b" read it, because the first failure left nothing to keep; "a" was visited
  // twice as well but read once.
  EXPECT_EQ(world.contentCalls.value("b"), 2);
  EXPECT_EQ(world.aboutCalls, (QStringList{"a", "b", "a", "b"}));

  // A read that lands after the selection moved on is dropped; its content is still kept by id.
  world.hold = true;
  m.goNext();  // c
  m.goPrevious();  // b
  // b's content is in the queue again only because its earlier reads failed; with kept content
  // there would be three jobs.
  ASSERT_EQ(world.held.size(), 4);  // c's content, c's about, b's content, b's about
  // Set after c's job was queued but before it runs, so that job does bring a node. If the late
  // answer were applied, the node would show up under "b".
  world.about["c"] = {{"n2", "Other", "action"}};
  for (auto& job : world.held) job();
  world.held.clear();
  settle();
  EXPECT_EQ(currentId(m), "b");
  EXPECT_TRUE(m.aboutNodes().isEmpty());
  world.hold = false;
  m.goNext();
  settle();
  // The single read is the held one. Its content was kept although "b" was current when it landed,
  // so coming back to "c" needs no second read.
  EXPECT_EQ(world.contentCalls.value("c"), 1);
  EXPECT_EQ(m.currentContentMarkdown(), "full c");
}

TEST(EntryBrowser, NewListBringsBackDeletedEntriesAndResets) {
  World world;
  EntryBrowserModel m(world.services());
  const QList<TimelineEntry> list{entry("a", "note", 3), entry("b", "issue", 2), entry("c", "issue", 1)};
  m.setEntries(list, "c");
  // Starts at "b", the newest issue. Deleting it moves on to "c" and leaves "a" and "c", hence the
  // count of 2.
  m.selectFilter("type-issue");
  deleteCurrent(m);  // b
  ASSERT_EQ(m.countFor("all"), 2);
  // The comparison is with the ids last given, not with those left after the delete, so a host
  // that sends the same list again does not bring "b" back.
  m.setEntries(list, "c");  // the same ids: nothing changes
  EXPECT_EQ(m.countFor("all"), 2);
  EXPECT_EQ(m.selectedFilterKey(), "type-issue");
  // Sorted by time this is the same list as before, yet the changed order of ids is enough to
  // forget the delete, return to All and honour the initial id.
  m.setEntries({list[1], list[0], list[2]}, "c");  // another order: a new list
  EXPECT_EQ(m.countFor("all"), 3);
  EXPECT_EQ(m.selectedFilterKey(), "all");
  EXPECT_EQ(currentId(m), "c");
}

TEST(EntryBrowser, ContentFromTheOverlay) {
  World world;
  EntryBrowserModel m(world.services());
  const TimelineEntry titled = entry("a", "decision", 1, QString("Go"));
  QVariantMap bad = entry("b", "note", 2).toVariantMap();
  // An entry without a timestamp is left out, and the others are still shown.
  bad.remove("timestamp");
  // An invalid QVariant stands for "no initial entry".
  m.setContent({{"entries", QVariantList{titled.toVariantMap(), bad}}, {"initialEntryId", QVariant()}});
  EXPECT_EQ(ids(m.sortedEntries()), QStringList{"a"});
  const QVariantMap current = m.currentValue();
  EXPECT_EQ(current["badge"], "DECISION");
  EXPECT_EQ(current["title"], "Go");
  // A missing author leaves the key out of the map instead of giving an empty text.
  EXPECT_FALSE(current.contains("author"));
  EXPECT_EQ(TimelineEntry::fromVariantMap(titled.toVariantMap()), titled);
}

TEST(EntryBrowser, CopyAndOpeningANode) {
  QTemporaryDir config;
  // Set before this test first touches HUDState::shared(), so that configuration looked up through
  // this variable lands in the temporary folder.
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  World world;
  world.about["a"] = {{"n7", "Health", "Category"}};
  EntryBrowserModel m(world.services());
  Told told(m);
  m.setEntries({entry("a", "note", 1)}, std::nullopt);
  settle();
  m.copy();
  // The whole content is copied, not the preview; settle() above let it arrive first.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "full a");
  m.openNode(0);
  const auto pending = kivo::HUDState::shared()->pendingNavigation();
  ASSERT_TRUE(pending.has_value());
  // The order changes on the way: AboutNode lists id, name, kind, while the destination takes id,
  // kind, name. Opening a node also asks the host to dismiss the browser.
  EXPECT_EQ(*pending, kivo::HUDNavigationDestination::lifeMapNode("n7", "Category", "Health"));
  EXPECT_EQ(told.dismissals, 1);
}

TEST(EntryBrowser, Colours) {
  // Entry types are matched by exact case: "Decision" gets the same accent fallback as the unknown
  // "meeting", not the success of "decision".
  for (const auto& [type, colour] : std::initializer_list<std::pair<QString, QString>>{
           {"decision", "success"}, {"update", "info"},     {"metric", "info"},     {"takeaway", "info"},
           {"note", "textTertiary"}, {"issue", "blocked"}, {"reference", "accent"}, {"meeting", "accent"},
           {"Decision", "accent"}}) {
    EXPECT_EQ(EntryBrowserModel::accentColorName(type), colour) << type.toStdString();
  }
  // Node kinds ignore case, as "CONDITION" shows, and an unknown kind falls back to textSecondary.
  for (const auto& [kind, colour] : std::initializer_list<std::pair<QString, QString>>{
           {"category", "info"}, {"Action", "accent"}, {"event", "accent"}, {"entity", "success"},
           {"CONDITION", "error"}, {"concept", "textSecondary"}, {"other", "textSecondary"}}) {
    EXPECT_EQ(EntryBrowserModel::nodeColorName(kind), colour) << kind.toStdString();
  }
  EXPECT_EQ(EntryBrowserModel::capitalized("update"), "Update");
  // Each word gets a capital first letter and the rest is lowered, so inner capitals are lost.
  EXPECT_EQ(EntryBrowserModel::capitalized("mIXed case"), "Mixed Case");
}
