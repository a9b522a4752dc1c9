/*
 * Reads, writes and removes values in nested JSON by dotted keys such as "a.b.c", and flattens
 * nested JSON into such keys. Setting and unsetting both split the key first, then walk one object
 * per segment down to the holder of the last one. Setting creates missing objects on the way,
 * while unsetting creates nothing and reports whether a member went.
 */
#include "core/db/harness/dotted_keys.hpp"

#include <nlohmann/json.hpp>

namespace kivo::db::harness {

// An empty segment fails the whole key, so "", ".a", "a..b" and "a." are refused. A successful
// result therefore has at least one segment, which callers rely on for front() and back().
HvExpected<std::vector<std::string>> split_dot_key(std::string_view key) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    const size_t dot = key.find('.', start);
    const std::string_view segment = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (segment.empty()) return hv_fail(HvError::invalid_argument("Invalid harness config key: " + std::string(key)));
    segments.emplace_back(segment);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return segments;
}

namespace {

std::unexpected<HvError> not_an_object(std::string_view key, std::string_view segment) {
  return hv_message("Cannot set key '" + std::string(key) + "': '" + std::string(segment) + "' is not an object");
}

}  // namespace

HvExpected<void> set_json_path_value(Json& root, std::string_view key, Json value) {
  auto segments = split_dot_key(key);
  if (!segments) return std::unexpected(segments.error());
  if (segments->size() == 1) {
    if (!root.is_object()) return hv_message("Cannot set key '" + std::string(key) + "': parent container is not an object");
  } else if (!root.is_object()) {
    return not_an_object(key, segments->front());
  }
  Json* container = &root;
  for (size_t i = 0; i + 1 < segments->size(); ++i) {
    const std::string& segment = (*segments)[i];
    auto it = container->find(segment);
    // Once one segment is created, the ones below it are new too, so the error on the next line
    // can only come before the first creation and a failed call leaves `root` unchanged.
    if (it == container->end()) it = container->emplace(segment, Json::object()).first;
    if (!it->is_object()) return not_an_object(key, segment);
    container = &*it;
  }
  // operator[] replaces an existing member where it stands and appends a new one.
  (*container)[segments->back()] = std::move(value);
  return {};
}

HvExpected<bool> unset_json_path_value(Json& root, std::string_view key) {
  auto segments = split_dot_key(key);
  if (!segments) return std::unexpected(segments.error());
  Json* container = &root;
  for (size_t i = 0; i + 1 < segments->size(); ++i) {
    if (!container->is_object()) return false;
    auto it = container->find((*segments)[i]);
    if (it == container->end()) return false;
    container = &*it;
  }
  if (!container->is_object()) return false;
  return container->erase(segments->back()) > 0;
}

// Arrays are leaves and are stored whole; an empty object, or a bare value with an empty prefix,
// adds no entry.
void flatten_json_with_dot_notation(const Json& value, const std::string& prefix, FlatConfig& out) {
  if (value.is_object()) {
    for (const auto& [name, child] : value.items()) {
      flatten_json_with_dot_notation(child, prefix.empty() ? name : prefix + "." + name, out);
    }
    return;
  }
  if (!prefix.empty()) out.insert_or_assign(prefix, value);
}

}  // namespace kivo::db::harness
