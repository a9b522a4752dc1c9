/*
 * Creates and drops schemas through the schema catalog, using the last segment of the given path
 * as the name. Creating checks the name, asks the catalog and saves it. Dropping confirms that the
 * schema exists, finds its graphs in the graph catalog, then either refuses because of them or,
 * with CASCADE, removes them before the schema itself. Sessions that still point into the dropped
 * schema are reset before the catalogs are saved. In both statements a failed save is logged and
 * does not turn the result into an error.
 */
#include "zazazizid/exec/ddl/schema_statements.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::exec {

using namespace zazazizid::catalog;

namespace {
constexpr std::string_view kCreateTypeTarget = "vinrow::zazazizid::exec::write_stmt::ddl_stmt::create_schema";
constexpr std::string_view kDropTypeTarget = "vinrow::zazazizid::exec::write_stmt::ddl_stmt::drop_schema";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }
}  // namespace

// Leading segments are dropped: the path {"a", "b"} gives "b". The emptiness test also keeps
// back() from being called on an empty vector, which would be undefined.
std::string schema_name_of(const std::vector<std::string>& segments) { return segments.empty() ? "unknown" : segments.back(); }

std::string CreateSchemaExecutor::operation_description(const ExecutionContext&) const {
  return (if_not_exists_ ? "CREATE SCHEMA IF NOT EXISTS " : "CREATE SCHEMA ") + schema_name_of(schema_path_);
}

// Returns an empty string for an accepted name and the refusal text otherwise. The emptiness test
// has to come first, since the decoding below reads at least one byte. In the final loop, the cast
// to unsigned char matters where plain char is signed: the bytes of a non-ASCII letter would be
// negative there and would wrongly count as below 0x20.
std::string CreateSchemaExecutor::check_name(std::string_view name) {
  // Trimming makes a name of nothing but white space count as empty.
  if (name.empty() || base::trim_unicode(name).empty()) return "Invalid schema name: schema name cannot be empty";
  if (contains(name, " ")) return "Invalid schema name: schema name cannot contain spaces";
  UChar32 first = 0;
  int32_t i = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, static_cast<int32_t>(name.size()), first);
  // Ill-formed leading bytes decode to a negative value and skip this test, because the property
  // lookup expects a code point. The numeric type is wider than 0 to 9: "2024" is refused, and so
  // is a name that starts with "½".
  if (first >= 0 && u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
    return "Invalid schema name: schema name cannot start with a number";
  // A slash would let two different (schema, graph) pairs share one storage path and catalog key;
  // control characters make names that cannot be told apart when shown.
  for (char c : name)
    if (c == '/' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
      return "Invalid schema name: schema name cannot contain '/' or control characters";
  return {};
}

DdlResult CreateSchemaExecutor::execute_ddl_operation(ExecutionContext&, CatalogManager& catalogs, const std::shared_ptr<storage::StorageManager>&) {
  const std::string name = schema_name_of(schema_path_);
  if (std::string refused = check_name(name); !refused.empty()) return std::unexpected(ExecutionError::runtime(refused));
  // The catalog can answer on two levels: the call itself can fail, or it can succeed and carry a
  // success or an error response. Both levels are examined below, and the flag is passed along
  // with the request.
  auto r = catalogs.execute("schema", CreateOp{EntityType::Schema, name, Json{{"if_not_exists", if_not_exists_}}});
  if (!r) return std::unexpected(ExecutionError::catalog("Failed to create schema: " + r.error().display()));
  if (std::holds_alternative<SuccessResponse>(*r)) {
    // The schema already exists in the catalog at this point, so a failed save is logged and the
    // statement still reports one affected row.
    if (auto saved = catalogs.registry().save_catalog("schema"); !saved)
      base::log::error(kCreateTypeTarget, "Failed to persist schema catalog: {}", saved.error().display());
    return DdlOutcome{fmt::format(fmt::runtime(if_not_exists_ ? "Schema '{}' created (if not exists)" : "Schema '{}' created"), name), 1};
  }
  if (const auto* e = std::get_if<ErrorResponse>(&*r)) {
    // This is an exact match on the catalog's wording. If that text changed in case or phrasing,
    // an existing schema would end in the general error below, even with IF NOT EXISTS.
    if (e->message == "Already exists") {
      if (if_not_exists_) return DdlOutcome{fmt::format("Schema '{}' already exists (if not exists)", name), 0};
      return std::unexpected(ExecutionError::catalog(fmt::format("Schema '{}' already exists", name)));
    }
    return std::unexpected(ExecutionError::catalog(fmt::format("Failed to create schema '{}': {}", name, e->message)));
  }
  return std::unexpected(ExecutionError::catalog("Unexpected response from schema_metadata catalog"));
}

namespace {

// The graphs whose catalog entry names the schema, in listing order.
std::vector<std::string> graphs_of_schema(CatalogManager& catalogs, const std::string& schema) {
  std::vector<std::string> out;
  auto r = catalogs.list_entities("graph_metadata", EntityType::Graph, std::nullopt);
  if (!r) {
    base::log::error(kDropTypeTarget, "Failed to query graph catalog for dependency check: {}", r.error().display());
    return out;
  }
  const auto* list = std::get_if<ListResponse>(&*r);
  if (!list) return out;
  for (const Json& item : list->items) {
    const Json* id = param_object(item, "id");
    // An entry without a schema name yields an empty optional, which compares unequal to any
    // string, so such entries are skipped together with those of other schemas.
    if (!id || param_text(*id, "schema_name") != schema) continue;
    if (auto g = param_text(*id, "name")) out.push_back(*g);
  }
  return out;
}

}  // namespace

// The order carries the meaning: existence first, then dependent graphs, then the schema, then
// sessions, then saving. Without CASCADE, the refusal for remaining graphs comes before any change
// is made.
DdlResult DropSchemaExecutor::execute_ddl_operation(ExecutionContext& context, CatalogManager& catalogs,
                                                    const std::shared_ptr<storage::StorageManager>& storage) {
  const std::string name = schema_name_of(schema_path_);
  base::log::info(kDropTypeTarget, "DROP SCHEMA: cascade={}, schema_name={}", cascade_, name);
  // Built once because three exits below return it: the early lookup and the two places where the
  // drop itself reports a missing schema.
  const std::string absent = fmt::format("Schema '{}' does not exist (if exists)", name);

  // An absent schema changes nothing: look it up before touching its graphs.
  auto exists = catalogs.query("schema", QueryType::Exists, Json{{"name", name}});
  // Null when the query failed or answered with something else; the lookup is then inconclusive
  // and the drop further down decides. When there is an answer, a missing "exists" field counts as
  // absent.
  const auto* answer = exists ? std::get_if<QueryResponse>(&*exists) : nullptr;
  if (answer && !param_bool(answer->results, "exists").value_or(false)) {
    if (if_exists_) return DdlOutcome{absent, 0};
    return std::unexpected(ExecutionError::catalog("Failed to drop schema: " + CatalogError::not_found(fmt::format("Schema '{}' not found", name)).display()));
  }

  // The names are copied into a list before anything is removed, so dropping entries in the loop
  // cannot disturb the iteration.
  const std::vector<std::string> graphs = graphs_of_schema(catalogs, name);
  if (cascade_) {
    base::log::info(kDropTypeTarget, "CASCADE: Starting dependency cleanup for schema '{}'", name);
    for (const std::string& g : graphs) {
      base::log::info(kDropTypeTarget, "CASCADE: Dropping dependent graph '{}' in schema '{}'", g, name);
      // By key: a bare name could match a same-named graph of another schema.
      const std::string key = fmt::format("{}/{}", name, g);
      // Graph "g" in schema "s" has the key "s/g" here, while its storage path, built further
      // down, is "/s/g".
      auto d = catalogs.execute("graph_metadata", DropOp{EntityType::Graph, key, true});
      if (!d) {
        base::log::error(kDropTypeTarget, "Failed to drop dependent graph '{}': {}", g, d.error().display());
        // A graph whose catalog entry could not be dropped keeps its graph type and stored data
        // too, and the loop carries on with the next one.
        continue;
      }
      // A graph's own graph type (named by its key) goes with it.
      if (const auto* removed = std::get_if<SuccessResponse>(&*d); removed && removed->data)
        if (const Json* type = param_object(*removed->data, "graph_type_id"); type && param_text(*type, "name") == key)
          if (auto t = catalogs.execute("graph_type", DropOp{EntityType::GraphType, key, false}); !t)
            base::log::warn(kDropTypeTarget, "Failed to drop graph type of graph '{}': {}", g, t.error().display());
      // The graph's stored nodes and edges go with it, as DROP GRAPH removes them.
      if (storage)
        if (auto del = storage->delete_graph(fmt::format("/{}/{}", name, g)); !del)
          base::log::error(kDropTypeTarget, "Failed to delete stored data of graph '{}': {}", g, del.error().display());
      base::log::info(kDropTypeTarget, "Successfully dropped graph '{}' during CASCADE", g);
    }
  } else if (!graphs.empty()) {
    return std::unexpected(ExecutionError::catalog(fmt::format("Cannot drop schema '{}': contains objects (graphs: {})", name, fmt::join(graphs, ", "))));
  }

  auto r = catalogs.execute("schema", DropOp{EntityType::Schema, name, cascade_});
  if (!r) {
    // The failure is recognised by the text "not found", in lower case, so IF EXISTS depends on
    // that wording here and in the error response below.
    const std::string text = r.error().display();
    if (contains(text, "not found") && if_exists_) return DdlOutcome{absent, 0};
    return std::unexpected(ExecutionError::catalog("Failed to drop schema: " + text));
  }
  if (const auto* e = std::get_if<ErrorResponse>(&*r)) {
    if (contains(e->message, "not found")) {
      if (if_exists_) return DdlOutcome{absent, 0};
      return std::unexpected(ExecutionError::catalog(fmt::format("Schema '{}' does not exist", name)));
    }
    return std::unexpected(ExecutionError::catalog(fmt::format("Failed to drop schema '{}': {}", name, e->message)));
  }
  if (!std::holds_alternative<SuccessResponse>(*r)) return std::unexpected(ExecutionError::catalog("Unexpected response from schema catalog"));

  if (context.session_provider) {
    // The closing slash keeps similar names apart: for schema "sales" the prefix "/sales/" matches
    // "/sales/g" but not "/sales2/g".
    const std::string graph_prefix = "/" + name + "/";
    for (const std::string& id : context.session_provider->active_session_ids()) {
      auto s = context.session_provider->get_session(id);
      // A session listed a moment ago may have ended in the meantime, so an empty lookup is
      // skipped.
      if (!s) continue;
      const auto schema = s->current_schema();
      const auto graph = s->current_graph();
      // The session may hold the schema as "s" or as "/s", so both spellings are compared. The
      // graph is tested as well, because a session can have a graph of this schema selected while
      // its current schema is unset or different.
      if (schema && (*schema == name || *schema == "/" + name)) {
        base::log::info(kDropTypeTarget, "Resetting session {} schema '{}' due to schema drop", id, *schema);
      } else if (graph && graph->starts_with(graph_prefix)) {
        base::log::info(kDropTypeTarget, "Resetting session {} graph '{}' due to schema drop", id, *graph);
      } else {
        continue;
      }
      // Either match clears both settings, so a session that sits in the dropped schema also loses
      // its selected graph, whichever schema that graph belongs to.
      s->clear_schema_and_graph();
    }
  }

  // The schema is already dropped, so failures to save are logged and the result stays a success.
  // The graph catalog is saved with CASCADE alone, as the other path drops no graph entries.
  if (auto saved = catalogs.registry().save_catalog("schema"); !saved)
    base::log::error(kDropTypeTarget, "Failed to persist schema catalog: {}", saved.error().display());
  if (cascade_)
    if (auto saved = catalogs.registry().save_catalog("graph_metadata"); !saved)
      base::log::error(kDropTypeTarget, "Failed to persist graph catalog after CASCADE: {}", saved.error().display());
  return DdlOutcome{fmt::format(fmt::runtime(if_exists_ ? "Schema '{}' dropped (if exists)" : "Schema '{}' dropped"), name), 1};
}

}  // namespace zazazizid::exec
