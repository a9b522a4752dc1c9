#pragma once
// The "index" catalog: the definitions of the secondary indexes (name, label, properties and the
// options given), so that they outlive the process. Restoring the catalog declares each index to
// the storage layer's index manager again; the index structures themselves are made from the data.
// Creating and dropping are its only operations: queries and lists are not supported.
#include <map>
#include <memory>
#include <string>

#include "zazazizid/catalog/operations.hpp"

namespace zazazizid::catalog {

class IndexCatalog final : public CatalogProvider {
 public:
  CatalogResult<void> init(std::shared_ptr<storage::StorageManager> storage) override;
  // CreateOp and DropOp of an Index entity; anything else is not supported.
  CatalogResult<CatalogResponse> execute(CatalogOperation op) override;
  // Empty when no index is defined; otherwise a JSON object {"indexes": [definition, ...]}.
  CatalogResult<std::string> save() const override;
  // Replaces the definitions and declares those the index manager does not know yet.
  CatalogResult<void> load(std::string_view bytes) override;
  CatalogSchema schema() const override { return {"index", "1.0.0", {}, {}}; }
  std::vector<std::string> supported_operations() const override { return {}; }

 private:
  std::shared_ptr<storage::StorageManager> storage_;
  // By index name: the definition as the creating statement recorded it, with "name" first.
  std::map<std::string, Json> definitions_;
};

// Builds the database's providers and registers them in order: "index", then the providers of
// the metadata and security catalogs when built, "schema" and "graph_type".
void register_all_catalogs(CatalogRegistry& registry);

}  // namespace zazazizid::catalog
