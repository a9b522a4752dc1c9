#pragma once
// Full Unicode upper-casing of function names (ASCII names take a fast path), shared by the parser,
// which stores call names upper-cased, and the validator, which looks calls up by that form.
#include <string>
#include <string_view>

namespace zazazizid::ast {

std::string upper_case_name(std::string_view name);

}  // namespace zazazizid::ast
