#pragma once
// The cache of planned queries: logical plan, physical plan and (when traced) the planning trace,
// under the query's hash, the schema version, the optimization level and the planner hints. It is
// bounded by entries and by estimated bytes, expires entries by age when they are looked up, and
// evicts the least recently used plan first (fewer hits first among plans used at one instant).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "zazazizid/cache/cache_config.hpp"
#include "zazazizid/planner/plan.hpp"
#include "zazazizid/planner/trace.hpp"

namespace zazazizid::cache {

struct PlanCacheKey : CacheKey {
  std::string optimization_level;
  std::vector<std::string> hints;  // order matters
  uint64_t query_hash = 0;
  uint64_t schema_version = 0;

  PlanCacheKey() = default;
  PlanCacheKey(std::string level, std::vector<std::string> hints_, uint64_t query_hash_, uint64_t schema_version_)
      : optimization_level(std::move(level)), hints(std::move(hints_)), query_hash(query_hash_), schema_version(schema_version_) {}
  std::string cache_key() const override;
  std::vector<std::string> tags() const override;
  friend bool operator==(const PlanCacheKey& a, const PlanCacheKey& b) {
    return a.query_hash == b.query_hash && a.schema_version == b.schema_version && a.optimization_level == b.optimization_level &&
           a.hints == b.hints;
  }
};

struct PlanKeyHash {
  uint64_t k0, k1;
  PlanKeyHash();
  size_t operator()(const PlanCacheKey& k) const;
};

struct PlanCacheEntry : CacheValue {
  // Plans are shared and never changed once cached, so serving an entry copies no plan tree.
  std::shared_ptr<const plan::PhysicalPlan> physical_plan;
  std::shared_ptr<const plan::PlanTrace> trace;  // null when planning was not traced
  CacheEntryMetadata metadata;
  std::shared_ptr<const plan::LogicalPlan> logical_plan;
  Duration planning_time{0};
  TimePoint last_used;
  double estimated_cost = 0;
  uint64_t estimated_rows = 0;
  uint64_t hit_count = 0;

  // 2,072 bytes, plus 100 per recorded trace step.
  uint64_t size_bytes() const override;
  bool is_valid(TimePoint now) const override { return !metadata.is_expired(now); }
};

struct PlanCacheStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t plans_reused = 0;
  uint64_t time_saved_ms = 0;
  uint64_t evictions = 0;
  uint64_t entry_count = 0;
  uint64_t memory_usage_bytes = 0;
  friend bool operator==(const PlanCacheStats&, const PlanCacheStats&) = default;
};

struct PlanCacheEfficiency {
  double hit_rate = 0;
  double memory_utilization = 0;
  double average_hits_per_entry = 0;
  double eviction_rate = 0;  // per lookup
  uint64_t time_saved_ms = 0;
};

class PlanCache {
 public:
  PlanCache(uint64_t max_entries, uint64_t max_memory_bytes, Duration default_ttl, Clock clock = system_clock());

  std::optional<PlanCacheEntry> get(const PlanCacheKey& key);
  void insert(PlanCacheKey key, plan::LogicalPlan logical_plan, plan::PhysicalPlan physical_plan, std::optional<plan::PlanTrace> trace,
              Duration planning_time);
  // A physical plan alone (no logical plan, no trace), shared with the caller that made it.
  void insert_physical(PlanCacheKey key, std::shared_ptr<const plan::PhysicalPlan> physical_plan, Duration planning_time);
  // Removes the plans made for a schema version lower than `schema_version`.
  void invalidate_by_schema(uint64_t schema_version);
  void clear();
  PlanCacheStats stats() const;
  PlanCacheEfficiency efficiency_metrics() const;

  uint64_t max_entries() const { return max_entries_; }
  uint64_t max_memory_bytes() const { return max_memory_; }
  Duration default_ttl() const { return ttl_; }
  // For checks: keys in eviction order (first goes first).
  std::vector<PlanCacheKey> eviction_order() const;

 private:
  // Eviction order: oldest last use, then fewest hits, then insertion order.
  struct Rank {
    TimePoint last_used;
    uint64_t hit_count;
    uint64_t seq;
    const PlanCacheKey* key;
    bool operator<(const Rank& o) const {
      if (last_used != o.last_used) return last_used < o.last_used;
      if (hit_count != o.hit_count) return hit_count < o.hit_count;
      return seq < o.seq;
    }
  };
  struct Slot {
    PlanCacheEntry entry;
    std::set<Rank>::iterator rank;
  };
  using Map = std::unordered_map<PlanCacheKey, Slot, PlanKeyHash>;
  void remove(Map::iterator it);
  PlanCacheEntry fresh_entry(std::shared_ptr<const plan::PhysicalPlan> physical_plan, Duration planning_time, TimePoint now) const;
  void store(PlanCacheKey key, PlanCacheEntry e, TimePoint now);

  uint64_t max_entries_, max_memory_;
  Duration ttl_;
  Clock clock_;
  mutable std::mutex mu_;  // entries, order, memory counter and statistics
  Map map_;
  std::set<Rank> order_;
  uint64_t memory_ = 0;
  uint64_t seq_ = 0;
  PlanCacheStats stats_;
};

}  // namespace zazazizid::cache
