#pragma once
// The records in which the life graph leaves the Graph handle: the kind enumerations, one record
// per node kind and edge label, moves, the tagged unions TypedNode and TypedEdge, the bulk
// containers and the analysis records, with their fixed JSON forms.
//
// JSON forms: every key always written, in field order (a union's tag first); absent optionals as
// null; floats in their shortest round-trip form, or null when not finite. `to_json` fills an
// ordered JSON value (keys kept in insertion order); `to_json_text` writes the same as compact text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vinrow {

// The seven node kinds. Stored labels are the upper-case forms, JSON and display the lower-case.
class NodeType {
 public:
  enum Value : uint8_t { Category, Action, Entity, Event, Condition, Concept, Entry };
  static constexpr Value all[] = {Category, Action, Entity, Event, Condition, Concept, Entry};

  constexpr NodeType(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // Folds ASCII letters to upper case and compares with the labels; nothing trimmed.
  static std::optional<NodeType> from_str(std::string_view text);
  std::string_view as_str() const;   // "action"
  std::string_view display() const { return as_str(); }
  std::string_view label() const;    // "ACTION"

 private:
  Value v_;
};

// The seven edge labels. JSON texts are lower case; display is the stored (upper-case) label.
class EdgeType {
 public:
  enum Value : uint8_t { Has, About, Needs, Makes, For, Impacts, Dynamic };
  static constexpr Value all[] = {Has, About, Needs, Makes, For, Impacts, Dynamic};

  constexpr EdgeType(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  static std::optional<EdgeType> from_str(std::string_view text);
  std::string_view as_str() const;   // "needs"
  std::string_view display() const;  // "NEEDS", the stored label

 private:
  Value v_;
};

class EntryType {
 public:
  enum Value : uint8_t { Update, Note, Issue, Decision, Reference, Takeaway, Metric };
  static constexpr Value all[] = {Update, Note, Issue, Decision, Reference, Takeaway, Metric};

  constexpr EntryType(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  static std::optional<EntryType> from_str(std::string_view text);
  std::string_view as_str() const;  // "decision"
  std::string_view display() const { return as_str(); }

 private:
  Value v_;
};

// ---- Node records ----

struct Action {
  std::string id;
  std::string name;
  std::optional<int32_t> phase;  // -1 planned, 0 active, 1 done
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Action&, const Action&) = default;
};

struct Entity {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Entity&, const Entity&) = default;
};

struct Condition {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Condition&, const Condition&) = default;
};

struct Concept {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Concept&, const Concept&) = default;
};

struct Event {
  std::string id;
  std::string name;
  std::optional<std::string> occurs_at;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Category {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Category&, const Category&) = default;
};

struct Entry {
  std::string id;
  std::optional<std::string> title;
  EntryType entry_type = EntryType::Note;
  std::string content;
  std::optional<std::string> author;
  std::string created_at;
  std::string updated_at;

  // Replaces the content by its three-slice preview of `n` characters (defined with the previews).
  void truncate(size_t n);
  friend bool operator==(const Entry&, const Entry&) = default;
};

// A move: never a TypedNode. `blocks` holds the move's blocks as JSON array text, unparsed here.
struct Move {
  std::string id;
  std::optional<std::string> agent_id;
  std::string title;
  std::string lede;
  std::string context;
  std::string blocks;
  std::string status;
  std::string created_at;
  std::optional<std::string> made_by;
  std::optional<std::string> made_at;
  std::optional<std::string> response;
  friend bool operator==(const Move&, const Move&) = default;
};

// ---- Edge records: id, from_id, to_id, own fields, created_at, updated_at ----

struct EdgeBase {
  std::string id;
  std::string from_id;
  std::string to_id;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const EdgeBase&, const EdgeBase&) = default;
};

struct HasEdge : EdgeBase {
  friend bool operator==(const HasEdge&, const HasEdge&) = default;
};
struct AboutEdge : EdgeBase {
  friend bool operator==(const AboutEdge&, const AboutEdge&) = default;
};
struct MakesEdge : EdgeBase {
  friend bool operator==(const MakesEdge&, const MakesEdge&) = default;
};
struct ForEdge : EdgeBase {
  friend bool operator==(const ForEdge&, const ForEdge&) = default;
};
struct NeedsEdge : EdgeBase {
  bool met = false;
  friend bool operator==(const NeedsEdge&, const NeedsEdge&) = default;
};
struct ImpactsEdge : EdgeBase {
  double weight = 1.0;
  friend bool operator==(const ImpactsEdge&, const ImpactsEdge&) = default;
};
struct DynamicEdge : EdgeBase {
  double weight = 1.0;
  std::optional<std::string> description;
  friend bool operator==(const DynamicEdge&, const DynamicEdge&) = default;
};

// ---- Tagged unions ----

// Any node of the seven kinds. JSON: "kind" first, then the record's keys.
class TypedNode {
 public:
  using Variant = std::variant<Action, Category, Entity, Event, Condition, Concept, Entry>;

  TypedNode(Action v) : v_(std::move(v)) {}
  TypedNode(Category v) : v_(std::move(v)) {}
  TypedNode(Entity v) : v_(std::move(v)) {}
  TypedNode(Event v) : v_(std::move(v)) {}
  TypedNode(Condition v) : v_(std::move(v)) {}
  TypedNode(Concept v) : v_(std::move(v)) {}
  TypedNode(Entry v) : v_(std::move(v)) {}

  NodeType kind() const;
  const std::string& id() const;
  // The name, or for an entry its title (empty when it has none).
  const std::string& name() const;
  const std::string& created_at() const;
  const std::string& updated_at() const;

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }
  template <class T> const T* get_if() const { return std::get_if<T>(&v_); }
  template <class T> T* get_if() { return std::get_if<T>(&v_); }

  // Replaces the long field (description, or an entry's content) by its three-slice preview of
  // `n` characters (defined with the previews).
  void truncate(size_t n);

  friend bool operator==(const TypedNode&, const TypedNode&) = default;

 private:
  Variant v_;
};

// Any edge of the seven labels. JSON: "label" (lower case) first, then the record's keys.
class TypedEdge {
 public:
  using Variant = std::variant<HasEdge, AboutEdge, NeedsEdge, MakesEdge, ForEdge, ImpactsEdge, DynamicEdge>;

  TypedEdge(HasEdge v) : v_(std::move(v)) {}
  TypedEdge(AboutEdge v) : v_(std::move(v)) {}
  TypedEdge(NeedsEdge v) : v_(std::move(v)) {}
  TypedEdge(MakesEdge v) : v_(std::move(v)) {}
  TypedEdge(ForEdge v) : v_(std::move(v)) {}
  TypedEdge(ImpactsEdge v) : v_(std::move(v)) {}
  TypedEdge(DynamicEdge v) : v_(std::move(v)) {}

  EdgeType label() const;
  // The common fields (id, ends, stamps) of whichever variant is held.
  const EdgeBase& base() const;
  EdgeBase& base();
  const std::string& id() const { return base().id; }
  const std::string& from_id() const { return base().from_id; }
  const std::string& to_id() const { return base().to_id; }
  const std::string& created_at() const { return base().created_at; }
  const std::string& updated_at() const { return base().updated_at; }

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }
  template <class T> const T* get_if() const { return std::get_if<T>(&v_); }
  template <class T> T* get_if() { return std::get_if<T>(&v_); }

  friend bool operator==(const TypedEdge&, const TypedEdge&) = default;

 private:
  Variant v_;
};

// ---- Containers ----

// What the LifeMap view draws. JSON: {"nodes": [...], "edges": [...]}.
struct LifeMapData {
  std::vector<TypedNode> nodes;
  std::vector<TypedEdge> edges;
  friend bool operator==(const LifeMapData&, const LifeMapData&) = default;
};

// The whole graph in one record; kept in memory only.
struct GraphData {
  std::vector<TypedNode> nodes;
  std::vector<Entry> entries;
  std::vector<TypedEdge> edges;
};

// ---- Analysis records written as JSON ----

struct ValuePathSegment {
  NodeType kind = NodeType::Action;
  std::string node_id;
  EdgeType edge_type = EdgeType::Impacts;
  double weight = 0.0;
  friend bool operator==(const ValuePathSegment&, const ValuePathSegment&) = default;
};

struct ValuePath {
  NodeType terminal_kind = NodeType::Action;
  std::string terminal_id;
  double contribution = 0.0;
  std::vector<ValuePathSegment> path;
  friend bool operator==(const ValuePath&, const ValuePath&) = default;
};

struct LeverageItem {
  NodeType kind = NodeType::Action;
  std::string node_id;
  uint64_t transitive_unlocks = 0;
  std::vector<std::string> directly_blocks;
  double score = 0.0;
  std::vector<ValuePath> value_paths;
  friend bool operator==(const LeverageItem&, const LeverageItem&) = default;
};

struct BlockerChainItem {
  NodeType kind = NodeType::Action;
  std::string node_id;
  uint64_t depth = 0;
  double contribution = 0.0;
  std::vector<std::string> blocks;
  friend bool operator==(const BlockerChainItem&, const BlockerChainItem&) = default;
};

// ---- JSON forms ----

void to_json(nlohmann::ordered_json& j, NodeType v);
void to_json(nlohmann::ordered_json& j, EdgeType v);
void to_json(nlohmann::ordered_json& j, EntryType v);
void to_json(nlohmann::ordered_json& j, const Action& v);
void to_json(nlohmann::ordered_json& j, const Entity& v);
void to_json(nlohmann::ordered_json& j, const Condition& v);
void to_json(nlohmann::ordered_json& j, const Concept& v);
void to_json(nlohmann::ordered_json& j, const Event& v);
void to_json(nlohmann::ordered_json& j, const Category& v);
void to_json(nlohmann::ordered_json& j, const Entry& v);
void to_json(nlohmann::ordered_json& j, const Move& v);
void to_json(nlohmann::ordered_json& j, const HasEdge& v);
void to_json(nlohmann::ordered_json& j, const AboutEdge& v);
void to_json(nlohmann::ordered_json& j, const NeedsEdge& v);
void to_json(nlohmann::ordered_json& j, const MakesEdge& v);
void to_json(nlohmann::ordered_json& j, const ForEdge& v);
void to_json(nlohmann::ordered_json& j, const ImpactsEdge& v);
void to_json(nlohmann::ordered_json& j, const DynamicEdge& v);
void to_json(nlohmann::ordered_json& j, const TypedNode& v);
void to_json(nlohmann::ordered_json& j, const TypedEdge& v);
void to_json(nlohmann::ordered_json& j, const LifeMapData& v);
void to_json(nlohmann::ordered_json& j, const ValuePathSegment& v);
void to_json(nlohmann::ordered_json& j, const ValuePath& v);
void to_json(nlohmann::ordered_json& j, const LeverageItem& v);
void to_json(nlohmann::ordered_json& j, const BlockerChainItem& v);

// Compact JSON text of any record above, or of a list of them.
template <class T>
std::string to_json_text(const T& record);

}  // namespace vinrow
