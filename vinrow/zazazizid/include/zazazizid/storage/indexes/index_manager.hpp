#pragma once
// The registry of secondary index names that definition statements create, with the label and
// property each one covers. It builds no index structure: the query executor reads an index it
// may use from the graph it queries, by that label and property.
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zazazizid/storage/persistent/driver.hpp"
#include "zazazizid/storage/types.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::storage::indexes {

enum class GraphIndexType { AdjacencyList, PathIndex, ReachabilityIndex, PatternIndex };
enum class Direction { Outgoing, Incoming, Both };

struct IndexType {
  GraphIndexType graph;
  std::string debug() const;
};

struct PartitionStrategy {
  enum class Kind { Geographic, Hash, Range };
  Kind kind = Kind::Hash;
  uint32_t partitions = 1;
};

struct IndexConfig {
  std::map<std::string, Value> parameters;
  std::optional<PartitionStrategy> partition_strategy;
  std::optional<uint64_t> max_memory_bytes;
  uint64_t refresh_interval = 1;
  uint64_t maintenance_interval_seconds = 3600;
  bool auto_optimize = false;

  static IndexConfig with_parameters(std::map<std::string, Value> parameters);
  const Value* get_parameter(std::string_view name) const;
  // A Number truncated toward zero, saturating at the 64-bit ends; NaN gives 0.
  std::optional<int64_t> get_int_parameter(std::string_view name) const;
  std::optional<double> get_float_parameter(std::string_view name) const;
  std::optional<std::string_view> get_string_parameter(std::string_view name) const;
};

struct IndexStatistics {
  uint64_t entries = 0;
  uint64_t lookups = 0;
  uint64_t updates = 0;
  uint64_t size_bytes = 0;
  Instant last_updated = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
};

class IndexError {
 public:
  enum class Kind {
    AlreadyExists, NotFound, InvalidConfiguration, DimensionMismatch, SerializationError, StorageError, StorageDriverError,
    IoError, QueryError, NotReady, UnsupportedOperation, MaintenanceError, ConcurrentModification, CorruptionError
  };
  IndexError(Kind k, std::string text = {}) : kind_(k), text_(std::move(text)) {}
  static IndexError dimension_mismatch(uint64_t expected, uint64_t got);
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
  std::string text_;
  uint64_t expected_ = 0, got_ = 0;
};

struct SearchHit {
  std::string id;
  double score = 0;
};

class IndexManager {
 public:
  IndexManager();
  // Asynchronous in form elsewhere; these complete at once.
  std::expected<void, IndexError> create_index(std::string name, IndexType type, IndexConfig config);
  std::expected<void, IndexError> delete_index(std::string_view name);
  bool index_exists(std::string_view name) const;
  std::vector<std::string> list_indexes() const;
  // Whether an index covers the property on nodes of the label (its "__label__" and "__property__"
  // parameters at creation).
  bool covers(std::string_view label, std::string_view property) const;
  // Text search is declared but not supported: a warning and no hits.
  std::expected<std::vector<SearchHit>, IndexError> search_index_sync(std::string_view name, std::string_view query, size_t limit) const;
  std::expected<void, IndexError> reindex_text_index(std::string_view name) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace zazazizid::storage::indexes
