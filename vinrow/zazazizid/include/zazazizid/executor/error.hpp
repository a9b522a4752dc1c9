/*
 * Carries a statement's failure as a value, which executors return through std::expected instead
 * of throwing. Callers build one through the factory for its kind, then branch on the kind or
 * render it with display(). The kind's numeric value indexes the name and prefix tables, which
 * ties the enum's order to both.
 */
#pragma once
// The error of statement execution: a kind and its text (MemoryLimitExceeded carries two byte
// counts instead). The display text is the kind's prefix followed by the text.
#include <cstdint>
#include <string>
#include <string_view>

namespace zazazizid::executor {

class ExecutionError {
 public:
  // The order matters: kNames and kPrefixes are indexed by these values, so a kind added in the
  // middle needs its entry at the same position in both. MemoryLimitExceeded has to stay last
  // because kPrefixes has no entry for it.
  enum class Kind : uint8_t {
    StorageError,
    ExpressionError,
    TypeError,
    RuntimeError,
    UnsupportedOperator,
    InvalidQuery,
    CatalogError,
    SyntaxError,
    PlanningError,
    ValidationError,
    SchemaValidation,
    NotFound,
    MemoryLimitExceeded,
  };
  static constexpr size_t kKindCount = 13;

  // Not explicit, because the factories return braced lists that convert through it. Building
  // MemoryLimitExceeded here would leave both counts at 0 and its text out of display().
  ExecutionError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  static ExecutionError storage(std::string t) { return {Kind::StorageError, std::move(t)}; }
  static ExecutionError expression(std::string t) { return {Kind::ExpressionError, std::move(t)}; }
  static ExecutionError type(std::string t) { return {Kind::TypeError, std::move(t)}; }
  static ExecutionError runtime(std::string t) { return {Kind::RuntimeError, std::move(t)}; }
  static ExecutionError unsupported_operator(std::string t) { return {Kind::UnsupportedOperator, std::move(t)}; }
  static ExecutionError invalid_query(std::string t) { return {Kind::InvalidQuery, std::move(t)}; }
  static ExecutionError catalog(std::string t) { return {Kind::CatalogError, std::move(t)}; }
  static ExecutionError syntax(std::string t) { return {Kind::SyntaxError, std::move(t)}; }
  static ExecutionError planning(std::string t) { return {Kind::PlanningError, std::move(t)}; }
  static ExecutionError validation(std::string t) { return {Kind::ValidationError, std::move(t)}; }
  static ExecutionError schema_validation(std::string t) { return {Kind::SchemaValidation, std::move(t)}; }
  static ExecutionError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
  static ExecutionError memory_limit_exceeded(uint64_t requested, uint64_t limit) {
    ExecutionError e(Kind::MemoryLimitExceeded, {});
    e.requested_ = requested;
    e.limit_ = limit;
    return e;
  }

  Kind kind() const { return kind_; }
  // The carried text (empty for MemoryLimitExceeded).
  const std::string& text() const { return text_; }
  uint64_t requested_bytes() const { return requested_; }
  uint64_t limit_bytes() const { return limit_; }

  // There is no range check, so the argument must be one of the declared enumerators.
  static std::string_view kind_name(Kind k) {
    static constexpr std::string_view kNames[] = {"StorageError",  "ExpressionError", "TypeError",       "RuntimeError",
                                                  "UnsupportedOperator", "InvalidQuery", "CatalogError", "SyntaxError",
                                                  "PlanningError", "ValidationError", "SchemaValidation", "NotFound",
                                                  "MemoryLimitExceeded"};
    return kNames[static_cast<size_t>(k)];
  }
  std::string display() const {
    static constexpr std::string_view kPrefixes[] = {
        "Storage error: ", "Expression evaluation error: ", "Type error: ", "Runtime error: ", "Unsupported operator: ",
        "Invalid query: ", "Catalog error: ", "Syntax error: ", "Planning error: ", "Validation error: ",
        "Schema validation error: ", "Not found: "};
    // This test must precede the lookup: the kind's value is 12, while kPrefixes ends at index 11.
    if (kind_ == Kind::MemoryLimitExceeded)
      return "Memory limit exceeded: requested " + std::to_string(requested_) + " bytes, limit " + std::to_string(limit_) + " bytes";
    // For example, runtime("x") has value 3 and gives "Runtime error: x".
    return std::string(kPrefixes[static_cast<size_t>(kind_)]) + text_;
  }
  // The variant's name with the carried text as a quoted literal: RuntimeError("x").
  std::string debug() const;
  // Compares the text and both byte counts as well as the kind, so two errors of one kind with
  // different wording are unequal.
  friend bool operator==(const ExecutionError&, const ExecutionError&) = default;

 private:
  Kind kind_;
  std::string text_;
  // Both counts stay 0 for errors from the other factories.
  uint64_t requested_ = 0;
  uint64_t limit_ = 0;
};

}  // namespace zazazizid::executor
