#pragma once
// Told about every event that may make cached data stale (data change, schema change, tags,
// memory pressure): reports how many registered entries depend on the changed item under the
// strategy in force, keeps a bounded history and counts what it has seen. The caches themselves
// are purged by the cache manager through their version-based invalidation.
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zazazizid/cache/cache_config.hpp"

namespace zazazizid::cache::invalidation {

// The running strategy. Only its name reaches results; the payloads are carried.
struct InvalidationStrategy {
  struct Manual {};
  struct TTL {
    Duration first, second;
  };
  struct TagBased {
    std::set<std::string> tags;
    Duration window;
  };
  struct Versioned {
    bool first, second;
  };
  struct WriteThrough {};
  struct DependencyBased {
    uint64_t figure;
    bool flag;
  };
  std::variant<Manual, TTL, TagBased, Versioned, WriteThrough, DependencyBased> v;
  std::string_view name() const;
};

enum class SchemaChangeType : uint8_t {
  TableCreated,
  TableDropped,
  ColumnAdded,
  ColumnDropped,
  ColumnModified,
  ConstraintAdded,
  ConstraintDropped
};

struct InvalidationEvent {
  struct DataChanged {
    std::string table;
    std::vector<std::string> affected_items;
    uint64_t figure = 0;
  };
  struct SchemaChanged {
    std::string schema;
    SchemaChangeType change_type = SchemaChangeType::ColumnModified;
  };
  struct TagsInvalidated {
    std::vector<std::string> tags;
    std::string reason;
  };
  struct MemoryPressure {
    uint64_t first_figure = 0, second_figure = 0;
  };
  std::variant<DataChanged, SchemaChanged, TagsInvalidated, MemoryPressure> v;
};

struct CacheDependency {
  enum class Kind : uint8_t { Table, Schema, Index, Query, Expression };
  Kind kind = Kind::Table;
  std::string name;         // all kinds but Expression
  uint64_t expression = 0;  // Expression
  // "table:{}", "schema:{}", "index:{}", "query:{}", "expr:{}".
  std::string key_text() const;
};

struct InvalidationResult {
  std::string strategy;
  Duration duration{0};
  uint64_t entries_invalidated = 0;
};

struct InvalidationStats {
  uint64_t events_processed = 0;
  uint64_t entries_invalidated = 0;
};

struct HistoryRecord {
  InvalidationEvent event;
  InvalidationResult result;
  TimePoint at;
};

class InvalidationManager {
 public:
  InvalidationManager(InvalidationStrategy strategy, uint64_t max_history, Clock clock = system_clock());

  InvalidationResult handle_event(InvalidationEvent event);
  std::set<std::string> find_dependent_entries(const CacheDependency& dependency) const;
  // Records what a cached entry (by its key text) depends on, in both directions; and forgets it.
  void register_dependencies(const std::string& cache_key, const std::vector<CacheDependency>& dependencies);
  void remove_entry(const std::string& cache_key);

  std::vector<HistoryRecord> history() const;
  InvalidationStats stats() const;
  const InvalidationStrategy& strategy() const { return strategy_; }

 private:
  uint64_t max_history_;
  Clock clock_;
  InvalidationStrategy strategy_;
  mutable std::shared_mutex deps_mu_;  // both dependency maps
  std::unordered_map<std::string, std::set<std::string>> entry_dependencies_;
  std::unordered_map<std::string, std::set<std::string>> dependent_entries_;
  mutable std::mutex history_mu_;
  std::deque<HistoryRecord> history_;
  mutable std::mutex stats_mu_;
  InvalidationStats stats_;
};

}  // namespace zazazizid::cache::invalidation
