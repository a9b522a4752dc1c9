// The facade's entry and analysis calls on the real core (one core per process, as ctest runs
// each test). Entries and edges are written through the core's MCP tools.
#include "Services/Glue/Core/Entries.h"
#include "Services/Glue/Core/Graph.h"
#include "graph_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using graph_core_test::GraphCore;
using Lines = std::vector<std::string>;

// With two notes and seven updates stored, a type filter has to be applied before the limit;
// cutting to the newest entries first would lose the notes.
TEST_F(GraphCore, EntryLimitsAndTheNewestOfTheAskedTypes) {
  ASSERT_EQ(statusCode(createNode({{"id", "a1"}, {"kind", "action"}, {"name", "A"}})), 0);
  // Each entry is about "a1", so that node is created first. The content is "c " plus the id,
  // which the read of "note0" below relies on.
  auto entry = [&](const std::string& id, const std::string& type) {
    tool("kivo_create", {{"entity_type", "entry"},
                         {"data", {{"id", id}, {"entry_type", type}, {"title", "T"}, {"content", "c " + id}, {"about", {"a1"}}}}});
  };
  // Two notes, then seven newer updates: the newest note lies behind more than 2n newer entries.
  entry("note0", "note");
  entry("note1", "note");
  for (int i = 0; i < 7; ++i) entry("update" + std::to_string(i), "update");

  struct Case {
    // No list means every type, while an empty list matches nothing: with limit 0 the first gives
    // 9 entries and the second 0.
    std::optional<std::vector<std::string>> types;
    // Zero and negative values mean no limit. 3'000'000'000 does not fit a signed 32-bit integer
    // and must still return all nine entries, not wrap to a negative number.
    int64_t limit;
    size_t count;
    std::string sentLimit;
  };
  const Case cases[] = {
      {std::nullopt, -1, 9, "0"},
      {std::nullopt, 0, 9, "0"},
      {std::nullopt, 3'000'000'000, 9, "2147483647"},
      {std::vector<std::string>{"note"}, 1, 1, "1"},
      {std::vector<std::string>{"note"}, 2, 2, "2"},
      {std::vector<std::string>{}, 0, 0, "0"},
      {std::vector<std::string>{"update", "note"}, 3, 3, "3"},
  };
  for (const Case& c : cases) {
    auto entries = getEntrySummaries(c.types, c.limit, "prefix");
    ASSERT_TRUE(entries.has_value()) << c.limit;
    EXPECT_EQ(entries->size(), c.count) << c.limit;
  }
  auto newestNote = getEntrySummaries(std::vector<std::string>{"note"}, 1, std::nullopt).value();
  ASSERT_EQ(newestNote.size(), 1u);
  // "note1" was written after "note0", so it must win although seven updates are newer still.
  EXPECT_EQ(newestNote[0].id, "note1");
  EXPECT_EQ(newestNote[0].entry_type, "note");
  EXPECT_EQ(take_lines(), Lines{});

  EXPECT_FALSE(getEntrySummaries(std::nullopt, 0, "middle").has_value());
  const Lines refused = take_lines();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0],
            "[GlueService] glue_get_entry_summaries failed: Invalid preview_mode 'middle'. Expected one of: three_slice, prefix");

  auto one = getEntry("note0");
  // Two layers: the outer one says whether the call worked, the inner one whether the entry
  // exists.
  ASSERT_TRUE(one.has_value() && one->has_value());
  EXPECT_EQ((*one)->content, "c note0");
  EXPECT_TRUE(deleteEntry("note0").has_value());
  // Reading a deleted entry is a success with no value and no line, whereas deleting it again
  // fails with one line.
  EXPECT_EQ(getEntry("note0").value(), std::nullopt);
  EXPECT_EQ(take_lines(), Lines{});
  EXPECT_FALSE(deleteEntry("note0").has_value());
  const Lines gone = take_lines();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(gone[0].starts_with("[GlueService] glue_delete_entry failed: glue_delete_entry failed: ")) << gone[0];
}

TEST_F(GraphCore, LeverageAndPageRank2) {
  for (const std::string id : {"a1", "a2", "a3"})
    ASSERT_EQ(statusCode(createNode({{"id", id}, {"kind", "action"}, {"name", id}})), 0);
  // Builds the chain a3 to a2 to a1, so the analysis has edges to work on.
  addEdge("a2", "a1", "needs");
  addEdge("a3", "a2", "needs");

  // Zero asks for no items here, unlike the entry limit, where zero means all.
  auto none = findLeverage(0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto items = findLeverage(50);
  ASSERT_TRUE(items.has_value());
  ASSERT_FALSE(items->empty());
  EXPECT_EQ(items->at(0).kind, "action");
  EXPECT_LE(findLeverage(1).value().size(), 1u);

  auto scores = getPageRank2Scores();
  ASSERT_TRUE(scores.has_value());
  // Only the presence of each node is checked, since the scores themselves are left open.
  for (const std::string id : {"a1", "a2", "a3"}) EXPECT_TRUE(scores->contains(id)) << id;
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
