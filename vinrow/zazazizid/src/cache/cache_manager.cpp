/*
 * Ties the result, plan and subquery caches together behind one object. A lookup or insert first
 * checks that caching is enabled, then builds a key that includes the current graph or schema
 * version, and then asks the matching cache. Data and schema changes raise a version under its
 * exclusive lock and purge entries with older versions. Query and plan lookups and invalidations
 * also leave events in a bounded log, and inserts and invalidations refresh the global totals.
 * Those totals are a snapshot, so lookups alone do not move them.
 */
#include "zazazizid/cache/cache_manager.hpp"

#include <algorithm>

namespace zazazizid::cache {

namespace inv = invalidation;

inv::SchemaChangeType schema_change_type(std::string_view text) {
  using T = inv::SchemaChangeType;
  if (text == "table_created") return T::TableCreated;
  if (text == "table_dropped") return T::TableDropped;
  if (text == "column_added") return T::ColumnAdded;
  if (text == "column_dropped") return T::ColumnDropped;
  if (text == "constraint_added") return T::ConstraintAdded;
  if (text == "constraint_dropped") return T::ConstraintDropped;
  // Text that matches none of the names above counts as a modified column, so a misspelt change
  // type raises no error.
  return T::ColumnModified;
}

// Only the kind is carried over from the configuration; tags, delays and lifetimes are fixed here.
// Hybrid(TagBased, TTL) becomes tag-based, while Hybrid(TTL, TagBased) or a hybrid without a
// primary becomes Manual.
inv::InvalidationStrategy runtime_strategy(const InvalidationStrategy& configured) {
  using K = InvalidationStrategy::Kind;
  using S = inv::InvalidationStrategy;
  const S tag_based{S::TagBased{{"nodes", "edges", "schema"}, std::chrono::milliseconds(100)}};
  switch (configured.kind) {
    case K::Manual: return S{S::Manual{}};
    case K::TTL: return S{S::TTL{std::chrono::seconds(3'600), std::chrono::seconds(7'200)}};
    case K::TagBased: return tag_based;
    case K::Versioned: return S{S::Versioned{true, true}};
    case K::Hybrid: break;
  }
  // Only the primary strategy is looked at, and only a tag-based one is kept.
  return configured.primary && configured.primary->kind == K::TagBased ? tag_based : S{S::Manual{}};
}

std::expected<std::unique_ptr<CacheManager>, std::string> CacheManager::make(CacheConfig config, Clock clock) {
  // Checked before anything is built, so a bad configuration yields the error text and no manager.
  // A disabled one passes and still gets its caches, which lookups and inserts then bypass.
  if (auto ok = config.validate(); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<CacheManager>(new CacheManager(std::move(config), std::move(clock)));
}

CacheManager::CacheManager(CacheConfig config, Clock clock) : config_(std::move(config)), clock_(std::move(clock)) {
  // Read from config_, since the parameter has already been moved from.
  const LevelConfig& l1 = config_.l1_config;
  const LevelConfig& l2 = config_.l2_config;
  const LevelConfig& l3 = config_.l3_config;
  result_cache_ = std::make_unique<ResultCache>(l1.max_entries, l1.max_memory_bytes, l2.max_entries, l2.max_memory_bytes,
                                                config_.eviction_policy, clock_);
  // Level 3 settings size the plan cache alone; levels 1 and 2 are the two tiers of the result
  // cache.
  plan_cache_ = std::make_unique<PlanCache>(l3.max_entries, l3.max_memory_bytes, l3.default_ttl.value_or(std::chrono::seconds(3'600)), clock_);
  // Subqueries take their limits from level 1: 500 entries and 33'554'432 bytes there give 250
  // entries and 8'388'608 bytes here.
  subquery_cache_ = std::make_unique<SubqueryCache>(l1.max_entries / 2, l1.max_memory_bytes / 4,
                                                    l1.default_ttl.value_or(std::chrono::seconds(300)), clock_);
  invalidation_manager_ = std::make_unique<inv::InvalidationManager>(runtime_strategy(config_.invalidation_strategy), 1'000, clock_);
}

// Returns a copy and lets go of the lock at once, so a lookup holds no version lock while it waits
// for a cache's own lock.
uint64_t CacheManager::read_graph_version() const {
  std::shared_lock g(graph_version_mu_);
  return graph_version_;
}

uint64_t CacheManager::read_schema_version() const {
  std::shared_lock g(schema_version_mu_);
  return schema_version_;
}

std::optional<executor::QueryResult> CacheManager::get_query_result(std::string_view query, std::vector<CacheParameter> parameters,
                                                                    std::optional<std::string> user) {
  if (!config_.enabled) return std::nullopt;
  // With the graph version in the key, a result cached under version 4 cannot match a lookup made
  // under version 5.
  QueryCacheKey key = create_query_cache_key(query, std::move(parameters), read_graph_version(), std::move(user));
  auto hit = result_cache_->get(key);
  if (!hit) {
    // The key can be moved into the event because the lookup is over and nothing reads it
    // afterwards.
    record_event({CacheEvent::QueryResultMiss{std::move(key), clock_()}});
    return std::nullopt;
  }
  record_event({CacheEvent::QueryResultHit{hit->key, clock_(), whole_millis(hit->time_saved), hit->level}});
  // The cache shares its stored result through a pointer; the caller gets a copy of its own.
  return *hit->result;
}

void CacheManager::cache_query_result(std::string_view query, std::vector<CacheParameter> parameters, std::optional<std::string> user,
                                      executor::QueryResult result, Duration execution_time, uint64_t aux_value) {
  if (!config_.enabled) return;
  QueryCacheKey key = create_query_cache_key(query, std::move(parameters), read_graph_version(), std::move(user));
  result_cache_->insert(std::move(key), std::move(result), execution_time, aux_value);
  update_global_stats();
}

std::optional<PlanCacheEntry> CacheManager::get_query_plan(uint64_t query_hash, std::string optimization_level,
                                                           std::vector<std::string> hints) {
  if (!config_.enabled) return std::nullopt;
  // Plans are keyed by the schema version, not the graph version, so they stay usable across data
  // changes.
  PlanCacheKey key(std::move(optimization_level), std::move(hints), query_hash, read_schema_version());
  auto entry = plan_cache_->get(key);
  if (!entry) {
    record_event({CacheEvent::PlanMiss{std::move(key), clock_()}});
    return std::nullopt;
  }
  // The time once spent on planning is logged as the time this hit saved.
  record_event({CacheEvent::PlanHit{std::move(key), clock_(), whole_millis(entry->planning_time)}});
  return entry;
}

void CacheManager::cache_query_plan(uint64_t query_hash, std::string optimization_level, std::vector<std::string> hints,
                                    plan::LogicalPlan logical_plan, plan::PhysicalPlan physical_plan, std::optional<plan::PlanTrace> trace,
                                    Duration planning_time) {
  if (!config_.enabled) return;
  PlanCacheKey key(std::move(optimization_level), std::move(hints), query_hash, read_schema_version());
  plan_cache_->insert(std::move(key), std::move(logical_plan), std::move(physical_plan), std::move(trace), planning_time);
  update_global_stats();
}

// Shares the caller's plan instead of copying it. The pointer must not be null, because the plan
// cache reads the cost and row estimates through it.
void CacheManager::cache_physical_plan(uint64_t query_hash, std::string optimization_level, std::vector<std::string> hints,
                                       std::shared_ptr<const plan::PhysicalPlan> physical_plan, Duration planning_time) {
  if (!config_.enabled) return;
  PlanCacheKey key(std::move(optimization_level), std::move(hints), query_hash, read_schema_version());
  plan_cache_->insert_physical(std::move(key), std::move(physical_plan), planning_time);
  update_global_stats();
}

std::optional<SubqueryHit> CacheManager::get_subquery_result(std::string_view subquery, std::vector<std::pair<std::string, Value>> bindings,
                                                             SubqueryType type) {
  if (!config_.enabled) return std::nullopt;
  // The two versions are read one after the other, each under its own lock, so this lookup never
  // holds both locks together.
  const uint64_t graph_version = read_graph_version();
  const uint64_t schema_version = read_schema_version();
  SubqueryCacheKey key = create_subquery_cache_key(subquery, std::move(bindings), graph_version, schema_version, type);
  auto result = subquery_cache_->get(key);
  // A subquery miss leaves no event in the log, unlike a query or plan miss.
  if (!result) return std::nullopt;
  const TimePoint now = clock_();
  // The event carries a query key, so one is filled with just the subquery's hash and graph
  // version. Both are read before key is moved into the returned hit.
  QueryCacheKey logged;
  logged.query_hash = key.subquery_hash;
  logged.graph_version = key.graph_version;
  record_event({CacheEvent::QueryResultHit{std::move(logged), now, 0, CacheLevel::L1}});
  return SubqueryHit{std::move(key), Duration{0}, now, std::move(*result)};
}

void CacheManager::cache_subquery_result(std::string_view subquery, std::vector<std::pair<std::string, Value>> bindings, SubqueryType type,
                                         const SubqueryResult& result, Duration execution_time, double cost_weight) {
  if (!config_.enabled) return;
  const uint64_t graph_version = read_graph_version();
  const uint64_t schema_version = read_schema_version();
  subquery_cache_->insert(create_subquery_cache_key(subquery, std::move(bindings), graph_version, schema_version, type), result,
                          execution_time, cost_weight);
  update_global_stats();
}

std::vector<std::pair<SubqueryCacheKey, bool>> CacheManager::find_boolean_subquery_matches(uint64_t subquery_hash) const {
  if (!config_.enabled) return {};
  return subquery_cache_->find_boolean_matches(subquery_hash);
}

void CacheManager::invalidate_on_data_change(std::optional<std::string> table, uint64_t figure) {
  // Held to the end, so lookups that need the version wait until the caches are purged.
  std::unique_lock g(graph_version_mu_);
  // Going from 4 to 5 drops the results keyed with 4. The local copy matters: calling
  // read_graph_version here would try to lock the mutex this thread already holds.
  const uint64_t version = ++graph_version_;
  inv::InvalidationEvent event{inv::InvalidationEvent::DataChanged{table ? std::move(*table) : std::string("unknown"), {}, figure}};
  const inv::InvalidationResult r = invalidation_manager_->handle_event(std::move(event));
  result_cache_->invalidate_by_graph_version(version);
  subquery_cache_->invalidate_by_graph_version(version);
  // The count comes from the dependencies recorded in the invalidation manager, not from the
  // entries dropped by version above.
  record_event({CacheEvent::Invalidation{r.strategy, clock_(), r.entries_invalidated}});
  update_global_stats();
}

void CacheManager::invalidate_on_schema_change(std::string schema, std::string_view change_type) {
  // Held to the end, while the graph version lock is taken briefly further down. Code that took
  // the two in the opposite order could deadlock with this method.
  std::unique_lock g(schema_version_mu_);
  const uint64_t version = ++schema_version_;
  inv::InvalidationEvent event{inv::InvalidationEvent::SchemaChanged{std::move(schema), schema_change_type(change_type)}};
  const inv::InvalidationResult r = invalidation_manager_->handle_event(std::move(event));
  plan_cache_->invalidate_by_schema(version);
  // The graph version is not raised here: results of the current graph version stay.
  result_cache_->invalidate_by_graph_version(read_graph_version());
  subquery_cache_->invalidate_by_schema_version(version);
  record_event({CacheEvent::Invalidation{r.strategy, clock_(), r.entries_invalidated}});
  update_global_stats();
}

void CacheManager::invalidate_by_tags(std::vector<std::string> tags, std::string reason) {
  const inv::InvalidationResult r =
      invalidation_manager_->handle_event({inv::InvalidationEvent::TagsInvalidated{std::move(tags), std::move(reason)}});
  record_event({CacheEvent::Invalidation{r.strategy, clock_(), r.entries_invalidated}});
  update_global_stats();
}

void CacheManager::handle_memory_pressure(uint64_t first_figure, uint64_t second_figure) {
  invalidation_manager_->handle_event({inv::InvalidationEvent::MemoryPressure{first_figure, second_figure}});
  record_event({CacheEvent::Eviction{"all", "memory_pressure", clock_()}});
  update_global_stats();
}

// Drops the oldest events until there is room for the new one. max_events must be above zero, or
// the loop would pop from an empty queue.
void CacheManager::record_event(CacheEvent event) {
  std::unique_lock g(events_mu_);
  while (events_.size() >= max_events) events_.pop_front();
  events_.push_back(std::move(event));
}

std::vector<CacheEvent> CacheManager::get_recent_events(std::optional<size_t> count) const {
  std::shared_lock g(events_mu_);
  // Capping at the number held keeps the iterator arithmetic inside the queue. With 250 events and
  // no count given, the last 100 come back, oldest of them first.
  const size_t n = std::min(count.value_or(100), events_.size());
  return {events_.end() - static_cast<std::ptrdiff_t>(n), events_.end()};
}

void CacheManager::update_global_stats() {
  // The caches are asked before global_mu_ is taken, so nobody waits for a cache lock while
  // holding it.
  const CacheStats r = result_cache_->stats();
  const PlanCacheStats p = plan_cache_->stats();
  const SubqueryCacheStats s = subquery_cache_->stats();
  std::unique_lock g(global_mu_);
  global_stats_.total_memory_bytes = p.memory_usage_bytes + s.memory_usage_bytes;
  global_stats_.total_entries = p.entry_count + s.entry_count;
  global_stats_.total_hits = r.l1_hits + r.l2_hits + p.hits + s.hits;
  global_stats_.total_misses = r.misses + p.misses + s.misses;
  global_stats_.total_evictions = r.evictions + p.evictions;
}

// Each part is read under its own lock, so under load the parts may come from slightly different
// moments. The version locks are taken too, so this must not be called by code that holds one of
// them exclusively.
CacheManagerStats CacheManager::get_stats() const {
  CacheManagerStats out;
  out.result_cache = result_cache_->stats();
  out.plan_cache = plan_cache_->stats();
  out.subquery_cache = subquery_cache_->stats();
  {
    std::shared_lock g(global_mu_);
    out.global = global_stats_;
  }
  out.plan_efficiency = plan_cache_->efficiency_metrics();
  out.config = config_;
  out.graph_version = read_graph_version();
  out.schema_version = read_schema_version();
  return out;
}

// Weighs hit rate, memory and evictions as 50, 30 and 20 percent. With 60 hits, 40 misses, 10
// evictions and half the memory in use, the scores are 0.6, 1.0 and 0.9, which gives 0.3 + 0.3 +
// 0.18 = 0.78 overall.
CacheHealthScore CacheManager::get_health_score() const {
  const CacheManagerStats s = get_stats();
  CacheHealthScore h;
  const uint64_t requests = s.global.total_hits + s.global.total_misses;
  double eviction_rate = 0;
  // Without requests there is nothing to divide by: the hit score keeps its default and the
  // eviction rate stays zero.
  if (requests > 0) {
    h.hit_rate_score = static_cast<double>(s.global.total_hits) / static_cast<double>(requests);
    eviction_rate = static_cast<double>(s.global.total_evictions) / static_cast<double>(requests);
  }
  const double memory_ratio = static_cast<double>(s.global.total_memory_bytes) / static_cast<double>(s.config.max_memory_bytes);
  // Memory is scored in steps: a ratio of 0.95 gives 0.5, 0.8 gives 0.8, and 0.7 or less gives
  // 1.0.
  h.memory_score = memory_ratio > 0.9 ? 0.5 : memory_ratio > 0.7 ? 0.8 : 1.0;
  // One insert can evict several entries, so the rate may exceed 1 and is capped before it is
  // subtracted.
  h.eviction_score = std::max(0.0, 1.0 - std::min(eviction_rate, 1.0));
  h.overall_score = 0.5 * h.hit_rate_score + 0.3 * h.memory_score + 0.2 * h.eviction_score;
  if (requests == 0 || h.hit_rate_score < 0.3)
    h.recommendations.emplace_back("Hit rate is low (<30%). Consider increasing cache sizes or reviewing query patterns.");
  // This and the next check use the plan cache's own figures, not the global ones behind the
  // scores.
  if (s.plan_efficiency.eviction_rate > 0.1)
    h.recommendations.emplace_back("High eviction rate (>10%). Consider increasing memory limits or adjusting TTL settings.");
  if (s.plan_efficiency.memory_utilization > 0.9)
    h.recommendations.emplace_back("Memory utilization is high (>90%). Consider increasing max memory or enabling compression.");
  // The zero test comes first so that the division is not reached without requests.
  if (s.result_cache.total_requests == 0 ||
      static_cast<double>(s.result_cache.l1_hits) / static_cast<double>(s.result_cache.total_requests) < 0.1)
    h.recommendations.emplace_back("L1 cache hit rate is very low. Consider adjusting L1 size or TTL settings.");
  return h;
}

// Empties the caches one after another, so inserts running meanwhile may leave entries behind.
// Version numbers and the invalidation history stay as they are.
void CacheManager::clear_all() {
  result_cache_->clear();
  plan_cache_->clear();
  subquery_cache_->clear();
  {
    std::unique_lock g(global_mu_);
    global_stats_ = GlobalCacheStats{};
    global_stats_.last_reset = clock_();
  }
  std::unique_lock g(events_mu_);
  events_.clear();
}

std::expected<void, std::string> CacheManager::update_config(const CacheConfig& config) {
  if (auto ok = config.validate(); !ok) return ok;
  record_event({CacheEvent::ConfigUpdated{config_.debug(), config.debug(), clock_()}});
  return {};
}

}  // namespace zazazizid::cache
