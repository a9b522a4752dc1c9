/*
 * Implements the statements that create, drop, clear and truncate graphs and that create graph
 * types. The graph executors turn a path into a schema and graph pair, consult the catalogs, and
 * then change the stored graph data and the graph_metadata record in an order chosen per
 * statement. The record key ties the parts together: it finds the record, names a graph's own type
 * and helps to recognise sessions that use the graph. CREATE GRAPH and CREATE GRAPH TYPE share the
 * name check and the code that builds a type definition.
 */
#include "zazazizid/exec/ddl/graph_statements.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::exec {

using namespace zazazizid::catalog;

namespace {

constexpr std::string_view kCreateTarget = "vinrow::zazazizid::exec::write_stmt::ddl_stmt::create_graph";
constexpr std::string_view kDropTarget = "vinrow::zazazizid::exec::write_stmt::ddl_stmt::drop_graph";
constexpr std::string_view kEmptyTarget = "vinrow::zazazizid::exec::write_stmt::ddl_stmt::clear_graph";

// Turns path segments into an address. One segment is a graph in the session's current schema, two
// are schema and graph, and any other count is an error. With current schema "/sales", the path
// "orders" becomes schema "sales", graph "orders". The verb only fills in the error message.
std::expected<GraphAddress, ExecutionError> resolve(const std::vector<std::string>& segments, const ExecutionContext& context,
                                                    std::string_view verb) {
  if (segments.size() == 1) {
    auto schema = context.get_current_schema();
    if (!schema)
      return std::unexpected(ExecutionError::runtime(fmt::format(
          "Cannot {} graph with relative path: no current schema set. Use 'SESSION SET SCHEMA schema_name' or provide full path "
          "'/schema_name/graph_name'",
          verb)));
    std::string s = *schema;
    // Drops one leading slash, so that "/sales" and "sales" as current schema lead to the same
    // address.
    if (!s.empty() && s.front() == '/') s.erase(0, 1);
    return GraphAddress{std::move(s), segments[0]};
  }
  if (segments.size() == 2) return GraphAddress{segments[0], segments[1]};
  return std::unexpected(
      ExecutionError::runtime("Invalid graph path: must specify either graph name (when schema is set) or full path /schema_name/graph_name"));
}

// A failed save is logged and not returned, so the calling statement still succeeds.
void persist_metadata(CatalogManager& catalogs, std::string_view target) {
  if (auto r = catalogs.registry().save_catalog("graph_metadata"); !r)
    base::log::error(target, "Failed to persist graph_metadata catalog: {}", r.error().display());
}

// The graph's record, looked up by its key only.
std::optional<Json> graph_record(CatalogManager& catalogs, const GraphAddress& at) {
  // A failed call and any answer other than a QueryResponse both give nullopt, which the callers
  // report as an unknown graph.
  auto r = catalogs.execute("graph_metadata", QueryOp{QueryType::GetGraph, Json{{"name", at.key()}, {"schema_name", at.schema}}});
  if (!r) return std::nullopt;
  const auto* q = std::get_if<QueryResponse>(&*r);
  if (!q) return std::nullopt;
  return q->results;
}

// The name of the graph type a record names, when any.
std::optional<std::string> record_type(const Json& record) {
  // Gives nullopt when the record has no graph_type_id object, as for a graph created without a
  // type body.
  if (const Json* t = param_object(record, "graph_type_id")) return param_text(*t, "name");
  return std::nullopt;
}

}  // namespace

// Returns the text of the refusal, or an empty string when the name is accepted. The cast to
// unsigned char matters where char is signed: without it, the bytes of non-ASCII UTF-8 letters
// would be negative, fall below 0x20 and be refused.
std::string check_graph_name(std::string_view name, std::string_view what) {
  // Trimming is only for this test: a name made of blanks is refused, but the caller goes on with
  // the name as written.
  if (base::trim_unicode(name).empty()) return fmt::format("Invalid {} name: {} name cannot be empty", what, what);
  // A slash would make two different (schema, graph) pairs share a storage path and record key.
  for (char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return fmt::format("Invalid {} name: {} name cannot contain '/' or control characters", what, what);
  return {};
}

// Converts the parsed type body into schema definitions, keeping the declared order of nodes,
// edges and properties.
DeclaredTypes DeclaredTypes::from(const ast::GraphTypeSpec& declared) {
  // An absent property list and an empty one both give no properties.
  auto properties = [](const std::optional<ast::PropertyTypeList>& list) {
    std::vector<schema::PropertyDefinition> out;
    if (list)
      for (const auto& p : list->properties) out.push_back(schema::PropertyDefinition::declared(p.name, schema::DataType::from_type_spec(p.type_spec)));
    return out;
  };
  DeclaredTypes out;
  for (const auto& v : declared.vertex_types) {
    schema::NodeTypeDefinition n;
    // The placeholder is the same for each unnamed node, so two of them end up with equal labels.
    n.label = v.identifier.value_or("UnnamedNode");
    n.properties = properties(v.properties);
    out.node_types.push_back(std::move(n));
  }
  for (const auto& e : declared.edge_types) {
    schema::EdgeTypeDefinition t;
    t.type_name = e.identifier.value_or("UnnamedEdge");
    t.properties = properties(e.properties);
    out.edge_types.push_back(std::move(t));
  }
  return out;
}

// Builds a definition at version 1.0.0 without storing it; the callers send its JSON form to the
// graph_type catalog.
schema::GraphTypeDefinition graph_type_definition(std::string name, const DeclaredTypes& types, const ExecutionContext& context) {
  schema::GraphTypeDefinition def;
  def.version = schema::GraphTypeVersion{1, 0, 0, std::nullopt, std::nullopt};
  def.node_types = types.node_types;
  def.edge_types = types.edge_types;
  def.created_at = now_utc();
  // The clock is read a second time here, so the two timestamps of a new type can differ slightly.
  def.updated_at = now_utc();
  auto user = context.get_variable("user_id");
  // Falls back to "system" when the context has no user_id or holds one that is not a string.
  def.created_by = user && user->kind() == Value::Kind::String ? user->as_string() : std::string("system");
  // Has to come before the next line, which moves name away.
  def.description = "Graph type " + name;
  def.name = std::move(name);
  return def;
}

// ---- CREATE GRAPH -------------------------------------------------------------------------------

std::string CreateGraphExecutor::operation_description(const ExecutionContext& context) const {
  auto graph = context.get_graph_name();
  const std::string name = graph ? *graph : std::string("unknown");
  if (or_replace_) return "CREATE OR REPLACE GRAPH " + name;
  return (if_not_exists_ ? "CREATE GRAPH IF NOT EXISTS " : "CREATE GRAPH ") + name;
}

// Works in the order record, type, storage, save to disk. The catalog record comes first because
// its answer shows whether the graph already exists, before any stored data is written.
DdlResult CreateGraphExecutor::execute_ddl_operation(ExecutionContext& context, CatalogManager& catalogs,
                                                     const std::shared_ptr<storage::StorageManager>& storage) {
  auto at = resolve(segments_, context, "create");
  if (!at) return std::unexpected(at.error());
  // Only the graph part is checked for form; the schema part has to match an existing schema in
  // the lookup that follows.
  if (std::string refused = check_graph_name(at->graph, "graph"); !refused.empty()) return std::unexpected(ExecutionError::runtime(refused));

  auto schema = catalogs.execute("schema", QueryOp{QueryType::Get, Json{{"name", at->schema}}});
  if (!schema) return std::unexpected(ExecutionError::catalog(fmt::format("Failed to validate schema '{}': {}", at->schema, schema.error().display())));
  if (const auto* q = std::get_if<QueryResponse>(&*schema)) {
    // The lookup of an unknown schema can succeed with a null result, so a QueryResponse alone
    // does not prove that the schema exists.
    if (q->results.is_null()) return std::unexpected(ExecutionError::catalog(fmt::format("Schema '{}' not found", at->schema)));
  } else if (const auto* e = std::get_if<ErrorResponse>(&*schema)) {
    return std::unexpected(ExecutionError::catalog(fmt::format("Failed to validate schema '{}': {}", at->schema, e->message)));
  } else {
    return std::unexpected(ExecutionError::catalog(fmt::format("Unexpected response when validating schema '{}'", at->schema)));
  }

  // A type body makes the graph's own graph type, named by the graph's record key.
  const std::string key = at->key();
  Json params = Json::object();
  params["graph_path"] = at->full_path();
  params["schema_name"] = at->schema;
  // Null marks a graph without a type. Otherwise this is the name under which the type is stored
  // further down, and DROP GRAPH compares it with the key to recognise the graph's own type.
  params["graph_type"] = types_ ? Json(key) : Json(nullptr);
  params["if_not_exists"] = if_not_exists_;
  params["or_replace"] = or_replace_;
  params["description"] = nullptr;
  auto created = catalogs.execute("graph_metadata", CreateOp{EntityType::Graph, at->graph, std::move(params)});
  if (!created) return std::unexpected(ExecutionError::catalog("Failed to create graph: " + created.error().display()));
  if (const auto* e = std::get_if<ErrorResponse>(&*created)) {
    // Compared as a whole with the catalog's exact message, so the two wordings must stay the
    // same.
    if (e->message == "Already exists") {
      // Returning here keeps the existing graph intact: the code below would save an empty graph
      // under its path.
      if (if_not_exists_) return DdlOutcome{fmt::format("Graph '{}' already exists (if not exists)", at->graph), 0};
      // The coordinator searches error texts for "already exists" to keep duplicates out of the
      // error log, so this wording matters.
      return std::unexpected(ExecutionError::catalog(fmt::format("Graph '{}' already exists", at->graph)));
    }
    return std::unexpected(ExecutionError::catalog(fmt::format("Failed to create graph '{}': {}", at->graph, e->message)));
  }
  if (!std::holds_alternative<SuccessResponse>(*created))
    return std::unexpected(ExecutionError::catalog("Unexpected response from graph_metadata catalog"));

  // Storage has not been written at this point, so on failure only the record needs to be taken
  // back. The result of that drop is ignored, and the user sees the error that caused it.
  if (types_) {
    schema::GraphTypeDefinition def = graph_type_definition(key, *types_, context);
    auto typed = catalogs.execute("graph_type", CreateOp{EntityType::GraphType, key, def.to_json()});
    if (!typed) {
      // Without its type the record would promise a schema that does not exist: take it back.
      (void)catalogs.execute("graph_metadata", DropOp{EntityType::Graph, key, false});
      return std::unexpected(ExecutionError::catalog(fmt::format("Failed to create graph type of graph '{}': {}", at->graph, typed.error().display())));
    }
    base::log::info(kCreateTarget, "Using graph type '{}' for new graph '{}'", key, at->graph);
  }

  // Saves an empty graph under the full path, so that storage has an entry matching the new
  // record.
  if (auto saved = storage->save_graph(at->full_path(), GraphCache()); !saved) {
    base::log::error(kCreateTarget, "Failed to create graph in storage: {}", saved.error().display());
    return std::unexpected(ExecutionError::storage(fmt::format("Failed to create graph '{}' in storage: {}", at->full_path(), saved.error().display())));
  }
  if (auto r = catalogs.registry().save_catalog("graph_metadata"); !r)
    base::log::error(kCreateTarget, "Failed to persist graph_metadata catalog: {}", r.error().display());
  else
    base::log::info(kCreateTarget, "Successfully persisted graph_metadata catalog after creating graph '{}'", at->graph);
  // The format string is picked at run time, which is why fmt::runtime wraps it below; fmt
  // otherwise checks format strings at compile time.
  const char* form = if_not_exists_ ? "Graph '{}' created (if not exists)" : or_replace_ ? "Graph '{}' created (or replace)" : "Graph '{}' created";
  return DdlOutcome{fmt::format(fmt::runtime(form), at->graph), 1};
}

// ---- DROP GRAPH ---------------------------------------------------------------------------------

std::string DropGraphExecutor::operation_description(const ExecutionContext&) const {
  // A single segment is printed bare and longer paths with slashes: "orders" stays "orders", while
  // "sales" and "orders" become "/sales/orders".
  std::string name = segments_.empty() ? "unknown" : segments_.size() == 1 ? segments_[0] : fmt::format("/{}", fmt::join(segments_, "/"));
  return fmt::format("DROP GRAPH {}{}", name, cascade_ ? " CASCADE" : "");
}

// Removes the stored data first, then the record, then the graph's own type, and finally detaches
// sessions. Errors up to the removal of the record end the statement; later ones are only logged,
// because the graph is gone by then.
DdlResult DropGraphExecutor::execute_ddl_operation(ExecutionContext& context, CatalogManager& catalogs,
                                                   const std::shared_ptr<storage::StorageManager>& storage) {
  auto at = resolve(segments_, context, "drop");
  if (!at) return std::unexpected(at.error());
  const std::string path = at->full_path();
  // Look the record up first: an unknown graph must leave storage untouched.
  auto record = graph_record(catalogs, *at);
  if (!record) {
    if (if_exists_) return DdlOutcome{fmt::format("Graph '{}' does not exist (if exists)", path), 0};
    return std::unexpected(ExecutionError::catalog(fmt::format("Failed to drop graph: {}", CatalogError::not_found(fmt::format("Graph '{}' not found", at->key())).display())));
  }
  // If this fails, the record is still in place, so the graph remains known and the drop can be
  // repeated.
  if (auto r = storage->delete_graph(path); !r)
    return std::unexpected(ExecutionError::storage(fmt::format("Failed to delete graph data for '{}': {}", path, r.error().display())));
  auto dropped = catalogs.execute("graph_metadata", DropOp{EntityType::Graph, at->key(), cascade_});
  if (!dropped) return std::unexpected(ExecutionError::catalog("Failed to drop graph: " + dropped.error().display()));
  if (const auto* e = std::get_if<ErrorResponse>(&*dropped))
    return std::unexpected(ExecutionError::catalog(fmt::format("Failed to drop graph '{}': {}", path, e->message)));
  if (!std::holds_alternative<SuccessResponse>(*dropped)) return std::unexpected(ExecutionError::catalog("Unexpected response from graph_metadata catalog"));
  // The graph's own type goes with it.
  if (auto type = record_type(*record); type && *type == at->key()) {
    if (auto r = catalogs.execute("graph_type", DropOp{EntityType::GraphType, *type, false}); !r)
      base::log::warn(kDropTarget, "Failed to drop graph type '{}' of graph '{}': {}", *type, path, r.error().display());
  }
  persist_metadata(catalogs, kDropTarget);

  // Sessions that still point at the dropped graph lose their current graph, so that later
  // statements do not resolve to a path that no longer exists.
  if (context.session_provider) {
    size_t count = 0;
    for (const auto& id : context.session_provider->active_session_ids()) {
      auto s = context.session_provider->get_session(id);
      // An id that yields no session is skipped.
      if (!s) continue;
      auto current = s->current_graph();
      if (!current) continue;
      // A copy is needed: the name is logged after the session's own value has been cleared, and
      // bare is a view into this string.
      const std::string was = *current;
      std::string_view bare = was;
      if (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
      // A session may hold the full path or the record key, the latter with or without a leading
      // slash; either form counts as a match.
      if (was != path && bare != at->key()) continue;
      s->clear_current_graph();
      ++count;
      base::log::info(kDropTarget, "Invalidated session {} using dropped graph '{}' (was: '{}')", id, path, was);
    }
    base::log::info(kDropTarget, "Invalidated {} sessions using dropped graph '{}'", count, path);
  } else {
    base::log::warn(kDropTarget, "No session manager available for session invalidation after dropping graph '{}'", path);
  }
  base::log::warn(kDropTarget, "Cache invalidation for query/plan/subquery caches not yet implemented for DROP GRAPH");
  return DdlOutcome{fmt::format(fmt::runtime(cascade_ ? "Graph '{}' dropped (cascade)" : "Graph '{}' dropped"), path), 1};
}

// ---- CLEAR / TRUNCATE GRAPH ---------------------------------------------------------------------

std::string EmptyGraphExecutor::operation_description(const ExecutionContext& context) const {
  auto graph = context.get_graph_name();
  if (truncate_) return "TRUNCATE GRAPH " + (graph ? *graph : std::string("unknown"));
  // An explicit path is shown by its last segment, so "sales" and "orders" print as "orders".
  if (segments_) return "CLEAR GRAPH " + (segments_->empty() ? std::string("unknown") : segments_->back());
  return "CLEAR GRAPH " + (graph ? *graph : std::string("current_session"));
}

// CLEAR and TRUNCATE share this code and empty the graph in the same way; they differ in the verb,
// the messages and how the executor was given its path. The record is kept and updated, not
// removed.
DdlResult EmptyGraphExecutor::execute_ddl_operation(ExecutionContext& context, CatalogManager& catalogs,
                                                    const std::shared_ptr<storage::StorageManager>& storage) {
  // The verb is more than message text: it is also sent to the catalog as the "operation" value of
  // the update.
  const std::string_view verb = truncate_ ? "truncate" : "clear";
  GraphAddress at;
  if (segments_) {
    // A written path needs both parts. Unlike in DROP GRAPH, a bare graph name is not completed
    // with the current schema.
    if (segments_->size() != 2)
      return std::unexpected(ExecutionError::runtime(fmt::format(
          "Graph path '{}' is not in full path format. Use /<schema-name>/<graph-name> format.", fmt::join(*segments_, "/"))));
    at = GraphAddress{(*segments_)[0], (*segments_)[1]};
  } else {
    auto path = context.get_graph_name();
    if (!path) return std::unexpected(path.error());
    // Splits "/sales/orders" by dropping the leading slash and cutting at the next one, which
    // gives schema "sales" and graph "orders". The view points into path, which therefore has to
    // outlive it.
    std::string_view p = *path;
    p.remove_prefix(1);
    const size_t slash = p.find('/');
    at = GraphAddress{std::string(p.substr(0, slash)), std::string(p.substr(slash + 1))};
  }
  const std::string path = at.full_path();
  // Checked before the save below, which would otherwise write an empty graph under a path that
  // has no record.
  if (!graph_record(catalogs, at))
    return std::unexpected(ExecutionError::catalog(
        fmt::format("Failed to {} graph: {}", verb, CatalogError::not_found(fmt::format("Graph '{}' not found", at.key())).display())));
  // Emptying means saving a new, empty GraphCache under the graph's path. The record is updated
  // only once this has worked.
  if (auto r = storage->save_graph(path, GraphCache()); !r)
    return std::unexpected(ExecutionError::storage(fmt::format("Failed to {} graph data for '{}': {}", verb, path, r.error().display())));
  auto updated = catalogs.execute("graph_metadata", UpdateOp{EntityType::Graph, at.key(), Json{{"operation", std::string(verb)}}});
  if (!updated) return std::unexpected(ExecutionError::catalog(fmt::format("Failed to {} graph: {}", verb, updated.error().display())));
  if (const auto* e = std::get_if<ErrorResponse>(&*updated))
    return std::unexpected(ExecutionError::catalog(fmt::format("Failed to {} graph '{}': {}", verb, path, e->message)));
  if (!std::holds_alternative<SuccessResponse>(*updated)) return std::unexpected(ExecutionError::catalog("Unexpected response from graph_metadata catalog"));
  persist_metadata(catalogs, kEmptyTarget);
  return DdlOutcome{fmt::format(fmt::runtime(truncate_ ? "Graph '{}' truncated" : "Graph '{}' cleared"), path), 1};
}

// ---- CREATE GRAPH TYPE --------------------------------------------------------------------------

std::string CreateGraphTypeStatementExecutor::operation_description(const ExecutionContext&) const {
  return fmt::format("CREATE GRAPH TYPE {}", fmt::join(segments_, "."));
}

// Touches only the graph_type catalog. The storage parameter is unnamed because a type has no
// graph data.
DdlResult CreateGraphTypeStatementExecutor::execute_ddl_operation(ExecutionContext& context, CatalogManager& catalogs,
                                                                  const std::shared_ptr<storage::StorageManager>&) {
  // Segments are joined with dots, so "sales" and "order_type" give "sales.order_type". The check
  // runs on the joined name and so refuses a slash in any segment as well as an empty path.
  const std::string name = fmt::format("{}", fmt::join(segments_, "."));
  if (std::string refused = check_graph_name(name, "graph type"); !refused.empty()) return std::unexpected(ExecutionError::runtime(refused));
  // OR REPLACE skips the lookup and goes straight to the create request.
  if (!or_replace_) {
    // A successful query means that the type exists; its content is not looked at.
    if (auto r = catalogs.query_read_only("graph_type", QueryType::GetGraphType, Json{{"name", name}}); r) {
      if (if_not_exists_) return DdlOutcome{fmt::format("Graph type '{}' already exists", name), 0};
      return std::unexpected(ExecutionError::schema_validation(fmt::format("Graph type '{}' already exists", name)));
    }
  }
  schema::GraphTypeDefinition def = graph_type_definition(name, types_, context);
  auto r = catalogs.execute("graph_type", CreateOp{EntityType::GraphType, name, def.to_json()});
  if (!r) return std::unexpected(ExecutionError::catalog("Failed to create graph type: " + r.error().display()));
  return DdlOutcome{fmt::format("Graph type '{}' created successfully", name), 1};
}

}  // namespace zazazizid::exec
