#pragma once
// The life graph's nodes and edges as the application holds them. The core sends each as one flat
// JSON object: "kind" (nodes) or "label" (edges) names the case, the case's own fields lie beside
// it. A record holds exactly the fields of its case; the accessors give none for a field the case
// does not have, and the kind or label always comes from the case, never from the text sent.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Services/Glue/Core/EntryRecords.h"
#include "Services/Glue/Core/RecordFields.h"

namespace kivo::GlueService {

// ---- Nodes ----

// `concept_` is the kind "concept" (the bare word is a keyword).
enum class NodeKind { action, category, entity, event, condition, concept_ };

// "action", "category", ...
std::string_view rawValue(NodeKind kind);
// The kind of an exact raw text (case-sensitive, untrimmed); none for any other text.
std::optional<NodeKind> nodeKindFromRaw(std::string_view text);
// The six kinds in order.
const std::array<NodeKind, 6>& allNodeKinds();

struct ActionNodePayload {
  std::string id;
  std::string name;
  std::optional<int64_t> phase;  // -1 planned, 0 active, 1 done
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;

  static constexpr std::array<std::string_view, 6> keys{"id", "name", "phase", "description", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, name, phase, description, created_at, updated_at)
  bool operator==(const ActionNodePayload&) const = default;
};

struct CategoryNodePayload {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;

  static constexpr std::array<std::string_view, 7> keys{"id",          "name",       "color",     "icon",
                                                        "description", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, name, color, icon, description, created_at, updated_at)
  bool operator==(const CategoryNodePayload&) const = default;
};

// The payload of the kinds with no field of their own (entity, condition, concept); the Tag keeps
// them distinct types, so a node's case is never mistaken for another's.
template <NodeKind Tag>
struct PlainNodePayload {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;

  static constexpr std::array<std::string_view, 5> keys{"id", "name", "description", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, name, description, created_at, updated_at)
  bool operator==(const PlainNodePayload&) const = default;
};
using EntityNodePayload = PlainNodePayload<NodeKind::entity>;
using ConditionNodePayload = PlainNodePayload<NodeKind::condition>;
using ConceptNodePayload = PlainNodePayload<NodeKind::concept_>;

struct EventNodePayload {
  std::string id;
  std::string name;
  std::optional<std::string> occurs_at;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;

  static constexpr std::array<std::string_view, 6> keys{"id",          "name",       "occurs_at",
                                                        "description", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, name, occurs_at, description, created_at, updated_at)
  bool operator==(const EventNodePayload&) const = default;
};

// One graph node: one case per kind, in the kinds' order.
class Node {
 public:
  using Payload = std::variant<ActionNodePayload, CategoryNodePayload, EntityNodePayload, EventNodePayload,
                               ConditionNodePayload, ConceptNodePayload>;

  Node(Payload payload) : payload_(std::move(payload)) {}  // NOLINT: a payload is a node of its case
  Node() : Node(ActionNodePayload{}) {}

  const Payload& payload() const { return payload_; }

  const std::string& id() const;
  const std::string& name() const;
  std::string kind() const { return std::string(rawValue(kindValue())); }
  NodeKind kindValue() const { return static_cast<NodeKind>(payload_.index()); }
  const std::optional<std::string>& description() const;
  std::optional<std::string> color() const;
  std::optional<std::string> icon() const;
  std::optional<int64_t> phase() const;
  std::optional<std::string> occurs_at() const;
  const std::string& created_at() const;
  const std::string& updated_at() const;

  // Reads "kind" first (missing, not a text, or none of the six: the node fails), then the case's
  // fields from the same object.
  static base::json::ReadResult<Node> read(const base::json::Node& n);
  // Writes "kind", then the case's fields.
  bool writeTo(nlohmann::ordered_json& out) const;

  bool operator==(const Node&) const = default;

 private:
  Payload payload_;
};

// ---- Edges ----

// `forType` is the label "for".
enum class EdgeLabel { has, about, needs, makes, forType, impacts, dynamic };

std::string_view rawValue(EdgeLabel label);
std::optional<EdgeLabel> edgeLabelFromRaw(std::string_view text);
const std::array<EdgeLabel, 7>& allEdgeLabels();

// The payload of the labels with no field of their own (has, about, makes, for).
template <EdgeLabel Tag>
struct PlainEdgePayload {
  std::string id;
  std::string from_id;
  std::string to_id;
  std::string created_at;
  std::string updated_at;

  static constexpr std::array<std::string_view, 5> keys{"id", "from_id", "to_id", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, from_id, to_id, created_at, updated_at)
  bool operator==(const PlainEdgePayload&) const = default;
};
using HasEdgePayload = PlainEdgePayload<EdgeLabel::has>;
using AboutEdgePayload = PlainEdgePayload<EdgeLabel::about>;
using MakesEdgePayload = PlainEdgePayload<EdgeLabel::makes>;
using ForEdgePayload = PlainEdgePayload<EdgeLabel::forType>;

struct NeedsEdgePayload {
  std::string id;
  std::string from_id;
  std::string to_id;
  bool met = false;
  std::string created_at;
  std::string updated_at;

  static constexpr std::array<std::string_view, 6> keys{"id", "from_id", "to_id", "met", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, from_id, to_id, met, created_at, updated_at)
  bool operator==(const NeedsEdgePayload&) const = default;
};

struct ImpactsEdgePayload {
  std::string id;
  std::string from_id;
  std::string to_id;
  double weight = 0;
  std::string created_at;
  std::string updated_at;

  static constexpr std::array<std::string_view, 6> keys{"id", "from_id", "to_id", "weight", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, from_id, to_id, weight, created_at, updated_at)
  bool operator==(const ImpactsEdgePayload&) const = default;
};

// The core also sends a weight with dynamic edges; it is not part of this case.
struct DynamicEdgePayload {
  std::string id;
  std::string from_id;
  std::string to_id;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;

  static constexpr std::array<std::string_view, 6> keys{"id",          "from_id",    "to_id",
                                                        "description", "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, from_id, to_id, description, created_at, updated_at)
  bool operator==(const DynamicEdgePayload&) const = default;
};

// One graph edge: one case per label, in the labels' order.
class Edge {
 public:
  using Payload = std::variant<HasEdgePayload, AboutEdgePayload, NeedsEdgePayload, MakesEdgePayload, ForEdgePayload,
                               ImpactsEdgePayload, DynamicEdgePayload>;

  Edge(Payload payload) : payload_(std::move(payload)) {}  // NOLINT: a payload is an edge of its case
  Edge() : Edge(HasEdgePayload{}) {}

  const Payload& payload() const { return payload_; }

  const std::string& id() const;
  const std::string& from_id() const;
  const std::string& to_id() const;
  std::string label() const { return std::string(rawValue(labelValue())); }
  EdgeLabel labelValue() const { return static_cast<EdgeLabel>(payload_.index()); }
  std::optional<bool> met() const;
  std::optional<double> weight() const;
  std::optional<std::string> description() const;
  const std::string& created_at() const;
  const std::string& updated_at() const;

  static base::json::ReadResult<Edge> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;

  bool operator==(const Edge&) const = default;

 private:
  Payload payload_;
};

// ---- Bundles ----

// The whole life graph for the LifeMap view.
struct LifeMapData {
  std::vector<Node> nodes;
  std::vector<Edge> edges;

  static constexpr std::array<std::string_view, 2> keys{"nodes", "edges"};
  KIVO_RECORD_FIELDS(nodes, edges)
  static base::json::ReadResult<LifeMapData> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const LifeMapData&) const = default;
};

// Nodes, entries and edges together.
struct GraphData {
  std::vector<Node> nodes;
  std::vector<Entry> entries;
  std::vector<Edge> edges;

  static constexpr std::array<std::string_view, 3> keys{"nodes", "entries", "edges"};
  KIVO_RECORD_FIELDS(nodes, entries, edges)
  static base::json::ReadResult<GraphData> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const GraphData&) const = default;
};

}  // namespace kivo::GlueService
