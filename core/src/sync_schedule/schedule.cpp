#include "core/db/sync/schedule.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kivo::db::sync {

std::optional<std::string> sync_event(SyncOccasion occasion) {
  if (occasion == SyncOccasion::first_launch) return std::string(kFirstLaunchEvent);
  return std::nullopt;
}

bool SyncGrid::check(int64_t now_ms) {
  if (now_ms < start_ + interval_) return false;
  const int64_t due = start_ + (now_ms - start_) / interval_ * interval_;
  if (due <= handled_) return false;
  handled_ = due;
  return now_ms - due <= 2 * tick_;
}

int64_t SyncGrid::ms_until_next_check(int64_t now_ms) const {
  const int64_t k = now_ms < start_ ? 0 : (now_ms - start_) / interval_;
  const int64_t next = start_ + (k + 1) * interval_;
  return std::clamp<int64_t>(next - now_ms, 0, tick_);
}

bool run_start_up_syncs(const SyncRun& run, bool first_run) {
  const bool ok = run(SyncOccasion::start_up);
  // The first-launch event is sent only once the backend took a plain request.
  if (ok && first_run) run(SyncOccasion::first_launch);
  return ok;
}

namespace {

int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void run_sync_schedule(const SyncRun& run, const SyncScheduleOptions& options,
                       const std::function<bool(std::chrono::milliseconds)>& wait) {
  const auto now = options.now_ms ? options.now_ms : wall_clock_ms;
  // The grid starts when the schedule does, before the start-up runs take their time.
  SyncGrid grid(now(), options.interval.count(), options.tick.count());
  run_start_up_syncs(run, options.first_run);
  if (options.after_round) options.after_round();
  if (!options.daily) return;
  for (;;) {
    if (!wait(std::chrono::milliseconds(grid.ms_until_next_check(now())))) return;
    if (!grid.check(now())) continue;
    run(SyncOccasion::daily);
    if (options.after_round) options.after_round();
  }
}

struct SyncSchedule::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool finished = false;
};

SyncSchedule::SyncSchedule(SyncRun run, SyncScheduleOptions options) : state_(std::make_shared<State>()) {
  // Detached: the thread holds the state it shares with this object, so it may outlive it when a
  // run overruns the stop's bound.
  std::thread([state = state_, run = std::move(run), options = std::move(options)] {
    const auto wait = [&state](std::chrono::milliseconds duration) {
      std::unique_lock lock(state->mutex);
      return !state->changed.wait_for(lock, duration, [&] { return state->stopping; });
    };
    // A stop asked before the thread began runs nothing.
    const auto guarded = [&](SyncOccasion occasion) {
      {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return false;
      }
      return run(occasion);
    };
    run_sync_schedule(guarded, options, wait);
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->changed.notify_all();
  }).detach();
}

SyncSchedule::~SyncSchedule() { stop(std::chrono::minutes(2)); }

bool SyncSchedule::stop(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
  return state_->changed.wait_for(lock, bound, [&] { return state_->finished; });
}

}  // namespace kivo::db::sync
