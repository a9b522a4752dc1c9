#pragma once
// Helpers for the record writers (implementation only: includes json.hpp).
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kivo::db::json_form {

using Json = nlohmann::ordered_json;

inline Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

template <class T>
Json value(const T& v) {
  if constexpr (std::is_same_v<T, double>) return number(v);
  else return Json(v);
}

template <class T>
Json value(const std::optional<T>& v) {
  if (!v) return Json(nullptr);
  return value(*v);
}

}  // namespace kivo::db::json_form

// Defines the list and text writers from `Json to_json(const Type&)`.
#define KIVO_DB_JSON_FORM_DEFINE_LISTS(Type)                        \
  nlohmann::ordered_json to_json(const std::vector<Type>& list) {   \
    auto a = nlohmann::ordered_json::array();                       \
    for (const auto& v : list) a.push_back(to_json(v));             \
    return a;                                                       \
  }                                                                 \
  std::string to_json_text(const Type& v) { return to_json(v).dump(); } \
  std::string to_json_text(const std::vector<Type>& list) { return to_json(list).dump(); }
