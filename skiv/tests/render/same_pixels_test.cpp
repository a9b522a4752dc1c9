// The backend's shortcuts draw exactly what their plain forms draw: bands that skip the commands
// missing their rows against replaying the whole list in every band, gradients painted through
// their path's coverage against cairo filling the path with the gradient, and solid colours made
// into patterns once a band against a new pattern at every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>

#include "../model/fixtures.hpp"
#include "grid_canvas.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace {

using namespace skiv::lifemap;
using namespace skiv::lifemap::gpu;
using skiv_test::edge;
using skiv_test::node;

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A plain form, and how far its pixels may stray from the default's: at most `step` in any byte,
// on at most one pixel in `per` of the frame. Culling changes nothing. A gradient painted through
// its coverage mask rounds the coverage once more than cairo's spans do: a partly covered pixel may
// land one step of 255 away, never more, and only where an edge crosses a gradient.
struct PlainForm {
  const char* name;
  std::function<void(CpuBackend&)> set;
  int step;
  std::size_t per;
};
const PlainForm kPlainForms[] = {
    {"every band replaying the whole list", [](CpuBackend& b) { b.set_culling(false); }, 0, 1},
    {"gradients filled by cairo directly", [](CpuBackend& b) { b.set_gradient_masks(false); }, 1, 1000},
    {"both", [](CpuBackend& b) { b.set_culling(false), b.set_gradient_masks(false); }, 1, 1000},
    {"solid colours set one call at a time", [](CpuBackend& b) { b.set_solid_patterns_reused(false); }, 0, 1},
};

// Pixels of two RGBA8 frames that differ, and the largest difference of a byte.
struct Difference {
  std::size_t pixels = 0;
  int step = 0;
};
Difference difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  Difference d;
  const std::size_t bytes = std::min(a.size(), b.size()) / 4 * 4;
  const std::uint8_t* pa = a.data();
  const std::uint8_t* pb = b.data();
  // Equal stretches are passed a block of whole pixels at a time: the frames mostly match byte for
  // byte, and this file builds unoptimised, where a call a byte made the comparison most of the
  // largest frames' time.
  constexpr std::size_t kBlock = 4096;
  for (std::size_t start = 0; start < bytes; start += kBlock) {
    const std::size_t end = std::min(bytes, start + kBlock);
    if (std::memcmp(pa + start, pb + start, end - start) == 0) continue;
    for (std::size_t i = start; i < end; i += 4) {
      int px = 0;
      for (int k = 0; k < 4; ++k) px = std::max(px, std::abs(pa[i + k] - pb[i + k]));
      d.pixels += px != 0;
      d.step = std::max(d.step, px);
    }
  }
  return d;
}

// Draws both lists with `fast`, a default backend of w x h, and with each plain form, and compares
// the main target and the blurred glow within the form's bounds.
void expect_same_pixels(CpuBackend& fast, const std::optional<text::LabelFont>& font, const scene::DisplayList& glow,
                        const scene::DisplayList& main, std::uint32_t w, std::uint32_t h, const std::string& what) {
  ASSERT_TRUE(fast.render(&glow, &main).has_value()) << what;
  for (const PlainForm& form : kPlainForms) {
    auto plain = CpuBackend::create(w, h, font).value();
    form.set(*plain);
    ASSERT_TRUE(plain->render(&glow, &main).has_value()) << what;
    const std::pair<const char*, Difference> passes[] = {
        {"main pass", difference(fast.target_rgba(), plain->target_rgba())},
        {"glow", difference(fast.blur_output(), plain->blur_output())}};
    for (const auto& [pass, d] : passes) {
      EXPECT_LE(d.step, form.step) << what << ": " << pass << " against " << form.name;
      EXPECT_LE(d.pixels * form.per, static_cast<std::size_t>(w) * h)
          << what << ": " << pass << " against " << form.name << ": " << d.pixels << " pixels differ";
    }
  }
}

struct Camera {
  const char* name;
  float px, py, zoom;
};

// Lists built for the frame only against the whole lists `glow` and `main`, which `whole` has drawn:
// exactly the same pixels of both passes. Returns the commands the frame's lists left out.
std::size_t expect_frame_lists_draw_the_same(CanvasModel& m, const CpuBackend& whole,
                                             const std::optional<text::LabelFont>& font,
                                             const scene::DisplayList& glow, const scene::DisplayList& main,
                                             std::uint32_t w, std::uint32_t h, const std::string& what) {
  auto framed = CpuBackend::create(w, h, font).value();
  scene::SceneScratch scratch;
  scratch.frame_only = true;
  scratch.glyph_reach = framed->glyph_reach();
  scene::DisplayList frame_glow, frame_main;
  scene::populate_scene(m, scratch, scene::Pass::glow, frame_glow);
  scene::populate_scene(m, scratch, scene::Pass::main, frame_main);
  EXPECT_TRUE(framed->render(&frame_glow, &frame_main).has_value()) << what;
  const std::pair<const char*, Difference> passes[] = {
      {"main pass", difference(whole.target_rgba(), framed->target_rgba())},
      {"glow", difference(whole.blur_output(), framed->blur_output())}};
  for (const auto& [pass, d] : passes)
    EXPECT_EQ(d.pixels, 0u) << what << ": " << pass << " of the frame's lists: step " << d.step;
  EXPECT_LE(frame_main.commands.size(), main.commands.size()) << what;
  EXPECT_LE(frame_glow.commands.size(), glow.commands.size()) << what;
  return glow.commands.size() + main.commands.size() - frame_glow.commands.size() - frame_main.commands.size();
}

// The model's lists under each camera, drawn and compared as above, and against the lists built
// for the frame only. Returns the commands those left out, over all cameras.
std::size_t expect_same_pixels_under(CanvasModel& m, std::span<const Camera> cameras, std::uint32_t w, std::uint32_t h,
                                     const std::string& where) {
  const auto font = text::load_label_font(kDejaVu);
  std::size_t left_out = 0;
  for (const auto& c : cameras) {
    m.set_camera(c.px, c.py, c.zoom);
    scene::SceneScratch scratch;
    scene::DisplayList glow, main;
    scene::populate_scene(m, scratch, scene::Pass::glow, glow);
    scene::populate_scene(m, scratch, scene::Pass::main, main);
    auto fast = CpuBackend::create(w, h, font).value();
    expect_same_pixels(*fast, font, glow, main, w, h, where + c.name);
    left_out += expect_frame_lists_draw_the_same(m, *fast, font, glow, main, w, h, where + c.name);
  }
  return left_out;
}

TEST(SamePixels, SceneUnderVariedCameras) {
  auto r = LifeMapRenderer::create(640, 480, text::load_label_font(kDejaVu)).value();
  skiv_test::FakeSource src;
  src.data.nodes = {node("cat", types::kCategory, "Home"),    node("act", types::kAction, "Cook dinner"),
                    node("ent", types::kEntity, "Oven"),      node("evt", types::kEvent, "Party"),
                    node("cnd", types::kCondition, "Hungry"), node("cpt", types::kConcept, "Taste")};
  src.data.edges = {edge(layout::kHas, "cat", "act"), edge(layout::kNeeds, "act", "ent", std::nullopt, false),
                    edge(layout::kMakes, "act", "evt"), edge(layout::kFor, "evt", "cnd"),
                    edge(layout::kImpacts, "cnd", "cpt", 2.5), edge(layout::kAbout, "cpt", "cat")};
  for (const auto& n : src.data.nodes) src.scores[n.id] = 0.5;
  ASSERT_TRUE(r->model.load_graph(src).has_value());
  auto& m = r->model;
  const Vec2 p = m.positions.at(1);
  const Camera cameras[] = {
      {"whole graph", m.target_pan.x, m.target_pan.y, m.min_zoom},
      {"zoomed in on a node", -p.x, -p.y, 4.0f},
      {"zoomed in so far the node fills the frame", -p.x, -p.y, 10.0f},
      {"node straddling the frame's top edge", -p.x, -p.y + 240.0f / 3.0f, 3.0f},
      {"panned half out to the left", m.target_pan.x - 320.0f / m.min_zoom, m.target_pan.y, m.min_zoom},
      {"zoomed out", m.target_pan.x, m.target_pan.y, 0.05f},
  };
  EXPECT_GT(expect_same_pixels_under(m, cameras, 640, 480, ""), 0u) << "the frame's lists left nothing out";
}

// Hand-made commands at the limits of their bounds: thick strokes ending just outside a band or the
// frame, labels hanging over band edges, a path beyond cairo's fixed-point range, an empty path.
TEST(SamePixels, CommandsAtTheEdgesOfTheirBounds) {
  scene::DisplayList list;
  list.reset(scene::Affine::scale(1.5).then(scene::Affine::translate(-40.0, 17.25)));
  auto line = [&](scene::Point a, scene::Point b) {
    list.begin_path();
    list.move_to(a);
    list.line_to(b);
    return list.finish_path();
  };
  const types::Rgba white{1, 1, 1, 1}, teal{0.1f, 0.7f, 0.6f, 0.5f};
  // A 40-unit stroke whose path lies up to 30 device pixels above the frame and beside it.
  list.stroke(line({30, -30}, {200, -24}), white, 40.0);
  list.stroke(line({-14, 100}, {-14, 300}), teal, 30.0);
  list.stroke(line({470, 100}, {470, 300}), teal, 30.0);
  // Round caps of a dot and a dashed curve crossing many bands.
  list.stroke(line({100, 100}, {100, 100}), white, 25.0);
  list.begin_path();
  list.move_to({60, 20});
  list.quad_to({400, 400}, {90, 300});
  const std::array<double, 2> dash{9.0, 5.0};
  list.stroke(list.finish_path(), white, 7.0, dash, 3.5);
  // A gradient disc straddling the bottom edge.
  list.begin_path();
  list.move_to({250, 180});
  list.quad_to({290, 180}, {290, 220});
  list.quad_to({290, 260}, {250, 260});
  list.quad_to({210, 260}, {210, 220});
  list.quad_to({210, 180}, {250, 180});
  list.close();
  scene::Paint radial;
  radial.kind = scene::PaintKind::radial;
  radial.p0 = {250, 220};
  radial.radius = 40;
  const scene::GradientStop stops[] = {{0.0f, white}, {1.0f, teal}};
  const scene::PathRange disc = list.finish_path();
  list.fill(disc, {0, 0, 0, 1});
  list.fill_gradient(disc, radial, stops);
  // A second gradient over the same path, as a node of two gradients has; a linear one across a
  // band edge; a gradient path beyond cairo's coordinates; a gradient path without points.
  radial.p0 = {270, 230};
  list.fill_gradient(disc, radial, stops);
  scene::Paint linear;
  linear.kind = scene::PaintKind::linear;
  linear.p0 = {150, 30};
  linear.p1 = {190, 60};
  list.begin_path();
  list.move_to({140, 30});
  list.line_to({200, 28});
  list.quad_to({210, 70}, {150, 66});
  list.close();
  list.fill_gradient(list.finish_path(), linear, stops);
  list.begin_path();
  list.move_to({-1e7, 120});
  list.line_to({1e7, 125});
  list.line_to({0, 140});
  list.close();
  list.fill_gradient(list.finish_path(), linear, stops);
  list.begin_path();
  list.fill_gradient(list.finish_path(), radial, stops);
  // Far beyond what cairo's coordinates hold, and a path without points.
  list.stroke(line({-1e7, 50}, {1e7, 60}), teal, 3.0);
  list.begin_path();
  list.fill(list.finish_path(), white);
  // Labels over band edges and just off the frame.
  std::vector<types::LabelGlyph> glyphs;
  for (std::uint32_t i = 0; i < 12; ++i) glyphs.push_back({36u + i, static_cast<float>(i) * 8.0f, 0.0f});
  const types::GlyphBox origins = text::glyph_origin_box(glyphs);
  for (double y : {-6.0, 16.0, 33.0, 64.0, 95.0, 130.0, 190.0})
    list.glyph_run(glyphs, origins, scene::Affine::scale(1.3).then(scene::Affine::translate(40.0, y)), white);
  list.glyph_run(glyphs, origins, scene::Affine::scale(2.0).then(scene::Affine::translate(-120.0, 60.0)), white);
  const auto font = text::load_label_font(kDejaVu);
  auto fast = CpuBackend::create(320, 200, font).value();
  expect_same_pixels(*fast, font, list, list, 320, 200, "hand-made list");
}

// A canvas of thousands of nodes, edges (needs edges among them, dashed and with flow dots),
// labels and glows at the sizes of a desktop window, fitted, eased in and zoomed in on labels.
TEST(SamePixels, GridCanvasAtWindowSizes) {
  struct Size {
    std::uint32_t w, h;
  };
  for (const Size size : {Size{1600, 1000}, Size{2560, 1600}}) {
    auto r = skiv_test::grid_canvas(size.w, size.h, 5000, skiv_test::Needs::many);
    auto& m = r->model;
    const float fitted = m.zoom;
    const Vec2 p = m.positions.at(2500);
    const Camera cameras[] = {
        {"fitted", m.pan.x, m.pan.y, fitted},
        {"eased in", m.pan.x, m.pan.y, fitted * 1.2f},
        {"labels large", -p.x - 7.0f, -p.y + 3.0f, 2.7f},
    };
    EXPECT_GT(expect_same_pixels_under(m, cameras, size.w, size.h, std::to_string(size.w) + "x" + std::to_string(size.h) + ", "), 0u)
        << "the frame's lists left nothing out";
  }
}

}  // namespace
