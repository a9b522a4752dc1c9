#include "skiv/lifemap/gpu/visibility.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "base/text.hpp"
#include "skiv/lifemap/layout/types.hpp"

namespace skiv::lifemap::gpu::visibility {

using types::GraphEdge;
using types::GraphNode;
using types::Rgba;

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The ids of the nodes and of everything their parent chains reach, as dense numbers, with the
// parent of each as a number (kNone without one).
struct IdGraph {
  std::vector<const std::string*> ids;
  std::vector<std::size_t> parent;
  std::vector<std::size_t> node_slot;  // number of each node, in node order
  std::unordered_map<std::string_view, std::size_t> slot_of;

  IdGraph(std::span<const GraphNode> nodes, const StringMap& parents) {
    slot_of.reserve(nodes.size() * 2);
    auto intern = [&](const std::string& id) {
      auto [it, fresh] = slot_of.try_emplace(id, ids.size());
      if (fresh) {
        ids.push_back(&id);
        parent.push_back(kNone);
      }
      return it->second;
    };
    // Interning follows each chain once; a chain already interned stops the loop.
    for (const auto& n : nodes) {
      std::size_t s = intern(n.id);
      node_slot.push_back(s);
      while (parent[s] == kNone) {
        auto p = parents.find(*ids[s]);
        if (p == parents.end()) break;
        const std::size_t before = ids.size();
        const std::size_t ps = intern(p->second);
        parent[s] = ps;
        if (ps < before) break;  // known already: its chain is interned
        s = ps;
      }
    }
  }
};

}  // namespace

StringMap build_has_parent_by_child(std::span<const GraphEdge> edges) {
  StringMap out;
  for (const auto& e : edges)
    if (e.kind == layout::kHas) out.try_emplace(e.to_id, e.from_id);
  return out;
}

StringMap build_rigid_root_by_id(std::span<const GraphNode> nodes, const StringMap& parent_by_child) {
  IdGraph g(nodes, parent_by_child);
  const std::size_t m = g.ids.size();
  // Per id: the walk's stopping id when started there. For an id off any cycle that is fixed by
  // the id alone; for an id on a cycle it is that id itself (the walk returns to it).
  std::vector<std::size_t> stop(m, kNone);
  std::vector<std::size_t> cycle_of(m, kNone);  // cycle number of ids on a cycle
  std::vector<std::size_t> reach_cycle(m, kNone);  // the cycle an id's chain ends in, if any
  std::vector<std::uint8_t> state(m, 0);          // 0 new, 1 on the current chain, 2 done
  std::vector<std::size_t> chain;
  std::size_t cycles = 0;
  for (std::size_t start = 0; start < m; ++start) {
    if (state[start] != 0) continue;
    chain.clear();
    std::size_t s = start;
    while (s != kNone && state[s] == 0) {
      state[s] = 1;
      chain.push_back(s);
      s = g.parent[s];
    }
    std::size_t end = chain.size();
    if (s != kNone && state[s] == 1) {
      // The chain closed on itself: the ids from s on form a new cycle.
      const std::size_t from = static_cast<std::size_t>(std::find(chain.begin(), chain.end(), s) - chain.begin());
      for (std::size_t k = from; k < chain.size(); ++k) {
        stop[chain[k]] = chain[k];
        cycle_of[chain[k]] = cycles;
        reach_cycle[chain[k]] = cycles;
        state[chain[k]] = 2;
      }
      ++cycles;
      end = from;
    }
    for (std::size_t k = end; k-- > 0;) {
      const std::size_t id = chain[k];
      const std::size_t p = g.parent[id];
      if (p == kNone) {
        stop[id] = id;
      } else {
        reach_cycle[id] = reach_cycle[p];
        // Off the cycle the walk stops where the parent's walk stops.
        stop[id] = stop[p];
      }
      state[id] = 2;
    }
  }
  // A walk from a node off a cycle stops at the cycle id it enters first: that is stop[] of the
  // id where its chain meets the cycle, which stop[] above already carries along the tail.
  // Ids on a cycle take the stop of the last node (in node order) whose walk reaches that cycle.
  std::vector<std::size_t> last_walker(cycles, kNone);
  for (std::size_t s : g.node_slot)
    if (reach_cycle[s] != kNone) last_walker[reach_cycle[s]] = s;

  // Entries: every node, and every id some node's walk passes (ids with a parent reached from a
  // node); an id without a parent only appears as a node of its own.
  std::vector<std::uint8_t> entered(m, 0);
  for (std::size_t s : g.node_slot) entered[s] = 1;
  for (std::size_t s = 0; s < m; ++s)
    if (g.parent[s] != kNone) entered[s] = 1;  // every id is reached from some node
  StringMap out;
  out.reserve(m);
  for (std::size_t s = 0; s < m; ++s) {
    if (!entered[s]) continue;
    std::size_t root = stop[s];
    if (cycle_of[s] != kNone) root = stop[last_walker[cycle_of[s]]];
    out.emplace(*g.ids[s], *g.ids[root]);
  }
  return out;
}

std::optional<Rgba> parse_category_color(std::string_view text) {
  std::string_view s = base::trim_unicode(text);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6 && s.size() != 8) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Rgba out{0.0f, 0.0f, 0.0f, 1.0f};
  for (std::size_t k = 0; k < s.size() / 2; ++k) {
    const int hi = digit(s[2 * k]);
    const int lo = digit(s[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

std::unordered_map<std::string, Rgba> build_inherited_category_colors(std::span<const GraphNode> nodes,
                                                                      const StringMap& parent_by_child) {
  IdGraph g(nodes, parent_by_child);
  const std::size_t m = g.ids.size();
  // The node an id names (a later duplicate id wins, as in a map built in node order).
  std::vector<const GraphNode*> node_of(m, nullptr);
  for (std::size_t i = 0; i < nodes.size(); ++i) node_of[g.node_slot[i]] = &nodes[i];

  // colour(id): none when not a node; its own when a category with a colour that parses; none
  // without a parent; else the parent's. A cycle with no stop on it leaves all its ids without.
  std::vector<std::optional<Rgba>> colour(m);
  std::vector<std::uint8_t> state(m, 0);
  std::vector<std::size_t> chain;
  for (std::size_t start = 0; start < m; ++start) {
    if (state[start] != 0) continue;
    chain.clear();
    std::size_t s = start;
    std::optional<Rgba> found;
    while (true) {
      if (state[s] == 2) {
        found = colour[s];
        break;
      }
      if (state[s] == 1) break;  // cycle without a stop: nothing found
      state[s] = 1;
      chain.push_back(s);
      const GraphNode* n = node_of[s];
      if (n == nullptr) break;
      if (n->kind == types::kCategory && n->color) {
        if (auto c = parse_category_color(*n->color)) {
          colour[s] = c;
          found = c;
          chain.pop_back();
          state[s] = 2;
          break;
        }
      }
      if (g.parent[s] == kNone) break;
      s = g.parent[s];
    }
    for (std::size_t id : chain) {
      colour[id] = found;
      state[id] = 2;
    }
  }
  std::unordered_map<std::string, Rgba> out;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (const auto& c = colour[g.node_slot[i]]) out.insert_or_assign(nodes[i].id, *c);
  return out;
}

double pagerank_score_for_node(const types::PageRankScores& scores, const GraphNode& node) {
  if (scores.empty()) return 0.0;
  auto it = scores.find(node.id);
  return it == scores.end() ? 0.0 : it->second;
}

std::vector<std::size_t> rank_nodes(std::vector<std::size_t> candidates, std::span<const double> scores,
                                    std::size_t limit) {
  // IEEE total order as a signed integer key: negative values have their magnitude bits flipped.
  auto key = [&](std::size_t i) {
    const auto bits = std::bit_cast<std::int64_t>(scores[i]);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  auto before = [&](std::size_t a, std::size_t b) {
    const auto ka = key(a), kb = key(b);
    return ka != kb ? ka > kb : a < b;
  };
  const std::size_t k = std::min(limit, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(), before);
  candidates.resize(k);
  return candidates;
}

KindFactors kind_factors(std::uint8_t kind) {
  switch (kind) {
    case types::kAction: return {1.58f, 1.18f};
    case types::kCategory: return {3.0f, 1.86f};
    case types::kEntity: return {1.94f, 1.62f};
    case types::kEvent: return {1.52f, 1.32f};
    case types::kCondition: return {1.56f, 1.26f};
    case types::kConcept: return {1.84f, 2.3f};
    case types::kEntry: return {1.0f, 0.68f};
    default: return {1.0f, 1.0f};
  }
}

}  // namespace skiv::lifemap::gpu::visibility

namespace skiv::lifemap::types {
const char* node_kind_name(std::uint8_t kind) {
  switch (kind) {
    case kAction: return "action";
    case kCategory: return "category";
    case kEntity: return "entity";
    case kEvent: return "event";
    case kCondition: return "condition";
    case kConcept: return "concept";
    case kEntry: return "entry";
    default: return "";
  }
}
}  // namespace skiv::lifemap::types
