#pragma once
// The records of a graph type: property data types and constraints, property, node, edge and graph
// type definitions, versions, and the records of a change to a graph type. All are plain values
// with one JSON form (field names as keys in declaration order, enumerations tagged externally).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::ast {
struct TypeSpec;
}

namespace zazazizid::schema {

using Json = nlohmann::ordered_json;
using base::json::ReadResult;

// ---- Property data types and constraints ----

struct DataType {
  enum class Kind : uint8_t {
    String, Integer, BigInt, Float, Double, Boolean, Date, Time, DateTime, Timestamp, Duration,
    UUID, Text, Json, Bytes, Array, Map, Set, List, Vector, Enum, Reference,
  };
  Kind kind = Kind::String;
  std::vector<DataType> elements;     // Array, Set, List: the element type; Map: key then value type
  uint64_t dimension = 0;             // Vector
  std::vector<std::string> members;   // Enum
  std::string reference;              // Reference: the referenced type's name

  static DataType of(Kind k) { return DataType{k}; }
  static DataType array(DataType e) { return DataType{Kind::Array, {std::move(e)}}; }
  static DataType set(DataType e) { return DataType{Kind::Set, {std::move(e)}}; }
  static DataType list(DataType e) { return DataType{Kind::List, {std::move(e)}}; }
  static DataType map(DataType k, DataType v) { return DataType{Kind::Map, {std::move(k), std::move(v)}}; }
  static DataType vector(uint64_t dim) { return DataType{Kind::Vector, {}, dim}; }
  static DataType enumeration(std::vector<std::string> m) { return DataType{Kind::Enum, {}, 0, std::move(m)}; }
  static DataType reference_to(std::string name) { return DataType{Kind::Reference, {}, 0, {}, std::move(name)}; }

  // The type a property declared in CREATE GRAPH TYPE gets; the type's parameters are dropped.
  static DataType from_type_spec(const ast::TypeSpec& declared);
  // Whether a property value conforms to this type.
  bool accepts(const Json& value) const;
  // Integer, Array(Integer), Map(String, Integer), Vector(128), Enum(["a", "b"]), Reference("T").
  std::string display() const;
  static std::string_view kind_name(Kind k);

  Json to_json() const;
  static ReadResult<DataType> read(const base::json::Node& n);
  friend bool operator==(const DataType&, const DataType&) = default;
};

enum class ForeignKeyAction : uint8_t { Cascade, SetNull, SetDefault, Restrict, NoAction };
std::string_view to_string(ForeignKeyAction a);

struct Constraint {
  enum class Kind : uint8_t { NotNull, Unique, PrimaryKey, ForeignKey, Check, MinLength, MaxLength, MinValue, MaxValue, Pattern, In };
  Kind kind = Kind::NotNull;
  std::string text;                       // ForeignKey: references; Check: expression; Pattern: the pattern
  ForeignKeyAction on_delete = ForeignKeyAction::NoAction;  // ForeignKey
  uint64_t length = 0;                    // MinLength, MaxLength
  double value = 0;                       // MinValue, MaxValue
  std::vector<Json> values;               // In

  static std::string_view kind_name(Kind k);
  Json to_json() const;
  static ReadResult<Constraint> read(const base::json::Node& n);
  friend bool operator==(const Constraint&, const Constraint&) = default;
};

struct PropertyDefinition {
  std::string name;
  DataType data_type;
  bool required = false;
  bool unique = false;
  std::optional<Json> default_value;
  std::optional<std::string> description;
  bool deprecated = false;
  std::optional<std::string> deprecation_message;
  std::optional<std::string> validation_pattern;
  std::vector<Constraint> constraints;

  // A declared property as CREATE GRAPH TYPE makes it: nothing set but the name and type.
  static PropertyDefinition declared(std::string name, DataType type);
  Json to_json() const;
  static ReadResult<PropertyDefinition> read(const base::json::Node& n);
  friend bool operator==(const PropertyDefinition&, const PropertyDefinition&) = default;
};

// ---- Node, edge and graph type definitions ----

struct GraphTypeVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  std::optional<std::string> pre_release;
  std::optional<std::string> build_metadata;

  // "1.2.3", then "-{pre_release}" and "+{build_metadata}" when present (even when empty).
  std::string to_string() const;
  Json to_json() const;
  static ReadResult<GraphTypeVersion> read(const base::json::Node& n);
  friend bool operator==(const GraphTypeVersion&, const GraphTypeVersion&) = default;
};

struct EdgeCardinality {
  std::optional<uint32_t> from_min, from_max, to_min, to_max;
  Json to_json() const;
  static ReadResult<EdgeCardinality> read(const base::json::Node& n);
  friend bool operator==(const EdgeCardinality&, const EdgeCardinality&) = default;
};

struct NodeTypeDefinition {
  std::string label;
  std::vector<PropertyDefinition> properties;
  std::vector<Constraint> constraints;
  std::optional<std::string> description;
  bool is_abstract = false;
  std::optional<std::string> extends;

  // The first property of that name.
  const PropertyDefinition* find_property(std::string_view name) const;
  Json to_json() const;
  static ReadResult<NodeTypeDefinition> read(const base::json::Node& n);
  friend bool operator==(const NodeTypeDefinition&, const NodeTypeDefinition&) = default;
};

struct EdgeTypeDefinition {
  std::string type_name;
  std::vector<std::string> from_node_types;
  std::vector<std::string> to_node_types;
  std::vector<PropertyDefinition> properties;
  std::vector<Constraint> constraints;
  std::optional<std::string> description;
  EdgeCardinality cardinality;

  Json to_json() const;
  static ReadResult<EdgeTypeDefinition> read(const base::json::Node& n);
  friend bool operator==(const EdgeTypeDefinition&, const EdgeTypeDefinition&) = default;
};

struct GraphTypeDefinition {
  std::string name;
  GraphTypeVersion version;
  std::optional<GraphTypeVersion> previous_version;
  std::vector<NodeTypeDefinition> node_types;
  std::vector<EdgeTypeDefinition> edge_types;
  Instant created_at;
  Instant updated_at;
  std::string created_by;
  std::optional<std::string> description;
  Json metadata = Json::object();

  // The first node type with that label.
  const NodeTypeDefinition* find_node_type(std::string_view label) const;
  Json to_json() const;
  std::string to_json_text() const { return to_json().dump(); }
  static ReadResult<GraphTypeDefinition> read(const base::json::Node& n);
  static ReadResult<GraphTypeDefinition> from_json_text(std::string_view text);
  static ReadResult<GraphTypeDefinition> from_json(const Json& value);
  // The catalog's summary row: name, version text, node and edge type counts, creation.
  Json summary_row(std::string_view stored_name) const;
  friend bool operator==(const GraphTypeDefinition&, const GraphTypeDefinition&) = default;
};

// ---- Changes to a graph type ----

struct PropertyChanges {
  std::optional<DataType> data_type;
  std::optional<Json> default_value;
  std::optional<std::string> description;
  std::optional<std::string> validation_pattern;
  static ReadResult<PropertyChanges> read(const base::json::Node& n);
  friend bool operator==(const PropertyChanges&, const PropertyChanges&) = default;
};

// One change to a graph type. `type_name` names the node label or edge type changed; `name` the
// dropped type, property or constraint.
struct SchemaChange {
  enum class Kind : uint8_t {
    AddNodeType, DropNodeType, AddEdgeType, DropEdgeType, AddProperty, DropProperty, AlterProperty, AddConstraint, DropConstraint,
  };
  Kind kind = Kind::AddNodeType;
  std::optional<NodeTypeDefinition> node_type;   // AddNodeType
  std::optional<EdgeTypeDefinition> edge_type;   // AddEdgeType
  std::string type_name;                         // the property and constraint changes
  std::string name;                              // DropNodeType, DropEdgeType, DropProperty, AlterProperty, DropConstraint
  std::optional<PropertyDefinition> property;    // AddProperty
  std::optional<PropertyChanges> changes;        // AlterProperty
  std::optional<Constraint> constraint;          // AddConstraint

  static ReadResult<SchemaChange> read(const base::json::Node& n);
  friend bool operator==(const SchemaChange&, const SchemaChange&) = default;
};

// ---- Compatibility, enforcement and introspection records ----
// Carried for tools that compare, enforce or describe graph types; no statement builds them. What
// is enforced at run time comes from the session parameter "schema_enforcement_mode" instead.

enum class IssueSeverity : uint8_t { Info, Warning, Error };
enum class CompatibilityLevel : uint8_t { FullyCompatible, BackwardCompatible, ForwardCompatible, Breaking };
enum class SchemaEnforcementMode : uint8_t { Strict, Advisory, Disabled };
ReadResult<IssueSeverity> read_issue_severity(const base::json::Node& n);
ReadResult<CompatibilityLevel> read_compatibility_level(const base::json::Node& n);
ReadResult<SchemaEnforcementMode> read_enforcement_mode(const base::json::Node& n);

// One difference between two versions of a graph type; `path` names the changed element.
struct CompatibilityIssue {
  IssueSeverity severity = IssueSeverity::Info;
  std::string message;
  std::optional<std::string> path;
  static ReadResult<CompatibilityIssue> read(const base::json::Node& n);
  friend bool operator==(const CompatibilityIssue&, const CompatibilityIssue&) = default;
};

struct CompatibilityResult {
  CompatibilityLevel level = CompatibilityLevel::FullyCompatible;
  std::vector<CompatibilityIssue> issues;
  static ReadResult<CompatibilityResult> read(const base::json::Node& n);
  friend bool operator==(const CompatibilityResult&, const CompatibilityResult&) = default;
};

struct SchemaEnforcementConfig {
  SchemaEnforcementMode mode = SchemaEnforcementMode::Advisory;
  bool allow_unknown_properties = true;
  static ReadResult<SchemaEnforcementConfig> read(const base::json::Node& n);
  friend bool operator==(const SchemaEnforcementConfig&, const SchemaEnforcementConfig&) = default;
};

// A question about the stored graph types. Every variant names its graph type (optional only for
// GetSchemaStatistics, where absence means all); the Describe variants also name one element.
struct IntrospectionQuery {
  enum class Kind : uint8_t {
    GetSchemaStatistics, DescribeGraphType, ListNodeTypes, ListEdgeTypes, DescribeNodeType, DescribeEdgeType, GetVersionHistory,
  };
  Kind kind = Kind::GetSchemaStatistics;
  std::optional<std::string> graph_type;
  std::string element;  // DescribeNodeType: the label; DescribeEdgeType: the edge type's name
  static ReadResult<IntrospectionQuery> read(const base::json::Node& n);
  friend bool operator==(const IntrospectionQuery&, const IntrospectionQuery&) = default;
};

struct IntrospectionResult {
  IntrospectionQuery query;
  Json data;
  static ReadResult<IntrospectionResult> read(const base::json::Node& n);
};

// The graph type catalog's stored state: one definition per name.
struct GraphTypeCatalogState {
  std::vector<std::pair<std::string, GraphTypeDefinition>> graph_types;  // later duplicates already dropped
  static ReadResult<GraphTypeCatalogState> from_json_text(std::string_view text);
};

// Reads a JSON text with `read`, as the records' readers do; the error is the reader's text with
// its position.
template <class T>
std::expected<T, std::string> read_json_text(std::string_view text) {
  auto r = base::json::read_text(text, [](const base::json::Node& n) { return T::read(n); });
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

}  // namespace zazazizid::schema
