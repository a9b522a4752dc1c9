#pragma once
// The "index" catalog: a placeholder that keeps nothing (index names live in the storage layer's
// index manager).
#include "zazazizid/catalog/operations.hpp"

namespace zazazizid::catalog {

class IndexCatalog final : public CatalogProvider {
 public:
  CatalogResult<void> init(std::shared_ptr<storage::StorageManager>) override { return {}; }
  CatalogResult<CatalogResponse> execute(CatalogOperation) override {
    return std::unexpected(CatalogError::not_supported("Index catalog not yet implemented"));
  }
  CatalogResult<std::string> save() const override { return std::string(); }
  CatalogResult<void> load(std::string_view) override { return {}; }
  CatalogSchema schema() const override { return {"index", "1.0.0", {}, {}}; }
  std::vector<std::string> supported_operations() const override { return {}; }
};

// Builds the database's providers and registers them in order: "index", then the providers of
// the metadata and security catalogs when built, "schema" and "graph_type".
void register_all_catalogs(CatalogRegistry& registry);

}  // namespace zazazizid::catalog
