/*
 * Reads typed values out of a tool call's JSON arguments without converting between types. field()
 * does the lookup for the typed readers, which return nullopt both for an absent key and for a
 * value of the wrong type, so a badly typed optional argument counts as not given. required_text()
 * turns that nullopt into an error result, and field_map() refuses anything but an object.
 * nests_too_deep() stands apart and measures nesting without recursion.
 */
#include "core/tools/args.hpp"

#include <fmt/core.h>

#include <limits>
#include <vector>

namespace kivo::tools::args {

// The pointer leads into `arguments` and lives only as long as it does. A key holding JSON null is
// found, so null and absent differ here.
const Json* field(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& arguments, std::string_view key) {
  const Json* v = field(arguments, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> i64(const Json& arguments, std::string_view key) {
  const Json* v = field(arguments, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // A larger value would turn negative in the cast; 2^63 therefore gives nullopt.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<uint64_t> u64(const Json& arguments, std::string_view key) {
  const Json* v = field(arguments, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // Covers non-negative numbers stored as signed, as happens when the JSON was built from a C++
  // int.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

std::optional<bool> boolean(const Json& arguments, std::string_view key) {
  const Json* v = field(arguments, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::string missing_field(std::string_view key) { return fmt::format("Missing required field: {}", key); }

std::expected<std::string, mcp_server::ToolCallResult> required_text(const Json& arguments, std::string_view key) {
  auto v = text(arguments, key);
  if (!v) return std::unexpected(mcp_server::ToolCallResult::error(missing_field(key)));
  return std::move(*v);
}

std::expected<nlohmann::json, std::string> field_map(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("{} must be an object: invalid type: {}, expected a map", what, mcp_server::describe_json(value)));
  }
  return nlohmann::json(value);
}

// True once `limit` containers are open at the same time: with limit 2, `[1]` passes and `[[1]]`
// does not. With limit 1 even an empty array is too deep.
bool nests_too_deep(const Json& value, size_t limit) {
  if (limit == 0) return true;
  if (!value.is_structured()) return false;
  // One iterator per open container; the stack's height is the current nesting.
  struct Level {
    Json::const_iterator it;
    Json::const_iterator end;
  };
  std::vector<Level> stack;
  stack.push_back({value.cbegin(), value.cend()});
  if (stack.size() >= limit) return true;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.it == top.end) {
      stack.pop_back();
      continue;
    }
    const Json& child = *top.it;
    // Advance before the push below, which may reallocate the stack and leave `top` dangling.
    // `child` stays valid, as it refers into `value`.
    ++top.it;
    if (!child.is_structured()) continue;
    stack.push_back({child.cbegin(), child.cend()});
    if (stack.size() >= limit) return true;
  }
  return false;
}

}  // namespace kivo::tools::args
