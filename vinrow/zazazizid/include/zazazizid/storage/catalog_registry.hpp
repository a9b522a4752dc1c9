#pragma once
// What storage needs of the catalog: a registry of providers whose state it saves and loads as
// byte blobs (through StorageManager::save_catalog_provider / load_catalog_provider). The catalog
// implements this interface; storage only runs it and passes its error text on.
#include <expected>
#include <string>

namespace zazazizid::catalog {

struct CatalogError {
  std::string text;
  const std::string& display() const { return text; }
};

class CatalogRegistry {
 public:
  virtual ~CatalogRegistry() = default;
  // Stores every provider's state; stops at the first failure.
  virtual std::expected<void, CatalogError> save_all() = 0;
  // Loads every provider's stored state; a provider without stored bytes stays empty.
  virtual std::expected<void, CatalogError> load_all() = 0;
};

}  // namespace zazazizid::catalog
