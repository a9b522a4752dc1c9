#pragma once
// The TOML side of dotted-key editing. Includes toml++: include this header only from the .cpp
// files that work on TOML documents.
#include <memory>
#include <string_view>
#include <toml++/toml.h>

#include "core/db/harness/dotted_keys.hpp"

namespace kivo::db::harness {

// A JSON value as a TOML value: booleans, strings, integers and floats as themselves, arrays and
// objects (as tables) recursively. Invalid-argument failures: "TOML does not support null values"
// (a null anywhere), "TOML integer out of range: {n}" (an integer above the signed 64-bit range).
HvExpected<std::unique_ptr<toml::node>> json_to_toml_value(const Json& value);

// set_json_path_value on a TOML document: the same rules, "table" for "object" in the messages.
// Tables keep their keys sorted, so a new key lands in key order.
HvExpected<void> set_toml_path_value(toml::node& root, std::string_view key, std::unique_ptr<toml::node> value);

// unset_json_path_value on a TOML document.
HvExpected<bool> unset_toml_path_value(toml::node& root, std::string_view key);

// A TOML document as JSON: tables become objects (keys in the table's sorted order), arrays
// arrays, strings, integers and booleans themselves, floats numbers (non-finite ones null), and
// dates, times and date-times their TOML text as JSON strings.
Json toml_to_json(const toml::node& node);

}  // namespace kivo::db::harness
