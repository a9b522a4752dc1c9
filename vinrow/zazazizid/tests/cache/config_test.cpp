// Cache configuration, entry metadata and the key texts, tags and sizes of result and plan keys.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_clock.hpp"
#include "zazazizid/cache/plan_cache.hpp"
#include "zazazizid/cache/result_cache.hpp"

namespace zazazizid::cache {
namespace {

using namespace std::chrono_literals;

TEST(CacheConfigTest, DefaultsPresetsAndDebugText) {
  const CacheConfig d = CacheConfig::defaults();
  EXPECT_EQ(d.debug(),
            "CacheConfig { enabled: true, max_memory_bytes: 536870912, l1_config: LevelConfig { max_entries: 1000, max_memory_bytes: "
            "67108864, default_ttl: Some(300s), policy: ReadThrough }, l2_config: LevelConfig { max_entries: 5000, max_memory_bytes: "
            "268435456, default_ttl: Some(1800s), policy: ReadThrough }, l3_config: LevelConfig { max_entries: 20000, "
            "max_memory_bytes: 201326592, default_ttl: Some(3600s), policy: WriteBack }, eviction_policy: ARC, stats_interval: 60s, "
            "compression_enabled: true, invalidation_strategy: Hybrid { primary: TagBased, fallback: TTL } }");

  const CacheConfig r = CacheConfig::read_optimized();
  EXPECT_EQ(r.l1_config.max_entries, 2000u);
  EXPECT_EQ(r.l2_config.max_entries, 10000u);
  EXPECT_EQ(r.l1_config.default_ttl, Duration(600s));
  EXPECT_EQ(r.l2_config.default_ttl, Duration(3600s));

  const CacheConfig w = CacheConfig::write_optimized();
  EXPECT_EQ(w.l1_config.policy, CachePolicy::WriteBack);
  EXPECT_EQ(w.l2_config.policy, CachePolicy::WriteBack);
  EXPECT_EQ(w.eviction_policy, EvictionPolicy::LRU);
  EXPECT_EQ(w.invalidation_strategy.debug(), "TagBased");
  EXPECT_EQ(w.invalidation_strategy.primary, nullptr);

  const CacheConfig m = CacheConfig::memory_constrained();
  EXPECT_EQ(m.max_memory_bytes, 134217728u);
  EXPECT_EQ(m.l1_config.debug(), "LevelConfig { max_entries: 500, max_memory_bytes: 33554432, default_ttl: Some(300s), policy: ReadThrough }");
  EXPECT_EQ(m.l2_config.max_entries, 2000u);
  EXPECT_EQ(m.l2_config.max_memory_bytes, 67108864u);
  EXPECT_EQ(m.l3_config.max_entries, 5000u);
  EXPECT_EQ(m.l3_config.max_memory_bytes, 33554432u);

  for (const CacheConfig& c : {d, r, w, m}) {
    EXPECT_TRUE(c.validate().has_value()) << c.debug();
    EXPECT_EQ(c.l1_config.max_memory_bytes + c.l2_config.max_memory_bytes + c.l3_config.max_memory_bytes, c.max_memory_bytes);
  }

  // Copies of a hybrid strategy are deep.
  CacheConfig copy = d;
  copy.invalidation_strategy.primary->kind = InvalidationStrategy::Kind::Versioned;
  EXPECT_EQ(d.invalidation_strategy.primary->kind, InvalidationStrategy::Kind::TagBased);
  LevelConfig none{1, 2, std::nullopt, CachePolicy::WriteAround};
  EXPECT_EQ(none.debug(), "LevelConfig { max_entries: 1, max_memory_bytes: 2, default_ttl: None, policy: WriteAround }");
}

TEST(CacheConfigTest, Validation) {
  CacheConfig over = CacheConfig::defaults();
  over.l1_config.max_memory_bytes += 1;
  EXPECT_EQ(over.validate().error(), "Sum of level memory limits (536870913 bytes) exceeds max memory (536870912 bytes)");

  CacheConfig zero = CacheConfig::defaults();
  zero.l2_config.max_entries = 0;
  EXPECT_EQ(zero.validate().error(), "Cache levels must have max_entries > 0");

  CacheConfig both = over;  // both rules broken: the memory rule is reported
  both.l3_config.max_entries = 0;
  EXPECT_EQ(both.validate().error(), over.validate().error());

  CacheConfig disabled = both;
  disabled.enabled = false;
  disabled.l1_config.max_entries = disabled.l2_config.max_entries = 0;
  disabled.l1_config.max_memory_bytes = UINT64_MAX;
  EXPECT_TRUE(disabled.validate().has_value());

  // Budgets whose sum does not fit in 64 bits do not wrap around into a pass.
  CacheConfig wrap = CacheConfig::defaults();
  wrap.l1_config.max_memory_bytes = UINT64_MAX;
  EXPECT_EQ(wrap.validate().error(), "Sum of level memory limits (18446744073709551615 bytes) exceeds max memory (536870912 bytes)");
}

TEST(CacheEntryMetadataTest, ExpiresStrictlyAfterItsLifetime) {
  testing::FakeClock clock;
  CacheEntryMetadata m = CacheEntryMetadata::make(10, CacheLevel::L2, clock.now()).with_tags({"a"});
  EXPECT_EQ(m.tags, std::vector<std::string>{"a"});
  EXPECT_FALSE(m.is_expired(clock.now() + 1000h));  // no lifetime
  m.ttl = 5s;
  clock.advance(5s);
  EXPECT_FALSE(m.is_expired(clock.now()));
  m.update_access(clock.now());  // access does not renew the lifetime
  EXPECT_EQ(m.access_count, 1u);
  clock.advance(1ns);
  EXPECT_TRUE(m.is_expired(clock.now()));
  m.access_count = UINT32_MAX;
  m.update_access(clock.now());
  EXPECT_EQ(m.access_count, 0u);
}

TEST(CacheKeysTest, TextsTagsAndSizes) {
  QueryCacheKey anon = create_query_cache_key("RETURN 1", {}, 7, std::nullopt);
  QueryCacheKey named = create_query_cache_key("RETURN 1", {}, 7, std::string("default"));
  EXPECT_EQ(anon.cache_key(), "query:5453927998993247392:7:default");
  EXPECT_EQ(named.cache_key(), anon.cache_key());
  EXPECT_EQ(anon.tags(), (std::vector<std::string>{"graph_version:7", "query_hash:5453927998993247392"}));
  EXPECT_EQ(named.tags().size(), 3u);
  EXPECT_EQ(named.tags()[2], "user:default");
  EXPECT_FALSE(anon == named);

  // Checked against CPython's hash(bytes) under PYTHONHASHSEED=0 (SipHash-1-3, zero keys).
  QueryCacheKey k = create_query_cache_key("MATCH (n) RETURN n",
                                           {CacheParameter::string("x"), CacheParameter::integer(-5), CacheParameter::float64(1.5),
                                            CacheParameter::boolean(true), CacheParameter::null()},
                                           0, std::nullopt);
  EXPECT_EQ(k.query_hash, 11919778312544658161ull);
  EXPECT_EQ(k.parameters.size(), 5u);
  EXPECT_TRUE(CacheParameter::float64(std::nan("")) == CacheParameter::float64(std::nan("")));
  EXPECT_FALSE(CacheParameter::float64(0.0) == CacheParameter::float64(-0.0));

  QueryResultEntry e;
  executor::QueryResult r;
  r.variables = {"name", "n"};
  e.result = std::make_shared<executor::QueryResult>(r);
  EXPECT_EQ(e.size_bytes(), 264u + 5);
  EXPECT_FALSE(e.is_valid(TimePoint{}));  // no rows
  r.rows.resize(3);
  e.result = std::make_shared<executor::QueryResult>(r);
  EXPECT_EQ(e.size_bytes(), 264u + 480 + 5);
  EXPECT_TRUE(e.is_valid(TimePoint{}));

  PlanCacheKey plain("Basic", {}, 42, 3);
  EXPECT_EQ(plain.cache_key(), "plan:42:3:Basic");
  EXPECT_EQ(plain.tags(), (std::vector<std::string>{"schema:3", "optimization:Basic"}));
  PlanCacheKey hinted("Basic", {"a", "b"}, 42, 3);
  EXPECT_EQ(hinted.tags(), (std::vector<std::string>{"schema:3", "optimization:Basic", "hint:a", "hint:b"}));
  EXPECT_FALSE(hinted == PlanCacheKey("Basic", {"b", "a"}, 42, 3));
}

}  // namespace
}  // namespace zazazizid::cache
