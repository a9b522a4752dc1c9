/*
 * Converts values between JSON and toml++ nodes, and sets or removes TOML values by dotted key. A
 * JSON value becomes an owned node through json_to_toml_value, and set_toml_path_value moves such
 * a node into the tree. The path functions share split_dot_key with the JSON ones and follow the
 * same rules for missing segments. The way back through toml_to_json loses some types, so a round
 * trip need not give the same document.
 */
#include "core/db/harness/toml_keys.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kivo::db::harness {

namespace {

std::unexpected<HvError> not_a_table(std::string_view key, std::string_view segment) {
  return hv_message("Cannot set key '" + std::string(key) + "': '" + std::string(segment) + "' is not a table");
}

// Moves a converted node into a table or an array under its concrete type.
void insert_into(toml::table& table, const std::string& key, std::unique_ptr<toml::node> value) {
  // visit() supplies the concrete type that the table needs for storing. `value` must not be null,
  // an existing key is replaced, and the emptied node is freed on return.
  value->visit([&](auto& concrete) { table.insert_or_assign(key, std::move(concrete)); });
}
void append_to(toml::array& array, std::unique_ptr<toml::node> value) {
  value->visit([&](auto& concrete) { array.push_back(std::move(concrete)); });
}

}  // namespace

// Works recursively and gives either the whole value or an error: {"a": [1, null]} fails because
// of the inner null, and the containers built so far are freed by their owners.
HvExpected<std::unique_ptr<toml::node>> json_to_toml_value(const Json& value) {
  using Node = std::unique_ptr<toml::node>;
  switch (value.type()) {
    case Json::value_t::null: return hv_fail(HvError::invalid_argument("TOML does not support null values"));
    case Json::value_t::boolean: return Node(new toml::value<bool>(value.get<bool>()));
    case Json::value_t::string: return Node(new toml::value<std::string>(value.get<std::string>()));
    case Json::value_t::number_integer: return Node(new toml::value<int64_t>(value.get<int64_t>()));
    // The JSON parser stores non-negative integers as unsigned, so 5 arrives here and -5 in the
    // case above.
    case Json::value_t::number_unsigned: {
      const uint64_t n = value.get<uint64_t>();
      // TOML integers are held as signed 64-bit: 9223372036854775807 passes and
      // 9223372036854775808 is refused. Without the check the cast would turn the latter into a
      // negative number.
      if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return hv_fail(HvError::invalid_argument("TOML integer out of range: " + std::to_string(n)));
      return Node(new toml::value<int64_t>(static_cast<int64_t>(n)));
    }
    case Json::value_t::number_float: return Node(new toml::value<double>(value.get<double>()));
    case Json::value_t::array: {
      auto array = std::make_unique<toml::array>();
      for (const auto& element : value) {
        auto converted = json_to_toml_value(element);
        if (!converted) return std::unexpected(converted.error());
        append_to(*array, std::move(*converted));
      }
      return Node(std::move(array));
    }
    case Json::value_t::object: {
      auto table = std::make_unique<toml::table>();
      for (const auto& [name, member] : value.items()) {
        auto converted = json_to_toml_value(member);
        if (!converted) return std::unexpected(converted.error());
        insert_into(*table, name, std::move(*converted));
      }
      return Node(std::move(table));
    }
    default: return hv_fail(HvError::invalid_argument("TOML does not support binary values"));
  }
}

// `value` must not be null, since insert_into dereferences it. A path cannot lead through an
// array: if "a" holds one, setting "a.b" fails.
HvExpected<void> set_toml_path_value(toml::node& root, std::string_view key, std::unique_ptr<toml::node> value) {
  auto segments = split_dot_key(key);
  if (!segments) return std::unexpected(segments.error());
  if (segments->size() == 1) {
    if (!root.is_table()) return hv_message("Cannot set key '" + std::string(key) + "': parent container is not a table");
  } else if (!root.is_table()) {
    return not_a_table(key, segments->front());
  }
  toml::table* container = root.as_table();
  for (size_t i = 0; i + 1 < segments->size(); ++i) {
    const std::string& segment = (*segments)[i];
    toml::node* child = container->get(segment);
    // Takes the address of the table just stored in the tree, not of the temporary, so the walk
    // goes on inside the document.
    if (child == nullptr) child = &container->insert_or_assign(segment, toml::table{}).first->second;
    if (!child->is_table()) return not_a_table(key, segment);
    container = child->as_table();
  }
  insert_into(*container, segments->back(), std::move(value));
  return {};
}

// A missing segment or a non-table on the way gives false, not an error. Tables left empty by the
// removal stay in the document.
HvExpected<bool> unset_toml_path_value(toml::node& root, std::string_view key) {
  auto segments = split_dot_key(key);
  if (!segments) return std::unexpected(segments.error());
  toml::node* container = &root;
  for (size_t i = 0; i + 1 < segments->size(); ++i) {
    if (!container->is_table()) return false;
    container = container->as_table()->get((*segments)[i]);
    if (container == nullptr) return false;
  }
  if (!container->is_table()) return false;
  return container->as_table()->erase(segments->back()) > 0;
}

Json toml_to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json out = Json::object();
    for (const auto& [name, child] : *table) out[std::string(name.str())] = toml_to_json(child);
    return out;
  }
  if (const auto* array = node.as_array()) {
    Json out = Json::array();
    for (const auto& element : *array) out.push_back(toml_to_json(element));
    return out;
  }
  if (const auto* s = node.as_string()) return Json(s->get());
  if (const auto* i = node.as_integer()) return Json(i->get());
  if (const auto* b = node.as_boolean()) return Json(b->get());
  if (const auto* f = node.as_floating_point()) {
    const double d = f->get();
    // JSON has no NaN or infinity, so these become null, which json_to_toml_value would refuse on
    // the way back.
    return std::isfinite(d) ? Json(d) : Json(nullptr);
  }
  // Dates, times and date-times have no JSON type: their TOML text stands for them.
  std::ostringstream text;
  if (const auto* d = node.as_date()) text << d->get();
  else if (const auto* t = node.as_time()) text << t->get();
  else if (const auto* dt = node.as_date_time()) text << dt->get();
  // A date thus returns to TOML as a string, not as a date.
  return Json(text.str());
}

}  // namespace kivo::db::harness
