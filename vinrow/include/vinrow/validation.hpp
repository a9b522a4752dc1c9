#pragma once
// Checks of a move's blocks: the table of block types with the fields each requires, the graph
// library's own presence check (`validate_blocks`) and the walk that finds content references.
//
// A move's blocks are a JSON array of flat objects keyed by "type". The same table serves the
// workspace tools' stricter validator, which also tests the kinds of fields and the callbacks.
// Every text is read with base's strict reader and its depth limit, so no walk recurses without
// bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace vinrow::validation {

// How the tools' validator tests one field of a block (the graph library's check ignores these).
enum class FieldCheck : uint8_t {
  StringArray,           // an array of strings (the field is also required)
  OptionalStringArray,   // the same, when present
  RequiredNumber,        // a number
  OptionalNumber,        // a number, when present
  OptionalInteger,       // an integer in the signed or unsigned 64-bit range, when present
  OptionalIntegerArray,  // an array of such integers, when present
  OptionalBoolean,       // a boolean, when present
  StringTable,           // an array of arrays of strings
  Events,                // an array of objects with string "timestamp" and "label"
};

struct FieldRule {
  std::string_view field;
  FieldCheck check;
};

struct BlockType {
  std::string_view name;
  std::span<const std::string_view> required;  // in the order they are tested
  std::span<const FieldRule> checks;           // in the order they are tested
  // Whether the graph library's presence check knows the type (the tools' validator knows all).
  bool graph_checked = true;
};

// The 33 block types the application renders, in table order.
std::span<const BlockType> block_types();
// The entry of a type (matched exactly, case matters), or null.
const BlockType* find_block_type(std::string_view name);

// The value of an object's member (the last one when the key repeats, as maps keep it), or null
// when `object` is no object or has no such member.
const base::json::Node* member(const base::json::Node& object, std::string_view key);

// Parses a block array with the reader's depth limit: text that is no JSON, whose top value is no
// array, or that has characters after it fails with the reader's error.
base::json::ReadResult<base::json::Document> read_block_array(std::string_view blocks_json);

// The prefix that makes a string value a content reference.
inline constexpr std::string_view kContentPrefix = "kivo://content/";

// One finding of the presence check.
struct ValidationError {
  std::string message;
  std::optional<std::string> field;
  size_t block_index = 0;
  bool operator==(const ValidationError&) const = default;
};

struct BlockValidation {
  bool valid = true;
  std::vector<ValidationError> errors;  // in block order, and field order within a block
};

// Checks every block: an object, with a text "type", holding each field its type requires (presence
// only). Unknown types pass. Text that is no JSON array gives one "Invalid JSON: {}" finding.
BlockValidation validate_blocks(std::string_view blocks_json);

// Appends "Missing required field '{}'" when `block` has no member `field`.
void require_field(std::vector<ValidationError>& errors, size_t block_index, const base::json::Node& block,
                   std::string_view field);

// Every content reference of the blocks, in document order, duplicates kept; nothing for text that
// is no JSON array.
std::vector<std::string> extract_content_refs(std::string_view blocks_json);

// Appends the content references in `value`: string values (never member names) at any depth that
// begin with kContentPrefix, members in document order and elements by index. `skip`, when given,
// is a value inside `value` that is not walked (one whose references were already dealt with).
void extract_refs_from_value(const base::json::Node& value, std::vector<std::string>& out,
                             const base::json::Node* skip = nullptr);

}  // namespace vinrow::validation
