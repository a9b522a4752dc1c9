// The frame loop on a fake clock, the blur and capture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../model/fixtures.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace {

using namespace skiv::lifemap;
using namespace skiv::lifemap::gpu;
using skiv_test::edge;
using skiv_test::node;
using Clock = LifeMapRenderer::Clock;

std::unique_ptr<LifeMapRenderer> renderer_with(std::vector<types::GraphEdge> edges) {
  auto r = LifeMapRenderer::create(64, 48, std::nullopt);
  EXPECT_TRUE(r.has_value());
  skiv_test::FakeSource src;
  src.data.nodes = {node("a"), node("b")};
  src.data.edges = std::move(edges);
  src.scores = {{"a", 0.5}, {"b", 0.4}};
  EXPECT_TRUE((*r)->model.load_graph(src).has_value());
  auto& m = (*r)->model;
  m.set_camera(m.target_pan.x, m.target_pan.y, m.target_zoom);  // skip the easing
  return std::move(*r);
}

TEST(FrameLoop, CreationFloorsTheSize) {
  auto r = LifeMapRenderer::create(0, 5, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->model.width, 16u);
  EXPECT_EQ((*r)->backend().height(), 16u);
  EXPECT_TRUE((*r)->resize(8, 8).has_value());
  EXPECT_EQ((*r)->backend().width(), 16u);
  // A size the backend cannot hold fails and keeps the old buffers.
  EXPECT_FALSE((*r)->resize(100000, 16).has_value());
  EXPECT_EQ((*r)->backend().width(), 16u);
  EXPECT_EQ((*r)->model.width, 16u);
}

TEST(FrameLoop, ClocksHintsAndGlow) {
  auto r = renderer_with({edge(layout::kNeeds, "a", "b", std::nullopt, false)});
  auto& m = r->model;
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  ASSERT_EQ(r->render_at(t0).value(), 1u);  // a needs edge pulses: subtle
  EXPECT_FLOAT_EQ(m.pulse_clock, 0.016666668f);
  EXPECT_EQ(r->glow_passes, 1u);
  ASSERT_TRUE(r->render_at(t0 + std::chrono::seconds(3)).has_value());
  EXPECT_FLOAT_EQ(m.pulse_clock, 0.016666668f + 0.25f);  // capped
  EXPECT_EQ(r->glow_passes, 2u);  // glow every frame while a needs edge shows
  m.pulse_clock = 9999.9f;
  ASSERT_TRUE(r->render_at(t0 + std::chrono::seconds(4)).has_value());
  EXPECT_EQ(m.pulse_clock, 0.0f);  // wrapped
  m.pan_by(100, 0);
  m.target_pan.x += 50;
  EXPECT_EQ(r->redraw_hint(), 2u);
}

TEST(FrameLoop, AtRestTheGlowIsNotRedrawn) {
  auto r = renderer_with({edge(layout::kAbout, "a", "b")});
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  ASSERT_EQ(r->render_at(t0).value(), 0u);
  EXPECT_EQ(r->glow_passes, 1u);
  EXPECT_FALSE(r->model.glow_dirty);
  ASSERT_EQ(r->render_at(t0 + std::chrono::milliseconds(16)).value(), 0u);
  EXPECT_EQ(r->glow_passes, 1u);
  // A camera target away from the current camera animates in full and redraws the glow.
  r->model.target_zoom = r->model.zoom * 1.5f;
  ASSERT_EQ(r->render_at(t0 + std::chrono::milliseconds(32)).value(), 2u);
  EXPECT_EQ(r->glow_passes, 2u);
}

// A renderer that keeps its last passes must present exactly what one drawing every pass afresh
// presents, through each change that affects a pass.
// Exact frames, and the fast frames likewise.
void expect_cache_matches_fresh_render(bool fast);
TEST(FrameCache, MatchesAFreshRenderThroughEveryChange) { expect_cache_matches_fresh_render(false); }
TEST(FrameCache, FastFramesMatchAFreshRenderThroughEveryChange) { expect_cache_matches_fresh_render(true); }

void expect_cache_matches_fresh_render(bool fast) {
  auto load = [](LifeMapRenderer& r, std::vector<types::GraphEdge> edges, bool third) {
    skiv_test::FakeSource src;
    src.data.nodes = {node("a"), node("b")};
    if (third) src.data.nodes.push_back(node("c"));
    src.data.edges = std::move(edges);
    src.scores = {{"a", 0.5}, {"b", 0.4}, {"c", 0.3}};
    ASSERT_TRUE(r.model.load_graph(src).has_value());
    r.model.fit_to_visible_content();
    r.model.set_camera(r.model.target_pan.x, r.model.target_pan.y, r.model.target_zoom);  // skip the easing
  };
  std::unique_ptr<LifeMapRenderer> rs[2];
  for (int i = 0; i < 2; ++i) {
    rs[i] = std::move(LifeMapRenderer::create(480, 400, std::nullopt).value());
    rs[i]->frame_cache = i == 0;
    rs[i]->set_fast_frames(fast);
    load(*rs[i], {edge(layout::kAbout, "a", "b")}, false);
  }
  LifeMapRenderer& cached = *rs[0];
  auto t = Clock::time_point{} + std::chrono::hours(1);
  auto both = [&](const std::function<void(LifeMapRenderer&)>& change) {
    for (auto& r : rs) change(*r);
    t += std::chrono::milliseconds(16);
    for (auto& r : rs) {
      ASSERT_TRUE(r->render_at(t).has_value());
    }
    ASSERT_EQ(cached.backend().presented(), rs[1]->backend().presented());
    ASSERT_EQ(cached.backend().target_rgba(), rs[1]->backend().target_rgba());
    ASSERT_EQ(cached.backend().blur_output(), rs[1]->backend().blur_output());
  };
  auto screen = [](LifeMapRenderer& r, std::size_t i) {
    auto& m = r.model;
    const Vec2 p = m.positions.at(i);
    return Vec2{m.width / 2.0f + (p.x + m.pan.x) * m.zoom, m.height / 2.0f + (p.y + m.pan.y) * m.zoom};
  };
  auto settle = [&] {
    for (int i = 0; i < 60 && cached.redraw_hint() == 2; ++i) both([](LifeMapRenderer&) {});
  };
  both([](LifeMapRenderer&) {});
  const std::uint64_t whole_frame = cached.redrawn_bands;  // every band of both passes
  settle();
  // At rest nothing is drawn again.
  const auto composed = cached.composed_frames;
  const auto at_rest = cached.backend().presented();
  both([](LifeMapRenderer&) {});
  EXPECT_EQ(cached.composed_frames, composed);

  // Camera.
  both([](LifeMapRenderer& r) { r.set_camera(r.model.pan.x + 40.0f, r.model.pan.y, r.model.zoom * 1.2f); });
  EXPECT_NE(cached.backend().presented(), at_rest);
  EXPECT_GT(cached.composed_frames, composed);
  settle();

  // Hover and its easing, then leaving the canvas.
  both([&](LifeMapRenderer& r) {
    const Vec2 p = screen(r, 0);
    r.model.mouse_moved(p.x, p.y);
  });
  ASSERT_TRUE(cached.model.hovered_node.has_value());
  settle();
  both([](LifeMapRenderer& r) { r.mouse_exited(); });
  for (int i = 0; i < 4; ++i) both([](LifeMapRenderer&) {});

  // A graph reload.
  const auto before_reload = cached.backend().presented();
  both([&](LifeMapRenderer& r) { load(r, {edge(layout::kAbout, "a", "b"), edge(layout::kAbout, "b", "c")}, true); });
  settle();
  EXPECT_NE(cached.backend().presented(), before_reload);

  // Time-dependent effects: a needs edge moves its dashes and flow dot every frame, redrawing only
  // the bands of rows it crosses.
  both([&](LifeMapRenderer& r) {
    load(r, {edge(layout::kNeeds, "a", "b", std::nullopt, false), edge(layout::kAbout, "b", "c")}, true);
  });
  settle();
  const auto pulse0 = cached.backend().presented();
  const auto bands0 = cached.redrawn_bands;
  for (int i = 0; i < 6; ++i) both([](LifeMapRenderer&) {});
  EXPECT_NE(cached.backend().presented(), pulse0);
  EXPECT_GT(cached.redrawn_bands - bands0, 0u);
  EXPECT_LE(cached.redrawn_bands - bands0, 6 * whole_frame / 3);

  // A node dragged, then settling.
  const Vec2 before_drag = cached.model.positions.at(2);
  both([&](LifeMapRenderer& r) {
    const Vec2 p = screen(r, 2);
    r.model.mouse_down(1, p.x, p.y);
    r.model.mouse_dragged(p.x + 6.0f, p.y + 30.0f);
  });
  both([&](LifeMapRenderer& r) {
    const Vec2 p = screen(r, 2);
    r.model.mouse_dragged(p.x + 3.0f, p.y + 20.0f);
    r.model.mouse_up(1, p.x + 3.0f, p.y + 20.0f);
  });
  settle();
  EXPECT_NE(cached.model.positions.at(2).y, before_drag.y);

  // A resize brings new buffers, drawn whole, then in part again.
  both([](LifeMapRenderer& r) { ASSERT_TRUE(r.resize(150, 300).has_value()); });
  for (int i = 0; i < 3; ++i) both([](LifeMapRenderer&) {});
}

TEST(Blur, WhitePixelSpreadsSymmetricallyWithin20) {
  const std::uint32_t n = 61;
  std::vector<std::uint8_t> src(n * n * 4, 0), mid(src.size()), out(src.size());
  const std::size_t c = (30 * n + 30) * 4;
  for (int k = 0; k < 4; ++k) src[c + k] = 255;
  blur_pass(src.data(), mid.data(), n, n, false);
  blur_pass(mid.data(), out.data(), n, n, true);
  auto at = [&](int x, int y) { return out[(static_cast<std::size_t>(y) * n + x) * 4]; };
  EXPECT_GT(at(30, 30), 0);
  for (int y = 0; y < static_cast<int>(n); ++y)
    for (int x = 0; x < static_cast<int>(n); ++x) {
      EXPECT_LE(at(x, y), at(30, 30));
      EXPECT_EQ(at(x, y), at(60 - x, y));
      EXPECT_EQ(at(x, y), at(y, x));
      if (std::abs(x - 30) > 20 || std::abs(y - 30) > 20) {
        EXPECT_EQ(at(x, y), 0);
      }
    }
  EXPECT_GT(at(37, 30), 0);  // the 8-bit step between the passes rounds the faint rim away
  // Edges clamp: a white image stays white to its borders.
  std::fill(src.begin(), src.end(), 255);
  blur_pass(src.data(), mid.data(), n, n, false);
  blur_pass(mid.data(), out.data(), n, n, true);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), 255);
}

// The glow is blurred band by band as the bands are drawn, on the pool's threads: whole or in part,
// its output is the plain two-pass blur of the glow drawn, byte for byte.
TEST(Blur, GlowOutputIsThePlainBlurOfTheGlowDrawn) {
  const std::uint32_t w = 300, h = 700;  // eleven bands of rows
  auto lines = [&](double shift) {
    scene::DisplayList list;
    list.reset(scene::Affine::scale(1.0));
    const types::Rgba teal{0.1f, 0.8f, 0.7f, 0.6f}, amber{1.0f, 0.6f, 0.2f, 0.9f};
    for (int i = 0; i < 12; ++i) {
      list.begin_path();
      list.move_to({10.0 + 25 * i, -5});
      list.quad_to({300.0 - 20 * i, 350}, {20.0 * i, 705});
      list.stroke(list.finish_path(), i % 2 ? teal : amber, 2.0 + i % 3);
    }
    // A short stroke that moves with `shift` alone, in one band.
    list.begin_path();
    list.move_to({40 + shift, 330});
    list.line_to({90 + shift, 345});
    list.stroke(list.finish_path(), amber, 6.0);
    return list;
  };
  auto plain_blur_of = [&](const scene::DisplayList& list) {
    auto drawn = CpuBackend::create(w, h, std::nullopt).value();
    EXPECT_TRUE(drawn->render_main(list).has_value());
    std::vector<std::uint8_t> mid(static_cast<std::size_t>(w) * h * 4), out(mid.size());
    const auto src = drawn->target_rgba();
    blur_pass(src.data(), mid.data(), w, h, false);
    blur_pass(mid.data(), out.data(), w, h, true);
    return out;
  };
  const auto first = lines(0), second = lines(37);
  auto b = CpuBackend::create(w, h, std::nullopt).value();
  ASSERT_TRUE(b->render_glow(first).has_value());
  EXPECT_EQ(b->bands_drawn(), 11u);
  EXPECT_EQ(b->blur_output(), plain_blur_of(first));
  // Only the band the short stroke moves in is drawn again, and the rows it reaches blurred.
  b->begin_render(&second, &first);
  ASSERT_TRUE(b->end_render(nullptr).has_value());
  EXPECT_EQ(b->bands_drawn(), 1u);
  EXPECT_EQ(b->blur_output(), plain_blur_of(second));
}

TEST(Capture, IsTheMainPassWithoutGlowAndRepeats) {
  auto r = renderer_with({edge(layout::kNeeds, "a", "b", std::nullopt, true)});
  ASSERT_TRUE(r->render_at(Clock::time_point{} + std::chrono::hours(1)).has_value());
  auto a = r->capture_frame_rgba();
  auto b = r->capture_frame_rgba();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->bytes.size(), 64u * 48u * 4u);
  EXPECT_EQ(a->bytes, b->bytes);
  EXPECT_EQ(a->bytes, r->backend().target_rgba());
  EXPECT_NE(a->bytes, r->backend().presented());  // the presented frame adds the glow
  for (std::size_t i = 3; i < a->bytes.size(); i += 4) ASSERT_EQ(a->bytes[i], 255);
}

TEST(Conversions, SaturateAndCheckSizes) {
  EXPECT_EQ(saturating_to_int(NAN, 0, 255), 0);
  EXPECT_EQ(saturating_to_int(1e30, 0, 255), 255);
  EXPECT_EQ(saturating_to_int(-5, 0, 255), 0);
  EXPECT_EQ(saturating_to_int(12.7, 0, 255), 12);
  EXPECT_EQ(rgba_byte_count(16, 16), 1024u);
  EXPECT_FALSE(rgba_byte_count(~0ull, 2).has_value());
}

}  // namespace
