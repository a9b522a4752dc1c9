/*
 * Turns JSON values into GQL statement parts and checks property maps before they are used. Values
 * travel in one of two ways: written into the text as escaped literals, or collected by Params and
 * referred to by name. Either way the keys go into the text unchanged, and build_gql_props and
 * validate_and_prepare refuse keys outside the caller's lists.
 */
#include "vinrow/gql.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/time.hpp"

namespace vinrow {

using nlohmann::json;
using zazazizid::Value;

std::string VinrowError::display() const {
  // Indexed by the numeric value of the error kind, so the prefixes must stay in the order of that
  // enum.
  static constexpr std::string_view prefixes[] = {"Graph error: ",     "IO error: ",          "Not found: ",
                                                  "Invalid argument: ", "Invalid operation: ", "Already exists: ",
                                                  "Computation error: ", "Serialization error: "};
  return std::string(prefixes[static_cast<int>(kind_)]) + message_;
}

// Works in a single pass, so the backslashes it adds are not escaped again: it's becomes it\'s,
// and a\b becomes a\\b.
std::string escape_gql(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else out += c;
  }
  return out;
}

namespace {

std::string number_text(const json& v) {
  if (v.is_number_float()) return base::format_float(v.get<double>());
  return v.dump();
}

std::string gql_compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

bool listed(const gql::Names& names, std::string_view key) {
  for (auto n : names)
    if (n == key) return true;
  return false;
}

// A JSON text "true" or "false" in any case, for boolean fields.
std::optional<bool> bool_text(const json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (base::iequals_ascii(s, "true")) return true;
  if (base::iequals_ascii(s, "false")) return false;
  return std::nullopt;
}

// In a boolean field the texts "true" and "TRUE" become a bare true; any other text there is still
// quoted as a string.
std::string value_literal(const json& v, bool bool_field, bool number_field) {
  if (bool_field) {
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (auto b = bool_text(v)) return *b ? "true" : "false";
  }
  if (number_field && v.is_number()) return number_text(v);
  return json_value_to_gql_literal(v);
}

std::string props_text(const json& props, const gql::Names& bool_fields, const gql::Names& number_fields) {
  std::string out;
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (!out.empty()) out += ", ";
    out += it.key();
    out += ": ";
    out += value_literal(it.value(), listed(bool_fields, it.key()), listed(number_fields, it.key()));
  }
  return out;
}

}  // namespace

std::string json_value_to_gql_literal(const json& v) {
  switch (v.type()) {
    // Null is written as an empty text, as bound_value does, so the two cannot be told apart when
    // read back.
    case json::value_t::null: return "''";
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return number_text(v);
    case json::value_t::string: return fmt::format("'{}'", escape_gql(v.get_ref<const std::string&>()));
    // Arrays and objects are stored as their compact JSON in a quoted text.
    default: return fmt::format("'{}'", escape_gql(gql_compact(v)));
  }
}

std::string now_timestamp() { return base::rfc3339_now(); }

namespace gql {

std::string name_list(const Names& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  return out + "]";
}

// No filter gives an empty string, not empty braces, and the leading space lets the result follow
// a label directly.
Result<std::string> build_gql_props(const json* props, const Names& bool_fields, const Names& allowed) {
  if (!props || !props->is_object() || props->empty()) return std::string();
  for (auto it = props->begin(); it != props->end(); ++it)
    if (!listed(allowed, it.key()))
      return std::unexpected(VinrowError::invalid_argument(
          fmt::format("Unknown filter field: '{}'. Allowed: {}", it.key(), name_list(allowed))));
  return " {" + props_text(*props, bool_fields, {}) + "}";
}

std::string build_gql_insert(std::string_view label, const json& props, const Names& bool_fields, const Names& number_fields) {
  return fmt::format("INSERT (:{} {{{}}})", label, props.is_object() ? props_text(props, bool_fields, number_fields) : "");
}

Result<std::string> build_match_props(std::string_view id, const json* props, const Names& bool_fields, const Names& allowed) {
  auto text = build_gql_props(props, bool_fields, allowed);
  if (!text) return text;
  const std::string head = "{id: '" + escape_gql(id) + "'";
  if (text->empty()) return head + "}";
  std::string_view rest = base::trim_unicode(*text);
  // Strips the outer braces so the filter can join the id: for id n1 and " {kind: 'x'}" the result
  // is {id: 'n1', kind: 'x'}.
  rest = rest.substr(1, rest.size() - 2);
  return head + ", " + std::string(rest) + "}";
}

// A required field counts as missing when it is absent, null or a blank text; 0 and false are
// accepted. Props that are not an object are treated as empty. The result is a copy in which both
// stamps are set, replacing values the caller gave.
Result<json> validate_and_prepare(const json& props, const Names& required, const Names& allowed) {
  static const json empty = json::object();
  const json& map = props.is_object() ? props : empty;
  for (auto name : required) {
    auto it = map.find(name);
    bool ok = it != map.end() && !it->is_null();
    if (ok && it->is_string()) ok = !base::trim_unicode(it->get_ref<const std::string&>()).empty();
    if (!ok) return std::unexpected(VinrowError::invalid_argument(fmt::format("Missing required field: '{}'", name)));
  }
  for (auto it = map.begin(); it != map.end(); ++it)
    if (!listed(required, it.key()) && !listed(allowed, it.key())) {
      Names all = required;
      all.insert(all.end(), allowed.begin(), allowed.end());
      return std::unexpected(
          VinrowError::invalid_argument(fmt::format("Unknown field: '{}'. Allowed: {}", it.key(), name_list(all))));
    }
  json out = map;
  const std::string now = now_timestamp();
  out["created_at"] = now;
  out["updated_at"] = now;
  return out;
}

// The bound counterpart of value_literal: no escaping is needed, because the value never enters
// the statement text.
Value bound_value(const json& v, bool bool_field) {
  if (bool_field)
    if (auto b = bool_text(v)) return Value::boolean(*b);
  switch (v.type()) {
    case json::value_t::null: return Value::string("");
    case json::value_t::boolean: return Value::boolean(v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    // Every number becomes a double, so integers above 2^53 can lose their last digits:
    // 9007199254740993 turns into 9007199254740992.
    case json::value_t::number_float: return Value::number(v.get<double>());
    case json::value_t::string: return Value::string(v.get<std::string>());
    default: return Value::string(gql_compact(v));
  }
}

std::string Params::add(Value v) {
  // Names count up with the map: p0, p1 and so on. They stay distinct because each call adds one
  // entry.
  std::string name = fmt::format("p{}", values_.size());
  std::string ref = fmt::format("${}", name);
  // `ref` must be built before this line, which moves `name` away.
  values_.emplace(std::move(name), std::move(v));
  return ref;
}

// Adds one parameter per key and returns the map text with a leading space, or nothing for an
// empty map. The values must be sent along with the statement that uses this text.
std::string Params::props(const json& map, const Names& bool_fields) {
  if (!map.is_object() || map.empty()) return {};
  std::string out;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!out.empty()) out += ", ";
    out += it.key();
    out += ": ";
    out += add_json(it.value(), listed(bool_fields, it.key()));
  }
  return " {" + out + "}";
}

}  // namespace gql
}  // namespace vinrow
