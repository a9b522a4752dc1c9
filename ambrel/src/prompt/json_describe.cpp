#include "ambrel/prompt/json_describe.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace ambrel::detail {
namespace {

template <class J>
std::string describe(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case J::value_t::number_unsigned: return fmt::format("integer `{}`", v.template get<uint64_t>());
    case J::value_t::number_integer: return fmt::format("integer `{}`", v.template get<int64_t>());
    case J::value_t::number_float: return fmt::format("floating point `{}`", base::format_float(v.template get<double>()));
    case J::value_t::string: return "string " + base::debug_quoted(v.template get_ref<const std::string&>());
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

std::string describe_json(const nlohmann::json& value) { return describe(value); }
std::string describe_json(const nlohmann::ordered_json& value) { return describe(value); }

}  // namespace ambrel::detail
