/*
 * Runs the text helpers for tool calls through tables of inputs and expected results: tool names
 * become titles and categories, JSON text becomes table rows, and a call's output becomes a
 * success or failure status. The static helpers answer with an optional where there may be no
 * result, and PartyCallHelpers turns that into values QML can hold, an empty string or a null
 * variant. The tests share no state and can run in any order. Inputs are plain UTF-8 bytes,
 * converted to QString at the call.
 */
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <gtest/gtest.h>

#include "Party/Messages/Items/CallItemHelpers.h"
#include "Party/Messages/Items/PartyItemFormatters.h"

namespace kivo {
namespace {

// The title uses what follows the last "__", splits it at underscores, hyphens, blanks and before
// a capital that follows a small letter or digit, then capitalises each word and lowers the rest.
// "JSONValue" has no such boundary and becomes "Jsonvalue". When nothing is left after the last
// "__", as in " srv__tool__ ", the trimmed name is returned unchanged.
TEST(PartyToolNameFormatter, DisplayTitles) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Tool"},
      {" \n\t", "Tool"},
      {"share_to_party", "Share To Party"},
      {"mcp__srv__share_to_party", "Share To Party"},
      {"getWeatherData", "Get Weather Data"},
      {"read-file", "Read File"},
      {"file2Read", "File2 Read"},
      {"JSONValue", "Jsonvalue"},
      {"__", "__"},
      {" srv__tool__ ", "srv__tool__"},
      {"_-_", "_-_"},
      {"2024Report", "2024 Report"},
      {"\xc3\x9f", "SS"},                       // ß upper-cases to two letters
      {"stra\xc3\x9f" "e", "Stra\xc3\x9f" "e"},  // only the first character changes
      {"\xc3\xa9lan_vital", "\xc3\x89lan Vital"},
      {"  spaced   out  ", "Spaced Out"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(PartyToolNameFormatter::displayTitle(QString::fromUtf8(input)), QString::fromUtf8(expected));
  }
}

// Case, outer blanks and a "server__" prefix are ignored, but the remaining name must match in
// full: "xreact_to_party" and "react_to_party_now" have no category.
TEST(ToolCategoryRegistry, Categories) {
  using C = ToolActionCategory;
  const std::pair<const char*, std::optional<C>> cases[] = {
      {"  SHARE_TO_PARTY \n", C::communication},
      {"mcp__srv__react_to_party", C::reaction},
      {"route_party_message", C::routing},
      {"x__approve_party_broadcast", C::approval},
      {"xreact_to_party", std::nullopt},
      {"react_to_party_now", std::nullopt},
      {"search", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(ToolCategoryRegistry::category(QString::fromUtf8(input)), expected);
  }
  PartyCallHelpers helpers;
  EXPECT_EQ(helpers.category(QStringLiteral("react_to_party")), QStringLiteral("reaction"));
  EXPECT_EQ(helpers.category(QStringLiteral("other")), QString());
}

using Rows = std::vector<PartyJSONTableRow>;

// Strings appear without quotes and untrimmed, null as a word, and objects and arrays as indented
// JSON marked complex. Capitals sort before small letters, so "A" precedes "a".
TEST(PartyJSONRenderer, RowsInKeyOrderWithScalarAndComplexValues) {
  const auto rows = PartyJSONRenderer::rows(
      QStringLiteral(R"({"b":1,"A":true,"a":null,"n":-2.5,"e":"","s":" x ","big":1e300,)"
                     R"("o":{"z":1,"y":[2]},"l":[]})"));
  ASSERT_TRUE(rows);
  const Rows expected{
      {"A", "true", false},  {"a", "null", false},    {"b", "1", false},
      {"big", "1e+300", false}, {"e", "", false},     {"l", "[\n]", true},
      {"n", "-2.5", false},  {"o", "{\n    \"y\": [\n        2\n    ],\n    \"z\": 1\n}", true},
      {"s", " x ", false},
  };
  EXPECT_EQ(*rows, expected);
}

TEST(PartyJSONRenderer, NoRowsUnlessAnObject) {
  // An empty object gives a present but empty list, which differs from the absent result for text
  // that is not an object.
  EXPECT_EQ(PartyJSONRenderer::rows(QStringLiteral("{}")), std::optional<Rows>(Rows{}));
  for (const char* text : {"[1,2]", "42", "plain prose", "{\"a\":", "", "\"text\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(PartyJSONRenderer::rows(QString::fromUtf8(text)));
  }
  // Keys past the surrogates order by code point (UTF-16 units would put U+1F600 first).
  const auto rows = PartyJSONRenderer::rows(QString::fromUtf8("{\"\xf0\x9f\x98\x80\":1,\"\xef\xbd\x81\":2}"));
  // U+FF41 is below U+1F600 as a code point, but the emoji's first UTF-16 unit, 0xD83D, is below
  // 0xFF41.
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].key, QString::fromUtf8("\xef\xbd\x81"));
}

// The value is trimmed before the empty check, so "  " counts as absent. A number is not converted
// to text.
TEST(PartyJSONRenderer, NonEmptyString) {
  const QJsonObject object{{"s", " hi\n"}, {"blank", "  "}, {"n", 3}};
  EXPECT_EQ(PartyJSONRenderer::nonEmptyString("s", object), QStringLiteral("hi"));
  EXPECT_FALSE(PartyJSONRenderer::nonEmptyString("blank", object));
  EXPECT_FALSE(PartyJSONRenderer::nonEmptyString("n", object));
  EXPECT_FALSE(PartyJSONRenderer::nonEmptyString("missing", object));
}

// The error flag overrides whatever the text says. Words are matched as parts of the status, and
// failure wins over success: "completed_with_errors" holds both "completed" and "error" and
// resolves to failure. Plain text or a status that is not a string gives no answer.
TEST(PartyOutputStatusResolver, StatusWords) {
  using S = PartyOutputStatus;
  const std::tuple<const char*, bool, std::optional<S>> cases[] = {
      {R"({"status":"success"})", true, S::failure},
      {R"({"status":"Completed"})", false, S::success},
      {R"({"status":"failed"})", false, S::failure},
      {R"({"status":" ERROR "})", false, S::failure},
      {R"({"status":"cancelled"})", false, S::failure},
      {R"({"status":"completed_with_errors"})", false, S::failure},
      {R"({"status":"token"})", false, S::success},  // holds "ok"
      {R"({"status":"posted"})", false, S::success},
      {R"({"status":"pending"})", false, std::nullopt},
      {R"({"status":1})", false, std::nullopt},
      {R"({"status":"  "})", false, std::nullopt},
      {R"({"state":"done"})", false, std::nullopt},
      {"done", false, std::nullopt},
      {"done", true, S::failure},
  };
  for (const auto& [text, isError, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PartyOutputStatusResolver::resolve(QString::fromUtf8(text), isError), expected);
  }
  PartyCallHelpers helpers;
  EXPECT_EQ(helpers.resolveStatus(R"({"status":"ok"})", false), QStringLiteral("success"));
  EXPECT_EQ(helpers.resolveStatus("x", false), QString());
  // QColor keeps alpha as an integer by default, so 0.85 does not come back exactly.
  EXPECT_NEAR(helpers.statusColor("failure").alphaF(), 0.85, 0.001);
  EXPECT_EQ(helpers.statusColor("failure").red(), 255);
  EXPECT_EQ(helpers.statusColor("").alpha(), 0);
}

TEST(PartyCallHelpers, RowsForQml) {
  PartyCallHelpers helpers;
  // A null variant tells QML there is no table to show; an empty object would give an empty list
  // instead.
  EXPECT_TRUE(helpers.rows("[1]").isNull());
  const QVariantList rows = helpers.rows(R"({"k":[1]})").toList();
  ASSERT_EQ(rows.size(), 1);
  const QVariantMap row = rows[0].toMap();
  EXPECT_EQ(row["key"].toString(), QStringLiteral("k"));
  EXPECT_TRUE(row["isComplex"].toBool());
}

TEST(PartyItemFormatters, ShortTimeWithoutDate) {
  const QDateTime time(QDate(2026, 3, 14), QTime(15, 9, 26));
  const QString text = party_item_formatters::timestamp(time);
  EXPECT_EQ(text, party_item_formatters::timestamp(time));
  // Compared with what the same locale produces, so the test holds under any language setting.
  EXPECT_EQ(text, party_item_formatters::timestampLocale().toString(QTime(15, 9, 26), QLocale::ShortFormat));
  EXPECT_FALSE(text.contains(QStringLiteral("2026")));
  // The day is the sole part of this date and time that could put "14" in the text.
  EXPECT_FALSE(text.contains(QStringLiteral("14")));
  EXPECT_EQ(party_item_formatters::timestamp(QDateTime()), QString());
}

}  // namespace
}  // namespace kivo
