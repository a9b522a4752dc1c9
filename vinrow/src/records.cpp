/*
 * Converts between label text and enum values, reads the fields that the alternatives of a typed
 * node or edge have in common, and serialises records to JSON text. Output starts in to_json_text,
 * which builds a Json value; that construction makes nlohmann::json pick the to_json overload for
 * the record, and nested records go through the same overloads. Json is the ordered flavour, so
 * the order of the assignments in a to_json function is the order of the keys in the text. The
 * string tables are tied to the enum values by position alone, and so is the edge variant.
 */
#include "vinrow/records.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace vinrow {

using Json = nlohmann::ordered_json;

namespace {

// Upper-cases ASCII letters only, so "Action" and "ACTION" meet while nothing else is folded.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The position of the matching label is cast straight to E::Value, so the table must list its
// labels in enumerator order. Matching ignores ASCII case but nothing else: "action" becomes
// "ACTION" and matches kNodeLabels[1], while " action" with a leading space matches nothing and
// gives nullopt.
template <class E, size_t N>
std::optional<E> match_label(std::string_view text, const std::string_view (&labels)[N]) {
  const std::string up = ascii_upper(text);
  for (size_t i = 0; i < N; ++i)
    if (labels[i] == up) return E(static_cast<typename E::Value>(i));
  return std::nullopt;
}

// Entries in the label tables must be upper-case, because match_label compares them with
// upper-cased input; a lower-case entry could never match. The name table beside each one is
// indexed by the same enum value, so a new kind has to be inserted at the same position in both.
constexpr std::string_view kNodeLabels[] = {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT", "ENTRY"};
constexpr std::string_view kNodeNames[] = {"category", "action", "entity", "event", "condition", "concept", "entry"};
// This order is also the order of the alternatives in TypedEdge's variant, since TypedEdge::label
// casts the variant index to an EdgeType.
constexpr std::string_view kEdgeLabels[] = {"HAS", "ABOUT", "NEEDS", "MAKES", "FOR", "IMPACTS", "DYNAMIC"};
constexpr std::string_view kEdgeNames[] = {"has", "about", "needs", "makes", "for", "impacts", "dynamic"};
constexpr std::string_view kEntryLabels[] = {"UPDATE", "NOTE", "ISSUE", "DECISION", "REFERENCE", "TAKEAWAY", "METRIC"};
constexpr std::string_view kEntryNames[] = {"update", "note", "issue", "decision", "reference", "takeaway", "metric"};

// An absent value is written as null instead of leaving its key out, so readers see the same keys
// whichever optionals are set.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
// Non-finite floats have no JSON number: they are written as null.
Json num(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// The fields common to edges are written in two halves, so that an edge with fields of its own can
// put them between the ids and the timestamps.
template <class Edge>
void edge_head(Json& j, const Edge& e) {
  j["id"] = e.id;
  j["from_id"] = e.from_id;
  j["to_id"] = e.to_id;
}
template <class Edge>
void edge_tail(Json& j, const Edge& e) {
  j["created_at"] = e.created_at;
  j["updated_at"] = e.updated_at;
}
template <class Edge>
void plain_edge(Json& j, const Edge& e) {
  j = Json::object();
  edge_head(j, e);
  edge_tail(j, e);
}
// Serves the node types whose only optional field is a description; types with further fields
// spell out their own object to place those fields.
template <class Rec>
void described_node(Json& j, const Rec& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["description"] = opt(v.description);
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
}

// Puts `tag` first, then the keys of `body` in their order.
Json tagged(std::string_view key, std::string_view tag, const Json& body) {
  Json j = Json::object();
  j[std::string(key)] = tag;
  // Assigning by key means that a body field named like `key` would replace the tag's value. The
  // node records therefore must not gain a "kind" field, nor the edge records a "label" field.
  for (auto it = body.begin(); it != body.end(); ++it) j[it.key()] = it.value();
  return j;
}

}  // namespace

std::optional<NodeType> NodeType::from_str(std::string_view text) { return match_label<NodeType>(text, kNodeLabels); }
std::string_view NodeType::as_str() const { return kNodeNames[v_]; }
std::string_view NodeType::label() const { return kNodeLabels[v_]; }

std::optional<EdgeType> EdgeType::from_str(std::string_view text) { return match_label<EdgeType>(text, kEdgeLabels); }
std::string_view EdgeType::as_str() const { return kEdgeNames[v_]; }
std::string_view EdgeType::display() const { return kEdgeLabels[v_]; }

std::optional<EntryType> EntryType::from_str(std::string_view text) { return match_label<EntryType>(text, kEntryLabels); }
std::string_view EntryType::as_str() const { return kEntryNames[v_]; }

// ---- TypedNode / TypedEdge ----

NodeType TypedNode::kind() const {
  // Listed in the order of the variant's alternatives, which is not the enum order: index 0 is
  // Action here, while value 0 in the label tables is CATEGORY. Casting the index, as
  // TypedEdge::label does, would swap the two.
  static constexpr NodeType::Value kinds[] = {NodeType::Action,    NodeType::Category, NodeType::Entity, NodeType::Event,
                                              NodeType::Condition, NodeType::Concept,  NodeType::Entry};
  return kinds[v_.index()];
}

const std::string& TypedNode::id() const {
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // caller would get a reference to a destroyed temporary. The reference lives as long as the
  // record held in the variant.
  return std::visit([](const auto& r) -> const std::string& { return r.id; }, v_);
}

const std::string& TypedNode::name() const {
  // Stands in for the title of an entry that has none. It is static because the function returns a
  // reference, which has to stay valid after the call.
  static const std::string empty;
  return std::visit(
      [](const auto& r) -> const std::string& {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Entry>) return r.title ? *r.title : empty;
        else return r.name;
      },
      v_);
}

const std::string& TypedNode::created_at() const {
  return std::visit([](const auto& r) -> const std::string& { return r.created_at; }, v_);
}
const std::string& TypedNode::updated_at() const {
  return std::visit([](const auto& r) -> const std::string& { return r.updated_at; }, v_);
}

// Works without a lookup table only while the variant's alternatives and EdgeType's values keep
// the same order.
EdgeType TypedEdge::label() const { return EdgeType(static_cast<EdgeType::Value>(v_.index())); }
const EdgeBase& TypedEdge::base() const {
  // The held edge converts implicitly to its EdgeBase part, so the caller refers to the stored
  // edge itself, and writes through the non-const overload change it.
  return std::visit([](const auto& r) -> const EdgeBase& { return r; }, v_);
}
EdgeBase& TypedEdge::base() {
  return std::visit([](auto& r) -> EdgeBase& { return r; }, v_);
}

// ---- JSON ----

void to_json(Json& j, NodeType v) { j = v.as_str(); }
void to_json(Json& j, EdgeType v) { j = v.as_str(); }
void to_json(Json& j, EntryType v) { j = v.as_str(); }

void to_json(Json& j, const Action& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["phase"] = v.phase ? Json(*v.phase) : Json(nullptr);
  j["description"] = opt(v.description);
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
}
void to_json(Json& j, const Entity& v) { described_node(j, v); }
void to_json(Json& j, const Condition& v) { described_node(j, v); }
void to_json(Json& j, const Concept& v) { described_node(j, v); }
void to_json(Json& j, const Event& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["occurs_at"] = opt(v.occurs_at);
  j["description"] = opt(v.description);
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
}
void to_json(Json& j, const Category& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["color"] = opt(v.color);
  j["icon"] = opt(v.icon);
  j["description"] = opt(v.description);
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
}
void to_json(Json& j, const Entry& v) {
  j = Json::object();
  j["id"] = v.id;
  j["title"] = opt(v.title);
  j["entry_type"] = v.entry_type.as_str();
  j["content"] = v.content;
  j["author"] = opt(v.author);
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
}
void to_json(Json& j, const Move& v) {
  j = Json::object();
  j["id"] = v.id;
  j["agent_id"] = opt(v.agent_id);
  j["title"] = v.title;
  j["lede"] = v.lede;
  j["context"] = v.context;
  j["blocks"] = v.blocks;
  j["status"] = v.status;
  j["created_at"] = v.created_at;
  j["made_by"] = opt(v.made_by);
  j["made_at"] = opt(v.made_at);
  j["response"] = opt(v.response);
}

void to_json(Json& j, const HasEdge& v) { plain_edge(j, v); }
void to_json(Json& j, const AboutEdge& v) { plain_edge(j, v); }
void to_json(Json& j, const MakesEdge& v) { plain_edge(j, v); }
void to_json(Json& j, const ForEdge& v) { plain_edge(j, v); }
void to_json(Json& j, const NeedsEdge& v) {
  j = Json::object();
  edge_head(j, v);
  j["met"] = v.met;
  edge_tail(j, v);
}
void to_json(Json& j, const ImpactsEdge& v) {
  j = Json::object();
  edge_head(j, v);
  // An infinite or NaN weight comes out as null, so readers must accept null here as well as a
  // number.
  j["weight"] = num(v.weight);
  edge_tail(j, v);
}
void to_json(Json& j, const DynamicEdge& v) {
  j = Json::object();
  edge_head(j, v);
  j["weight"] = num(v.weight);
  j["description"] = opt(v.description);
  edge_tail(j, v);
}

void to_json(Json& j, const TypedNode& v) {
  // Json(r) runs the to_json of the concrete record, and tagged copies the result behind the kind.
  // An action thus starts {"kind":"action","id":...}, and the reader can choose the record type
  // from the first key.
  std::visit([&](const auto& r) { j = tagged("kind", v.kind().as_str(), Json(r)); }, v.variant());
}
void to_json(Json& j, const TypedEdge& v) {
  std::visit([&](const auto& r) { j = tagged("label", v.label().as_str(), Json(r)); }, v.variant());
}
void to_json(Json& j, const LifeMapData& v) {
  j = Json::object();
  // Creating the array before the loop keeps the key present for an empty list; otherwise "nodes"
  // would be missing when there is nothing to push.
  j["nodes"] = Json::array();
  for (const auto& n : v.nodes) j["nodes"].push_back(Json(n));
  j["edges"] = Json::array();
  for (const auto& e : v.edges) j["edges"].push_back(Json(e));
}

void to_json(Json& j, const ValuePathSegment& v) {
  j = Json::object();
  j["kind"] = v.kind.as_str();
  j["node_id"] = v.node_id;
  j["edge_type"] = v.edge_type.as_str();
  j["weight"] = num(v.weight);
}
void to_json(Json& j, const ValuePath& v) {
  j = Json::object();
  j["terminal_kind"] = v.terminal_kind.as_str();
  j["terminal_id"] = v.terminal_id;
  j["contribution"] = num(v.contribution);
  j["path"] = Json::array();
  for (const auto& s : v.path) j["path"].push_back(Json(s));
}
void to_json(Json& j, const LeverageItem& v) {
  j = Json::object();
  j["kind"] = v.kind.as_str();
  j["node_id"] = v.node_id;
  j["transitive_unlocks"] = v.transitive_unlocks;
  j["directly_blocks"] = Json(v.directly_blocks);
  j["score"] = num(v.score);
  j["value_paths"] = Json::array();
  for (const auto& p : v.value_paths) j["value_paths"].push_back(Json(p));
}
void to_json(Json& j, const BlockerChainItem& v) {
  j = Json::object();
  j["kind"] = v.kind.as_str();
  j["node_id"] = v.node_id;
  j["depth"] = v.depth;
  j["contribution"] = num(v.contribution);
  j["blocks"] = Json(v.blocks);
}

// The body is visible only in this source file, so callers elsewhere link against the explicit
// instantiations below. A record type without a line in that list compiles at the call but fails
// to link.
template <class T>
std::string to_json_text(const T& record) {
  Json j;
  // Anything with begin() is treated as a list and becomes a JSON array, empty lists giving []. A
  // record type must therefore not gain a begin() member, or it would take this branch.
  if constexpr (requires { record.begin(); }) {
    j = Json::array();
    for (const auto& r : record) j.push_back(Json(r));
  } else {
    j = Json(record);
  }
  // An indent of -1 gives compact single-line text, and false leaves non-ASCII characters
  // unescaped. The replace handler writes U+FFFD for invalid UTF-8 bytes, where the default
  // handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

#define VINROW_JSON_TEXT(T)                               \
  template std::string to_json_text<T>(const T&);         \
  template std::string to_json_text<std::vector<T>>(const std::vector<T>&);
VINROW_JSON_TEXT(Action)
VINROW_JSON_TEXT(Entity)
VINROW_JSON_TEXT(Condition)
VINROW_JSON_TEXT(Concept)
VINROW_JSON_TEXT(Event)
VINROW_JSON_TEXT(Category)
VINROW_JSON_TEXT(Entry)
VINROW_JSON_TEXT(Move)
VINROW_JSON_TEXT(HasEdge)
VINROW_JSON_TEXT(AboutEdge)
VINROW_JSON_TEXT(NeedsEdge)
VINROW_JSON_TEXT(MakesEdge)
VINROW_JSON_TEXT(ForEdge)
VINROW_JSON_TEXT(ImpactsEdge)
VINROW_JSON_TEXT(DynamicEdge)
VINROW_JSON_TEXT(TypedNode)
VINROW_JSON_TEXT(TypedEdge)
VINROW_JSON_TEXT(LifeMapData)
VINROW_JSON_TEXT(ValuePathSegment)
VINROW_JSON_TEXT(ValuePath)
VINROW_JSON_TEXT(LeverageItem)
VINROW_JSON_TEXT(BlockerChainItem)
#undef VINROW_JSON_TEXT

}  // namespace vinrow
