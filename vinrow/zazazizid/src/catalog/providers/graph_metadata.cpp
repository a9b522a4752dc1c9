#include "zazazizid/catalog/providers/graph_metadata.hpp"

#include <fmt/core.h>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "record_codec.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::catalog {

namespace {

constexpr std::string_view kTarget = "vinrow::zazazizid::catalog::providers::graph_metadata";
using namespace codec;

void encode_id(Encoder& e, const GraphId& id) {
  encode_uuid(e, id.id);
  e.text(id.name);
  e.text(id.schema_name);
}

Decoded<GraphId> decode_id(Decoder& d) {
  ZZ_TRY(uuid, decode_uuid(d));
  ZZ_TRY(name, d.text());
  ZZ_TRY(schema, d.text());
  return GraphId{std::move(uuid), std::move(name), std::move(schema)};
}

Decoded<Graph> decode_graph(Decoder& d) {
  Graph g;
  ZZ_TRY(id, decode_id(d));
  g.id = std::move(id);
  ZZ_TRY(has_type, d.option_tag());
  if (has_type) {
    ZZ_TRY(type, decode_id(d));
    g.graph_type_id = std::move(type);
  }
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(k, d.text());
    ZZ_TRY(p, decode_property(d, 1));
    g.properties.insert_or_assign(std::move(k), std::move(p));
  }
  ZZ_TRY(created, decode_time(d));
  ZZ_TRY(modified, decode_time(d));
  ZZ_TRY(desc, decode_opt_text(d));
  ZZ_TRY(materialized, d.boolean());
  g.created_at = created;
  g.modified_at = modified;
  g.description = std::move(desc);
  g.is_materialized = materialized;
  return g;
}

void read_properties(const Json& params, std::map<std::string, GraphProperty>& into) {
  const Json* props = param_object(params, "properties");
  if (!props) return;
  for (const auto& [k, v] : props->items())
    if (auto p = property_from_json(v, 1)) into.insert_or_assign(k, std::move(*p));
}

CatalogError missing_name() { return CatalogError::invalid_parameters("Missing 'name' parameter"); }

}  // namespace

Json Graph::to_json() const {
  Json props = Json::object();
  for (const auto& [k, p] : properties) props[k] = p.to_json();
  Json j = Json::object();
  j["id"] = id.to_json();
  j["graph_type_id"] = graph_type_id ? graph_type_id->to_json() : Json(nullptr);
  j["properties"] = std::move(props);
  j["created_at"] = utc_text(created_at);
  j["modified_at"] = utc_text(modified_at);
  j["description"] = description ? Json(*description) : Json(nullptr);
  j["is_materialized"] = is_materialized;
  return j;
}

std::string GraphMetadataState::encode() const {
  std::string out;
  Encoder e(out);
  e.count(graphs.size());
  for (const auto& [key, g] : graphs) {
    e.text(key);
    encode_id(e, g.id);
    e.boolean(g.graph_type_id.has_value());
    if (g.graph_type_id) encode_id(e, *g.graph_type_id);
    e.count(g.properties.size());
    for (const auto& [k, p] : g.properties) {
      e.text(k);
      encode_property(e, p);
    }
    e.text(utc_text(g.created_at));
    e.text(utc_text(g.modified_at));
    encode_opt_text(e, g.description);
    e.boolean(g.is_materialized);
  }
  e.count(0);  // the catalog's own graph types
  return out;
}

Decoded<GraphMetadataState> GraphMetadataState::decode(std::string_view bytes) {
  Decoder d(bytes);
  GraphMetadataState st;
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(key, d.text());
    ZZ_TRY(g, decode_graph(d));
    st.graphs.insert_or_assign(std::move(key), std::move(g));
  }
  ZZ_TRY(types, d.count());
  // Refused rather than skipped: dropping them would lose them at the next save.
  if (types != 0) return std::unexpected(fail(fmt::format("{} stored graph types of the metadata catalog cannot be read by this build", types)));
  return st;
}

// ---- provider -----------------------------------------------------------------------------------

CatalogResult<void> GraphMetadataCatalog::init(std::shared_ptr<storage::StorageManager> storage) {
  storage_ = std::move(storage);
  if (!storage_) return {};
  if (restore_provider(*this, *storage_, "graph_metadata", kTarget, "graph metadata"))
    base::log::info(kTarget, "Graph metadata catalog loaded from storage with {} graphs, {} graph types", state_.graphs.size(), 0);
  return {};
}

CatalogResult<void> GraphMetadataCatalog::load(std::string_view bytes) {
  auto st = GraphMetadataState::decode(bytes);
  if (!st) return std::unexpected(CatalogError::deserialization(st.error().message));
  state_ = std::move(*st);
  return {};
}

CatalogSchema GraphMetadataCatalog::schema() const {
  return {"graph_metadata", "1.0.0", {"graph", "graph_type", "vertex_type", "edge_type"}, supported_operations()};
}

std::vector<std::string> GraphMetadataCatalog::supported_operations() const {
  return {"create_graph", "create_graph_type", "add_vertex_type", "add_edge_type", "drop_graph", "drop_graph_type",
          "get_graph", "get_graph_type", "list_graphs", "list_graph_types", "update_graph", "query_by_schema"};
}

const Graph* GraphMetadataCatalog::find(const std::string& name, std::string* key) const {
  if (auto it = state_.graphs.find(name); it != state_.graphs.end()) {
    if (key) *key = it->first;
    return &it->second;
  }
  for (const auto& [k, g] : state_.graphs)
    if (g.id.name == name) {
      if (key) *key = k;
      return &g;
    }
  return nullptr;
}

CatalogResult<CatalogResponse> GraphMetadataCatalog::execute(CatalogOperation op) {
  if (auto* c = std::get_if<CreateOp>(&op)) {
    if (c->entity_type == EntityType::Graph) return create_graph(*c);
    return UnsupportedResponse{};
  }
  if (auto* d = std::get_if<DropOp>(&op)) {
    if (d->entity_type == EntityType::Graph) return drop_graph(*d);
    if (d->entity_type == EntityType::GraphType) return std::unexpected(CatalogError::not_found(fmt::format("Graph type '{}' not found", d->name)));
    return UnsupportedResponse{};
  }
  if (auto* u = std::get_if<UpdateOp>(&op)) {
    if (u->entity_type == EntityType::Graph) return update_graph(*u);
    return UnsupportedResponse{};
  }
  if (auto* q = std::get_if<QueryOp>(&op)) return query(*q);
  return list(std::get<ListOp>(op));
}

CatalogResult<CatalogResponse> GraphMetadataCatalog::execute_read_only(CatalogOperation op) const {
  if (auto* q = std::get_if<QueryOp>(&op); q && q->query_type == QueryType::GetGraph) return query(*q);
  if (auto* l = std::get_if<ListOp>(&op)) return list(*l);
  return CatalogProvider::execute_read_only(std::move(op));
}

CatalogResult<CatalogResponse> GraphMetadataCatalog::create_graph(const CreateOp& op) {
  const std::string schema = param_text(op.params, "schema_name").value_or("default");
  std::string key = fmt::format("{}/{}", schema, op.name);
  if (state_.graphs.contains(key)) return ErrorResponse{"Already exists"};
  Graph g;
  g.id = GraphId{base::uuid_v4(), op.name, schema};
  if (auto type = param_text(op.params, "graph_type")) g.graph_type_id = GraphTypeId{base::uuid_v4(), *type, schema};
  g.created_at = g.modified_at = now_utc();
  g.description = param_text(op.params, "description");
  g.is_materialized = param_bool(op.params, "is_materialized").value_or(true);
  read_properties(op.params, g.properties);
  state_.graphs.emplace(std::move(key), std::move(g));
  return success(Json{{"message", fmt::format("Graph '{}' created", op.name)}});
}

CatalogResult<CatalogResponse> GraphMetadataCatalog::drop_graph(const DropOp& op) {
  auto it = state_.graphs.find(op.name);
  if (it == state_.graphs.end()) {
    const std::string suffix = "/" + op.name;
    for (it = state_.graphs.begin(); it != state_.graphs.end(); ++it)
      if (it->first.size() >= suffix.size() && it->first.ends_with(suffix)) break;
  }
  if (it == state_.graphs.end()) return std::unexpected(CatalogError::not_found(fmt::format("Graph '{}' not found", op.name)));
  Json removed = it->second.to_json();
  state_.graphs.erase(it);
  return success(std::move(removed));
}

CatalogResult<CatalogResponse> GraphMetadataCatalog::update_graph(const UpdateOp& op) {
  std::string key;
  if (!find(op.name, &key)) return std::unexpected(CatalogError::not_found(fmt::format("Graph '{}' not found", op.name)));
  Graph& g = state_.graphs.at(key);
  if (auto d = param_text(op.updates, "description")) g.description = std::move(d);
  if (auto m = param_bool(op.updates, "is_materialized")) g.is_materialized = *m;
  read_properties(op.updates, g.properties);
  g.modified_at = now_utc();
  return success(Json{{"message", fmt::format("Graph '{}' updated", op.name)}});
}

CatalogResult<CatalogResponse> GraphMetadataCatalog::query(const QueryOp& op) const {
  switch (op.query_type) {
    case QueryType::GetGraph: {
      auto name = param_text(op.params, "name");
      if (!name) return std::unexpected(missing_name());
      // With a schema named, only that schema's record answers: a same-named graph elsewhere must
      // not stand in for it.
      const Graph* g = nullptr;
      if (auto schema = param_text(op.params, "schema_name")) {
        auto it = state_.graphs.find(name->find('/') == std::string::npos ? fmt::format("{}/{}", *schema, *name) : *name);
        if (it != state_.graphs.end() && it->second.id.schema_name == *schema) g = &it->second;
      } else {
        g = find(*name);
      }
      if (!g) return std::unexpected(CatalogError::not_found(fmt::format("Graph '{}' not found", *name)));
      return QueryResponse{g->to_json()};
    }
    case QueryType::GetGraphType: {
      auto name = param_text(op.params, "name");
      if (!name) return std::unexpected(missing_name());
      return std::unexpected(CatalogError::not_found(fmt::format("Graph type '{}' not found", *name)));
    }
    case QueryType::List: {
      auto schema = param_text(op.params, "schema_name");
      if (!schema) return std::unexpected(CatalogError::invalid_parameters("Missing 'schema_name' parameter"));
      const std::string kind = param_text(op.params, "entity_type").value_or("graph");
      if (kind == "graph_type") return QueryResponse{Json::array()};
      if (kind != "graph") return UnsupportedResponse{};
      Json out = Json::array();
      for (const auto& [k, g] : state_.graphs)
        if (g.id.schema_name == *schema) out.push_back(g.to_json());
      return QueryResponse{std::move(out)};
    }
    default:
      return UnsupportedResponse{};
  }
}

CatalogResult<CatalogResponse> GraphMetadataCatalog::list(const ListOp& op) const {
  if (op.entity_type == EntityType::GraphType) return ListResponse{};
  if (op.entity_type != EntityType::Graph) return UnsupportedResponse{};
  std::optional<std::string> schema = op.filters ? param_text(*op.filters, "schema_name") : std::nullopt;
  ListResponse out;
  for (const auto& [k, g] : state_.graphs)
    if (!schema || g.id.schema_name == *schema) out.items.push_back(g.to_json());
  return out;
}

}  // namespace zazazizid::catalog
