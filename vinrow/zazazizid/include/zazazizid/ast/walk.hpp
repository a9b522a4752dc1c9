#pragma once
// Deep copy, debug rendering and JSON form of every syntax tree type, generated from the types'
// descriptions (describe.hpp). Every walker is bounded: a tree nested deeper than kMaxTreeDepth
// records fails with TreeError instead of exhausting the stack. Trees from the parser stay far
// below the bound (parser::kMaxSyntaxNesting).
//
// The functions are defined for every type of ast.hpp (records and sums); Document has no JSON form.
#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "zazazizid/ast/ast.hpp"

namespace zazazizid::ast {

// Greatest number of nested records and sums a walker enters.
inline constexpr std::size_t kMaxTreeDepth = 2000;

struct TreeError {
  std::string message;
  friend bool operator==(const TreeError&, const TreeError&) = default;
};

// An independent copy owning copies of all children.
template <class T>
std::expected<T, TreeError> deep_copy(const T& node);

// Debug rendering: Location { line: 0, column: 0, offset: 0 }, Literal(Integer(5)), None, Some(..).
template <class T>
std::expected<std::string, TreeError> debug_string(const T& node);
// The same rendering appended to `out`, for callers that render many nodes into one buffer; on
// failure `out` holds a part of it.
template <class T>
std::expected<void, TreeError> append_debug_string(std::string& out, const T& node);

// The JSON form: records as objects in field order, sums tagged by variant name, absent optionals
// as null, non-finite floats as null.
template <class T>
std::expected<nlohmann::ordered_json, TreeError> to_json_value(const T& node);

}  // namespace zazazizid::ast
