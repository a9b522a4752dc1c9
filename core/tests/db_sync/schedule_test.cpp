#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "core/db/sync/schedule.hpp"

namespace core_db_sync_test {

using namespace kivo::db::sync;
using namespace std::chrono_literals;

namespace {

// Injected wall clock: start 0, interval 100, looks every 10.
TEST(SyncGrid, WallClockLooksSkipPointsPassedAsleep) {
  SyncGrid grid(0, 100, 10);
  const std::pair<int64_t, bool> checks[] = {
      {0, false}, {50, false}, {99, false}, {100, true}, {105, false},  // once per point
      {215, true},                                                      // late within two ticks
      {350, false},                                                     // 300 passed asleep: skipped
      {390, false}, {400, true}, {750, false}, {800, true},
  };
  for (const auto& [now, due] : checks) EXPECT_EQ(grid.check(now), due) << now;
  EXPECT_EQ(grid.ms_until_next_check(0), 10);
  EXPECT_EQ(grid.ms_until_next_check(95), 5);
  EXPECT_EQ(grid.ms_until_next_check(100), 10);
}

// The start-up runs: which occasions are run, in order, for each outcome of the plain one.
TEST(SyncSchedule, StartUpRunsSendTheFirstLaunchEventOnlyAfterAPlainRunThatSucceeded) {
  struct Case {
    bool first_run;
    bool plain_ok;
    std::vector<SyncOccasion> runs;
  };
  const Case cases[] = {
      {true, true, {SyncOccasion::start_up, SyncOccasion::first_launch}},
      {true, false, {SyncOccasion::start_up}},
      {false, true, {SyncOccasion::start_up}},
      {false, false, {SyncOccasion::start_up}},
  };
  for (const Case& c : cases) {
    std::vector<SyncOccasion> runs;
    const bool ok = run_start_up_syncs(
        [&](SyncOccasion o) {
          runs.push_back(o);
          return o == SyncOccasion::start_up ? c.plain_ok : true;
        },
        c.first_run);
    EXPECT_EQ(ok, c.plain_ok);
    EXPECT_EQ(runs, c.runs) << c.first_run << " " << c.plain_ok;
  }
  EXPECT_EQ(sync_event(SyncOccasion::first_launch), "first_launch");
  EXPECT_EQ(sync_event(SyncOccasion::start_up), std::nullopt);
  EXPECT_EQ(sync_event(SyncOccasion::daily), std::nullopt);
}

// The loop on a scripted clock: each wait moves the clock by what it was asked to wait, plus a
// sleep of 1,000 where the script says so; the daily runs fall on the grid's points.
TEST(SyncSchedule, TheLoopRunsAtEachGridPointAndSkipsPointsPassedAsleep) {
  int64_t now = 5;
  std::vector<std::pair<SyncOccasion, int64_t>> runs;
  int rounds = 0;
  int waits = 0;
  SyncScheduleOptions options{.first_run = true, .daily = true, .interval = 100ms, .tick = 10ms,
                              .now_ms = [&] { return now; }, .after_round = [&] { ++rounds; }};
  run_sync_schedule(
      [&](SyncOccasion o) {
        runs.emplace_back(o, now);
        return true;
      },
      options,
      [&](std::chrono::milliseconds d) {
        now += d.count();
        if (++waits == 25) now += 1'000;  // asleep past points 300 to 1200
        return now < 1'500;
      });
  const std::vector<std::pair<SyncOccasion, int64_t>> expected = {
      {SyncOccasion::start_up, 5}, {SyncOccasion::first_launch, 5}, {SyncOccasion::daily, 105},
      {SyncOccasion::daily, 205},  {SyncOccasion::daily, 1305},     {SyncOccasion::daily, 1405},
  };
  EXPECT_EQ(runs, expected);
  EXPECT_EQ(rounds, 5);  // the start-up round and each daily run
}

TEST(SyncSchedule, WithoutTheDailyGridTheLoopEndsAfterTheStartUpRuns) {
  int waits = 0;
  std::vector<SyncOccasion> runs;
  run_sync_schedule(
      [&](SyncOccasion o) {
        runs.push_back(o);
        return true;
      },
      {.first_run = false, .daily = false},
      [&](std::chrono::milliseconds) { return ++waits < 3; });
  EXPECT_EQ(runs, std::vector<SyncOccasion>{SyncOccasion::start_up});
  EXPECT_EQ(waits, 0);
}

// On its own thread: the start-up runs happen, a stop ends the wait for the next point at once, and
// nothing runs after it.
TEST(SyncSchedule, TheThreadRunsTheStartUpRunsAndStopsOnRequest) {
  std::atomic<int> runs{0};
  std::promise<void> started;
  SyncSchedule schedule(
      [&](SyncOccasion o) {
        ++runs;
        if (o == SyncOccasion::first_launch) started.set_value();
        return true;
      },
      {.first_run = true, .daily = true});
  started.get_future().wait();
  EXPECT_TRUE(schedule.stop(60s));
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace core_db_sync_test
