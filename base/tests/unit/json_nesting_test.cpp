// The bound on how deeply outside JSON nests, judged before anything parses it.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json_nesting.hpp"

namespace base_json_nesting_test {
namespace {

std::string nested(size_t depth, const std::string& inside = "1") { return std::string(depth, '[') + inside + std::string(depth, ']'); }

TEST(JsonNesting, RefusedPastTheBoundOnlyWhereArraysAndObjectsNest) {
  using base::json::kMaxNesting;
  struct Case {
    std::string text;
    std::string error;  // empty: within the bound
  };
  const Case cases[] = {
      {nested(kMaxNesting), ""},
      {nested(kMaxNesting + 1), "JSON nested deeper than 128 levels (at byte 129)"},
      {nested(100000), "JSON nested deeper than 128 levels (at byte 129)"},
      {std::string(kMaxNesting, '{') + "\"a\":1", ""},
      {"{\"a\":" + nested(kMaxNesting) + "}", "JSON nested deeper than 128 levels (at byte 133)"},
      // Brackets inside strings are text, escaped quotes included.
      {"[\"" + std::string(1000, '[') + "\"]", ""},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", ""},
      {"[\"\\\\\"," + nested(kMaxNesting) + "]", "JSON nested deeper than 128 levels (at byte 134)"},
      // Closed values do not add up: a stream of lines is judged value by value.
      {nested(kMaxNesting) + "\n" + nested(kMaxNesting), ""},
      // What is not JSON is the parser's to refuse.
      {"]]]]" + nested(kMaxNesting), ""},
      {"not json", ""},
      {"\"unterminated", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::json::nesting_error(c.text).value_or(""), c.error) << c.text.substr(0, 40);
  EXPECT_EQ(base::json::nesting_error(nested(3), 2).value_or(""), "JSON nested deeper than 2 levels (at byte 3)");
}

TEST(JsonNesting, ParseOutsideRefusesAsTheParserDoesForText) {
  const std::string deep = "{\"input\":" + nested(100000) + "}";
  try {
    (void)base::json::parse_outside<nlohmann::ordered_json>(deep);
    ADD_FAILURE() << "parsed";
  } catch (const nlohmann::json::parse_error& e) {
    EXPECT_NE(std::string(e.what()).find("JSON nested deeper than 128 levels"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(base::json::parse_outside<nlohmann::json>(deep, false).is_discarded());
  EXPECT_TRUE(base::json::parse_outside<nlohmann::json>("{nope", false).is_discarded());
  EXPECT_THROW((void)base::json::parse_outside<nlohmann::json>("{nope"), nlohmann::json::parse_error);
  const auto fine = base::json::parse_outside<nlohmann::json>("{\"a\":" + nested(100) + "}");
  EXPECT_EQ(fine.dump().size(), 207u);
  // Comments where the caller reads JSON5-ish files.
  EXPECT_EQ(base::json::parse_outside<nlohmann::json>("{\"a\":1 /* x */}", false, true)["a"], 1);
}

// An object with `n` distinct keys "k0".."k{n-1}" (values their numbers), then `tail` (members
// after a comma, or nothing).
std::string wide_object(size_t n, const std::string& tail = "") {
  std::string text = "{";
  for (size_t i = 0; i < n; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  if (!tail.empty()) text += "," + tail;
  return text + "}";
}

// The same value as ordered_json's own parse, members in document order, a repeated key in its
// first place with its last value, in objects small and large, at any depth.
TEST(JsonOrdered, ReadsWhatOrderedJsonReads) {
  const std::string texts[] = {
      "{}",
      "[]",
      "null",
      "-0.5e3",
      "\"\\u00e9\"",
      R"({"b":1,"a":2,"c":{"z":[1,{"y":null,"x":true}],"a":"s"}})",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"a":[2]})",
      wide_object(17),
      wide_object(40, R"("k3":"again","k39":{"k1":1,"k1":2})"),
      "[" + wide_object(100) + "," + wide_object(20, R"("k0":[])") + "]",
      R"({"o":)" + wide_object(1000, R"("k999":0,"new":1)") + "}",
  };
  for (const std::string& text : texts) {
    const auto expected = nlohmann::ordered_json::parse(text);
    const auto got = base::json::parse_ordered(text);
    EXPECT_EQ(got, expected) << text.substr(0, 60);
    EXPECT_EQ(got.dump(), expected.dump()) << text.substr(0, 60);
  }
  // Comments when asked.
  EXPECT_EQ(base::json::parse_ordered("{\"a\":1 /* x */}", {.ignore_comments = true})["a"], 1);
}

TEST(JsonOrdered, RefusesWhatOrderedJsonRefuses) {
  for (const std::string text : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "nul", "{\"a\":1 /* x */}"}) {
    EXPECT_TRUE(base::json::parse_ordered(text, {.allow_exceptions = false}).is_discarded()) << text;
    std::string theirs, ours;
    try {
      [[maybe_unused]] const auto v = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      theirs = e.what();
    }
    try {
      (void)base::json::parse_ordered(text);
    } catch (const nlohmann::json::parse_error& e) {
      ours = e.what();
    }
    EXPECT_FALSE(ours.empty()) << text;
    EXPECT_EQ(ours, theirs) << text;
  }
}

TEST(JsonOrdered, RepeatedKeysRefusedWhenAsked) {
  const base::json::OrderedParse strict{.refuse_repeated_keys = true};
  EXPECT_EQ(base::json::parse_ordered(R"({"a":{"a":1},"b":{"a":2}})", strict).dump(), R"({"a":{"a":1},"b":{"a":2}})");
  for (const std::string& text :
       {std::string(R"({"a":1,"a":2})"), std::string(R"({"o":{"x":[{"y":1,"y":1}]}})"), wide_object(500, R"("k17":0)")}) {
    try {
      (void)base::json::parse_ordered(text, strict);
      ADD_FAILURE() << text.substr(0, 40);
    } catch (const base::json::RepeatedKey& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("duplicate field `")) << e.what();
    }
    auto quiet = strict;
    quiet.allow_exceptions = false;
    EXPECT_TRUE(base::json::parse_ordered(text, quiet).is_discarded()) << text.substr(0, 40);
  }
  try {
    (void)base::json::parse_ordered(wide_object(500, R"("k17":0)"), strict);
  } catch (const base::json::RepeatedKey& e) {
    EXPECT_STREQ(e.what(), "duplicate field `k17`");
  }
}

// 400,000 distinct keys (6.3 MiB): ordered_json's own parse takes minutes over them; this one
// reads them (no time is asserted here; bench/ has the figures), and a repeated key among them is
// still one member with the last value.
TEST(JsonOrdered, AnObjectOfManyKeysIsRead) {
  constexpr size_t kKeys = 400000;
  const std::string text = wide_object(kKeys, R"("k123456":"last")");
  const auto v = base::json::parse_outside<nlohmann::ordered_json>(text);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), kKeys);
  EXPECT_EQ(v["k123456"], "last");
  const auto& members = v.get_ref<const nlohmann::ordered_json::object_t&>();
  EXPECT_EQ(members.front().first, "k0");
  EXPECT_EQ(members.back().first, "k399999");
  EXPECT_EQ((members.begin() + 123456)->first, "k123456");
}

}  // namespace
}  // namespace base_json_nesting_test
