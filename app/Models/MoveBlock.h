#pragma once
// The blocks of a move: one flat JSON object per block, whose "type" picks the kind and which of
// the shared keys are read. `MoveBlockKind` is a variant of one struct per kind; each struct lists
// its keys once (`fields`), and that one list drives both reading and writing. The application's
// names are lower camel case, the core's keys snake case; this codec is the only place that maps
// between them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <base/json_reader.hpp>
#include <nlohmann/json.hpp>

#include "Models/BlockValues.h"

namespace kivo {

struct MoveBlock;

namespace block {

// Each kind: its type name and its keys in the order they are read and written.
#define KIVO_BLOCK_KIND(Name, typeName) \
  static constexpr std::string_view type = typeName; \
  bool operator==(const Name&) const = default;

struct Text {
  std::string content;
  KIVO_BLOCK_KIND(Text, "text")
  template <class S, class V> static void fields(S& s, V& v) { v("content", s.content); }
};
struct Image {
  std::string ref;
  std::optional<std::string> caption, alt;
  KIVO_BLOCK_KIND(Image, "image")
  template <class S, class V> static void fields(S& s, V& v) { v("ref", s.ref); v("caption", s.caption); v("alt", s.alt); }
};
struct Video {
  std::string ref;
  std::optional<std::string> caption;
  KIVO_BLOCK_KIND(Video, "video")
  template <class S, class V> static void fields(S& s, V& v) { v("ref", s.ref); v("caption", s.caption); }
};
struct Audio {
  std::string ref;
  std::optional<std::string> caption;
  KIVO_BLOCK_KIND(Audio, "audio")
  template <class S, class V> static void fields(S& s, V& v) { v("ref", s.ref); v("caption", s.caption); }
};
struct Code {
  std::string content;
  std::optional<std::string> language;
  KIVO_BLOCK_KIND(Code, "code")
  template <class S, class V> static void fields(S& s, V& v) { v("content", s.content); v("language", s.language); }
};
struct File {
  std::string ref, filename;
  KIVO_BLOCK_KIND(File, "file")
  template <class S, class V> static void fields(S& s, V& v) { v("ref", s.ref); v("filename", s.filename); }
};
struct Data {
  std::vector<std::vector<std::string>> rows;
  std::optional<std::vector<std::string>> headers;
  KIVO_BLOCK_KIND(Data, "data")
  template <class S, class V> static void fields(S& s, V& v) { v("rows", s.rows); v("headers", s.headers); }
};
struct Terminal {
  std::string content;
  KIVO_BLOCK_KIND(Terminal, "terminal")
  template <class S, class V> static void fields(S& s, V& v) { v("content", s.content); }
};
struct Choice {
  std::string question;
  std::vector<std::string> options;
  std::optional<int64_t> defaultOption;  // an index into options, not checked against them
  KIVO_BLOCK_KIND(Choice, "choice")
  template <class S, class V> static void fields(S& s, V& v) {
    v("question", s.question); v("options", s.options); v("default_option", s.defaultOption);
  }
};
struct MultiChoice {
  std::string question;
  std::vector<std::string> options;
  std::optional<std::vector<int64_t>> defaultOptions;
  KIVO_BLOCK_KIND(MultiChoice, "multi_choice")
  template <class S, class V> static void fields(S& s, V& v) {
    v("question", s.question); v("options", s.options); v("default_options", s.defaultOptions);
  }
};
struct Freeform {
  std::string question;
  std::optional<std::string> placeholder;
  KIVO_BLOCK_KIND(Freeform, "freeform")
  template <class S, class V> static void fields(S& s, V& v) { v("question", s.question); v("placeholder", s.placeholder); }
};
struct Numeric {
  std::string question;
  std::optional<double> min, max, step;
  KIVO_BLOCK_KIND(Numeric, "numeric")
  template <class S, class V> static void fields(S& s, V& v) {
    v("question", s.question); v("min", s.min); v("max", s.max); v("step", s.step);
  }
};
struct Toggle {
  std::string question;
  std::optional<bool> defaultValue;
  KIVO_BLOCK_KIND(Toggle, "toggle")
  template <class S, class V> static void fields(S& s, V& v) { v("question", s.question); v("default_value", s.defaultValue); }
};
struct Ranking {
  std::string question;
  std::vector<std::string> items;
  KIVO_BLOCK_KIND(Ranking, "ranking")
  template <class S, class V> static void fields(S& s, V& v) { v("question", s.question); v("items", s.items); }
};
struct Confirmation {
  std::string message;
  std::optional<std::string> confirmLabel, cancelLabel;
  KIVO_BLOCK_KIND(Confirmation, "confirmation")
  template <class S, class V> static void fields(S& s, V& v) {
    v("message", s.message); v("confirm_label", s.confirmLabel); v("cancel_label", s.cancelLabel);
  }
};
struct Url {
  std::string href;
  std::optional<std::string> label, description;
  KIVO_BLOCK_KIND(Url, "url")
  template <class S, class V> static void fields(S& s, V& v) { v("href", s.href); v("label", s.label); v("description", s.description); }
};
struct FilePath {
  std::string path;
  std::optional<bool> exists;
  KIVO_BLOCK_KIND(FilePath, "file_path")
  template <class S, class V> static void fields(S& s, V& v) { v("path", s.path); v("exists", s.exists); }
};
struct GraphNode {
  std::string nodeType, nodeId;
  KIVO_BLOCK_KIND(GraphNode, "graph_node")
  template <class S, class V> static void fields(S& s, V& v) { v("node_type", s.nodeType); v("node_id", s.nodeId); }
};
struct Location {
  double lat = 0, lng = 0;
  std::optional<std::string> label;
  KIVO_BLOCK_KIND(Location, "location")
  template <class S, class V> static void fields(S& s, V& v) { v("lat", s.lat); v("lng", s.lng); v("label", s.label); }
};
struct Datetime {
  std::string iso;
  std::optional<std::string> label;
  KIVO_BLOCK_KIND(Datetime, "datetime")
  template <class S, class V> static void fields(S& s, V& v) { v("iso", s.iso); v("label", s.label); }
};
struct Person {
  std::string name;
  std::optional<std::string> role, avatar;
  KIVO_BLOCK_KIND(Person, "person")
  template <class S, class V> static void fields(S& s, V& v) { v("name", s.name); v("role", s.role); v("avatar", s.avatar); }
};
struct Snippet {
  std::string path, content;
  std::optional<int64_t> startLine, endLine;
  std::optional<std::string> language;
  std::optional<std::vector<TextHighlight>> highlights;
  KIVO_BLOCK_KIND(Snippet, "snippet")
  template <class S, class V> static void fields(S& s, V& v) {
    v("path", s.path); v("content", s.content); v("start_line", s.startLine); v("end_line", s.endLine);
    v("language", s.language); v("highlights", s.highlights);
  }
};
struct Excerpt {
  std::string content, source;
  std::optional<std::string> sourceUrl;
  std::optional<std::vector<TextHighlight>> highlights;
  KIVO_BLOCK_KIND(Excerpt, "excerpt")
  template <class S, class V> static void fields(S& s, V& v) {
    v("content", s.content); v("source", s.source); v("source_url", s.sourceUrl); v("highlights", s.highlights);
  }
};
struct Diff {
  std::string before, after;
  std::optional<std::string> filename, language;
  KIVO_BLOCK_KIND(Diff, "diff")
  template <class S, class V> static void fields(S& s, V& v) {
    v("before", s.before); v("after", s.after); v("filename", s.filename); v("language", s.language);
  }
};
struct BeforeAfter {
  std::string before, after;
  std::optional<std::string> label;
  KIVO_BLOCK_KIND(BeforeAfter, "before_after")
  template <class S, class V> static void fields(S& s, V& v) { v("before", s.before); v("after", s.after); v("label", s.label); }
};
struct SideBySide {
  std::string left, right;
  std::optional<std::string> leftLabel, rightLabel;
  KIVO_BLOCK_KIND(SideBySide, "side_by_side")
  template <class S, class V> static void fields(S& s, V& v) {
    v("left", s.left); v("right", s.right); v("left_label", s.leftLabel); v("right_label", s.rightLabel);
  }
};
struct Timeline {
  std::vector<TimelineEvent> events;
  KIVO_BLOCK_KIND(Timeline, "timeline")
  template <class S, class V> static void fields(S& s, V& v) { v("events", s.events); }
};
struct Warning {
  std::string message;
  KIVO_BLOCK_KIND(Warning, "warning")
  template <class S, class V> static void fields(S& s, V& v) { v("message", s.message); }
};
struct Alert {
  std::string message;
  std::optional<AlertSeverity> severity;
  KIVO_BLOCK_KIND(Alert, "alert")
  template <class S, class V> static void fields(S& s, V& v) { v("message", s.message); v("severity", s.severity); }
};
struct Progress {
  double value = 0;
  std::optional<double> max;
  std::optional<std::string> label;
  KIVO_BLOCK_KIND(Progress, "progress")
  template <class S, class V> static void fields(S& s, V& v) { v("value", s.value); v("max", s.max); v("label", s.label); }
};
struct Urgency {
  UrgencyLevel level = UrgencyLevel::low;
  std::optional<std::string> message;
  KIVO_BLOCK_KIND(Urgency, "urgency")
  template <class S, class V> static void fields(S& s, V& v) { v("level", s.level); v("message", s.message); }
};
struct Expiration {
  std::string expiresAt;
  std::optional<std::string> message;
  KIVO_BLOCK_KIND(Expiration, "expiration")
  template <class S, class V> static void fields(S& s, V& v) { v("expires_at", s.expiresAt); v("message", s.message); }
};
// Groups blocks; its children are full blocks, nested to the JSON reader's depth limit. The two
// flags read as false when absent and are always written.
struct Section {
  std::string label;
  std::vector<MoveBlock> children;
  bool collapsible = false;
  bool collapsed = false;
  std::optional<BlockCondition> condition;
  KIVO_BLOCK_KIND(Section, "section")
  template <class S, class V> static void fields(S& s, V& v) {
    v("label", s.label); v("children", s.children); v.flag("collapsible", s.collapsible); v.flag("collapsed", s.collapsed);
    v("condition", s.condition);
  }
};
// A block whose type the application does not know, or that did not read: its "type" text and a
// JSON array text naming the recognised keys the object had.
struct Unknown {
  std::string type;
  std::string rawJSON;
  bool operator==(const Unknown&) const = default;
};

#undef KIVO_BLOCK_KIND

}  // namespace block

// The kinds in their fixed order; the seven that ask for an answer stand together (choice to
// confirmation).
using MoveBlockKind = std::variant<block::Text, block::Image, block::Video, block::Audio, block::Code, block::File,
                                   block::Data, block::Terminal, block::Choice, block::MultiChoice, block::Freeform,
                                   block::Numeric, block::Toggle, block::Ranking, block::Confirmation, block::Url,
                                   block::FilePath, block::GraphNode, block::Location, block::Datetime, block::Person,
                                   block::Snippet, block::Excerpt, block::Diff, block::BeforeAfter, block::SideBySide,
                                   block::Timeline, block::Warning, block::Alert, block::Progress, block::Urgency,
                                   block::Expiration, block::Section, block::Unknown>;

// True for the seven answer kinds, by the kind alone (a section is not, whatever its children).
bool isInteractive(const MoveBlockKind& kind);
// The core's type name of a kind; for `unknown` the type text it keeps.
std::string_view typeName(const MoveBlockKind& kind);

// The 57 keys the block format recognises.
std::span<const std::string_view> recognisedBlockKeys();

struct MoveBlock {
  std::string id;
  std::optional<BlockCallback> onResponse;
  MoveBlockKind kind;

  bool isInteractive() const { return kivo::isInteractive(kind); }
  bool operator==(const MoveBlock&) const = default;

  // The blocks of a move's JSON array text, in order. A block that does not read becomes `unknown`
  // (its "type" text, its "id" when that is a text) and writes one line
  // "[MoveBlock] Failed to decode blocks: <where>: <why>"; the others still read. Text that is no
  // array gives no blocks and one such line; "[]" gives none silently.
  static std::vector<MoveBlock> parseBlocks(std::string_view json);
  // One block from its flat object form; fails on the first fault (for a section, a child that
  // fails becomes `unknown` with its line instead). `where` names the block in those lines.
  static base::json::ReadResult<MoveBlock> read(const base::json::Node& n, const std::string& where = "block 0");
  // The flat object form; none only when a callback payload value cannot be written.
  std::optional<nlohmann::ordered_json> encode() const;
};

}  // namespace kivo
