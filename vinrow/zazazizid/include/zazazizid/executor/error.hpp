#pragma once
// The query executor's error. Only the kinds that lower layers raise so far are here; the executor
// adds its own kinds beside them.
#include <string>

namespace zazazizid::executor {

class ExecutionError {
 public:
  enum class Kind { RuntimeError, UnsupportedOperator };
  ExecutionError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  static ExecutionError runtime(std::string t) { return {Kind::RuntimeError, std::move(t)}; }
  static ExecutionError unsupported_operator(std::string t) { return {Kind::UnsupportedOperator, std::move(t)}; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const {
    return (kind_ == Kind::RuntimeError ? "Runtime error: " : "Unsupported operator: ") + text_;
  }

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace zazazizid::executor
