// Lookups and insertions of the result cache (both levels full at the default limits: 1,000 and
// 5,000 entries) and of the plan cache (20,000 entries, every insertion evicting), against a plain
// least-recently-used map (list + hash map) of the same capacity holding the same values, in the
// same run. The lookup loop walks every held key in turn, so in the steady state five lookups in
// six are level-2 hits that promote (each promotion demotes a level-1 entry); a second loop looks
// up only the keys level 1 holds. Before timing, each side is checked to find every held key and to hold the same count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <unordered_map>

#include "zazazizid/cache/plan_cache.hpp"
#include "zazazizid/cache/result_cache.hpp"

namespace {
using namespace zazazizid;
using namespace zazazizid::cache;

// Both levels are full only with kL1 + kL2 = 6,000 distinct keys, so the result benchmarks build
// that many and the baseline gets that sum as its single capacity.
constexpr size_t kL1 = 1'000, kL2 = 5'000, kPlans = 20'000;

// The plain baseline: most recent at the front, evict from the back.
template <class K, class V, class H>
class PlainLru {
 public:
  // The capacity must be at least 1, because put reads order_.back() as soon as the map size
  // reaches it.
  explicit PlainLru(size_t cap) : cap_(cap) {}
  // A hit also counts as a use and moves the entry to the front. The returned pointer refers into
  // the list node, so it lasts only until that key is evicted; a miss gives nullptr.
  const V* get(const K& k) {
    auto it = map_.find(k);
    if (it == map_.end()) return nullptr;
    // splice relinks the node without copying or allocating, and the iterator stored in map_ stays
    // valid, so the map needs no update.
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  void put(const K& k, V v) {
    // A key already held gets its value replaced in place and becomes most recent; the size does
    // not change, so nothing is evicted.
    if (auto it = map_.find(k); it != map_.end()) {
      it->second->second = std::move(v);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    // Room is made before the insertion, so the size never exceeds cap_. The map entry has to go
    // first, since its key is read from the list node that pop_back destroys.
    if (map_.size() >= cap_) {
      map_.erase(order_.back().first);
      order_.pop_back();
    }
    // The node must exist before the map entry, which stores an iterator to it.
    order_.emplace_front(k, std::move(v));
    map_.emplace(k, order_.begin());
  }
  size_t size() const { return map_.size(); }

 private:
  size_t cap_;
  std::list<std::pair<K, V>> order_;
  // Holds one iterator for each node of order_. This works because list iterators survive
  // insertions, moves and removals of other nodes, which a vector's would not.
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator, H> map_;
};

// Only two fields of the key are mixed in. Keys that differ elsewhere but agree in these share a
// hash and are told apart by the map's equality test.
struct QueryHashOnly {
  size_t operator()(const QueryCacheKey& k) const { return k.query_hash ^ (k.graph_version * 0x9E3779B97F4A7C15ull); }
};
// With schema_version 0 the product is 0 and the hash is query_hash itself.
struct PlanHashOnly {
  size_t operator()(const PlanCacheKey& k) const { return k.query_hash ^ (k.schema_version * 0x9E3779B97F4A7C15ull); }
};

executor::QueryResult one_row() {
  executor::QueryResult r;
  r.variables = {"name"};
  r.rows.push_back(executor::Row::from_values({{"name", Value::string("Ada")}}));
  return r;
}

// The query text is the same for all keys; only the integer parameter, i + offset, sets them
// apart. A second set stays disjoint from the first when its offset is the first set's size: 6,000
// held keys use 0 to 5,999 and the fresh ones start at 6,000.
std::vector<QueryCacheKey> query_keys(size_t n, size_t offset = 0) {
  std::vector<QueryCacheKey> keys;
  for (size_t i = 0; i < n; ++i)
    keys.push_back(create_query_cache_key("MATCH (p:Person {id: $id}) RETURN p.name", {CacheParameter::integer(int64_t(i + offset))}, 1, std::nullopt));
  return keys;
}

// Unlike assert, this also works in builds with NDEBUG, so a benchmark that does not hold what it
// claims ends the process with status 1 instead of reporting a time.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::exit(1);
  }
}

// Fills both levels: the first 5,000 results are pushed down to level 2 by the last 1,000.
std::unique_ptr<ResultCache> full_result_cache(const std::vector<QueryCacheKey>& keys) {
  auto c = std::make_unique<ResultCache>(kL1, 67'108'864, kL2, 268'435'456, EvictionPolicy::ARC);
  for (const QueryCacheKey& k : keys) c->insert(k, one_row(), std::chrono::milliseconds(3), 0);
  return c;
}

void BM_ResultCacheGet(benchmark::State& state) {
  const auto keys = query_keys(kL1 + kL2);
  auto c = full_result_cache(keys);
  // The level sizes are checked before the first lookup, because lookups move entries between the
  // levels.
  check(c->keys(CacheLevel::L1).size() == kL1 && c->keys(CacheLevel::L2).size() == kL2, "both levels full");
  for (const QueryCacheKey& k : keys) check(c->get(k).has_value(), "result cache finds every key");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c->get(keys[i]));
    // 7919 is prime and does not divide 6,000, so the walk 0, 1919, 3838, 5757, 1676 and so on
    // reaches each key once before it repeats, in an order unlike that of insertion.
    i = (i + 7919) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Lookups of the 1,000 results level 1 holds: every lookup is a level-1 hit, nothing moves.
void BM_ResultCacheGetHot(benchmark::State& state) {
  const auto keys = query_keys(kL1 + kL2);
  auto c = full_result_cache(keys);
  // The keys are listed before any lookup, as a level-2 hit would change what level 1 holds.
  const std::vector<QueryCacheKey> hot = c->keys(CacheLevel::L1);
  for (const QueryCacheKey& k : hot) check(c->get(k)->level == CacheLevel::L1, "hot keys are level-1 hits");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c->get(hot[i]));
    // 7 has no factor in common with 1,000, so all hot keys are visited in turn.
    i = (i + 7) % hot.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselineResultGet(benchmark::State& state) {
  const auto keys = query_keys(kL1 + kL2);
  PlainLru<QueryCacheKey, std::shared_ptr<const executor::QueryResult>, QueryHashOnly> c(kL1 + kL2);
  for (const QueryCacheKey& k : keys) c.put(k, std::make_shared<const executor::QueryResult>(one_row()));
  for (const QueryCacheKey& k : keys) check(c.get(k) != nullptr, "baseline finds every key");
  size_t i = 0;
  for (auto _ : state) {
    // get returns a pointer to the stored shared_ptr, so this side does not even touch a reference
    // count.
    benchmark::DoNotOptimize(c.get(keys[i]));
    i = (i + 7919) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ResultCacheInsert(benchmark::State& state) {
  const auto keys = query_keys(kL1 + kL2);
  const auto fresh = query_keys(100'000, kL1 + kL2);
  auto c = full_result_cache(keys);
  // Built once outside the loop, so creating the row is not timed.
  const executor::QueryResult row = one_row();
  size_t i = 0;
  for (auto _ : state) {
    c->insert(fresh[i], row, std::chrono::milliseconds(3), 0);  // demotes one and drops one
    i = (i + 1) % fresh.size();
  }
  check(c->keys(CacheLevel::L1).size() == kL1 && c->keys(CacheLevel::L2).size() == kL2, "levels stay full");
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselineResultInsert(benchmark::State& state) {
  const auto keys = query_keys(kL1 + kL2);
  const auto fresh = query_keys(100'000, kL1 + kL2);
  // The fresh keys wrap around after 100,000 insertions. With room for 6,000, the earliest ones
  // are long evicted by then, so put keeps taking the evicting path rather than the replacing one.
  PlainLru<QueryCacheKey, std::shared_ptr<const executor::QueryResult>, QueryHashOnly> c(kL1 + kL2);
  for (const QueryCacheKey& k : keys) c.put(k, std::make_shared<const executor::QueryResult>(one_row()));
  const executor::QueryResult row = one_row();
  size_t i = 0;
  for (auto _ : state) {
    // Copying the row and allocating its shared holder are deliberately part of the timed work, as
    // each stored value needs its own.
    c.put(fresh[i], std::make_shared<const executor::QueryResult>(row));
    i = (i + 1) % fresh.size();
  }
  check(c.size() == kL1 + kL2, "baseline stays full");
  state.SetItemsProcessed(state.iterations());
}

// The query hash is i + offset times an odd constant, wrapping at 64 bits. Multiplying by an odd
// number is one-to-one there, so different indexes never give the same hash.
std::vector<PlanCacheKey> plan_keys(size_t n, size_t offset = 0) {
  std::vector<PlanCacheKey> keys;
  for (size_t i = 0; i < n; ++i) keys.emplace_back("Basic", std::vector<std::string>{}, (i + offset) * 0x9E3779B97F4A7C15ull, 0);
  return keys;
}

struct PlanValue {
  std::shared_ptr<const plan::LogicalPlan> logical;
  std::shared_ptr<const plan::PhysicalPlan> physical;
};

// Both plans are built empty on each call, so their construction is inside the time of the
// insertion benchmark.
void put_plan(PlanCache& c, const PlanCacheKey& k) {
  c.insert(k, plan::LogicalPlan(plan::LogicalNode()), plan::PhysicalPlan(plan::PhysicalNode()), std::nullopt, std::chrono::microseconds(40));
}

void BM_PlanCacheGet(benchmark::State& state) {
  const auto keys = plan_keys(kPlans);
  PlanCache c(kPlans, 201'326'592, std::chrono::hours(1));
  for (const PlanCacheKey& k : keys) put_plan(c, k);
  for (const PlanCacheKey& k : keys) check(c.get(k).has_value(), "plan cache finds every key");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.get(keys[i]));
    i = (i + 7919) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselinePlanGet(benchmark::State& state) {
  const auto keys = plan_keys(kPlans);
  PlainLru<PlanCacheKey, PlanValue, PlanHashOnly> c(kPlans);
  for (const PlanCacheKey& k : keys)
    c.put(k, {std::make_shared<const plan::LogicalPlan>(plan::LogicalNode()), std::make_shared<const plan::PhysicalPlan>(plan::PhysicalNode())});
  for (const PlanCacheKey& k : keys) check(c.get(k) != nullptr, "baseline finds every key");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.get(keys[i]));
    i = (i + 7919) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlanCacheInsertEvicting(benchmark::State& state) {
  const auto keys = plan_keys(kPlans);
  const auto fresh = plan_keys(200'000, kPlans);
  PlanCache c(kPlans, 201'326'592, std::chrono::hours(1));
  for (const PlanCacheKey& k : keys) put_plan(c, k);
  size_t i = 0;
  for (auto _ : state) {
    put_plan(c, fresh[i]);
    i = (i + 1) % fresh.size();
  }
  // Filling stops exactly at capacity, so a count still at 20,000 with at least as many evictions
  // as iterations shows that the timed insertions did evict.
  check(c.stats().entry_count == kPlans && c.stats().evictions >= state.iterations(), "every insertion evicts one");
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselinePlanInsertEvicting(benchmark::State& state) {
  const auto keys = plan_keys(kPlans);
  const auto fresh = plan_keys(200'000, kPlans);
  PlainLru<PlanCacheKey, PlanValue, PlanHashOnly> c(kPlans);
  for (const PlanCacheKey& k : keys)
    c.put(k, {std::make_shared<const plan::LogicalPlan>(plan::LogicalNode()), std::make_shared<const plan::PhysicalPlan>(plan::PhysicalNode())});
  size_t i = 0;
  for (auto _ : state) {
    // Two new plans are allocated per insertion, to match the two that put_plan builds for the
    // other side.
    c.put(fresh[i], {std::make_shared<const plan::LogicalPlan>(plan::LogicalNode()),
                     std::make_shared<const plan::PhysicalPlan>(plan::PhysicalNode())});
    i = (i + 1) % fresh.size();
  }
  check(c.size() == kPlans, "baseline stays full");
  state.SetItemsProcessed(state.iterations());
}

// Benchmarks run in the order registered, so a cache and its baseline run next to each other; the
// hot lookup has no baseline of its own.
BENCHMARK(BM_ResultCacheGet);
BENCHMARK(BM_BaselineResultGet);
BENCHMARK(BM_ResultCacheGetHot);
BENCHMARK(BM_ResultCacheInsert);
BENCHMARK(BM_BaselineResultInsert);
BENCHMARK(BM_PlanCacheGet);
BENCHMARK(BM_BaselinePlanGet);
BENCHMARK(BM_PlanCacheInsertEvicting);
BENCHMARK(BM_BaselinePlanInsertEvicting);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
