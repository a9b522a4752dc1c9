#pragma once
// The errors of graph operations (GraphError) and of the storage tier (StorageError).
#include <expected>
#include <optional>
#include <string>

namespace zazazizid {

class GraphError {
 public:
  enum class Kind { NodeNotFound, EdgeNotFound, NodeAlreadyExists, EdgeAlreadyExists, InvalidEdge, PropertyError, IndexError };

  static GraphError node_not_found(std::string id) { return {Kind::NodeNotFound, std::move(id)}; }
  static GraphError edge_not_found(std::string id) { return {Kind::EdgeNotFound, std::move(id)}; }
  static GraphError node_already_exists(std::string id) { return {Kind::NodeAlreadyExists, std::move(id)}; }
  static GraphError edge_already_exists(std::string what) { return {Kind::EdgeAlreadyExists, std::move(what)}; }
  static GraphError invalid_edge(std::string from, std::string to) { return {Kind::InvalidEdge, std::move(from), std::move(to)}; }
  static GraphError property_error(std::string m) { return {Kind::PropertyError, std::move(m)}; }
  static GraphError index_error(std::string m) { return {Kind::IndexError, std::move(m)}; }

  Kind kind() const { return kind_; }
  // The payload; for InvalidEdge the source node.
  const std::string& text() const { return text_; }
  // For InvalidEdge the target node.
  const std::string& to() const { return to_; }
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const GraphError&, const GraphError&) = default;

 private:
  GraphError(Kind k, std::string t, std::string to = {}) : kind_(k), text_(std::move(t)), to_(std::move(to)) {}
  Kind kind_;
  std::string text_;
  std::string to_;
};

class StorageError {
 public:
  // Conflict: a write refused because it was built on a graph that another session or process
  // changed meanwhile; nothing of it was stored, and made again on the graph as it is now it may
  // well succeed (unlike a PersistenceError, which the store itself failed).
  enum class Kind { Graph, GraphNotFound, LockError, InvalidOperation, SessionError, UserNotFound, PermissionDenied, PersistenceError, Conflict };

  StorageError(GraphError g) : kind_(Kind::Graph), graph_(std::move(g)) {}
  static StorageError graph_not_found(std::string p) { return {Kind::GraphNotFound, std::move(p)}; }
  static StorageError lock_error(std::string m) { return {Kind::LockError, std::move(m)}; }
  static StorageError invalid_operation(std::string m) { return {Kind::InvalidOperation, std::move(m)}; }
  static StorageError session_error(std::string m) { return {Kind::SessionError, std::move(m)}; }
  static StorageError user_not_found(std::string m) { return {Kind::UserNotFound, std::move(m)}; }
  static StorageError permission_denied(std::string m) { return {Kind::PermissionDenied, std::move(m)}; }
  static StorageError persistence(std::string m) { return {Kind::PersistenceError, std::move(m)}; }
  static StorageError changed_meanwhile(std::string m) { return {Kind::Conflict, std::move(m)}; }
  bool is_changed_meanwhile() const { return kind_ == Kind::Conflict; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::optional<GraphError>& graph_error() const { return graph_; }
  std::string display() const;
  std::string debug() const;

 private:
  StorageError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
  std::optional<GraphError> graph_;
};

template <class T>
using GraphResult = std::expected<T, GraphError>;
template <class T>
using StorageResult = std::expected<T, StorageError>;

}  // namespace zazazizid
