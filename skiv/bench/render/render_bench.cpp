// render_frame plus a copy of the presented frame, against the plain baselines of the same run:
// the bare cairo raster of the same display list, a scalar 41-tap blur and a plain frame copy.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "../../tests/render/blur_reference.hpp"
#include "../../tests/render/grid_canvas.hpp"
#include "base/blocking_pool.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace {

using namespace skiv::lifemap;
using namespace skiv::lifemap::gpu;

using skiv_test::Needs;

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void run(benchmark::State& state, Needs needs, bool easing, bool gradient_masks = true, bool fast = false) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  auto r = skiv_test::grid_canvas(w, h, static_cast<std::size_t>(state.range(2)), needs);
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(w) * h * 4);
  if (!gradient_masks) r->backend().set_gradient_masks(false);
  if (auto on = r->set_fast_frames(fast); !on) {
    state.SkipWithError(on.error().message.c_str());
    return;
  }
  auto t = LifeMapRenderer::Clock::now();
  // Easing goes in towards 1.2 times the fitted zoom and back out, turning every 8 frames: the
  // camera never settles, so every frame redraws every band, and the frame keeps the fitted view's
  // nodes on screen (a zoom that only grows would soon leave a handful).
  const float fitted = r->model.zoom;
  std::uint64_t frames = 0;
  auto frame = [&] {
    if (easing) r->model.target_zoom = (frames++ / 8) % 2 ? fitted : fitted * 1.2f;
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
  const auto bands0 = r->redrawn_bands;
  for (auto _ : state) frame();
  state.counters["glow_passes"] = static_cast<double>(r->glow_passes);
  // Nodes whose centre is on the frame at the end: how much of the graph the frames drew.
  const auto& m = r->model;
  state.counters["nodes_on_screen"] = static_cast<double>(std::count_if(m.positions.begin(), m.positions.end(), [&](const auto& p) {
    const float x = (p.x + m.pan.x) * m.zoom + m.width / 2.0f, y = (p.y + m.pan.y) * m.zoom + m.height / 2.0f;
    return x >= 0 && y >= 0 && x < m.width && y < m.height;
  }));
  // Bands of rows drawn per frame, of both passes.
  state.counters["bands"] = static_cast<double>(r->redrawn_bands - bands0) / static_cast<double>(state.iterations());
  // CPU time of every thread per frame: the work, apart from how it was shared out.
  state.counters["all_threads_cpu_ms"] = (process_cpu_ms() - cpu0) / static_cast<double>(state.iterations());
}

void BM_AtRest(benchmark::State& s) { run(s, Needs::none, false); }
void BM_NeedsEdge(benchmark::State& s) { run(s, Needs::many, false); }
void BM_OneNeedsEdge(benchmark::State& s) { run(s, Needs::one, false); }
void BM_CameraEasing(benchmark::State& s) { run(s, Needs::none, true); }
// The same scene and camera in the renderer's fast frames (the screen's): against BM_CameraEasing.
void BM_CameraEasingFast(benchmark::State& s) { run(s, Needs::none, true, true, true); }
// The frames that redraw part of the map, in fast frames: against the three above.
void BM_AtRestFast(benchmark::State& s) { run(s, Needs::none, false, true, true); }
void BM_NeedsEdgeFast(benchmark::State& s) { run(s, Needs::many, false, true, true); }
void BM_OneNeedsEdgeFast(benchmark::State& s) { run(s, Needs::one, false, true, true); }
// Baseline: the same frames with cairo filling each path with its gradient directly.
void BM_CameraEasingDirectGradients(benchmark::State& s) { run(s, Needs::none, true, false); }

// The label font as a cairo face, as the backend sets it up (unhinted, grey antialiasing, 12 px).
struct BareFont {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  cairo_font_face_t* cairo_face = nullptr;
  cairo_font_options_t* options = nullptr;
  explicit BareFont(const std::optional<text::LabelFont>& f) {
    if (!f || !f->bytes || FT_Init_FreeType(&library) != 0) return;
    if (FT_New_Memory_Face(library, f->bytes->data(), static_cast<FT_Long>(f->bytes->size()),
                           static_cast<FT_Long>(f->face_index), &face) != 0)
      return;
    cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
    options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  }
  ~BareFont() {
    if (options) cairo_font_options_destroy(options);
    if (cairo_face) cairo_font_face_destroy(cairo_face);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// A display list drawn the plain way: one cairo context over the whole surface, every command in
// turn, on one thread (paths, gradients, stroke styles, dashes and glyph runs as the list says).
void draw_bare(cairo_surface_t* s, const scene::DisplayList& l, const BareFont* font = nullptr) {
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_miter_limit(cr, 4.0);
  if (font && font->cairo_face) {
    cairo_set_font_face(cr, font->cairo_face);
    cairo_set_font_options(cr, font->options);
    cairo_set_font_size(cr, 12.0);
  }
  const cairo_matrix_t m{l.camera.a, l.camera.b, l.camera.c, l.camera.d, l.camera.e, l.camera.f};
  std::vector<cairo_glyph_t> glyphs;
  for (const auto& c : l.commands) {
    if (c.kind == scene::CommandKind::glyphs) {
      if (!font || !font->cairo_face || c.glyphs.glyph_count == 0) continue;
      const auto t = c.glyphs.transform.then(l.camera);
      const cairo_matrix_t gm{t.a, t.b, t.c, t.d, t.e, t.f};
      cairo_set_matrix(cr, &gm);
      glyphs.clear();
      for (std::uint32_t i = 0; i < c.glyphs.glyph_count; ++i) {
        const auto& g = l.glyphs[c.glyphs.glyph_begin + i];
        glyphs.push_back({g.glyph_id, g.x, g.y});
      }
      cairo_set_source_rgba(cr, c.glyphs.color[0], c.glyphs.color[1], c.glyphs.color[2], c.glyphs.color[3]);
      cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
      continue;
    }
    cairo_set_matrix(cr, &m);
    cairo_new_path(cr);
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
        cairo_curve_to(cr, cx + 2.0 / 3.0 * (q.x - cx), cy + 2.0 / 3.0 * (q.y - cy), p.x + 2.0 / 3.0 * (q.x - p.x),
                       p.y + 2.0 / 3.0 * (q.y - p.y), p.x, p.y);
        cx = p.x, cy = p.y;
        continue;
      }
      const auto p = l.points[pi++];
      verb == scene::Verb::move ? cairo_move_to(cr, p.x, p.y) : cairo_line_to(cr, p.x, p.y);
      cx = p.x, cy = p.y;
    }
    const auto& paint = c.paint;
    cairo_pattern_t* pat = nullptr;
    if (paint.kind == scene::PaintKind::solid) {
      cairo_set_source_rgba(cr, paint.color[0], paint.color[1], paint.color[2], paint.color[3]);
    } else {
      pat = paint.kind == scene::PaintKind::linear
                ? cairo_pattern_create_linear(paint.p0.x, paint.p0.y, paint.p1.x, paint.p1.y)
                : cairo_pattern_create_radial(paint.p0.x, paint.p0.y, 0.0, paint.p0.x, paint.p0.y, paint.radius);
      for (std::uint32_t i = 0; i < paint.stop_count; ++i) {
        const auto& st = l.stops[paint.stop_begin + i];
        cairo_pattern_add_color_stop_rgba(pat, st.offset, st.color[0], st.color[1], st.color[2], st.color[3]);
      }
      cairo_set_source(cr, pat);
    }
    if (c.kind == scene::CommandKind::fill) {
      cairo_fill(cr);
    } else {
      cairo_set_line_width(cr, c.stroke.width);
      if (c.stroke.dash_count > 0) {
        const double* d = l.dashes.data() + c.stroke.dash_begin;
        double period = 0;
        for (std::uint32_t i = 0; i < c.stroke.dash_count; ++i) period += d[i];
        double off = period > 0 ? std::fmod(c.stroke.dash_offset, period) : 0.0;
        if (off < 0) off += period;
        cairo_set_dash(cr, d, static_cast<int>(c.stroke.dash_count), std::isfinite(off) ? off : 0.0);
      } else {
        cairo_set_dash(cr, nullptr, 0, 0);
      }
      cairo_stroke(cr);
    }
    if (pat) cairo_pattern_destroy(pat);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
}

// The display list of one pass of the canvas after a frame.
scene::DisplayList pass_list(LifeMapRenderer& r, scene::Pass pass) {
  r.render_at(LifeMapRenderer::Clock::now());
  scene::SceneScratch sc;
  scene::DisplayList l;
  scene::populate_scene(r.model, sc, pass, l);
  return l;
}

// Building one pass's display list at the eased-in view of the camera benchmark, as the renderer
// does every frame (its scratch kept between frames): only what may touch the frame (1) against
// the whole graph (0, the baseline). Checked once, untimed: the frame's list draws exactly the
// pixels of the whole list.
void BM_BuildList(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  auto r = skiv_test::grid_canvas(w, h, 5000, Needs::none);
  r->model.set_camera(r->model.pan.x, r->model.pan.y, r->model.zoom * 1.2f);
  scene::SceneScratch sc;
  sc.frame_only = state.range(3) != 0;
  sc.glyph_reach = r->backend().glyph_reach();
  const auto pass = state.range(2) ? scene::Pass::glow : scene::Pass::main;
  scene::DisplayList l;
  scene::populate_scene(r->model, sc, pass, l);
  if (sc.frame_only) {
    scene::SceneScratch whole_sc;
    scene::DisplayList whole;
    scene::populate_scene(r->model, whole_sc, pass, whole);
    // The pixels of one list drawn as this pass, or none when the backend fails.
    auto draw = [&](const scene::DisplayList& list) -> std::optional<std::vector<std::uint8_t>> {
      auto b = CpuBackend::create(w, h, r->model.label_font);
      if (!b) return std::nullopt;
      const bool glow = pass == scene::Pass::glow;
      if (!(*b)->render(glow ? &list : nullptr, glow ? nullptr : &list)) return std::nullopt;
      return glow ? (*b)->blur_output() : (*b)->target_rgba();
    };
    const auto framed_px = draw(l), whole_px = draw(whole);
    if (!framed_px || !whole_px || *framed_px != *whole_px)
      state.SkipWithError("the frame's list does not draw the pixels of the whole list");
  }
  for (auto _ : state) {
    scene::populate_scene(r->model, sc, pass, l);
    benchmark::DoNotOptimize(l.commands.data());
  }
  state.counters["commands"] = static_cast<double>(l.commands.size());
}

// Baseline: the main pass's display list drawn the plain way (one context, whole surface, one
// thread), checked once against the renderer's own main target of the same frame: a band's origin
// row shifts a few antialiased or gradient pixels by a step or three (under 0.1% of the frame);
// a command drawn wrongly or not at all differs far more.
void BM_BareCairo(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  auto r = skiv_test::grid_canvas(w, h, static_cast<std::size_t>(state.range(2)), Needs::none);
  const auto l = pass_list(*r, scene::Pass::main);
  const BareFont font(r->model.label_font);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  draw_bare(s, l, &font);
  const auto ours = r->backend().target_raw();
  const auto* bare = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(s)) / 4;
  std::size_t differing = 0;
  int worst = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t a = ours[static_cast<std::size_t>(y) * w + x], b = bare[y * stride + x];
      int d = 0;
      for (int sh = 0; sh < 32; sh += 8) d = std::max(d, std::abs(int((a >> sh) & 255) - int((b >> sh) & 255)));
      differing += d != 0;
      worst = std::max(worst, d);
    }
  state.counters["differing_px"] = static_cast<double>(differing);
  state.counters["worst_step"] = worst;
  if (worst > 4 || differing * 1000 >= static_cast<std::size_t>(w) * h) {
    state.SkipWithError(("the bare draw and the renderer's main pass differ: " + std::to_string(differing) + " px, step " + std::to_string(worst)).c_str());
  }
  for (auto _ : state) draw_bare(s, l, &font);
  cairo_surface_destroy(s);
}

// Where a pass's time goes: the pass's list cut down to one kind of command, drawn the plain way on
// one thread, at the fitted view of the 5,000-node canvas. Parts: 0 edge strokes, 1 edge fills
// (arrow heads, dots), 2 node black fills, 3 node gradient fills, 4 node outlines, 5 labels, 6 all.
void BM_PassPart(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  auto r = skiv_test::grid_canvas(w, h, 5000, Needs::none);
  const auto pass = state.range(2) ? scene::Pass::glow : scene::Pass::main;
  auto l = pass_list(*r, pass);
  // The nodes follow the edges; each starts with its black fill in the main pass and with its
  // gradient in the glow.
  const auto first_node = std::find_if(l.commands.begin(), l.commands.end(), [&](const scene::Command& c) {
    return c.kind == scene::CommandKind::fill &&
           (pass == scene::Pass::main ? c.paint.kind == scene::PaintKind::solid && c.paint.color == types::Rgba{0, 0, 0, 1}
                                      : c.paint.kind != scene::PaintKind::solid);
  }) - l.commands.begin();
  const auto part = state.range(3);
  std::vector<scene::Command> kept;
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(l.commands.size()); ++i) {
    const auto& c = l.commands[i];
    const bool node = i >= first_node, stroke = c.kind == scene::CommandKind::stroke;
    const int p = c.kind == scene::CommandKind::glyphs ? 5
                  : !node                              ? (stroke ? 0 : 1)
                  : stroke                             ? 4
                                                       : (c.paint.kind == scene::PaintKind::solid ? 2 : 3);
    if (part == 6 || p == part) kept.push_back(c);
  }
  state.counters["commands"] = static_cast<double>(kept.size());
  l.commands = std::move(kept);
  const BareFont font(r->model.label_font);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  for (auto _ : state) draw_bare(s, l, &font);
  cairo_surface_destroy(s);
}

// Baseline: the blur as it was before span skipping and register blocks: per row, every tap
// sweeps the row's accumulators in memory; only all-zero rows are skipped. One thread.
void previous_blur_pass(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h, bool vertical) {
  static const std::vector<float> weights = blur_weights(kBlurRadius);
  const int r = kBlurRadius, taps = 2 * r + 1;
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  std::vector<std::uint8_t> zero_rows(h);
  for (std::uint32_t y = 0; y < h; ++y)
    zero_rows[y] = std::all_of(src + y * row, src + (y + 1) * row, [](std::uint8_t b) { return b == 0; });
  std::vector<float> acc(row), pad((static_cast<std::size_t>(w) + 2 * r) * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* out = dst + y * row;
    if (!vertical) {
      const std::uint8_t* in = src + y * row;
      if (zero_rows[y]) {
        std::memset(out, 0, row);
        continue;
      }
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::size_t x = 0; x < w + 2 * static_cast<std::size_t>(r); ++x) {
        const std::size_t sx =
            static_cast<std::size_t>(std::clamp<long>(static_cast<long>(x) - r, 0, static_cast<long>(w) - 1));
        for (int c = 0; c < 4; ++c) pad[x * 4 + c] = in[sx * 4 + c] * (1.0f / 255.0f);
      }
      for (int i = 0; i < taps; ++i) {
        const float wi = weights[i];
        const float* p = pad.data() + static_cast<std::size_t>(i) * 4;
        for (std::size_t j = 0; j < row; ++j) acc[j] += wi * p[j];
      }
    } else {
      bool all_zero = true;
      for (int i = 0; i < taps && all_zero; ++i)
        all_zero = zero_rows[std::clamp<long>(static_cast<long>(y) + i - r, 0, static_cast<long>(h) - 1)] != 0;
      if (all_zero) {
        std::memset(out, 0, row);
        continue;
      }
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int i = 0; i < taps; ++i) {
        const long sy = std::clamp<long>(static_cast<long>(y) + i - r, 0, static_cast<long>(h) - 1);
        const std::uint8_t* in = src + static_cast<std::size_t>(sy) * row;
        const float wi = weights[i] * (1.0f / 255.0f);
        for (std::size_t j = 0; j < row; ++j) acc[j] += wi * in[j];
      }
    }
    for (std::size_t j = 0; j < row; ++j)
      out[j] = static_cast<std::uint8_t>(saturating_to_int(std::nearbyint(acc[j] * 255.0f), 0, 255));
  }
}

std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t s = 1;
  for (auto& b : v) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  return v;
}

// A cairo surface's pixels as RGBA bytes; destroys the surface.
std::vector<std::uint8_t> take_rgba(cairo_surface_t* s, std::uint32_t w, std::uint32_t h) {
  cairo_surface_flush(s);
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * 4);
  const auto* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t p;
      std::memcpy(&p, px + static_cast<std::size_t>(y) * stride + x * 4, 4);
      std::uint8_t* o = &v[(static_cast<std::size_t>(y) * w + x) * 4];
      o[0] = static_cast<std::uint8_t>(p >> 16), o[1] = static_cast<std::uint8_t>(p >> 8),
      o[2] = static_cast<std::uint8_t>(p), o[3] = static_cast<std::uint8_t>(p >> 24);
    }
  cairo_surface_destroy(s);
  return v;
}

// A glow image of a few glowing edges and nodes: coloured curves and discs on opaque black.
std::vector<std::uint8_t> sparse_glow(std::uint32_t w, std::uint32_t h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_line_width(cr, 3.0);
  for (int i = 0; i < 6; ++i) {
    const double x0 = w * (0.1 + 0.13 * i), y0 = h * (0.15 + 0.1 * (i % 3)), x1 = w * (0.2 + 0.11 * i),
                 y1 = h * (0.6 + 0.05 * i);
    cairo_set_source_rgba(cr, 0.2 + 0.1 * i, 0.8, 1.0 - 0.1 * i, 0.9);
    cairo_move_to(cr, x0, y0);
    cairo_curve_to(cr, x0 + 120, y0 + 40, x1 - 80, y1 - 60, x1, y1);
    cairo_stroke(cr);
    cairo_arc(cr, x1, y1, 22, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  return take_rgba(s, w, h);
}

// The glow pass of the 500-node canvas, drawn by bare cairo: a fifth to a third of the pixels lit.
std::vector<std::uint8_t> scene_glow(std::uint32_t w, std::uint32_t h) {
  auto r = skiv_test::grid_canvas(w, h, 500, Needs::none);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  draw_bare(s, pass_list(*r, scene::Pass::glow));
  return take_rgba(s, w, h);
}

// Arguments: width, height, image (0 noise, 1 sparse glow, 2 the canvas's glow), pool threads (0: none).
std::vector<std::uint8_t> blur_input(const benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  return state.range(2) == 0 ? noise(w, h) : state.range(2) == 1 ? sparse_glow(w, h) : scene_glow(w, h);
}

// Both passes of the fast blur, on the backend's pool size or one thread.
void BM_Blur(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const auto src = blur_input(state);
  std::unique_ptr<base::BlockingPool> pool;
  if (state.range(3))
    pool = std::make_unique<base::BlockingPool>(
        base::BlockingPoolOptions{.max_threads = static_cast<std::size_t>(state.range(3))});
  std::vector<std::uint8_t> mid(src.size()), out(src.size());
  for (auto _ : state) {
    blur_pass(src.data(), mid.data(), w, h, false, pool.get());
    blur_pass(mid.data(), out.data(), w, h, true, pool.get());
  }
}

// Checks `pass` against the fast blur once, then times it.
template <class Pass>
void time_baseline(benchmark::State& state, Pass pass) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const auto src = blur_input(state);
  std::vector<std::uint8_t> mid(src.size()), out(src.size()), m2(src.size()), o2(src.size());
  pass(src, mid, w, h, false);
  pass(mid, out, w, h, true);
  blur_pass(src.data(), m2.data(), w, h, false);
  blur_pass(m2.data(), o2.data(), w, h, true);
  if (mid != m2 || out != o2) state.SkipWithError("baseline and fast blur differ");
  for (auto _ : state) {
    pass(src, mid, w, h, false);
    pass(mid, out, w, h, true);
  }
}

void BM_PreviousBlur(benchmark::State& state) {
  time_baseline(state, [](const auto& src, auto& dst, std::uint32_t w, std::uint32_t h, bool vertical) {
    previous_blur_pass(src.data(), dst.data(), w, h, vertical);
  });
}

// Baseline: one scalar 41-tap pass pair, per pixel and channel.
void BM_ScalarBlur(benchmark::State& state) {
  time_baseline(state, [](const auto& src, auto& dst, std::uint32_t w, std::uint32_t h, bool vertical) {
    dst = skiv_test::plain_blur_pass(src, w, h, vertical);
  });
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
BENCHMARK(BM_OneNeedsEdge)->Apply(sizes);
// Full redraws at the common screen sizes, up to 3840x2160.
void screen_sizes(benchmark::internal::Benchmark* b) {
  for (auto wh : {std::pair{1600, 1000}, std::pair{2560, 1600}, std::pair{3840, 2160}})
    for (int n : {500, 5000}) b->Args({wh.first, wh.second, n});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_AtRestFast)->Apply(sizes);
BENCHMARK(BM_NeedsEdgeFast)->Apply(sizes);
BENCHMARK(BM_OneNeedsEdgeFast)->Apply(sizes);
BENCHMARK(BM_CameraEasing)->Apply(screen_sizes);
BENCHMARK(BM_CameraEasingFast)->Apply(screen_sizes);
BENCHMARK(BM_CameraEasingDirectGradients)->Apply(sizes);
BENCHMARK(BM_BareCairo)->Apply(sizes);
BENCHMARK(BM_BuildList)->Apply([](auto* b) {
  for (const auto& wh : {std::pair{1600, 1000}, std::pair{2560, 1600}})
    for (int pass = 0; pass <= 1; ++pass)
      for (int frame_only = 0; frame_only <= 1; ++frame_only) b->Args({wh.first, wh.second, pass, frame_only});
});
BENCHMARK(BM_PassPart)->Apply([](auto* b) {
  for (auto wh : {std::pair{1600, 1000}, std::pair{2560, 1600}})
    for (int pass : {0, 1})
      for (int part = 0; part <= 6; ++part) b->Args({wh.first, wh.second, pass, part});
  b->Unit(benchmark::kMillisecond);
});
void blur_sizes(benchmark::internal::Benchmark* b, bool pools) {
  for (auto wh : {std::pair{1600, 1000}, std::pair{2560, 1600}})
    for (int image : {0, 1, 2})
      for (int threads : {0, 3})
        if (pools || threads == 0) b->Args({wh.first, wh.second, image, threads});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Blur)->Apply([](auto* b) { blur_sizes(b, true); });
BENCHMARK(BM_PreviousBlur)->Apply([](auto* b) { blur_sizes(b, false); });
BENCHMARK(BM_ScalarBlur)
    ->Args({1600, 1000, 0, 0})
    ->Args({2560, 1600, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_FrameCopy)->Args({1600, 1000})->Args({2560, 1600})->Unit(benchmark::kMillisecond);

}  // namespace
