/*
 * Checks node properties and index requests against the graph type that the catalogs record for a
 * graph, and words the errors that result. graph_type_of turns a graph path into its type
 * definition through two read-only catalog queries. The insert path converts values to Json, takes
 * the type from a mutex-guarded cache tied to the catalog generation, runs the stateless node
 * check, and lets the enforcement mode decide whether a problem is returned, logged or passed
 * over. The index checks query the catalogs on each call, without that cache, and accept a graph
 * that has no type.
 */
#include "zazazizid/schema/validator.hpp"

#include <fmt/core.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/catalog/manager.hpp"

namespace zazazizid::schema {

using namespace zazazizid::catalog;
using executor::ExecutionError;

namespace {
constexpr std::string_view kRuntimeTarget = "vinrow::zazazizid::schema::integration::runtime_validator";
constexpr std::string_view kIndexTarget = "vinrow::zazazizid::schema::integration::index_validator";
}  // namespace

// The meaning of a, b and c depends on kind, so whoever builds an error must fill them to match.
// For UnknownProperty and MissingRequiredProperty a is the label and b the property, while for
// InvalidPropertyType a is the property, b the expected type and c the value found.
std::string ValidationError::display() const {
  switch (kind) {
    case Kind::UnknownLabel: return fmt::format("Unknown label: {}", a);
    case Kind::UnknownProperty: return fmt::format("Unknown property '{}' for label '{}'", b, a);
    case Kind::MissingRequiredProperty: return fmt::format("Missing required property '{}' for label '{}'", b, a);
    case Kind::InvalidPropertyType: return fmt::format("Invalid property type for '{}': expected {}, got {}", a, b, c);
    case Kind::ConstraintViolation: return fmt::format("Constraint violation: {} - {}", a, b);
    case Kind::NoGraphType: return fmt::format("No graph type associated with graph '{}'", a);
    case Kind::CatalogError: return fmt::format("Catalog error: {}", a);
    case Kind::InvalidValue: return fmt::format("Invalid value: {}", a);
  }
  // Reached only when kind holds a value outside the cases above; the text is then empty.
  return {};
}

std::string SchemaError::display() const {
  switch (kind) {
    // A nested validation error takes precedence over text, which is used only when none is set.
    case Kind::ValidationError: return "Schema validation error: " + (validation ? validation->display() : text);
    case Kind::SchemaNotFound: return "Schema not found: " + text;
    case Kind::SchemaAlreadyExists: return "Schema already exists: " + text;
    case Kind::InvalidSchema: return "Invalid schema definition: " + text;
    case Kind::VersionConflict: return "Version conflict: " + text;
    case Kind::CatalogError: return "Catalog error: " + text;
    case Kind::IoError: return "IO error: " + text;
    case Kind::SerializationError: return "Serialization error: " + text;
  }
  return {};
}

// Returns the first problem found, or nullopt when the node fits. Required properties are tested
// before types, so a node that both lacks a required property and holds a wrongly typed one is
// reported as missing the property.
std::optional<ValidationError> SchemaValidator::validate_node_with_type(const GraphTypeDefinition& type, std::string_view label,
                                                                        const std::map<std::string, Json>& properties) {
  const NodeTypeDefinition* node = type.find_node_type(label);
  if (!node) return ValidationError{ValidationError::Kind::UnknownLabel, std::string(label)};
  // Presence of the key is enough here: a property given as null counts as present and is left to
  // the type check below.
  for (const auto& p : node->properties)
    if (p.required && !properties.contains(p.name))
      return ValidationError{ValidationError::Kind::MissingRequiredProperty, std::string(label), p.name};
  for (const auto& [name, value] : properties) {
    const PropertyDefinition* def = node->find_property(name);
    // A property the node type does not define has no def and passes without a type check.
    if (def && !def->data_type.accepts(value))
      return ValidationError{ValidationError::Kind::InvalidPropertyType, name, def->data_type.display(), value.dump()};
  }
  return std::nullopt;
}

// Each step that yields nothing ends in nullopt, so callers cannot tell a graph without a type
// from a lookup that failed.
std::optional<GraphTypeDefinition> graph_type_of(const CatalogManager& catalogs, std::string_view graph_path) {
  std::string_view p = graph_path;
  // One leading slash is dropped, then the text up to the next slash is the schema: "/sales/eu"
  // gives the schema "sales" and the graph name "sales/eu". A path with no slash left, such as
  // "/sales", has no schema and ends the lookup.
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  const size_t slash = p.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string schema(p.substr(0, slash));
  auto record = catalogs.query_read_only("graph_metadata", QueryType::GetGraph, Json{{"name", std::string(p)}, {"schema_name", schema}});
  if (!record) return std::nullopt;
  const auto* q = std::get_if<QueryResponse>(&*record);
  if (!q) return std::nullopt;
  std::optional<std::string> name = param_text(q->results, "graph_type");
  // The plain graph_type text wins; the name inside the graph_type_id object is read only when
  // that text is absent.
  if (const Json* id = param_object(q->results, "graph_type_id"); !name && id) name = param_text(*id, "name");
  if (!name) return std::nullopt;
  auto type = catalogs.query_read_only("graph_type", QueryType::GetGraphType, Json{{"name", *name}});
  if (!type) return std::nullopt;
  const auto* ok = std::get_if<SuccessResponse>(&*type);
  if (!ok || !ok->data) return std::nullopt;
  auto def = GraphTypeDefinition::from_json(*ok->data);
  if (!def) return std::nullopt;
  return std::move(*def);
}

Json value_to_json(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::String: return v.as_string();
    case K::Number: {
      const double d = v.as_number();
      // Whole numbers become integers so that 3.0 is checked as 3, while 3.5 stays a double. The
      // bound lies just under 2^63 (about 9.223e18), which keeps the cast in the range of int64_t;
      // NaN, infinities and larger values stay doubles.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
      return d;
    }
    case K::Boolean: return v.as_boolean();
    case K::DateTime: return utc_text(v.as_date_time());
    // Only the instant is passed on, so the offset or zone name is not part of the resulting text.
    case K::DateTimeWithFixedOffset: return utc_text(v.as_fixed().instant);
    case K::DateTimeWithNamedTz: return utc_text(v.as_named().instant);
    case K::Array:
    case K::List: {
      Json a = Json::array();
      for (const Value& e : v.kind() == K::Array ? v.as_array() : v.as_list()) a.push_back(value_to_json(e));
      return a;
    }
    case K::Vector: {
      Json a = Json::array();
      for (float f : v.as_vector()) a.push_back(static_cast<double>(f));
      return a;
    }
    case K::Null: return nullptr;
    // The remaining kinds are written by to_json into an nlohmann::json, then carried over to Json
    // through its text.
    default: {
      nlohmann::json j;
      to_json(j, v);
      return Json::parse(j.dump());
    }
  }
}

// The match is exact and case-sensitive: "Strict", an empty text or any unknown word gives
// Advisory.
EnforcementMode enforcement_mode_from(std::string_view text) {
  if (text == "strict") return EnforcementMode::Strict;
  if (text == "disabled") return EnforcementMode::Disabled;
  return EnforcementMode::Advisory;
}

std::shared_ptr<const GraphTypeDefinition> RuntimeValidator::lookup(std::string_view graph_path) {
  auto guard = catalogs_->read();
  if (!guard) return nullptr;
  // The generation is read under the same catalog guard as the type below, so the cached pair
  // belongs together.
  const uint64_t generation = (*guard)->generation();
  {
    std::lock_guard lock(mu_);
    // An entry counts only while its generation equals the current one; an older one is looked up
    // again and replaced.
    if (auto it = cache_.find(graph_path); it != cache_.end() && it->second.generation == generation) return it->second.type;
  }
  // mu_ is not held during the catalog queries. Two threads may therefore both look up the same
  // path, and the later one simply overwrites the entry.
  auto found = graph_type_of(**guard, graph_path);
  std::shared_ptr<const GraphTypeDefinition> type = found ? std::make_shared<const GraphTypeDefinition>(std::move(*found)) : nullptr;
  std::lock_guard lock(mu_);
  // A null type is cached too, so a graph without one is not queried again until the generation
  // changes. The key is the path as given, so "/a/b" and "a/b" get separate entries.
  cache_.insert_or_assign(std::string(graph_path), Cached{generation, type});
  return type;
}

std::expected<void, ExecutionError> RuntimeValidator::validate_insert(std::string_view graph_path, std::string_view label,
                                                                      const std::map<std::string, Json>& properties) {
  if (!enabled_) return {};
  auto type = lookup(graph_path);
  // Strict refuses an insert into a graph without a type, Advisory logs and accepts it, and
  // Disabled accepts it silently.
  if (!type) {
    if (mode_ == EnforcementMode::Strict) return std::unexpected(ExecutionError::schema_validation(fmt::format("No schema defined for graph '{}'", graph_path)));
    if (mode_ == EnforcementMode::Advisory) base::log::warn(kRuntimeTarget, "No schema defined for graph '{}', skipping validation", graph_path);
    return {};
  }
  auto problem = SchemaValidator::validate_node_with_type(*type, label, properties);
  if (!problem) return {};
  if (mode_ == EnforcementMode::Strict) return std::unexpected(ExecutionError::schema_validation(problem->display()));
  if (mode_ == EnforcementMode::Advisory) base::log::warn(kRuntimeTarget, "Schema validation warning: {}", problem->display());
  return {};
}

std::expected<void, ExecutionError> RuntimeValidator::validate_insert(std::string_view graph_path, std::string_view label,
                                                                      const std::map<std::string, Value>& properties) {
  // Tested here as well as in the overload called below, so that no value is converted when
  // validation is off.
  if (!enabled_) return {};
  std::map<std::string, Json> json;
  for (const auto& [k, v] : properties) json.emplace(k, value_to_json(v));
  return validate_insert(graph_path, label, json);
}

std::expected<void, ExecutionError> IndexSchemaValidator::validate_index_creation(const CatalogManager& catalogs, std::string_view graph_path,
                                                                                  std::string_view label, const std::vector<std::string>& properties) {
  auto type = graph_type_of(catalogs, graph_path);
  if (!type) {
    base::log::info(kIndexTarget, "No schema defined for graph '{}', allowing index creation", graph_path);
    return {};
  }
  const NodeTypeDefinition* node = type->find_node_type(label);
  if (!node) return std::unexpected(ExecutionError::schema_validation(fmt::format("Cannot create index: label '{}' not defined in graph type", label)));
  // These pointers refer into type, which must outlive them. All names are resolved before
  // anything is logged, so a refused index leaves no message about its creation.
  std::vector<const PropertyDefinition*> defs;
  for (const auto& name : properties) {
    const PropertyDefinition* def = node->find_property(name);
    if (!def)
      return std::unexpected(
          ExecutionError::schema_validation(fmt::format("Cannot create index: property '{}' not defined for label '{}'", name, label)));
    defs.push_back(def);
  }
  for (const PropertyDefinition* def : defs) {
    if (def->data_type.kind == DataType::Kind::List)
      base::log::warn(kIndexTarget, "Creating index on list property '{}' - may have limited effectiveness", def->name);
    else if (def->data_type.kind == DataType::Kind::Vector)
      base::log::info(kIndexTarget, "Creating index on vector property '{}'", def->name);
    for (const auto& c : def->constraints)
      if (c.kind == Constraint::Kind::Unique) {
        base::log::info(kIndexTarget, "Creating index on unique property '{}' - will enforce uniqueness", def->name);
        // One message per property is enough, even when it carries several unique constraints.
        break;
      }
  }
  return {};
}

std::expected<void, ExecutionError> IndexSchemaValidator::validate_index_rebuild(const CatalogManager& catalogs, std::string_view graph_path,
                                                                                 std::string_view index_name) {
  // Whether a type is found only selects the log message; the result is success either way.
  if (!graph_type_of(catalogs, graph_path))
    base::log::info(kIndexTarget, "No schema defined for graph '{}', allowing index rebuild", graph_path);
  else
    base::log::info(kIndexTarget, "Validated index '{}' for rebuild in graph '{}'", index_name, graph_path);
  return {};
}

}  // namespace zazazizid::schema
