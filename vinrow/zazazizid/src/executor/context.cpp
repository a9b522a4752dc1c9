/*
 * Answers a running query's questions about its session, graph and named values, and passes its
 * WAL entries on. Each call fetches the session anew from session_provider by session_id, so a
 * missing provider or session shows up as an empty result. Callers then fall back to the context's
 * own maps, report an error or carry on without a log entry.
 */
#include "zazazizid/executor/context.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "base/log.hpp"

namespace zazazizid::executor {

namespace {
constexpr std::string_view kTarget = "vinrow::zazazizid::exec::context";
}

std::shared_ptr<txn::UserSession> ExecutionContext::session() const {
  if (!session_provider) return nullptr;
  return session_provider->get_session(session_id);
}

std::optional<std::string> ExecutionContext::get_current_graph_name() const {
  auto s = session();
  return s ? s->current_graph() : std::nullopt;
}

std::optional<std::string> ExecutionContext::get_current_schema() const {
  auto s = session();
  return s ? s->current_schema() : std::nullopt;
}

std::expected<std::string, ExecutionError> ExecutionContext::get_graph_name() const {
  auto g = get_current_graph_name();
  if (!g)
    return std::unexpected(ExecutionError::runtime(
        "No graph context available. Use SESSION SET GRAPH with full path /<schema-name>/<graph-name> format."));
  // Only a leading slash and a total of at least two slashes are tested, so "/s/g" passes while
  // "/g" and "s/g" get the format error.
  if (g->starts_with('/') && std::count(g->begin(), g->end(), '/') >= 2) return *g;
  return std::unexpected(ExecutionError::runtime(
      fmt::format("Session graph name '{}' is not in full path format. Use /<schema-name>/<graph-name> format.", *g)));
}

std::optional<Value> ExecutionContext::get_variable(std::string_view name) const {
  // A session parameter hides the context variable of the same name, whereas in get_parameter the
  // context's own entry wins.
  if (auto s = session())
    if (auto v = s->parameter(name)) return v;
  if (auto it = variables.find(std::string(name)); it != variables.end()) return it->second;
  return std::nullopt;
}

std::optional<Value> ExecutionContext::get_parameter(std::string_view name) const {
  if (auto it = parameters.find(std::string(name)); it != parameters.end()) return it->second;
  if (auto s = session()) return s->parameter(name);
  return std::nullopt;
}

std::expected<void, ExecutionError> ExecutionContext::log_operation_to_wal(txn::OperationType type, std::string_view description) const {
  // The session's result, success or failure, is passed back as it is; no session or an empty
  // result leads to the debug line and counts as success.
  if (auto s = session())
    if (auto r = s->log_operation_to_wal(type, description)) return *r;
  base::log::debug(kTarget, "Skipping WAL logging - no transaction state available: {} - {}", txn::operation_name(type), description);
  return {};
}

}  // namespace zazazizid::executor
