#pragma once
// The cache of evaluated subqueries (EXISTS, NOT EXISTS, IN, NOT IN, scalar, correlated) per set
// of outer-variable values, under the graph and schema versions they were computed under. Two
// small indexes list the keys stored per subquery hash for the EXISTS-style and scalar kinds.
//
// Key equality is an equivalence that agrees with the key hash: values of every kind compare
// structurally, numbers (also vector components) by bit pattern and fixed-offset date-times by
// instant and offset, exactly what the hash feeds. So every stored entry can be found, evicted
// and invalidated by its key, and the entry limit holds.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/ids.hpp"
#include "zazazizid/cache/cache_config.hpp"
#include "zazazizid/executor/result.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::cache {

enum class SubqueryType : uint8_t { Exists, NotExists, In, NotIn, Scalar, Correlated };
std::string_view subquery_type_name(SubqueryType t);

// Feeds a one-byte kind tag, then the value's content.
void hash_value(const Value& v, base::SipHash13& h);
// The key equivalence described above.
bool values_equal(const Value& a, const Value& b);

struct SubqueryCacheKey : CacheKey {
  std::vector<std::pair<std::string, Value>> outer_variables;
  uint64_t subquery_hash = 0;
  uint64_t graph_version = 0;
  uint64_t schema_version = 0;
  SubqueryType subquery_type = SubqueryType::Exists;

  std::string cache_key() const override;
  std::vector<std::string> tags() const override;
  // SipHash-1-3 under the given keys of the versions, the type and each outer variable.
  uint64_t hash_with(uint64_t k0, uint64_t k1) const;
  friend bool operator==(const SubqueryCacheKey& a, const SubqueryCacheKey& b);
};

// subquery_hash: SipHash-1-3 with zero keys of the text's bytes followed by 0xFF.
SubqueryCacheKey create_subquery_cache_key(std::string_view subquery, std::vector<std::pair<std::string, Value>> outer_variables,
                                           uint64_t graph_version, uint64_t schema_version, SubqueryType type);

struct SubqueryResult {
  using Rows = executor::QueryResult;
  std::variant<bool, std::optional<Value>, std::vector<Value>, Rows> v;

  static SubqueryResult boolean(bool b) { return {b}; }
  static SubqueryResult scalar(std::optional<Value> x) { return {std::move(x)}; }
  static SubqueryResult list(std::vector<Value> xs) { return {std::move(xs)}; }
  static SubqueryResult rows(Rows r) { return {std::move(r)}; }

  uint64_t size_bytes() const;
  bool contains_value(const Value& x) const;
  std::optional<Value> as_scalar() const;
};

struct SubqueryCacheEntry : CacheValue {
  CacheEntryMetadata metadata;
  Duration execution_time{0};
  TimePoint last_used;
  SubqueryResult result;
  uint64_t hit_count = 0;
  double cost_weight = 0;

  // 296 + the result's estimate.
  uint64_t size_bytes() const override { return 296 + result.size_bytes(); }
  bool is_valid(TimePoint now) const override { return !metadata.is_expired(now); }
};

struct SubqueryCacheStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t time_saved_ms = 0;
  uint64_t boolean_hits = 0;
  uint64_t scalar_hits = 0;
  uint64_t list_hits = 0;
  uint64_t rows_hits = 0;
  uint64_t entry_count = 0;
  uint64_t memory_usage_bytes = 0;
  uint64_t invalidations = 0;
  friend bool operator==(const SubqueryCacheStats&, const SubqueryCacheStats&) = default;
};

struct SubqueryKeyHash {
  uint64_t k0, k1;
  SubqueryKeyHash();
  size_t operator()(const SubqueryCacheKey& k) const { return k.hash_with(k0, k1); }
};

class SubqueryCache {
 public:
  using Index = std::unordered_map<uint64_t, std::vector<SubqueryCacheKey>>;

  SubqueryCache(uint64_t max_entries, uint64_t max_memory_bytes, Duration default_ttl, Clock clock = system_clock());

  std::optional<SubqueryResult> get(const SubqueryCacheKey& key);
  void insert(SubqueryCacheKey key, const SubqueryResult& result, Duration execution_time, double cost_weight);
  std::vector<std::pair<SubqueryCacheKey, bool>> find_boolean_matches(uint64_t subquery_hash) const;
  void invalidate_by_graph_version(uint64_t version);
  void invalidate_by_schema_version(uint64_t version);
  void clear();
  SubqueryCacheStats stats() const;

  uint64_t max_entries() const { return max_entries_; }
  uint64_t max_memory_bytes() const { return max_memory_; }
  Duration default_ttl() const { return ttl_; }
  // For checks: how many keys each index lists in all.
  size_t indexed_keys() const;

  // Appends the key to (or drops every equal key from) the index of its kind.
  static void update_indices(Index& boolean_index, Index& scalar_index, const SubqueryCacheKey& key, bool add);

 private:
  struct Slot {
    SubqueryCacheEntry entry;
    uint64_t seq;
  };
  using Map = std::unordered_map<SubqueryCacheKey, Slot, SubqueryKeyHash>;
  void remove(Map::iterator it, bool from_indexes);
  template <class Older>
  void invalidate(Older older);

  uint64_t max_entries_, max_memory_;
  Duration ttl_;
  Clock clock_;
  mutable std::mutex mu_;  // entries, indexes, memory counter and statistics
  Map map_;
  Index boolean_index_, scalar_index_;
  uint64_t memory_ = 0;
  uint64_t seq_ = 0;
  SubqueryCacheStats stats_;
};

}  // namespace zazazizid::cache
