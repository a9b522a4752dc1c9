#pragma once
// The semantic validator: checks a parsed Document for mistakes the grammar lets through (empty
// clauses and names, malformed temporal literals, unbound variables, malformed path patterns, CALL
// and YIELD misuse, function calls that do not fit the built-in signatures). It only reads the
// tree, collects every finding in the order found and never stops at the first. Query execution
// never calls it; only the coordinator's explicit validation does.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zazazizid/ast/ast.hpp"

namespace zazazizid::ast::validator {

enum class ValidationErrorType : std::uint8_t { Structural, Semantic, Type, Syntax };
std::string_view name_of(ValidationErrorType kind);

// One finding. `location` is absent, a tree node's location, or the zero location.
struct ValidationError {
  std::string message;
  std::optional<Location> location;
  ValidationErrorType error_type = ValidationErrorType::Structural;
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// Debug renderings: ValidationError { message: "..", location: None, error_type: Semantic } and a
// list of them in square brackets, separated by ", ".
std::string debug_string(const ValidationError& error);
std::string debug_string(const std::vector<ValidationError>& errors);

// One entry of the built-in function table. More arguments than parameters are accepted by a
// variadic entry, which also gets no type check.
struct FunctionSignature {
  std::vector<TypeSpec> param_types;
  TypeSpec return_type;
  bool variadic = false;
};
using FunctionTable = std::unordered_map<std::string, FunctionSignature>;

// The state of one validation. The function table is built once per process and shared read-only;
// copies of a context (per subquery, set-operation branch, procedure statement) copy the variables.
struct ValidationContext {
  std::unordered_set<std::string> variables;
  std::unordered_map<std::string, TypeSpec> variable_types;
  const FunctionTable* functions = nullptr;
  bool allow_undefined_variables = false;

  // Empty scope, the built-in table.
  explicit ValidationContext(bool allow_undefined = false);
  ValidationContext(ValidationContext&&) noexcept = default;
  ValidationContext& operator=(ValidationContext&&) noexcept = default;
  // An independent copy of the scope, sharing the function table.
  ValidationContext copy() const;

  // Binds a variable, replacing an earlier type of the same name.
  void bind(const std::string& name, TypeSpec type);
  // The built-in signatures, registered in their fixed order (a later registration of a name
  // replaces the earlier one). Lookups upper-case the called name, so the lower-case entries are
  // present but never found.
  static const FunctionTable& register_builtin_functions();
};

// Checks the document's statement. Success, or the non-empty list of findings in order.
std::expected<void, std::vector<ValidationError>> validate_query(const Document& document, bool allow_undefined_variables);

// The checks of one function call against the built-in table, appended to `errors`. A pattern
// expression among the arguments binds its variables into `context`.
void validate_function_call(const FunctionCall& call, ValidationContext& context, std::vector<ValidationError>& errors);

// The static type of an expression, or the reason none can be given. Appends no finding.
std::expected<TypeSpec, std::string> infer_expression_type(const Expression& expression, const ValidationContext& context);

// Adds the names an expression refers to (variables, property names) to `names`.
void extract_variable_references(const Expression& expression, std::set<std::string>& names);

}  // namespace zazazizid::ast::validator
