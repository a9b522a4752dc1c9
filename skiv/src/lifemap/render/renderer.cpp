/*
 * Carries the canvas from one frame to the next: moves the model's animated state on, lists what
 * the glow and main passes have to draw, and hands the backend only the lists that differ from
 * those last drawn. A list is built into `*_next_` and swapped into `*_list_` once its drawing has
 * succeeded; the `*_drawn_` flags say whether the backend's pixels still match `*_list_`. Whatever
 * invalidates those pixels, such as new buffers or a change of mode, has to clear the flags.
 * Captures take the backend's target with its size and pack it.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"
#include "skiv/lifemap/layout/types.hpp"

namespace skiv::lifemap::gpu {
namespace {
constexpr float kEps = 1.1920929e-7f;
}

LifeMapRenderer::LifeMapRenderer(CanvasModel m, std::unique_ptr<CpuBackend> b)
    : model(std::move(m)), backend_(std::move(b)) {
  // Both passes' lists hold only what may touch the frame: the rest would only be planned to be
  // skipped.
  for (scene::SceneScratch* sc : {&scratch_, &glow_scratch_}) {
    sc->frame_only = true;
    sc->glyph_reach = backend_->glyph_reach();
  }
}

std::expected<std::unique_ptr<LifeMapRenderer>, LifeMapError> LifeMapRenderer::create(
    std::uint32_t width, std::uint32_t height, std::optional<text::LabelFont> font, bool fast_frames) {
  // Neither side goes below 16 pixels. resize() applies the same floor, so a request for 0
  // compares equal to a frame already 16 wide.
  const std::uint32_t w = std::max<std::uint32_t>(width, 16), h = std::max<std::uint32_t>(height, 16);
  auto backend = CpuBackend::create(w, h, font, /*use_pool=*/true, fast_frames);
  if (!backend) return std::unexpected(backend.error());
  return std::unique_ptr<LifeMapRenderer>(new LifeMapRenderer(CanvasModel(w, h, std::move(font)), std::move(*backend)));
}

std::expected<void, LifeMapError> LifeMapRenderer::resize(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = std::max<std::uint32_t>(width, 16), h = std::max<std::uint32_t>(height, 16);
  if (w == model.width && h == model.height) return {};
  // The backend goes first: when it fails, the model's size and the drawn flags are left as they
  // were.
  if (auto r = backend_->resize(w, h); !r) return r;
  // New buffers hold nothing drawn.
  glow_drawn_ = main_drawn_ = composed_ = false;
  model.resize(w, h);
  model.zoom_anchor_active = false;
  model.glow_dirty = true;
  model.emphasis_memory = {};
  return {};
}

bool LifeMapRenderer::any_needs_edge() const {
  return std::any_of(model.visible_edges.begin(), model.visible_edges.end(),
                     [](const layout::VisibleEdge& e) { return e.kind == layout::kNeeds; });
}

std::expected<void, LifeMapError> LifeMapRenderer::set_fast_frames(bool on) {
  if (backend_->fast() == on) return {};
  if (auto r = backend_->set_fast(on); !r) return r;
  // Equal lists mean equal pixels only within one mode, so nothing drawn before the switch may be
  // kept.
  glow_drawn_ = main_drawn_ = composed_ = false;
  model.glow_dirty = true;
  return {};
}

void LifeMapRenderer::mouse_exited() {
  if (!model.hovered_node) return;
  model.hovered_node.reset();
  model.emphasis_target = model.selected_node ? 1.0f : 0.0f;
  model.glow_dirty = true;
}

// 2 while the camera, the layout, a drag or the emphasis is still moving, 1 when only the pulse of
// needs edges is, 0 when the picture stands still. The camera tolerances are those at which
// render_at() snaps to its goal, so the hint drops once it has arrived.
std::uint32_t LifeMapRenderer::redraw_hint() const {
  const auto& m = model;
  const float goal = std::clamp(m.target_zoom, m.min_zoom, 10.0f);
  const bool full = std::fabs(m.pan.x - m.target_pan.x) > 0.01f || std::fabs(m.pan.y - m.target_pan.y) > 0.01f ||
                    std::fabs(m.zoom - goal) > 0.0005f || m.settle_frames != 0 ||
                    (m.pointer_mode == PointerMode::node_drag && m.drag_node < m.positions.size() && m.drag_moved) ||
                    std::fabs(m.emphasis - m.emphasis_target) > kEps;
  if (full) return 2;
  return any_needs_edge() ? 1 : 0;
}

std::expected<std::uint32_t, LifeMapError> LifeMapRenderer::render() { return render_at(Clock::now()); }

std::expected<std::uint32_t, LifeMapError> LifeMapRenderer::render_at(Clock::time_point now) {
  auto& m = model;
  float dt = 0.016666668f;
  if (m.last_frame_at) dt = std::chrono::duration<float>(now - *m.last_frame_at).count();
  // A NaN or backward step counts as no time, and a long pause as a quarter second: after 3 s
  // without a frame, dt is 0.25.
  dt = std::clamp(std::isnan(dt) ? 0.0f : dt, 0.0f, 0.25f);
  m.last_frame_at = now;

  const bool needs = any_needs_edge();
  if (needs) {
    m.pulse_clock += dt;
    // Wrapping keeps the float fine enough: near 10000 its steps are about 0.001, still well below
    // one frame's dt.
    if (m.pulse_clock > 10000.0f) m.pulse_clock = 0.0f;
  }

  m.emphasis_target = std::clamp(m.emphasis_target, 0.0f, 1.0f);
  const float old_emphasis = m.emphasis;
  // Covers a share of the remaining way that grows with dt: about 0.13 at 60 frames a second, all
  // of it from 0.125 s on. The approach alone would never quite land, hence the snap below.
  float e = m.emphasis + std::min(std::max(8.0f * dt, 0.0f), 1.0f) * (m.emphasis_target - m.emphasis);
  e = std::clamp(e, 0.0f, 1.0f);
  if (std::fabs(e - m.emphasis_target) <= 0.01f) e = m.emphasis_target;
  m.emphasis = e;

  const Vec2 old_pan = m.pan;
  const float old_zoom = m.zoom;
  const float goal = std::clamp(m.target_zoom, m.min_zoom, 10.0f);
  auto settled = [&] {
    return std::fabs(m.pan.x - m.target_pan.x) <= 0.01f && std::fabs(m.pan.y - m.target_pan.y) <= 0.01f &&
           std::fabs(m.zoom - goal) <= 0.0005f;
  };
  if (!settled()) {
    // The camera covers a fixed share per frame, whatever dt is: a pan 100 away has 84 left after
    // one frame and is within 0.01 after 53.
    m.pan.x += 0.16f * (m.target_pan.x - m.pan.x);
    m.pan.y += 0.16f * (m.target_pan.y - m.pan.y);
    m.zoom += 0.16f * (goal - m.zoom);
  }
  // Asked again after the step, so the frame that comes close enough lands exactly on the goal and
  // later lists can compare equal.
  if (settled()) {
    m.pan = m.target_pan;
    m.zoom = goal;
  }
  const bool camera_moved = std::fabs(m.pan.x - old_pan.x) > kEps || std::fabs(m.pan.y - old_pan.y) > kEps ||
                            std::fabs(m.zoom - old_zoom) > kEps;

  bool nodes_moved = false;
  if (m.visible_nodes.size() >= 2) {
    nodes_moved = m.settle_frame();
  } else {
    // Nothing will count these frames down with fewer than two nodes, and a leftover count would
    // hold redraw_hint() at 2.
    m.settle_frames = 0;
  }
  if (camera_moved || nodes_moved || std::fabs(m.emphasis - old_emphasis) > kEps || needs) m.glow_dirty = true;

  if (!m.graph_data) base::log::warn(kGpuLogTarget, "skiv lifemap rendering with no cached graph data");

  // A pass whose display list equals the one last drawn would draw the same pixels: keep them.
  // Both lists read the model only once the emphasis is worked out: with a glow pass, the main
  // pass's list is built on a thread of its own meanwhile, and the changed glow pass's bands are
  // drawn while it finishes.
  const bool glow_pass = m.glow_dirty;
  bool glow_changed = false, main_changed = false, main_known = false;
  // Runs on the builder thread or on the caller; what it sets is read only after the join. Without
  // `emph` it takes the overload that updates the emphasis itself, which writes the model and so
  // must not run beside another pass.
  auto build_main = [&](const scene::Emphasis* emph) {
    if (emph) {
      scene::populate_scene(std::as_const(m), *emph, scratch_, scene::Pass::main, main_next_);
    } else {
      scene::populate_scene(m, scratch_, scene::Pass::main, main_next_);
    }
    main_changed = !frame_cache || !main_drawn_ || !main_next_.same_drawing(main_list_);
    main_known = frame_cache && main_drawn_;
  };
  scene::Emphasis emph;
  std::thread main_builder;
  std::exception_ptr main_error;
  // The builder reads this frame's locals: it ends before they do, whatever is thrown.
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{main_builder};
  if (glow_pass) {
    // Writes the emphasis memory that both passes read, so it has to finish before the builder
    // starts.
    if (m.graph_data) emph = scene::update_emphasis(m, m.visible_nodes.size());
    try {
      main_builder = std::thread([&] {
        // An exception leaving a thread's function would end the process; it is carried to the
        // caller and rethrown after the join.
        try {
          build_main(&emph);
        } catch (...) {
          main_error = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the caller builds it after the glow list.
    }
    scene::populate_scene(std::as_const(m), emph, glow_scratch_, scene::Pass::glow, glow_next_);
    glow_changed = !frame_cache || !glow_drawn_ || !glow_next_.same_drawing(glow_list_);
  }
  // A changed pass redraws only the bands whose commands changed from the list last drawn.
  const bool glow_known = frame_cache && glow_drawn_;
  // Stays cleared until the swap below: if the frame fails midway, the next one offers the backend
  // no earlier list to compare with.
  if (glow_changed) glow_drawn_ = false;
  backend_->begin_render(glow_changed ? &glow_next_ : nullptr, glow_known ? &glow_list_ : nullptr);
  // The render has begun, so a failure to build the main list must still pass through end_render
  // before it reaches the caller.
  try {
    if (main_builder.joinable()) {
      main_builder.join();
      if (main_error) std::rethrow_exception(main_error);
    } else {
      build_main(glow_pass ? &emph : nullptr);
    }
  } catch (...) {
    (void)backend_->end_render(nullptr);
    throw;
  }
  if (main_changed) main_drawn_ = false;
  const auto drawn = backend_->end_render(main_changed ? &main_next_ : nullptr, main_known ? &main_list_ : nullptr);
  redrawn_bands += backend_->bands_drawn();
  // Leaving here keeps glow_dirty set and the changed passes marked undrawn, so the next frame
  // tries them again.
  if (!drawn) return std::unexpected(drawn.error());
  if (glow_changed) std::swap(glow_next_, glow_list_), glow_drawn_ = true;
  if (main_changed) std::swap(main_next_, main_list_), main_drawn_ = true;
  if (glow_pass) {
    m.glow_dirty = false;
    ++glow_passes;
  }
  if (main_changed || glow_changed || !composed_) {
    backend_->compose();
    composed_ = true;
    ++composed_frames;
  }
  return redraw_hint();
}

std::expected<PendingFrameCapture, LifeMapError> LifeMapRenderer::begin_capture_frame_rgba() const {
  if (backend_->width() == 0 || backend_->height() == 0)
    return std::unexpected(LifeMapError{"cannot capture frame for zero-sized renderer"});
  if (!rgba_byte_count(backend_->width(), backend_->height()))
    return std::unexpected(LifeMapError{"frame is too large to capture"});
  return PendingFrameCapture{backend_->target_raw(), backend_->width(), backend_->height()};
}

std::expected<CapturedFrame, LifeMapError> read_and_pack(PendingFrameCapture pending) {
  const auto bytes = rgba_byte_count(pending.width, pending.height);
  // Each raw element is a pixel of four bytes: 256 elements make 1024 bytes, the size of a 16 by
  // 16 frame.
  if (!bytes || pending.raw.size() * 4 != *bytes)
    return std::unexpected(LifeMapError{"captured frame does not match its size"});
  return CapturedFrame{pack_rgba(pending.raw), pending.width, pending.height};
}

std::expected<CapturedFrame, LifeMapError> LifeMapRenderer::capture_frame_rgba() const {
  auto pending = begin_capture_frame_rgba();
  if (!pending) return std::unexpected(pending.error());
  return read_and_pack(std::move(*pending));
}

}  // namespace skiv::lifemap::gpu
