#pragma once
// The one way the database reaches its catalogs: run one operation on one named provider. One
// manager exists per open database, shared behind SharedCatalogManager's reader-writer lock.
#include <expected>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/storage/catalog_registry.hpp"

namespace zazazizid::catalog {

struct CatalogInfo {
  std::string name;
  CatalogSchema schema;
  std::vector<std::string> supported_operations;
};

class CatalogManager {
 public:
  // Opens the registry over the storage: registers and restores the five providers.
  explicit CatalogManager(std::shared_ptr<storage::StorageManager> storage);
  // Over a registry built elsewhere (tests, tools).
  CatalogManager(CatalogRegistry registry, std::shared_ptr<storage::StorageManager> storage);

  CatalogResult<CatalogResponse> execute(std::string_view catalog, CatalogOperation op);
  CatalogResult<CatalogResponse> query(std::string_view catalog, QueryType type, Json params);
  CatalogResult<CatalogResponse> query_read_only(std::string_view catalog, QueryType type, Json params) const;
  CatalogResult<CatalogResponse> create_entity(std::string_view catalog, EntityType type, std::string name, Json params);
  CatalogResult<CatalogResponse> list_entities(std::string_view catalog, EntityType type, std::optional<Json> filters);
  bool has_catalog(std::string_view name) const { return registry_.contains(name); }
  CatalogResult<void> load_catalog(std::string_view name) const;
  std::vector<std::string> list_catalogs() const { return registry_.names(); }
  CatalogResult<void> persist_catalog(std::string_view name) { return registry_.save_catalog(name); }
  std::optional<CatalogInfo> get_catalog_info(std::string_view name) const;
  std::vector<CatalogInfo> list_catalog_info() const;

  // Counts calls that may have changed a catalog (write-path operations, registry access), so
  // readers can keep what they derived from the catalogs until it moves.
  uint64_t generation() const { return generation_; }
  CatalogRegistry& registry() {
    ++generation_;
    return registry_;
  }
  const CatalogRegistry& registry() const { return registry_; }
  const std::shared_ptr<storage::StorageManager>& storage() const { return storage_; }

 private:
  CatalogRegistry registry_;
  std::shared_ptr<storage::StorageManager> storage_;
  uint64_t generation_ = 0;
};

// Owns the manager's reader-writer lock. Definition statements hold the write lock for their whole
// run; a thread that asks for the lock again while it holds it (in either mode) is refused with
// kLockError instead of deadlocking.
class SharedCatalogManager {
 public:
  static constexpr std::string_view kLockError = "Failed to acquire catalog manager lock";

  explicit SharedCatalogManager(CatalogManager manager) : manager_(std::move(manager)) {}
  SharedCatalogManager(const SharedCatalogManager&) = delete;
  SharedCatalogManager& operator=(const SharedCatalogManager&) = delete;

  template <class M, class Lock>
  class Guard {
   public:
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->release();
    }
    M& operator*() const { return owner_->manager_; }
    M* operator->() const { return &owner_->manager_; }

   private:
    friend class SharedCatalogManager;
    Guard(SharedCatalogManager* owner, Lock lock) : owner_(owner), lock_(std::move(lock)) {}
    SharedCatalogManager* owner_;
    Lock lock_;
  };
  using WriteGuard = Guard<CatalogManager, std::unique_lock<std::shared_mutex>>;
  using ReadGuard = Guard<const CatalogManager, std::shared_lock<std::shared_mutex>>;

  std::expected<WriteGuard, std::string> write();
  std::expected<ReadGuard, std::string> read();
  // Whether the calling thread holds the lock now.
  bool held_by_this_thread() const;

 private:
  bool claim();
  void release();
  std::shared_mutex mu_;
  CatalogManager manager_;
};

}  // namespace zazazizid::catalog
