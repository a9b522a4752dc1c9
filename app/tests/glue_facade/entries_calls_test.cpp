// Entry records and calls, leverage findings and PageRank2 scores against scripted answers: what
// reaches the core, which answers read, the lines and failure values.
#include "Services/Glue/Core/Entries.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::answer;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;

TEST(EntryRecords, OptionalFieldsStayOutAndRequiredOnesFail) {
  // Only id, entry_type and content are required. The type is free text, so "anything" reads, and
  // unknown keys are ignored.
  auto bare = decodeRecord<GlueEntry>(R"({"id":"n","entry_type":"anything","content":"","extra":1})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, std::nullopt);
  EXPECT_EQ(bare->author, std::nullopt);
  EXPECT_EQ(bare->created_at, std::nullopt);
  // Absent fields are left out and not written as null.
  EXPECT_EQ(fields::encode(*bare), R"({"id":"n","entry_type":"anything","content":""})");
  // The times are plain text: one has fractions of a second and the other has none, and both must
  // come back unchanged.
  const GlueEntry full{"n", "T", "note", "c", "me", "2026-01-01T00:00:00.123Z", "2026-01-01T00:00:00Z"};
  EXPECT_EQ(decodeRecord<GlueEntry>(*fields::encode(full)), full);

  // An optional field may be missing, but if present it must have the right type: the number 3 as
  // title fails the whole entry.
  for (const char* json : {R"({"id":"n","entry_type":"note","content":null})", R"({"id":"n","entry_type":"note"})",
                           R"({"id":"n","content":"c"})", R"({"id":1,"entry_type":"note","content":"c"})",
                           R"({"id":"n","entry_type":"note","content":"c","title":3})"})
    EXPECT_FALSE(decodeRecord<GlueEntry>(json)) << json;
}

TEST(LeverageRecords, EveryKeyIsRequiredAndScoresAreFloatingPoint) {
  // The score arrives as the integer 1 and is held as a floating point number, so it is written
  // back as 1.0. The unlock count must be a whole number, and 1.5 is refused below.
  auto item = decodeRecord<LeverageItem>(
      R"({"kind":"entry","node_id":"n","transitive_unlocks":3,"directly_blocks":["a","b"],"score":1})");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->score, 1.0);
  EXPECT_EQ(item->directly_blocks, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fields::encode(*item), R"({"kind":"entry","node_id":"n","score":1.0,"transitive_unlocks":3,"directly_blocks":["a","b"]})");
  for (const char* json : {R"({"kind":"action","node_id":"n","transitive_unlocks":3,"score":1})",
                           R"({"kind":"action","node_id":"n","transitive_unlocks":3,"directly_blocks":null,"score":1})",
                           R"({"kind":"action","node_id":"n","transitive_unlocks":1.5,"directly_blocks":[],"score":1})",
                           R"({"kind":"action","node_id":"n","transitive_unlocks":1,"directly_blocks":[2],"score":1})",
                           R"({"kind":"action","node_id":"n","transitive_unlocks":1,"directly_blocks":[],"score":"1"})"})
    EXPECT_FALSE(decodeRecord<LeverageItem>(json)) << json;
}

class EntryCalls : public FacadeTest {};

TEST_F(EntryCalls, SummariesPassTypesLimitAndModeAsTheCoreReadsThem) {
  struct Case {
    std::optional<std::vector<std::string>> types;
    int64_t limit;
    std::optional<std::string> mode;
    Args sent;
  };
  // No types are sent as NULL, an empty list as "[]", so the core can tell them apart. The limit
  // is fitted into 0 to 2147483647: -1 becomes 0 and 3,000,000,000 becomes the upper end. Types
  // that are not valid UTF-8 are sent as NULL, so the call still goes out, without that filter.
  const Case cases[] = {
      {std::nullopt, -1, std::nullopt, {std::nullopt, "0", std::nullopt}},
      {std::vector<std::string>{}, 0, "prefix", {"[]", "0", "prefix"}},
      {std::vector<std::string>{"note", "a\"b"}, 3'000'000'000, "three_slice", {R"(["note","a\"b"])", "2147483647", "three_slice"}},
      {std::vector<std::string>{"\xc3"}, 5, std::nullopt, {std::nullopt, "5", std::nullopt}},
      {std::nullopt, std::numeric_limits<int64_t>::min(), std::nullopt, {std::nullopt, "0", std::nullopt}},
  };
  for (const Case& c : cases) {
    // Clears the recorded calls, so that the first one found below belongs to this case.
    glue_fake::reset();
    glue_fake::script("glue_get_entry_summaries", answer(R"([{"id":"n","entry_type":"note","content":"c"}])"));
    auto entries = getEntrySummaries(c.types, c.limit, c.mode);
    ASSERT_TRUE(entries.has_value()) << c.limit;
    EXPECT_EQ(entries->at(0).id, "n");
    EXPECT_EQ(glue_fake::calls_of("glue_get_entry_summaries").at(0).args, c.sent) << c.limit;
  }
  // Printed lines are held by the fixture and survive the resets, so this covers all the cases,
  // including the one whose types could not be encoded.
  EXPECT_EQ(take_lines(), Lines{});
}

// Two kinds of failure are mixed here: answers that do not decode, and NULL or a nonzero code with
// the core's error. The calls and the expected line starts below run in the same order, one line
// per call.
TEST_F(EntryCalls, FailuresGiveTheEmptyValueAndOneLine) {
  glue_fake::script("glue_get_entry_summaries", answer(R"([{"id":"n","entry_type":"note","content":null}])"));
  EXPECT_EQ(getEntrySummaries(std::nullopt, 0, std::nullopt).value_or(std::vector<GlueEntry>{}).size(), 0u);
  glue_fake::script("glue_get_entry_summaries",
                    answer(std::nullopt, 0, "Invalid preview_mode 'x'. Expected one of: three_slice, prefix"));
  EXPECT_FALSE(getEntrySummaries(std::nullopt, 0, "x").has_value());
  // An empty array is valid JSON but not an entry, so this is a decoding failure and not a missing
  // entry.
  glue_fake::script("glue_get_entry", answer("[]"));
  EXPECT_FALSE(getEntry("n").has_value());
  glue_fake::script("glue_delete_entry", answer(std::nullopt, 3, "glue_delete_entry failed: not found"));
  EXPECT_FALSE(deleteEntry("n").value_or(false));
  glue_fake::script("glue_find_leverage", answer(R"([{"kind":"action","node_id":"n","transitive_unlocks":0,"score":1}])"));
  EXPECT_TRUE(findLeverage(50).value_or(std::vector<LeverageItem>{}).empty());
  // One score that is not a number fails the whole map; the valid score of "a" is not returned by
  // itself.
  glue_fake::script("glue_get_pagerank2_scores", answer(R"({"a":0.5,"b":"high"})"));
  EXPECT_TRUE(getPageRank2Scores().value_or(PageRank2Scores{}).empty());
  glue_fake::script("glue_get_pagerank2_scores", answer(std::nullopt, 0, "glue_get_pagerank2_scores failed: graph"));
  EXPECT_FALSE(getPageRank2Scores().has_value());

  const Lines lines = take_lines();
  // Decoding lines are compared by their start, since the rest is the decoder's description of the
  // place. In the others "failed:" can appear twice, because the facade puts the function name
  // before a core text that already begins with it.
  const std::vector<std::string> starts = {
      "[GlueService] Failed to decode entry summaries: ",
      "[GlueService] glue_get_entry_summaries failed: Invalid preview_mode 'x'. Expected one of: three_slice, prefix",
      "[GlueService] Failed to decode entry: ",
      "[GlueService] glue_delete_entry failed: glue_delete_entry failed: not found",
      "[GlueService] Failed to decode leverage items: missing field `directly_blocks`",
      "[GlueService] Failed to decode PageRank2 scores: ",
      "[GlueService] glue_get_pagerank2_scores failed: glue_get_pagerank2_scores failed: graph",
  };
  // The loop indexes lines by the positions of starts, so the sizes must match first.
  ASSERT_EQ(lines.size(), starts.size());
  for (size_t i = 0; i < starts.size(); ++i) EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i];
}

TEST_F(EntryCalls, LeverageAndScoresReadWithoutALine) {
  glue_fake::script("glue_find_leverage", answer("[]"));
  EXPECT_TRUE(findLeverage(0).value().empty());
  EXPECT_EQ(glue_fake::calls_of("glue_find_leverage").at(0).args, Args{"0"});
  // Both items name the same node, and both must be returned: the list is not reduced to one item
  // per node.
  glue_fake::script("glue_find_leverage", answer(R"([{"kind":"action","node_id":"a","transitive_unlocks":2,"directly_blocks":["b"],"score":2.5},)"
                                                 R"({"kind":"action","node_id":"a","transitive_unlocks":0,"directly_blocks":[],"score":1e-5}])"));
  // The largest unsigned 32-bit value must arrive as 4294967295; passed through a signed 32-bit
  // type it would turn into -1.
  auto items = findLeverage(4'294'967'295u).value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].score, 1e-5);
  EXPECT_EQ(glue_fake::calls_of("glue_find_leverage").at(1).args, Args{"4294967295"});

  glue_fake::script("glue_get_pagerank2_scores", answer("{}"));
  EXPECT_TRUE(getPageRank2Scores().value().empty());
  // Scores may be whole numbers, in exponent form or negative, and all are read as floating point.
  glue_fake::script("glue_get_pagerank2_scores", answer(R"({"a":1,"b":1e-5,"c":-0.5})"));
  EXPECT_EQ(getPageRank2Scores().value(), (PageRank2Scores{{"a", 1.0}, {"b", 1e-5}, {"c", -0.5}}));
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
