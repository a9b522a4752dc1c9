/*
 * Feeds JSON text to the strict reader and checks both the values it yields and the exact wording
 * and position of its errors. Most inputs go through json::read_text with read_row as callback,
 * which drives a StructReader to fill a Row; the other tests call json::parse and work on the node
 * tree with to_value, StructReader or read_variant. Error texts are compared whole, so a change in
 * wording or in column counting fails here.
 */
#include "base/json_reader.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace json = base::json;

namespace {

// The defaults are part of the result: a field absent from an object keeps them, so accent stays
// empty and position stays 0.
struct Row {
  std::string id;
  std::string display_name;
  std::optional<std::string> accent;
  int32_t position = 0;
  bool enabled = false;
};

json::ReadResult<Row> read_row(const json::Node& n) {
  Row row;
  // The order of the names is a contract: a name's index is the `field` number in the switch, the
  // number passed to require, and the element's place in the array form. Thus
  // ["a","B",null,7,true] puts 7, element 3, into position.
  json::StructReader r(n, "Row", {"id", "display_name", "accent", "position", "enabled"});
  auto st = r.read(
      [&](size_t field, const json::Node& v) -> json::ReadResult<void> {
        switch (field) {
          // A failed value ends the read at once and its error goes up unchanged, so the reported
          // position is that of the value.
          case 0: { auto x = json::read_string(v); if (!x) return std::unexpected(x.error()); row.id = *x; return {}; }
          case 1: { auto x = json::read_string(v); if (!x) return std::unexpected(x.error()); row.display_name = *x; return {}; }
          // null is accepted here and leaves accent empty; for id, the same null is a type error.
          case 2: { auto x = json::read_optional(v, json::read_string); if (!x) return std::unexpected(x.error()); row.accent = *x; return {}; }
          case 3: { auto x = json::read_i32(v); if (!x) return std::unexpected(x.error()); row.position = *x; return {}; }
          default: { auto x = json::read_bool(v); if (!x) return std::unexpected(x.error()); row.enabled = *x; return {}; }
        }
      },
      [](size_t field) { return field == 3; });
  if (!st) return std::unexpected(st.error());
  // Runs after the whole object was read, so a missing field is reported at the closing brace:
  // column 35 for the 35 characters of {"display_name":"A","enabled":true}. Fields 2 and 3 are not
  // listed and may be absent.
  if (auto m = r.require({0, 1, 4}); !m) return std::unexpected(m.error());
  return row;
}

std::string error_of(std::string_view text) {
  auto r = json::read_text(text, read_row);
  // Success becomes "ok", so an input that parses against expectation shows up as a plain text
  // mismatch.
  return r ? std::string("ok") : r.error().to_string();
}

}  // namespace

TEST(StrictReader, ReadsObjectAndArrayForms) {
  // The keys are out of order and "extra" is unknown: the reader matches by name and skips the
  // unknown value, nested parts included.
  auto a = json::read_text(R"({"enabled":true,"display_name":"B","id":"a","extra":{"x":[1,{}]}})", read_row);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->id, "a");
  EXPECT_EQ(a->display_name, "B");
  EXPECT_FALSE(a->accent);
  EXPECT_EQ(a->position, 0);
  EXPECT_TRUE(a->enabled);
  auto b = json::read_text(R"(["a","B",null,7,true])", read_row);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->position, 7);
  auto c = json::read_text("{\"id\":\"a\\u00e9\\ud83d\\ude00\",\"display_name\":\"\",\"accent\":\"x\",\"enabled\":false}", read_row);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(c->accent, "x");
}

TEST(StrictReader, ErrorTextsAndPositions) {
  // The brackets are left open on purpose: 127 levels get as far as the end of the input, while
  // the 128th bracket trips the depth limit.
  const std::string deep_ok = std::string(127, '[');
  const std::string too_deep = std::string(128, '[');
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and name the last character consumed; 0 means nothing was read on that
  // line yet. In {"id":5} the 5 is column 7, and null in the same place ends at column 10. A
  // sequence is reported before its bracket is consumed, hence column 6 for {"id":[1]}.
  const Case cases[] = {
      {R"({"display_name":"A","enabled":true})", "missing field `id` at line 1 column 35"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":"a","display_name":"b","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 44"},
      {R"({"id":"a","display_name":"b","enabled":true,"position":3000000000})", "invalid value: integer `3000000000`, expected i32 at line 1 column 65"},
      {R"({"id":"a","display_name":"b","enabled":true,"position":1.5})", "invalid type: floating point `1.5`, expected i32 at line 1 column 58"},
      {R"({"id":"a","display_name":"b","enabled":true,"position":-3e40})", "invalid type: floating point `-3e40`, expected i32 at line 1 column 60"},
      {R"(["a"])", "invalid length 1, expected struct Row with 5 elements at line 1 column 5"},
      {R"(["a","b",null,1,true,2])", "trailing characters at line 1 column 22"},
      {R"({"id":"a","display_name":"b","enabled":true} x)", "trailing characters at line 1 column 46"},
      {"5", "invalid type: integer `5`, expected struct Row at line 1 column 1"},
      {"\"row\"", "invalid type: string \"row\", expected struct Row at line 1 column 5"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\n  \"id\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 9"},
      {"{\n  \"id\": \"a\"\n", "EOF while parsing an object at line 3 column 0"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"([1,])", "trailing comma at line 1 column 4"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id":tru})", "expected ident at line 1 column 10"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {R"({"id":01})", "invalid number at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"id":"a" "b"})", "expected `,` or `}` at line 1 column 11"},
      {"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"[x]", "expected value at line 1 column 2"},
      {deep_ok, "EOF while parsing a list at line 1 column 127"},
      {too_deep, "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(StrictReader, ValuesAndFloatForms) {
  auto doc = json::parse(R"({"a":[1,-2,2.5,true,null,"s"],"a":{"k":18446744073709551615}})");
  ASSERT_TRUE(doc);
  auto v = json::to_value(doc->root);
  // The second "a" replaces the first, and the largest unsigned 64-bit integer comes through
  // exactly, which a detour through double would not allow.
  EXPECT_EQ(v.dump(), R"({"a":{"k":18446744073709551615}})");
  // The pairs sit on both sides of the switch to exponent form: 1e15 is written out and 1e16 is
  // not, 0.00001 is written out and 1e-6 is not. Whole numbers keep ".0", and negative zero keeps
  // its sign.
  const std::pair<double, const char*> floats[] = {
      {1.0, "1.0"}, {1.5, "1.5"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"}, {0.0001, "0.0001"},
      {1e-5, "0.00001"}, {1e-6, "1e-6"}, {1.25e-7, "1.25e-7"}, {-0.0, "-0.0"}, {123456.789, "123456.789"}, {1e300, "1e300"},
  };
  for (auto [d, text] : floats) EXPECT_EQ(base::format_float(d), text);
  EXPECT_EQ(base::debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
}

// Objects are built in linear time (a large one converts at once; quadratic insertion took minutes
// at this size) and keep the map semantics for repeated keys: first place, last value.
TEST(StrictReader, LargeObjectsConvertWithRepeatedKeys) {
  constexpr int kMembers = 200000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a comma after its last member, so the two repeated keys can follow directly.
  text += "\"k7\":\"last\",\"k0\":[0]}";
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  auto v = json::to_value(doc->root);
  ASSERT_EQ(v.size(), static_cast<size_t>(kMembers));
  // The ordered object is a vector of pairs, so begin() + 7 checks the place of a key. The v[...]
  // lookups below use keys that exist; a missing key would be inserted and could move the elements
  // under this reference.
  const auto& members = v.get_ref<const nlohmann::ordered_json::object_t&>();
  EXPECT_EQ(members.begin()->first, "k0");
  EXPECT_EQ(v["k0"].dump(), "[0]");
  EXPECT_EQ((members.begin() + 7)->first, "k7");
  EXPECT_EQ(v["k7"], "last");
  EXPECT_EQ(v["k199999"], kMembers - 1);
  EXPECT_EQ(json::to_value(json::parse(R"({"a":1,"b":2,"a":3})")->root).dump(), R"({"a":3,"b":2})");
}

TEST(StrictReader, UnknownFieldsAndVariants) {
  auto doc = json::parse(R"({"a":1,"zz":2})");
  ASSERT_TRUE(doc);
  json::StructReader r(doc->root, "S", {"a", "b"}, /*deny_unknown=*/true);
  // The callback accepts whatever it gets, so the failure can only come from the key check. Column
  // 11 is the closing quote of "zz".
  auto st = r.read([](size_t, const json::Node&) -> json::ReadResult<void> { return {}; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), "unknown field `zz`, expected `a` or `b` at line 1 column 11");
  auto d2 = json::parse(R"("blue")");
  const std::string_view variants[] = {"red", "green", "cyan"};
  auto v = json::read_variant(d2->root, variants);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().to_string(), "unknown variant `blue`, expected one of `red`, `green`, `cyan` at line 1 column 6");
}
