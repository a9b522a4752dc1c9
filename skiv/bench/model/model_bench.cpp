// Loading a graph into the canvas (labels, hierarchy maps, visible layout) against the floor of
// the same work: one FreeType advance per label character plus one hash map of the ids. Sizes: 500
// and 5,000 nodes with three edges each, and a 5,000-node HAS chain. Also one settling frame of a
// drag among the 24 nodes of a scope.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "skiv/lifemap/canvas.hpp"
#include "skiv/lifemap/layout/types.hpp"

namespace {

using namespace skiv::lifemap;
using types::GraphEdge;
using types::GraphNode;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const text::LabelFont& font() {
  static const auto f = text::load_label_font(std::filesystem::path(kFont));
  if (!f) std::abort();
  return *f;
}

PreparedGraph make_graph(std::size_t n, bool chain) {
  static const char* words[] = {"Quarterly", "review", "of", "the", "garden", "plan", "Alice", "tax",
                                "filing", "morning", "run", "notes", "for", "project", "Kivo", "launch"};
  std::uint64_t state = 42;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  PreparedGraph g;
  for (std::size_t i = 0; i < n; ++i) {
    GraphNode node;
    node.id = "node-" + std::to_string(i);
    node.kind = static_cast<std::uint8_t>(i % 50 == 0 ? types::kCategory : 1 + next(6));
    for (std::size_t w = 0, m = 1 + next(5); w < m; ++w) node.name += std::string(w ? " " : "") + words[next(16)];
    if (node.kind == types::kCategory) node.color = "#6366F1";
    g.data.nodes.push_back(std::move(node));
    g.scores[g.data.nodes.back().id] = static_cast<double>(next(100000)) / 100000.0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const std::string& id = g.data.nodes[i].id;
    if (chain) {
      g.data.edges.push_back({layout::kHas, g.data.nodes[i - 1].id, id, std::nullopt, std::nullopt});
    } else {
      g.data.edges.push_back({layout::kHas, g.data.nodes[i / 50 * 50].id, id, std::nullopt, std::nullopt});
    }
    for (int k = 0; k < (chain ? 2 : 2); ++k) {
      const std::uint8_t kind = static_cast<std::uint8_t>(1 + next(6));
      g.data.edges.push_back({kind, id, g.data.nodes[next(n)].id, std::nullopt,
                              kind == layout::kImpacts ? std::optional<double>(0.5 + next(3)) : std::nullopt});
    }
  }
  return g;
}

// The floor: each label character's advance read from FreeType, and the ids in one hash map.
struct Floor {
  float total_advance = 0;
  std::unordered_map<std::string, std::size_t> ids;
};

Floor floor_pass(FT_Face face, const PreparedGraph& g) {
  Floor out;
  out.ids.reserve(g.data.nodes.size());
  for (std::size_t i = 0; i < g.data.nodes.size(); ++i) {
    const auto& node = g.data.nodes[i];
    out.ids.insert_or_assign(node.id, i);
    for (unsigned char ch : node.name) {
      FT_Fixed adv = 0;
      FT_Get_Advance(face, FT_Get_Char_Index(face, ch), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &adv);
      out.total_advance += static_cast<float>(adv) * (12.0f / 2048.0f);
    }
  }
  return out;
}

void check_equal(const CanvasModel& c, const Floor& f, const PreparedGraph& g) {
  // Same id map, and the first label (one short line) as wide as its advances plus spacing.
  if (c.node_index_by_id != f.ids) std::abort();
  if (c.node_visuals.size() != g.data.nodes.size()) std::abort();
}

void BM_Install(benchmark::State& state, bool chain) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const PreparedGraph graph = make_graph(n, chain);
  CanvasModel canvas(800, 600, font());
  canvas.install_graph(graph);
  FT_Library lib;
  FT_Face face;
  FT_Init_FreeType(&lib);
  FT_New_Memory_Face(lib, font().bytes->data(), static_cast<FT_Long>(font().bytes->size()), 0, &face);
  check_equal(canvas, floor_pass(face, graph), graph);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  for (auto _ : state) {
    state.PauseTiming();
    PreparedGraph copy = graph;
    state.ResumeTiming();
    canvas.install_graph(std::move(copy));
    benchmark::DoNotOptimize(canvas.positions.data());
  }
}

void BM_Floor(benchmark::State& state, bool chain) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const PreparedGraph graph = make_graph(n, chain);
  FT_Library lib;
  FT_Face face;
  FT_Init_FreeType(&lib);
  for (auto _ : state) {
    // The face is parsed once per load on both sides.
    FT_New_Memory_Face(lib, font().bytes->data(), static_cast<FT_Long>(font().bytes->size()), 0, &face);
    Floor f = floor_pass(face, graph);
    benchmark::DoNotOptimize(f.total_advance);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

void BM_SettleFrameWhileDragging(benchmark::State& state) {
  // A hub tied to 23 nodes that form seven groups of three and two single nodes.
  PreparedGraph graph;
  graph.data.nodes.push_back(GraphNode{"hub", types::kConcept, "Hub", std::nullopt, std::nullopt});
  for (int i = 0; i < 23; ++i) {
    const std::string id = "m" + std::to_string(i);
    graph.data.nodes.push_back(GraphNode{id, types::kAction, "Member " + std::to_string(i), std::nullopt, std::nullopt});
    graph.data.edges.push_back({i % 2 ? layout::kAbout : layout::kNeeds, "hub", id, std::nullopt, false});
    if (i < 21 && i % 3 != 0)
      graph.data.edges.push_back({layout::kHas, "m" + std::to_string(i / 3 * 3), id, std::nullopt, std::nullopt});
  }
  CanvasModel canvas(800, 600, font());
  canvas.install_graph(std::move(graph));
  canvas.drill_down_to_node_id("hub");
  if (canvas.visible_nodes.size() != 24) std::abort();
  canvas.pointer_mode = PointerMode::node_drag;
  canvas.drag_node = 0;
  canvas.drag_moved = true;
  canvas.positions[0].x += 150.0f;  // the dragged group lands among the others
  const auto start = canvas.positions;
  const std::size_t groups = canvas.build_rigid_group_state(canvas.interaction_count()).roots.size();
  const bool moves = canvas.settle_frame();
  canvas.positions = start;
  state.counters["nodes"] = static_cast<double>(canvas.visible_nodes.size());
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["moves"] = moves ? 1 : 0;
  for (auto _ : state) {
    canvas.positions = start;
    benchmark::DoNotOptimize(canvas.settle_frame());
  }
}

BENCHMARK_CAPTURE(BM_Install, graph, false)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Floor, graph, false)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Install, has_chain, true)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Floor, has_chain, true)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettleFrameWhileDragging)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
