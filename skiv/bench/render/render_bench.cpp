// render_frame plus a copy of the presented frame, against the plain baselines of the same run:
// the bare cairo raster of the same display list, a scalar 41-tap blur and a plain frame copy.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "skiv/lifemap/gpu/renderer.hpp"
#include "skiv/lifemap/layout/types.hpp"

namespace {

using namespace skiv::lifemap;
using namespace skiv::lifemap::gpu;

// n nodes of every kind on a grid (no layout run), edges to the next node and a needs edge or not.
std::unique_ptr<LifeMapRenderer> canvas(std::uint32_t w, std::uint32_t h, std::size_t n, bool needs) {
  auto r = LifeMapRenderer::create(w, h, text::load_label_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  if (!r) throw std::runtime_error(r.error().message);
  auto& m = (*r)->model;
  types::LifeMapData d;
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  for (std::size_t i = 0; i < n; ++i) {
    types::GraphNode node;
    node.id = "n" + std::to_string(i);
    node.kind = static_cast<std::uint8_t>(i % 6);
    node.name = "Node " + std::to_string(i);
    d.nodes.push_back(node);
    m.visible_nodes.push_back(i);
    m.positions.push_back({static_cast<float>(i % side) * 120.0f, static_cast<float>(i / side) * 100.0f});
    m.radii.push_back(14.0f);
    m.half_extents.push_back({30, 20});
    m.visible_index_by_id[node.id] = i;
    if (i > 0) {
      types::GraphEdge e;
      e.kind = static_cast<std::uint8_t>(i % 7 == layout::kNeeds && !needs ? layout::kAbout : i % 7);
      e.from_id = "n" + std::to_string(i - 1);
      e.to_id = node.id;
      d.edges.push_back(e);
      layout::VisibleEdge ve;
      ve.source = i - 1, ve.target = i, ve.kind = e.kind;
      m.visible_edges.push_back(ve);
    }
  }
  m.node_visuals = text::build_node_visual_cache(d.nodes, m.label_font);
  m.graph_data = std::move(d);
  ++m.layout_generation;
  m.fit_to_visible_content();
  m.set_camera(m.target_pan.x, m.target_pan.y, m.target_zoom);
  return std::move(*r);
}

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void run(benchmark::State& state, bool needs, bool easing) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  auto r = canvas(w, h, static_cast<std::size_t>(state.range(2)), needs);
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(w) * h * 4);
  auto t = LifeMapRenderer::Clock::now();
  auto frame = [&] {
    if (easing) r->model.target_zoom = r->model.zoom * 1.2f;
    t += std::chrono::milliseconds(16);
    auto hint = r->render_at(t);
    benchmark::DoNotOptimize(hint);
    std::memcpy(dst.data(), r->backend().presented().data(), dst.size());
  };
  // The first frames grow the renderer's buffers (each pass keeps two display lists): steady
  // frames are timed.
  r->render_at(t);
  for (int i = 0; i < 3; ++i) frame();
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) frame();
  state.counters["glow_passes"] = static_cast<double>(r->glow_passes);
  // CPU time of every thread per frame: the work, apart from how it was shared out.
  state.counters["all_threads_cpu_ms"] = (process_cpu_ms() - cpu0) / static_cast<double>(state.iterations());
}

void BM_AtRest(benchmark::State& s) { run(s, false, false); }
void BM_NeedsEdge(benchmark::State& s) { run(s, true, false); }
void BM_CameraEasing(benchmark::State& s) { run(s, false, true); }

// Baseline: the main pass's display list drawn by bare cairo calls into a plain surface.
void BM_BareCairo(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  auto r = canvas(w, h, static_cast<std::size_t>(state.range(2)), false);
  r->render_at(LifeMapRenderer::Clock::now());
  scene::SceneScratch sc;
  scene::DisplayList l;
  scene::populate_scene(r->model, sc, scene::Pass::main, l);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    const cairo_matrix_t m{l.camera.a, l.camera.b, l.camera.c, l.camera.d, l.camera.e, l.camera.f};
    cairo_set_matrix(cr, &m);
    for (const auto& c : l.commands) {
      if (c.kind == scene::CommandKind::glyphs) continue;
      std::uint32_t pi = c.path.point_begin;
      double cx = 0, cy = 0;
      for (std::uint32_t v = 0; v < c.path.verb_count; ++v) {
        const auto verb = l.verbs[c.path.verb_begin + v];
        if (verb == scene::Verb::close) {
          cairo_close_path(cr);
          continue;
        }
        if (verb == scene::Verb::quad) {
          const auto q = l.points[pi++], p = l.points[pi++];
          cairo_curve_to(cr, cx + 2.0 / 3 * (q.x - cx), cy + 2.0 / 3 * (q.y - cy), p.x + 2.0 / 3 * (q.x - p.x),
                         p.y + 2.0 / 3 * (q.y - p.y), p.x, p.y);
          cx = p.x, cy = p.y;
          continue;
        }
        const auto p = l.points[pi++];
        verb == scene::Verb::move ? cairo_move_to(cr, p.x, p.y) : cairo_line_to(cr, p.x, p.y);
        cx = p.x, cy = p.y;
      }
      cairo_set_source_rgba(cr, c.paint.color[0], c.paint.color[1], c.paint.color[2], c.paint.color[3] + 0.1);
      if (c.kind == scene::CommandKind::fill) {
        cairo_fill(cr);
      } else {
        cairo_set_line_width(cr, c.stroke.width);
        cairo_stroke(cr);
      }
    }
    cairo_destroy(cr);
  }
  cairo_surface_destroy(s);
}

// Baseline: one scalar 41-tap pass pair, per pixel and channel.
void scalar_blur(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst, std::uint32_t w, std::uint32_t h,
                 bool vertical) {
  const auto wt = blur_weights();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        float acc = 0;
        for (int i = 0; i < 41; ++i) {
          const long sx = vertical ? x : std::clamp<long>(static_cast<long>(x) + i - 20, 0, w - 1);
          const long sy = vertical ? std::clamp<long>(static_cast<long>(y) + i - 20, 0, h - 1) : y;
          acc += wt[i] * (src[(sy * w + sx) * 4 + c] * (1.0f / 255.0f));
        }
        dst[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
            static_cast<std::uint8_t>(saturating_to_int(std::nearbyint(acc * 255.0f), 0, 255));
      }
}

std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t s = 1;
  for (auto& b : v) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  return v;
}

void BM_Blur(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const auto src = noise(w, h);
  std::vector<std::uint8_t> mid(src.size()), out(src.size());
  base::BlockingPool* none = nullptr;
  for (auto _ : state) {
    blur_pass(src.data(), mid.data(), w, h, false, none);
    blur_pass(mid.data(), out.data(), w, h, true, none);
  }
}

void BM_ScalarBlur(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const auto src = noise(w, h);
  std::vector<std::uint8_t> mid(src.size()), out(src.size()), m2(src.size()), o2(src.size());
  scalar_blur(src, mid, w, h, false);
  scalar_blur(mid, out, w, h, true);
  blur_pass(src.data(), m2.data(), w, h, false);
  blur_pass(m2.data(), o2.data(), w, h, true);
  std::size_t off = 0;
  for (std::size_t i = 0; i < out.size(); ++i) off += std::abs(int(out[i]) - int(o2[i])) > 1;
  if (off) state.SkipWithError("scalar and fast blur differ");
  for (auto _ : state) {
    scalar_blur(src, mid, w, h, false);
    scalar_blur(mid, out, w, h, true);
  }
}

void BM_FrameCopy(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0)) * state.range(1) * 4;
  std::vector<std::uint8_t> a(n, 7), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (auto wh : {std::pair{1600, 1000}, std::pair{2560, 1600}})
    for (int n : {500, 5000}) b->Args({wh.first, wh.second, n});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_AtRest)->Apply(sizes);
BENCHMARK(BM_NeedsEdge)->Apply(sizes);
BENCHMARK(BM_CameraEasing)->Apply(sizes);
BENCHMARK(BM_BareCairo)->Apply(sizes);
BENCHMARK(BM_Blur)->Args({1600, 1000})->Args({2560, 1600})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarBlur)->Args({1600, 1000})->Args({2560, 1600})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FrameCopy)->Args({1600, 1000})->Args({2560, 1600})->Unit(benchmark::kMillisecond);

}  // namespace
