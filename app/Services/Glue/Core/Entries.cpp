/*
 * Turns the core's entry, leverage and score functions into typed results. Each function wraps one
 * C call in a lambda and hands it to a shared call shape, which runs it, owns the returned string,
 * decodes it and logs a failure. The shape chosen decides what NULL means: a failure for lists and
 * scores, possibly "not found" for a single entry.
 */
#include "Services/Glue/Core/Entries.h"

#include <algorithm>
#include <limits>

namespace kivo::GlueService {

namespace {

// The scores object as a record, so the one JSON call shape reads it.
struct ScoresRecord {
  PageRank2Scores scores;

  // The keys are node ids, not fixed field names, so the object is read as a map and each value
  // becomes one score.
  static base::json::ReadResult<ScoresRecord> read(const base::json::Node& n) {
    ScoresRecord r;
    auto done = base::json::read_map(n, [&](const std::string& id, const base::json::Node& value) -> base::json::ReadResult<void> {
      auto score = base::json::read_f64(value);
      if (!score) return std::unexpected(score.error());
      r.scores[id] = *score;  // a repeated id keeps its last score
      return {};
    });
    if (!done) return std::unexpected(done.error());
    return r;
  }
};

}  // namespace

Result<std::vector<GlueEntry>> getEntrySummaries(const std::optional<std::vector<std::string>>& entryTypes,
                                                 int64_t limit, const std::optional<std::string>& previewMode) {
  // Types that cannot be written ask for every type, as when none are given.
  std::optional<std::string> typesJson;
  if (entryTypes) {
    try {
      // dump() throws on text that is not UTF-8. An empty list becomes "[]", which stays distinct
      // from the NULL sent when no types are given.
      typesJson = nlohmann::json(*entryTypes).dump();
    } catch (const std::exception&) {
      typesJson.reset();
    }
  }
  // Clamped before narrowing: 4294967296 becomes 2147483647, where a bare cast would give 0 and so
  // list everything. -5 becomes 0.
  const auto bounded = static_cast<int32_t>(std::clamp<int64_t>(limit, 0, std::numeric_limits<int32_t>::max()));
  return jsonListCall<GlueEntry>("glue_get_entry_summaries", "entry summaries", [&] {
    return withOptionalCString(typesJson, [&](const char* types) {
      return withOptionalCString(previewMode, [&](const char* mode) { return glue_get_entry_summaries(types, bounded, mode); });
    });
  });
}

Result<std::optional<GlueEntry>> getEntry(const std::string& id) {
  return jsonLookupCall<GlueEntry>("glue_get_entry", "entry", [&] { return glue_get_entry(id.c_str()); });
}

Result<bool> deleteEntry(const std::string& id) {
  return statusCall("glue_delete_entry", Logging::Logged, [&] { return glue_delete_entry(id.c_str()); });
}

base::json::ReadResult<LeverageItem> LeverageItem::read(const base::json::Node& n) {
  LeverageItem r;
  auto done = fields::readFields(n, "LeverageItem", keys, r.tie());
  if (!done) return std::unexpected(done.error());
  return r;
}

Result<std::vector<LeverageItem>> findLeverage(uint32_t limit) {
  return jsonListCall<LeverageItem>("glue_find_leverage", "leverage items", [&] { return glue_find_leverage(limit); });
}

Result<PageRank2Scores> getPageRank2Scores() {
  auto record = jsonCall<ScoresRecord>("glue_get_pagerank2_scores", "PageRank2 scores",
                                       [] { return glue_get_pagerank2_scores(); });
  if (!record) return std::unexpected(std::move(record.error()));
  // Unwraps the record, so callers see just the map.
  return std::move(record->scores);
}

}  // namespace kivo::GlueService
