#pragma once
// What the transaction manager needs of sessions: look one up by id and read its current graph.
// The session subsystem implements these.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zazazizid::txn {

class UserSession {
 public:
  virtual ~UserSession() = default;
  // A copy of the session's current graph, read under the session's own lock.
  virtual std::optional<std::string> current_graph() const = 0;
};

class SessionManager {
 public:
  virtual ~SessionManager() = default;
  // Null when no session has that id.
  virtual std::shared_ptr<UserSession> get_session(std::string_view session_id) const = 0;
};

}  // namespace zazazizid::txn
