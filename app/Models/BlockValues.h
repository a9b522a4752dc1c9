#pragma once
// The small values that blocks of a move carry: the callback a block reports an answer to, the
// condition that shows a section, the highlights of snippets and excerpts, the events of a
// timeline, and two closed scales. All are plain values; their JSON forms are read and written by
// the block codec (MoveBlock.h).
#include <cstdint>
#include <optional>
#include <string>

#include "Services/Glue/Core/AnyCodable.h"

namespace kivo {

// A new random UUID as canonical upper-case hyphenated text (36 characters).
std::string newUpperUuid();

enum class BlockCallbackMode { immediate, deferred };

// Any JSON object whose "type" is a text; the whole object, "type" included, is kept in
// `rawPayload` so that it is written back as it came.
struct BlockCallbackTarget {
  std::string type;
  AnyCodable::Object rawPayload;

  BlockCallbackTarget() = default;
  // The payload's "type" is set to `type`, so a constructed target writes its own type.
  explicit BlockCallbackTarget(std::string type, AnyCodable::Object rawPayload = {});

  bool operator==(const BlockCallbackTarget&) const = default;
};

// The error text of a callback object without a text "type".
inline constexpr const char* kCallbackTargetTypeMissing = "Callback target is missing required string field 'type'";

struct BlockCallback {
  BlockCallbackMode mode = BlockCallbackMode::deferred;
  BlockCallbackTarget callback;

  bool operator==(const BlockCallback&) const = default;
  template <class Self, class V>
  static void fields(Self& s, V& v) {
    v("mode", s.mode);
    v("callback", s.callback);
  }
};

struct BlockCondition {
  std::string blockId;
  std::string op;
  std::string value;

  bool operator==(const BlockCondition&) const = default;
  template <class Self, class V>
  static void fields(Self& s, V& v) {
    v("block_id", s.blockId);
    v("operator", s.op);
    v("value", s.value);
  }
};

struct TextHighlight {
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  std::optional<std::string> match;
  std::optional<int64_t> line;
  std::optional<int64_t> startLine;
  std::optional<int64_t> endLine;
  std::optional<std::string> style;

  static TextHighlight range(int64_t start, int64_t end, std::optional<std::string> style = {});
  static TextHighlight onLine(int64_t line, std::optional<std::string> style = {});
  static TextHighlight lines(int64_t startLine, int64_t endLine, std::optional<std::string> style = {});
  static TextHighlight matching(std::string match, std::optional<std::string> style = {});

  // "match-<first 20 characters>", "line-<n>", "<start>-<end>", "lines-<start line>", or a new
  // random UUID for a highlight none of these fit.
  std::string id() const;

  bool operator==(const TextHighlight&) const = default;
  template <class Self, class V>
  static void fields(Self& s, V& v) {  // the written order
    v("start", s.start);
    v("end", s.end);
    v("match", s.match);
    v("line", s.line);
    v("style", s.style);
    v("start_line", s.startLine);
    v("end_line", s.endLine);
  }
};

struct TimelineEvent {
  std::optional<std::string> id;
  std::string timestamp;  // as written; never parsed here
  std::string label;
  std::optional<std::string> description;

  // The id when present, else the timestamp.
  const std::string& identifiableId() const { return id ? *id : timestamp; }

  bool operator==(const TimelineEvent&) const = default;
  template <class Self, class V>
  static void fields(Self& s, V& v) {
    v("id", s.id);
    v("timestamp", s.timestamp);
    v("label", s.label);
    v("description", s.description);
  }
};

enum class AlertSeverity { info, warning, error, critical };
enum class UrgencyLevel { low, medium, high, critical };

}  // namespace kivo
