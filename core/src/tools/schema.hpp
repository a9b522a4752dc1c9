#pragma once
// Building blocks of the workspace tools' definitions. Every JSON object keeps its members in the
// order they are added here, which is the order clients see.
#include <array>
#include <initializer_list>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/toolbox.hpp"

namespace kivo::tools::schema {

// {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}
Json annotations(bool read_only, bool destructive, bool idempotent, bool open_world);

// A property: "type", then "enum" and "description" when given.
Json property(std::string_view type, std::optional<std::string_view> description = std::nullopt,
              std::span<const std::string_view> enumeration = {});

// {"type": "object", "properties": ..., "required": [...]}
Json object(Json properties, std::initializer_list<std::string_view> required);

// Lines joined by line feeds, with one after the last.
std::string lines(std::initializer_list<std::string_view> text);

// The entity types, in enumeration order, and the entry types.
inline constexpr std::array<std::string_view, 7> kEntityTypes = {"category", "action",  "entity", "event",
                                                                  "condition", "concept", "entry"};
inline constexpr std::array<std::string_view, 7> kEntryTypes = {"update", "note", "issue", "decision", "reference", "takeaway", "metric"};
inline constexpr std::array<std::string_view, 7> kEdgeLabels = {"has", "about", "needs", "makes", "for", "impacts", "dynamic"};

}  // namespace kivo::tools::schema
