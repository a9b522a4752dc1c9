#pragma once
// What the system procedures need of the query caches (result, plan and subquery caches): one
// statistics snapshot, and emptying all three. The query caches implement it.
#include <cstdint>

namespace zazazizid::executor {

struct CacheStatsSnapshot {
  struct Result {
    uint64_t l1_hits = 0, l2_hits = 0, total_lookups = 0, memory_bytes = 0;
  } result;
  struct Counted {
    uint64_t hits = 0, misses = 0, entries = 0, memory_bytes = 0;
  };
  Counted plan;
  Counted subquery;
};

class CacheManager {
 public:
  virtual ~CacheManager() = default;
  // Each cache read under its own read lock.
  virtual CacheStatsSnapshot get_stats() const = 0;
  // Empties the three caches, resets the statistics and drops the recorded cache events.
  virtual void clear_all() = 0;
};

}  // namespace zazazizid::executor
