/*
 * Reads and writes nodes and edges, which are flat JSON objects whose fields depend on one text
 * member: "kind" for a node, "label" for an edge. Reading takes two passes over the same object:
 * readCase turns that text into an index, then readPayload fills the variant alternative at that
 * index. Writing puts the text first and then the fields of the held payload. The accessors visit
 * the payload for fields shared by all cases, and give none for a field that belongs to another
 * case. The bundles at the end read their fields directly, with no case to choose.
 */
#include "Services/Glue/Core/GraphRecords.h"

namespace kivo::GlueService {

namespace {

// Position is meaning in both tables: an index is cast to the enum and also picks the payload
// alternative. "event" is at 3, so it must be the enum value 3 and the fourth alternative.
// Reordering one of the three alone would decode records as the wrong case.
constexpr std::array<std::string_view, 6> kNodeKindTexts{"action", "category", "entity", "event", "condition", "concept"};
constexpr std::array<std::string_view, 7> kEdgeLabelTexts{"has", "about", "needs", "makes", "for", "impacts", "dynamic"};

// Reads the discriminating member (`key`) of a flat record: missing, repeated, not a text, or none
// of `texts` fails; otherwise its index in `texts`.
base::json::ReadResult<size_t> readCase(const base::json::Node& n, std::string_view record, std::string_view key,
                                        std::span<const std::string_view> texts) {
  using namespace base::json;
  if (n.kind != Kind::Object) return std::unexpected(invalid_type(n, "struct " + std::string(record)));
  const Member* found = nullptr;
  // The scan goes on after a match, because stopping there would let a repeated key pass
  // unnoticed.
  for (const Member& m : n.members) {
    if (m.key != key) continue;
    if (found) return std::unexpected(custom_error("duplicate field `" + m.key + "`", m.key_end));
    found = &m;
  }
  if (!found) return std::unexpected(custom_error("missing field `" + std::string(key) + "`", n.end));
  // With the node kinds, "entity" gives 2; a text outside the list is an error, not a default.
  return read_variant(found->value, texts);
}

// Reads the payload of case I of the variant from the same object.
template <class Variant, size_t I = 0>
base::json::ReadResult<Variant> readPayload(const base::json::Node& n, size_t index, std::string_view name) {
  // Turns a runtime index into a compile-time type by trying each alternative in turn: index 2
  // fails against I = 0 and 1 and is read at I = 2. The constexpr test ends the recursion, since
  // naming an alternative past the last would not compile.
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index != I) return readPayload<Variant, I + 1>(n, index, name);
    std::variant_alternative_t<I, Variant> payload;
    auto done = fields::readFields(n, name, payload.keys, payload.tie());
    if (!done) return std::unexpected(done.error());
    // Built by position, not by type, so the case is exactly the one the text named.
    return Variant(std::in_place_index<I>, std::move(payload));
  } else {
    return std::unexpected(base::json::custom_error("unknown case", n.start));
  }
}

template <class Variant>
bool writeCase(nlohmann::ordered_json& out, std::string_view key, std::string_view text, const Variant& payload) {
  // Set before the payload's fields because ordered_json keeps insertion order, so the case text
  // precedes them in the output.
  out[std::string(key)] = std::string(text);
  return std::visit([&](const auto& p) { return fields::writeFields(out, p.keys, p.tie()); }, payload);
}

template <class T, class P>
const T* fieldOf(const P& payload) {
  // Null when the payload holds another case. The pointer leads into the payload and is valid only
  // while that case stays in place.
  return std::get_if<T>(&payload);
}

}  // namespace

// ---- Nodes ----

std::string_view rawValue(NodeKind kind) { return kNodeKindTexts[static_cast<size_t>(kind)]; }

// The match is exact and case-sensitive: "event" gives a kind, "Event" gives none.
std::optional<NodeKind> nodeKindFromRaw(std::string_view text) {
  for (size_t i = 0; i < kNodeKindTexts.size(); ++i)
    if (kNodeKindTexts[i] == text) return static_cast<NodeKind>(i);
  return std::nullopt;
}

const std::array<NodeKind, 6>& allNodeKinds() {
  // Same order as the text table. The trailing underscore is there because concept is a C++
  // keyword; the JSON text has none.
  static const std::array<NodeKind, 6> kinds{NodeKind::action, NodeKind::category,  NodeKind::entity,
                                             NodeKind::event,  NodeKind::condition, NodeKind::concept_};
  return kinds;
}

const std::string& Node::id() const {
  // The spelled-out return type matters: without it the lambda would return a copy and id() a
  // dangling reference. The result refers into this node and lasts no longer than its payload. The
  // other reference accessors work the same way.
  return std::visit([](const auto& p) -> const std::string& { return p.id; }, payload_);
}
const std::string& Node::name() const {
  return std::visit([](const auto& p) -> const std::string& { return p.name; }, payload_);
}
const std::optional<std::string>& Node::description() const {
  return std::visit([](const auto& p) -> const std::optional<std::string>& { return p.description; }, payload_);
}
std::optional<std::string> Node::color() const {
  // Only a category has a colour; for the other kinds the answer is none, not an error.
  if (auto* p = fieldOf<CategoryNodePayload>(payload_)) return p->color;
  return std::nullopt;
}
std::optional<std::string> Node::icon() const {
  if (auto* p = fieldOf<CategoryNodePayload>(payload_)) return p->icon;
  return std::nullopt;
}
std::optional<int64_t> Node::phase() const {
  // Only an action carries a phase, so none must not be read as phase 0.
  if (auto* p = fieldOf<ActionNodePayload>(payload_)) return p->phase;
  return std::nullopt;
}
std::optional<std::string> Node::occurs_at() const {
  if (auto* p = fieldOf<EventNodePayload>(payload_)) return p->occurs_at;
  return std::nullopt;
}
const std::string& Node::created_at() const {
  return std::visit([](const auto& p) -> const std::string& { return p.created_at; }, payload_);
}
const std::string& Node::updated_at() const {
  return std::visit([](const auto& p) -> const std::string& { return p.updated_at; }, payload_);
}

// An object with "kind" set to "category" gets index 1 and is then read as the second payload. An
// error in either pass is handed back and no node is made.
base::json::ReadResult<Node> Node::read(const base::json::Node& n) {
  auto index = readCase(n, "Node", "kind", kNodeKindTexts);
  if (!index) return std::unexpected(index.error());
  auto payload = readPayload<Payload>(n, *index, "Node");
  if (!payload) return std::unexpected(payload.error());
  return Node(std::move(*payload));
}

bool Node::writeTo(nlohmann::ordered_json& out) const { return writeCase(out, "kind", rawValue(kindValue()), payload_); }

// ---- Edges ----

std::string_view rawValue(EdgeLabel label) { return kEdgeLabelTexts[static_cast<size_t>(label)]; }

std::optional<EdgeLabel> edgeLabelFromRaw(std::string_view text) {
  for (size_t i = 0; i < kEdgeLabelTexts.size(); ++i)
    if (kEdgeLabelTexts[i] == text) return static_cast<EdgeLabel>(i);
  return std::nullopt;
}

const std::array<EdgeLabel, 7>& allEdgeLabels() {
  // The value is called forType because for is a C++ keyword; its JSON text is "for".
  static const std::array<EdgeLabel, 7> labels{EdgeLabel::has,     EdgeLabel::about,   EdgeLabel::needs,
                                               EdgeLabel::makes,   EdgeLabel::forType, EdgeLabel::impacts,
                                               EdgeLabel::dynamic};
  return labels;
}

const std::string& Edge::id() const {
  return std::visit([](const auto& p) -> const std::string& { return p.id; }, payload_);
}
const std::string& Edge::from_id() const {
  return std::visit([](const auto& p) -> const std::string& { return p.from_id; }, payload_);
}
const std::string& Edge::to_id() const {
  return std::visit([](const auto& p) -> const std::string& { return p.to_id; }, payload_);
}
std::optional<bool> Edge::met() const {
  // None for every label but needs, so a caller must tell an empty result apart from false, which
  // means a condition not met.
  if (auto* p = fieldOf<NeedsEdgePayload>(payload_)) return p->met;
  return std::nullopt;
}
std::optional<double> Edge::weight() const {
  if (auto* p = fieldOf<ImpactsEdgePayload>(payload_)) return p->weight;
  return std::nullopt;
}
std::optional<std::string> Edge::description() const {
  // Unlike a node's description, which every kind has, this one exists on dynamic edges only.
  if (auto* p = fieldOf<DynamicEdgePayload>(payload_)) return p->description;
  return std::nullopt;
}
const std::string& Edge::created_at() const {
  return std::visit([](const auto& p) -> const std::string& { return p.created_at; }, payload_);
}
const std::string& Edge::updated_at() const {
  return std::visit([](const auto& p) -> const std::string& { return p.updated_at; }, payload_);
}

// The same two passes as for a node, with "label" choosing the case: "needs" gives index 2 and so
// the third payload.
base::json::ReadResult<Edge> Edge::read(const base::json::Node& n) {
  auto index = readCase(n, "Edge", "label", kEdgeLabelTexts);
  if (!index) return std::unexpected(index.error());
  auto payload = readPayload<Payload>(n, *index, "Edge");
  if (!payload) return std::unexpected(payload.error());
  return Edge(std::move(*payload));
}

bool Edge::writeTo(nlohmann::ordered_json& out) const { return writeCase(out, "label", rawValue(labelValue()), payload_); }

// ---- Bundles ----

base::json::ReadResult<LifeMapData> LifeMapData::read(const base::json::Node& n) {
  LifeMapData r;
  // keys and tie() go in as parallel lists, so a key and its field must hold the same place in
  // both.
  auto done = fields::readFields(n, "LifeMapData", keys, r.tie());
  if (!done) return std::unexpected(done.error());
  return r;
}

base::json::ReadResult<GraphData> GraphData::read(const base::json::Node& n) {
  GraphData r;
  // The fields are filled in place; on an error the partly filled bundle is dropped and only the
  // error is returned.
  auto done = fields::readFields(n, "GraphData", keys, r.tie());
  if (!done) return std::unexpected(done.error());
  return r;
}

}  // namespace kivo::GlueService
