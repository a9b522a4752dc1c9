#pragma once
// A JSON text with one member replaced by another JSON text, or removed (value null).
#include <nlohmann/json.hpp>
#include <string>

inline std::string withMember(const char* json, const char* key, const char* value) {
  auto object = nlohmann::json::parse(json);
  if (value) {
    object[key] = nlohmann::json::parse(value);
  } else {
    object.erase(key);
  }
  return object.dump();
}
