// Text previews and one-line renderings of life graph records.
#include <gtest/gtest.h>

#include "vinrow/records.hpp"
#include "vinrow/render.hpp"
#include "vinrow/text_preview.hpp"

namespace vinrow {
namespace {

// Three two-byte characters and a four-byte one.
const std::string kAccents = "\u00e9\u00e8\u00ea";
const std::string kEmoji = "\U0001F600";

// A well-formed sequence counts as one character however many bytes it takes: kAccents is six
// bytes but 3, and kEmoji plus "a" is five bytes but 2.
TEST(TextPreview, CountsCharactersNotBytes) {
  EXPECT_EQ(text::char_count(""), 0u);
  EXPECT_EQ(text::char_count(kAccents), 3u);
  EXPECT_EQ(text::char_count(kEmoji + "a"), 2u);
  EXPECT_EQ(text::char_count("\xff\xfe"), 2u);       // stray bytes count one each
  EXPECT_EQ(text::char_count("a\xe2\x82"), 3u);      // so do the bytes of a cut-off sequence
}

// n limits the characters kept from the input, and the three dots come on top of it, so "abcd" cut
// at 3 gives six characters. The dots appear only when something was dropped: an empty input stays
// empty even at n = 0, while "abcd" at 0 becomes the dots alone.
TEST(TextPreview, PrefixTable) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"abcd", 4, "abcd"},
      {"abcd", 3, "abc..."},
      {"abcd", 0, "..."},
      {"", 0, ""},
      {"", 5, ""},
      {kAccents, 3, kAccents},
      {kAccents, 2, "\u00e9\u00e8..."},
      {kEmoji + kEmoji, 1, kEmoji + "..."},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each failing row, and the streamed input
  // and n tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(text::truncate_prefix(c.in, c.n), c.out) << c.in << " n=" << c.n;
}

// A text of at most n characters comes back unchanged, and n = 0 gives an empty string. Otherwise
// three slices of k characters are joined by " ... ", where k is n/3 rounded down but at least 1.
// Slices may overlap in a short text: "ab" at n = 1 takes its middle from 2/2 - 0 = 1, which is
// also the last character, so b appears twice.
TEST(TextPreview, ThreeSliceTable) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"abcdef", 0, ""},
      {"", 0, ""},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 10, "abcdef"},
      // n from 1 to 5: every slice one character; the middle starts at count/2 - k/2.
      {"abcdef", 1, "a ... d ... f"},
      {"abcdef", 2, "a ... d ... f"},
      {"abcdef", 5, "a ... d ... f"},
      {"ab", 1, "a ... b ... b"},
      // k = 2: middle from 5 - 1 = 4.
      {"abcdefghij", 6, "ab ... ef ... ij"},
      // n 10 of a 20-character text: 3 x 3 characters plus ten separator characters.
      {"abcdefghijklmnopqrst", 10, "abc ... jkl ... rst"},
      {"\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2", 3, "\u00e9 ... \u00eb ... \u00e2"},
      {kEmoji + "xyz", 2, kEmoji + " ... y ... z"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::truncate_three_slice_preview(c.in, c.n), c.out) << c.in << " n=" << c.n;
  // The separators are not charged against n: 3 x 3 characters plus 2 x 5 for the separators make
  // 19, more than the 10 asked for.
  EXPECT_EQ(text::char_count(text::truncate_three_slice_preview(std::string(40, 'x'), 10)), 19u);
}

// The id, name and timestamps are fixed because the expected strings below spell them out; only
// the two optional fields vary.
Action action(std::optional<int32_t> phase, std::optional<std::string> description) {
  return Action{"a1", "Run", phase, std::move(description), "2025-01-31T09:05:03+00:00", "2025-02-01T00:00:00+00:00"};
}

// The content is exactly 20 characters long, and the truncation test relies on that for its slice
// positions.
Entry entry(std::optional<std::string> title, std::optional<std::string> author) {
  return Entry{"e1", std::move(title), EntryType::Decision, "Chose the blue shoes", std::move(author), "c", "u"};
}

TEST(TextPreview, TruncateNodeShortensOnlyTheLongField) {
  TypedNode a(action(0, "abcdefghij"));
  a.truncate(6);
  EXPECT_EQ(a.get_if<Action>()->description, "ab ... ef ... ij");
  EXPECT_EQ(a.get_if<Action>()->name, "Run");

  // An absent description must stay absent rather than turn into an empty string, and the
  // ten-character name is left alone although it exceeds the limit of 3.
  TypedNode none(Entity{"x", "abcdefghij", std::nullopt, "", ""});
  none.truncate(3);
  EXPECT_EQ(none.get_if<Entity>()->description, std::nullopt);
  EXPECT_EQ(none.get_if<Entity>()->name, "abcdefghij");

  TypedNode e(entry("abcdefghij", std::nullopt));
  e.truncate(6);
  // For an entry the shortened field is the content. With 20 characters and k = 2 the middle
  // starts at 10 - 1 = 9, which is the space before "blue", hence the double space in the expected
  // text.
  EXPECT_EQ(e.get_if<Entry>()->content, "Ch ...  b ... es");
  EXPECT_EQ(e.get_if<Entry>()->title, "abcdefghij");

  Entry plain = entry(std::nullopt, std::nullopt);
  plain.truncate(100);
  EXPECT_EQ(plain.content, "Chose the blue shoes");
}

// Without details the token is the bare kind in brackets. With details, parentheses follow only
// for kinds that have something to show. Weights print without trailing zeros or an exponent, and
// a description that is missing or blank is left out.
TEST(Render, EdgeTokens) {
  const EdgeBase b{"id1", "a1", "a2", "c", "u"};
  struct Case {
    TypedEdge edge;
    bool details;
    std::string out;
  };
  // The padding proves that trimming comes before shortening: cut untrimmed, the first slice would
  // begin with two spaces and hold only 28 letters.
  const std::string long_text = "  " + std::string(100, 'd') + "  ";
  const Case cases[] = {
      {NeedsEdge{b, false}, false, "[needs]"},
      {NeedsEdge{b, false}, true, "[needs] (met=false)"},
      {NeedsEdge{b, true}, true, "[needs] (met=true)"},
      {AboutEdge{b}, true, "[about]"},
      {HasEdge{b}, true, "[has]"},
      {MakesEdge{b}, true, "[makes]"},
      {ForEdge{b}, true, "[for]"},
      {ImpactsEdge{b, 1.0}, true, "[impacts] (weight=1)"},
      {ImpactsEdge{b, 0.25}, true, "[impacts] (weight=0.25)"},
      {ImpactsEdge{b, 1e20}, true, "[impacts] (weight=100000000000000000000)"},
      {DynamicEdge{b, 0.5, std::nullopt}, true, "[dynamic] (weight=0.5)"},
      {DynamicEdge{b, 0.5, "   "}, true, "[dynamic] (weight=0.5)"},
      {DynamicEdge{b, 2.0, " why "}, true, "[dynamic] (weight=2, description=why)"},
      {DynamicEdge{b, 2.0, long_text}, true,
       "[dynamic] (weight=2, description=" + std::string(30, 'd') + " ... " + std::string(30, 'd') + " ... " +
           std::string(30, 'd') + ")"},
      {DynamicEdge{b, 2.0, "why"}, false, "[dynamic]"},
  };
  for (const auto& c : cases) EXPECT_EQ(render::edge_token(c.edge, c.details), c.out);
  // The target arrives as finished text and is appended after one space; the prefix goes in front
  // unchanged.
  EXPECT_EQ(render::render_edge("-> ", NeedsEdge{b, false}, "Buy shoes (a2)", true), "-> [needs] (met=false) Buy shoes (a2)");
}

// The three flags add, in this order, the description, the type's own fields and the timestamps.
// Parts are joined by " | " after one dash, and the dash disappears when no part is left. A
// missing or blank name leaves the bare id, but a name that is shown keeps its spaces, as " Bob "
// does.
TEST(Render, NodeLines) {
  struct Case {
    TypedNode node;
    bool d, f, t;
    std::string out;
  };
  // The spaces around the date check that field values are trimmed before printing.
  Event ev{"v1", "Race", " 2025-06-01 ", "Ten km", "c", "u"};
  // Colour and icon are set here, yet the expected line has neither, even with fields switched on.
  Category cat{"k1", "Health", "#f00", "heart", std::nullopt, "", ""};
  const Case cases[] = {
      {action(0, " Go running "), false, false, false, "Run (a1)"},
      {action(0, " Go running "), true, true, true,
       "Run (a1) \u2014 Go running | phase=0 | created_at=2025-01-31T09:05:03+00:00 | updated_at=2025-02-01T00:00:00+00:00"},
      {action(-1, std::nullopt), true, true, false, "Run (a1) \u2014 phase=-1"},
      {action(std::nullopt, "  "), true, true, false, "Run (a1)"},
      {Entity{"x1", "   ", std::nullopt, "", ""}, false, false, false, "x1"},
      {Entity{"x1", " Bob ", std::nullopt, "", ""}, false, false, false, " Bob  (x1)"},
      {Entity{"x1", "Bob", std::nullopt, " ", ""}, true, true, true, "Bob (x1)"},
      {ev, false, true, false, "Race (v1) \u2014 occurs_at=2025-06-01"},
      {ev, true, true, false, "Race (v1) \u2014 Ten km | occurs_at=2025-06-01"},
      {cat, true, true, false, "Health (k1)"},
      {entry(std::nullopt, std::nullopt), false, false, false, "e1"},
      {entry(std::nullopt, std::nullopt), false, true, false, "e1 \u2014 entry_type=decision"},
      {entry("Shoes", " Ann "), true, true, false, "Shoes (e1) \u2014 Chose the blue shoes | entry_type=decision | author=Ann"},
      {entry("Shoes", "  "), false, true, true, "Shoes (e1) \u2014 entry_type=decision | created_at=c | updated_at=u"},
  };
  for (const auto& c : cases) EXPECT_EQ(render::render_node("", c.node, c.d, c.f, c.t), c.out);
  EXPECT_EQ(render::render_node("- ", TypedNode(action(1, std::nullopt)), false, false, false), "- Run (a1)");

  // The description preview counts characters: 100 accented letters keep 3 x 30 of them.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\u00e9";
  const auto line = render::render_node("", TypedNode(Concept{"c1", "Calm", accents, "", ""}), true, false, false);
  std::string slice;
  for (int i = 0; i < 30; ++i) slice += "\u00e9";
  // Cutting by bytes would fail here: 30 bytes hold only 15 of these two-byte letters.
  EXPECT_EQ(line, "Calm (c1) \u2014 " + slice + " ... " + slice + " ... " + slice);
}

// The fields flag also switches on the edge details, so (met=false) appears together with phase=0
// and vanishes with it in the second call. The target has no phase or description, so its part is
// just name and id.
TEST(Render, RelationshipLine) {
  const TypedNode run(action(0, "Go"));
  const TypedNode shoes(Action{"a2", "Buy shoes", std::nullopt, std::nullopt, "", ""});
  const TypedEdge needs(NeedsEdge{EdgeBase{"n1", "a1", "a2", "c", "u"}, false});
  EXPECT_EQ(render::render_relationship("", run, needs, shoes, false, true, false),
            "Run (a1) \u2014 phase=0 \u2014[needs] (met=false)\u2192 Buy shoes (a2)");
  EXPECT_EQ(render::render_relationship("* ", run, needs, shoes, false, false, false), "* Run (a1) \u2014[needs]\u2192 Buy shoes (a2)");
}

}  // namespace
}  // namespace vinrow
