#pragma once
// The analysis snapshot of the life graph: node keys, typed adjacency in both directions, action
// phases and stored activation functions. The activation model, the leverage analysis and recent
// activity all start from an ExtendedGraph; nothing in it touches the database.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vinrow/records.hpp"

namespace vinrow::analysis {

// The damping factor, its complement and the convergence tolerance (the damping factor to the
// 10th power). Exact decimal literals: deriving them from the golden ratio changes the last bits.
inline constexpr double kDamping = 0.6180339887498949;
inline constexpr double kRetain = 0.3819660112501051;
inline constexpr double kTolerance = 0.008130618755783355;
inline constexpr int kMaxIterations = 100;
// Every score is clamped into [0, kScoreCeiling]; NaN becomes 0.
inline constexpr double kScoreCeiling = 1000.0;

// A node throughout the analyses: the same id under two kinds is two keys.
struct NodeKey {
  NodeType kind = NodeType::Action;
  std::string id;

  friend bool operator==(const NodeKey& a, const NodeKey& b) {
    return static_cast<NodeType::Value>(a.kind) == static_cast<NodeType::Value>(b.kind) && a.id == b.id;
  }
};

struct NodeKeyHash {
  size_t operator()(const NodeKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.id) * 31u + static_cast<size_t>(static_cast<NodeType::Value>(k.kind));
  }
};

// "action:a1": the lower-case kind name, a colon and the id.
std::string node_label(const NodeKey& key);

template <class T>
using KeyMap = std::unordered_map<NodeKey, T, NodeKeyHash>;
using KeySet = std::unordered_set<NodeKey, NodeKeyHash>;
using ScoreMap = KeyMap<double>;

// One adjacency entry: the other end (target in an outgoing list, source in an incoming list).
struct ExtendedEdgeInfo {
  NodeKey endpoint;
  double weight = 1.0;
  EdgeType edge_type = EdgeType::Has;
  friend bool operator==(const ExtendedEdgeInfo& a, const ExtendedEdgeInfo& b) {
    return a.endpoint == b.endpoint && a.weight == b.weight &&
           static_cast<EdgeType::Value>(a.edge_type) == static_cast<EdgeType::Value>(b.edge_type);
  }
};

using Adjacency = KeyMap<std::vector<ExtendedEdgeInfo>>;

// A node's activation function, stored in the graph as a NODEACTIVATION node.
struct Activation {
  enum class Function : uint8_t { Identity, Relu, Sigmoid, Log, Threshold };
  Function function = Function::Identity;
  double param = 0.0;  // threshold only

  static Activation identity() { return {}; }
  static Activation relu() { return {Function::Relu, 0.0}; }
  static Activation sigmoid() { return {Function::Sigmoid, 0.0}; }
  static Activation log() { return {Function::Log, 0.0}; }
  static Activation threshold(double p) { return {Function::Threshold, p}; }

  // Exact, case-sensitive names; any other text is identity.
  static Activation from_name(std::string_view name, double param);
  // "identity", "relu", "sigmoid", "log" or "threshold".
  std::string_view name() const;
  // The function itself, without clamping.
  double apply(double v) const;

  friend bool operator==(const Activation&, const Activation&) = default;
};

// Clamped into [0, 1000]; NaN gives 0 and +inf 1000.
double clamp_score(double v);
// The activation (identity when null), then the clamp.
double shape_score(const Activation* activation, double v);

struct ExtendedGraph {
  Adjacency outgoing;
  Adjacency incoming;
  KeySet nodes;
  KeySet blocked;
  std::unordered_map<std::string, std::optional<int32_t>> phases;
  KeyMap<Activation> activations;

  // Appends the edge to both adjacency maps and both ends to `nodes` (ABOUT edges only add the
  // ends, as the snapshot keeps them out of the adjacency).
  void add_edge(const NodeKey& from, const NodeKey& to, EdgeType type, double weight = 1.0);
  // An action whose phase is exactly 1.
  bool is_done_action(const NodeKey& key) const;
  // Recomputes `blocked` from `outgoing`: the source of a NEEDS edge between two actions is
  // blocked unless the target is done.
  void recompute_blocked();
};

}  // namespace vinrow::analysis
