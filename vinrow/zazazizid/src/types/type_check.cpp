#include "zazazizid/types/type_check.hpp"

#include <fmt/core.h>


namespace zazazizid::types {

using TS = ast::TypeSpec;

namespace {
// Function names are kept in ASCII upper case.
std::string upper(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return key;
}
}  // namespace

std::string TypeError::display() const {
  switch (kind_) {
    case Kind::IncompatibleTypes: return fmt::format("Incompatible types: {} and {}", first_, second_);
    case Kind::CannotCast: return fmt::format("Cannot cast from {} to {}", first_, second_);
    case Kind::TypeMismatch: return fmt::format("Type mismatch: expected {}, got {}", first_, second_);
    case Kind::InvalidTypeSpecification: return "Invalid type specification: " + first_;
    case Kind::NullabilityViolation: return "Nullability violation: " + first_;
    case Kind::CollectionTypeMismatch: return "Collection type mismatch: " + first_;
    case Kind::GraphSchemaViolation: return "Graph schema violation: " + first_;
    case Kind::NumericOverflow: return "Numeric overflow: " + first_;
    case Kind::UnknownType: return "Unknown type: " + first_;
  }
  return first_;
}

TypeInferenceEngine::TypeInferenceEngine() {
  auto str = [] { return TS(TS::String{std::nullopt}); };
  auto none = [] { return std::vector<TS>{}; };
  auto one = [](TS t) {
    std::vector<TS> v;
    v.push_back(std::move(t));
    return v;
  };
  register_function("COUNT", none(), TS::BigInt{}, true);
  register_function("SUM", one(TS::Integer{}), TS::BigInt{}, false);
  register_function("AVG", one(TS::Integer{}), TS::Double{}, false);
  register_function("MIN", none(), TS::Integer{}, true);
  register_function("MAX", none(), TS::Integer{}, true);
  register_function("UPPER", one(str()), str(), false);
  register_function("LOWER", one(str()), str(), false);
  register_function("LENGTH", one(str()), TS::Integer{}, false);
  std::vector<TS> substring;
  substring.push_back(str());
  substring.push_back(TS::Integer{});
  substring.push_back(TS::Integer{});
  register_function("SUBSTRING", std::move(substring), str(), false);
  register_function("CURRENT_DATE", none(), TS::Date{}, false);
  register_function("CURRENT_TIME", none(), TS::Time{std::nullopt, true}, false);
  register_function("CURRENT_TIMESTAMP", none(), TS::Timestamp{std::nullopt, true}, false);
  for (const char* f : {"IS_NULL", "IS_BOOLEAN", "IS_STRING", "IS_NUMERIC"}) register_function(f, none(), TS::Boolean{}, true);
}

void TypeInferenceEngine::register_function(std::string_view name, std::vector<TS> parameter_types, TS return_type, bool variadic) {
  functions_.insert_or_assign(upper(name), FunctionSignature{std::move(parameter_types), std::move(return_type), variadic});
}

const FunctionSignature* TypeInferenceEngine::function(std::string_view name) const {
  auto it = functions_.find(upper(name));
  return it == functions_.end() ? nullptr : &it->second;
}

namespace {

// A maximum length that fits: none required, or a required bound at least the actual one (an
// unbounded actual fits only an unbounded requirement).
bool length_fits(const std::optional<uint64_t>& actual, const std::optional<uint64_t>& expected) {
  if (!expected) return true;
  return actual && *expected >= *actual;
}

}  // namespace

bool TypeValidator::are_compatible(const TS& actual, const TS& expected) {
  if (actual == expected) return true;
  const size_t a = actual.index(), e = expected.index();
  auto is = [](const TS& t, auto tag) { return t.is<decltype(tag)>(); };
  auto expects_any = [&](auto... tags) { return (is(expected, tags) || ...); };
  if (is(actual, TS::Integer{})) return expects_any(TS::Decimal{}, TS::BigInt{}, TS::Int128{}, TS::Int256{}, TS::Float{}, TS::Real{}, TS::Double{});
  if (is(actual, TS::SmallInt{}))
    return expects_any(TS::Decimal{}, TS::Integer{}, TS::BigInt{}, TS::Int128{}, TS::Int256{}, TS::Float{}, TS::Real{}, TS::Double{});
  if (is(actual, TS::BigInt{})) return expects_any(TS::Decimal{}, TS::Int128{}, TS::Int256{});
  if (is(actual, TS::Int128{})) return expects_any(TS::Decimal{}, TS::Int256{});
  if (is(actual, TS::Int256{})) return expects_any(TS::Decimal{});
  if (is(actual, TS::Float{}) || is(actual, TS::Real{})) return expects_any(TS::Double{});
  if (const auto* s = actual.get_if<TS::String>()) {
    const auto* x = expected.get_if<TS::String>();
    return x && s->max_length && length_fits(s->max_length, x->max_length);
  }
  // The time types: the same variant with any precision and zone flag, and a few widenings.
  if (is(actual, TS::Date{}) || is(actual, TS::Time{}) || is(actual, TS::Timestamp{}) || is(actual, TS::ZonedTime{}) ||
      is(actual, TS::ZonedDateTime{}) || is(actual, TS::LocalTime{}) || is(actual, TS::LocalDateTime{})) {
    if (a == e) return true;
    if (is(actual, TS::Date{})) return expects_any(TS::Timestamp{}, TS::ZonedDateTime{}, TS::LocalDateTime{});
    if (is(actual, TS::Time{})) return expects_any(TS::ZonedTime{}, TS::LocalTime{});
    if (is(actual, TS::ZonedTime{})) return expects_any(TS::Time{}, TS::LocalTime{});
    if (is(actual, TS::LocalTime{})) return expects_any(TS::Time{});
    return false;
  }
  if (const auto* l = actual.get_if<TS::List>()) {
    const auto* x = expected.get_if<TS::List>();
    if (!x || !are_compatible(*l->element_type, *x->element_type)) return false;
    if (!x->max_length) return true;
    return l->max_length && *x->max_length >= *l->max_length;
  }
  if (const auto* r = actual.get_if<TS::Reference>()) {
    const auto* x = expected.get_if<TS::Reference>();
    return x && r->target_type && x->target_type && are_compatible(**r->target_type, **x->target_type);
  }
  return false;
}

std::expected<void, TypeError> TypeValidator::validate_function_args(std::string_view function, const std::vector<TS>& actual,
                                                                     const std::vector<TS>& expected, bool variadic) {
  if (!variadic && actual.size() != expected.size())
    return std::unexpected(TypeError(TypeError::Kind::InvalidTypeSpecification,
                                     fmt::format("Function {} expects {} arguments, got {}", function, expected.size(), actual.size())));
  const size_t n = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < n; ++i)
    if (!are_compatible(actual[i], expected[i]))
      return std::unexpected(TypeError(TypeError::Kind::TypeMismatch, ast::to_string(expected[i]), ast::to_string(actual[i])));
  return {};
}

}  // namespace zazazizid::types
