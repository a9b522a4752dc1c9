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

#include "zazazizid/executor/error.hpp"
#include "zazazizid/storage/txn/session_port.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid {
class GraphCache;
}

namespace zazazizid::executor {

using SessionProvider = txn::SessionManager;

struct ExecutionContext {
  std::string session_id;
  std::shared_ptr<SessionProvider> session_provider;
  std::unordered_map<std::string, Value> variables;
  std::shared_ptr<GraphCache> current_graph;
  std::optional<std::string> current_user;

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
