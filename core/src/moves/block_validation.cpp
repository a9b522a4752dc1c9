/*
 * Checks a JSON array of blocks and stops at the first problem, which it returns as an error
 * holding a block index and a message. The text is parsed into a tree of nodes, and each block
 * then passes through a table of rules for its type, the extra rules for responses and sections,
 * and finally a lookup of its content references. Sections recurse: their children go through the
 * same block check before the section's own references are gathered. The reference lookup runs
 * only when a data directory is given, and that optional path is handed down unchanged to nested
 * blocks.
 */
#include <fmt/format.h>

#include "base/log.hpp"
#include "core/content/storage.hpp"
#include "core/moves/validation.hpp"
#include "vinrow/validation.hpp"

namespace kivo::moves::validation {

using base::json::Kind;
using base::json::Node;
using vinrow::validation::FieldCheck;
using vinrow::validation::member;

namespace {

// Yields the error side directly, so every check returning BlockCheck can write return fail(...).
// The index is that of the block being checked, while positions inside a field belong in the
// message.
std::unexpected<BlockError> fail(size_t index, std::string message) { return std::unexpected(BlockError{index, std::move(message)}); }

bool is_number(const Node& n) { return n.kind == Kind::PosInt || n.kind == Kind::NegInt || n.kind == Kind::Float; }
// Goes by the node's kind, not its value, so a Float node fails even if the number it holds is
// whole.
bool is_integer(const Node& n) { return n.kind == Kind::PosInt || n.kind == Kind::NegInt; }

// Takes the value itself rather than the block, which leaves the caller to decide whether a
// missing field is an error. An empty array passes. For a field tags holding ["a", 3] the message
// is: Field 'tags[1]' must be a string, got number.
BlockCheck check_string_array(size_t index, const Node& value, std::string_view field) {
  if (value.kind != Kind::Array) return fail(index, fmt::format("Field '{}' must be an array, got {}", field, kind_word(value)));
  for (size_t i = 0; i < value.items.size(); ++i) {
    const Node& item = value.items[i];
    if (item.kind != Kind::String) {
      return fail(index, fmt::format("Field '{}[{}]' must be a string, got {}", field, i, kind_word(item)));
    }
  }
  return {};
}

BlockCheck check_number_when_present(size_t index, const Node& block, std::string_view field) {
  const Node* v = member(block, field);
  if (v && !is_number(*v)) return fail(index, fmt::format("Field '{}' must be a number, got {}", field, kind_word(*v)));
  return {};
}

BlockCheck check_boolean_when_present(size_t index, const Node& block, std::string_view field) {
  const Node* v = member(block, field);
  if (v && v->kind != Kind::Bool) return fail(index, fmt::format("Field '{}' must be a boolean, got {}", field, kind_word(*v)));
  return {};
}

BlockCheck check_optional_integer_array(size_t index, const Node& block, std::string_view field) {
  const Node* v = member(block, field);
  if (!v) return {};
  if (v->kind != Kind::Array) {
    return fail(index, fmt::format("Field '{}' must be an array of integers, got {}", field, kind_word(*v)));
  }
  for (size_t i = 0; i < v->items.size(); ++i) {
    if (!is_integer(v->items[i])) {
      return fail(index, fmt::format("Field '{}[{}]' must be an integer, got {}", field, i, kind_word(v->items[i])));
    }
  }
  return {};
}

// Rows may differ in length and may be empty, since only the kinds of rows and cells are tested. A
// number in the second cell of the first row is reported as field[0][1].
BlockCheck check_string_table(size_t index, const Node& block, std::string_view field) {
  const Node* rows = member(block, field);
  if (!rows) return {};  // required fields are tested before type checks
  if (rows->kind != Kind::Array) return fail(index, fmt::format("Field '{}' must be an array, got {}", field, kind_word(*rows)));
  for (size_t i = 0; i < rows->items.size(); ++i) {
    const Node& row = rows->items[i];
    if (row.kind != Kind::Array) return fail(index, fmt::format("Field '{}[{}]' must be an array, got {}", field, i, kind_word(row)));
    for (size_t j = 0; j < row.items.size(); ++j) {
      if (row.items[j].kind != Kind::String) {
        return fail(index, fmt::format("Field '{}[{}][{}]' must be a string, got {}", field, i, j, kind_word(row.items[j])));
      }
    }
  }
  return {};
}

// Maps one table rule to its check. The optional variants accept a missing field, while the string
// array, required number and events checks report it themselves.
BlockCheck check_field(size_t index, const Node& block, const vinrow::validation::FieldRule& rule) {
  switch (rule.check) {
    case FieldCheck::StringArray: return validate_string_array(index, block, rule.field);
    case FieldCheck::OptionalStringArray: {
      const Node* v = member(block, rule.field);
      return v ? check_string_array(index, *v, rule.field) : BlockCheck{};
    }
    case FieldCheck::RequiredNumber: return validate_required_number(index, block, rule.field);
    case FieldCheck::OptionalNumber: return check_number_when_present(index, block, rule.field);
    case FieldCheck::OptionalInteger: return validate_optional_integer(index, block, rule.field);
    case FieldCheck::OptionalIntegerArray: return check_optional_integer_array(index, block, rule.field);
    case FieldCheck::OptionalBoolean: return check_boolean_when_present(index, block, rule.field);
    case FieldCheck::StringTable: return check_string_table(index, block, rule.field);
    // The events check reads the fixed field name "events", so rule.field plays no part here.
    case FieldCheck::Events: return validate_events_array(index, block);
  }
  // Reached only if the value matches no listed enumerator; such a rule passes.
  return {};
}

BlockCheck check_on_response(size_t index, const Node& on_response) {
  if (on_response.kind != Kind::Object) {
    return fail(index, fmt::format("Field 'on_response' must be an object, got {}", kind_word(on_response)));
  }
  const Node* mode = member(on_response, "mode");
  if (!mode || mode->kind != Kind::String) return fail(index, "Field 'on_response.mode' is required and must be a string");
  if (mode->text != "immediate" && mode->text != "deferred") {
    return fail(index, fmt::format("Field 'on_response.mode' must be one of: immediate, deferred (got '{}')", mode->text));
  }
  const Node* callback = member(on_response, "callback");
  if (!callback) return fail(index, "Field 'on_response.callback' is required");
  // The dotted path is passed along with the outer block's index, so the shared callback check is
  // told where in the block the object sits.
  return validate_callback_object_at(index, *callback, "on_response.callback", false);
}

// Tests the condition's shape only: block_id is not looked up among the other blocks. The operator
// must match one of four names exactly, including case.
BlockCheck check_condition(size_t index, const Node& condition) {
  if (condition.kind != Kind::Object) {
    return fail(index, fmt::format("Field 'condition' must be an object, got {}", kind_word(condition)));
  }
  const Node* block_id = member(condition, "block_id");
  if (!block_id || block_id->kind != Kind::String) return fail(index, "Field 'condition.block_id' is required and must be a string");
  if (block_id->text.empty()) return fail(index, "Field 'condition.block_id' must not be empty");
  const Node* op = member(condition, "operator");
  if (!op || op->kind != Kind::String) return fail(index, "Field 'condition.operator' is required and must be a string");
  if (op->text != "eq" && op->text != "neq" && op->text != "contains" && op->text != "not_contains") {
    return fail(index, fmt::format("Field 'condition.operator' must be one of: eq, neq, contains, not_contains (got '{}')", op->text));
  }
  // Unlike block_id, the compared value may be an empty string.
  const Node* value = member(condition, "value");
  if (!value || value->kind != Kind::String) return fail(index, "Field 'condition.value' is required and must be a string");
  return {};
}

// The section's own rules; on success `children` is the array whose blocks were all validated.
BlockCheck check_section(size_t index, const Node& block, const std::optional<std::filesystem::path>& data_dir,
                         const Node*& children) {
  // Both flags are optional and are tested independently of each other.
  if (auto r = check_boolean_when_present(index, block, "collapsible"); !r) return r;
  if (auto r = check_boolean_when_present(index, block, "collapsed"); !r) return r;
  if (const Node* condition = member(block, "condition")) {
    if (auto r = check_condition(index, *condition); !r) return r;
  }
  // Points into the block's own tree, so it stays valid only while the parsed document lives. It
  // is set before the children are checked, so the caller may rely on it only after success.
  children = member(block, "children");
  if (!children || children->kind != Kind::Array) {
    // A missing field has no node to describe, so it is worded as null.
    return fail(index, fmt::format("Field 'children' must be an array, got {}", children ? kind_word(*children) : "null"));
  }
  for (size_t j = 0; j < children->items.size(); ++j) {
    // The child is checked under its position within the section, and the same data_dir makes its
    // references be looked up too.
    auto r = validate_block(j, children->items[j], data_dir);
    // Rewraps the child's error under the section's index, keeping only its message and putting
    // the child position in the text. A failure in child 0 of block 2 prints as "Block 2: section
    // block 2 child 0: ...", and deeper sections add one such prefix per level.
    if (!r) return fail(index, fmt::format("section block {} child {}: {}", index, j, r.error().message));
  }
  return {};
}

}  // namespace

std::string BlockError::to_string() const { return fmt::format("Block {}: {}", index, message); }

// Folds the three numeric kinds into one word for messages. An integer check that meets a Float
// therefore says "must be an integer, got number".
std::string_view kind_word(const Node& value) {
  switch (value.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::PosInt:
    case Kind::NegInt:
    case Kind::Float: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "null";
}

// Names no subtree to leave out, unlike the call in validate_block, which skips a section's
// children.
void collect_content_refs(const Node& value, std::vector<std::string>& out) { vinrow::validation::extract_refs_from_value(value, out); }

// Separates a missing field from one of the wrong kind, then shares the element checks with the
// optional variant.
BlockCheck validate_string_array(size_t index, const Node& block, std::string_view field) {
  const Node* v = member(block, field);
  if (!v) return fail(index, fmt::format("Field '{}' is required", field));
  return check_string_array(index, *v, field);
}

BlockCheck validate_required_number(size_t index, const Node& block, std::string_view field) {
  const Node* v = member(block, field);
  if (!v) return fail(index, fmt::format("Field '{}' is required", field));
  if (!is_number(*v)) return fail(index, fmt::format("Field '{}' must be a number, got {}", field, kind_word(*v)));
  return {};
}

BlockCheck validate_optional_integer(size_t index, const Node& block, std::string_view field) {
  const Node* v = member(block, field);
  if (!v || is_integer(*v)) return {};
  return fail(index, fmt::format("Field '{}' must be an integer, got {}", field, kind_word(*v)));
}

// Each event needs string timestamp and label fields. Their text is not parsed, so empty strings
// pass, as does an empty events array, and other fields in an event are ignored.
BlockCheck validate_events_array(size_t index, const Node& block) {
  const Node* events = member(block, "events");
  if (!events) return fail(index, "Field 'events' is required");
  if (events->kind != Kind::Array) return fail(index, fmt::format("Field 'events' must be an array, got {}", kind_word(*events)));
  for (size_t i = 0; i < events->items.size(); ++i) {
    const Node& event = events->items[i];
    if (event.kind != Kind::Object) return fail(index, fmt::format("Field 'events[{}]' must be an object, got {}", i, kind_word(event)));
    const Node* timestamp = member(event, "timestamp");
    if (!timestamp || timestamp->kind != Kind::String) {
      return fail(index, fmt::format("Field 'events[{}].timestamp' is required and must be a string", i));
    }
    const Node* label = member(event, "label");
    if (!label || label->kind != Kind::String) return fail(index, fmt::format("Field 'events[{}].label' is required and must be a string", i));
  }
  return {};
}

// Runs in a fixed order: type, required fields, field rules, on_response, section rules, then
// content references. The storage lookups come last, so a malformed block is rejected before its
// own references are looked up.
BlockCheck validate_block(size_t index, const Node& block, const std::optional<std::filesystem::path>& data_dir) {
  const Node* type = member(block, "type");
  if (!type || type->kind != Kind::String) return fail(index, "Missing required field: type");

  const vinrow::validation::BlockType* known = vinrow::validation::find_block_type(type->text);
  if (known) {
    // Must run before the field rules, because several of them treat a missing field as success. A
    // string table rule, for example, passes when its field is absent, so only this loop reports
    // the gap.
    for (std::string_view field : known->required) {
      if (!member(block, field)) {
        return fail(index, fmt::format("Block type '{}' requires field '{}' which is missing", type->text, field));
      }
    }
    for (const auto& rule : known->checks) {
      if (auto r = check_field(index, block, rule); !r) return r;
    }
  } else {
    // An unknown type is not an error. It skips the table rules but still goes through the
    // on_response and reference checks below.
    base::log::warn("moves", "Unknown block type '{}' at index {}", type->text, index);
  }

  if (const Node* on_response = member(block, "on_response")) {
    if (auto r = check_on_response(index, *on_response); !r) return r;
  }

  // Stays null for anything but a section, in which case no subtree is left out when references
  // are collected.
  const Node* children = nullptr;
  if (type->text == "section") {
    if (auto r = check_section(index, block, data_dir, children); !r) return r;
  }

  if (data_dir) {
    // A section's children were tested as blocks of their own, references included.
    std::vector<std::string> refs;
    // Passing children leaves that array out of the walk, so references elsewhere in the section,
    // outside children, are still collected. Without it, every nesting level would look up the
    // same references again.
    vinrow::validation::extract_refs_from_value(block, refs, children);
    for (const std::string& ref : refs) {
      if (!content::storage::exists(*data_dir, ref)) return fail(index, fmt::format("Content reference '{}' not found", ref));
    }
  }
  return {};
}

// Shared by both public entry points. An empty array passes, and the first failing block ends the
// run, so later blocks are not examined.
BlockCheck validate_blocks_internal(std::string_view blocks_json, const std::optional<std::filesystem::path>& data_dir) {
  auto doc = vinrow::validation::read_block_array(blocks_json);
  // A parse failure belongs to no block, so it is reported under index 0 and prints as "Block 0:
  // Invalid blocks JSON: ...".
  if (!doc) return fail(0, "Invalid blocks JSON: " + doc.error().to_string());
  // Refers into doc, which must outlive the loop because the checks hold pointers to its nodes.
  const auto& blocks = doc->root.items;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (auto r = validate_block(i, blocks[i], data_dir); !r) return r;
  }
  return {};
}

// With no data directory, structure is checked but content references are not looked up.
BlockCheck validate_blocks(std::string_view blocks_json) { return validate_blocks_internal(blocks_json, std::nullopt); }

BlockCheck validate_blocks_with_data_dir(std::string_view blocks_json, const std::filesystem::path& data_dir) {
  return validate_blocks_internal(blocks_json, data_dir);
}

}  // namespace kivo::moves::validation
