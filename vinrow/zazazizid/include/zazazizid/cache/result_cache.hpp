#pragma once
// The two-level cache of whole query results. New results go to level 1 unless too large for it;
// entries pushed out of level 1 drop to level 2 while still worth serving; an entry served three
// times in all climbs back. Each level evicts its least recently used entry first, and a change of
// the graph removes every result made for an older graph version.
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zazazizid/cache/cache_config.hpp"
#include "zazazizid/executor/result.hpp"

namespace zazazizid::cache {

// One parameter value of a cached query; the variant index is what the key hash feeds.
struct CacheParameter {
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  std::variant<std::string, int64_t, double, bool, Null> v;

  static CacheParameter string(std::string s) { return {std::move(s)}; }
  static CacheParameter integer(int64_t i) { return {i}; }
  static CacheParameter float64(double d) { return {d}; }
  static CacheParameter boolean(bool b) { return {b}; }
  static CacheParameter null() { return {Null{}}; }
  // Same variant and payload; floats by their bit pattern.
  friend bool operator==(const CacheParameter& a, const CacheParameter& b);
};

struct QueryCacheKey : CacheKey {
  std::vector<CacheParameter> parameters;
  std::optional<std::string> user;
  uint64_t query_hash = 0;
  uint64_t graph_version = 0;

  std::string cache_key() const override;
  std::vector<std::string> tags() const override;
  friend bool operator==(const QueryCacheKey& a, const QueryCacheKey& b) {
    return a.query_hash == b.query_hash && a.graph_version == b.graph_version && a.user == b.user && a.parameters == b.parameters;
  }
};

// SipHash-1-3 with zero keys over the text (0xFF-terminated), the parameter count and each
// parameter; user and graph version are separate fields, not hashed.
QueryCacheKey create_query_cache_key(std::string_view query, std::vector<CacheParameter> parameters, uint64_t graph_version,
                                     std::optional<std::string> user);

struct QueryResultEntry : CacheValue {
  // Shared and never changed once cached, so moving an entry between levels or serving it copies
  // no rows.
  std::shared_ptr<const executor::QueryResult> result;
  CacheEntryMetadata metadata;  // ttl always absent
  Duration execution_time{0};
  uint64_t aux_value = 0;

  // 264 + 160 per row + the byte lengths of the variable names.
  uint64_t size_bytes() const override;
  // Not expired and holding at least one row.
  bool is_valid(TimePoint now) const override;
};

struct CacheStats {
  uint64_t l1_hits = 0;
  uint64_t l2_hits = 0;
  uint64_t misses = 0;
  uint64_t evictions = 0;
  uint64_t insertions = 0;
  uint64_t total_requests = 0;
  uint64_t memory_usage_bytes = 0;
  uint64_t total_time_saved_ms = 0;
  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

struct ResultCacheHit {
  QueryCacheKey key;
  TimePoint hit_at;
  Duration time_saved{0};
  CacheLevel level = CacheLevel::L1;
  std::shared_ptr<const executor::QueryResult> result;  // the cached result itself
};

// Hashes keys with SipHash-1-3 under random keys chosen per table.
struct QueryKeyHash {
  uint64_t k0, k1;
  QueryKeyHash();
  size_t operator()(const QueryCacheKey& k) const;
};

class ResultCache {
 public:
  ResultCache(uint64_t l1_max_entries, uint64_t l1_max_memory, uint64_t l2_max_entries, uint64_t l2_max_memory,
              EvictionPolicy eviction_policy, Clock clock = system_clock());

  std::optional<ResultCacheHit> get(const QueryCacheKey& key);
  void insert(QueryCacheKey key, executor::QueryResult result, Duration execution_time, uint64_t aux_value);
  // Removes every entry whose key's graph version is lower than `version`.
  void invalidate_by_graph_version(uint64_t version);
  // Empties both levels; the statistics stay.
  void clear();
  CacheStats stats() const;
  EvictionPolicy eviction_policy() const { return eviction_policy_; }

  // For checks: a level's keys from most to least recently used, and the problems found with the
  // level's bookkeeping (memory counter against entry sizes, keys against the recency order).
  std::vector<QueryCacheKey> keys(CacheLevel level) const;
  std::vector<std::string> check_invariants() const;

 private:
  // Recency order: a list of the level's keys, most recent at the front, each entry holding its
  // position, so that an access or an eviction costs constant time. Entries move between the
  // levels as whole map nodes, without copying key or entry.
  struct Slot {
    QueryResultEntry entry;
    uint64_t size = 0;  // the entry's estimate, computed once
    std::list<const QueryCacheKey*>::iterator pos;
  };
  using Map = std::unordered_map<QueryCacheKey, Slot, QueryKeyHash>;
  struct Level {
    CacheLevel id;
    uint64_t max_entries, max_memory;
    mutable std::mutex mu;  // the map, its recency order and its memory counter
    Map map;
    std::list<const QueryCacheKey*> lru;
    uint64_t memory = 0;
  };

  // Each runs under the level's lock (level 1's before level 2's).
  Map::node_type unlink(Level& level, Map::iterator it);
  void remove(Level& level, Map::iterator it) { unlink(level, it); }
  void store(Level& level, Map::node_type node, TimePoint now);
  std::optional<ResultCacheHit> serve(Level& level, const QueryCacheKey& key, TimePoint now, Map::node_type* promote);

  Level l1_, l2_;
  EvictionPolicy eviction_policy_;
  Clock clock_;
  mutable std::mutex stats_mu_;
  CacheStats stats_;
};

}  // namespace zazazizid::cache
