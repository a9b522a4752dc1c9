// kivo_overview: focal nodes ranked by activation score, each printed with the neighbourhood its
// outgoing edges reach, breadth first, two spaces of indent per hop.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <unordered_map>

#include "analysis.hpp"
#include "core/tools/args.hpp"
#include "handler_support.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/analysis/leverage.hpp"
#include "vinrow/analysis/stored_graph.hpp"
#include "vinrow/render.hpp"

namespace kivo::tools::analysis {

namespace {

using vinrow::EdgeType;
using vinrow::Graph;
using vinrow::NodeType;
using vinrow::analysis::ExtendedEdgeInfo;
using vinrow::analysis::NodeKey;

// Neighbours list by edge type in this order, then by kind name, then by id.
int edge_rank(EdgeType t) {
  // Lower ranks are listed first. A value outside these cases falls through to 7 and sorts last.
  switch (t) {
    case EdgeType::Has: return 0;
    case EdgeType::Needs: return 1;
    case EdgeType::Makes: return 2;
    case EdgeType::For: return 3;
    case EdgeType::Impacts: return 4;
    case EdgeType::About: return 5;
    case EdgeType::Dynamic: return 6;
  }
  return 7;
}

// Compares ids only within one kind, so a node of kind "action" comes before one of kind "entity"
// whatever their ids.
bool key_before(const NodeKey& a, const NodeKey& b) {
  if (a.kind.as_str() != b.kind.as_str()) return a.kind.as_str() < b.kind.as_str();
  return a.id < b.id;
}

struct Focal {
  NodeKey key;
  double score;
};

// The text of one focal block, or the graph's error.
vinrow::Result<std::string> render_block(const vinrow::analysis::StoredGraph& graph, const vinrow::analysis::PageRank2Result& model,
                                         const NodeKey& focal, uint64_t depth, bool descriptions, NodeCache& nodes,
                                         std::unordered_map<std::string, std::vector<vinrow::TypedEdge>>& edges) {
  // Gives the rendered node, the bare id when the graph has no such node, or the error of a failed
  // load, which ends the whole block.
  auto line_of = [&](const NodeKey& key) -> vinrow::Result<std::string> {
    auto node = load_cached_node(graph, key.kind, key.id, nodes);
    if (!node) return std::unexpected(node.error());
    return *node ? vinrow::render::render_node("", **node, descriptions, false, false) : key.id;
  };
  auto focal_line = line_of(focal);
  if (!focal_line) return std::unexpected(focal_line.error());
  std::vector<std::string> lines{std::move(*focal_line)};

  // Starts with the focal node, so a cycle leading back to it does not print it again. Kind and id
  // together identify a node, so equal ids of different kinds are both shown.
  std::set<std::pair<NodeType::Value, std::string>> visited{{focal.kind, focal.id}};
  std::deque<std::pair<NodeKey, uint64_t>> queue{{focal, 0}};
  static const std::vector<ExtendedEdgeInfo> none;
  // Lines follow the order of the queue, not of a tree. If A points to B and C, and B to D, the
  // lines are A, B, C, D, with D indented four spaces after C.
  while (!queue.empty()) {
    auto [key, d] = std::move(queue.front());
    queue.pop_front();
    // Nodes at the last hop are printed but not expanded. With depth 2, nodes at distances 0 and 1
    // are expanded and those at 2 are dropped here.
    if (d >= depth) continue;
    auto out = model.graph.outgoing.find(key);
    // Copied because the sort below reorders it, while the model is const and shared by all focal
    // blocks.
    std::vector<ExtendedEdgeInfo> targets = out == model.graph.outgoing.end() ? none : out->second;
    std::stable_sort(targets.begin(), targets.end(), [](const ExtendedEdgeInfo& a, const ExtendedEdgeInfo& b) {
      if (edge_rank(a.edge_type()) != edge_rank(b.edge_type())) return edge_rank(a.edge_type()) < edge_rank(b.edge_type());
      return key_before(a.endpoint(), b.endpoint());
    });
    // Kept across the focal blocks, so a node's edges are fetched once per call. The iterator
    // stays valid through the loop below, which adds to `nodes` but not to `edges`.
    auto cached = edges.find(key.id);
    if (cached == edges.end()) cached = edges.emplace(key.id, graph.edges_from(key.id)).first;
    const std::string indent((d + 1) * 2, ' ');
    for (const auto& t : targets) {
      // Marks the target at its first edge in sorted order. A target reached by both a Has and a
      // Needs edge from this node is therefore listed once, under Has.
      if (!visited.emplace(t.endpoint()->kind, t.endpoint()->id).second) continue;
      auto node_line = line_of(t.endpoint());
      if (!node_line) return std::unexpected(node_line.error());
      auto edge = std::find_if(cached->second.begin(), cached->second.end(), [&](const vinrow::TypedEdge& e) {
        return e.to_id() == t.endpoint()->id && e.label() == t.edge_type();
      });
      // A target without a matching stored edge gets no line of its own but is still queued, so
      // its neighbours are reached.
      if (edge != cached->second.end()) lines.push_back(vinrow::render::render_edge(indent, *edge, *node_line, false));
      queue.emplace_back(t.endpoint(), d + 1);
    }
  }
  std::string block;
  for (const auto& line : lines) {
    if (!block.empty()) block += '\n';
    block += line;
  }
  return block;
}

}  // namespace

vinrow::Result<std::optional<vinrow::TypedNode>> load_cached_node(const vinrow::analysis::StoredGraph& graph, NodeType kind,
                                                                  const std::string& id, NodeCache& cache) {
  // The kind is part of the cache key although the lookup goes by id alone.
  auto key = std::make_pair(static_cast<NodeType::Value>(kind), id);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto node = graph.node_by_id(id);
  // Stored without looking at the outcome, so a missing node or an error is remembered too and not
  // looked up again.
  cache.emplace(std::move(key), node);
  return node;
}

ToolCallResult handle_overview(const ToolCall& call) {
  auto scope = args::text(call.arguments, "scope");
  const int64_t limit = args::i64(call.arguments, "limit").value_or(20);
  // Clamped before the cast, so a negative depth becomes 1 and not a huge unsigned number; 9
  // becomes 5.
  const uint64_t depth = static_cast<uint64_t>(std::clamp<int64_t>(args::i64(call.arguments, "depth").value_or(2), 1, 5));
  const bool descriptions = args::boolean(call.arguments, "include_descriptions").value_or(false);

  return support::read_graph(call.context, [&](const Graph& graph) {
    auto model = vinrow::analysis::run_pagerank2(graph, scope);
    if (!model) return ToolCallResult::error(fmt::format("Database error: {}", model.error().display()));
    std::vector<Focal> focal;
    focal.reserve(model->scores.size());
    for (const auto& [key, score] : model->scores) focal.push_back({key, score});
    // A negative limit keeps nothing, and a limit above the node count keeps them all: 20 with 7
    // nodes gives 7. This keeps the middle iterator of the partial sort within range.
    const size_t keep = limit < 0 ? 0 : static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(limit), focal.size()));
    // Higher score first (NaN after every number, so the order stays strict), then kind name, then id.
    std::partial_sort(focal.begin(), focal.begin() + static_cast<std::ptrdiff_t>(keep), focal.end(),
                      [](const Focal& a, const Focal& b) {
                        // Asked in both directions, so that two scores of which neither comes
                        // first count as a tie and fall to the key.
                        if (vinrow::analysis::score_before(a.score, b.score)) return true;
                        if (vinrow::analysis::score_before(b.score, a.score)) return false;
                        return key_before(a.key, b.key);
                      });
    // Reached with an empty graph or scope, or a limit of zero or less, and placed before the
    // stored graph is read to spare that work.
    if (keep == 0) return ToolCallResult::text("No nodes found.");

    // One copy of the stored graph serves every node and edge lookup of the call.
    auto stored = vinrow::analysis::StoredGraph::read(graph);
    if (!stored) return ToolCallResult::error(fmt::format("Database error: {}", stored.error().display()));
    NodeCache nodes;
    std::unordered_map<std::string, std::vector<vinrow::TypedEdge>> edges;
    std::string text;
    // Each block has its own set of visited nodes, so a node may appear in several blocks; only
    // the caches are shared.
    for (size_t i = 0; i < keep; ++i) {
      auto block = render_block(*stored, *model, focal[i].key, depth, descriptions, nodes, edges);
      if (!block) return ToolCallResult::error(fmt::format("Database error: {}", block.error().display()));
      if (i) text += "\n\n";
      text += *block;
    }
    return ToolCallResult::text(text);
  });
}

}  // namespace kivo::tools::analysis
