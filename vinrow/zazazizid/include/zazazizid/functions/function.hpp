#pragma once
// The built-in functions of the query language: the interface every function implements, the
// per-call context, the function error, and the registry that finds a function by upper-case name.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zazazizid/executor/result.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid {
class GraphCache;
namespace storage {
class StorageManager;
}
}  // namespace zazazizid

namespace zazazizid::functions {

using executor::Row;

class FunctionError {
 public:
  enum class Kind : uint8_t { ArgumentCount, ArgumentType, Execution, Unsupported };
  static FunctionError argument_count(size_t expected, size_t actual) {
    FunctionError e(Kind::ArgumentCount, {});
    e.expected_ = expected;
    e.actual_ = actual;
    return e;
  }
  static FunctionError argument_type(std::string t) { return {Kind::ArgumentType, std::move(t)}; }
  static FunctionError execution(std::string t) { return {Kind::Execution, std::move(t)}; }
  static FunctionError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  size_t expected() const { return expected_; }
  size_t actual() const { return actual_; }
  std::string display() const;
  friend bool operator==(const FunctionError&, const FunctionError&) = default;

 private:
  FunctionError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
  size_t expected_ = 0;
  size_t actual_ = 0;
};

using FunctionResult = std::expected<Value, FunctionError>;

// What one call sees. Built fresh per call by the caller and only read by the function.
struct FunctionContext {
  // Aggregates: the rows of the group. Scalar calls: one row of the caller's bindings.
  std::vector<Row> rows;
  std::vector<Value> arguments;
  std::optional<std::string> current_graph_name;
  std::unordered_map<std::string, Value> variables;
  std::shared_ptr<storage::StorageManager> storage_manager;
  std::shared_ptr<const GraphCache> current_graph;
};

class Function {
 public:
  virtual ~Function() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  virtual size_t argument_count() const = 0;
  virtual FunctionResult execute(const FunctionContext& context) const = 0;
  virtual std::string_view return_type() const = 0;
  virtual bool graph_context_required() const { return true; }
  virtual bool is_variadic() const { return false; }
};

// Upper-case name to function. Built complete by the constructor, then only read, so one registry
// serves every thread.
class FunctionRegistry {
 public:
  FunctionRegistry();
  // Stores under the upper-cased name, replacing an earlier function of that name.
  void register_function(std::string_view name, std::shared_ptr<const Function> function);
  // Upper-cases the name (full Unicode mapping) and looks it up; names are not trimmed.
  const Function* get(std::string_view name) const;
  // Every registered name, ascending.
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, std::shared_ptr<const Function>> functions_;
};

// Helpers shared by the families and by expression evaluation.
// "String", "Number", ..., "DateTimeWithOffset", "DateTimeWithTz", ..., "Null".
std::string_view kind_name(const Value& v);
// Full Unicode case mappings of UTF-8 text.
std::string unicode_upper(std::string_view s);
std::string unicode_lower(std::string_view s);
// The instant of any of the three date-time kinds.
std::optional<Instant> instant_of(const Value& v);
// The text form of a String, Number or Boolean; nothing for other kinds.
std::optional<std::string> text_form(const Value& v);
// Truncation toward zero with saturation; NaN gives 0.
int64_t saturating_i64(double d);
int32_t saturating_i32(double d);
// The whole text as a decimal float (optional sign, fraction, exponent; inf and NaN), no spaces.
std::optional<double> parse_double(std::string_view s);

}  // namespace zazazizid::functions
