#pragma once
// A monotonic clock the test moves by hand; safe to read from several threads.
#include <atomic>
#include <memory>

#include "zazazizid/cache/cache_config.hpp"

namespace zazazizid::cache::testing {

struct FakeClock {
  std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
  Clock clock() const {
    return [n = ns] { return TimePoint(std::chrono::nanoseconds(n->load())); };
  }
  TimePoint now() const { return TimePoint(std::chrono::nanoseconds(ns->load())); }
  void advance(Duration d) const { ns->fetch_add(d.count()); }
};

}  // namespace zazazizid::cache::testing
