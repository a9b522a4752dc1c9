#pragma once
// Query text for the graph database. The life graph's own operations write only fixed labels,
// allow-listed property names and integers they format into the text and pass every value as a
// bound `$name` parameter (`Params`); the quoting helpers build literal text for callers that run
// their own statements through Graph::query. `escape_gql` is the one quoting function.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vinrow/error.hpp"
#include "zazazizid/storage/value.hpp"

namespace vinrow {

// Backslashes doubled, then each single quote preceded by a backslash; meant to stand between
// single quotes.
std::string escape_gql(std::string_view text);

// null -> '' ; booleans and numbers bare ; text quoted and escaped ; arrays and objects as their
// compact JSON text, quoted and escaped.
std::string json_value_to_gql_literal(const nlohmann::json& value);

// The current UTC time as stored in the life graph: RFC 3339, offset +00:00, 3/6/9 fraction digits
// only when not zero.
std::string now_timestamp();

namespace gql {

using Names = std::vector<std::string_view>;

// ["a", "b"]: the bracketed list of double-quoted names in error messages.
std::string name_list(const Names& names);

// " {k: v, ...}" with the values as literals; empty for an absent or empty map. Every key must be in
// `allowed` ("Unknown filter field: '<k>'. Allowed: [...]").
Result<std::string> build_gql_props(const nlohmann::json* props, const Names& bool_fields, const Names& allowed);
// "INSERT (:<label> {k: v, ...})" with the values as literals; keys and label not checked.
std::string build_gql_insert(std::string_view label, const nlohmann::json& props, const Names& bool_fields,
                             const Names& number_fields);
// "{id: '<id>'}" or "{id: '<id>', k: v, ...}".
Result<std::string> build_match_props(std::string_view id, const nlohmann::json* props, const Names& bool_fields,
                                      const Names& allowed);
// Checks required (present, not null, not blank text) and allowed names; returns a copy with
// created_at and updated_at both set to now.
Result<nlohmann::json> validate_and_prepare(const nlohmann::json& props, const Names& required, const Names& allowed);

// How a JSON value is stored: the literal rule (null as empty text, arrays and objects as compact
// JSON text), with booleans in `bool_fields` read from "true"/"false" in any case and numbers kept
// as numbers.
zazazizid::Value bound_value(const nlohmann::json& value, bool bool_field = false);

// Bound parameters of one statement: each value gets a fresh `$pN` name, written into the text in
// its place.
class Params {
 public:
  // Binds `v` and returns its "$pN" reference.
  std::string add(zazazizid::Value v);
  std::string add_text(std::string_view s) { return add(zazazizid::Value::string(std::string(s))); }
  std::string add_json(const nlohmann::json& v, bool bool_field = false) { return add(bound_value(v, bool_field)); }
  // " {k: $p0, ...}" for a property map whose keys the caller has checked; empty for an empty map.
  std::string props(const nlohmann::json& map, const Names& bool_fields = {});
  std::unordered_map<std::string, zazazizid::Value>& values() { return values_; }
  std::unordered_map<std::string, zazazizid::Value> take() { return std::move(values_); }

 private:
  std::unordered_map<std::string, zazazizid::Value> values_;
};

}  // namespace gql
}  // namespace vinrow
