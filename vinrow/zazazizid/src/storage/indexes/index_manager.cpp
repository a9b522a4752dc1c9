/*
 * Keeps a registry of index names in memory and notes which label and property pair an index was
 * created for; no index data is built here. Creation reads that pair from the config through the
 * typed parameter getters, and covers later answers from it. Registry methods work on one shared
 * state, with changes under an exclusive lock and lookups under a shared one. Failures come back
 * as IndexError values, which can be rendered as a message or in a debug form.
 */
#include "zazazizid/storage/indexes/index_manager.hpp"

#include <cmath>
#include <fmt/core.h>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/log.hpp"

namespace zazazizid::storage::indexes {

namespace {
constexpr std::string_view kTarget = "vinrow::zazazizid::storage::indexes::manager";
}

std::string IndexType::debug() const {
  // Indexed by the enum's numeric value, so the order here must follow the enumerators: value 1
  // gives "Graph(PathIndex)".
  static constexpr const char* names[] = {"AdjacencyList", "PathIndex", "ReachabilityIndex", "PatternIndex"};
  return std::string("Graph(") + names[static_cast<int>(graph)] + ")";
}

IndexConfig IndexConfig::with_parameters(std::map<std::string, Value> parameters) {
  IndexConfig c;
  c.parameters = std::move(parameters);
  return c;
}

const Value* IndexConfig::get_parameter(std::string_view name) const {
  auto it = parameters.find(std::string(name));
  return it == parameters.end() ? nullptr : &it->second;
}

// An absent parameter and one of another kind both give nullopt, so callers can't tell them apart.
// Numbers are stored as doubles and truncated toward zero: 2.9 becomes 2 and -2.9 becomes -2.
std::optional<int64_t> IndexConfig::get_int_parameter(std::string_view name) const {
  const Value* v = get_parameter(name);
  if (!v || v->kind() != Value::Kind::Number) return std::nullopt;
  const double d = v->as_number();
  if (std::isnan(d)) return 0;
  // The literal rounds up to 2^63 as a double, one past the int64 maximum, hence >= rather than >.
  // The checks for NaN and both bounds must come before the cast, which is undefined for values
  // that don't fit. Infinities are clamped here too.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::optional<double> IndexConfig::get_float_parameter(std::string_view name) const {
  const Value* v = get_parameter(name);
  if (!v || v->kind() != Value::Kind::Number) return std::nullopt;
  return v->as_number();
}

std::optional<std::string_view> IndexConfig::get_string_parameter(std::string_view name) const {
  const Value* v = get_parameter(name);
  if (!v || v->kind() != Value::Kind::String) return std::nullopt;
  return std::string_view(v->as_string());
}

// Fills the two numbers instead of the text; display and debug read them for this kind only.
IndexError IndexError::dimension_mismatch(uint64_t expected, uint64_t got) {
  IndexError e(Kind::DimensionMismatch);
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

std::string IndexError::display() const {
  switch (kind_) {
    case Kind::AlreadyExists: return "Index '" + text_ + "' already exists";
    case Kind::NotFound: return "Index '" + text_ + "' not found";
    case Kind::InvalidConfiguration: return "Invalid index configuration: " + text_;
    case Kind::DimensionMismatch: return fmt::format("Dimension mismatch: expected {}, got {}", expected_, got_);
    case Kind::SerializationError: return "Serialization error: " + text_;
    case Kind::StorageError: return "Storage error: " + text_;
    case Kind::StorageDriverError: return "Storage driver error: " + text_;
    case Kind::IoError: return "IO error: " + text_;
    case Kind::QueryError: return "Query error: " + text_;
    case Kind::NotReady: return "Index is not ready for operations";
    case Kind::UnsupportedOperation: return "Operation not supported by this index type";
    case Kind::MaintenanceError: return "Index maintenance failed: " + text_;
    case Kind::ConcurrentModification: return "Concurrent modification error";
    case Kind::CorruptionError: return "Index corruption detected: " + text_;
  }
  return text_;
}

std::string IndexError::debug() const {
  // Looked up by the kind's numeric value, so a new kind needs its entry at the matching position.
  static constexpr const char* names[] = {"AlreadyExists", "NotFound", "InvalidConfiguration", "DimensionMismatch", "SerializationError",
                                          "StorageError", "StorageDriverError", "IoError", "QueryError", "NotReady",
                                          "UnsupportedOperation", "MaintenanceError", "ConcurrentModification", "CorruptionError"};
  const std::string name = names[static_cast<int>(kind_)];
  switch (kind_) {
    case Kind::NotReady:
    case Kind::UnsupportedOperation:
    case Kind::ConcurrentModification: return name;
    // Doubled braces are fmt escapes for literal ones: 3 and 4 give "DimensionMismatch { expected:
    // 3, got: 4 }".
    case Kind::DimensionMismatch: return fmt::format("DimensionMismatch {{ expected: {}, got: {} }}", expected_, got_);
    default: return name + "(\"" + text_ + "\")";
  }
}

struct IndexManager::State {
  // Guards both containers below. Each name in covered is also in names, so the two must change
  // under the same exclusive lock.
  mutable std::shared_mutex mu;
  std::unordered_set<std::string> names;
  // name -> (label, property), for the indexes created with both.
  std::unordered_map<std::string, std::pair<std::string, std::string>> covered;
};

IndexManager::IndexManager() : s_(std::make_shared<State>()) {}

// The index type is ignored. An index lacking either string parameter is still registered, but
// covers never reports it.
std::expected<void, IndexError> IndexManager::create_index(std::string name, IndexType, IndexConfig config) {
  base::log::info(kTarget, "Creating index '{}'", name);
  std::unique_lock l(s_->mu);
  // Checked before anything is written, so a duplicate name leaves the existing entry and its pair
  // untouched.
  if (s_->names.count(name)) return std::unexpected(IndexError(IndexError::Kind::AlreadyExists, name));
  const auto label = config.get_string_parameter("__label__");
  const auto property = config.get_string_parameter("__property__");
  // Stores its own strings, since config is gone once the call returns.
  if (label && property) s_->covered.insert_or_assign(name, std::pair{std::string(*label), std::string(*property)});
  s_->names.insert(name);
  base::log::debug(kTarget, "Index '{}' created successfully", name);
  return {};
}

std::expected<void, IndexError> IndexManager::delete_index(std::string_view name) {
  base::log::info(kTarget, "Deleting index '{}'", name);
  std::unique_lock l(s_->mu);
  // The erase count doubles as the existence test, all under one lock.
  if (s_->names.erase(std::string(name)) == 0) return std::unexpected(IndexError(IndexError::Kind::NotFound, std::string(name)));
  s_->covered.erase(std::string(name));
  base::log::debug(kTarget, "Index '{}' deleted successfully", name);
  return {};
}

bool IndexManager::index_exists(std::string_view name) const {
  std::shared_lock l(s_->mu);
  return s_->names.count(std::string(name)) > 0;
}

std::vector<std::string> IndexManager::list_indexes() const {
  std::shared_lock l(s_->mu);
  // Copies the names out under the lock, in no particular order.
  return {s_->names.begin(), s_->names.end()};
}

// Scans all recorded pairs for an exact match on both parts. Several indexes may share a pair, so
// deleting one of them leaves it covered.
bool IndexManager::covers(std::string_view label, std::string_view property) const {
  std::shared_lock l(s_->mu);
  for (const auto& [name, lp] : s_->covered)
    if (lp.first == label && lp.second == property) return true;
  return false;
}

// Reports success with no hits, even for an unknown index name, so an empty result doesn't show
// that the index exists.
std::expected<std::vector<SearchHit>, IndexError> IndexManager::search_index_sync(std::string_view, std::string_view, size_t) const {
  base::log::warn(kTarget, "Text search not supported in ZazazIzid");
  return std::vector<SearchHit>{};
}

// Succeeds without doing anything; only the warning is logged.
std::expected<void, IndexError> IndexManager::reindex_text_index(std::string_view) const {
  base::log::warn(kTarget, "Text index reindexing not supported in ZazazIzid");
  return {};
}

}  // namespace zazazizid::storage::indexes
