/*
 * Holds named schemas and the name of the default one in state_, and answers create, drop, update,
 * list and query operations on them. execute dispatches by operation kind and entity type to the
 * methods that edit or read state_, while execute_read_only serves queries with its own reply
 * forms and error kinds. The default is recorded twice, as default_schema and as the is_default
 * flag of a schema, so a method that changes one has to change the other. load replaces state_
 * from the binary form that encode and decode define field by field.
 */
#include "zazazizid/catalog/providers/schema.hpp"

#include <fmt/core.h>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/storage/storage_manager.hpp"
#include "record_codec.hpp"

namespace zazazizid::catalog {

namespace {

constexpr std::string_view kSchemaTarget = "vinrow::zazazizid::catalog::providers::schema";
using namespace codec;

// Reads one schema without its map key, which decode has already consumed. The reads must stay in
// the order encode writes them: the bytes carry no field names, so swapping two texts such as name
// and path would go unnoticed.
Decoded<Schema> decode_schema(Decoder& d) {
  Schema s;
  ZZ_TRY(uuid, decode_uuid(d));
  s.id.id = std::move(uuid);
  ZZ_TRY(name, d.text());
  ZZ_TRY(path, d.text());
  s.id.name = std::move(name);
  s.id.path = std::move(path);
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(k, d.text());
    // Depth starts at 1 here and in from_json, so a value accepted from JSON is not refused for
    // its nesting when read back.
    ZZ_TRY(p, decode_property(d, 1));
    s.properties.insert_or_assign(std::move(k), std::move(p));
  }
  ZZ_TRY(created, decode_time(d));
  ZZ_TRY(modified, decode_time(d));
  ZZ_TRY(desc, decode_opt_text(d));
  ZZ_TRY(version, d.text());
  ZZ_TRY(def, d.boolean());
  s.created_at = created;
  s.modified_at = modified;
  s.description = std::move(desc);
  s.version = std::move(version);
  s.is_default = def;
  return s;
}

CatalogError missing_name_write() { return CatalogError::invalid_parameters("Missing 'name' parameter"); }

}  // namespace

std::optional<SchemaProperty> SchemaProperty::from_json(const Json& j) { return property_from_json(j, 1); }

// Writes the tagged form that from_json reads: 5 held as int64_t becomes {"Integer": 5}, and the
// elements of lists and maps are tagged again by recursion.
Json SchemaProperty::to_json() const {
  // Indexed by the variant's alternative, so the names must keep the order of the alternatives and
  // match the keys property_from_json accepts.
  static constexpr const char* kNames[] = {"String", "Integer", "Float", "Boolean", "List", "Map"};
  Json out = Json::object();
  Json payload = std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, List>) {
          Json a = Json::array();
          for (const auto& i : v) a.push_back(i.to_json());
          return a;
        } else if constexpr (std::is_same_v<T, Map>) {
          Json o = Json::object();
          for (const auto& [k, i] : v) o[k] = i.to_json();
          return o;
        } else {
          return Json(v);
        }
      },
      value);
  out[kNames[value.index()]] = std::move(payload);
  return out;
}

Json Schema::to_json() const {
  Json props = Json::object();
  for (const auto& [k, p] : properties) props[k] = p.to_json();
  Json j = Json::object();
  j["id"] = Json{{"id", id.id}, {"name", id.name}, {"path", id.path}};
  j["properties"] = std::move(props);
  j["created_at"] = utc_text(created_at);
  j["modified_at"] = utc_text(modified_at);
  j["description"] = description ? Json(*description) : Json(nullptr);
  j["version"] = version;
  j["is_default"] = is_default;
  return j;
}

std::string SchemaCatalogState::encode() const {
  std::string out;
  Encoder e(out);
  e.count(schemas.size());
  for (const auto& [name, s] : schemas) {
    // The map key is written ahead of the record although the record carries a name too; decode
    // reads both.
    e.text(name);
    encode_uuid(e, s.id.id);
    e.text(s.id.name);
    e.text(s.id.path);
    e.count(s.properties.size());
    for (const auto& [k, p] : s.properties) {
      e.text(k);
      encode_property(e, p);
    }
    e.text(utc_text(s.created_at));
    e.text(utc_text(s.modified_at));
    encode_opt_text(e, s.description);
    e.text(s.version);
    e.boolean(s.is_default);
  }
  encode_opt_text(e, default_schema);
  return out;
}

Decoded<SchemaCatalogState> SchemaCatalogState::decode(std::string_view bytes) {
  Decoder d(bytes);
  SchemaCatalogState st;
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(name, d.text());
    ZZ_TRY(s, decode_schema(d));
    st.schemas.insert_or_assign(std::move(name), std::move(s));
  }
  ZZ_TRY(def, decode_opt_text(d));
  st.default_schema = std::move(def);
  // Leftover bytes mean the input does not have this layout, so the whole state is refused even
  // though each field decoded.
  if (d.remaining() != 0) return std::unexpected(fail("trailing bytes after schema catalog state"));
  return st;
}

// ---- provider -----------------------------------------------------------------------------------

CatalogResult<void> SchemaCatalog::init(std::shared_ptr<storage::StorageManager> storage) {
  storage_ = std::move(storage);
  if (!storage_) return {};
  // Both outcomes return success; only the log line depends on restore_provider's answer.
  if (restore_provider(*this, *storage_, "schema", kSchemaTarget, "schema"))
    base::log::info(kSchemaTarget, "Schema catalog loaded from storage with {} schemas", state_.schemas.size());
  return {};
}

CatalogResult<void> SchemaCatalog::load(std::string_view bytes) {
  auto st = SchemaCatalogState::decode(bytes);
  if (!st) return std::unexpected(CatalogError::deserialization(st.error().message));
  // A stored catalog with zero schemas leaves state_ as it was, default_schema included. The
  // assignment below happens only after the full decode, so damaged bytes change nothing.
  if (st->schemas.empty()) {
    base::log::debug(kSchemaTarget, "Loaded empty schema catalog, keeping defaults");
    return {};
  }
  state_ = std::move(*st);
  return {};
}

CatalogSchema SchemaCatalog::schema() const { return {"schema", "1.0.0", {"schema"}, supported_operations()}; }

std::vector<std::string> SchemaCatalog::supported_operations() const {
  return {"create_schema", "drop_schema", "get_schema", "get_default_schema", "list_schemas", "update_schema", "set_default_schema", "schema_exists"};
}

CatalogResult<CatalogResponse> SchemaCatalog::execute(CatalogOperation op) {
  if (auto* c = std::get_if<CreateOp>(&op)) return c->entity_type == EntityType::Schema ? create(*c) : UnsupportedResponse{};
  if (auto* d = std::get_if<DropOp>(&op)) return d->entity_type == EntityType::Schema ? drop(*d) : UnsupportedResponse{};
  if (auto* u = std::get_if<UpdateOp>(&op)) {
    if (u->entity_type == EntityType::Schema) return update(*u);
    if (u->entity_type == EntityType::DefaultSchema) return set_default(*u);
    return UnsupportedResponse{};
  }
  if (auto* l = std::get_if<ListOp>(&op)) return l->entity_type == EntityType::Schema ? list(*l) : UnsupportedResponse{};
  // Whatever is left at this point has to be a QueryOp; std::get throws std::bad_variant_access
  // for another kind.
  return query(std::get<QueryOp>(op));
}

// Clears the flag on the current default unless that is keep. It leaves state_.default_schema
// alone and must run before the caller stores the new name there: afterwards the old default could
// no longer be found and would keep its flag.
void SchemaCatalog::unset_default_except(const std::string& keep) {
  if (!state_.default_schema || *state_.default_schema == keep) return;
  if (auto it = state_.schemas.find(*state_.default_schema); it != state_.schemas.end()) {
    it->second.is_default = false;
    it->second.modified_at = now_utc();
  }
}

CatalogResult<CatalogResponse> SchemaCatalog::create(const CreateOp& op) {
  const bool if_not_exists = param_bool(op.params, "if_not_exists").value_or(false);
  // Checked before anything is built, so with if_not_exists an existing schema stays as it is and
  // the other parameters are ignored.
  if (state_.schemas.contains(op.name)) {
    if (if_not_exists) return success(Json{{"message", fmt::format("Schema '{}' already exists", op.name)}});
    return std::unexpected(CatalogError::duplicate_entry(fmt::format("Schema '{}' already exists", op.name)));
  }
  Schema s;
  // Without a path parameter, the schema "sales" gets "/sales".
  s.id = SchemaId{base::uuid_v4(), op.name, param_text(op.params, "path").value_or("/" + op.name)};
  s.created_at = now_utc();
  s.modified_at = now_utc();
  if (auto d = param_text(op.params, "description")) s.description = std::move(*d);
  if (auto v = param_text(op.params, "version")) s.version = std::move(*v);
  if (auto b = param_bool(op.params, "is_default")) s.is_default = *b;
  // Entries that are not valid tagged values are skipped without an error: {"a": {"Integer": 1},
  // "b": 2} stores only "a".
  if (const Json* props = param_object(op.params, "properties"))
    for (const auto& [k, v] : props->items())
      if (auto p = SchemaProperty::from_json(v)) s.properties.insert_or_assign(k, std::move(*p));
  if (s.is_default) {
    unset_default_except(op.name);
    state_.default_schema = op.name;
  }
  state_.schemas.insert_or_assign(op.name, std::move(s));
  return success(Json{{"message", fmt::format("Schema '{}' created", op.name)}});
}

CatalogResult<CatalogResponse> SchemaCatalog::drop(const DropOp& op) {
  // An empty optional compares unequal to a name, so while no default is set any schema can be
  // dropped without cascade.
  const bool is_default = state_.default_schema == op.name;
  if (is_default && !op.cascade)
    return std::unexpected(CatalogError::invalid_operation(fmt::format("Cannot drop default schema '{}' without cascade", op.name)));
  if (!is_default && op.cascade) base::log::warn(kSchemaTarget, "CASCADE drop dependencies not fully implemented - only removing schema");
  auto it = state_.schemas.find(op.name);
  if (it == state_.schemas.end()) return std::unexpected(CatalogError::not_found(fmt::format("Schema '{}' not found", op.name)));
  // Moved out before erase destroys the entry, because the reply describes the removed schema.
  Schema removed = std::move(it->second);
  state_.schemas.erase(it);
  // Keeps default_schema from naming a schema that is gone.
  if (is_default) state_.default_schema.reset();
  if (op.cascade) base::log::info(kSchemaTarget, "CASCADE drop of schema '{}' - dependent objects should be removed by coordinator", op.name);
  return success(removed.to_json());
}

CatalogResult<CatalogResponse> SchemaCatalog::update(const UpdateOp& op) {
  auto it = state_.schemas.find(op.name);
  if (it == state_.schemas.end()) return std::unexpected(CatalogError::not_found(fmt::format("Schema '{}' not found", op.name)));
  // The reference stays valid to the end, since nothing below inserts into or erases from
  // state_.schemas.
  Schema& s = it->second;
  if (auto d = param_text(op.updates, "description")) {
    s.description = std::move(*d);
    s.modified_at = now_utc();
  }
  if (auto v = param_text(op.updates, "version")) {
    s.version = std::move(*v);
    s.modified_at = now_utc();
  }
  if (auto b = param_bool(op.updates, "is_default")) {
    // Acts only on a change of the flag. Setting it moves the default here and unflags the old
    // one; clearing it leaves the catalog with no default at all.
    if (*b && !s.is_default) {
      unset_default_except(op.name);
      state_.default_schema = op.name;
      s.is_default = true;
    } else if (!*b && s.is_default) {
      s.is_default = false;
      if (state_.default_schema == op.name) state_.default_schema.reset();
    }
  }
  if (const Json* props = param_object(op.updates, "properties")) {
    for (const auto& [k, v] : props->items())
      if (auto p = SchemaProperty::from_json(v)) s.properties.insert_or_assign(k, std::move(*p));
    s.modified_at = now_utc();
  }
  // Removal runs after the additions, so a name present in both "properties" and
  // "remove_properties" ends up removed.
  if (const Json* rm = param_array(op.updates, "remove_properties")) {
    for (const Json& k : *rm)
      if (k.is_string()) s.properties.erase(k.get<std::string>());
    s.modified_at = now_utc();
  }
  s.modified_at = now_utc();
  return success(Json{{"message", fmt::format("Schema '{}' updated", op.name)}});
}

CatalogResult<CatalogResponse> SchemaCatalog::set_default(const UpdateOp& op) {
  auto it = state_.schemas.find(op.name);
  if (it == state_.schemas.end()) return std::unexpected(CatalogError::not_found(fmt::format("Schema '{}' not found", op.name)));
  if (state_.default_schema)
    if (auto cur = state_.schemas.find(*state_.default_schema); cur != state_.schemas.end()) {
      // Clearing comes before setting: when the named schema already is the default, cur and it
      // point to the same entry, and the reverse order would leave it unflagged.
      cur->second.is_default = false;
      cur->second.modified_at = now_utc();
    }
  it->second.is_default = true;
  it->second.modified_at = now_utc();
  state_.default_schema = op.name;
  return success(Json{{"message", fmt::format("Default schema set to '{}'", op.name)}});
}

// Filters combine with AND, and an absent one does not restrict. has_property looks at the
// property's name alone, so {"version": "2", "has_property": "owner"} lists the schemas at version
// "2" that have an "owner" of whatever value.
CatalogResult<CatalogResponse> SchemaCatalog::list(const ListOp& op) const {
  std::optional<bool> is_default;
  std::optional<std::string> version, has_property;
  if (op.filters && op.filters->is_object()) {
    is_default = param_bool(*op.filters, "is_default");
    version = param_text(*op.filters, "version");
    has_property = param_text(*op.filters, "has_property");
  }
  ListResponse out;
  for (const auto& [name, s] : state_.schemas) {
    if (is_default && s.is_default != *is_default) continue;
    if (version && s.version != *version) continue;
    if (has_property && !s.properties.contains(*has_property)) continue;
    out.items.push_back(s.to_json());
  }
  return out;
}

// QueryType::List is not answered here; through execute, listing goes by ListOp, where filters
// apply.
CatalogResult<CatalogResponse> SchemaCatalog::query(const QueryOp& op) const {
  switch (op.query_type) {
    case QueryType::Get: {
      auto name = param_text(op.params, "name");
      if (!name) return std::unexpected(missing_name_write());
      auto it = state_.schemas.find(*name);
      if (it == state_.schemas.end()) return std::unexpected(CatalogError::not_found(fmt::format("Schema '{}' not found", *name)));
      return QueryResponse{it->second.to_json()};
    }
    case QueryType::GetDefault: {
      if (state_.default_schema)
        if (auto it = state_.schemas.find(*state_.default_schema); it != state_.schemas.end()) return QueryResponse{it->second.to_json()};
      // Having no default is an answer, not an error: the caller gets JSON null. execute_read_only
      // reports an error in the same case.
      return QueryResponse{Json(nullptr)};
    }
    case QueryType::Exists: {
      auto name = param_text(op.params, "name");
      if (!name) return std::unexpected(missing_name_write());
      return QueryResponse{Json{{"exists", state_.schemas.contains(*name)}}};
    }
    default:
      return UnsupportedResponse{};
  }
}

// Its replies differ from those of query, so the two are not interchangeable: Exists returns a
// bare boolean rather than an object with "exists", an unknown schema gives entity_not_found
// instead of not_found, and QueryType::List returns all schemas, unfiltered, as one array. A
// ListOp is refused here.
CatalogResult<CatalogResponse> SchemaCatalog::execute_read_only(CatalogOperation op) const {
  const auto* q = std::get_if<QueryOp>(&op);
  if (!q) return std::unexpected(CatalogError::not_supported("Only query operations are supported in read-only mode"));
  switch (q->query_type) {
    case QueryType::Get: {
      auto name = param_text(q->params, "name");
      if (!name) return std::unexpected(CatalogError::invalid_parameters("Schema name required"));
      auto it = state_.schemas.find(*name);
      if (it == state_.schemas.end()) return std::unexpected(CatalogError::entity_not_found(fmt::format("Schema '{}' not found", *name)));
      return QueryResponse{it->second.to_json()};
    }
    case QueryType::GetDefault: {
      if (!state_.default_schema) return std::unexpected(CatalogError::entity_not_found("No default schema set"));
      auto it = state_.schemas.find(*state_.default_schema);
      if (it == state_.schemas.end()) return std::unexpected(CatalogError::entity_not_found("Default schema not found"));
      return QueryResponse{it->second.to_json()};
    }
    case QueryType::List: {
      Json a = Json::array();
      for (const auto& [n, s] : state_.schemas) a.push_back(s.to_json());
      return QueryResponse{std::move(a)};
    }
    case QueryType::Exists: {
      auto name = param_text(q->params, "name");
      if (!name) return std::unexpected(CatalogError::invalid_parameters("Schema name required"));
      return QueryResponse{Json(state_.schemas.contains(*name))};
    }
    default:
      return UnsupportedResponse{};
  }
}

}  // namespace zazazizid::catalog
