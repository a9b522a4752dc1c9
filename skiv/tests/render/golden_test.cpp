// Frames compared with PNG files under golden/ (DejaVu Sans labels). A frame that differs writes
// the frame and a diff image next to the test binary. KIVO_UPDATE_GOLDENS=1 rewrites the files.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../model/fixtures.hpp"
#include "kinds_canvas.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace {

using namespace skiv::lifemap;
using namespace skiv::lifemap::gpu;
using skiv_test::kinds_canvas;
namespace fs = std::filesystem;

// Turns straight-alpha RGBA bytes into cairo's ARGB32, which keeps premultiplied colour in
// native-endian 32-bit words. `rgba` must hold w * h * 4 bytes.
void write_png(const fs::path& path, const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  auto* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto* p = &rgba[(y * w + x) * 4];
      const std::uint32_t a = p[3];
      // Adding 127 rounds to the nearest step: a channel of 200 under alpha 128 gives 25727 / 255
      // = 100. Alpha 255 leaves the channel as it was.
      auto pm = [&](std::uint32_t c) { return (c * a + 127) / 255; };
      const std::uint32_t v = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
      std::memcpy(px + y * stride + x * 4, &v, 4);
    }
  // Pixels written behind cairo's back have to be announced before cairo uses the surface again.
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

std::optional<std::vector<std::uint8_t>> read_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo hands back an error surface, not a null pointer, so the status is tested
  // before the size and the surface is destroyed on this path too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(s) != static_cast<int>(w) ||
      cairo_image_surface_get_height(s) != static_cast<int>(h)) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  cairo_surface_flush(s);
  std::vector<std::uint32_t> raw(static_cast<std::size_t>(w) * h);
  const auto* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const bool rgb24 = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::memcpy(&raw[y * w], px + y * stride, w * 4);
    // A PNG without alpha loads as RGB24, whose top byte is undefined; it is set to 255 so that
    // alpha can be compared like the other channels.
    if (rgb24)
      for (std::uint32_t x = 0; x < w; ++x) raw[y * w + x] |= 0xff000000u;
  }
  cairo_surface_destroy(s);
  return pack_rgba(raw);
}

// At most 0.5% of the pixels may differ by more than 8 in a channel.
void expect_golden(const std::string& name, const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  const fs::path golden = fs::path(KIVO_SOURCE_DIR) / "skiv/tests/render/golden" / (name + ".png");
  // Being set is enough, whatever the value: the file is rewritten and nothing is compared.
  if (std::getenv("KIVO_UPDATE_GOLDENS")) {
    write_png(golden, rgba, w, h);
    return;
  }
  const auto want = read_png(golden, w, h);
  // A failed ASSERT leaves only this helper; the calling test carries on with its next statement.
  ASSERT_TRUE(want.has_value()) << "missing or mis-sized golden " << golden;
  std::vector<std::uint8_t> diff(rgba.size(), 0);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(rgba[i + c]) - int((*want)[i + c])));
    // Magnified so that small differences can be seen: 8 shows as 128, 16 and above as 255.
    // Differences within the tolerance are drawn here but not counted.
    diff[i] = static_cast<std::uint8_t>(std::min(255, worst * 16));
    diff[i + 3] = 255;
    if (worst > 8) ++bad;
  }
  // Rounded down: 640 x 480 allows 1536 pixels, 48 x 48 allows 11.
  const std::size_t allowed = rgba.size() / 4 / 200;
  if (bad > allowed) {
    write_png(fs::current_path() / (name + ".actual.png"), rgba, w, h);
    write_png(fs::current_path() / (name + ".diff.png"), diff, w, h);
  }
  EXPECT_LE(bad, allowed) << name << ": see " << (fs::current_path() / (name + ".diff.png"));
}

const auto kT0 = LifeMapRenderer::Clock::time_point{} + std::chrono::hours(1);

TEST(Golden, NodeAndEdgeKinds) {
  auto r = kinds_canvas();
  ASSERT_TRUE(r->render_at(kT0).has_value());
  expect_golden("kinds_presented", r->backend().presented(), 640, 480);
  auto cap = r->capture_frame_rgba();
  ASSERT_TRUE(cap.has_value());
  expect_golden("kinds_capture", cap->bytes, 640, 480);
}

TEST(Golden, Hover) {
  auto r = kinds_canvas();
  auto& m = r->model;
  const float zoom = std::max(m.zoom, 0.1f);
  const Vec2 p = m.positions.at(1);
  // The world position is mapped to the window as centre + (position + pan) * zoom, so the pointer
  // lands on the node's centre.
  m.mouse_moved(m.width / 2.0f + (p.x + m.pan.x) * zoom, m.height / 2.0f + (p.y + m.pan.y) * zoom);
  ASSERT_TRUE(m.hovered_node.has_value());
  ASSERT_TRUE(r->render_at(kT0).has_value());
  // The hover fade advances with the time between frames, so a second frame is drawn one second
  // later; the fade must have ended at exactly 1.
  ASSERT_TRUE(r->render_at(kT0 + std::chrono::seconds(1)).has_value());
  EXPECT_EQ(m.emphasis, 1.0f);
  expect_golden("hover_presented", r->backend().presented(), 640, 480);
}

TEST(Golden, BlurredWhitePixel) {
  const std::uint32_t n = 48;
  std::vector<std::uint8_t> src(n * n * 4, 0), mid(src.size()), out(src.size());
  for (std::size_t i = 3; i < src.size(); i += 4) src[i] = 255;
  for (int k = 0; k < 4; ++k) src[(24 * n + 24) * 4 + k] = 255;
  blur_pass(src.data(), mid.data(), n, n, false);
  blur_pass(mid.data(), out.data(), n, n, true);
  // Brighten so the faint halo shows in the file; alpha stays opaque.
  for (std::size_t i = 0; i < out.size(); i += 4)
    for (int c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>(std::min(255, out[i + c] * 40));
  // After the factor of 40, one step of difference in the blur becomes 40, well over the tolerance
  // of 8, unless both values are clamped at 255 (7 and above).
  expect_golden("blurred_white_pixel", out, n, n);
}

}  // namespace
