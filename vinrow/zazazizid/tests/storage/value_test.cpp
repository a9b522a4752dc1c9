/*
 * Pins down what a Value looks like from outside: its stored bytes, its errors on bad input,
 * equality, hash input, display and debug text, and JSON. Most tests are tables of a value and the
 * exact result wanted, so a change of format shows up as a changed literal. Expected bytes are put
 * together from the hex helpers for lengths and texts, with variant numbers and flags written out
 * by hand. The hash tests use a sink that records what is fed to it, which lets them check the
 * input and not just the final number.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "test_util.hpp"
#include "zazazizid/storage/value.hpp"

namespace storage_test {

using namespace zazazizid;
using zz_test::at;
using zz_test::hex;
using zz_test::text;
using zz_test::u64;

namespace {

// Joins all writes into one string, so a test sees the bytes and their order but not how they were
// split into calls.
struct Recorder final : HashSink {
  std::string bytes;
  void write(const void* d, size_t n) override { bytes.append(static_cast<const char*>(d), n); }
};

std::string hash_bytes(const Value& v) {
  Recorder r;
  v.hash_into(r);
  return r.bytes;
}

// Three nodes joined by two edges; the last element has no edge because nothing follows it.
PathValue sample_path() {
  PathValue p;
  p.add_element({"a", "e1"});
  p.add_element({"b", "e2"});
  p.add_element({"c", std::nullopt});
  return p;
}

}  // namespace

TEST(CompactEncoding, PrimitivesAndMaps) {
  std::string out;
  storage::Encoder e(out);
  e.text("abc");
  EXPECT_EQ(hex(out), "0300000000000000616263");
  // The encoder appends to the string it was given, so emptying that string is enough to use the
  // same encoder again.
  out.clear();
  e.count(0);
  EXPECT_EQ(hex(out), "0000000000000000");

  // Bytes after a complete value are ignored.
  auto v = Value::from_bytes(Value::string("x").to_bytes() + "trailing");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value::string("x"));

  // A record of two texts cut in the middle of the second fails.
  std::string two;
  storage::Encoder e2(two);
  e2.text("first");
  e2.text("second");
  // The whole is 8+5+8+6 = 27 bytes and 24 are kept: the second length still says 6, but 3 bytes
  // follow it.
  storage::Decoder d(std::string_view(two).substr(0, two.size() - 3));
  // This read also moves the decoder past the first text, so the next one starts at the cut
  // record.
  ASSERT_TRUE(d.text());
  EXPECT_FALSE(d.text());
}

// Each encoding starts with the variant number as four little-endian bytes. A value inside another
// carries its own number, as the number inside the temporal value does, and an optional field is a
// byte 00, or 01 and then the content.
TEST(ValueEncoding, GoldenBytes) {
  struct Case {
    Value value;
    std::string hex;
  };
  const Instant t = at("2024-03-05T14:30:00.250Z");
  Node n = Node::with_labels("n1", {"Person"});
  n.set_property("age", Value::number(30));
  Edge ed("e1", "a", "b", "KNOWS");
  // Adjacent literals mark the fields. The double 1.5 is 3ff8000000000000, so low byte first it
  // reads 000000000000f83f. Fractions of a second take three, six or nine digits here, and none
  // when they are zero.
  const std::vector<Case> cases = {
      {Value::string("abc"), "00000000" + text("abc")},
      {Value::number(1.5), "01000000" "000000000000f83f"},
      {Value::boolean(true), "02000000" "01"},
      {Value::date_time(t), "03000000" + text("2024-03-05T14:30:00.250Z")},
      {Value::date_time_fixed(at("2024-03-05T16:30:00+02:00"), 7200), "04000000" + text("2024-03-05T16:30:00+02:00")},
      {Value::date_time_fixed(at("2024-03-05T16:30:00Z"), 0), "04000000" + text("2024-03-05T16:30:00Z")},
      {Value::date_time_named("Europe/Paris", at("2024-03-05T14:30:00.000001Z")),
       "05000000" + text("Europe/Paris") + text("2024-03-05T14:30:00.000001Z")},
      {Value::time_window(TimeWindow{at("2024-01-01T00:00:00Z"), at("2024-01-02T00:00:00.000000001Z")}),
       "06000000" + text("2024-01-01T00:00:00Z") + text("2024-01-02T00:00:00.000000001Z")},
      {Value::array({Value::null(), Value::boolean(false)}), "07000000" + u64(2) + "0e000000" "02000000" "00"},
      {Value::list({}), "08000000" + u64(0)},
      {Value::vector({1.0f, -2.0f}), "09000000" + u64(2) + "0000803f" "000000c0"},
      {Value::path(sample_path()), "0a000000" + u64(3) + text("a") + "01" + text("e1") + text("b") + "01" + text("e2") + text("c") + "00"},
      {Value::node(n), "0b000000" + text("n1") + u64(1) + text("Person") + u64(1) + text("age") + "01000000" "0000000000003e40"},
      {Value::edge(ed), "0c000000" + text("e1") + text("a") + text("b") + text("KNOWS") + u64(0)},
      {Value::temporal(TemporalValue::with_bounds(Value::number(0), at("2024-01-01T00:00:00Z"), std::nullopt, at("2024-01-01T00:00:01Z"))),
       "0d000000" "01000000" "0000000000000000" + text("2024-01-01T00:00:00Z") + "00" + text("2024-01-01T00:00:01Z")},
      {Value::null(), "0e000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.debug());
    const std::string bytes = c.value.to_bytes();
    EXPECT_EQ(hex(bytes), c.hex);
    auto back = Value::from_bytes(bytes);
    ASSERT_TRUE(back) << back.error().message;
    // Equality of fixed-offset times looks at the instant and not the offset, so a lost offset
    // would pass here; the next test reads the offset itself.
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(back->kind(), c.value.kind());
  }
}

TEST(ValueEncoding, FixedOffsetKeepsOffsetAndNamedZoneDropsIt) {
  auto v = Value::from_bytes(Value::date_time_fixed(at("2024-03-05T16:30:00+02:00"), 7200).to_bytes());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_fixed().offset_seconds, 7200);
  // A UTC variant written by another writer with an offset reads back as the same instant.
  std::string bytes;
  storage::Encoder e(bytes);
  // Variant 3 is the UTC time, written by hand since encoding such a Value would give a text
  // ending in Z.
  e.variant(3);
  e.text("2024-03-05T16:30:00+02:00");
  auto u = Value::from_bytes(bytes);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->as_date_time(), at("2024-03-05T14:30:00Z"));
}

TEST(ValueEncoding, ReadErrors) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // The explicit length keeps the zero bytes, at which a plain literal would end. After the
  // variant number and a length of 2 come c3, which opens a two-byte character, and 28, which
  // cannot continue one.
  const std::string bad_utf8 = std::string("\0\0\0\0\x02\0\0\0\0\0\0\0\xc3\x28", 14);
  std::string bad_date;
  // The variant number and length are right here, so the failure comes from the date text and not
  // from the framing.
  storage::Encoder e(bad_date);
  e.variant(3);
  e.text("yesterday");
  // In order: 15 is one past the last variant, 14; a boolean byte must be 0 or 1; a number has two
  // of its eight bytes; then the bad text and date; last, a path of one element, node "a", has 7
  // where the flag for its edge belongs.
  const std::vector<Case> cases = {
      {std::string("\x0f\0\0\0", 4), "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {std::string("\x02\0\0\0\x02", 5), "invalid value: integer `2`, expected a boolean"},
      {std::string("\x01\0\0\0\0\0", 6), "io error: unexpected end of file"},
      {bad_utf8, "invalid UTF-8 in string"},
      {bad_date, "input contains invalid characters"},
      {std::string("\x0a\0\0\0\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0a\x07", 22), "invalid value: integer `7`, expected an option tag"},
  };
  for (const auto& c : cases) {
    auto v = Value::from_bytes(c.bytes);
    ASSERT_FALSE(v) << hex(c.bytes);
    EXPECT_EQ(v.error().message, c.message);
  }
}

TEST(ValueEncoding, DuplicatePropertyTakesLaterValueAndDeepNestingIsRefused) {
  std::string bytes;
  storage::Encoder e(bytes);
  // There is no variant number in front, as Node::decode reads the bare node: its id, no labels,
  // then two properties under the same key.
  e.text("n");
  e.count(0);
  e.count(2);
  e.text("k");
  Value::number(1).encode(e);
  e.text("k");
  Value::number(2).encode(e);
  storage::Decoder d(bytes);
  auto n = Node::decode(d);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n->get_property("k"), Value::number(2));

  std::string deep;
  // Each 12 bytes open an array of one element, 100000 deep, with no innermost value at the end.
  // The message wanted shows that the depth limit stops the reader before it runs out of bytes.
  for (int i = 0; i < 100000; ++i) deep += std::string("\x07\0\0\0\x01\0\0\0\0\0\0\0", 12);
  auto v = Value::from_bytes(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
}

TEST(ValueSemantics, EqualityTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Node a = Node::with_labels("a", {"X"});
  a.set_property("p", Value::number(1));
  a.set_property("q", Value::string("s"));
  // The same properties as in `a`, set in the opposite order, which must not matter to equality.
  // The order of labels does matter, as a later case shows.
  Node b = Node::with_labels("a", {"X"});
  b.set_property("q", Value::string("s"));
  b.set_property("p", Value::number(1));
  struct Case {
    Value l, r;
    bool equal;
  };
  // Values of different kinds are unequal even when their content agrees, such as an empty array
  // and an empty list. A NaN makes a number or a vector unequal to itself, and named times differ
  // by zone name even at the same instant.
  const std::vector<Case> cases = {
      {Value::number(nan), Value::number(nan), false},
      {Value::number(0.0), Value::number(-0.0), true},
      {Value::number(1), Value::string("1"), false},
      {Value::array({}), Value::list({}), false},
      {Value::date_time(at("2024-03-05T14:30:00Z")), Value::date_time_fixed(at("2024-03-05T14:30:00Z"), 0), false},
      {Value::date_time_fixed(at("2024-03-05T16:30:00+02:00"), 7200), Value::date_time_fixed(at("2024-03-05T14:30:00Z"), 0), true},
      {Value::date_time_named("A", at("2024-03-05T14:30:00Z")), Value::date_time_named("B", at("2024-03-05T14:30:00Z")), false},
      {Value::vector({nan}), Value::vector({nan}), false},
      {Value::node(a), Value::node(b), true},
      {Value::node(Node::with_labels("a", {"X", "Y"})), Value::node(Node::with_labels("a", {"Y", "X"})), false},
      {Value::null(), Value::null(), true},
      {Value::path(sample_path()), Value::path(sample_path()), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.l == c.r, c.equal) << c.l.debug() << " vs " << c.r.debug();
}

TEST(ValueSemantics, HashingFeedsDocumentedParts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The leading number is the hash's own and not the stored variant: null is 0 here but 14 in the
  // encoding.
  EXPECT_EQ(hex(hash_bytes(Value::null())), "00000000");
  EXPECT_EQ(hex(hash_bytes(Value::boolean(true))), "0100000001");
  // Numbers are fed as text closed by a byte ff, as strings are, so NaN needs no bit pattern of
  // its own.
  EXPECT_EQ(hex(hash_bytes(Value::number(nan))), "02000000" + hex("NaN") + "ff");
  EXPECT_EQ(hex(hash_bytes(Value::number(-std::numeric_limits<double>::infinity()))), "02000000" + hex("-Infinity") + "ff");
  EXPECT_EQ(hex(hash_bytes(Value::string("ab"))), "03000000" "6162ff");
  // Seconds then nanoseconds of the instant.
  EXPECT_EQ(hex(hash_bytes(Value::date_time(Instant(std::chrono::nanoseconds(1'000'000'005))))), "04000000" + u64(1) + "05000000");
  // Both signs of NaN must hash alike, which feeding the bare word "NaN" gives.
  EXPECT_EQ(Value::number(nan).hash(), Value::number(-nan).hash());
  EXPECT_NE(Value::number(0.0).hash(), Value::number(-0.0).hash());
  EXPECT_NE(Value::date_time_fixed(at("2024-03-05T14:30:00Z"), 0).hash(), Value::date_time_fixed(at("2024-03-05T14:30:00Z"), 3600).hash());
  Node a("n"), b("n");
  a.set_property("x", Value::number(1));
  a.set_property("y", Value::number(2));
  b.set_property("y", Value::number(2));
  b.set_property("x", Value::number(1));
  // Properties set in different orders must give one hash, since such nodes compare equal.
  EXPECT_EQ(Value::node(a).hash(), Value::node(b).hash());
  EXPECT_NE(Value::array({}).hash(), Value::list({}).hash());
}

TEST(ValueSemantics, DisplayTable) {
  Node n = Node::with_labels("n1", {"A", "B"});
  Edge e("e1", "a", "b", "KNOWS");
  e.set_property("w", Value::number(1));
  // Display drops fractions of a second and never uses an exponent in these cases. A fixed-offset
  // time is shown in local time, with -19800 seconds as -05:30, while a named zone is put after
  // the UTC time without converting it.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value::string("say \"hi\""), "\"say \"hi\"\""},
      {Value::number(1), "1"},
      {Value::number(0.5), "0.5"},
      {Value::number(1e21), "1000000000000000000000"},
      {Value::number(1e-7), "0.0000001"},
      {Value::number(123.456), "123.456"},
      {Value::number(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Value::number(std::numeric_limits<double>::infinity()), "inf"},
      {Value::number(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value::number(-0.0), "-0"},
      {Value::boolean(false), "false"},
      {Value::date_time(at("2024-03-05T14:30:00.250Z")), "2024-03-05 14:30:00 UTC"},
      {Value::date_time_fixed(at("2024-03-05T16:30:00+02:00"), 7200), "2024-03-05 16:30:00 +02:00"},
      {Value::date_time_fixed(at("2024-03-05T09:00:00-05:30"), -19800), "2024-03-05 09:00:00 -05:30"},
      {Value::date_time_named("Europe/Paris", at("2024-03-05T14:30:00Z")), "2024-03-05 14:30:00 Europe/Paris"},
      {Value::time_window(TimeWindow{at("2024-01-01T00:00:00.5Z"), at("2024-01-02T00:00:00Z")}),
       "TIME_WINDOW(2024-01-01T00:00:00Z, 2024-01-02T00:00:00Z)"},
      {Value::array({Value::string("a"), Value::number(2)}), "[\"a\", 2]"},
      {Value::array({}), "[]"},
      {Value::list({Value::null()}), "[null]"},
      {Value::vector({0.1f, 2.0f}), "VECTOR[0.1, 2]"},
      {Value::vector({}), "VECTOR[]"},
      {Value::path(sample_path()), "PATH[(a, e1), (b, e2), c]"},
      {Value::path(PathValue{}), "PATH[]"},
      {Value::node(n), "NODE(n1, [A, B])"},
      {Value::edge(e), "EDGE(e1, a-[KNOWS]->b, 1)"},
      {Value::temporal(TemporalValue::with_bounds(Value::string("x"), at("2024-01-01T00:00:00Z"), std::nullopt, at("2024-01-01T00:00:01Z"))),
       "TEMPORAL(\"x\", valid_from: 2024-01-01T00:00:00Z, valid_to: ongoing, tx_time: 2024-01-01T00:00:01Z)"},
      {Value::null(), "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(v.display(), want) << v.debug();
  // Debug text escapes the inner quote, which display leaves as it is, and writes a whole number
  // with ".0".
  EXPECT_EQ(Value::string("a\"b").debug(), "String(\"a\\\"b\")");
  EXPECT_EQ(Value::null().debug(), "Null");
  EXPECT_EQ(Value::number(1).debug(), "Number(1.0)");
}

TEST(ValueSemantics, TimezoneInfo) {
  EXPECT_EQ(Value::date_time(at("2024-03-05T14:30:00Z")).get_timezone_info(), "UTC");
  EXPECT_EQ(Value::date_time_fixed(at("2024-03-05T14:30:00Z"), 7200).get_timezone_info(), "+02:00");
  EXPECT_EQ(Value::date_time_fixed(at("2024-03-05T14:30:00Z"), -19800).get_timezone_info(), "-05:30");
  EXPECT_EQ(Value::date_time_fixed(at("2024-03-05T14:30:00Z"), 0).get_timezone_info(), "+00:00");
  // 3661 seconds is 1 h, 1 min and 1 s; the seconds part appears here because it is not zero,
  // unlike in the offsets above.
  EXPECT_EQ(Value::date_time_fixed(at("2024-03-05T14:30:00Z"), 3661).get_timezone_info(), "+01:01:01");
  EXPECT_EQ(Value::date_time_named("Asia/Tokyo", at("2024-03-05T14:30:00Z")).get_timezone_info(), "Asia/Tokyo");
  EXPECT_FALSE(Value::number(1).get_timezone_info());
}

TEST(ValueCompanions, TimeWindowTemporalAndPath) {
  auto bad = TimeWindow::make(at("2024-01-02T00:00:00Z"), at("2024-01-01T00:00:00Z"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Time window start cannot be after end");
  // A window may be empty: equal bounds are accepted, and just a start after the end is refused.
  auto same = TimeWindow::make(at("2024-01-01T00:00:00Z"), at("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->duration_seconds(), 0);
  // Durations are cut to whole seconds, not rounded: 1.9 s gives 1.
  EXPECT_EQ(TimeWindow::make(at("2024-01-01T00:00:00Z"), at("2024-01-01T00:00:01.9Z"))->duration_seconds(), 1);

  const Instant from = at("2024-01-01T00:00:00Z"), to = at("2024-02-01T00:00:00Z");
  auto t = TemporalValue::with_bounds(Value::number(1), from, to, from);
  // The validity range includes its start and excludes its end, so `to` itself and the nanosecond
  // before `from` are both outside.
  EXPECT_TRUE(t.is_valid_at(from));
  EXPECT_FALSE(t.is_valid_at(to));
  EXPECT_FALSE(t.is_valid_at(from - std::chrono::nanoseconds(1)));
  EXPECT_FALSE(t.is_current());
  auto open = TemporalValue::make(Value::number(1), at("2100-01-01T00:00:00Z"));
  // Being current depends on the missing end and not on the start, which lies in 2100 here.
  EXPECT_TRUE(open.is_current());
  EXPECT_NE(Value::temporal(open).display().find("valid_to: ongoing"), std::string::npos);

  const PathValue p = sample_path();
  // Length counts edges, so three nodes give 2.
  EXPECT_EQ(p.length(), 2u);
  EXPECT_EQ(p.get_nodes().size(), 3u);
  EXPECT_EQ(p.get_edges(), (std::vector<std::string_view>{"e1", "e2"}));
}

TEST(ValueJson, ExternallyTagged) {
  Node n = Node::with_labels("n1", {"A"});
  // JSON has no infinity, and the library writes such a number as null; the "Number" tag around it
  // still tells the kind.
  n.set_property("k", Value::number(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(nlohmann::json(Value::null()).dump(), "\"Null\"");
  EXPECT_EQ(nlohmann::json(Value::number(2.5)).dump(), "{\"Number\":2.5}");
  EXPECT_EQ(nlohmann::json(Value::node(n)).dump(), "{\"Node\":{\"id\":\"n1\",\"labels\":[\"A\"],\"properties\":{\"k\":{\"Number\":null}}}}");
  EXPECT_EQ(nlohmann::json(Value::date_time_named("Z1", at("2024-01-01T00:00:00Z"))).dump(),
            "{\"DateTimeWithNamedTz\":[\"Z1\",\"2024-01-01T00:00:00Z\"]}");
  // The keys come out in alphabetical order, as nlohmann::json keeps objects sorted, so "edge_id"
  // stands before "node_id". The last element keeps its "edge_id" key with null.
  EXPECT_EQ(nlohmann::json(Value::path(sample_path())).dump(),
            "{\"Path\":{\"elements\":[{\"edge_id\":\"e1\",\"node_id\":\"a\"},{\"edge_id\":\"e2\",\"node_id\":\"b\"},{\"edge_id\":null,\"node_id\":\"c\"}]}}");
}

}  // namespace storage_test
