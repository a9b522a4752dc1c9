/*
 * Turns graph and storage errors into text in two styles: display() joins a readable prefix with
 * the stored message, while debug() prints the kind's name with its strings quoted and escaped.
 * Both choose the wording from kind_. A storage error of kind Graph delegates to the graph error
 * it holds, so a nested error reads from the outside in.
 */
#include "zazazizid/storage/types.hpp"

#include <fmt/core.h>

namespace zazazizid {

namespace {
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}
}  // namespace

std::string GraphError::display() const {
  switch (kind_) {
    case Kind::NodeNotFound: return "Node not found: " + text_;
    case Kind::EdgeNotFound: return "Edge not found: " + text_;
    case Kind::NodeAlreadyExists: return "Node already exists: " + text_;
    case Kind::EdgeAlreadyExists: return "Edge already exists: " + text_;
    // InvalidEdge needs two strings: text_ holds the source node and to_ the target.
    case Kind::InvalidEdge: return fmt::format("Invalid edge: from node {} to node {} - one or both nodes don't exist", text_, to_);
    case Kind::PropertyError: return "Property error: " + text_;
    case Kind::IndexError: return "Index error: " + text_;
  }
  // Reached only when kind_ holds a value outside the enumerators. The switch has no default, so
  // compilers can warn when a new kind lacks a case.
  return text_;
}

std::string GraphError::debug() const {
  switch (kind_) {
    case Kind::NodeNotFound: return "NodeNotFound(" + quoted(text_) + ")";
    case Kind::EdgeNotFound: return "EdgeNotFound(" + quoted(text_) + ")";
    case Kind::NodeAlreadyExists: return "NodeAlreadyExists(" + quoted(text_) + ")";
    case Kind::EdgeAlreadyExists: return "EdgeAlreadyExists(" + quoted(text_) + ")";
    case Kind::InvalidEdge: return "InvalidEdge { from: " + quoted(text_) + ", to: " + quoted(to_) + " }";
    case Kind::PropertyError: return "PropertyError(" + quoted(text_) + ")";
    case Kind::IndexError: return "IndexError(" + quoted(text_) + ")";
  }
  return text_;
}

std::string StorageError::display() const {
  switch (kind_) {
    // graph_ must be set whenever kind_ is Graph, since it is dereferenced here. A missing node n1
    // reads "Graph error: Node not found: n1".
    case Kind::Graph: return "Graph error: " + graph_->display();
    case Kind::GraphNotFound: return "Graph not found: " + text_;
    case Kind::LockError: return "Lock error: " + text_;
    case Kind::InvalidOperation: return "Invalid operation: " + text_;
    case Kind::SessionError: return "Session error: " + text_;
    case Kind::UserNotFound: return "User not found: " + text_;
    case Kind::PermissionDenied: return "Permission denied: " + text_;
    case Kind::PersistenceError: return "Persistence error: " + text_;
    case Kind::Conflict: return "Conflict: " + text_;
  }
  return text_;
}

std::string StorageError::debug() const {
  switch (kind_) {
    case Kind::Graph: return "Graph(" + graph_->debug() + ")";
    case Kind::GraphNotFound: return "GraphNotFound(" + quoted(text_) + ")";
    case Kind::LockError: return "LockError(" + quoted(text_) + ")";
    case Kind::InvalidOperation: return "InvalidOperation(" + quoted(text_) + ")";
    case Kind::SessionError: return "SessionError(" + quoted(text_) + ")";
    case Kind::UserNotFound: return "UserNotFound(" + quoted(text_) + ")";
    case Kind::PermissionDenied: return "PermissionDenied(" + quoted(text_) + ")";
    case Kind::PersistenceError: return "PersistenceError(" + quoted(text_) + ")";
    case Kind::Conflict: return "Conflict(" + quoted(text_) + ")";
  }
  return text_;
}

}  // namespace zazazizid
