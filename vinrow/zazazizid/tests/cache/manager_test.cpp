// The cache manager and the invalidation manager: construction and strategies, version counters,
// the event log, statistics and health score, clearing, and several threads at once.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <thread>

#include "fake_clock.hpp"
#include "zazazizid/cache/cache_manager.hpp"

namespace zazazizid::cache {
namespace {

using namespace std::chrono_literals;
namespace inv = invalidation;

std::unique_ptr<CacheManager> make(CacheConfig c = {}, Clock clock = system_clock()) {
  auto m = CacheManager::make(std::move(c), std::move(clock));
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

executor::QueryResult one_row() {
  executor::QueryResult r;
  r.variables = {"x"};
  r.rows.push_back(executor::Row::from_values({{"x", Value::number(1)}}));
  return r;
}

plan::PlanTrace trace_with(size_t steps) {
  plan::PlanTrace t{plan::PhysicalPlan(plan::PhysicalNode()), {}, plan::LogicalPlan(plan::LogicalNode()), 0ns};
  t.steps.resize(steps);
  return t;
}

void cache_plan(CacheManager& m, uint64_t hash, std::optional<plan::PlanTrace> trace = std::nullopt) {
  m.cache_query_plan(hash, "Basic", {}, plan::LogicalPlan(plan::LogicalNode()), plan::PhysicalPlan(plan::PhysicalNode()), std::move(trace),
                     2ms);
}

const char* const kLowHit = "Hit rate is low (<30%). Consider increasing cache sizes or reviewing query patterns.";
const char* const kEvict = "High eviction rate (>10%). Consider increasing memory limits or adjusting TTL settings.";
const char* const kMemory = "Memory utilization is high (>90%). Consider increasing max memory or enabling compression.";
const char* const kL1 = "L1 cache hit rate is very low. Consider adjusting L1 size or TTL settings.";

TEST(CacheManagerTest, ConstructionLimitsAndStrategies) {
  CacheConfig bad;
  bad.l3_config.max_memory_bytes += 1;
  EXPECT_EQ(CacheManager::make(bad).error(), "Sum of level memory limits (536870913 bytes) exceeds max memory (536870912 bytes)");

  auto m = make();
  EXPECT_EQ(m->plan_cache().max_entries(), 20000u);
  EXPECT_EQ(m->plan_cache().max_memory_bytes(), 201326592u);
  EXPECT_EQ(m->plan_cache().default_ttl(), Duration(3600s));
  EXPECT_EQ(m->subquery_cache().max_entries(), 500u);
  EXPECT_EQ(m->subquery_cache().max_memory_bytes(), 16777216u);
  EXPECT_EQ(m->subquery_cache().default_ttl(), Duration(300s));

  CacheConfig no_ttl;
  no_ttl.l1_config.default_ttl.reset();
  no_ttl.l3_config.default_ttl.reset();
  auto n = make(no_ttl);
  EXPECT_EQ(n->plan_cache().default_ttl(), Duration(3600s));
  EXPECT_EQ(n->subquery_cache().default_ttl(), Duration(300s));

  using K = InvalidationStrategy::Kind;
  const std::pair<InvalidationStrategy, const char*> strategies[] = {
      {InvalidationStrategy(K::Manual), "Manual"},
      {InvalidationStrategy(K::TTL), "TTL"},
      {InvalidationStrategy(K::TagBased), "TagBased"},
      {InvalidationStrategy(K::Versioned), "Versioned"},
      {InvalidationStrategy::hybrid(InvalidationStrategy(K::TagBased), InvalidationStrategy(K::Manual)), "TagBased"},
      {InvalidationStrategy::hybrid(InvalidationStrategy(K::TTL), InvalidationStrategy(K::TagBased)), "Manual"},
  };
  for (const auto& [configured, name] : strategies) {
    CacheConfig c;
    c.invalidation_strategy = configured;
    auto mm = make(c);
    EXPECT_EQ(mm->invalidation_manager().strategy().name(), name);
  }
  const auto tag = runtime_strategy(InvalidationStrategy(K::TagBased));
  EXPECT_EQ(std::get<inv::InvalidationStrategy::TagBased>(tag.v).tags, (std::set<std::string>{"edges", "nodes", "schema"}));
  EXPECT_EQ(std::get<inv::InvalidationStrategy::TagBased>(tag.v).window, Duration(100ms));

  EXPECT_EQ(schema_change_type("table_created"), inv::SchemaChangeType::TableCreated);
  EXPECT_EQ(schema_change_type("Table_Created"), inv::SchemaChangeType::ColumnModified);
  EXPECT_EQ(schema_change_type("constraint_dropped"), inv::SchemaChangeType::ConstraintDropped);
  EXPECT_EQ(schema_change_type("anything"), inv::SchemaChangeType::ColumnModified);
}

TEST(CacheManagerTest, LookupsStoresVersionsAndInvalidation) {
  testing::FakeClock clock;
  auto m = make({}, clock.clock());
  EXPECT_FALSE(m->get_query_result("RETURN 1", {}, std::nullopt));
  m->cache_query_result("RETURN 1", {}, std::nullopt, one_row(), 7ms, 0);
  auto r = m->get_query_result("RETURN 1", {}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows.size(), 1u);
  cache_plan(*m, 11);
  EXPECT_TRUE(m->get_query_plan(11, "Basic", {}));
  EXPECT_FALSE(m->get_query_plan(11, "Advanced", {}));
  m->cache_subquery_result("EXISTS {}", {{"a", Value::number(1)}}, SubqueryType::Exists, SubqueryResult::boolean(true), 1ms, 1.0);
  auto s = m->get_subquery_result("EXISTS {}", {{"a", Value::number(1)}}, SubqueryType::Exists);
  ASSERT_TRUE(s);
  EXPECT_EQ(m->find_boolean_subquery_matches(s->key.subquery_hash).size(), 1u);

  auto events = m->get_recent_events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<CacheEvent::QueryResultMiss>(events[0].v));
  EXPECT_EQ(std::get<CacheEvent::QueryResultHit>(events[1].v).time_saved_ms, 7u);
  EXPECT_EQ(std::get<CacheEvent::PlanHit>(events[2].v).time_saved_ms, 2u);
  EXPECT_EQ(std::get<CacheEvent::PlanMiss>(events[3].v).key.optimization_level, "Advanced");
  const auto& sub_hit = std::get<CacheEvent::QueryResultHit>(events[4].v);
  EXPECT_EQ(sub_hit.key.query_hash, s->key.subquery_hash);
  EXPECT_EQ(sub_hit.key.cache_key(), fmt::format("query:{}:0:default", s->key.subquery_hash));

  m->invalidate_on_data_change(std::nullopt, 3);
  const auto inv_event = std::get<CacheEvent::Invalidation>(m->get_recent_events(1)[0].v);
  EXPECT_EQ(inv_event.strategy, "TagBased");
  EXPECT_EQ(m->get_stats().graph_version, 1u);
  EXPECT_FALSE(m->get_query_result("RETURN 1", {}, std::nullopt));
  EXPECT_FALSE(m->get_subquery_result("EXISTS {}", {{"a", Value::number(1)}}, SubqueryType::Exists));
  EXPECT_TRUE(m->get_query_plan(11, "Basic", {}));  // plans keep across data changes
  const auto data = std::get<inv::InvalidationEvent::DataChanged>(m->invalidation_manager().history().back().event.v);
  EXPECT_EQ(data.table, "unknown");
  EXPECT_EQ(data.figure, 3u);

  m->cache_query_result("RETURN 1", {}, std::nullopt, one_row(), 7ms, 0);
  m->invalidate_on_schema_change("life", "column_added");
  EXPECT_EQ(m->get_stats().schema_version, 1u);
  EXPECT_FALSE(m->get_query_plan(11, "Basic", {}));
  EXPECT_TRUE(m->get_query_result("RETURN 1", {}, std::nullopt));  // same graph version stays
  EXPECT_EQ(std::get<inv::InvalidationEvent::SchemaChanged>(m->invalidation_manager().history().back().event.v).change_type,
            inv::SchemaChangeType::ColumnAdded);

  m->invalidate_by_tags({"nodes"}, "test");
  m->handle_memory_pressure(1, 2);
  const auto last = std::get<CacheEvent::Eviction>(m->get_recent_events(1)[0].v);
  EXPECT_EQ(last.cache + "/" + last.reason, "all/memory_pressure");
  EXPECT_EQ(m->invalidation_manager().stats().events_processed, 4u);

  CacheConfig bad;
  bad.l1_config.max_entries = 0;
  EXPECT_EQ(m->update_config(bad).error(), "Cache levels must have max_entries > 0");
  CacheConfig other = CacheConfig::write_optimized();
  ASSERT_TRUE(m->update_config(other));
  const auto upd = std::get<CacheEvent::ConfigUpdated>(m->get_recent_events(1)[0].v);
  EXPECT_EQ(upd.old_config, CacheConfig().debug());
  EXPECT_EQ(upd.new_config, other.debug());
  EXPECT_EQ(m->config().eviction_policy, EvictionPolicy::ARC);  // the running configuration stays
}

TEST(CacheManagerTest, DisabledCachingLooksUpNothing) {
  CacheConfig off;
  off.enabled = false;
  auto m = make(off);
  cache_plan(*m, 1);
  EXPECT_FALSE(m->get_query_plan(1, "Basic", {}));
  m->cache_subquery_result("EXISTS {}", {}, SubqueryType::Exists, SubqueryResult::boolean(true), 1ms, 0);
  EXPECT_TRUE(m->find_boolean_subquery_matches(create_subquery_cache_key("EXISTS {}", {}, 0, 0, SubqueryType::Exists).subquery_hash).empty());
  EXPECT_TRUE(m->get_recent_events().empty());
  EXPECT_EQ(m->get_stats().plan_cache.entry_count, 0u);
  m->invalidate_on_data_change(std::string("t"), 0);
  EXPECT_EQ(m->get_stats().graph_version, 1u);
}

TEST(CacheManagerTest, EventLogKeepsTheNewest) {
  auto m = make();
  for (int i = 0; i <= 10'000; ++i) m->record_event({CacheEvent::Eviction{std::to_string(i), "r", {}}});
  const auto all = m->get_recent_events(20'000);
  ASSERT_EQ(all.size(), 10'000u);
  EXPECT_EQ(std::get<CacheEvent::Eviction>(all.front().v).cache, "1");
  const auto recent = m->get_recent_events();
  ASSERT_EQ(recent.size(), 100u);
  EXPECT_EQ(std::get<CacheEvent::Eviction>(recent.front().v).cache, "9901");
  EXPECT_EQ(std::get<CacheEvent::Eviction>(recent.back().v).cache, "10000");
  EXPECT_EQ(m->get_recent_events(0).size(), 0u);
}

TEST(CacheManagerTest, HealthScoreStatisticsAndClearing) {
  testing::FakeClock clock;
  auto idle = make({}, clock.clock());
  CacheHealthScore h = idle->get_health_score();
  EXPECT_DOUBLE_EQ(h.overall_score, 0.5);
  EXPECT_EQ(h.memory_score, 1.0);
  EXPECT_EQ(h.eviction_score, 1.0);
  EXPECT_EQ(h.recommendations, (std::vector<std::string>{kLowHit, kL1}));

  // A 7-step trace makes one plan 2,772 bytes: 0.9 and 0.7 of the two budgets below.
  for (const auto& [max_memory, score] : {std::pair<uint64_t, double>{3080, 0.8}, {3960, 1.0}, {3000, 0.5}}) {
    CacheConfig c;
    c.max_memory_bytes = max_memory;
    c.l1_config.max_memory_bytes = c.l2_config.max_memory_bytes = 1000;
    c.l3_config.max_memory_bytes = max_memory - 2000;
    c.l3_config.max_entries = 1;
    auto m = make(c, clock.clock());
    cache_plan(*m, 1, trace_with(7));
    EXPECT_EQ(m->get_stats().global.total_memory_bytes, 2772u);
    EXPECT_EQ(m->get_health_score().memory_score, score) << max_memory;
  }

  CacheConfig c;
  c.l3_config.max_entries = 1;
  c.l3_config.max_memory_bytes = 1000;
  auto m = make(c, clock.clock());
  cache_plan(*m, 1);
  cache_plan(*m, 2);  // evicts plan 1, which is then looked up in vain
  EXPECT_FALSE(m->get_query_plan(1, "Basic", {}));
  EXPECT_TRUE(m->get_query_plan(2, "Basic", {}));
  m->cache_query_result("q", {}, std::nullopt, one_row(), 1ms, 0);
  EXPECT_TRUE(m->get_query_result("q", {}, std::nullopt));
  m->update_global_stats();
  const CacheManagerStats s = m->get_stats();
  EXPECT_EQ(s.global.total_hits, 2u);
  EXPECT_EQ(s.global.total_misses, 1u);
  EXPECT_EQ(s.global.total_evictions, 1u);
  EXPECT_EQ(s.global.total_entries, 1u);
  EXPECT_EQ(s.global.total_memory_bytes, 2072u);
  h = m->get_health_score();
  EXPECT_DOUBLE_EQ(h.hit_rate_score, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(h.eviction_score, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(h.overall_score, 0.5 * 2 / 3 + 0.3 * 1.0 + 0.2 * 2 / 3);
  EXPECT_EQ(h.recommendations, (std::vector<std::string>{kEvict, kMemory}));

  clock.advance(5s);
  m->clear_all();
  const CacheManagerStats cleared = m->get_stats();
  EXPECT_EQ(cleared.global.last_reset, clock.now());
  EXPECT_EQ(cleared.global.total_hits + cleared.global.total_entries + cleared.global.total_memory_bytes, 0u);
  EXPECT_TRUE(m->get_recent_events().empty());
  EXPECT_EQ(cleared.plan_cache.entry_count, 0u);
  EXPECT_EQ(cleared.plan_cache.hits, 1u);  // the caches keep their counters
  m->update_global_stats();
  EXPECT_EQ(m->get_stats().global.total_entries, 0u);
  EXPECT_EQ(m->get_stats().global.total_hits, 2u);
  EXPECT_EQ(m->invalidation_manager().stats().events_processed, 0u);
}

TEST(InvalidationManagerTest, DependentsHistoryAndStatistics) {
  testing::FakeClock clock;
  inv::InvalidationManager m(inv::InvalidationStrategy{inv::InvalidationStrategy::Versioned{true, true}}, 1000, clock.clock());
  using D = inv::CacheDependency;
  EXPECT_EQ((D{D::Kind::Expression, "", 42}).key_text(), "expr:42");
  EXPECT_EQ((D{D::Kind::Index, "by_name"}).key_text(), "index:by_name");
  m.register_dependencies("query:1", {{D::Kind::Table, "life"}, {D::Kind::Schema, "life"}});
  m.register_dependencies("query:2", {{D::Kind::Schema, "life"}});
  EXPECT_EQ(m.find_dependent_entries({D::Kind::Schema, "life"}), (std::set<std::string>{"query:1", "query:2"}));

  auto r = m.handle_event({inv::InvalidationEvent::SchemaChanged{"life", inv::SchemaChangeType::TableDropped}});
  EXPECT_EQ(r.strategy, "Versioned");
  EXPECT_EQ(r.entries_invalidated, 2u);  // query:1 counted once
  EXPECT_EQ(m.handle_event({inv::InvalidationEvent::DataChanged{"life", {}, 0}}).entries_invalidated, 1u);
  EXPECT_EQ(m.handle_event({inv::InvalidationEvent::TagsInvalidated{{"nodes"}, "why"}}).entries_invalidated, 0u);
  m.remove_entry("query:1");
  EXPECT_EQ(m.find_dependent_entries({D::Kind::Table, "life"}), std::set<std::string>{});
  EXPECT_EQ(m.stats().events_processed, 3u);
  EXPECT_EQ(m.stats().entries_invalidated, 3u);

  for (uint64_t i = 0; i < 1000; ++i) m.handle_event({inv::InvalidationEvent::MemoryPressure{i, 0}});
  const auto history = m.history();
  ASSERT_EQ(history.size(), 1000u);
  EXPECT_EQ(std::get<inv::InvalidationEvent::MemoryPressure>(history.front().event.v).first_figure, 0u);  // the oldest three went
  EXPECT_EQ(std::get<inv::InvalidationEvent::MemoryPressure>(history.back().event.v).first_figure, 999u);
}

TEST(CacheManagerTest, ThreadsMixingEveryOperation) {
  CacheConfig c;
  c.l1_config.max_entries = 4;
  c.l2_config.max_entries = 8;
  c.l3_config.max_entries = 8;
  auto m = make(c);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string q = "q" + std::to_string((i * 7 + t) % 13);
        switch ((i + t) % 16) {
          case 0: m->cache_query_result(q, {CacheParameter::integer(i % 3)}, std::nullopt, one_row(), 1ms, 0); break;
          case 1: (void)m->get_query_result(q, {CacheParameter::integer(i % 3)}, std::nullopt); break;
          case 2: cache_plan(*m, i % 11); break;
          case 3: (void)m->get_query_plan(i % 11, "Basic", {}); break;
          case 4:
            m->cache_subquery_result(q, {{"n", Value::list({Value::number(i % 5)})}}, SubqueryType::Exists, SubqueryResult::boolean(true), 1ms,
                                     0);
            break;
          case 5: (void)m->get_subquery_result(q, {{"n", Value::list({Value::number(i % 5)})}}, SubqueryType::Exists); break;
          case 6: (void)m->find_boolean_subquery_matches(i); break;
          case 7: m->invalidate_on_data_change(std::nullopt, i); break;
          case 8: m->invalidate_on_schema_change("s", "table_created"); break;
          case 9: m->invalidate_by_tags({"a"}, "r"); break;
          case 10: m->handle_memory_pressure(1, 2); break;
          case 11: (void)m->get_recent_events(10); break;
          case 12: (void)m->get_health_score(); break;
          case 13: if (i % 5 == 0) m->clear_all(); break;
          case 14: (void)m->update_config(c); break;
          default: m->update_global_stats(); break;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(m->result_cache().check_invariants(), std::vector<std::string>{});
  const CacheManagerStats s = m->get_stats();
  EXPECT_LE(s.subquery_cache.entry_count, 2u);
  EXPECT_GT(s.graph_version, 0u);
}

}  // namespace
}  // namespace zazazizid::cache
