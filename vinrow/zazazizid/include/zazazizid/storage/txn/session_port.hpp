#pragma once
// What the database's lower layers need of client sessions. The session subsystem implements
// these; each call takes and releases the session's own lock, so no caller holds it across calls.
// Every member but current_graph has a neutral default (no schema, no parameter, no role, no
// transaction state), so a port that serves only part of it stays small.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zazazizid/executor/error.hpp"
#include "zazazizid/storage/txn/wal.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid {
class GraphCache;
}

namespace zazazizid::txn {

class UserSession {
 public:
  virtual ~UserSession() = default;
  // The session's id (a version 4 UUID text for real sessions).
  virtual std::string id() const { return {}; }
  // Copies of the current schema and graph path.
  virtual std::optional<std::string> current_schema() const { return std::nullopt; }
  virtual std::optional<std::string> current_graph() const = 0;
  // Forgets both the current schema and the current graph (their schema was dropped).
  virtual void clear_schema_and_graph() {}
  // Forgets the current graph only (that graph was dropped).
  virtual void clear_current_graph() {}
  // A parameter set with SESSION SET.
  virtual std::optional<Value> parameter(std::string_view name) const { return std::nullopt; }
  // Every parameter set with SESSION SET, in the session's own order.
  virtual std::vector<std::pair<std::string, Value>> parameters() const { return {}; }
  // The session's time zone, when set.
  virtual std::optional<std::string> current_timezone() const { return std::nullopt; }
  // The roles of the session's user.
  virtual std::vector<std::string> roles() const { return {}; }
  // The transaction log hook: absent when the session has no transaction state; otherwise the
  // outcome of recording the operation, which writes a record only while a transaction is active.
  virtual std::optional<std::expected<void, executor::ExecutionError>> log_operation_to_wal(OperationType type,
                                                                                            std::string_view description) {
    return std::nullopt;
  }
  // The session's own version of the graph at `path`, changed by its open transaction and not yet
  // committed: its statements read this one, other sessions the published graph. Null when the
  // session has none.
  virtual std::shared_ptr<const GraphCache> transaction_graph(std::string_view path) const { return nullptr; }

  // The text parameter "schema_enforcement_mode", "advisory" when unset or not text.
  std::string get_schema_enforcement_mode() const {
    auto v = parameter("schema_enforcement_mode");
    return v && v->kind() == Value::Kind::String ? v->as_string() : std::string("advisory");
  }
  // The boolean parameter "schema_allow_unknown_properties"; unset, it is false only in strict mode.
  bool get_allow_unknown_properties() const {
    auto v = parameter("schema_allow_unknown_properties");
    if (v && v->kind() == Value::Kind::Boolean) return v->as_boolean();
    return get_schema_enforcement_mode() != "strict";
  }
};

class SessionManager {
 public:
  virtual ~SessionManager() = default;
  // Null when no session has that id.
  virtual std::shared_ptr<UserSession> get_session(std::string_view session_id) const = 0;
  // The ids of every live session.
  virtual std::vector<std::string> active_session_ids() const { return {}; }
};

}  // namespace zazazizid::txn
