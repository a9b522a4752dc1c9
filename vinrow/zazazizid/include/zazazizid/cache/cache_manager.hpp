#pragma once
// The one object through which the graph database reaches its query caches: it owns the result,
// plan and subquery caches and the invalidation manager, keeps the graph and schema version
// counters that cache keys carry, a bounded event log, whole-system statistics and a health score.
// Every operation takes the manager by shared reference from any thread.
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "zazazizid/cache/cache_config.hpp"
#include "zazazizid/cache/invalidation.hpp"
#include "zazazizid/cache/plan_cache.hpp"
#include "zazazizid/cache/result_cache.hpp"
#include "zazazizid/cache/subquery_cache.hpp"

namespace zazazizid::cache {

struct GlobalCacheStats {
  std::optional<TimePoint> last_reset;
  uint64_t total_memory_bytes = 0;  // plan + subquery caches
  uint64_t total_entries = 0;       // plan + subquery caches
  uint64_t total_hits = 0;
  uint64_t total_misses = 0;
  uint64_t total_evictions = 0;  // result + plan caches
};

struct CacheEvent {
  struct QueryResultHit {
    QueryCacheKey key;
    TimePoint timestamp;
    uint64_t time_saved_ms = 0;
    CacheLevel level = CacheLevel::L1;
  };
  struct QueryResultMiss {
    QueryCacheKey key;
    TimePoint timestamp;
  };
  struct PlanHit {
    PlanCacheKey key;
    TimePoint timestamp;
    uint64_t time_saved_ms = 0;
  };
  struct PlanMiss {
    PlanCacheKey key;
    TimePoint timestamp;
  };
  struct Eviction {
    std::string cache;
    std::string reason;
    TimePoint timestamp;
  };
  struct Invalidation {
    std::string strategy;
    TimePoint timestamp;
    uint64_t entries_invalidated = 0;
  };
  struct ConfigUpdated {
    std::string old_config;
    std::string new_config;
    TimePoint timestamp;
  };
  std::variant<QueryResultHit, QueryResultMiss, PlanHit, PlanMiss, Eviction, Invalidation, ConfigUpdated> v;
};

struct CacheManagerStats {
  CacheStats result_cache;
  PlanCacheStats plan_cache;
  PlanCacheEfficiency plan_efficiency;
  SubqueryCacheStats subquery_cache;
  GlobalCacheStats global;
  CacheConfig config;
  uint64_t graph_version = 0;
  uint64_t schema_version = 0;
};

struct CacheHealthScore {
  std::vector<std::string> recommendations;
  double overall_score = 0;
  double hit_rate_score = 0;
  double memory_score = 0;
  double eviction_score = 0;
};

// A subquery lookup that hit.
struct SubqueryHit {
  SubqueryCacheKey key;
  Duration time_saved{0};
  TimePoint hit_at;
  SubqueryResult result;
};

// "table_created" and the other exact texts; anything else is a column modification.
invalidation::SchemaChangeType schema_change_type(std::string_view text);
// The running strategy the configuration asks for.
invalidation::InvalidationStrategy runtime_strategy(const InvalidationStrategy& configured);

class CacheManager {
 public:
  static constexpr uint64_t max_events = 10'000;

  // Fails with the configuration's validation message.
  static std::expected<std::unique_ptr<CacheManager>, std::string> make(CacheConfig config, Clock clock = system_clock());

  std::optional<executor::QueryResult> get_query_result(std::string_view query, std::vector<CacheParameter> parameters,
                                                        std::optional<std::string> user);
  void cache_query_result(std::string_view query, std::vector<CacheParameter> parameters, std::optional<std::string> user,
                          executor::QueryResult result, Duration execution_time, uint64_t aux_value);

  std::optional<PlanCacheEntry> get_query_plan(uint64_t query_hash, std::string optimization_level, std::vector<std::string> hints);
  void cache_query_plan(uint64_t query_hash, std::string optimization_level, std::vector<std::string> hints, plan::LogicalPlan logical_plan,
                        plan::PhysicalPlan physical_plan, std::optional<plan::PlanTrace> trace, Duration planning_time);
  // Keeps a physical plan made by the caller, which goes on using the same shared plan.
  void cache_physical_plan(uint64_t query_hash, std::string optimization_level, std::vector<std::string> hints,
                           std::shared_ptr<const plan::PhysicalPlan> physical_plan, Duration planning_time);

  std::optional<SubqueryHit> get_subquery_result(std::string_view subquery, std::vector<std::pair<std::string, Value>> bindings,
                                                 SubqueryType type);
  void cache_subquery_result(std::string_view subquery, std::vector<std::pair<std::string, Value>> bindings, SubqueryType type,
                             const SubqueryResult& result, Duration execution_time, double cost_weight);
  std::vector<std::pair<SubqueryCacheKey, bool>> find_boolean_subquery_matches(uint64_t subquery_hash) const;

  void invalidate_on_data_change(std::optional<std::string> table, uint64_t figure);
  void invalidate_on_schema_change(std::string schema, std::string_view change_type);
  void invalidate_by_tags(std::vector<std::string> tags, std::string reason);
  void handle_memory_pressure(uint64_t first_figure, uint64_t second_figure);

  void record_event(CacheEvent event);
  // The newest events still held, up to `count` (100 when absent), in log order.
  std::vector<CacheEvent> get_recent_events(std::optional<size_t> count = std::nullopt) const;

  void update_global_stats();
  CacheManagerStats get_stats() const;
  CacheHealthScore get_health_score() const;
  // Empties the three caches and the event log; zeroes the totals and notes the time of the reset.
  void clear_all();
  // Validates and records the change; the running caches keep their limits.
  std::expected<void, std::string> update_config(const CacheConfig& config);

  const CacheConfig& config() const { return config_; }
  const ResultCache& result_cache() const { return *result_cache_; }
  const PlanCache& plan_cache() const { return *plan_cache_; }
  const SubqueryCache& subquery_cache() const { return *subquery_cache_; }
  const invalidation::InvalidationManager& invalidation_manager() const { return *invalidation_manager_; }

 private:
  CacheManager(CacheConfig config, Clock clock);
  uint64_t read_graph_version() const;
  uint64_t read_schema_version() const;

  CacheConfig config_;
  Clock clock_;
  std::unique_ptr<ResultCache> result_cache_;
  std::unique_ptr<PlanCache> plan_cache_;
  std::unique_ptr<SubqueryCache> subquery_cache_;
  std::unique_ptr<invalidation::InvalidationManager> invalidation_manager_;
  mutable std::shared_mutex global_mu_;
  GlobalCacheStats global_stats_;
  mutable std::shared_mutex graph_version_mu_;
  uint64_t graph_version_ = 0;
  mutable std::shared_mutex schema_version_mu_;
  uint64_t schema_version_ = 0;
  mutable std::shared_mutex events_mu_;
  std::deque<CacheEvent> events_;
};

}  // namespace zazazizid::cache
