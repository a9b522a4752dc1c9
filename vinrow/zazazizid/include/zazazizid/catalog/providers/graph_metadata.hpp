#pragma once
// The "graph_metadata" catalog: one record per existing graph, keyed "{schema}/{graph}" (no leading
// slash), naming the graph type the graph was created with. Graph data itself lives in storage.
#include <expected>
#include <map>
#include <variant>
#include <vector>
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

// The catalog's own graph types, apart from the graph type catalog's definitions: vertex and edge
// types with typed properties. Read from operation parameters (JSON), written in both forms.
namespace graph_metadata {

template <class T>
using Read = std::expected<T, std::string>;

struct DataType {
  enum class Kind : uint32_t {
    Boolean, String, Bytes, Integer, BigInteger, SmallInteger, Float, Double, Decimal, Date, Time, DateTime, Duration, List, Record,
    Path, Graph, Ref,
  };
  Kind kind = Kind::Boolean;
  std::optional<uint64_t> max_length;     // String, Bytes, List
  std::optional<uint8_t> precision, scale;  // Decimal
  bool with_timezone = false;             // Time, DateTime
  std::vector<DataType> inner;            // List: the element type; Ref: the target type

  Json to_json() const;
  static Read<DataType> from_json(const Json& j, int depth = 0);
  friend bool operator==(const DataType&, const DataType&) = default;
};

struct PropertyValue {
  using List = std::vector<PropertyValue>;
  using Map = std::map<std::string, PropertyValue>;
  // Variant order is the stored variant number.
  std::variant<std::monostate, bool, std::string, std::vector<uint8_t>, int64_t, double, List, Map> value;

  Json to_json() const;
  static Read<PropertyValue> from_json(const Json& j, int depth = 0);
  friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

struct PropertyType {
  std::string name;
  DataType data_type;
  bool nullable = true;
  std::optional<PropertyValue> default_value;
  std::optional<std::string> description;

  Json to_json() const;
  static Read<PropertyType> from_json(const Json& j);
  friend bool operator==(const PropertyType&, const PropertyType&) = default;
};

struct VertexType {
  std::string name;
  std::vector<std::string> labels;
  std::map<std::string, PropertyType> properties;
  std::optional<std::string> description;

  Json to_json() const;
  static Read<VertexType> from_json(const Json& j);
  friend bool operator==(const VertexType&, const VertexType&) = default;
};

struct EdgeType {
  std::string name;
  std::vector<std::string> labels;
  std::map<std::string, PropertyType> properties;
  std::optional<std::string> source_vertex_type;
  std::optional<std::string> destination_vertex_type;
  std::optional<std::string> description;

  Json to_json() const;
  static Read<EdgeType> from_json(const Json& j);
  friend bool operator==(const EdgeType&, const EdgeType&) = default;
};

struct GraphType {
  GraphTypeId id;
  std::map<std::string, VertexType> vertex_types;
  std::map<std::string, EdgeType> edge_types;
  Instant created_at;
  Instant modified_at;
  std::optional<std::string> description;

  Json to_json() const;
  friend bool operator==(const GraphType&, const GraphType&) = default;
};

}  // namespace graph_metadata

// The stored state: graphs and the catalog's own graph types, each keyed "{schema}/{name}".
struct GraphMetadataState {
  std::map<std::string, Graph> graphs;
  std::map<std::string, graph_metadata::GraphType> graph_types;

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
  CatalogResult<CatalogResponse> create_graph_type(const CreateOp& op);
  CatalogResult<CatalogResponse> add_type(const CreateOp& op);
  CatalogResult<CatalogResponse> drop_graph_type(const DropOp& op);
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
