/*
 * Follows a highlight from its record to painted text. The highlight function resolves each
 * record, by match, by lines or by character offsets, into colour runs that no longer overlap, and
 * collects a message for each record that can't be placed. A style name then gives the colours,
 * and the runs become rich text, which is loaded into a QTextDocument to see what is really
 * painted. The last test takes the whole path through MoveBlocks and reads the messages from the
 * log sink, which it must reset afterwards because the sink is shared.
 */
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "Moves/Blocks/HighlightedText.h"
#include "Moves/Blocks/MoveBlocks.h"
#include "Services/Glue/Core/GlueService.h"

namespace {

using kivo::TextHighlight;
using kivo::blocks::ColourRun;
using kivo::blocks::HighlightStyle;
using Style = HighlightStyle;

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// Builds a record placed by character offsets, where the end is exclusive. Leaving one side empty
// makes the incomplete record that one case needs.
TextHighlight range(std::optional<int64_t> start, std::optional<int64_t> end, std::optional<std::string> style = {}) {
  TextHighlight h;
  h.start = start;
  h.end = end;
  h.style = std::move(style);
  return h;
}

struct HighlightCase {
  const char* name;
  QString content;
  // The number of the content's first line. Without it the first line is 1.
  std::optional<int64_t> base;
  std::vector<TextHighlight> highlights;
  std::vector<ColourRun> runs;  // in code units
  QStringList diagnostics;
};

TEST(HighlightedText, ResolvesLaysOverAndReportsEveryRecord) {
  const QString threeLines = QStringLiteral("aa\nbb\ncc");
  TextHighlight matchThenLine = TextHighlight::matching("zz");
  matchThenLine.line = 1;
  TextHighlight endLineAlone;
  endLineAlone.endLine = 1;
  const HighlightCase cases[] = {
      {"first occurrence only", "ab ab", {}, {TextHighlight::matching("ab")}, {{{0, 2}, Style::standard}}, {}},
      {"case counts", "Hello", {}, {TextHighlight::matching("hello")}, {},
       {"[HighlightedText] Match not found: \"hello\""}},
      {"empty match never occurs", "Hello", {}, {TextHighlight::matching("")}, {},
       {"[HighlightedText] Match not found: \"\""}},
      {"a failed match tries no line", "x\ny", {}, {matchThenLine}, {}, {"[HighlightedText] Match not found: \"zz\""}},
      {"empty offset range", "abcdef", {}, {range(3, 3)}, {}, {"[HighlightedText] Invalid character range: 3-3"}},
      {"whole text", "abcdef", {}, {range(0, 6, "code")}, {{{0, 6}, Style::code}}, {}},
      {"one past the end", "abcdef", {}, {range(0, 7)}, {}, {"[HighlightedText] Invalid character range: 0-7"}},
      {"negative start", "abcdef", {}, {range(-1, 2)}, {}, {"[HighlightedText] Invalid character range: -1-2"}},
      {"start without end", "abcdef", {}, {range(1, {})}, {}, {}},
      {"end line alone", "abcdef", {}, {endLineAlone}, {}, {}},
      {"base 10, line 11", threeLines, 10, {TextHighlight::onLine(11)}, {{{3, 5}, Style::standard}}, {}},
      {"base 10, line 9", threeLines, 10, {TextHighlight::onLine(9)}, {},
       {"[HighlightedText] Line range out of bounds: 9-9"}},
      {"base 10, lines 10-12", threeLines, 10, {TextHighlight::lines(10, 12)}, {{{0, 8}, Style::standard}}, {}},
      {"reversed lines", threeLines, 10, {TextHighlight::lines(12, 10)}, {},
       {"[HighlightedText] Line range out of bounds: 12-10"}},
      {"start line alone", threeLines, {}, {[] {
         // A start line without an end line covers that single line, here "bb" at 3 to 5.
         TextHighlight h;
         h.startLine = 2;
         return h;
       }()},
       {{{3, 5}, Style::standard}}, {}},
      {"line 1 without base", threeLines, {}, {TextHighlight::onLine(1)}, {{{0, 2}, Style::standard}}, {}},
      {"line 0 without base", threeLines, {}, {TextHighlight::onLine(0)}, {},
       {"[HighlightedText] Line range out of bounds: 0-0"}},
      {"final empty line paints nothing", "a\n", {}, {TextHighlight::onLine(2)}, {}, {}},
      {"overlap: earlier start shows", "0123456789abcdefgh", {},
       {range(0, 10, "warning"), range(5, 15, "error")},
       {{{0, 10}, Style::warning}, {{10, 15}, Style::error}}, {}},
      {"same start: later record shows", "0123456789", {},
       {range(0, 5, "code"), range(0, 3, "search")},
       {{{0, 3}, Style::search}, {{3, 5}, Style::code}}, {}},
      {"unknown and absent styles", "abcdef", {}, {range(0, 2, "emphasis"), range(4, 6)},
       {{{0, 2}, Style::standard}, {{4, 6}, Style::standard}}, {}},
      {"no highlights", "abc", {}, {}, {}, {}},
      // Lines are cut where the split counted them: line 3 is "b", not the second line break.
      {"CR LF lines", "a\r\nb\r\nc", {}, {TextHighlight::onLine(3)}, {{{3, 4}, Style::standard}}, {}},
      {"decomposed match in composed text", QStringLiteral("caf\u00e9 ok"), {},
       {TextHighlight::matching("cafe\xcc\x81")}, {{{0, 4}, Style::standard}}, {}},
      {"composed match in decomposed text", QStringLiteral("une cafe\u0301!"), {},
       {TextHighlight::matching("caf\xc3\xa9")}, {{{4, 9}, Style::standard}}, {}},
      {"a base letter is not its accented form", QStringLiteral("cafe\u0301"), {}, {TextHighlight::matching("cafe")},
       {}, {"[HighlightedText] Match not found: \"cafe\""}},
      {"offsets count characters", QStringLiteral("e\u0301x\r\ny"), {}, {range(1, 3)}, {{{2, 5}, Style::standard}}, {}},
      {"line minus base overflows", threeLines, 10, {TextHighlight::onLine(kMin)}, {},
       {"[HighlightedText] Line range out of bounds: -9223372036854775808--9223372036854775808"}},
      {"base far below the line", threeLines, kMin, {TextHighlight::onLine(kMax)}, {},
       {"[HighlightedText] Line range out of bounds: 9223372036854775807-9223372036854775807"}},
      {"offsets near the largest integer", "abc", {}, {range(kMax - 1, kMax)}, {},
       {"[HighlightedText] Invalid character range: 9223372036854775806-9223372036854775807"}},
  };
  for (const HighlightCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = kivo::blocks::highlight(c.content, c.highlights, c.base);
    // Runs and messages are both compared in full, so a rejected record must not paint and a valid
    // one must not complain.
    EXPECT_EQ(result.runs, c.runs);
    EXPECT_EQ(result.diagnostics, c.diagnostics);
  }
}

TEST(HighlightedText, StylesTakeTheirColours) {
  struct Row {
    std::optional<std::string> name;
    QColor background;
    QColor foreground;
  };
  const QColor accent = QColor::fromRgbF(1.0f, 0.7f, 0.28f);
  const QColor error = QColor::fromRgbF(0.95f, 0.3f, 0.3f);
  const QColor darkText = QColor::fromRgbF(0.96f, 0.93f, 0.88f);
  // Takes the colour by value, so the shared accent and error colours stay opaque for the other
  // rows.
  auto alpha = [](QColor c, float a) {
    c.setAlphaF(a);
    return c;
  };
  // Warning and error text takes the opaque form of its own background colour, while the other
  // styles keep the normal text colour. Style names are matched by case: "Warning" gets the
  // standard look, accent at 0.25, just like an unknown or absent name, and not the 0.3 of
  // "warning".
  const Row rows[] = {
      {"warning", alpha(accent, 0.3f), accent},
      {"error", alpha(error, 0.3f), error},
      {"code", alpha(accent, 0.2f), darkText},
      {"search", alpha(QColor(255, 214, 10), 0.4f), darkText},
      {"emphasis", alpha(accent, 0.25f), darkText},
      {"Warning", alpha(accent, 0.25f), darkText},
      {std::nullopt, alpha(accent, 0.25f), darkText},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name.value_or("(none)"));
    const HighlightStyle style = kivo::blocks::highlightStyle(r.name);
    // The second argument, true, selects the palette with darkText. Comparing rgba() works on
    // 8-bit channels, so tiny float differences in the colours don't matter.
    EXPECT_EQ(kivo::blocks::highlightBackground(style, true).rgba(), r.background.rgba());
    EXPECT_EQ(kivo::blocks::highlightForeground(style, true).rgba(), r.foreground.rgba());
  }
  // The other palette has its own yellow for search. Only rgb() is compared, which leaves the
  // opacity out.
  EXPECT_EQ(kivo::blocks::highlightBackground(Style::search, false).rgb(), QColor(255, 204, 0).rgb());
}

// The rich text carries the text unchanged (a CR LF pair as one break) and the runs' colours on
// exactly their characters.
TEST(HighlightedText, RichTextPaintsOnlyTheRuns) {
  // The text is full of characters that mean something in HTML. The first run, 1 to 4, covers
  // exactly "<b>", which would vanish as a tag if it were not escaped.
  const QString content = QStringLiteral("a<b>&\r\nline \"two\"\u2028three");
  const std::vector<ColourRun> runs{{{1, 4}, Style::error}, {{9, 12}, Style::search}};
  QTextDocument document;
  document.setHtml(kivo::blocks::highlightedRichText(content, runs, false, false));
  const QString shown = document.toPlainText();
  // toPlainText gives "\n" for paragraph and line separators alike, so U+2028 reads as an ordinary
  // break here.
  EXPECT_EQ(shown, QStringLiteral("a<b>&\nline \"two\"\nthree"));  // each break one line
  auto formatAt = [&](int position) {
    QTextCursor cursor(&document);
    cursor.setPosition(position + 1);  // the format of the character before the cursor
    return cursor.charFormat();
  };
  const QColor errorBackground = kivo::blocks::highlightBackground(Style::error, false);
  // Positions 1 and 3 are the first and last characters of the first run, and 0 and 4 are its
  // neighbours. Together they catch a run that is one too long or too short at either end.
  EXPECT_EQ(formatAt(1).background().color().rgba(), errorBackground.rgba());
  EXPECT_EQ(formatAt(3).foreground().color().rgb(), kivo::blocks::highlightForeground(Style::error, false).rgb());
  EXPECT_EQ(formatAt(4).background().style(), Qt::NoBrush);
  EXPECT_EQ(formatAt(0).background().style(), Qt::NoBrush);
  // "two" without its quotes: code units 9 to 12 of the source are 8 to 11 once CR LF is one break.
  EXPECT_EQ(formatAt(8).background().color().rgba(), kivo::blocks::highlightBackground(Style::search, false).rgba());
  EXPECT_EQ(formatAt(11).background().style(), Qt::NoBrush);
}

TEST(HighlightedText, TheViewPrintsEachFailingRecordOnce) {
  std::vector<std::string> printed;
  // The sink refers to a local vector, so it is removed again right after the call and before
  // anything else can log.
  kivo::GlueService::setLogSink([&](const std::string& line) { printed.push_back(line); });
  // Records arrive as maps with snake-case keys, as the view passes them. The large offsets are
  // given as strings and must come through digit for digit, which a double could not do this close
  // to 2^63.
  const QVariantList highlights{QVariantMap{{"match", "zz"}}, QVariantMap{{"line", 4}},
                                QVariantMap{{"start", "9223372036854775806"}, {"end", "9223372036854775807"}},
                                QVariantMap{{"start_line", 1}, {"style", "code"}}};
  kivo::blocks::MoveBlocks blocks;
  const QString html = blocks.highlightedText("one\ntwo", highlights, QVariant(), true, true);
  kivo::GlueService::setLogSink({});
  // One message for each of the three failing records, in the order of the records.
  EXPECT_EQ(printed, (std::vector<std::string>{"[HighlightedText] Match not found: \"zz\"",
                                               "[HighlightedText] Line range out of bounds: 4-4",
                                               "[HighlightedText] Invalid character range: "
                                               "9223372036854775806-9223372036854775807"}));
  EXPECT_TRUE(html.contains("pre-wrap"));
  EXPECT_EQ(html.count("<span"), 1);
}

}  // namespace
