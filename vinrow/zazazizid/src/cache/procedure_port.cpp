/*
 * Translates the manager's full statistics into the smaller snapshot that procedures read. The
 * snapshot parts are filled by position, so the values must keep the order of the fields they
 * initialize.
 */
#include "zazazizid/cache/procedure_port.hpp"

namespace zazazizid::cache {

executor::CacheStatsSnapshot ProcedureCachePort::get_stats() const {
  const CacheManagerStats s = manager_->get_stats();
  executor::CacheStatsSnapshot out;
  out.result = {s.result_cache.l1_hits, s.result_cache.l2_hits, s.result_cache.total_requests, s.result_cache.memory_usage_bytes};
  out.plan = {s.plan_cache.hits, s.plan_cache.misses, s.plan_cache.entry_count, s.plan_cache.memory_usage_bytes};
  out.subquery = {s.subquery_cache.hits, s.subquery_cache.misses, s.subquery_cache.entry_count, s.subquery_cache.memory_usage_bytes};
  return out;
}

}  // namespace zazazizid::cache
