/*
 * Holds graph type definitions in a map keyed by name, behind the general catalog interface that
 * passes changes and queries in as operations.
 */
#pragma once
// The "graph_type" catalog: one graph type definition per name. It saves its whole state to
// storage after every change it accepts.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/schema/types.hpp"

namespace zazazizid::schema {

class GraphTypeCatalog final : public catalog::CatalogProvider {
 public:
  catalog::CatalogResult<void> init(std::shared_ptr<storage::StorageManager> storage) override;
  catalog::CatalogResult<catalog::CatalogResponse> execute(catalog::CatalogOperation op) override;
  // Const, so a query run through here cannot add, replace or remove entries of the map.
  catalog::CatalogResult<catalog::CatalogResponse> execute_read_only(catalog::CatalogOperation op) const override;
  catalog::CatalogResult<std::string> save() const override;
  catalog::CatalogResult<void> load(std::string_view bytes) override;
  catalog::CatalogSchema schema() const override;
  std::vector<std::string> supported_operations() const override;

  // The pointer refers to a stored definition, so don't keep it across a drop or a load.
  const GraphTypeDefinition* find(const std::string& name) const;
  size_t size() const { return graph_types_.size(); }

 private:
  catalog::CatalogResult<void> persist();
  catalog::ListResponse summary_rows() const;

  // Iteration order is unspecified and may change on a rehash, so nothing may rely on it.
  std::unordered_map<std::string, GraphTypeDefinition> graph_types_;
  std::shared_ptr<storage::StorageManager> storage_;
};

}  // namespace zazazizid::schema
