/*
 * Pins the identity and encoding rules of small value types through literal expected values. The
 * highlight cases fix which field supplies the id and when no field can. The callback cases build
 * a target by hand, put it in a text block and encode that block, reading it back where the
 * encoding succeeds.
 */
#include <gtest/gtest.h>

#include "Models/BlockValues.h"
#include "Models/MoveBlock.h"

namespace kivo {
namespace {

TEST(TextHighlight, IdentityRules) {
  TextHighlight both = TextHighlight::onLine(4);
  both.start = 1;
  both.end = 2;
  TextHighlight startOnly;
  startOnly.start = 1;
  struct Case {
    TextHighlight h;
    std::string id;
  };
  for (const Case& c : {Case{TextHighlight::matching("abcdefghijklmnopqrstuvwxyz"), "match-abcdefghijklmnopqrst"},
                        Case{TextHighlight::matching("\u00e9\u00e9\u00e9"), "match-\u00e9\u00e9\u00e9"},
                        Case{both, "line-4"}, Case{TextHighlight::range(1, 2, "bold"), "1-2"},
                        Case{TextHighlight::lines(2, 5), "lines-2"}})
    EXPECT_EQ(c.h.id(), c.id);
  // Characters, not bytes: 25 two-byte letters keep 20 of them.
  std::string accents;
  for (int i = 0; i < 25; ++i) accents += "\u00e9";
  // substr counts bytes, so 40 bytes are the 20 two-byte letters kept.
  EXPECT_EQ(TextHighlight::matching(accents).id(), "match-" + accents.substr(0, 40));
  TextHighlight endLineOnly;
  endLineOnly.endLine = 5;
  // A lone start or end line is not enough for an id. Each call then returns a new 36-character
  // one, so two calls on the same object differ.
  for (const TextHighlight& h : {endLineOnly, startOnly, TextHighlight{}}) {
    EXPECT_EQ(h.id().size(), 36u);
    EXPECT_NE(h.id(), h.id());
  }
}

TEST(TimelineEvent, IdentifiableIdIsTheIdElseTheTimestamp) {
  EXPECT_EQ((TimelineEvent{"e1", "t", "l", {}}).identifiableId(), "e1");
  EXPECT_EQ((TimelineEvent{{}, "t", "l", {}}).identifiableId(), "t");
}

TEST(BlockCallbackTarget, AConstructedTargetWritesItsOwnType) {
  // The payload's "shell" loses to the "cli" passed as the type.
  BlockCallbackTarget target("cli", {{"type", "shell"}, {"command", "ls"}});
  EXPECT_EQ(target.type, "cli");
  MoveBlock b{"b", BlockCallback{BlockCallbackMode::immediate, target}, block::Text{"c"}};
  auto e = b.encode();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["on_response"].dump(), R"({"mode":"immediate","callback":{"command":"ls","type":"cli"}})");
  // A decoded target keeps its payload, "type" included.
  auto back = MoveBlock::parseBlocks(nlohmann::ordered_json::array({*e}).dump());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], b);
  EXPECT_EQ(back[0].onResponse->callback.rawPayload.size(), 2u);
}

TEST(BlockCallbackTarget, AValueThatCannotBeWrittenFailsTheEncoding) {
  // JSON has no infinity, and nlohmann would dump it as null, so encode must report failure.
  BlockCallbackTarget target("http", {{"weight", AnyCodable(std::numeric_limits<double>::infinity())}});
  MoveBlock b{"b", BlockCallback{BlockCallbackMode::deferred, target}, block::Text{"c"}};
  EXPECT_FALSE(b.encode().has_value());
}

}  // namespace
}  // namespace kivo
