#pragma once
// JSON Schema pieces shared by the party tools' definitions (keys in the order clients see them).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::party::detail {

inline nlohmann::ordered_json string_property(std::string_view description, bool min_length) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["type"] = "string";
  if (min_length) p["minLength"] = 1;
  p["description"] = std::string(description);
  return p;
}

inline nlohmann::ordered_json object_schema(nlohmann::ordered_json properties, std::vector<std::string> required) {
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  s["type"] = "object";
  s["properties"] = std::move(properties);
  s["required"] = std::move(required);
  return s;
}

}  // namespace kivo::party::detail
