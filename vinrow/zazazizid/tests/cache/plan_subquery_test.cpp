// The plan cache and the subquery cache: expiry at the lifetime and one nanosecond later,
// eviction order, key texts and hashes, boolean matches, and keys holding lists, nodes or NaN.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_clock.hpp"
#include "zazazizid/cache/plan_cache.hpp"
#include "zazazizid/cache/subquery_cache.hpp"

namespace zazazizid::cache {
namespace {

using namespace std::chrono_literals;

// Builds a trace over default plans with the given number of default steps. The steps are there
// for their weight: an entry counts 2072 bytes without a trace, 2572 with 5 steps and 4072 with
// 20, which is 100 bytes a step.
plan::PlanTrace subquery_trace_with(size_t steps) {
  plan::PlanTrace t{plan::PhysicalPlan(plan::PhysicalNode()), {}, plan::LogicalPlan(plan::LogicalNode()), 0ns};
  t.steps.resize(steps);
  return t;
}

// Both plans are default ones, so entries differ in size by their trace alone. The 3 ms is what a
// later hit adds to the saved time.
void put(PlanCache& c, const PlanCacheKey& k, std::optional<plan::PlanTrace> trace = std::nullopt) {
  c.insert(k, plan::LogicalPlan(plan::LogicalNode()), plan::PhysicalPlan(plan::PhysicalNode()), std::move(trace), 3ms);
}

// The two numbers tell test keys apart. Calling pk(1) twice builds two equal keys, so lookups
// below go by value and not by object.
PlanCacheKey pk(uint64_t h, uint64_t schema = 0) { return PlanCacheKey("Basic", {}, h, schema); }

TEST(PlanCacheTest, ExpiryAtTheLifetimeAndOneNanosecondLater) {
  testing::FakeClock clock;
  PlanCache c(10, 1 << 20, 60s, clock.clock());
  put(c, pk(1));
  put(c, pk(2), subquery_trace_with(5));
  EXPECT_EQ(c.stats().memory_usage_bytes, 2072u + 2572u);
  // An age of exactly 60 s still hits, because an entry expires when its age is above the
  // lifetime. Age counts from the insert: the hit here does not renew it, or the lookup one
  // nanosecond later would succeed as well.
  clock.advance(60s);
  auto hit = c.get(pk(1));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->hit_count, 1u);
  EXPECT_EQ(hit->metadata.access_count, 1u);
  EXPECT_EQ(hit->estimated_rows, 1u);
  clock.advance(1ns);
  EXPECT_FALSE(c.get(pk(1)));
  EXPECT_FALSE(c.get(pk(9)));
  const PlanCacheStats s = c.stats();
  // One hit, two misses and 3 ms saved. The failed lookup removed the expired key 1. Key 2 is just
  // as old but was not looked up, so it still counts with its 2572 bytes: entry count and memory
  // can include expired entries.
  EXPECT_EQ(s, (PlanCacheStats{1, 2, 1, 3, 0, 1, 2572}));

  PlanCache zero(10, 1 << 20, 0s, clock.clock());
  put(zero, pk(1));
  EXPECT_TRUE(zero.get(pk(1)));  // same instant: age 0 is not above 0
  clock.advance(1ns);
  EXPECT_FALSE(zero.get(pk(1)));
}

TEST(PlanCacheTest, EvictionOrderLimitsAndInvalidation) {
  testing::FakeClock clock;
  PlanCache c(2, 1 << 20, 1h, clock.clock());
  put(c, pk(1));
  put(c, pk(2));  // same instant as 1
  ASSERT_TRUE(c.get(pk(1)));  // 1 now has a hit but also a later last use
  clock.advance(1s);
  put(c, pk(3));  // evicts 2: oldest last use
  EXPECT_FALSE(c.get(pk(2)));
  EXPECT_TRUE(c.get(pk(1)));
  EXPECT_EQ(c.stats().evictions, 1u);

  // Same last use: fewer hits go first.
  PlanCache tie(2, 1 << 20, 1h, clock.clock());
  put(tie, pk(1));
  put(tie, pk(2));
  clock.advance(1s);
  ASSERT_TRUE(tie.get(pk(1)));
  ASSERT_TRUE(tie.get(pk(2)));
  ASSERT_TRUE(tie.get(pk(2)));
  // The next victim comes first. Both keys were last used at the same instant, 1 with one hit and
  // 2 with two, so the hits decide.
  EXPECT_EQ(tie.eviction_order(), (std::vector<PlanCacheKey>{pk(1), pk(2)}));
  put(tie, pk(3));
  EXPECT_EQ(tie.eviction_order(), (std::vector<PlanCacheKey>{pk(3), pk(2)}));  // 1 went; 3 has no hits yet

  // An entry larger than the budget alone empties the cache and is stored anyway.
  PlanCache small(10, 3000, 1h, clock.clock());
  // This entry takes 2072 of the 3000 bytes. The next one needs 4072, so evicting key 1 cannot
  // make it fit, and the cache ends up above its budget with that one entry.
  put(small, pk(1));
  put(small, pk(2), subquery_trace_with(20));
  EXPECT_EQ(small.stats().entry_count, 1u);
  EXPECT_EQ(small.stats().memory_usage_bytes, 4072u);
  put(small, pk(2));  // same key twice: one entry, one estimate
  EXPECT_EQ(small.stats().memory_usage_bytes, 2072u);

  PlanCache v(10, 1 << 20, 1h, clock.clock());
  put(v, pk(1, 1));
  put(v, pk(2, 2));
  put(v, pk(3, 3));
  // Removes entries with a schema version below the argument: 1 goes, while 2 itself and 3 stay.
  v.invalidate_by_schema(2);
  EXPECT_FALSE(v.get(pk(1, 1)));
  EXPECT_TRUE(v.get(pk(2, 2)));
  EXPECT_TRUE(v.get(pk(3, 3)));
  const PlanCacheEfficiency e = v.efficiency_metrics();
  // Two of three lookups hit, and two hits over the two entries left make 1.0. Memory is 2 x 2072
  // = 4144 bytes, and the time saved is 2 x 3 ms.
  EXPECT_DOUBLE_EQ(e.hit_rate, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(e.average_hits_per_entry, 1.0);
  EXPECT_DOUBLE_EQ(e.memory_utilization, 4144.0 / (1 << 20));
  EXPECT_EQ(e.time_saved_ms, 6u);
  v.clear();
  // Clearing empties the entry count and the memory but keeps the counters: 2 hits, 1 miss and 6
  // ms.
  EXPECT_EQ(v.stats(), (PlanCacheStats{2, 1, 2, 6, 0, 0, 0}));
  // With no lookups and no entries the ratios must come out as 0. A 0/0 in one of them would give
  // NaN, which carries through the sum and fails the comparison.
  const PlanCacheEfficiency fresh = PlanCache(1, 1, 1s).efficiency_metrics();
  EXPECT_EQ(fresh.hit_rate + fresh.memory_utilization + fresh.average_hits_per_entry + fresh.eviction_rate, 0.0);
}

// Nodes built here with the same id can differ in age, which lets the tests show that a key
// compares the properties of a node and not just its id.
Value node(std::string id, double age) {
  Node n = Node::with_labels(std::move(id), {"Person"});
  n.set_property("age", Value::number(age));
  return Value::node(std::move(n));
}

// The default text is the same for most keys below, so they share one subquery hash and differ in
// their outer variables or versions. The lookup by subquery hash relies on that.
SubqueryCacheKey sk(std::vector<std::pair<std::string, Value>> vars, SubqueryType t = SubqueryType::Exists, uint64_t gv = 0,
                    uint64_t sv = 0, std::string_view text = "EXISTS { (a)-->(b) }") {
  return create_subquery_cache_key(text, std::move(vars), gv, sv, t);
}

TEST(SubqueryCacheTest, KeyTextsHashesAndEquivalence) {
  // Checked against CPython's hash(bytes) under PYTHONHASHSEED=0.
  EXPECT_EQ(sk({}, SubqueryType::Exists, 0, 0, "MATCH (m)-[:KNOWS]->(x) RETURN x").subquery_hash, 13294377404354626618ull);
  // One outer variable of several kinds, null, list and node included, with graph version 3 and
  // schema version 7.
  const SubqueryCacheKey k = sk({{"name", Value::string("Ada")},
                                 {"age", Value::number(36)},
                                 {"ok", Value::boolean(true)},
                                 {"none", Value::null()},
                                 {"xs", Value::list({Value::number(1), Value::string("b")})},
                                 {"n", node("n1", 3)}},
                                SubqueryType::Exists, 3, 7);
  EXPECT_EQ(k.subquery_hash, 6037801883436160909ull);
  // The hash of the whole key, pinned for the arguments 0 and 0; it is a different number from the
  // subquery hash.
  EXPECT_EQ(k.hash_with(0, 0), 8939832795496805231ull);
  // The text holds subquery hash, graph version, schema version and type, but no outer variables.
  // Keys that differ only in variables share it, so it cannot stand in for the key itself. The
  // tags name the variables in their given order, without their values.
  EXPECT_EQ(k.cache_key(), "subquery:6037801883436160909:3:7:Exists");
  EXPECT_EQ(k.tags(), (std::vector<std::string>{"graph_version:3", "schema_version:7", "subquery_type:Exists",
                                                "subquery_hash:6037801883436160909", "outer_var:name", "outer_var:age", "outer_var:ok",
                                                "outer_var:none", "outer_var:xs", "outer_var:n"}));

  const Instant t0{std::chrono::seconds(1'700'000'000)};
  struct Case {
    Value a, b;
    bool equal;
  };
  // Equality here is stricter than == on numbers in one way and looser in another: 0.0 and -0.0
  // differ, while NaN equals NaN, since a key holding NaN could not be found again otherwise. 1.0
  // + 1e-16 rounds back to 1.0, so that pair is the same double. Times at one instant with offsets
  // 3600 and 0 differ, and so do an array and a list with equal contents.
  const Case cases[] = {
      {Value::list({Value::number(1)}), Value::list({Value::number(1)}), true},
      {node("n1", 3), node("n1", 3), true},
      {node("n1", 3), node("n1", 4), false},
      {Value::edge(Edge("e", "a", "b", "R")), Value::edge(Edge("e", "a", "b", "R")), true},
      {Value::temporal(TemporalValue::with_bounds(Value::number(1), t0, std::nullopt, t0)),
       Value::temporal(TemporalValue::with_bounds(Value::number(1), t0, std::nullopt, t0)), true},
      {Value::number(std::nan("")), Value::number(std::nan("")), true},
      {Value::number(0.0), Value::number(-0.0), false},
      {Value::number(1.0), Value::number(1.0 + 1e-16), true},
      {Value::date_time_fixed(t0, 3600), Value::date_time_fixed(t0, 0), false},
      {Value::date_time_fixed(t0, 3600), Value::date_time_fixed(t0, 3600), true},
      {Value::vector({0.0f}), Value::vector({-0.0f}), false},
      {Value::array({Value::null()}), Value::list({Value::null()}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.debug() + " / " + c.b.debug());
    EXPECT_EQ(values_equal(c.a, c.b), c.equal);
    const SubqueryCacheKey x = sk({{"v", c.a}}), y = sk({{"v", c.b}});
    // A key must equal itself even when it holds NaN, or a hash map would lose it.
    EXPECT_TRUE(x == x);
    EXPECT_EQ(x == y, c.equal);
    // Equal keys must hash alike for a lookup to find them. Nothing is asked of unequal keys,
    // because a collision is allowed.
    if (c.equal) { EXPECT_EQ(x.hash_with(1, 2), y.hash_with(1, 2)); }
  }
}

TEST(SubqueryCacheTest, ResultsSizesAndScalars) {
  // A scalar counts 144 bytes plus its text, so "abc" gives 147. An entry adds 296, which makes
  // 443.
  EXPECT_EQ(SubqueryResult::scalar(Value::string("abc")).size_bytes(), 147u);
  SubqueryCacheEntry e;
  e.result = SubqueryResult::scalar(Value::string("abc"));
  EXPECT_EQ(e.size_bytes(), 443u);
  EXPECT_EQ(SubqueryResult::boolean(true).size_bytes(), 1u);
  // Two values at 144 bytes plus the two letters of "ab" give 290.
  EXPECT_EQ(SubqueryResult::list({Value::string("ab"), Value::number(1)}).size_bytes(), 290u);
  executor::QueryResult r;
  r.variables = {"x"};
  r.rows.push_back(executor::Row::from_values({{"x", Value::number(5)}}));
  // The row now holds 5 under its name and 7 by position. Searching finds both, but as_scalar
  // returns the positional 7.
  r.rows.back().positional_values.push_back(Value::number(7));
  const SubqueryResult rs = SubqueryResult::rows(r);
  EXPECT_EQ(rs.size_bytes(), 144u + 160 + 1);
  EXPECT_TRUE(rs.contains_value(Value::number(5)));
  EXPECT_TRUE(rs.contains_value(Value::number(7)));
  EXPECT_EQ(rs.as_scalar(), Value::number(7));
  // A boolean result is not a collection: searching it for its own value still says no.
  EXPECT_FALSE(SubqueryResult::boolean(false).contains_value(Value::boolean(false)));
  EXPECT_EQ(SubqueryResult::list({}).as_scalar(), std::nullopt);
  EXPECT_EQ(SubqueryResult::boolean(true).as_scalar(), Value::boolean(true));
}

TEST(SubqueryCacheTest, OddKeysAreFoundEvictedAndInvalidated) {
  testing::FakeClock clock;
  SubqueryCache c(2, 1 << 20, 30s, clock.clock());
  const SubqueryCacheKey list_key = sk({{"xs", Value::list({Value::number(1)})}});
  const SubqueryCacheKey node_key = sk({{"n", node("n1", 3)}});
  const SubqueryCacheKey nan_key = sk({{"x", Value::number(std::nan(""))}}, SubqueryType::Exists, 1);
  c.insert(list_key, SubqueryResult::boolean(true), 4ms, 0);
  c.insert(node_key, SubqueryResult::boolean(false), 4ms, 0);
  // A freshly built key finds the entry, so the list inside it is compared by its contents.
  ASSERT_TRUE(c.get(sk({{"xs", Value::list({Value::number(1)})}})));
  ASSERT_TRUE(c.get(node_key));
  clock.advance(2s);
  ASSERT_TRUE(c.get(node_key));  // served last: the list key goes first
  c.insert(nan_key, SubqueryResult::scalar(std::nullopt), 4ms, 0);
  EXPECT_EQ(c.stats().entry_count, 2u);
  EXPECT_FALSE(c.get(list_key));
  // Index 1 is the scalar alternative. A scalar without a value is a stored result and counts as a
  // hit, unlike a missing entry.
  EXPECT_EQ(c.get(nan_key)->v.index(), 1u);
  EXPECT_EQ(c.indexed_keys(), 2u);
  // The three keys share their text, so the lookup by subquery hash returns the two still held,
  // whatever their variables or graph version. The evicted list key has left the index too.
  const auto matches = c.find_boolean_matches(nan_key.subquery_hash);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_TRUE(matches[0].first == node_key);
  EXPECT_FALSE(matches[0].second);
  EXPECT_FALSE(matches[1].second);  // a scalar without value
  // Drops entries with a graph version below 1: the node key has version 0 and goes, the NaN key
  // has 1 and stays.
  c.invalidate_by_graph_version(1);
  EXPECT_FALSE(c.get(node_key));
  EXPECT_TRUE(c.get(nan_key));
  EXPECT_EQ(c.indexed_keys(), 1u);
  c.invalidate_by_schema_version(0);  // removes nothing, still counted
  const SubqueryCacheStats s = c.stats();
  // Invalidations count calls, not removed entries.
  EXPECT_EQ(s.invalidations, 2u);
  EXPECT_EQ(s.entry_count, 1u);
  EXPECT_EQ(s.memory_usage_bytes, 296u + 144);
  // The list key was served once and the node key twice; the matches found by subquery hash are
  // not counted. With two scalar hits that makes five hits at 4 ms, or 20 ms. The memory is one
  // entry of 296 bytes plus an empty scalar of 144.
  EXPECT_EQ(s.boolean_hits, 3u);
  EXPECT_EQ(s.scalar_hits, 2u);
  EXPECT_EQ(s.time_saved_ms, 20u);
  EXPECT_EQ(c.find_boolean_matches(12345).size(), 0u);
}

TEST(SubqueryCacheTest, ExpiryIndexesWeightsAndClear) {
  testing::FakeClock clock;
  SubqueryCache c(10, 1 << 20, 30s, clock.clock());
  const SubqueryCacheKey k = sk({{"a", Value::number(1)}});
  c.insert(k, SubqueryResult::boolean(true), 1ms, 0);
  c.insert(k, SubqueryResult::boolean(true), 1ms, 0);  // listed twice, stored once
  // The index gets a second listing from the second insert, so the same key comes back twice. The
  // memory shows a single entry: 296 + 1 bytes.
  EXPECT_EQ(c.find_boolean_matches(k.subquery_hash).size(), 2u);
  EXPECT_EQ(c.stats().memory_usage_bytes, 297u);
  clock.advance(30s);
  EXPECT_TRUE(c.get(k));
  clock.advance(1ns);
  EXPECT_TRUE(c.find_boolean_matches(k.subquery_hash).empty());  // expired: skipped
  EXPECT_FALSE(c.get(k));                                         // and removed by a lookup
  EXPECT_EQ(c.indexed_keys(), 2u);                                // the index still lists it
  c.clear();
  EXPECT_EQ(c.indexed_keys(), 0u);
  // The counters of the one hit and the one miss outlive the clear; the rest is zero.
  EXPECT_EQ(c.stats(), (SubqueryCacheStats{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));

  // A higher cost weight keeps an entry longer.
  SubqueryCache w(2, 1 << 20, 1h, clock.clock());
  const SubqueryCacheKey heavy = sk({{"a", Value::number(1)}}), light = sk({{"a", Value::number(2)}});
  w.insert(heavy, SubqueryResult::boolean(true), 1ms, 5.0);
  w.insert(light, SubqueryResult::boolean(true), 1ms, 0.0);
  // The third insert needs a place, and the light entry gives way although both were stored at the
  // same instant. The NaN weight must not upset that choice, even though NaN compares false with
  // every number.
  w.insert(sk({{"a", Value::number(3)}}), SubqueryResult::boolean(true), 1ms, std::nan(""));
  EXPECT_TRUE(w.get(heavy));
  EXPECT_FALSE(w.get(light));
}

}  // namespace
}  // namespace zazazizid::cache
