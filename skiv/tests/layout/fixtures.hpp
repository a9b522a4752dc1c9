#pragma once
// Generated layout inputs: groups of a few nodes tied by HAS edges to their root, and links of every
// kind between nodes of different groups, from a fixed 64-bit generator.
#include <cstdint>
#include <string>
#include <vector>

#include "skiv/lifemap/layout/types.hpp"

namespace skiv_test {

struct LayoutInput {
  std::vector<std::string> ids;
  std::vector<skiv::lifemap::layout::VisibleEdge> edges;
  std::vector<float> radii;
  std::vector<std::size_t> parents;
};

inline LayoutInput generate_layout(std::size_t groups, std::size_t links_per_group_x10, std::size_t max_members,
                                   std::uint64_t seed) {
  using namespace skiv::lifemap::layout;
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  LayoutInput in;
  std::vector<std::size_t> roots;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t root = in.ids.size();
    roots.push_back(root);
    const std::size_t size = 1 + next(max_members);
    for (std::size_t m = 0; m < size; ++m) {
      const std::size_t id = in.ids.size();
      in.ids.push_back("n" + std::to_string(id));
      in.radii.push_back(m == 0 ? 30.0f + static_cast<float>(next(20)) : 10.0f + static_cast<float>(next(15)));
      // Members hang off the root or off the previous member, so some sit two levels down.
      const std::size_t parent = m == 0 ? id : (m > 1 && next(3) == 0 ? id - 1 : root);
      in.parents.push_back(parent);
      if (m > 0) {
        VisibleEdge e;
        e.source = parent;
        e.target = id;
        e.kind = kHas;
        in.edges.push_back(e);
      }
    }
  }
  const std::size_t n = in.ids.size();
  const std::size_t links = groups * links_per_group_x10 / 10;
  for (std::size_t l = 0; l < links; ++l) {
    VisibleEdge e;
    e.source = next(n);
    e.target = next(n);
    e.kind = static_cast<std::uint8_t>(next(7));
    if (e.kind == kNeeds) e.met = static_cast<std::uint8_t>(next(2));
    if ((e.kind == kImpacts || e.kind == kDynamic || e.kind == kMakes) && next(2) == 0) {
      e.has_weight = 1;
      e.weight = static_cast<float>(next(400)) / 100.0f;
    }
    in.edges.push_back(e);
  }
  return in;
}

// A scope of 24 nodes in three rigid groups tied by HAS edges, with links between them: the size
// the canvas lays out for one scope.
inline LayoutInput scope24() {
  using namespace skiv::lifemap::layout;
  LayoutInput in;
  in.ids = {"cat-health", "act-run", "act-sleep", "ent-shoes", "evt-race", "cond-rest", "act-stretch", "concept-vo2",
            "cat-work", "act-ship", "ent-laptop", "evt-review", "act-plan", "cond-focus", "concept-flow", "act-mail",
            "cat-home", "act-cook", "ent-stove", "act-clean", "evt-party", "cond-tidy", "concept-calm", "act-shop"};
  in.parents = {0, 0, 0, 1, 1, 2, 0, 1, 8, 8, 9, 9, 8, 12, 8, 8, 16, 16, 17, 16, 16, 19, 16, 17};
  in.radii = {34, 22, 22, 16, 18, 14, 20, 15, 34, 22, 16, 18, 22, 14, 15, 20, 34, 22, 16, 22, 18, 14, 15, 20};
  auto add = [&](std::size_t s, std::size_t t, std::uint8_t kind, float weight = -1.0f, std::uint8_t met = 2) {
    VisibleEdge e;
    e.source = s;
    e.target = t;
    e.kind = kind;
    e.met = met;
    if (weight >= 0.0f) {
      e.has_weight = 1;
      e.weight = weight;
    }
    in.edges.push_back(e);
  };
  for (std::size_t i = 0; i < 24; ++i)
    if (in.parents[i] != i) add(in.parents[i], i, kHas);
  add(1, 3, kNeeds, -1.0f, 1);
  add(9, 10, kNeeds, -1.0f, 0);
  add(4, 11, kAbout);
  add(2, 13, kImpacts, 1.7f);
  add(12, 5, kImpacts);
  add(17, 23, kMakes, 0.8f);
  add(20, 4, kFor);
  add(22, 14, kDynamic, 2.2f);
  add(15, 23, kNeeds, -1.0f, 0);
  add(6, 19, kAbout);
  add(7, 14, kDynamic);
  return in;
}

}  // namespace skiv_test
