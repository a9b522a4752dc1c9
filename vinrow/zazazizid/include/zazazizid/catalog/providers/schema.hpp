/*
 * Holds every schema record in memory and answers catalog operations on them, turning the whole
 * set into one opaque blob for storage. An operation enters through execute or execute_read_only
 * as a variant; the private handlers each take one of its alternatives and work on the shared
 * state_. Nothing here locks, so callers rely on the catalog manager's lock.
 */
#pragma once
// The "schema" catalog: the named containers that graph paths start with (/<schema>/<graph>),
// each with its identity, typed properties, version, description, timestamps and default flag.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/storage/encoding.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::catalog {

// Lists and maps hold further properties, so values nest. Reordering the alternatives would make
// blobs already stored decode as the wrong type: int64_t must stay at index 1.
struct SchemaProperty {
  using List = std::vector<SchemaProperty>;
  using Map = std::map<std::string, SchemaProperty>;
  // Variant order is the stored variant number: String, Integer, Float, Boolean, List, Map.
  std::variant<std::string, int64_t, double, bool, List, Map> value;

  // {"Integer": 5}; nothing when the JSON is not exactly that form.
  static std::optional<SchemaProperty> from_json(const Json& j);
  Json to_json() const;
  // Compares the alternative before the value, so Integer 5 and Float 5.0 are unequal.
  friend bool operator==(const SchemaProperty&, const SchemaProperty&) = default;
};

struct SchemaId {
  std::string id;  // hyphenated lower-case UUID text
  std::string name;
  std::string path;
  friend bool operator==(const SchemaId&, const SchemaId&) = default;
};

struct Schema {
  SchemaId id;
  std::map<std::string, SchemaProperty> properties;
  Instant created_at;
  Instant modified_at;
  std::optional<std::string> description;
  std::string version = "1.0.0";
  bool is_default = false;

  Json to_json() const;
  // Timestamps count too: records differing only in modified_at are unequal.
  friend bool operator==(const Schema&, const Schema&) = default;
};

struct SchemaCatalogState {
  std::map<std::string, Schema> schemas;
  // The default is recorded here and in each record's is_default, so a change of default must keep
  // both in step.
  std::optional<std::string> default_schema;

  std::string encode() const;
  static storage::Decoded<SchemaCatalogState> decode(std::string_view bytes);
};

class SchemaCatalog final : public CatalogProvider {
 public:
  static std::unique_ptr<CatalogProvider> make() { return std::make_unique<SchemaCatalog>(); }

  CatalogResult<void> init(std::shared_ptr<storage::StorageManager> storage) override;
  CatalogResult<CatalogResponse> execute(CatalogOperation op) override;
  CatalogResult<CatalogResponse> execute_read_only(CatalogOperation op) const override;
  // Only produces the bytes; writing them to storage is left to the caller.
  CatalogResult<std::string> save() const override { return state_.encode(); }
  CatalogResult<void> load(std::string_view bytes) override;
  CatalogSchema schema() const override;
  std::vector<std::string> supported_operations() const override;

  // A reference to the live state, not a snapshot: later operations show through it.
  const SchemaCatalogState& state() const { return state_; }

 private:
  CatalogResult<CatalogResponse> create(const CreateOp& op);
  CatalogResult<CatalogResponse> drop(const DropOp& op);
  CatalogResult<CatalogResponse> update(const UpdateOp& op);
  CatalogResult<CatalogResponse> set_default(const UpdateOp& op);
  // Const, like query, so that execute_read_only can call it.
  CatalogResult<CatalogResponse> list(const ListOp& op) const;
  CatalogResult<CatalogResponse> query(const QueryOp& op) const;
  void unset_default_except(const std::string& keep);

  SchemaCatalogState state_;
  std::shared_ptr<storage::StorageManager> storage_;
};

}  // namespace zazazizid::catalog
