#pragma once
// Moves in the life graph: MOVE nodes whose properties are all texts (agent_id may be null). The
// operations themselves are members of Graph (graph.hpp); this header reads a stored node back.
#include <optional>

#include "vinrow/records.hpp"
#include "zazazizid/storage/value.hpp"

namespace vinrow {

// A stored node with at least one property, whose id, title, lede, context, blocks and created_at
// are texts; agent_id, made_by, made_at and response are taken when they are texts, and status
// falls back to "pending". Labels are not looked at. Anything else gives none.
std::optional<Move> parse_move(const zazazizid::Value& value);

}  // namespace vinrow
