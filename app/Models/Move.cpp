/*
 * Converts the facade's move record into the application's Move. Move::from reads status, times,
 * answers and blocks through separate lenient helpers, so one bad part does not cost the rest of
 * the move.
 */
#include "Models/Move.h"

#include <algorithm>
#include <cctype>

namespace kivo {

namespace {

// A section is not interactive by its own kind, so its children are searched, recursively; an
// empty section gives false.
bool requiresAnswer(const MoveBlock& block) {
  if (const auto* section = std::get_if<block::Section>(&block.kind)) return std::ranges::any_of(section->children, requiresAnswer);
  return block.isInteractive();
}

}  // namespace

std::optional<MoveStatus> moveStatusFromRaw(std::string_view raw) {
  if (raw == "pending") return MoveStatus::pending;
  if (raw == "made") return MoveStatus::made;
  return std::nullopt;
}

std::string_view rawValue(MoveStatus status) { return status == MoveStatus::made ? "made" : "pending"; }

MoveStatus moveStatusFrom(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can give for non-ASCII bytes.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "Done" is made here, while moveStatusFromRaw, which matches exactly, gives nothing for it.
  return lower == "made" || lower == "done" ? MoveStatus::made : MoveStatus::pending;
}

base::SysTime moveClockNow() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

bool Move::isInteractive() const { return std::ranges::any_of(blocks, requiresAnswer); }

std::optional<base::SysTime> readMoveTime(std::string_view text) {
  auto parsed = base::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  // Keeps the instant alone; the offset the text was written with is dropped.
  return parsed->instant;
}

std::optional<std::map<std::string, std::string>> readMoveResponse(std::string_view text) {
  auto map = base::json::read_text(text, [](const base::json::Node& n) -> base::json::ReadResult<std::map<std::string, std::string>> {
    std::map<std::string, std::string> out;
    auto r = base::json::read_map(n, [&](const std::string& key, const base::json::Node& value) -> base::json::ReadResult<void> {
      auto text = base::json::read_string(value);
      if (!text) return std::unexpected(text.error());
      // The later value replaces an earlier one under the same key.
      out.insert_or_assign(key, std::move(*text));
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
  });
  if (!map) return std::nullopt;
  return std::move(*map);
}

Move Move::from(const GlueService::GlueMove& record) {
  // Taken once, so a record whose two times are both unreadable gets the same instant for each.
  const base::SysTime now = moveClockNow();
  Move move{.id = record.id,
            .agentId = record.agent_id,
            .title = record.title,
            .lede = record.lede,
            .context = record.context,
            .blocks = MoveBlock::parseBlocks(record.blocks),
            .status = moveStatusFrom(record.status),
            .createdAt = readMoveTime(record.created_at).value_or(now),
            .madeBy = record.made_by,
            .madeAt = std::nullopt,
            .response = std::nullopt,
            .revision = record.revision};
  // An absent time stays absent, but a present, unreadable one becomes `now`, so the move still
  // shows that a time was recorded.
  if (record.made_at) move.madeAt = readMoveTime(*record.made_at).value_or(now);
  // Unreadable answers end up the same as no answers.
  if (record.response) move.response = readMoveResponse(*record.response);
  return move;
}

}  // namespace kivo
