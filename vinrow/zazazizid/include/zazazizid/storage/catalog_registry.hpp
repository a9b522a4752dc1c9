#pragma once
// The catalog's error and its registry of providers. Storage saves and loads the catalogs through
// the registry's save_all / load_all (virtual, so the storage library calls into the catalog
// library without linking it); everything else about the registry lives in the catalog library.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zazazizid::storage {
class StorageManager;
}

namespace zazazizid::catalog {

class CatalogError {
 public:
  enum class Kind : uint8_t {
    CatalogNotFound,
    OperationFailed,
    SerializationError,
    DeserializationError,
    StorageError,
    EntityNotFound,
    EntityAlreadyExists,
    InvalidParameters,
    PermissionDenied,
    IoError,
    NotSupported,
    DuplicateEntry,
    NotFound,
    InvalidOperation,
  };
  static constexpr size_t kKindCount = 14;

  CatalogError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static CatalogError catalog_not_found(std::string t) { return {Kind::CatalogNotFound, std::move(t)}; }
  static CatalogError operation_failed(std::string t) { return {Kind::OperationFailed, std::move(t)}; }
  static CatalogError serialization(std::string t) { return {Kind::SerializationError, std::move(t)}; }
  static CatalogError deserialization(std::string t) { return {Kind::DeserializationError, std::move(t)}; }
  static CatalogError storage(std::string t) { return {Kind::StorageError, std::move(t)}; }
  static CatalogError entity_not_found(std::string t) { return {Kind::EntityNotFound, std::move(t)}; }
  static CatalogError entity_already_exists(std::string t) { return {Kind::EntityAlreadyExists, std::move(t)}; }
  static CatalogError invalid_parameters(std::string t) { return {Kind::InvalidParameters, std::move(t)}; }
  static CatalogError permission_denied(std::string t) { return {Kind::PermissionDenied, std::move(t)}; }
  static CatalogError io(std::string t) { return {Kind::IoError, std::move(t)}; }
  static CatalogError not_supported(std::string t) { return {Kind::NotSupported, std::move(t)}; }
  static CatalogError duplicate_entry(std::string t) { return {Kind::DuplicateEntry, std::move(t)}; }
  static CatalogError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
  static CatalogError invalid_operation(std::string t) { return {Kind::InvalidOperation, std::move(t)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "Catalog not found: ", "Duplicate entry: ", ... for each kind.
  static std::string_view prefix(Kind kind);
  static std::string_view kind_name(Kind kind);
  // The kind's prefix followed by the carried text.
  std::string display() const { return std::string(prefix(kind_)) + text_; }
  // The kind's name and the carried text quoted: DuplicateEntry("x").
  std::string debug() const;
  friend bool operator==(const CatalogError&, const CatalogError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

template <class T>
using CatalogResult = std::expected<T, CatalogError>;

class CatalogProvider;

// Owns the providers of one open database, keyed by name, and moves their state between memory
// and the storage manager's catalog blobs. It does no locking of its own beyond restoring each
// provider once: its owner (the catalog manager, behind its lock) serialises access.
//
// A provider is restored from storage on first use (find, save, load_all), not at open, so opening
// a database pays only for the catalogs its first statements reach. Concurrent readers that reach
// the same provider first wait for the one restore.
class CatalogRegistry {
 public:
  // An empty registry; `open` also registers the database's five providers.
  explicit CatalogRegistry(std::shared_ptr<storage::StorageManager> storage);
  static CatalogRegistry open(std::shared_ptr<storage::StorageManager> storage);
  CatalogRegistry(CatalogRegistry&&) noexcept;
  CatalogRegistry& operator=(CatalogRegistry&&) noexcept;
  virtual ~CatalogRegistry();

  // When a provider's stored state is read from storage.
  enum class Restore : uint8_t {
    OnFirstUse,
    // Now: for a provider whose restore acts beyond itself (declaring indexes to storage).
    AtOpen,
  };
  // Adds the provider, replacing one registered under the same name. Its init (restoring it from
  // storage; a failure is logged, the provider is kept) runs at `when`.
  void register_provider(std::string name, std::unique_ptr<CatalogProvider> provider, Restore when = Restore::OnFirstUse);
  // The provider restored, or null for an unknown name.
  CatalogProvider* find(std::string_view name);
  const CatalogProvider* find(std::string_view name) const;
  // Restores nothing.
  bool contains(std::string_view name) const { return providers_.contains(std::string(name)); }
  std::vector<std::string> names() const;

  CatalogResult<void> save_catalog(std::string_view name);
  // Stores every provider's state; stops at the first failure.
  virtual CatalogResult<void> save_all();
  // Loads every provider's stored state; a provider without stored bytes keeps its state.
  virtual CatalogResult<void> load_all();

  const std::shared_ptr<storage::StorageManager>& storage() const { return storage_; }

 private:
  struct Entry {
    std::unique_ptr<CatalogProvider> provider;
    std::once_flag restored;
  };
  CatalogProvider& restored(const std::string& name, Entry& e) const;
  CatalogResult<void> persist(const std::string& name, Entry& e);
  std::unordered_map<std::string, std::unique_ptr<Entry>> providers_;
  std::shared_ptr<storage::StorageManager> storage_;
};

}  // namespace zazazizid::catalog
