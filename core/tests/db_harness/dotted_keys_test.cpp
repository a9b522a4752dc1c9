/*
 * Checks the helpers that reach into JSON and TOML documents by dotted keys, with no database or
 * file involved. A key is split into segments, a value is set or removed at the end of that path,
 * and a whole document can be flattened into dotted leaves or carried over between the two
 * formats. Results are compared as text, so order counts: Json keeps the order of insertion, while
 * TOML tables come out sorted. In the tables of the two set tests, ok tells whether the expected
 * text is a document or an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/db/harness/dotted_keys.hpp"
#include "core/db/harness/toml_keys.hpp"

namespace core_db_harness_test {

using namespace kivo;
using namespace kivo::db::harness;

namespace {

Json J(const char* text) { return Json::parse(text); }

std::string toml_text(const toml::table& t) {
  std::ostringstream os;
  os << toml::toml_formatter(t);
  return os.str();
}

}  // namespace

TEST(SplitDotKey, SegmentsAndInvalidKeys) {
  auto ok = split_dot_key("model.reasoning.effort");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"model", "reasoning", "effort"}));
  // A number is an ordinary segment, not an array index.
  EXPECT_EQ(*split_dot_key("0"), (std::vector<std::string>{"0"}));
  // An empty segment is refused wherever it stands, and so is the empty key.
  for (const char* bad : {"", "a..b", ".a", "a.", "."}) {
    auto r = split_dot_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), HvErrorKind::InvalidArgument);
    EXPECT_EQ(r.error().to_string(), std::string("Invalid argument: Invalid harness config key: ") + bad);
  }
}

TEST(SetJsonPathValue, Table) {
  struct Case {
    const char* root;
    const char* key;
    const char* value;
    const char* expect;  // compact JSON after the call, or the error text
    bool ok;
  };
  // An existing key keeps its place and a new one goes to the end. Setting "a" to [1,2] replaces
  // the old object and merges nothing. "1.0" is two segments, giving member "0" inside "1". An
  // error names the segment that can't be entered, so "a.b.c" blames 'b' when b is a string. With
  // a root that is no object, a one-segment key blames the parent container and a longer key its
  // first segment.
  const Case cases[] = {
      {"{}", "a.b.c", "1", R"({"a":{"b":{"c":1}}})", true},
      {R"({"x":1,"model":"a","y":2})", "model", R"("b")", R"({"x":1,"model":"b","y":2})", true},
      {R"({"x":1,"model":"a","y":2})", "z", "3", R"({"x":1,"model":"a","y":2,"z":3})", true},
      {R"({"a":{"k":1}})", "a", "[1,2]", R"({"a":[1,2]})", true},
      {"{}", "n", "null", R"({"n":null})", true},
      {R"({"1":{}})", "1.0", "true", R"({"1":{"0":true}})", true},
      {R"({"a":5})", "a.b", "1", "Cannot set key 'a.b': 'a' is not an object", false},
      {R"({"a":[1]})", "a.b", "1", "Cannot set key 'a.b': 'a' is not an object", false},
      {R"({"a":{"b":"s"}})", "a.b.c", "1", "Cannot set key 'a.b.c': 'b' is not an object", false},
      {"[]", "a", "1", "Cannot set key 'a': parent container is not an object", false},
      {"3", "a.b", "1", "Cannot set key 'a.b': 'a' is not an object", false},
  };
  for (const auto& c : cases) {
    Json root = J(c.root);
    auto r = set_json_path_value(root, c.key, J(c.value));
    if (c.ok) {
      ASSERT_TRUE(r) << c.key << ": " << r.error().to_string();
      EXPECT_EQ(root.dump(), c.expect) << c.key;
    } else {
      ASSERT_FALSE(r) << c.key;
      // A path blocked by the document is a plain Message, while a malformed key is an
      // InvalidArgument.
      EXPECT_EQ(r.error().kind(), HvErrorKind::Message);
      EXPECT_EQ(r.error().to_string(), c.expect);
    }
  }
}

TEST(SetJsonPathValue, RefusedKeyChangesNothing) {
  Json root = J(R"({"a":{}})");
  // a exists, so a walk that began before the whole key was checked could already have changed it.
  EXPECT_FALSE(set_json_path_value(root, "a..c", 1));
  EXPECT_EQ(root.dump(), R"({"a":{}})");
  root = J(R"({"p":{"q":1}})");
  EXPECT_FALSE(set_json_path_value(root, "p.q.r", 2));
  EXPECT_EQ(root.dump(), R"({"p":{"q":1}})");
}

TEST(UnsetJsonPathValue, RemovesOnlyWhatIsThere) {
  Json root = J(R"({"a":{"b":1,"c":2},"d":3})");
  // The star opens the result: true means something was removed, false that nothing was there. A
  // missing path is not an error, not even when it runs through a number, as "d.e" does below.
  EXPECT_TRUE(*unset_json_path_value(root, "a.b"));
  EXPECT_FALSE(*unset_json_path_value(root, "a.zz"));
  EXPECT_FALSE(*unset_json_path_value(root, "d.e"));
  EXPECT_FALSE(*unset_json_path_value(root, "x.y"));
  EXPECT_TRUE(*unset_json_path_value(root, "a.c"));
  // Both members of a are gone, yet the empty parent stays.
  EXPECT_EQ(root.dump(), R"({"a":{},"d":3})");
  EXPECT_EQ(unset_json_path_value(root, "a..b").error().kind(), HvErrorKind::InvalidArgument);
}

TEST(FlattenJson, LeavesArraysNullAndCollisions) {
  struct Case {
    const char* doc;
    const char* expect;  // the flat map as a compact JSON object (keys sorted)
  };
  // Arrays are leaves and stay whole, an empty object leaves no entry, and a root that is no
  // object gives nothing when the prefix is empty. If a nested path and a literal dotted key meet,
  // the later one in the document wins: the last two rows hold the same members in opposite order
  // and end with 2 and 1.
  const Case cases[] = {
      {R"({"a":{"b":1,"c":[1,2]},"d":{}})", R"({"a.b":1,"a.c":[1,2]})"},
      {R"([1,2])", "{}"},
      {R"("x")", "{}"},
      {R"({"n":null,"t":true,"s":"v","f":2.5})", R"({"f":2.5,"n":null,"s":"v","t":true})"},
      {R"({"a":{"b":1},"a.b":2})", R"({"a.b":2})"},
      {R"({"a.b":2,"a":{"b":1}})", R"({"a.b":1})"},
  };
  for (const auto& c : cases) {
    FlatConfig out;
    flatten_json_with_dot_notation(J(c.doc), "", out);
    Json got = Json::object();
    for (const auto& [k, v] : out) got[k] = v;
    EXPECT_EQ(got.dump(), c.expect) << c.doc;
  }
  FlatConfig out;
  // With a prefix there is a name to store the value under, so the same kind of root is kept.
  flatten_json_with_dot_notation(J("[1]"), "p", out);
  EXPECT_EQ(out.at("p"), J("[1]"));
}

TEST(JsonToToml, ScalarsContainersAndRefusals) {
  auto neg = json_to_toml_value(J("-5"));
  ASSERT_TRUE(neg);
  EXPECT_EQ((*neg)->as_integer()->get(), -5);
  auto f = json_to_toml_value(J("2.5"));
  ASSERT_TRUE(f && (*f)->is_floating_point());
  EXPECT_EQ((*f)->as_floating_point()->get(), 2.5);
  // The largest signed 64-bit integer still fits; the larger value below must be refused and not
  // wrapped round.
  auto big = json_to_toml_value(J("9223372036854775807"));
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)->as_integer()->get(), INT64_MAX);

  auto out_of_range = json_to_toml_value(J("18446744073709551615"));
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().to_string(), "Invalid argument: TOML integer out of range: 18446744073709551615");
  // A null at any depth refuses the whole value, so no half-converted array or table comes back.
  for (const char* with_null : {"null", "[1,null]", R"({"a":{"b":null}})"}) {
    auto r = json_to_toml_value(J(with_null));
    ASSERT_FALSE(r) << with_null;
    EXPECT_EQ(r.error().to_string(), "Invalid argument: TOML does not support null values");
  }
  auto obj = json_to_toml_value(J(R"({"z":1,"a":[true,"s"]})"));
  ASSERT_TRUE(obj && (*obj)->is_table());
  // z was given first, but the table lists a first.
  EXPECT_EQ(toml_text(*(*obj)->as_table()), "a = [ true, 's' ]\nz = 1");
}

TEST(SetTomlPathValue, Table) {
  struct Case {
    const char* doc;
    const char* key;
    const char* value;
    const char* expect;  // TOML text after the call, or the error text
    bool ok;
  };
  // The first row prints no separate [a] header, since a holds nothing but the table b. The second
  // shows the new key in sorted place, not at the end. The date row covers a value type that JSON
  // does not have.
  const Case cases[] = {
      {"", "a.b.c", "1", "[a.b]\nc = 1", true},
      {"z = 1\nm = 2", "b", R"("x")", "b = 'x'\nm = 2\nz = 1", true},
      {"m = 2", "m", "[1,2]", "m = [ 1, 2 ]", true},
      {"a = 5", "a.b", "1", "Cannot set key 'a.b': 'a' is not a table", false},
      {"a = [1]", "a.b", "1", "Cannot set key 'a.b': 'a' is not a table", false},
      {"a = 1979-05-27", "a.b", "1", "Cannot set key 'a.b': 'a' is not a table", false},
  };
  for (const auto& c : cases) {
    toml::table root = toml::parse(c.doc);
    auto v = json_to_toml_value(J(c.value));
    ASSERT_TRUE(v);
    // The set call takes over the converted node, so v must not be used after it.
    auto r = set_toml_path_value(root, c.key, std::move(*v));
    if (c.ok) {
      ASSERT_TRUE(r) << c.key << ": " << r.error().to_string();
      EXPECT_EQ(toml_text(root), c.expect) << c.key;
    } else {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(r.error().to_string(), c.expect);
    }
  }
  // A root that is no table is reported as an error, like its JSON counterpart.
  toml::value<int64_t> not_a_table(3);
  auto r = set_toml_path_value(not_a_table, "k", std::make_unique<toml::value<int64_t>>(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Cannot set key 'k': parent container is not a table");
}

TEST(TomlToJson, TypesAndSortedTables) {
  toml::table t = toml::parse("z = 1\na = { y = 2.5, b = [true, 'x'] }\nd = 1979-05-27T07:32:00Z\ninf = inf\n");
  // A date becomes a string and infinity becomes null, because JSON can express neither.
  EXPECT_EQ(toml_to_json(t).dump(), R"({"a":{"b":[true,"x"],"y":2.5},"d":"1979-05-27T07:32:00Z","inf":null,"z":1})");
}

}  // namespace core_db_harness_test
