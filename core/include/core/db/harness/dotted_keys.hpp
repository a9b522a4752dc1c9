#pragma once
// Harness programs keep their own configuration files (JSON or TOML); the harness settings show
// them as flat lists of dotted keys ("model.name" is member "name" inside member "model") and change
// one key at a time. These are the pure key functions over JSON documents; the TOML ones are in
// toml_keys.hpp (kept apart because toml++ is heavy to compile).
//
// A dotted key has no escaping: a segment never contains ".", and a segment that looks like a
// number still names a member, never an array element.
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kivo::db::harness {

using Json = nlohmann::ordered_json;
// Dotted key to leaf value. Callers must not rely on its order.
using FlatConfig = std::map<std::string, Json>;

// The segments of `key`. An empty segment (empty key, leading, trailing or doubled dot) fails with
// the invalid-argument error "Invalid harness config key: {key}".
HvExpected<std::vector<std::string>> split_dot_key(std::string_view key);

// Sets `value` at `key` inside `root`, creating missing intermediate objects at the end of their
// parent's members and replacing (in place) or appending the last member. Failures (message kind):
// "Cannot set key '{key}': parent container is not an object" (one segment, root not an object),
// "Cannot set key '{key}': '{segment}' is not an object" (the root or an intermediate member).
// Intermediate objects added before a failure stay.
HvExpected<void> set_json_path_value(Json& root, std::string_view key, Json value);

// Removes the member at `key` when it is there; returns whether it was. A missing member, or an
// intermediate that is missing or not an object, means there is nothing to remove. Parents the
// removal leaves empty stay. The key's own error as split_dot_key.
HvExpected<bool> unset_json_path_value(Json& root, std::string_view key);

// Adds the leaves of `value` to `out` under keys that start with `prefix`: objects are descended
// into, everything else (arrays and null included) is a leaf; empty objects add nothing; a later
// leaf under the same key replaces an earlier one. With an empty prefix a non-object adds nothing.
void flatten_json_with_dot_notation(const Json& value, const std::string& prefix, FlatConfig& out);

}  // namespace kivo::db::harness
