/*
 * Feeds event stream text to base::sse::Reader in pieces and compares the events that reach its
 * sink. read_pieces collects them as Got values, and expect_split_invariant repeats that for each
 * possible cut, so a table case tests parsing and the state kept between feeds together. Further
 * tests cover the end of the body, invalid UTF-8 and a sink that stops.
 */
#include "base/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Got {
  std::string event, data, id;
  std::optional<uint64_t> retry;
  // Equality includes retry, which the printer below leaves out, so two values that print alike
  // can still differ.
  bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Got& g) { return os << "{" << g.event << "|" << g.data << "|" << g.id << "}"; }

std::vector<Got> read_pieces(const std::vector<std::string>& pieces, bool finish = true) {
  base::sse::Reader r;
  std::vector<Got> out;
  auto sink = [&](const base::sse::Event& e) {
    out.push_back(Got{e.event, e.data, e.id, e.retry});
    return true;
  };
  for (const auto& p : pieces) {
    auto ok = r.feed(p, sink);
    EXPECT_TRUE(ok.has_value()) << ok.error().message;
  }
  // Without this call, an event whose closing blank line has not come is not delivered.
  if (finish) r.finish(sink);
  return out;
}

// Every way of cutting the text in two, and byte by byte, gives the same events as one piece.
void expect_split_invariant(const std::string& text, const std::vector<Got>& want) {
  EXPECT_EQ(read_pieces({text}), want);
  // Cuts at 0 and at the full size make one piece empty. Others fall between \r and \n, inside the
  // byte order mark or inside a multi-byte character.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(read_pieces({text.substr(0, cut), text.substr(cut)}), want) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(read_pieces(bytes), want);
}

TEST(SseReader, LineEndsFieldsAndSplitsAnywhere) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Got> want;
  };
  // A bare "data" line adds an empty line to the data. An event without data is dropped along with
  // its name. The id carries over to later events, but retry does not. The byte order mark is a
  // literal of its own because the hex escape would otherwise swallow the "da" of "data".
  const std::vector<Case> cases = {
      {"lf", "data: {\"a\":1}\n\ndata: two\n\n", {{"", "{\"a\":1}", "", {}}, {"", "two", "", {}}}},
      {"crlf", "event: message_start\r\ndata: x\r\n\r\ndata: y\r\n\r\n", {{"message_start", "x", "", {}}, {"", "y", "", {}}}},
      {"cr only", "data: a\rdata: b\r\r", {{"", "a\nb", "", {}}}},
      {"multi-line data joined", "data: first\ndata: second\ndata\n\n", {{"", "first\nsecond\n", "", {}}}},
      {"only one blank dropped", "data:  two spaces\ndata:none\n\n", {{"", " two spaces\nnone", "", {}}}},
      {"comments, unknown fields, blank without data", ": ping\nfoo: bar\n\nevent: lost\n\ndata: z\n\n", {{"", "z", "", {}}}},
      {"id persists, retry per event", "id: 7\nretry: 1500\ndata: a\n\ndata: b\n\n", {{"", "a", "7", 1500}, {"", "b", "7", {}}}},
      {"byte order mark skipped", "\xEF\xBB\xBF" "data: bom\n\n", {{"", "bom", "", {}}}},
      {"utf-8 kept whole", "data: caf\xC3\xA9 \xF0\x9F\x98\x80\n\n", {{"", "caf\xC3\xA9 \xF0\x9F\x98\x80", "", {}}}},
      {"prefix case matters", "Data: no\nEVENT: x\ndata: yes\n\n", {{"", "yes", "", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_split_invariant(c.text, c.want);
  }
}

TEST(SseReader, EndOfBodyDeliversCompleteDataAndDropsPartialLine) {
  EXPECT_EQ(read_pieces({"data: a\n"}), (std::vector<Got>{{"", "a", "", {}}}));
  EXPECT_TRUE(read_pieces({"data: a"}).empty());
  EXPECT_TRUE(read_pieces({"data: a\n"}, /*finish=*/false).empty());
}

TEST(SseReader, InvalidUtf8StopsWithRustWording) {
  base::sse::Reader r;
  int events = 0;
  auto sink = [&](const base::sse::Event&) { return ++events, true; };
  ASSERT_TRUE(r.feed("data: ok\n\n", sink));
  auto bad = r.feed("data: \xFFz\n\n", sink);
  ASSERT_FALSE(bad);
  // The index does not count the ten bytes fed before: \xFF is byte 6 of this piece.
  EXPECT_EQ(bad.error().message, "invalid utf-8 sequence of 1 bytes from index 6");
  EXPECT_EQ(events, 1);
  EXPECT_EQ(base::sse::utf8_error("ab\xE2\x82"), "incomplete utf-8 byte sequence from index 2");
  // These bytes would encode a surrogate, which UTF-8 forbids, so the error is "invalid" and not
  // "incomplete".
  EXPECT_EQ(base::sse::utf8_error("\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(base::sse::utf8_error("plain ascii text, longer than eight"), std::nullopt);
}

TEST(SseReader, SinkCanStopReading) {
  base::sse::Reader r;
  int events = 0;
  // Returns false at the first event. feed then reports success with the value false, and the
  // second event of the same piece is not delivered.
  auto sink = [&](const base::sse::Event&) { return ++events < 1; };
  auto res = r.feed("data: 1\n\ndata: 2\n\n", sink);
  ASSERT_TRUE(res);
  EXPECT_FALSE(*res);
  EXPECT_EQ(events, 1);
}

}  // namespace
