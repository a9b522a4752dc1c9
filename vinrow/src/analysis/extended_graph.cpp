/*
 * Shapes scores through activation functions and keeps the snapshot's node set, its two mirrored
 * adjacency maps and its blocked set. Adding an edge does not update the blocked set:
 * recompute_blocked derives it from the outgoing lists and the phases, so it has to run after
 * either changes.
 */
#include "vinrow/analysis/extended_graph.hpp"

#include <cmath>

namespace vinrow::analysis {

std::string node_label(const NodeKey& key) {
  std::string out(key.kind.as_str());
  out += ':';
  out += key.id;
  return out;
}

Activation Activation::from_name(std::string_view name, double param) {
  if (name == "relu") return relu();
  if (name == "sigmoid") return sigmoid();
  if (name == "log") return log();
  if (name == "threshold") return threshold(param);
  // An unknown name falls back to identity rather than failing.
  return identity();
}

std::string_view Activation::name() const {
  switch (function) {
    case Function::Relu: return "relu";
    case Function::Sigmoid: return "sigmoid";
    case Function::Log: return "log";
    case Function::Threshold: return "threshold";
    case Function::Identity: break;
  }
  return "identity";
}

double Activation::apply(double v) const {
  switch (function) {
    case Function::Relu: return v < 0.0 ? 0.0 : v;
    case Function::Sigmoid: return 1.0 / (1.0 + std::exp(-v));
    case Function::Log: {
      double l = std::log(v + 1.0);
      // An input of -0.5 gives about -0.69 and so 0. Below -1 the logarithm is NaN, which passes
      // this test and becomes 0 only in clamp_score.
      return l < 0.0 ? 0.0 : l;
    }
    // Strictly above: an input equal to the parameter gives 0.
    case Function::Threshold: return v > param ? 1.0 : 0.0;
    case Function::Identity: break;
  }
  return v;
}

double clamp_score(double v) {
  if (!(v >= 0.0)) return 0.0;  // below 0, or NaN
  return v > kScoreCeiling ? kScoreCeiling : v;
}

double shape_score(const Activation* activation, double v) {
  return clamp_score(activation ? activation->apply(v) : v);
}

Adjacency::List& Adjacency::operator[](const NodeKey& key) {
  if (auto it = map_.find(key); it != map_.end()) return it->second;
  // The key is interned only after the lookup fails, so a repeated key adds nothing to the pool.
  return map_.emplace(intern(key), List{}).first->second;
}

bool NodeSet::insert(const NodeKey& key) {
  if (set_.contains(key)) return false;
  set_.insert(KeyRef(*pool_->insert(key).first));
  return true;
}

void ExtendedGraph::add_edge(const NodeKey& from, const NodeKey& to, EdgeType type, double weight) {
  nodes.insert(from);
  nodes.insert(to);
  // Both ends have joined the node set by now, but the edge enters neither adjacency map.
  if (type == EdgeType::About) return;
  outgoing[from].push_back({outgoing.intern(to), weight, type});
  incoming[to].push_back({incoming.intern(from), weight, type});
}

bool ExtendedGraph::is_done_action(const NodeKey& key) const {
  if (key.kind != NodeType::Action) return false;
  auto it = phases.find(key.id);
  // An action without a recorded phase counts as not done, and so still blocks whatever needs it.
  return it != phases.end() && it->second == 1;
}

void ExtendedGraph::recompute_blocked() {
  blocked.clear();
  for (const auto& [source, list] : outgoing) {
    if (source->kind != NodeType::Action) continue;
    for (const auto& e : list) {
      if (e.edge_type() == EdgeType::Needs && e.endpoint()->kind == NodeType::Action && !is_done_action(e.endpoint())) {
        blocked.insert(source);
        // One open need is enough to block the source.
        break;
      }
    }
  }
}

}  // namespace vinrow::analysis
