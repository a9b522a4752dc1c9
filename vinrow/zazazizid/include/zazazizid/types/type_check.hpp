#pragma once
// The query language's type checks over type specifications: the known functions' signatures, a
// table of variable types, whether one type may stand where another is required, and the argument
// check of a function call.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zazazizid/ast/ast.hpp"

namespace zazazizid::types {

class TypeError {
 public:
  enum class Kind : uint8_t {
    IncompatibleTypes, CannotCast, TypeMismatch, InvalidTypeSpecification, NullabilityViolation, CollectionTypeMismatch,
    GraphSchemaViolation, NumericOverflow, UnknownType,
  };
  // The two-text kinds (IncompatibleTypes, CannotCast, TypeMismatch) use both texts.
  TypeError(Kind k, std::string first, std::string second = {}) : kind_(k), first_(std::move(first)), second_(std::move(second)) {}
  Kind kind() const { return kind_; }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  std::string display() const;
  friend bool operator==(const TypeError&, const TypeError&) = default;

 private:
  Kind kind_;
  std::string first_, second_;
};

struct FunctionSignature {
  std::vector<ast::TypeSpec> parameter_types;
  ast::TypeSpec return_type;
  bool variadic = false;
};

class TypeInferenceEngine {
 public:
  // Holds the built-in functions' signatures and no variable types.
  TypeInferenceEngine();
  // Stores the signature under the upper-case name, replacing an earlier one.
  void register_function(std::string_view name, std::vector<ast::TypeSpec> parameter_types, ast::TypeSpec return_type, bool variadic);
  const FunctionSignature* function(std::string_view name) const;
  std::map<std::string, ast::TypeSpec>& variable_types() { return variables_; }
  const std::map<std::string, FunctionSignature>& functions() const { return functions_; }

 private:
  std::map<std::string, ast::TypeSpec> variables_;
  std::map<std::string, FunctionSignature> functions_;
};

struct TypeValidator {
  // Whether a value of `actual` may stand where `expected` is required (not symmetric).
  static bool are_compatible(const ast::TypeSpec& actual, const ast::TypeSpec& expected);
  static std::expected<void, TypeError> validate_function_args(std::string_view function, const std::vector<ast::TypeSpec>& actual,
                                                               const std::vector<ast::TypeSpec>& expected, bool variadic);
};

}  // namespace zazazizid::types
