/*
 * Checks that the procedure port reports the same figures as the cache manager behind it, with no
 * cache traffic between the two readings, and that clearing through the port leaves no subquery
 * entries.
 */
#include <gtest/gtest.h>

#include "zazazizid/cache/procedure_port.hpp"

namespace cache_test {

namespace {

TEST(ProcedureCachePort, ReportsAndClearsTheManagersCaches) {
  auto made = zazazizid::cache::CacheManager::make(zazazizid::cache::CacheConfig::defaults());
  ASSERT_TRUE(made);
  std::shared_ptr<zazazizid::cache::CacheManager> manager = std::move(*made);
  zazazizid::cache::ProcedureCachePort port(manager);
  const auto before = manager->get_stats();
  const auto snapshot = port.get_stats();
  EXPECT_EQ(snapshot.result.l1_hits, before.result_cache.l1_hits);
  EXPECT_EQ(snapshot.plan.entries, before.plan_cache.entry_count);
  port.clear_all();
  EXPECT_EQ(port.get_stats().subquery.entries, 0u);
}

}  // namespace

}  // namespace cache_test
