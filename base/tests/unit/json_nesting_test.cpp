// The bound on how deeply outside JSON nests, judged before anything parses it.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace base_json_nesting_test
