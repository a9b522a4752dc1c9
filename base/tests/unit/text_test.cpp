#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/time.hpp"

namespace {

TEST(Text, Utf8ValidityAndLossyForm) {
  struct Case {
    std::string_view in;
    bool valid;
    std::string_view lossy;
  };
  const Case cases[] = {
      {"plain ascii text, long enough for the fast path", true, "plain ascii text, long enough for the fast path"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xE2\x82" "A", false, "a\xEF\xBF\xBD\xEF\xBF\xBD" "A"},        // cut sequence: one per byte
      {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                     // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},     // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"12345678\xFF", false, "12345678\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(base::utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Text, DebugQuotedEscapes) {
  EXPECT_EQ(base::debug_quoted(std::string_view("t\"\\\r\t\0\x1f\x7f\xC3\xA9", 10)), "\"t\\\"\\\\\\r\\t\\0\\u{1f}\\u{7f}\xC3\xA9\"");
}

TEST(Text, JsonStringEscapes) {
  std::string out;
  base::append_json_string(out, std::string_view("a\"\\\n\b\f\x01\x7f<\xC3\xA9\xFF", 12));
  EXPECT_EQ(out, "\"a\\\"\\\\\\n\\b\\f\\u0001\x7f<\xC3\xA9\xEF\xBF\xBD\"");
}

TEST(Time, CivilDateRoundTrip) {
  EXPECT_EQ(base::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(base::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(base::days_from_civil(1969, 12, 31), -1);
  for (int64_t d : {-719468LL, -1LL, 0LL, 11016LL, 11017LL, 2932896LL}) {
    const auto c = base::civil_from_days(d);
    EXPECT_EQ(base::days_from_civil(c.year, c.month, c.day), d);
  }
  const auto leap = base::civil_from_days(11016);
  EXPECT_EQ(leap.year, 2000);
  EXPECT_EQ(leap.month, 2u);
  EXPECT_EQ(leap.day, 29u);
}

}  // namespace
