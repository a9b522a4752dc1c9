#include <fmt/core.h>

#include <algorithm>
#include <type_traits>

#include "base/log.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/catalog/providers/graph_metadata.hpp"
#include "zazazizid/catalog/providers/index.hpp"
#include "zazazizid/catalog/providers/schema.hpp"
#include "zazazizid/catalog/providers/security.hpp"
#include "zazazizid/schema/graph_type_catalog.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::catalog {

namespace {
constexpr std::string_view kRegistry = "vinrow::zazazizid::catalog::registry";
constexpr std::string_view kManager = "vinrow::zazazizid::catalog::manager";
}  // namespace

CatalogRegistry::CatalogRegistry(std::shared_ptr<storage::StorageManager> storage) : storage_(std::move(storage)) {}
CatalogRegistry::CatalogRegistry(CatalogRegistry&&) noexcept = default;
CatalogRegistry& CatalogRegistry::operator=(CatalogRegistry&&) noexcept = default;
CatalogRegistry::~CatalogRegistry() = default;

CatalogRegistry CatalogRegistry::open(std::shared_ptr<storage::StorageManager> storage) {
  CatalogRegistry r(std::move(storage));
  register_all_catalogs(r);
  return r;
}

void register_all_catalogs(CatalogRegistry& registry) {
  // Restoring the index catalog declares its indexes to storage, which the planner reads without
  // asking the catalog.
  registry.register_provider("index", std::make_unique<IndexCatalog>(), CatalogRegistry::Restore::AtOpen);
  registry.register_provider("graph_metadata", GraphMetadataCatalog::make());
  registry.register_provider("security", SecurityCatalog::make());
  registry.register_provider("schema", SchemaCatalog::make());
  registry.register_provider("graph_type", std::make_unique<schema::GraphTypeCatalog>());
  base::log::info("vinrow::zazazizid::catalog::providers", "Catalog provider registration complete");
}

void CatalogRegistry::register_provider(std::string name, std::unique_ptr<CatalogProvider> provider, Restore when) {
  auto entry = std::make_unique<Entry>();
  entry->provider = std::move(provider);
  if (when == Restore::AtOpen) restored(name, *entry);
  base::log::info(kRegistry, "Registered catalog provider: {}", name);
  providers_.insert_or_assign(std::move(name), std::move(entry));
}

// Runs the provider's init exactly once, whichever reader or writer reaches it first; the others
// wait for it to finish.
CatalogProvider& CatalogRegistry::restored(const std::string& name, Entry& e) const {
  std::call_once(e.restored, [&] {
    if (auto r = e.provider->init(storage_); !r)
      base::log::warn(kRegistry, "Failed to initialize catalog '{}': {}", name, r.error().display());
  });
  return *e.provider;
}

CatalogProvider* CatalogRegistry::find(std::string_view name) {
  auto it = providers_.find(std::string(name));
  return it == providers_.end() ? nullptr : &restored(it->first, *it->second);
}

const CatalogProvider* CatalogRegistry::find(std::string_view name) const {
  auto it = providers_.find(std::string(name));
  return it == providers_.end() ? nullptr : &restored(it->first, *it->second);
}

std::vector<std::string> CatalogRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(providers_.size());
  for (const auto& [name, p] : providers_) out.push_back(name);
  return out;
}

CatalogResult<void> CatalogRegistry::persist(const std::string& name, Entry& e) {
  // Restored first: saving a provider never read would overwrite its stored state with defaults.
  auto bytes = restored(name, e).save();
  if (!bytes) return std::unexpected(CatalogError::operation_failed(fmt::format("Failed to save catalog '{}': {}", name, bytes.error().display())));
  if (!storage_) return std::unexpected(CatalogError::operation_failed(fmt::format("Failed to persist catalog '{}': {}", name, "Persistence error: No storage backend available")));
  // Stored already as it is (the common case when a database closes): writing it again would
  // change nothing and cost a durable commit.
  if (auto stored = storage_->load_catalog_provider(name); stored && *stored && **stored == *bytes) return {};
  if (auto r = storage_->save_catalog_provider(name, *bytes); !r)
    return std::unexpected(CatalogError::operation_failed(fmt::format("Failed to persist catalog '{}': {}", name, r.error().display())));
  base::log::debug(kRegistry, "Saved catalog '{}': {} bytes", name, bytes->size());
  return {};
}

CatalogResult<void> CatalogRegistry::save_catalog(std::string_view name) {
  auto it = providers_.find(std::string(name));
  if (it == providers_.end()) return std::unexpected(CatalogError::catalog_not_found(std::string(name)));
  return persist(it->first, *it->second);
}

CatalogResult<void> CatalogRegistry::save_all() {
  for (auto& [name, e] : providers_)
    if (auto r = persist(name, *e); !r) return r;
  return {};
}

CatalogResult<void> CatalogRegistry::load_all() {
  for (auto& [name, e] : providers_) {
    CatalogProvider* p = &restored(name, *e);
    base::log::debug(kRegistry, "Loading catalog '{}'", name);
    std::optional<std::string> blob;
    if (storage_) {
      auto r = storage_->load_catalog_provider(name);
      if (!r) return std::unexpected(CatalogError::operation_failed(fmt::format("Failed to load catalog '{}': {}", name, r.error().display())));
      blob = std::move(*r);
    }
    if (!blob) {
      base::log::debug(kRegistry, "No stored data found for catalog '{}', using empty state", name);
      continue;
    }
    if (auto r = p->load(*blob); !r)
      return std::unexpected(CatalogError::operation_failed(fmt::format("Failed to deserialize catalog '{}': {}", name, r.error().display())));
    base::log::debug(kRegistry, "Loaded catalog '{}': {} bytes", name, blob->size());
  }
  return {};
}

// ---- manager ------------------------------------------------------------------------------------

CatalogManager::CatalogManager(std::shared_ptr<storage::StorageManager> storage)
    : registry_(CatalogRegistry::open(storage)), storage_(std::move(storage)) {}

CatalogManager::CatalogManager(CatalogRegistry registry, std::shared_ptr<storage::StorageManager> storage)
    : registry_(std::move(registry)), storage_(std::move(storage)) {}

CatalogResult<CatalogResponse> CatalogManager::execute(std::string_view catalog, CatalogOperation op) {
  CatalogProvider* p = registry_.find(catalog);
  if (!p) return std::unexpected(CatalogError::catalog_not_found(std::string(catalog)));
  ++generation_;
  return p->execute(std::move(op));
}

CatalogResult<CatalogResponse> CatalogManager::query(std::string_view catalog, QueryType type, Json params) {
  return execute(catalog, QueryOp{type, std::move(params)});
}

CatalogResult<CatalogResponse> CatalogManager::query_read_only(std::string_view catalog, QueryType type, Json params) const {
  const CatalogProvider* p = registry_.find(catalog);
  if (!p) return std::unexpected(CatalogError::catalog_not_found(std::string(catalog)));
  return p->execute_read_only(QueryOp{type, std::move(params)});
}

CatalogResult<CatalogResponse> CatalogManager::create_entity(std::string_view catalog, EntityType type, std::string name, Json params) {
  return execute(catalog, CreateOp{type, std::move(name), std::move(params)});
}

CatalogResult<CatalogResponse> CatalogManager::list_entities(std::string_view catalog, EntityType type, std::optional<Json> filters) {
  return execute(catalog, ListOp{type, std::move(filters)});
}

CatalogResult<void> CatalogManager::load_catalog(std::string_view name) const {
  if (!registry_.contains(name)) return std::unexpected(CatalogError::catalog_not_found(std::string(name)));
  base::log::debug(kManager, "Loading catalog '{}'", name);
  return {};
}

std::optional<CatalogInfo> CatalogManager::get_catalog_info(std::string_view name) const {
  const CatalogProvider* p = registry_.find(name);
  if (!p) return std::nullopt;
  return CatalogInfo{std::string(name), p->schema(), p->supported_operations()};
}

std::vector<CatalogInfo> CatalogManager::list_catalog_info() const {
  std::vector<CatalogInfo> out;
  for (const std::string& n : list_catalogs())
    if (auto i = get_catalog_info(n)) out.push_back(std::move(*i));
  return out;
}

// ---- the lock -----------------------------------------------------------------------------------

namespace {
// The managers whose lock the current thread holds. Plain storage with no destructor: a store
// closed from a static destructor at exit takes the lock on the main thread after its thread-local
// objects have been destroyed, and must still find this usable.
struct HeldManagers {
  static constexpr size_t kMax = 16;
  const SharedCatalogManager* held[kMax];
  size_t count;
};
thread_local HeldManagers t_held{};
static_assert(std::is_trivially_destructible_v<HeldManagers>);
}  // namespace

bool SharedCatalogManager::held_by_this_thread() const {
  return std::find(t_held.held, t_held.held + t_held.count, this) != t_held.held + t_held.count;
}

bool SharedCatalogManager::claim() {
  // More managers held at once than any statement nests is refused like a second claim.
  if (held_by_this_thread() || t_held.count == HeldManagers::kMax) return false;
  t_held.held[t_held.count++] = this;
  return true;
}

void SharedCatalogManager::release() {
  auto* end = t_held.held + t_held.count;
  if (auto* it = std::find(t_held.held, end, this); it != end) {
    std::copy(it + 1, end, it);
    --t_held.count;
  }
}

std::expected<SharedCatalogManager::WriteGuard, std::string> SharedCatalogManager::write() {
  if (!claim()) return std::unexpected(std::string(kLockError));
  return WriteGuard(this, std::unique_lock(mu_));
}

std::expected<SharedCatalogManager::ReadGuard, std::string> SharedCatalogManager::read() {
  if (!claim()) return std::unexpected(std::string(kLockError));
  return ReadGuard(this, std::shared_lock(mu_));
}

}  // namespace zazazizid::catalog
