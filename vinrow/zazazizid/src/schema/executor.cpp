/*
 * Carries out the create, alter and drop statements for graph types against the "graph_type"
 * catalog, where definitions are held as JSON. Create checks the definition it was given before it
 * asks the catalog anything, and drop first looks for graphs that still name the type in the
 * "graph_metadata" catalog. Create and drop share one existence query and one routine that turns
 * the catalog's reply into a result. Alter instead reads the stored definition, raises its version
 * and writes it back under the same name. Failures come back as unexpected values holding an
 * ExecutionError.
 */
#include "zazazizid/schema/executor.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <limits>
#include <set>

#include "base/log.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/catalog/manager.hpp"

namespace zazazizid::schema {

using namespace zazazizid::catalog;
using executor::ExecutionError;

namespace {
constexpr std::string_view kTarget = "vinrow::zazazizid::schema::executor";

// A text member of an object, or of the object under `outer` when given.
std::optional<std::string> text_at(const Json& item, std::string_view key, std::string_view outer = {}) {
  const Json* o = &item;
  if (!outer.empty()) {
    o = param_object(item, outer);
    if (!o) return std::nullopt;
  }
  return param_text(*o, key);
}
}  // namespace

// Returns names in the order the catalog lists them. The result is also empty when the metadata
// catalog is absent or its reply is not a list.
std::vector<std::string> graphs_using_graph_type(const std::string& graph_type, CatalogManager& catalogs) {
  std::vector<std::string> out;
  if (!catalogs.has_catalog("graph_metadata")) return out;
  auto r = catalogs.list_entities("graph_metadata", EntityType::Graph, std::nullopt);
  if (!r) return out;
  const auto* list = std::get_if<ListResponse>(&*r);
  if (!list) return out;
  for (const Json& item : list->items) {
    auto type = text_at(item, "graph_type");
    // An item may give its type as plain text or inside an object: {"graph_type": "T"} and
    // {"graph_type_id": {"name": "T"}} both match "T". The plain text wins when both are present.
    if (!type) type = text_at(item, "name", "graph_type_id");
    // An empty optional is unequal to every string, so an item with no readable type is skipped
    // here too.
    if (type != graph_type) continue;
    auto name = text_at(item, "name");
    if (!name) name = text_at(item, "name", "id");
    // A graph that matches but has no readable name is left out, since callers get names only.
    if (name) out.push_back(*name);
  }
  return out;
}

DdlResult AlterGraphTypeExecutor::execute_ddl_operation(ExecutionContext&, CatalogManager& catalogs,
                                                        const std::shared_ptr<storage::StorageManager>&) {
  auto got = catalogs.query_read_only("graph_type", QueryType::GetGraphType, Json{{"name", name_}});
  if (!got) return std::unexpected(ExecutionError::catalog("Failed to get graph type: " + got.error().display()));
  const auto* ok = std::get_if<SuccessResponse>(&*got);
  if (!ok || !ok->data) return std::unexpected(ExecutionError::schema_validation(fmt::format("Graph type '{}' not found", name_)));
  auto def = GraphTypeDefinition::from_json(*ok->data);
  if (!def) return std::unexpected(ExecutionError::runtime("Failed to parse graph type: " + def.error().to_string()));
  // The minor number must not wrap to 0: the next version would then look older than the last.
  if (def->version.minor == std::numeric_limits<uint32_t>::max())
    return std::unexpected(ExecutionError::schema_validation(fmt::format(
        "Cannot alter graph type '{}': version {} has the largest minor number", name_, def->version.to_string())));
  // The definition is moved from here on, so the version check above has to read it first.
  GraphTypeDefinition next = std::move(*def);
  // Must come before the new version is assigned, or the link would point to the new version
  // itself. From major 1, minor 4, the result is major 1, minor 5 with a third number of 0, and
  // previous_version holds the old one.
  next.previous_version = next.version;
  next.version = GraphTypeVersion{next.version.major, next.version.minor + 1, 0, std::nullopt, std::nullopt};
  next.updated_at = now_utc();
  const std::string version_text = next.version.to_string();
  auto put = catalogs.execute("graph_type", CreateOp{EntityType::GraphType, name_, next.to_json()});
  if (!put) return std::unexpected(ExecutionError::catalog("Failed to create new version: " + put.error().display()));
  return exec::DdlOutcome{fmt::format("Successfully altered graph type '{}' to version {}", name_, version_text), 0};
}

// True only for a successful reply whose data has "exists" set to true. A failed query, another
// kind of response or a missing member gives false.
bool CreateGraphTypeExecutor::check_graph_type_exists(const std::string& name, const CatalogManager& catalogs) {
  auto r = catalogs.query_read_only("graph_type", QueryType::Exists, Json{{"name", name}});
  if (!r) return false;
  const auto* ok = std::get_if<SuccessResponse>(&*r);
  return ok && ok->data && param_bool(*ok->data, "exists").value_or(false);
}

namespace {

// The answer of a graph type catalog write: its "name" text, else the executor's name.
DdlResult answer(const CatalogResult<CatalogResponse>& r, std::string_view failed, std::string_view done, const std::string& name) {
  if (!r) return std::unexpected(ExecutionError::runtime(fmt::format("{}: {}", failed, r.error().display())));
  // The catalog can refuse in two ways: the call itself fails, or it succeeds and carries an
  // ErrorResponse. Both must become errors, and the second keeps the catalog's own message.
  if (const auto* e = std::get_if<ErrorResponse>(&*r)) return std::unexpected(ExecutionError::runtime(e->message));
  if (const auto* s = std::get_if<SuccessResponse>(&*r)) {
    std::string shown = s->data ? param_text(*s->data, "name").value_or(name) : name;
    return exec::DdlOutcome{fmt::vformat(done, fmt::make_format_args(shown)), 1};
  }
  return std::unexpected(ExecutionError::runtime("Unexpected response from catalog"));
}

}  // namespace

DdlResult CreateGraphTypeExecutor::execute_ddl_operation(ExecutionContext& context, CatalogManager& catalogs,
                                                         const std::shared_ptr<storage::StorageManager>&) {
  // The set holds views into node_types_, which stays unchanged during the call. It catches
  // repeated labels here and then serves to resolve edge endpoints, so it must be complete before
  // the edges are checked.
  std::set<std::string_view> labels;
  for (const auto& n : node_types_)
    if (!labels.insert(n.label).second) return std::unexpected(ExecutionError::validation("Duplicate node type label: " + n.label));
  std::set<std::string_view> edges;
  for (const auto& e : edge_types_)
    if (!edges.insert(e.type_name).second) return std::unexpected(ExecutionError::validation("Duplicate edge type: " + e.type_name));
  // An endpoint list that is empty passes, as there is no label in it to look up.
  for (const auto& e : edge_types_) {
    for (const auto& l : e.from_node_types)
      if (!labels.contains(l))
        return std::unexpected(ExecutionError::validation(fmt::format("Edge type '{}' references unknown node type '{}' in FROM clause", e.type_name, l)));
    for (const auto& l : e.to_node_types)
      if (!labels.contains(l))
        return std::unexpected(ExecutionError::validation(fmt::format("Edge type '{}' references unknown node type '{}' in TO clause", e.type_name, l)));
  }
  for (const auto& n : node_types_) {
    // A fresh set per node type: two types may both have a property "name", but one type may not
    // have it twice.
    std::set<std::string_view> props;
    for (const auto& p : n.properties)
      if (!props.insert(p.name).second)
        return std::unexpected(ExecutionError::validation(fmt::format("Duplicate property '{}' in node type '{}'", p.name, n.label)));
  }
  for (const auto& e : edge_types_) {
    std::set<std::string_view> props;
    for (const auto& p : e.properties)
      if (!props.insert(p.name).second)
        return std::unexpected(ExecutionError::validation(fmt::format("Duplicate property '{}' in edge type '{}'", p.name, e.type_name)));
  }
  // Comes after the checks above, so a malformed definition is an error even with if_not_exists_
  // set and the type already present.
  if (check_graph_type_exists(name_, catalogs)) {
    if (if_not_exists_) return exec::DdlOutcome{fmt::format("Graph type '{}' already exists, skipping creation", name_), 0};
    return std::unexpected(ExecutionError::validation(fmt::format("Graph type '{}' already exists", name_)));
  }
  GraphTypeDefinition def;
  def.name = name_;
  // Without a requested version the type starts at major 1, minor 0.
  def.version = version_.value_or(GraphTypeVersion{1, 0, 0, std::nullopt, std::nullopt});
  def.node_types = node_types_;
  def.edge_types = edge_types_;
  def.created_at = now_utc();
  def.updated_at = now_utc();
  def.created_by = context.current_user.value_or("system");
  if (!catalogs.has_catalog("graph_type"))
    return std::unexpected(ExecutionError::runtime("Graph type catalog is not registered. Please ensure the system is properly initialized."));
  auto r = catalogs.execute("graph_type", CreateOp{EntityType::GraphType, name_, def.to_json()});
  return answer(r, "Failed to create graph type", "Graph type '{}' created successfully", name_);
}

DdlResult DropGraphTypeExecutor::execute_ddl_operation(ExecutionContext&, CatalogManager& catalogs,
                                                       const std::shared_ptr<storage::StorageManager>&) {
  // A missing catalog counts as a missing type, and the short circuit keeps the existence query
  // from being sent to it.
  if (!catalogs.has_catalog("graph_type") || !CreateGraphTypeExecutor::check_graph_type_exists(name_, catalogs)) {
    if (if_exists_) return exec::DdlOutcome{fmt::format("Graph type '{}' does not exist, skipping drop", name_), 0};
    return std::unexpected(ExecutionError::not_found(fmt::format("Graph type '{}' does not exist", name_)));
  }
  auto dependents = graphs_using_graph_type(name_, catalogs);
  if (!dependents.empty()) {
    // Joined once for both uses: the refusal without cascade_, and the warning logged when the
    // drop goes ahead.
    const std::string names = fmt::format("{}", fmt::join(dependents, ", "));
    if (!cascade_)
      return std::unexpected(ExecutionError::validation(fmt::format(
          "Cannot drop graph type '{}' because it is referenced by graphs: {}. Use CASCADE to drop the graph type and all dependent objects.",
          name_, names)));
    base::log::warn(kTarget, "CASCADE drop of graph type '{}' would affect graphs: {}", name_, names);
  }
  auto r = catalogs.execute("graph_type", DropOp{EntityType::GraphType, name_, cascade_});
  return answer(r, "Failed to drop graph type", "Graph type '{}' dropped successfully", name_);
}

}  // namespace zazazizid::schema
