// The fast frames against the exact ones: each golden scene and the grid canvas look the same by
// the structural similarity of their luminance (SSIM, Gaussian windows of sigma 1.5), and the glow,
// blurred small and scaled up, steps no more from pixel to pixel than the full-size glow does (no
// bands). KIVO_SIDE_BY_SIDE_DIR=<dir> writes each pair side by side (exact left, fast right).
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>

#include "../model/fixtures.hpp"
#include "grid_canvas.hpp"
#include "kinds_canvas.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace {

using namespace skiv::lifemap;
using namespace skiv::lifemap::gpu;
using skiv_test::kinds_canvas;

const auto kFirstFrame = LifeMapRenderer::Clock::time_point{} + std::chrono::hours(1);

// Mean SSIM of the luminance of two RGBA8 images (Wang et al. 2004: 11-tap Gaussian windows of
// sigma 1.5, K1 = 0.01, K2 = 0.03, L = 255), windows wholly inside the image.
double ssim(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t w, std::uint32_t h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = 0.299 * a[i * 4] + 0.587 * a[i * 4 + 1] + 0.114 * a[i * 4 + 2];
    y[i] = 0.299 * b[i * 4] + 0.587 * b[i * 4 + 1] + 0.114 * b[i * 4 + 2];
  }
  constexpr int r = 5;
  double g[2 * r + 1], sum = 0;
  for (int i = -r; i <= r; ++i) sum += g[i + r] = std::exp(-i * i / (2 * 1.5 * 1.5));
  for (double& v : g) v /= sum;
  // Windowed means of x, y, x², y², xy: horizontal, then vertical. Plain loops over plain arrays:
  // this file builds unoptimised, where a call a tap made the comparison most of the test's time.
  auto blur = [&](const std::vector<double>& v) {
    std::vector<double> mid(n), out(n);
    const double* in = v.data();
    double* m = mid.data();
    double* o = out.data();
    for (std::uint32_t j = 0; j < h; ++j)
      for (std::uint32_t i = r; i + r < w; ++i) {
        const double* p = in + (j * w + i - r);
        double s = 0;
        for (int k = 0; k <= 2 * r; ++k) s += g[k] * p[k];
        m[j * w + i] = s;
      }
    for (std::uint32_t j = r; j + r < h; ++j)
      for (std::uint32_t i = r; i + r < w; ++i) {
        const double* p = m + ((j - r) * w + i);
        double s = 0;
        for (int k = 0; k <= 2 * r; ++k) s += g[k] * p[k * w];
        o[j * w + i] = s;
      }
    return out;
  };
  std::vector<double> x2(n), y2(n), xy1(n);
  for (std::size_t i = 0; i < n; ++i) {
    x2[i] = x[i] * x[i];
    y2[i] = y[i] * y[i];
    xy1[i] = x[i] * y[i];
  }
  const auto mx = blur(x), my = blur(y);
  const auto xx = blur(x2), yy = blur(y2);
  const auto xy = blur(xy1);
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  std::size_t count = 0;
  for (std::uint32_t j = r; j + r < h; ++j)
    for (std::uint32_t i = r; i + r < w; ++i) {
      const std::size_t k = j * w + i;
      const double vx = xx[k] - mx[k] * mx[k], vy = yy[k] - my[k] * my[k], cxy = xy[k] - mx[k] * my[k];
      total += ((2 * mx[k] * my[k] + c1) * (2 * cxy + c2)) / ((mx[k] * mx[k] + my[k] * my[k] + c1) * (vx + vy + c2));
      ++count;
    }
  return count ? total / static_cast<double>(count) : 1.0;
}

TEST(Ssim, SeesSamenessAndDifference) {
  const std::uint32_t w = 64, h = 48;
  std::vector<std::uint8_t> a(w * h * 4), noisy, inverted;
  std::uint32_t s = 7;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>((i / 4 % w) * 3 + (i / 4 / w) * 2);
  noisy = a;
  for (auto& v : noisy) v = static_cast<std::uint8_t>(std::clamp(v + int((s = s * 1664525u + 1013904223u) >> 28) - 8, 0, 255));
  EXPECT_DOUBLE_EQ(ssim(a, a, w, h), 1.0);
  EXPECT_LT(ssim(a, noisy, w, h), 0.97);
  EXPECT_GT(ssim(a, noisy, w, h), 0.2);
  inverted = a;
  for (auto& v : inverted) v = static_cast<std::uint8_t>(255 - v);
  EXPECT_LT(ssim(a, inverted, w, h), 0.5);
}

// RGBA8 images next to each other, as a PNG.
void write_side_by_side(const std::string& name, const std::vector<std::uint8_t>& left,
                        const std::vector<std::uint8_t>& right, std::uint32_t w, std::uint32_t h) {
  const char* dir = std::getenv("KIVO_SIDE_BY_SIDE_DIR");
  if (!dir) return;
  std::filesystem::create_directories(dir);
  const int gap = 8;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(2 * w) + gap, static_cast<int>(h));
  auto* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::memset(px, 0x60, static_cast<std::size_t>(stride) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int side = 0; side < 2; ++side) {
        const auto* p = &(side ? right : left)[(static_cast<std::size_t>(y) * w + x) * 4];
        const std::uint32_t v = 0xff000000u | p[0] << 16 | p[1] << 8 | p[2];
        std::memcpy(px + y * stride + (x + side * (w + gap)) * 4, &v, 4);
      }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, (std::filesystem::path(dir) / (name + ".png")).c_str());
  cairo_surface_destroy(s);
}

// A scene: how its canvas is made and brought to the frame compared.
struct Scene {
  const char* name;
  std::function<std::unique_ptr<LifeMapRenderer>()> make;
  std::function<void(LifeMapRenderer&)> frames;
  bool capture;  // compare the captured main pass, not the presented frame
};

void one_frame(LifeMapRenderer& r) { ASSERT_TRUE(r.render_at(kFirstFrame).has_value()); }
void hovered(LifeMapRenderer& r) {
  auto& m = r.model;
  const Vec2 p = m.positions.at(1);
  m.mouse_moved(m.width / 2.0f + (p.x + m.pan.x) * m.zoom, m.height / 2.0f + (p.y + m.pan.y) * m.zoom);
  ASSERT_TRUE(m.hovered_node.has_value());
  ASSERT_TRUE(r.render_at(kFirstFrame).has_value());
  ASSERT_TRUE(r.render_at(kFirstFrame + std::chrono::seconds(1)).has_value());
}
void zoomed_grid(LifeMapRenderer& r) {
  r.set_camera(r.model.pan.x, r.model.pan.y, r.model.zoom * 1.2f);
  ASSERT_TRUE(r.render_at(kFirstFrame).has_value());
}

const Scene kScenes[] = {
    {"kinds_presented", kinds_canvas, one_frame, false},
    {"kinds_capture", kinds_canvas, one_frame, true},
    {"hover_presented", kinds_canvas, hovered, false},
    // The render bench's scene, smaller: thousands of nodes a few pixels wide, with their labels.
    {"grid_800x500_2000", [] { return skiv_test::grid_canvas(800, 500, 2000, skiv_test::Needs::many); }, zoomed_grid, false},
};

struct Frames {
  std::vector<std::uint8_t> exact, fast, exact_glow, fast_glow;
  std::uint32_t w = 0, h = 0;
};
// The scene drawn both ways; the glow as what the frame adds to the main pass.
Frames draw_both(const Scene& scene) {
  Frames f;
  for (const bool fast : {false, true}) {
    auto r = scene.make();
    r->set_fast_frames(fast);
    scene.frames(*r);
    f.w = r->backend().width(), f.h = r->backend().height();
    const auto shown = scene.capture ? r->capture_frame_rgba().value().bytes : r->backend().presented();
    const auto main = r->backend().target_rgba();
    const auto& presented = r->backend().presented();
    std::vector<std::uint8_t> glow(presented.size());
    for (std::size_t i = 0; i < glow.size(); ++i) glow[i] = static_cast<std::uint8_t>(presented[i] - std::min(presented[i], main[i]));
    (fast ? f.fast : f.exact) = shown;
    (fast ? f.fast_glow : f.exact_glow) = glow;
  }
  return f;
}

// The largest difference between horizontally or vertically neighbouring bytes of a colour
// channel, over pixels where the main pass is black (the glow alone).
int largest_step(const std::vector<std::uint8_t>& glow, std::uint32_t w, std::uint32_t h) {
  int worst = 0;
  for (std::uint32_t y = 0; y + 1 < h; ++y)
    for (std::uint32_t x = 0; x + 1 < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4 + c;
        worst = std::max({worst, std::abs(glow[i] - glow[i + 4]), std::abs(glow[i] - glow[i + w * 4])});
      }
  return worst;
}

TEST(FastFrames, LookLikeTheExactFrames) {
  for (const Scene& scene : kScenes) {
    SCOPED_TRACE(scene.name);
    const Frames f = draw_both(scene);
    ASSERT_FALSE(f.exact.empty());
    EXPECT_NE(f.exact, f.fast) << "the fast frame is the exact frame: nothing was drawn the fast way";
    const double s = ssim(f.exact, f.fast, f.w, f.h);
    std::printf("%s: SSIM %.4f\n", scene.name, s);
    EXPECT_GE(s, 0.97);
    write_side_by_side(scene.name, f.exact, f.fast, f.w, f.h);
    if (scene.capture) continue;
    // The glow alone, scaled up, steps no more between neighbours than the full-size glow does
    // (bands would show as steps of several levels), and lies close to it.
    const double g = ssim(f.exact_glow, f.fast_glow, f.w, f.h);
    std::printf("%s: glow SSIM %.4f, largest step exact %d, fast %d\n", scene.name, g,
                largest_step(f.exact_glow, f.w, f.h), largest_step(f.fast_glow, f.w, f.h));
    EXPECT_GE(g, 0.97);
    EXPECT_LE(largest_step(f.fast_glow, f.w, f.h), largest_step(f.exact_glow, f.w, f.h) + 1);
    write_side_by_side(std::string(scene.name) + "_glow", f.exact_glow, f.fast_glow, f.w, f.h);
  }
}

// Switching the fast frames on and off draws each way afresh: each frame is the frame of a
// renderer that drew every frame that way.
TEST(FastFrames, SwitchingRedrawsBothPasses) {
  auto switched = kinds_canvas(), exact = kinds_canvas(), fast = kinds_canvas();
  fast->set_fast_frames(true);
  const bool ways[] = {false, true, false};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    switched->set_fast_frames(ways[i]);
    EXPECT_EQ(switched->backend().fast(), ways[i]);
    const auto t = kFirstFrame + std::chrono::milliseconds(16 * i);
    for (auto* r : {switched.get(), exact.get(), fast.get()}) ASSERT_TRUE(r->render_at(t).has_value());
    EXPECT_EQ(switched->backend().presented(), (ways[i] ? fast : exact)->backend().presented());
    EXPECT_NE(exact->backend().presented(), fast->backend().presented());
  }
}

// Fast frames hold none of the exact glow's full-size buffers (at 4K, over 130 MB), whether on
// from the start, switched to or resized while on, and switched back the exact frames hold all
// four again; each frame is that of a renderer that drew every frame that way at that size.
TEST(FastFrames, HoldNoneOfTheExactGlowsBuffers) {
  struct Step {
    bool fast;
    std::uint32_t w, h;
  };
  const Step steps[] = {{false, 640, 480}, {true, 640, 480}, {true, 500, 300}, {false, 500, 300}, {true, 720, 400}};
  auto switched = kinds_canvas();
  const std::unique_ptr<LifeMapRenderer> ways[2] = {kinds_canvas(), skiv_test::kinds_canvas_with(true)};
  ASSERT_TRUE(ways[1]->backend().fast());
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(switched->set_fast_frames(s.fast).has_value());
    const auto t = kFirstFrame + std::chrono::milliseconds(16 * i);
    for (auto* r : {switched.get(), ways[0].get(), ways[1].get()}) {
      ASSERT_TRUE(r->resize(s.w, s.h).has_value());
      ASSERT_TRUE(r->render_at(t).has_value());
    }
    EXPECT_EQ(switched->backend().presented(), ways[s.fast]->backend().presented());
    const std::size_t frame = std::size_t{s.w} * s.h * 4;
    for (auto* r : {switched.get(), ways[s.fast].get()}) {
      const CpuBackend::GlowBytes held = r->backend().glow_bytes();
      EXPECT_EQ(held.exact, s.fast ? 0 : 4 * frame);
      // Fast: a quarter-size target, its blur in floats and its rows scaled up, about a frame's bytes.
      if (s.fast) {
        EXPECT_LT(held.fast, 2 * frame);
      }
      EXPECT_EQ(r->backend().blur_output().size(), s.fast ? 0 : frame);
    }
  }
}

}  // namespace
