#pragma once
// Reading stored graph nodes into typed records. Readers never fail: a node they cannot read (a
// required property missing or not text, no label naming a kind) gives none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vinrow/records.hpp"
#include "zazazizid/storage/value.hpp"

namespace vinrow {

// The first label naming a kind decides; moves, activation nodes and unlabelled nodes give none.
std::optional<TypedNode> node_from_storage(const zazazizid::Node& node);

namespace category {
std::optional<Category> from_storage(const zazazizid::Node& node);
}
namespace entity {
std::optional<Entity> from_storage(const zazazizid::Node& node);
}
namespace event {
std::optional<Event> from_storage(const zazazizid::Node& node);
}
namespace condition {
std::optional<Condition> from_storage(const zazazizid::Node& node);
}
namespace concept_ {
std::optional<Concept> from_storage(const zazazizid::Node& node);
}

// An ENTRY node read as an entry; an unknown stored kind reads as note with a logged warning.
std::optional<Entry> entry_from_node(const zazazizid::Node& node);
// The stored kind text as a kind, falling back to note with a warning naming the entry.
EntryType parse_entry_type_with_fallback(std::string_view entry_id, std::string_view stored);

// The property's text when it holds non-empty text; none otherwise.
std::optional<std::string> optional_string_prop(const zazazizid::Node& node, std::string_view name);

// `base` followed by each name of `more` not already present, in order.
std::vector<std::string_view> merge_unique_fields(const std::vector<std::string_view>& base,
                                                  const std::vector<std::string_view>& more);

// The extra fields a node kind accepts beyond id, name and kind, in their order.
const std::vector<std::string_view>& node_extra_fields(NodeType kind);

}  // namespace vinrow
