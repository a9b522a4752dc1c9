/*
 * Caches query results in two levels, each with its own map, recency list, memory counter and
 * mutex. New results enter level 1, or level 2 if they exceed level 1's whole budget; level 1
 * demotes its least recently used entries, and repeated hits in level 2 bring an entry back.
 * Entries travel between the levels as map nodes, without copying the result. Locks are taken in
 * the order level 1, level 2, statistics, and code that needs several must keep to it.
 */
#include "zazazizid/cache/result_cache.hpp"

#include <bit>
#include <cstring>
#include <fmt/core.h>

#include "hashing.hpp"

namespace zazazizid::cache {

bool operator==(const CacheParameter& a, const CacheParameter& b) {
  // Must come first, since std::get below throws if the other side holds a different type.
  if (a.v.index() != b.v.index()) return false;
  // Compares bits, in line with how the query hash is fed: a NaN equals the same NaN and can be
  // found again, while 0.0 and -0.0 are different parameters.
  if (const auto* d = std::get_if<double>(&a.v)) return std::bit_cast<uint64_t>(*d) == std::bit_cast<uint64_t>(std::get<double>(b.v));
  return a.v == b.v;
}

std::string QueryCacheKey::cache_key() const {
  return fmt::format("query:{}:{}:{}", query_hash, graph_version, user ? *user : std::string("default"));
}

std::vector<std::string> QueryCacheKey::tags() const {
  std::vector<std::string> t{fmt::format("graph_version:{}", graph_version), fmt::format("query_hash:{}", query_hash)};
  if (user) t.push_back("user:" + *user);
  return t;
}

using detail::feed_text;
using detail::feed_u64;
using detail::random_u64;

QueryCacheKey create_query_cache_key(std::string_view query, std::vector<CacheParameter> parameters, uint64_t graph_version,
                                     std::optional<std::string> user) {
  base::SipHash13 h;
  feed_text(h, query);
  feed_u64(h, parameters.size());
  for (const CacheParameter& p : parameters) {
    // The type index goes in before the value, because the bytes alone are ambiguous: the double
    // 1.0 and the integer 4607182418800017408 have the same 64 bits. For types not named below,
    // the index is all that is fed.
    feed_u64(h, p.v.index());
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string>) feed_text(h, x);
          else if constexpr (std::is_same_v<T, int64_t>) feed_u64(h, static_cast<uint64_t>(x));
          else if constexpr (std::is_same_v<T, double>) feed_u64(h, std::bit_cast<uint64_t>(x));
          else if constexpr (std::is_same_v<T, bool>) h.update_byte(x ? 1 : 0);
        },
        p.v);
  }
  QueryCacheKey k;
  k.parameters = std::move(parameters);
  k.user = std::move(user);
  k.query_hash = h.finish();
  k.graph_version = graph_version;
  return k;
}

// An estimate, not a measurement. Ten rows with variables named a and bc count 264 + 1600 + 3 =
// 1867 bytes.
uint64_t QueryResultEntry::size_bytes() const {
  uint64_t n = 264;
  if (!result) return n;
  n += 160 * static_cast<uint64_t>(result->rows.size());
  for (const std::string& v : result->variables) n += v.size();
  return n;
}

bool QueryResultEntry::is_valid(TimePoint now) const {
  // A result without rows is never served: a lookup that finds one drops it and goes on as if it
  // were absent.
  return !metadata.is_expired(now) && result && !result->rows.empty();
}

QueryKeyHash::QueryKeyHash() : k0(random_u64()), k1(random_u64()) {}

size_t QueryKeyHash::operator()(const QueryCacheKey& k) const {
  // The query hash already covers the text and the parameters; equal keys agree on these fields.
  base::SipHash13 h(k0, k1);
  feed_u64(h, k.query_hash);
  feed_u64(h, k.graph_version);
  if (k.user) feed_text(h, *k.user);
  return h.finish();
}

ResultCache::ResultCache(uint64_t l1_max_entries, uint64_t l1_max_memory, uint64_t l2_max_entries, uint64_t l2_max_memory,
                         EvictionPolicy eviction_policy, Clock clock)
    : l1_{CacheLevel::L1, l1_max_entries, l1_max_memory, {}, {}, {}, 0},
      l2_{CacheLevel::L2, l2_max_entries, l2_max_memory, {}, {}, {}, 0},
      eviction_policy_(eviction_policy),
      clock_(std::move(clock)) {}

// Takes an entry out of a level but keeps it alive in the returned node, so the caller can link it
// elsewhere or let it be destroyed. The caller holds the level's lock.
ResultCache::Map::node_type ResultCache::unlink(Level& level, Map::iterator it) {
  level.memory = level.memory > it->second.size ? level.memory - it->second.size : 0;
  level.lru.erase(it->second.pos);
  return level.map.extract(it);
}

// Makes room for the node's entry (level 1 demotes what is still worth serving), then links it at
// the front; an entry held under the same key is replaced.
void ResultCache::store(Level& level, Map::node_type node, TimePoint now) {
  Slot& slot = node.mapped();
  slot.entry.metadata.level = level.id;
  const uint64_t size = slot.size;
  // An entry larger than the whole budget empties the level and is stored anyway, because the loop
  // ends once the list is empty.
  while (!level.lru.empty() && (level.memory + size > level.max_memory || level.map.size() >= level.max_entries)) {
    Map::node_type victim = unlink(level, level.map.find(*level.lru.back()));
    {
      std::lock_guard s(stats_mu_);
      ++stats_.evictions;
    }
    // Requires that the caller of a level 1 store does not hold level 2's lock, which is taken
    // here. The nested call goes one step deep, as victims of level 2 are simply destroyed.
    if (level.id == CacheLevel::L1 && victim.mapped().entry.is_valid(now)) {
      std::lock_guard g(l2_.mu);
      store(l2_, std::move(victim), now);
    }
  }
  if (auto old = level.map.find(node.key()); old != level.map.end()) unlink(level, old);
  // The list stores a pointer to the key inside the map node, so the node must be linked first.
  // That address holds until the entry is destroyed.
  auto it = level.map.insert(std::move(node)).position;
  level.lru.push_front(&it->first);
  it->second.pos = level.lru.begin();
  level.memory += size;
}

// Serves a valid entry (and, from level 2, unlinks it for promotion once it has been served three
// times) or drops an invalid one.
std::optional<ResultCacheHit> ResultCache::serve(Level& level, const QueryCacheKey& key, TimePoint now, Map::node_type* promote) {
  auto it = level.map.find(key);
  if (it == level.map.end()) return std::nullopt;
  QueryResultEntry& e = it->second.entry;
  if (!e.is_valid(now)) {
    remove(level, it);
    return std::nullopt;
  }
  e.metadata.update_access(now);
  // Splicing moves the list node itself, so the position saved in the slot remains correct.
  level.lru.splice(level.lru.begin(), level.lru, it->second.pos);
  {
    std::lock_guard s(stats_mu_);
    // Only a hit is counted here; get counts the miss after both levels have failed, so a lookup
    // that falls through to level 2 is still one request.
    ++stats_.total_requests;
    (level.id == CacheLevel::L1 ? stats_.l1_hits : stats_.l2_hits) += 1;
    stats_.total_time_saved_ms += whole_millis(e.execution_time);
  }
  // Built before a possible unlink, and it shares the result, so the caller can use it after the
  // entry is evicted. A promoted entry is still reported as a level 2 hit.
  ResultCacheHit hit{key, now, e.execution_time, level.id, e.result};
  // The access count travels with the node, so an entry already served three times in level 1 is
  // promoted on its first hit after demotion.
  if (promote && e.metadata.access_count > 2) *promote = unlink(level, it);
  return hit;
}

std::optional<ResultCacheHit> ResultCache::get(const QueryCacheKey& key) {
  const TimePoint now = clock_();
  {
    std::lock_guard g(l1_.mu);
    // Level 1 passes no place for promotion, since there is no higher level to move to.
    if (auto hit = serve(l1_, key, now, nullptr)) return hit;
  }
  Map::node_type promote;
  std::optional<ResultCacheHit> hit;
  {
    std::lock_guard g(l2_.mu);
    hit = serve(l2_, key, now, &promote);
  }
  if (promote) {
    // Every level-2 lock is released before storing into level 1, which may demote into level 2.
    std::lock_guard g(l1_.mu);
    // A result inserted under the key meanwhile is newer than the promoted one; it stays alone.
    bool newer = false;
    {
      std::lock_guard g2(l2_.mu);
      newer = l2_.map.contains(promote.key());
    }
    if (!newer) store(l1_, std::move(promote), now);
  }
  if (hit) return hit;
  std::lock_guard s(stats_mu_);
  ++stats_.total_requests;
  ++stats_.misses;
  return std::nullopt;
}

void ResultCache::insert(QueryCacheKey key, executor::QueryResult result, Duration execution_time, uint64_t aux_value) {
  const TimePoint now = clock_();
  // Built in a map of its own so that it can be linked into either level as a node.
  Map scratch;
  Slot& slot = scratch.try_emplace(std::move(key)).first->second;
  slot.entry.result = std::make_shared<const executor::QueryResult>(std::move(result));
  slot.entry.metadata = CacheEntryMetadata::make(0, CacheLevel::L1, now);
  slot.entry.execution_time = execution_time;
  slot.entry.aux_value = aux_value;
  slot.size = slot.entry.size_bytes();
  // Worked out while the slot is still at hand, before the node is taken from the scratch map.
  const bool too_large = slot.size > l1_.max_memory;
  Map::node_type node = scratch.extract(scratch.begin());
  {
    // A new result replaces any held under the same key in either level, so a key is never in
    // both levels at once.
    std::lock_guard g1(l1_.mu);
    if (auto it = l1_.map.find(node.key()); it != l1_.map.end()) remove(l1_, it);
    std::unique_lock g2(l2_.mu);
    if (auto it = l2_.map.find(node.key()); it != l2_.map.end()) remove(l2_, it);
    if (too_large) {
      // The level 2 lock is still held, as storing into that level requires.
      store(l2_, std::move(node), now);
    } else {
      // Storing into level 1 may demote into level 2 and lock it again, so holding on here would
      // deadlock the thread with itself.
      g2.unlock();
      store(l1_, std::move(node), now);
    }
  }
  std::lock_guard s(stats_mu_);
  ++stats_.insertions;
}

// Drops entries strictly older than the given version: with 5, those of version 4 go and those of
// 5 stay. The levels are locked one at a time.
void ResultCache::invalidate_by_graph_version(uint64_t version) {
  for (Level* level : {&l1_, &l2_}) {
    std::lock_guard g(level->mu);
    for (auto it = level->map.begin(); it != level->map.end();) {
      auto next = std::next(it);
      if (it->first.graph_version < version) remove(*level, it);
      it = next;
    }
  }
}

void ResultCache::clear() {
  for (Level* level : {&l1_, &l2_}) {
    std::lock_guard g(level->mu);
    level->map.clear();
    level->lru.clear();
    level->memory = 0;
  }
}

CacheStats ResultCache::stats() const {
  uint64_t memory = 0;
  for (const Level* level : {&l1_, &l2_}) {
    // Released before the statistics lock is taken below, because serve and store take the two in
    // the order level, then statistics.
    std::lock_guard g(level->mu);
    memory += level->memory;
  }
  std::lock_guard s(stats_mu_);
  CacheStats c = stats_;
  c.memory_usage_bytes = memory;
  return c;
}

// Lists the keys from most to least recently used, so the last one is the next to be evicted.
std::vector<QueryCacheKey> ResultCache::keys(CacheLevel id) const {
  const Level& level = id == CacheLevel::L1 ? l1_ : l2_;
  std::lock_guard g(level.mu);
  std::vector<QueryCacheKey> out;
  for (const QueryCacheKey* k : level.lru) out.push_back(*k);
  return out;
}

// Recomputes what the other methods keep up step by step and returns one message for each
// mismatch; an empty list means the levels agree. Both locks are held throughout so that no entry
// can move between levels during the check.
std::vector<std::string> ResultCache::check_invariants() const {
  std::vector<std::string> problems;
  std::lock_guard g1(l1_.mu);
  std::lock_guard g2(l2_.mu);
  for (const Level* level : {&l1_, &l2_}) {
    const char* name = level->id == CacheLevel::L1 ? "L1" : "L2";
    uint64_t sum = 0;
    for (const auto& [k, slot] : level->map) {
      sum += slot.entry.size_bytes();
      if (slot.size != slot.entry.size_bytes()) problems.push_back(fmt::format("{}: {} has a stale size", name, k.cache_key()));
      // Compares addresses, not key contents: the list position must point at this very map node.
      if (*slot.pos != &k) problems.push_back(fmt::format("{}: {} is not tracked at its own position", name, k.cache_key()));
      if (slot.entry.metadata.level != level->id) problems.push_back(fmt::format("{}: {} carries the wrong level", name, k.cache_key()));
      const Level& other = level->id == CacheLevel::L1 ? l2_ : l1_;
      if (other.map.contains(k)) problems.push_back(fmt::format("{}: {} is held by both levels", name, k.cache_key()));
    }
    if (sum != level->memory) problems.push_back(fmt::format("{}: memory counter {} but entries sum to {}", name, level->memory, sum));
    if (level->lru.size() != level->map.size())
      problems.push_back(fmt::format("{}: {} tracked keys for {} entries", name, level->lru.size(), level->map.size()));
  }
  return problems;
}

}  // namespace zazazizid::cache
