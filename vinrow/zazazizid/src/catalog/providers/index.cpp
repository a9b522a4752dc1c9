/*
 * Keeps index definitions as JSON objects in definitions_, keyed by index name, and answers create
 * and drop requests against that map. execute changes memory alone; save turns the map into one
 * JSON text and load replaces it from such a text. After a load, names unknown to the storage's
 * index manager are created there again. init has to set storage_ before a load can reach that
 * manager.
 */
#include "zazazizid/catalog/providers/index.hpp"

#include "base/log.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::catalog {

namespace {
constexpr std::string_view kIndexCatalogTarget = "vinrow::zazazizid::catalog::providers::index";

CatalogError index_catalog_unsupported() { return CatalogError::not_supported("Index catalog not yet implemented"); }
}  // namespace

CatalogResult<void> IndexCatalog::init(std::shared_ptr<storage::StorageManager> storage) {
  storage_ = std::move(storage);
  if (storage_ && restore_provider(*this, *storage_, "index", kIndexCatalogTarget, "index"))
    base::log::info(kIndexCatalogTarget, "Index catalog loaded from storage with {} indexes", definitions_.size());
  return {};
}

CatalogResult<CatalogResponse> IndexCatalog::execute(CatalogOperation op) {
  if (auto* c = std::get_if<CreateOp>(&op); c && c->entity_type == EntityType::Index) {
    if (definitions_.count(c->name)) return std::unexpected(CatalogError::entity_already_exists(c->name));
    // The definition copies the request's parameters but takes its name from the operation, so a
    // "name" inside params cannot make the stored object differ from its map key. load relies on
    // that field to rebuild the key.
    Json d = Json::object();
    d["name"] = c->name;
    if (c->params.is_object())
      for (const auto& [k, v] : c->params.items())
        if (k != "name") d[k] = v;
    definitions_.emplace(c->name, std::move(d));
    return success(Json{{"name", c->name}});
  }
  if (auto* d = std::get_if<DropOp>(&op); d && d->entity_type == EntityType::Index) {
    if (definitions_.erase(d->name) == 0) return std::unexpected(CatalogError::entity_not_found(d->name));
    return success(Json{{"name", d->name}});
  }
  return std::unexpected(index_catalog_unsupported());
}

CatalogResult<std::string> IndexCatalog::save() const {
  if (definitions_.empty()) return std::string();
  Json list = Json::array();
  for (const auto& [name, d] : definitions_) list.push_back(d);
  return Json{{"indexes", std::move(list)}}.dump();
}

CatalogResult<void> IndexCatalog::load(std::string_view bytes) {
  // Entries go into a local map first, so one without a name ends the load with definitions_
  // untouched. Of two entries with the same name the later wins.
  std::map<std::string, Json> read;
  if (!bytes.empty()) {
    // Parsing with exceptions off yields a discarded value on bad text; that is not an object, so
    // it falls into the error below.
    Json doc = Json::parse(bytes, nullptr, false);
    const Json* list = doc.is_object() ? param_array(doc, "indexes") : nullptr;
    if (!list) return std::unexpected(CatalogError::deserialization("index catalog is not an object with an \"indexes\" list"));
    for (const Json& d : *list) {
      auto name = d.is_object() ? param_text(d, "name") : std::nullopt;
      if (!name) return std::unexpected(CatalogError::deserialization("index definition without a name"));
      read.insert_or_assign(*name, d);
    }
  }
  definitions_ = std::move(read);
  const auto& indexes = storage_ ? storage_->index_manager() : nullptr;
  if (!indexes) return {};
  for (const auto& [name, d] : definitions_) {
    if (indexes->index_exists(name)) continue;
    std::map<std::string, Value> parameters;
    if (auto label = param_text(d, "label")) parameters.emplace("__label__", Value::string(*label));
    if (const Json* properties = param_array(d, "properties"); properties && !properties->empty() && properties->front().is_string())
      parameters.emplace("__property__", Value::string(properties->front().get<std::string>()));
    const storage::indexes::IndexType type{storage::indexes::GraphIndexType::AdjacencyList};
    // A failed create is logged and the loop goes on, so one index that cannot be created does not
    // fail the load.
    if (auto r = indexes->create_index(name, type, storage::indexes::IndexConfig::with_parameters(std::move(parameters))); !r)
      base::log::warn(kIndexCatalogTarget, "Index '{}' could not be declared again: {}", name, r.error().display());
  }
  return {};
}

}  // namespace zazazizid::catalog
