#include "zazazizid/types/type_check.hpp"

#include <gtest/gtest.h>

namespace syntax_test {

namespace {

using zazazizid::ast::Box;
using zazazizid::ast::TypeSpec;
using zazazizid::types::TypeError;
using zazazizid::types::TypeInferenceEngine;
using zazazizid::types::TypeValidator;
using TS = TypeSpec;

TS str(std::optional<uint64_t> n = std::nullopt) { return TS::String{n}; }
TS list(TS e, std::optional<uint64_t> n = std::nullopt) { return TS::list_of(std::move(e), n); }
TS reference(std::optional<TS> t) {
  if (!t) return TS::Reference{std::nullopt};
  return TS::Reference{Box<TS>(std::move(*t))};
}
std::vector<TS> types(std::vector<TS (*)()> makers) {
  std::vector<TS> v;
  for (auto m : makers) v.push_back(m());
  return v;
}

TEST(TypeCheck, CompatibilityTable) {
  struct Case {
    const char* what;
    TS actual, expected;
    bool fits;
  };
  Case cases[] = {
      {"integer widens to double", TS::Integer{}, TS::Double{}, true},
      {"double does not narrow", TS::Double{}, TS::Integer{}, false},
      {"bigint is not a double", TS::BigInt{}, TS::Double{}, false},
      {"smallint widens to integer", TS::SmallInt{}, TS::Integer{}, true},
      {"int128 to decimal", TS::Int128{}, TS::Decimal{}, true},
      {"real to double", TS::Real{}, TS::Double{}, true},
      {"float32 only equal", TS::Float32{}, TS::Double{}, false},
      {"string 10 fits 20", str(10), str(20), true},
      {"string 10 fits unbounded", str(10), str(), true},
      {"string 20 misses 10", str(20), str(10), false},
      {"unbounded misses 20", str(), str(20), false},
      {"unbounded fits unbounded", str(), str(), true},
      {"list of int 5 fits list of bigint 10", list(TS::Integer{}, 5), list(TS::BigInt{}, 10), true},
      {"list of int 5 misses bigint 3", list(TS::Integer{}, 5), list(TS::BigInt{}, 3), false},
      {"unbounded list misses bounded", list(TS::Integer{}), list(TS::Integer{}, 3), false},
      {"date fits local date time", TS::Date{}, TS::LocalDateTime{std::nullopt}, true},
      {"local date time misses date", TS::LocalDateTime{std::nullopt}, TS::Date{}, false},
      {"time precision ignored", TS::Time{3, false}, TS::Time{std::nullopt, true}, true},
      {"zoned time to local time", TS::ZonedTime{std::nullopt}, TS::LocalTime{std::nullopt}, true},
      {"duration precision counts", TS::Duration{3}, TS::Duration{6}, false},
      {"reference targets widen", reference(TS(TS::Integer{})), reference(TS(TS::Double{})), true},
      {"reference without target", reference(std::nullopt), reference(TS(TS::Integer{})), false},
      {"vector dimensions differ", TS::Vector{3}, TS::Vector{4}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeValidator::are_compatible(c.actual, c.expected), c.fits) << c.what;
}

TEST(TypeCheck, FunctionArguments) {
  TypeInferenceEngine engine;
  const auto* sub = engine.function("substring");
  ASSERT_NE(sub, nullptr);
  auto two = types({[] { return str(); }, [] { return str(); }});
  auto r = TypeValidator::validate_function_args("SUBSTRING", two, sub->parameter_types, sub->variadic);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid type specification: Function SUBSTRING expects 3 arguments, got 2");

  auto ok = types({[] { return str(); }, [] { return TS(TS::SmallInt{}); }, [] { return TS(TS::Integer{}); }});
  EXPECT_TRUE(TypeValidator::validate_function_args("SUBSTRING", ok, sub->parameter_types, false));

  auto ints = types({[] { return TS(TS::Integer{}); }, [] { return TS(TS::Integer{}); }, [] { return TS(TS::Integer{}); }});
  auto bad = TypeValidator::validate_function_args("SUBSTRING", ints, sub->parameter_types, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), TypeError(TypeError::Kind::TypeMismatch, "STRING", "INTEGER"));
  EXPECT_EQ(bad.error().display(), "Type mismatch: expected STRING, got INTEGER");

  EXPECT_TRUE(TypeValidator::validate_function_args("COUNT", ints, {}, true));
}

TEST(TypeCheck, RegistrationReplacesByUpperCaseName) {
  TypeInferenceEngine engine;
  EXPECT_EQ(engine.functions().size(), 16u);
  ASSERT_TRUE(engine.function("COUNT")->variadic);
  engine.register_function("count", {}, TS::Integer{}, false);
  EXPECT_EQ(engine.functions().size(), 16u);
  EXPECT_FALSE(engine.function("COUNT")->variadic);
  EXPECT_TRUE(engine.function("COUNT")->return_type == TS(TS::Integer{}));
}

TEST(TypeCheck, ErrorTexts) {
  using K = TypeError::Kind;
  EXPECT_EQ(TypeError(K::IncompatibleTypes, "A", "B").display(), "Incompatible types: A and B");
  EXPECT_EQ(TypeError(K::CannotCast, "A", "B").display(), "Cannot cast from A to B");
  EXPECT_EQ(TypeError(K::NullabilityViolation, "x").display(), "Nullability violation: x");
  EXPECT_EQ(TypeError(K::CollectionTypeMismatch, "x").display(), "Collection type mismatch: x");
  EXPECT_EQ(TypeError(K::GraphSchemaViolation, "x").display(), "Graph schema violation: x");
  EXPECT_EQ(TypeError(K::NumericOverflow, "x").display(), "Numeric overflow: x");
  EXPECT_EQ(TypeError(K::UnknownType, "x").display(), "Unknown type: x");
}

}  // namespace

}  // namespace syntax_test
