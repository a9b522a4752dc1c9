#pragma once
// The "graph_metadata" catalog: one record per existing graph, keyed "{schema}/{graph}" (no leading
// slash), naming the graph type the graph was created with. Graph data itself lives in storage.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/catalog/providers/schema.hpp"
#include "zazazizid/storage/encoding.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::catalog {

// A graph's property value; the same six tagged variants as a schema's.
using GraphProperty = SchemaProperty;

struct GraphId {
  std::string id;  // hyphenated lower-case UUID text
  std::string name;
  std::string schema_name;
  Json to_json() const { return Json{{"id", id}, {"name", name}, {"schema_name", schema_name}}; }
  friend bool operator==(const GraphId&, const GraphId&) = default;
};
using GraphTypeId = GraphId;

struct Graph {
  GraphId id;
  std::optional<GraphTypeId> graph_type_id;
  std::map<std::string, GraphProperty> properties;
  Instant created_at;
  Instant modified_at;
  std::optional<std::string> description;
  bool is_materialized = true;

  Json to_json() const;
  friend bool operator==(const Graph&, const Graph&) = default;
};

// The stored state. The catalog's own graph types are not kept by this build: the map is written
// as an empty count and a stored state holding any is refused (see GraphMetadataCatalog).
struct GraphMetadataState {
  std::map<std::string, Graph> graphs;

  std::string encode() const;
  static storage::Decoded<GraphMetadataState> decode(std::string_view bytes);
};

class GraphMetadataCatalog final : public CatalogProvider {
 public:
  static std::unique_ptr<CatalogProvider> make() { return std::make_unique<GraphMetadataCatalog>(); }

  CatalogResult<void> init(std::shared_ptr<storage::StorageManager> storage) override;
  CatalogResult<CatalogResponse> execute(CatalogOperation op) override;
  // Reads only: Query GetGraph and List of graphs.
  CatalogResult<CatalogResponse> execute_read_only(CatalogOperation op) const override;
  CatalogResult<std::string> save() const override { return state_.encode(); }
  CatalogResult<void> load(std::string_view bytes) override;
  CatalogSchema schema() const override;
  std::vector<std::string> supported_operations() const override;

  const GraphMetadataState& state() const { return state_; }

 private:
  CatalogResult<CatalogResponse> create_graph(const CreateOp& op);
  CatalogResult<CatalogResponse> drop_graph(const DropOp& op);
  CatalogResult<CatalogResponse> update_graph(const UpdateOp& op);
  CatalogResult<CatalogResponse> query(const QueryOp& op) const;
  CatalogResult<CatalogResponse> list(const ListOp& op) const;
  // Exact key first, then the first record whose name equals `name`.
  const Graph* find(const std::string& name, std::string* key = nullptr) const;

  GraphMetadataState state_;
  std::shared_ptr<storage::StorageManager> storage_;
};

}  // namespace zazazizid::catalog
