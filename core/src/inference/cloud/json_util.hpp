#pragma once
// Reading helpers shared by the wire-format parsers (included only by their .cpp files).
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_nesting.hpp"
#include "base/json_reader.hpp"

namespace kivo::inference::detail {

using OJson = nlohmann::ordered_json;

// Parses event data or a body. nlohmann does the work; a failure is described in the strict
// reader's words ("EOF while parsing an object at line 1 column 1"). Text nested past the outside
// bound is refused before it is parsed (see base/json_nesting.hpp): nothing of it reaches a dump.
template <class J = OJson>
std::expected<J, std::string> parse_json(std::string_view text) {
  if (auto deep = base::json::nesting_error(text)) return std::unexpected(std::move(*deep));
  J value = [&] {
    if constexpr (std::is_same_v<J, OJson>) return base::json::parse_ordered(text, {.allow_exceptions = false});
    else return J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  }();
  if (!value.is_discarded()) return value;
  auto doc = base::json::parse(text);
  if (!doc) return std::unexpected(doc.error().to_string());
  if (doc->trailing) return std::unexpected(doc->trailing->to_string());
  return std::unexpected(std::string("invalid JSON"));
}

template <class J>
const J* member(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

template <class J>
const J* member(const J* obj, std::string_view key) {
  return obj ? member(*obj, key) : nullptr;
}

template <class J>
std::optional<std::string> string_of(const J* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->template get<std::string>();
}

template <class J>
const std::string* string_ptr(const J* v) {
  if (!v || !v->is_string()) return nullptr;
  return v->template get_ptr<const std::string*>();
}

// A JSON integer of 0 or more within the unsigned 64-bit range.
template <class J>
std::optional<uint64_t> u64_of(const J* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->template get<uint64_t>();
  if (v->is_number_integer()) {
    const int64_t i = v->template get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

template <class J>
std::string compact(const J& v) {
  return v.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace kivo::inference::detail
