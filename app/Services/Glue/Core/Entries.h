#pragma once
// Entries of the life graph (listing, reading, deleting) and the graph's two analyses: leverage
// findings and PageRank2 scores. The core does all the work; these calls fetch and read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/EntryRecords.h"

namespace kivo::GlueService {

// The newest entries of the given types (none: every type; an empty list: none), newest first,
// contents shortened by previewMode ("three_slice", also when none, or "prefix"). limit 0 or below
// lists all; above 2,147,483,647 it is that. Lines: "glue_get_entry_summaries failed: <error>",
// "Failed to decode entry summaries: <why>".
Result<std::vector<GlueEntry>> getEntrySummaries(const std::optional<std::vector<std::string>>& entryTypes,
                                                 int64_t limit, const std::optional<std::string>& previewMode);
// One entry with its whole content; an empty optional when the graph holds none (no line). Lines:
// "glue_get_entry failed: <error>", "Failed to decode entry: <why>".
Result<std::optional<GlueEntry>> getEntry(const std::string& id);
// Deletes one entry: "glue_delete_entry failed: <error>".
Result<bool> deleteEntry(const std::string& id);

// One leverage finding: how much finishing a node would unlock.
struct LeverageItem {
  std::string kind;  // the node's kind name ("entry" too)
  std::string node_id;
  double score = 0;
  int64_t transitive_unlocks = 0;
  std::vector<std::string> directly_blocks;

  static constexpr std::array<std::string_view, 5> keys{"kind", "node_id", "score", "transitive_unlocks",
                                                        "directly_blocks"};
  KIVO_RECORD_FIELDS(kind, node_id, score, transitive_unlocks, directly_blocks)
  static base::json::ReadResult<LeverageItem> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const LeverageItem&) const = default;
};

// Node id to PageRank2 score.
using PageRank2Scores = std::map<std::string, double>;

// The first `limit` leverage findings in the core's ranking order (0: none). Lines:
// "glue_find_leverage failed: <error>", "Failed to decode leverage items: <why>".
Result<std::vector<LeverageItem>> findLeverage(uint32_t limit);
// Every node's PageRank2 score; one score that is not a number fails the whole map. Lines:
// "glue_get_pagerank2_scores failed: <error>", "Failed to decode PageRank2 scores: <why>".
Result<PageRank2Scores> getPageRank2Scores();

}  // namespace kivo::GlueService
