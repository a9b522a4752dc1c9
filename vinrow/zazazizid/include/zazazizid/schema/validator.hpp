#pragma once
// Checks of data and indexes against the graph type bound to a graph: the node check, the insert
// check with its enforcement mode, and the index definition checks.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/executor/error.hpp"
#include "zazazizid/schema/types.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::catalog {
class CatalogManager;
class SharedCatalogManager;
}  // namespace zazazizid::catalog

namespace zazazizid::schema {

using catalog::Json;

struct ValidationError {
  enum class Kind : uint8_t { UnknownLabel, UnknownProperty, MissingRequiredProperty, InvalidPropertyType, ConstraintViolation, NoGraphType, CatalogError, InvalidValue };
  Kind kind = Kind::UnknownLabel;
  std::string a, b, c;  // the variant's texts in order
  std::string display() const;
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

struct SchemaError {
  enum class Kind : uint8_t { ValidationError, SchemaNotFound, SchemaAlreadyExists, InvalidSchema, VersionConflict, CatalogError, IoError, SerializationError };
  Kind kind = Kind::InvalidSchema;
  std::string text;
  std::optional<ValidationError> validation;  // ValidationError only
  std::string display() const;
};

struct SchemaValidator {
  // The first problem of a node (label, properties) against a definition, or nothing.
  static std::optional<ValidationError> validate_node_with_type(const GraphTypeDefinition& type, std::string_view label,
                                                                const std::map<std::string, Json>& properties);
};

// The graph type bound to a graph path ("/{schema}/{graph}"): its record in "graph_metadata", then
// the definition in "graph_type". Any failure gives none.
std::optional<GraphTypeDefinition> graph_type_of(const catalog::CatalogManager& catalogs, std::string_view graph_path);

// A storage value as the JSON the node check reads: whole numbers as integers, date-times as
// RFC 3339 texts, lists as arrays.
Json value_to_json(const Value& v);

enum class EnforcementMode : uint8_t { Strict, Advisory, Disabled };
// "strict" and "disabled" by name; everything else is advisory.
EnforcementMode enforcement_mode_from(std::string_view text);

class RuntimeValidator {
 public:
  RuntimeValidator(std::shared_ptr<catalog::SharedCatalogManager> catalogs, bool enabled, EnforcementMode mode)
      : catalogs_(std::move(catalogs)), enabled_(enabled), mode_(mode) {}

  std::expected<void, executor::ExecutionError> validate_insert(std::string_view graph_path, std::string_view label,
                                                                const std::map<std::string, Json>& properties);
  std::expected<void, executor::ExecutionError> validate_insert(std::string_view graph_path, std::string_view label,
                                                                const std::map<std::string, Value>& properties);

 private:
  struct Cached {
    uint64_t generation = 0;
    std::shared_ptr<const GraphTypeDefinition> type;  // null: the graph has none
  };
  // The graph's type, parsed once per catalog generation.
  std::shared_ptr<const GraphTypeDefinition> lookup(std::string_view graph_path);

  std::shared_ptr<catalog::SharedCatalogManager> catalogs_;
  bool enabled_;
  EnforcementMode mode_;
  std::mutex mu_;
  std::map<std::string, Cached, std::less<>> cache_;
};

struct IndexSchemaValidator {
  static std::optional<GraphTypeDefinition> get_graph_type(const catalog::CatalogManager& catalogs, std::string_view graph_path) {
    return graph_type_of(catalogs, graph_path);
  }
  static std::expected<void, executor::ExecutionError> validate_index_creation(const catalog::CatalogManager& catalogs, std::string_view graph_path,
                                                                               std::string_view label, const std::vector<std::string>& properties);
  static std::expected<void, executor::ExecutionError> validate_index_rebuild(const catalog::CatalogManager& catalogs, std::string_view graph_path,
                                                                              std::string_view index_name);
};

}  // namespace zazazizid::schema
