/*
 * Keeps graph type definitions in memory, keyed by name, and writes the whole set to storage as
 * one JSON blob after a create or drop. init() restores the blob through load(), which swaps in
 * the new set only once parsing has succeeded. execute() handles changes and lists and passes
 * queries to execute_read_only(), which works on the same map without altering it. Without a
 * storage manager the catalog still works, but its contents last no longer than the object.
 */
#include "zazazizid/schema/graph_type_catalog.hpp"

#include <fmt/core.h>

#include "base/log.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::schema {

using namespace zazazizid::catalog;

namespace {
constexpr std::string_view kGraphTypeTarget = "vinrow::zazazizid::schema::catalog::graph_type";
}

// Null storage and a missing or empty blob count as a fresh start and succeed with no types
// loaded. A blob that fails to parse is an error.
CatalogResult<void> GraphTypeCatalog::init(std::shared_ptr<storage::StorageManager> storage) {
  storage_ = std::move(storage);
  if (!storage_) return {};
  auto blob = storage_->load_catalog_provider("graph_type");
  if (!blob || !*blob || (*blob)->empty()) return {};
  if (auto r = load(**blob); !r) {
    // The raw bytes go to keep_unreadable_blob before the error is returned, because a later
    // persist() writes under the same "graph_type" key.
    keep_unreadable_blob(*storage_, "graph_type", **blob, r.error().display());
    return r;
  }
  base::log::debug(kGraphTypeTarget, "Loaded {} graph types", graph_types_.size());
  return {};
}

CatalogResult<std::string> GraphTypeCatalog::save() const {
  // Names in a stable order, so equal states give equal blobs.
  std::vector<const std::pair<const std::string, GraphTypeDefinition>*> entries;
  for (const auto& e : graph_types_) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Json types = Json::object();
  for (const auto* e : entries) types[e->first] = e->second.to_json();
  Json state = Json::object();
  state["graph_types"] = std::move(types);
  return state.dump();
}

// Parsing fills a separate state first, so a failure returns before clear() and leaves the current
// types as they were. On success the old types are replaced, not merged.
CatalogResult<void> GraphTypeCatalog::load(std::string_view bytes) {
  auto st = GraphTypeCatalogState::from_json_text(bytes);
  if (!st) return std::unexpected(CatalogError::serialization("Failed to deserialize GraphTypeCatalog: " + st.error().to_string()));
  graph_types_.clear();
  for (auto& [name, def] : st->graph_types) graph_types_.insert_or_assign(std::move(name), std::move(def));
  return {};
}

CatalogSchema GraphTypeCatalog::schema() const {
  return {"GraphTypeCatalog",
          "1.0.0",
          {"GraphType"},
          {"Create GraphType", "Drop GraphType", "Drop GraphType Version", "Drop All Versions (cascade)", "List GraphTypes",
           "Get GraphType (latest)", "Get GraphType Version", "List GraphType Versions", "Describe GraphType", "Get Versions",
           "Check Exists"}};
}

std::vector<std::string> GraphTypeCatalog::supported_operations() const {
  return {"Create GraphType", "Drop GraphType", "List GraphTypes", "Get GraphType", "Describe GraphType", "Get Versions", "Check Exists"};
}

// Returns a pointer into the map, or null for an unknown name. It dangles once that entry is
// dropped or load() clears the map, so use it at once and don't store it.
const GraphTypeDefinition* GraphTypeCatalog::find(const std::string& name) const {
  auto it = graph_types_.find(name);
  return it == graph_types_.end() ? nullptr : &it->second;
}

// Rewrites the full catalog on each call, not just the changed entry. With no storage attached it
// reports success and does nothing.
CatalogResult<void> GraphTypeCatalog::persist() {
  if (!storage_) return {};
  auto bytes = save();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = storage_->save_catalog_provider("graph_type", *bytes); !r) return std::unexpected(CatalogError::storage(r.error().display()));
  return {};
}

// Rows follow the map's own iteration order; unlike save(), nothing is sorted here.
ListResponse GraphTypeCatalog::summary_rows() const {
  ListResponse out;
  for (const auto& [name, def] : graph_types_) out.items.push_back(def.summary_row(name));
  return out;
}

CatalogResult<CatalogResponse> GraphTypeCatalog::execute(CatalogOperation op) {
  if (auto* c = std::get_if<CreateOp>(&op)) {
    if (c->entity_type != EntityType::GraphType)
      return std::unexpected(CatalogError::invalid_operation(fmt::format("GraphTypeCatalog does not support creating {}", variant_name(c->entity_type))));
    auto def = GraphTypeDefinition::from_json(c->params);
    if (!def) return std::unexpected(CatalogError::invalid_operation("Invalid graph type definition: " + def.error().to_string()));
    // Creating a name that already exists replaces its definition without an error. The key is the
    // operation's name, which may differ from the "name" inside the definition; lookups and
    // summary rows go by the key.
    graph_types_.insert_or_assign(c->name, std::move(*def));
    if (auto r = persist(); !r) return std::unexpected(r.error());
    return success(Json{{"name", c->name}, {"message", "Graph type created successfully"}});
  }
  if (auto* d = std::get_if<DropOp>(&op)) {
    if (d->entity_type != EntityType::GraphType)
      return std::unexpected(CatalogError::invalid_operation(fmt::format("GraphTypeCatalog does not support dropping {}", variant_name(d->entity_type))));
    // erase() returns the number of entries removed, so 0 means the name was unknown and nothing
    // has to be written.
    if (graph_types_.erase(d->name) == 0) return std::unexpected(CatalogError::not_found(fmt::format("Graph type '{}' not found", d->name)));
    if (auto r = persist(); !r) return std::unexpected(r.error());
    return success(Json{{"name", d->name}, {"message", fmt::format("Graph type '{}' dropped successfully", d->name)}});
  }
  if (std::holds_alternative<QueryOp>(op)) return execute_read_only(std::move(op));
  if (auto* l = std::get_if<ListOp>(&op)) {
    if (l->entity_type != EntityType::GraphType)
      return std::unexpected(CatalogError::invalid_operation(fmt::format("GraphTypeCatalog does not support listing {}", variant_name(l->entity_type))));
    return summary_rows();
  }
  return std::unexpected(CatalogError::not_supported("Operation not supported by GraphTypeCatalog"));
}

// Being const, this can serve reads without any path to persist(). Operations other than queries
// and lists are refused with an error.
CatalogResult<CatalogResponse> GraphTypeCatalog::execute_read_only(CatalogOperation op) const {
  if (auto* q = std::get_if<QueryOp>(&op)) {
    switch (q->query_type) {
      case QueryType::Get:
      case QueryType::GetGraphType: {
        auto name = param_text(q->params, "name");
        if (!name) return std::unexpected(CatalogError::invalid_operation("Missing 'name' parameter for Get query"));
        const GraphTypeDefinition* d = find(*name);
        if (!d) return std::unexpected(CatalogError::not_found(fmt::format("Graph type '{}' not found", *name)));
        // Get returns the full definition, whereas List returns only the short summary rows.
        return success(d->to_json());
      }
      case QueryType::List:
        return summary_rows();
      case QueryType::Exists: {
        auto name = param_text(q->params, "name");
        if (!name) return std::unexpected(CatalogError::invalid_operation("Missing 'name' parameter for Exists query"));
        // An unknown name is a normal answer here, with exists set to false, not a not_found error
        // as in Get.
        return success(Json{{"exists", graph_types_.contains(*name)}, {"graph_type", *name}});
      }
      default:
        return std::unexpected(CatalogError::not_supported(fmt::format("Query type {} not supported", variant_name(q->query_type))));
    }
  }
  if (auto* l = std::get_if<ListOp>(&op)) {
    if (l->entity_type != EntityType::GraphType)
      return std::unexpected(CatalogError::invalid_operation(fmt::format("GraphTypeCatalog does not support listing {}", variant_name(l->entity_type))));
    return summary_rows();
  }
  return std::unexpected(CatalogError::invalid_operation("Only query and list operations are supported in read-only mode"));
}

}  // namespace zazazizid::schema
