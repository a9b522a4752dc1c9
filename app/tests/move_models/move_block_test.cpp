/*
 * Checks the block codec in both directions: JSON text goes through parse, which returns the
 * blocks together with what the decoder printed, and encoded turns a block back into JSON for
 * comparison. Expected forms come partly from a data file and partly from literals in the tests.
 * The rule behind most cases is that a block that cannot be decoded becomes an Unknown in its
 * place, while its siblings and parents survive. Text that cannot be read as an array at all gives
 * no blocks and one printed line.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <vinrow/validation.hpp>

#include "Models/MoveBlock.h"

namespace kivo {
namespace {

// The data file keeps its key order (an unknown block names keys in the object's own order).
using json = nlohmann::ordered_json;

// Key order carries no meaning in an encoding.
nlohmann::json unordered(const json& j) { return nlohmann::json::parse(j.dump()); }

// Reads the file anew on each call. If it cannot be opened the text is empty and json::parse
// throws, which fails the calling test.
json loadCases() {
  std::ifstream in(KIVO_MOVE_CASES);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The result of one read: the blocks, and each line written to stdout meanwhile. Decoding errors
// show up only in those lines, since a failed block still yields an entry.
struct Parsed {
  std::vector<MoveBlock> blocks;
  std::vector<std::string> lines;
};

// The capture must start before parseBlocks runs. GoogleTest allows one stdout capture at a time,
// so this must not be called inside another. Silent decoding leaves `lines` empty.
Parsed parse(std::string_view text) {
  testing::internal::CaptureStdout();
  Parsed out{MoveBlock::parseBlocks(text), {}};
  std::stringstream captured(testing::internal::GetCapturedStdout());
  for (std::string line; std::getline(captured, line);) out.lines.push_back(line);
  return out;
}

// A failed encoding is recorded without stopping the test, and the null returned then makes the
// caller's comparison fail too.
json encoded(const MoveBlock& b) {
  auto e = b.encode();
  EXPECT_TRUE(e.has_value());
  return e ? *e : json();
}

// Tests the 8-4-4-4-12 layout by its dashes and rejects lower-case letters; the other characters
// are not checked to be hex digits.
bool isGeneratedId(const std::string& id) {
  return id.size() == 36 && id[8] == '-' && id[13] == '-' && id[18] == '-' && id[23] == '-' &&
         std::ranges::none_of(id, [](char c) { return c >= 'a' && c <= 'z'; });
}

// Null for a block of any other kind. The pointer reaches into b, so b must outlive it.
const block::Unknown* unknownOf(const MoveBlock& b) { return std::get_if<block::Unknown>(&b.kind); }

// A value of the right kind for each key the core requires.
json sampleValue(std::string_view key) {
  if (key == "options" || key == "items") return json::array({"a"});
  if (key == "rows") return json::array({json::array({"a"})});
  // nlohmann reads a list of string-first pairs as an object, so this is an array of one event:
  // [{"timestamp":"t","label":"l"}].
  if (key == "events") return json::array({{{"timestamp", "t"}, {"label", "l"}}});
  if (key == "children") return json::array();
  if (key == "lat" || key == "lng" || key == "value") return 1;
  if (key == "level") return "high";
  return "x";
}

TEST(MoveBlockCodec, EveryTypeOfTheCoreWithItsRequiredKeysReadsAsItsOwnKind) {
  auto types = vinrow::validation::block_types();
  // Pins the core's count, so a type added there fails here until this number is updated.
  ASSERT_EQ(types.size(), 33u);
  for (const auto& type : types) {
    json object = {{"type", type.name}};
    for (std::string_view key : type.required) object[std::string(key)] = sampleValue(key);
    Parsed p = parse(json::array({object}).dump());
    ASSERT_EQ(p.blocks.size(), 1u) << type.name;
    EXPECT_TRUE(p.lines.empty()) << type.name << ": " << (p.lines.empty() ? "" : p.lines[0]);
    // Needed beside the check on lines, because a block can also become Unknown without anything
    // being printed.
    EXPECT_EQ(unknownOf(p.blocks[0]), nullptr) << type.name;
    EXPECT_EQ(typeName(p.blocks[0].kind), type.name);
  }
}

TEST(MoveBlockCodec, EachKindEncodesToItsGoldenFormAndReadsBackEqual) {
  // Copied into a local because operator[] refers into the temporary document, which before C++23
  // would be gone while a range-for over the call still ran.
  json kinds = loadCases()["kinds"];
  // Variant indexes, so two goldens of one kind count once and a kind without a golden makes the
  // final count fall short.
  std::set<size_t> seen;
  for (const json& golden : kinds) {
    Parsed p = parse(json::array({golden}).dump());
    ASSERT_EQ(p.blocks.size(), 1u);
    ASSERT_TRUE(p.lines.empty()) << p.lines[0];
    const MoveBlock& b = p.blocks[0];
    seen.insert(b.kind.index());
    EXPECT_EQ(unordered(encoded(b)), unordered(golden)) << golden.dump();
    Parsed again = parse(json::array({encoded(b)}).dump());
    ASSERT_EQ(again.blocks.size(), 1u);
    EXPECT_EQ(again.blocks[0], b) << golden.dump();
  }
  EXPECT_EQ(seen.size(), std::variant_size_v<MoveBlockKind> - 1);  // every kind but unknown
}

TEST(MoveBlockCodec, CasesOfTheDataFile) {
  // The lower bound on the size keeps a truncated data file from passing with few or no cases.
  const json cases = loadCases()["cases"];
  ASSERT_GT(cases.size(), 30u);
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Parsed p = parse(json::array({c["in"]}).dump());
    ASSERT_EQ(p.blocks.size(), 1u);
    const MoveBlock& b = p.blocks[0];
    // An entry that is no object, one without an id and one whose id is no string all expect a
    // generated id. The contains check must come before the lookup, as operator[] on a const
    // object requires the key to exist.
    const bool givenId = c["in"].is_object() && c["in"].contains("id") && c["in"]["id"].is_string();
    if (givenId) EXPECT_EQ(b.id, c["in"]["id"].get<std::string>());
    else EXPECT_TRUE(isGeneratedId(b.id)) << b.id;
    if (c.contains("out")) {
      EXPECT_TRUE(p.lines.empty());
      json out = encoded(b);
      // A generated id differs on each run, so the data file cannot list it.
      if (!givenId) out.erase("id");
      EXPECT_EQ(unordered(out), unordered(c["out"]));
      continue;
    }
    const block::Unknown* unknown = unknownOf(b);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->type, c["unknown"]["type"].get<std::string>());
    // Equality of ordered_json counts key order, so rawJSON must keep the expected order; spacing
    // is lost in parsing and does not matter.
    EXPECT_EQ(json::parse(unknown->rawJSON), c["unknown"]["rawJSON"]);
    // Separates the two ways to Unknown: a case with "error" must print exactly one line holding
    // that text, one without it must print nothing.
    if (c.contains("error")) {
      ASSERT_EQ(p.lines.size(), 1u);
      EXPECT_TRUE(p.lines[0].starts_with("[MoveBlock] Failed to decode blocks: ")) << p.lines[0];
      EXPECT_NE(p.lines[0].find(c["error"].get<std::string>()), std::string::npos) << p.lines[0];
    } else {
      EXPECT_TRUE(p.lines.empty());
    }
    // An unknown block writes only its id and type back.
    json out = encoded(b);
    EXPECT_EQ(unordered(out), unordered(json{{"id", b.id}, {"type", unknown->type}}));
  }
}

TEST(MoveBlockCodec, OneBadBlockLeavesTheOthers) {
  // The middle block lacks its content but keeps its id and type. Positions in the message count
  // from zero, so it is reported as block 1.
  Parsed p = parse(R"([{"type":"text","content":"a"},{"id":"bad","type":"text"},{"type":"text","content":"c"}])");
  ASSERT_EQ(p.blocks.size(), 3u);
  EXPECT_EQ(std::get<block::Text>(p.blocks[0].kind).content, "a");
  ASSERT_NE(unknownOf(p.blocks[1]), nullptr);
  EXPECT_EQ(p.blocks[1].id, "bad");
  EXPECT_EQ(unknownOf(p.blocks[1])->type, "text");
  EXPECT_EQ(std::get<block::Text>(p.blocks[2].kind).content, "c");
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_TRUE(p.lines[0].starts_with("[MoveBlock] Failed to decode blocks: block 1: missing field `content`")) << p.lines[0];
}

TEST(MoveBlockCodec, ABadChildLeavesItsSection) {
  // The string default_value makes `deep` fail two sections down. Only that child turns Unknown,
  // and the message traces the path from the outside: block 0 (s), child 1 (s2), child 0 (deep).
  Parsed p = parse(R"([{"id":"s","type":"section","label":"L","children":[
      {"id":"ok","type":"text","content":"a"},
      {"id":"s2","type":"section","label":"M","children":[{"id":"deep","type":"toggle","question":"q","default_value":"yes"}]}]}])");
  ASSERT_EQ(p.blocks.size(), 1u);
  const auto& section = std::get<block::Section>(p.blocks[0].kind);
  ASSERT_EQ(section.children.size(), 2u);
  EXPECT_EQ(section.children[0].id, "ok");
  const auto& inner = std::get<block::Section>(section.children[1].kind);
  ASSERT_EQ(inner.children.size(), 1u);
  EXPECT_EQ(inner.children[0].id, "deep");
  EXPECT_EQ(unknownOf(inner.children[0])->type, "toggle");
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_TRUE(p.lines[0].starts_with("[MoveBlock] Failed to decode blocks: block 0 child 1 child 0: invalid type")) << p.lines[0];
}

TEST(MoveBlockCodec, TextsThatAreNoArray) {
  struct Case {
    std::string text;
    size_t lines;
  };
  // "{}" and "null" are valid JSON but no arrays, and "[] x" has text after its array; each fails
  // as a whole. Only "[]" is an empty list without an error.
  for (const Case& c : {Case{"[]", 0}, Case{"{}", 1}, Case{"", 1}, Case{"[{\"type\":\"text\",\"content\":\"a\"}", 1},
                        Case{"[] x", 1}, Case{"null", 1}}) {
    Parsed p = parse(c.text);
    EXPECT_TRUE(p.blocks.empty()) << c.text;
    ASSERT_EQ(p.lines.size(), c.lines) << c.text;
    if (c.lines) {
      EXPECT_TRUE(p.lines[0].starts_with("[MoveBlock] Failed to decode blocks: ")) << p.lines[0];
    }
  }
}

TEST(MoveBlockCodec, NestingDeeperThanTheReaderAllowsIsOneLine) {
  std::string deep = "[";
  // Each section opens an object and an array, so 200 of them inside the outer array nest 401
  // levels deep. The whole text is refused, with no Unknown left at the depth reached.
  for (int i = 0; i < 200; ++i) deep += R"({"type":"section","label":"L","children":[)";
  for (int i = 0; i < 200; ++i) deep += "]}";
  deep += "]";
  Parsed p = parse(deep);
  EXPECT_TRUE(p.blocks.empty());
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_NE(p.lines[0].find("recursion limit exceeded"), std::string::npos) << p.lines[0];
}

TEST(MoveBlockCodec, IdsAreGeneratedAnewOnEachRead) {
  const char* text = R"([{"type":"text","content":"a"},{"id":"fixed","type":"text","content":"b"}])";
  Parsed first = parse(text), second = parse(text);
  EXPECT_NE(first.blocks[0].id, second.blocks[0].id);
  // Block equality includes the id, so the block with a generated one is compared by kind alone.
  EXPECT_EQ(first.blocks[0].kind, second.blocks[0].kind);
  EXPECT_EQ(first.blocks[1], second.blocks[1]);
}

TEST(MoveBlockKinds, OnlyTheSevenAnswerKindsAreInteractive) {
  // Holds views that outlive p, so the names must not be stored inside the parsed block.
  std::set<std::string_view> interactive;
  const json kinds = loadCases()["kinds"];
  for (const json& golden : kinds) {
    Parsed p = parse(json::array({golden}).dump());
    if (p.blocks[0].isInteractive()) interactive.insert(typeName(p.blocks[0].kind));
  }
  EXPECT_EQ(interactive, (std::set<std::string_view>{"choice", "multi_choice", "freeform", "numeric", "toggle", "ranking",
                                                       "confirmation"}));
  EXPECT_TRUE(isInteractive(block::Confirmation{"Sure?", {}, {}}));
  // The variant alternative decides, not the type text: an Unknown that calls itself "choice"
  // takes no answer.
  EXPECT_FALSE(isInteractive(block::Unknown{"choice", "[]"}));
  EXPECT_EQ(recognisedBlockKeys().size(), 57u);
}

}  // namespace
}  // namespace kivo
