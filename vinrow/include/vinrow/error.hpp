#pragma once
// The one error of every life graph operation.
#include <expected>
#include <string>
#include <string_view>

namespace vinrow {

class VinrowError {
 public:
  enum class Kind { Graph, Io, NotFound, InvalidArgument, InvalidOperation, AlreadyExists, Computation, Serialization };

  VinrowError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // A text of the database (parse, execution, session failures), unchanged.
  static VinrowError graph(std::string m) { return {Kind::Graph, std::move(m)}; }
  // An operating-system error, as its own text.
  static VinrowError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static VinrowError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static VinrowError invalid_argument(std::string m) { return {Kind::InvalidArgument, std::move(m)}; }
  static VinrowError invalid_operation(std::string m) { return {Kind::InvalidOperation, std::move(m)}; }
  static VinrowError already_exists(std::string m) { return {Kind::AlreadyExists, std::move(m)}; }
  static VinrowError computation(std::string m) { return {Kind::Computation, std::move(m)}; }
  static VinrowError serialization(std::string m) { return {Kind::Serialization, std::move(m)}; }

  Kind kind() const { return kind_; }
  // The payload without the prefix.
  const std::string& message() const { return message_; }
  // "Graph error: ...", "Not found: ...", and so on.
  std::string display() const;

  friend bool operator==(const VinrowError&, const VinrowError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, VinrowError>;

}  // namespace vinrow
