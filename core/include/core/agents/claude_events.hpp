#pragma once
// Records carried by the JSON events of the Claude Code harness program ("stream-json" output):
// the token counts of an event and the message with its content blocks, with their strict readers.
//
// Every reader takes one JSON value (a parsed node). Object form: members in any order, unknown
// members skipped, a repeated field refused. Array form: the fields by position; for these two
// records a short array is never an error, the missing fields taking their defaults. Errors carry
// the reader's text and the position where reading stopped ("invalid value: integer `-1`, expected
// u64 at line 1 column 18"); a content block's error is the message's error, unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace kivo::agents::events {

template <class T>
using ReadResult = base::json::ReadResult<T>;

// One content block of a message: a JSON object tagged by its member "type" (text, tool_use,
// tool_result, thinking, ...). The block is kept whole, tag included, as compact JSON text, so that
// the event reader can take from it what each kind of block carries.
struct ClaudeContentBlock {
  std::string type;
  std::string json;
  bool operator==(const ClaudeContentBlock&) const = default;
};

// Token counts reported with an event; either may be absent.
struct ClaudeUsage {
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  bool operator==(const ClaudeUsage&) const = default;
};

// The message of an event: its content blocks in order (empty when "content" is absent).
struct ClaudeMessage {
  std::vector<ClaudeContentBlock> content;
  bool operator==(const ClaudeMessage&) const = default;
};

// ---- Readers of one value -------------------------------------------------------------------
// A block must be an object with a string "type" ("missing field `type`" otherwise); any other
// value fails with "invalid type: ..., expected internally tagged enum ClaudeContentBlock".
ReadResult<ClaudeContentBlock> read_claude_content_block(const base::json::Node& n);
ReadResult<ClaudeUsage> read_claude_usage(const base::json::Node& n);
ReadResult<ClaudeMessage> read_claude_message(const base::json::Node& n);

// One JSON text holding one value, read with `reader`; white space only may follow it.
template <class F>
auto read_record_text(std::string_view text, F&& reader) {
  return base::json::read_text(text, std::forward<F>(reader));
}

}  // namespace kivo::agents::events
