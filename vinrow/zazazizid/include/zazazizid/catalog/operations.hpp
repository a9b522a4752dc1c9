#pragma once
// What crosses the catalog provider interface: operations in, responses or errors out. Parameters
// and results are JSON values (objects keep insertion order), so the interface knows nothing of
// any provider's records.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zazazizid/storage/catalog_registry.hpp"

namespace zazazizid::catalog {

using Json = nlohmann::ordered_json;

#define ZZ_CATALOG_QUERY_TYPES(X)                                                                  \
  X(Get, "get") X(GetSchema, "get_schema") X(GetGraph, "get_graph") X(GetGraphType, "get_graph_type") \
  X(GetUser, "get_user") X(GetDefault, "get_default") X(List, "list") X(Search, "search")          \
  X(CurrentSchema, "current_schema") X(CurrentGraph, "current_graph") X(Authenticate, "authenticate") \
  X(Exists, "exists") X(GetRole, "get_role") X(ListRoles, "list_roles") X(ListUsers, "list_users") \
  X(GetAcesForResource, "get_aces_for_resource") X(GetAcesForPrincipal, "get_aces_for_principal")  \
  X(ByStatus, "by_status") X(BySchema, "by_schema") X(GetVersion, "get_version") X(ListVersions, "list_versions")
#define ZZ_CATALOG_ENTITY_TYPES(X)                                                                 \
  X(Schema, "schema") X(Graph, "graph") X(GraphType, "graph_type") X(VertexType, "vertex_type")    \
  X(EdgeType, "edge_type") X(Index, "index") X(User, "user") X(Role, "role") X(Ace, "ace")         \
  X(Collection, "collection") X(Metric, "metric") X(DefaultSchema, "default_schema") X(Store, "store") \
  X(Procedure, "procedure")
#define ZZ_CATALOG_ENUM_VALUE(N, T) N,

enum class QueryType : uint8_t { ZZ_CATALOG_QUERY_TYPES(ZZ_CATALOG_ENUM_VALUE) };
enum class EntityType : uint8_t { ZZ_CATALOG_ENTITY_TYPES(ZZ_CATALOG_ENUM_VALUE) };

// Display text ("get_schema") and variant name ("GetSchema").
std::string_view to_string(QueryType t);
std::string_view variant_name(QueryType t);
std::string_view to_string(EntityType t);
std::string_view variant_name(EntityType t);
// Exact, case-sensitive match of the display text; any other text gives the first variant.
QueryType query_type_from(std::string_view text);
EntityType entity_type_from(std::string_view text);

struct CreateOp {
  EntityType entity_type;
  std::string name;
  Json params;
};
struct DropOp {
  EntityType entity_type;
  std::string name;
  bool cascade = false;
};
struct QueryOp {
  QueryType query_type;
  Json params;
};
struct UpdateOp {
  EntityType entity_type;
  std::string name;
  Json updates;
};
struct ListOp {
  EntityType entity_type;
  std::optional<Json> filters;
};
using CatalogOperation = std::variant<CreateOp, DropOp, QueryOp, UpdateOp, ListOp>;

struct SuccessResponse {
  std::optional<Json> data;
};
struct ErrorResponse {
  std::string message;
};
struct ListResponse {
  std::vector<Json> items;
};
struct QueryResponse {
  Json results;
};
struct UnsupportedResponse {};
using CatalogResponse = std::variant<SuccessResponse, ErrorResponse, ListResponse, QueryResponse, UnsupportedResponse>;

inline CatalogResponse success(Json data) { return SuccessResponse{std::move(data)}; }

// A provider's description of itself.
struct CatalogSchema {
  std::string name;
  std::string version;
  std::vector<std::string> entity_types;
  std::vector<std::string> operations;
};

// One catalog: owns its state in memory and saves it as one opaque blob. Providers do no locking;
// the catalog manager's lock gives execute, init and load exclusive access.
class CatalogProvider {
 public:
  virtual ~CatalogProvider() = default;
  // Keeps the storage handle if needed and restores the provider's stored state; unreadable
  // stored state leaves the default state and still succeeds.
  virtual CatalogResult<void> init(std::shared_ptr<storage::StorageManager> storage) = 0;
  virtual CatalogResult<CatalogResponse> execute(CatalogOperation op) = 0;
  // Must not change state. The default refuses everything.
  virtual CatalogResult<CatalogResponse> execute_read_only(CatalogOperation op) const;
  virtual CatalogResult<std::string> save() const = 0;
  virtual CatalogResult<void> load(std::string_view bytes) = 0;
  virtual CatalogSchema schema() const = 0;
  virtual std::vector<std::string> supported_operations() const = 0;
};

// A parameter of an object by key; absent when missing or not of the wanted JSON type.
std::optional<std::string> param_text(const Json& params, std::string_view key);
std::optional<bool> param_bool(const Json& params, std::string_view key);
const Json* param_object(const Json& params, std::string_view key);
const Json* param_array(const Json& params, std::string_view key);

}  // namespace zazazizid::catalog
