#pragma once
// When the registry synchronisation runs, for whoever starts the core (the desktop application, the
// headless host): at start-up a plain run, on the data root's first run a second one with the event
// "first_launch" when the plain one succeeded, then a plain run at every point of a daily grid on
// the wall clock from the moment the schedule started. The core runs nothing of this by itself; the
// caller says how one run is made (through the C bridge, or on the core object directly).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::db::sync {

inline constexpr std::string_view kFirstLaunchEvent = "first_launch";
inline constexpr std::chrono::milliseconds kDailySyncInterval{86'400'000};
// How often the daily grid is looked at (a monotonic wait stops while the computer sleeps).
inline constexpr std::chrono::milliseconds kDailySyncTick{60'000};

// Why a run is made.
enum class SyncOccasion {
  start_up,      // the plain run at start-up
  first_launch,  // the data root's first run, after a start-up run that succeeded
  daily,         // a point of the daily grid
};
// The event name a run of that occasion sends: "first_launch" for that one, none otherwise.
std::optional<std::string> sync_event(SyncOccasion occasion);

// The grid's points on the wall clock: start + interval, start + 2 x interval, ... It is looked at
// every `tick`: a point is due at the first look at or after it, unless that look comes later than
// two ticks after it (the point passed while the computer slept), which skips it. Each point is
// handled once. Times in milliseconds.
class SyncGrid {
 public:
  SyncGrid(int64_t start_ms, int64_t interval_ms, int64_t tick_ms)
      : start_(start_ms), interval_(interval_ms), tick_(tick_ms), handled_(start_ms) {}
  // Whether a run is made at this look, wall-clock time `now_ms`.
  bool check(int64_t now_ms);
  // How long until the next look: the tick, or less when the next point comes sooner.
  int64_t ms_until_next_check(int64_t now_ms) const;

 private:
  int64_t start_;
  int64_t interval_;
  int64_t tick_;
  int64_t handled_;  // the latest point handled (run or skipped)
};

// One run as the caller makes it; true when it succeeded. It may block for a whole network exchange.
using SyncRun = std::function<bool(SyncOccasion)>;

// The start-up runs, in the calling thread: the plain one, then, when `first_run` and the plain one
// succeeded, the first-launch one. True when the plain run succeeded.
bool run_start_up_syncs(const SyncRun& run, bool first_run);

struct SyncScheduleOptions {
  bool first_run = false;
  // Whether the daily grid follows the start-up runs.
  bool daily = true;
  std::chrono::milliseconds interval = kDailySyncInterval;
  std::chrono::milliseconds tick = kDailySyncTick;
  // The wall clock in milliseconds since the epoch (tests give their own).
  std::function<int64_t()> now_ms;
  // After the start-up runs and after each daily one, on the schedule's thread.
  std::function<void()> after_round;
};

// The schedule's loop, in the calling thread: the start-up runs, then (with `daily`) the grid, one
// look after each `wait(duration)`, until a wait returns false.
void run_sync_schedule(const SyncRun& run, const SyncScheduleOptions& options,
                       const std::function<bool(std::chrono::milliseconds)>& wait);

// The schedule on a thread of its own, started at construction.
class SyncSchedule {
 public:
  SyncSchedule(SyncRun run, SyncScheduleOptions options);
  ~SyncSchedule();
  SyncSchedule(const SyncSchedule&) = delete;
  SyncSchedule& operator=(const SyncSchedule&) = delete;

  // No run starts after this; a run in progress is waited for up to `bound`. True when the thread
  // has ended. A thread that outlives the bound ends on its own once its run returns.
  bool stop(std::chrono::milliseconds bound);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kivo::db::sync
