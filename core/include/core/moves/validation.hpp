#pragma once
// The validator of a move's blocks, run by the move tools before a move is stored or its blocks are
// replaced. It reads the blocks text once with base's strict reader (depth limit included), checks
// every block against its type's entry in the shared table of block types, checks `on_response`
// callbacks, section conditions and children, and tests content references against the content
// store. The first fault ends the check; it is returned as a value, never thrown.
//
// Messages name a field by its path inside the block (names joined by dots, element indexes in
// brackets) and a value's kind by one of null, boolean, number, string, array, object.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace kivo::moves::validation {

// The first fault in a move's blocks: the index of the top-level block that holds it.
struct BlockError {
  size_t index = 0;
  std::string message;

  // "Block {index}: {message}"
  std::string to_string() const;
  bool operator==(const BlockError&) const = default;
};

using BlockCheck = std::expected<void, BlockError>;

// Everything except the existence of content files.
BlockCheck validate_blocks(std::string_view blocks_json);
// The same, and every content reference must name an object in the content store under `data_dir`.
BlockCheck validate_blocks_with_data_dir(std::string_view blocks_json, const std::filesystem::path& data_dir);
// The shared body of the two: content references are tested only when a data directory is given.
BlockCheck validate_blocks_internal(std::string_view blocks_json, const std::optional<std::filesystem::path>& data_dir);

// One block at `index` (a top-level block, or a section's child with its position there).
BlockCheck validate_block(size_t index, const base::json::Node& block, const std::optional<std::filesystem::path>& data_dir);

// Field helpers for the block at `index`.
BlockCheck validate_string_array(size_t index, const base::json::Node& block, std::string_view field);
BlockCheck validate_required_number(size_t index, const base::json::Node& block, std::string_view field);
BlockCheck validate_optional_integer(size_t index, const base::json::Node& block, std::string_view field);
BlockCheck validate_events_array(size_t index, const base::json::Node& block);

// A callback object at `path` inside the block at `index`; `nested` is set for the elements of a
// composition (where another composition is refused).
BlockCheck validate_callback_object_at(size_t index, const base::json::Node& value, std::string_view path, bool nested);

// Appends the content references in `value` (string values at any depth beginning with
// "kivo://content/"), in document order.
void collect_content_refs(const base::json::Node& value, std::vector<std::string>& out);

// "null", "boolean", "number", "string", "array" or "object".
std::string_view kind_word(const base::json::Node& value);

}  // namespace kivo::moves::validation
