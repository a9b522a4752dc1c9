#pragma once
// Entries: the dated notes of the life graph (updates, notes, issues, decisions, references,
// takeaways, metrics), kept apart from the six node kinds. Time stamps stay the text the core sent.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Glue/Core/RecordFields.h"

namespace kivo::GlueService {

// The fields of an entry. Two records share them: `GlueEntry`, what the entry calls return, and
// `Entry`, the element of GraphData; the Tag keeps them distinct types.
template <int Tag>
struct EntryRecord {
  std::string id;
  std::optional<std::string> title;
  std::string entry_type;  // any text; the core uses seven names
  std::string content;     // in a summary: shortened by the preview mode
  std::optional<std::string> author;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  static constexpr std::array<std::string_view, 7> keys{"id",     "title",      "entry_type", "content",
                                                        "author", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, title, entry_type, content, author, created_at, updated_at)

  static base::json::ReadResult<EntryRecord> read(const base::json::Node& n) {
    EntryRecord r;
    auto done = fields::readFields(n, "Entry", keys, r.tie());
    if (!done) return std::unexpected(done.error());
    return r;
  }
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const EntryRecord&) const = default;
};
using GlueEntry = EntryRecord<0>;
using Entry = EntryRecord<1>;

}  // namespace kivo::GlueService
