/*
 * Keeps the table of callable functions, keyed by upper-cased name, and the value helpers that
 * function families share. The constructor pulls each family's list through register_function, and
 * get folds the requested name the same way, so lookup ignores letter case. The helpers turn a
 * Value into a plain text, instant or integer and signal an unsuitable kind with an empty
 * optional, which leaves the choice between a null result and an error to the caller.
 */
#include <fmt/core.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "families.hpp"
#include "zazazizid/functions/function.hpp"

namespace zazazizid::functions {

std::string FunctionError::display() const {
  switch (kind_) {
    case Kind::ArgumentCount: return fmt::format("Invalid argument count: expected {}, got {}", expected_, actual_);
    case Kind::ArgumentType: return "Invalid argument type: " + text_;
    case Kind::Execution: return "Function execution failed: " + text_;
    case Kind::Unsupported: return "Unsupported operation: " + text_;
  }
  return text_;
}

std::string_view kind_name(const Value& v) {
  // Indexed by the enum's numeric value, so the entries must stay in the order of Value::Kind; a
  // kind added there needs its name here at the same position.
  static constexpr std::string_view kNames[] = {"String", "Number", "Boolean", "DateTime", "DateTimeWithOffset",
                                                "DateTimeWithTz", "TimeWindow", "Array", "List", "Vector",
                                                "Path", "Node", "Edge", "Temporal", "Null"};
  return kNames[static_cast<size_t>(v.kind())];
}

std::string unicode_upper(std::string_view s) {
  // ASCII text maps as the root locale maps it, without ICU (whose first use loads its case data).
  if (std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; })) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  std::string out;
  // Full case mapping can change the length, as "ß" becomes "SS", so the result goes into a new
  // string rather than back in place.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::optional<Instant> instant_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::DateTime: return v.as_date_time();
    case Value::Kind::DateTimeWithFixedOffset: return v.as_fixed().instant;
    case Value::Kind::DateTimeWithNamedTz: return v.as_named().instant;
    default: return std::nullopt;
  }
}

std::optional<std::string> text_form(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return v.as_string();
    case Value::Kind::Number: return format_number(v.as_number());
    case Value::Kind::Boolean: return std::string(v.as_boolean() ? "true" : "false");
    default: return std::nullopt;
  }
}

int64_t saturating_i64(double d) {
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63 as a double, one above the largest int64_t. Using >= therefore
  // catches 2^63 itself, whose cast would be undefined; smaller values truncate toward zero, so
  // -1.9 gives -1.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int32_t saturating_i32(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

FunctionRegistry::FunctionRegistry() {
  // Families register in this order, and a name that occurs twice keeps the later function.
  for (auto& [name, fn] : aggregate_and_list_functions()) register_function(name, fn);
  for (auto& [name, fn] : string_and_math_functions()) register_function(name, fn);
  for (auto& [name, fn] : temporal_functions()) register_function(name, fn);
  for (auto& [name, fn] : timezone_functions()) register_function(name, fn);
  for (auto& [name, fn] : graph_null_special_functions()) register_function(name, fn);
}

void FunctionRegistry::register_function(std::string_view name, std::shared_ptr<const Function> function) {
  functions_[unicode_upper(name)] = std::move(function);
}

// The pointer is borrowed from the table's shared_ptr; callers must not delete it, and null means
// an unknown name.
const Function* FunctionRegistry::get(std::string_view name) const {
  auto it = functions_.find(unicode_upper(name));
  return it == functions_.end() ? nullptr : it->second.get();
}

std::vector<std::string> FunctionRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(functions_.size());
  for (const auto& [k, v] : functions_) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zazazizid::functions
