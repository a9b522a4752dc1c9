#pragma once
// The per-statement context handed to every executor: who is calling (the session, found by id
// through the session provider), the context's own variables, the current graph when already
// loaded and the current user.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <vector>

#include "zazazizid/executor/error.hpp"
#include "zazazizid/executor/memory_budget.hpp"
#include "zazazizid/storage/txn/session_port.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid {
class GraphCache;
namespace storage {
class StorageManager;
}
namespace functions {
class FunctionRegistry;
}
namespace cache {
class CacheManager;
}
}  // namespace zazazizid

namespace zazazizid::executor {

using SessionProvider = txn::SessionManager;

struct ExecutionContext {
  std::string session_id;
  std::shared_ptr<SessionProvider> session_provider;
  std::unordered_map<std::string, Value> variables;
  std::shared_ptr<const GraphCache> current_graph;
  std::optional<std::string> current_user;
  // Values of `$name` parameters carried by the request; they shadow session parameters.
  std::unordered_map<std::string, Value> parameters;
  std::shared_ptr<storage::StorageManager> storage_manager;
  std::shared_ptr<const functions::FunctionRegistry> function_registry;
  std::shared_ptr<cache::CacheManager> cache_manager;
  std::optional<std::string> current_transaction;
  std::vector<std::string> warnings;
  // Shared by every copy of the context, so all operators of the statement draw on one allowance.
  MemoryBudget memory_budget;
  // The request's text when it asked for plan reuse (valid while the request runs): what a data
  // statement keeps the plans of its MATCH under.
  std::string_view reuse_text;

  void add_warning(std::string w) { warnings.push_back(std::move(w)); }
  void set_variable(std::string name, Value v) { variables.insert_or_assign(std::move(name), std::move(v)); }
  void set_current_graph(std::shared_ptr<const GraphCache> g) { current_graph = std::move(g); }
  // The request's parameter of that name, else the session's.
  std::optional<Value> get_parameter(std::string_view name) const;

  // The calling session; null without a provider or when no session has `session_id`.
  std::shared_ptr<txn::UserSession> session() const;
  std::optional<std::string> get_current_graph_name() const;
  std::optional<std::string> get_current_schema() const;
  // The session's graph path when it has the full /<schema>/<graph> form.
  std::expected<std::string, ExecutionError> get_graph_name() const;
  // The session's parameter of that name, else the context's own variable.
  std::optional<Value> get_variable(std::string_view name) const;
  // Records the operation in the session's transaction log when it has a transaction state;
  // without one it only writes a debug line.
  std::expected<void, ExecutionError> log_operation_to_wal(txn::OperationType type, std::string_view description) const;
};

}  // namespace zazazizid::executor
