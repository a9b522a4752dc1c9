/*
 * Holds query plans up to an entry count and a memory budget, with a lifetime for each plan. A
 * hash map owns the entries, and an ordered set of ranks beside it decides who is evicted next;
 * each slot remembers its rank's position and each rank points back to the key in the map. Both
 * structures and the memory counter must change together under one mutex. Both insert paths meet
 * in store, and lookups hand out copies whose plans are shared.
 */
#include "zazazizid/cache/plan_cache.hpp"

#include <fmt/core.h>

#include "hashing.hpp"

namespace zazazizid::cache {

// Hints are left out of this text and appear in the tags instead.
std::string PlanCacheKey::cache_key() const { return fmt::format("plan:{}:{}:{}", query_hash, schema_version, optimization_level); }

std::vector<std::string> PlanCacheKey::tags() const {
  std::vector<std::string> t{fmt::format("schema:{}", schema_version), "optimization:" + optimization_level};
  for (const std::string& h : hints) t.push_back("hint:" + h);
  return t;
}

// Random keys make bucket placement differ from one hasher to the next, so these hashes must not
// be stored or compared between tables.
PlanKeyHash::PlanKeyHash() : k0(detail::random_u64()), k1(detail::random_u64()) {}

size_t PlanKeyHash::operator()(const PlanCacheKey& k) const {
  base::SipHash13 h(k0, k1);
  detail::feed_u64(h, k.query_hash);
  detail::feed_u64(h, k.schema_version);
  detail::feed_text(h, k.optimization_level);
  detail::feed_u64(h, k.hints.size());
  for (const std::string& s : k.hints) detail::feed_text(h, s);
  return h.finish();
}

// An estimate from a fixed base, whatever the plan's real size: an entry without a trace counts
// 2'072 bytes, one with five steps 2'572.
uint64_t PlanCacheEntry::size_bytes() const { return 2'072 + (trace ? 100 * static_cast<uint64_t>(trace->steps.size()) : 0); }

PlanCache::PlanCache(uint64_t max_entries, uint64_t max_memory_bytes, Duration default_ttl, Clock clock)
    : max_entries_(max_entries), max_memory_(max_memory_bytes), ttl_(default_ttl), clock_(std::move(clock)) {}

void PlanCache::remove(Map::iterator it) {
  const uint64_t size = it->second.entry.size_bytes();
  // Stops at zero instead of wrapping to a huge unsigned value, which would make the cache look
  // full.
  memory_ = memory_ > size ? memory_ - size : 0;
  // The rank goes first, because its iterator is stored in the slot that the next line destroys.
  order_.erase(it->second.rank);
  map_.erase(it);
}

std::optional<PlanCacheEntry> PlanCache::get(const PlanCacheKey& key) {
  const TimePoint now = clock_();
  std::lock_guard g(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) {
    ++stats_.misses;
    return std::nullopt;
  }
  PlanCacheEntry& e = it->second.entry;
  // No timer sweeps the cache: an expired plan is noticed when it is looked up, and then counts as
  // a miss.
  if (e.metadata.is_expired(now)) {
    remove(it);
    ++stats_.misses;
    return std::nullopt;
  }
  e.metadata.update_access(now);
  ++e.hit_count;
  e.last_used = now;
  // Reposition in the eviction order, reusing the node; a hit is usually the latest use.
  auto rank = order_.extract(it->second.rank);
  rank.value().last_used = now;
  rank.value().hit_count = e.hit_count;
  it->second.rank = order_.insert(order_.end(), std::move(rank));
  ++stats_.hits;
  ++stats_.plans_reused;
  stats_.time_saved_ms += whole_millis(e.planning_time);
  return e;
}

// Fills what both insert paths share. The plan pointer must not be null, and it is moved last,
// after its estimates have been read.
PlanCacheEntry PlanCache::fresh_entry(std::shared_ptr<const plan::PhysicalPlan> physical_plan, Duration planning_time, TimePoint now) const {
  PlanCacheEntry e;
  e.metadata = CacheEntryMetadata::make(0, CacheLevel::L1, now);
  e.metadata.ttl = ttl_;
  e.last_used = now;
  e.estimated_cost = physical_plan->estimated_cost;
  e.estimated_rows = physical_plan->estimated_rows;
  e.planning_time = planning_time;
  e.physical_plan = std::move(physical_plan);
  return e;
}

void PlanCache::insert(PlanCacheKey key, plan::LogicalPlan logical_plan, plan::PhysicalPlan physical_plan,
                       std::optional<plan::PlanTrace> trace, Duration planning_time) {
  // One reading of the clock serves both the entry and its rank, so the two agree on the last use.
  const TimePoint now = clock_();
  PlanCacheEntry e = fresh_entry(std::make_shared<const plan::PhysicalPlan>(std::move(physical_plan)), planning_time, now);
  e.logical_plan = std::make_shared<const plan::LogicalPlan>(std::move(logical_plan));
  if (trace) e.trace = std::make_shared<const plan::PlanTrace>(std::move(*trace));
  store(std::move(key), std::move(e), now);
}

void PlanCache::insert_physical(PlanCacheKey key, std::shared_ptr<const plan::PhysicalPlan> physical_plan, Duration planning_time) {
  const TimePoint now = clock_();
  store(std::move(key), fresh_entry(std::move(physical_plan), planning_time, now), now);
}

void PlanCache::store(PlanCacheKey key, PlanCacheEntry e, TimePoint now) {
  const uint64_t size = e.size_bytes();

  std::lock_guard g(mu_);
  // Victims leave in rank order until the new plan fits; an entry too large for the budget on its
  // own empties the cache and is stored all the same.
  while (!order_.empty() && (memory_ + size > max_memory_ || map_.size() >= max_entries_)) {
    remove(map_.find(*order_.begin()->key));
    ++stats_.evictions;
  }
  auto [it, inserted] = map_.try_emplace(std::move(key));
  // The key was already present: the old size and rank are taken out and the slot is reused, so
  // the key's address stays valid for the new rank.
  if (!inserted) {
    const uint64_t old = it->second.entry.size_bytes();
    memory_ = memory_ > old ? memory_ - old : 0;
    order_.erase(it->second.rank);
  }
  it->second.entry = std::move(e);
  it->second.rank = order_.insert(order_.end(), Rank{now, 0, seq_++, &it->first});
  memory_ += size;
}

void PlanCache::invalidate_by_schema(uint64_t schema_version) {
  std::lock_guard g(mu_);
  for (auto it = map_.begin(); it != map_.end();) {
    // Fetched before the removal, which invalidates the current iterator. Plans of the given
    // version itself stay.
    auto next = std::next(it);
    if (it->first.schema_version < schema_version) remove(it);
    it = next;
  }
}

// Ranks point at keys in the map, so both are emptied under one lock. Hit, miss and eviction
// counters are kept.
void PlanCache::clear() {
  std::lock_guard g(mu_);
  map_.clear();
  order_.clear();
  memory_ = 0;
}

PlanCacheStats PlanCache::stats() const {
  std::lock_guard g(mu_);
  PlanCacheStats s = stats_;
  s.entry_count = map_.size();
  s.memory_usage_bytes = memory_;
  return s;
}

PlanCacheEfficiency PlanCache::efficiency_metrics() const {
  std::lock_guard g(mu_);
  PlanCacheEfficiency f;
  const double lookups = static_cast<double>(stats_.hits) + static_cast<double>(stats_.misses);
  if (lookups > 0) {
    f.hit_rate = static_cast<double>(stats_.hits) / lookups;
    // Evictions are measured per lookup, so inserts without lookups can push this above 1.
    f.eviction_rate = static_cast<double>(stats_.evictions) / lookups;
  }
  if (max_memory_ > 0) f.memory_utilization = static_cast<double>(memory_) / static_cast<double>(max_memory_);
  if (!map_.empty()) {
    uint64_t hits = 0;
    // Counts hits of plans still held; those of removed plans remain only in the overall counters.
    for (const auto& [k, slot] : map_) hits += slot.entry.hit_count;
    f.average_hits_per_entry = static_cast<double>(hits) / static_cast<double>(map_.size());
  }
  f.time_saved_ms = stats_.time_saved_ms;
  return f;
}

// Lists the next victim first.
std::vector<PlanCacheKey> PlanCache::eviction_order() const {
  std::lock_guard g(mu_);
  std::vector<PlanCacheKey> out;
  for (const Rank& r : order_) out.push_back(*r.key);
  return out;
}

}  // namespace zazazizid::cache
