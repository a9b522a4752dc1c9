#pragma once
// How a database record leaves the core as JSON: one object with every key, in a fixed order, absent
// values as null. Two renderings of the same form: a JSON value (for the local command API, keys in
// insertion order) and compact text (for the C bridge). Both come from one builder per record.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

// Declares the JSON writers of a record type and of a list of it.
#define KIVO_DB_JSON_FORM(Type)                                  \
  nlohmann::ordered_json to_json(const Type& v);                 \
  nlohmann::ordered_json to_json(const std::vector<Type>& list); \
  std::string to_json_text(const Type& v);                       \
  std::string to_json_text(const std::vector<Type>& list);
