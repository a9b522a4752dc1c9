#pragma once
// The tree's two JSON types, nlohmann::json and nlohmann::ordered_json, are compiled once, in
// kivo_json_instances.cpp: a unit that includes this header (the shared precompiled headers do)
// calls their members there instead of compiling its own copy of each member it uses, which at the
// test command's level was a sixth of a library unit's compile time.
#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
