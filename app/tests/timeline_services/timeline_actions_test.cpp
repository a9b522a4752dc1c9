/*
 * Follows a click on a move or an entry from the action, through the service hooks, to the overlay
 * request it posts. TimelineActions gets its data and side effects through hooks supplied by a
 * fake, and a recorder on the default notification centre turns each request into a short text.
 * The tests compare those texts with the fake's state and call log. A pending move depends on the
 * order of calls, because what opens is read from the spotlight after the selection has run.
 */
#include <gtest/gtest.h>

#include "Notifications/Notifications.h"
#include "Timeline/TimelineActions.h"
#include "../timeline_layout/timeline_fixtures.hpp"

using namespace timeline_test;
using kivo::Move;
using kivo::TimelineEntry;

namespace {

// Services with a spotlight and a pending queue that behave like the move service's: selecting a
// queued move puts the spotlight back at the front of the queue.
struct FakeServices {
  std::vector<Move> queue;
  std::optional<Move> spotlight;
  std::vector<Move> resolved;
  QList<TimelineEntry> entries;
  // Stands for the state of the resolved list; a test that changes the list has to raise it as
  // well, since the day's moves are reused while it stays the same.
  std::uint64_t revision = 0;
  QStringList calls;

  // The hooks capture this and read the fields at call time, so a test can change the fake after
  // creating the actions, and the fake has to outlive them.
  kivo::timeline::TimelineServices hooks() {
    kivo::timeline::TimelineServices s;
    s.selectMove = [this](const Move& m) {
      calls << "select " + QString::fromStdString(m.id);
      auto it = std::find_if(queue.begin(), queue.end(), [&](const Move& q) { return q.id == m.id; });
      // An unknown move leaves queue and spotlight untouched, which is the case where the
      // spotlight may hold a different move or none.
      if (it == queue.end()) return;
      // Copied before the erase, which invalidates the iterator. The argument may itself be an
      // element of the queue, so it is not read after this point either.
      Move picked = *it;
      queue.erase(it);
      // With p1, p2 queued and s in the spotlight, picking p2 leaves s, p1 in the queue.
      if (spotlight) queue.insert(queue.begin(), *spotlight);
      spotlight = picked;
    };
    // Viewing replaces the spotlight without putting the former move back in the queue, unlike
    // selecting.
    s.viewMove = [this](const Move& m) {
      calls << "view " + QString::fromStdString(m.id);
      spotlight = m;
    };
    s.dismissMove = [this] {
      calls << "dismiss";
      spotlight.reset();
    };
    s.spotlightMove = [this] { return spotlight; };
    // The return type is spelled out because a lambda would otherwise return a copy, and the
    // reference handed on would refer to a temporary.
    s.resolvedMoves = [this]() -> const std::vector<Move>& { return resolved; };
    s.resolvedRevision = [this] { return revision; };
    s.timelineEntries = [this] { return entries; };
    return s;
  }
};

// Records the overlay requests as text: name, the listed ids and the initial id.
struct Posts {
  QStringList seen;
  std::vector<kivo::MoveStack> stacks;
  // As a QObject it makes the recorder impossible to copy, so the this pointer held by both
  // handlers cannot end up pointing at another instance's source.
  QObject context;
  Posts() {
    auto* center = kivo::NotificationCenter::defaultCenter();
    center->addObserver(kivo::notification::openMoveDetail, &context, [this](const kivo::Notification& n) {
      // The object is read below through a cast of its raw data, so its exact type has to be
      // settled first; on a mismatch the handler returns.
      ASSERT_EQ(n.object.metaType(), QMetaType::fromType<kivo::MoveDetailPayload>());
      const auto& payload = *static_cast<const kivo::MoveDetailPayload*>(n.object.constData());
      // The moves themselves, not records of them.
      ASSERT_TRUE(payload.stack());
      EXPECT_TRUE(payload.moves().isEmpty());
      QStringList ids;
      for (const kivo::Move& m : *payload.stack()) ids << QString::fromStdString(m.id);
      // A dash stands for a request without an initial id, so that case cannot be mistaken for an
      // empty id.
      seen << "moves " + ids.join(',') + " @" + payload.initialMoveId().value_or("-");
      // Kept so that a later pick can be compared with the stack handed out before it.
      stacks.push_back(payload.stack());
    });
    center->addObserver(kivo::notification::openEntryBrowser, &context, [this](const kivo::Notification& n) {
      ASSERT_EQ(n.object.metaType(), QMetaType::fromType<kivo::EntryBrowserPayload>());
      const auto& payload = *static_cast<const kivo::EntryBrowserPayload*>(n.object.constData());
      QStringList ids;
      // Entries travel as maps in the payload, whereas moves travel as a stack of the records
      // themselves.
      for (const QVariant& e : payload.entries()) ids << e.toMap().value("id").toString();
      seen << "entries " + ids.join(',') + " @" + payload.initialEntryId().value_or("-");
    });
  }
};

}  // namespace

TEST(TimelineActions, PendingMoveComesIntoTheSpotlightAlone) {
  FakeServices services;
  services.queue = {pending("p1", at(3, 30, 9)), pending("p2", at(3, 30, 10))};
  services.spotlight = pending("s", at(3, 29, 9));
  Posts posts;
  const kivo::timeline::TimelineActions actions(services.hooks(), berlin());
  actions.openPendingMove(services.queue[1]);
  // The former spotlight returns to the queue and is not part of the request: the list holds the
  // picked move alone.
  EXPECT_EQ(posts.seen, QStringList{"moves p2 @p2"});
  ASSERT_FALSE(services.queue.empty());
  EXPECT_EQ(services.queue.front().id, "s");

  // A move no longer queued while nothing is in the spotlight opens nothing.
  services.spotlight.reset();
  actions.openPendingMove(pending("gone", at(3, 30, 9)));
  // The count is still 1 from the first pick, so this call posted nothing.
  EXPECT_EQ(posts.seen.size(), 1);
  // With another move in the spotlight, that one opens.
  services.spotlight = pending("other", at(3, 30, 9));
  actions.openPendingMove(pending("gone", at(3, 30, 9)));
  EXPECT_EQ(posts.seen.last(), "moves other @other");
}

TEST(TimelineActions, MadeMoveOpensItsCreationDayByMadeTime) {
  FakeServices services;
  // The first time is the creation and the second the answer. Three moves share 20 March as
  // creation day and are given out of order by answer time; the fourth was created a day later and
  // must stay out.
  services.resolved = {made("nine", at(3, 20, 8), at(3, 20, 9)), made("eleven", at(3, 20, 8), at(3, 20, 11)),
                       made("ten", at(3, 20, 8), at(3, 20, 10)), made("other-day", at(3, 21, 8), at(3, 21, 9))};
  Posts posts;
  const kivo::timeline::TimelineActions actions(services.hooks(), berlin());
  actions.openResolvedMove(services.resolved[2]);
  // A made move is viewed and never selected, so the pending queue is not touched.
  EXPECT_EQ(services.calls, QStringList{"view ten"});
  EXPECT_EQ(posts.seen, QStringList{"moves eleven,ten,nine @ten"});
}

// Opened again on the same list and day, the browser gets the same moves, not a new copy of them;
// another day, or a write to the list, gives the day's moves anew.
TEST(TimelineActions, MadeMovesOfADayAreSharedUntilTheListChanges) {
  FakeServices services;
  services.resolved = {made("a1", at(3, 20, 8), at(3, 20, 9)), made("a2", at(3, 20, 9), at(3, 20, 10)),
                       made("b1", at(3, 21, 8), at(3, 21, 9))};
  const kivo::timeline::TimelineActions actions(services.hooks(), berlin());
  struct Step {
    const char* picked;
    bool written;  // a move of the first day answered before the pick
    bool shared;   // the stack of the pick before
    const char* seen;
  };
  // Sharing is judged against the pick just before. Returning to a1 after b1 therefore counts as
  // not shared, although its moves equal those of the second step. The write then adds a3, which
  // is newest and leads the list.
  const Step steps[] = {{"a1", false, false, "moves a2,a1 @a1"}, {"a2", false, true, "moves a2,a1 @a2"},
                        {"b1", false, false, "moves b1 @b1"},    {"a1", false, false, "moves a2,a1 @a1"},
                        {"a1", true, false, "moves a3,a2,a1 @a1"}, {"a2", false, true, "moves a3,a2,a1 @a2"}};
  Posts posts;
  for (const Step& step : steps) {
    if (step.written) {
      services.resolved.push_back(made("a3", at(3, 20, 10), at(3, 20, 11)));
      ++services.revision;
    }
    // Looked up after the write, because push_back can move the vector's elements and leave an
    // earlier iterator dangling.
    const auto it = std::find_if(services.resolved.begin(), services.resolved.end(),
                                 [&](const Move& m) { return m.id == step.picked; });
    actions.openResolvedMove(*it);
    ASSERT_FALSE(posts.seen.isEmpty());
    EXPECT_EQ(posts.seen.last(), step.seen);
    // The first pick has no predecessor to compare with.
    if (posts.stacks.size() > 1) {
      EXPECT_EQ(posts.stacks.back() == posts.stacks[posts.stacks.size() - 2], step.shared) << step.seen;
    }
  }
}

TEST(TimelineActions, EntryClosesTheMoveCardAndOpensItsDay) {
  FakeServices services;
  services.spotlight = pending("s", at(3, 29, 9));
  // Given out of order, with one entry at 00:01 on the next day to check the upper edge of the
  // day.
  services.entries = {entry("nine", at(3, 20, 9)), entry("late", at(3, 20, 17, 30)), entry("noon", at(3, 20, 12)),
                      entry("next", at(3, 21, 0, 1))};
  const kivo::timeline::TimelineActions actions(services.hooks(), berlin());
  for (const char* picked : {"nine", "late", "noon"}) {
    // A new recorder for each pick lets the comparison expect exactly one request.
    Posts posts;
    const auto it = std::find_if(services.entries.begin(), services.entries.end(),
                                 [&](const TimelineEntry& e) { return e.id == picked; });
    actions.openEntryBrowser(*it);
    EXPECT_FALSE(services.spotlight);
    // The list is the same whichever entry was picked, newest first; only the initial id follows
    // the pick.
    EXPECT_EQ(posts.seen, QStringList{QStringLiteral("entries late,noon,nine @") + picked});
  }
  EXPECT_EQ(services.calls.first(), "dismiss");
}
