#pragma once
// The LifeMap renderer: the canvas model, the frame loop (clocks, emphasis, camera easing, group
// settling, redraw hint) and the CPU backend that rasterises the display lists, blurs the glow and
// composes the presented frame.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skiv/lifemap/canvas.hpp"
#include "skiv/lifemap/scene/display_list.hpp"
#include "skiv/lifemap/scene/scene.hpp"

namespace base {
class BlockingPool;
}

namespace skiv::lifemap::gpu {

struct LifeMapError {
  std::string message;
};

// Float to integer, saturating at the type's bounds; NaN gives 0.
inline std::int64_t saturating_to_int(double v, std::int64_t lo, std::int64_t hi) {
  if (v != v) return 0;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(v);
}
// w × h × 4 in size_t, or none on overflow.
std::optional<std::size_t> rgba_byte_count(std::uint64_t w, std::uint64_t h);

// Blur radius and the 41 normalised weights of one pass.
inline constexpr int kBlurRadius = 20;
std::vector<float> blur_weights(int radius = kBlurRadius);
// One separable pass over RGBA8 pixels (horizontal or vertical), edges clamped. Rows are split
// over `pool` when given.
void blur_pass(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h, bool vertical,
               base::BlockingPool* pool = nullptr);
// Rows [begin, end) of a frame.
struct RowRange {
  std::uint32_t begin = 0, end = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};
// The same pass writing only the output rows in `rows` (ascending, disjoint), each byte as
// blur_pass would; the other rows of `dst` are left as they are.
void blur_pass_rows(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h, bool vertical,
                    std::span<const RowRange> rows, base::BlockingPool* pool = nullptr);

// The pixels: main target, blur textures and the presented frame.
class CpuBackend {
 public:
  // `fast`: with the fast frames on from the start (set_fast), the exact glow's buffers never made.
  static std::expected<std::unique_ptr<CpuBackend>, LifeMapError> create(std::uint32_t w, std::uint32_t h,
                                                                         const std::optional<text::LabelFont>& font,
                                                                         bool use_pool = true, bool fast = false);
  ~CpuBackend();
  // New buffers of the new size; on failure the old ones stay.
  std::expected<void, LifeMapError> resize(std::uint32_t w, std::uint32_t h);
  // Rasterise the passes given (either may be null) into their targets, sharing the pool between
  // them, then blur the glow target into the glow output.
  std::expected<void, LifeMapError> render(const scene::DisplayList* glow, const scene::DisplayList* main);
  // The same in two steps: the glow pass starts on the pool at once (the list must stay unchanged
  // until the end), so that the caller can build the main pass's list meanwhile. Every
  // begin_render is followed by one end_render. `previous`: the list this pass last drew, when
  // known; then only the bands of rows whose commands changed are drawn again (and blurred and
  // composed), the pixels as a full redraw's.
  void begin_render(const scene::DisplayList* glow, const scene::DisplayList* previous = nullptr);
  std::expected<void, LifeMapError> end_render(const scene::DisplayList* main,
                                               const scene::DisplayList* previous = nullptr);
  // Bands (of either pass) the last frame drew.
  std::uint32_t bands_drawn() const;
  std::expected<void, LifeMapError> render_glow(const scene::DisplayList& list);
  std::expected<void, LifeMapError> render_main(const scene::DisplayList& list);
  // On (the default): each band of rows draws only the commands whose bounds reach it, and nothing
  // off the frame is drawn. Off: every band replays the whole list. The pixels are the same.
  void set_culling(bool on);
  // On (the default): a gradient fill paints its gradient through its path's coverage rasterised
  // on its own. Off: cairo fills the path with the gradient directly. The pixels are the same.
  void set_gradient_masks(bool on);
  // On (the default): a band makes each solid colour it draws into a cairo pattern once. Off: every
  // colour change makes a new one. The pixels are the same.
  void set_solid_patterns_reused(bool on);
  // Off (the default): the exact frames above. On: fast frames, for a screen that redraws while
  // the camera moves: fills and strokes are rasterised by the backend's own rasteriser (area
  // coverage, curves flattened to the pixels' need) and the glow is drawn, blurred and scaled up at
  // a quarter of the frame's size each way. The picture looks the same; the pixels are not those of
  // the exact frames. Both passes are drawn afresh after a change. Fast frames hold none of the
  // exact glow's full-size buffers (`blur_output` is empty): turning them off makes those anew, and
  // fails, fast frames kept, when they cannot be had. Not between begin_render and end_render.
  std::expected<void, LifeMapError> set_fast(bool on);
  bool fast() const;
  // Bytes of the buffers held for the glow, by the frames they serve: the exact frames' full-size
  // target, its bytes and their blur across and down; the fast frames' quarter-size target, its
  // blur in floats and its rows scaled up across (made at the first fast glow).
  struct GlowBytes {
    std::size_t exact = 0, fast = 0;
  };
  GlowBytes glow_bytes() const;
  // How far from its origin any glyph of the label font may draw, in glyph units (font size 12):
  // the reach a list built for the frame allows its labels. Zero without a font.
  double glyph_reach() const;
  // presented = main target + glow output (additive, saturating), on the rows whose inputs changed
  // since the last compose.
  void compose();

  std::uint32_t width() const;
  std::uint32_t height() const;
  // RGBA8 copies; tightly packed rows.
  std::vector<std::uint8_t> target_rgba() const;
  const std::vector<std::uint8_t>& blur_output() const;
  const std::vector<std::uint8_t>& presented() const;
  // The target's raw pixels (native-endian premultiplied ARGB32), for a copy under a lock.
  std::vector<std::uint32_t> target_raw() const;

  struct Impl;

 private:
  explicit CpuBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Converts raw target pixels to RGBA8 (unpremultiplied).
std::vector<std::uint8_t> pack_rgba(const std::vector<std::uint32_t>& raw);

// A frame copied under the renderer lock, packed after it.
struct PendingFrameCapture {
  std::vector<std::uint32_t> raw;
  std::uint32_t width = 0, height = 0;
};
struct CapturedFrame {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
};
std::expected<CapturedFrame, LifeMapError> read_and_pack(PendingFrameCapture pending);

class LifeMapRenderer {
 public:
  using Clock = std::chrono::steady_clock;
  // `fast_frames`: with the backend's fast frames on from the start (set_fast_frames).
  static std::expected<std::unique_ptr<LifeMapRenderer>, LifeMapError> create(
      std::uint32_t width, std::uint32_t height, std::optional<text::LabelFont> font, bool fast_frames = false);

  std::expected<void, LifeMapError> resize(std::uint32_t width, std::uint32_t height);
  std::expected<std::uint32_t, LifeMapError> render();
  std::expected<std::uint32_t, LifeMapError> render_at(Clock::time_point now);
  std::uint32_t redraw_hint() const;

  void set_camera(float px, float py, float zoom) { model.set_camera(px, py, zoom); }
  // The backend's fast frames (CpuBackend::set_fast) on or off; the next frame draws both passes.
  // On failure (no memory for the exact glow) nothing changes.
  std::expected<void, LifeMapError> set_fast_frames(bool on);
  void mouse_exited();

  std::expected<PendingFrameCapture, LifeMapError> begin_capture_frame_rgba() const;
  std::expected<CapturedFrame, LifeMapError> capture_frame_rgba() const;

  CanvasModel model;
  CpuBackend& backend() { return *backend_; }
  const CpuBackend& backend() const { return *backend_; }
  // Number of glow passes rendered so far.
  std::uint64_t glow_passes = 0;
  // Number of frames composed (a frame whose passes drew nothing new keeps the last one).
  std::uint64_t composed_frames = 0;
  // Bands of rows drawn so far, of either pass.
  std::uint64_t redrawn_bands = 0;
  // Off: every frame rasterises both passes afresh (tests compare the cached frames against it).
  bool frame_cache = true;

 private:
  LifeMapRenderer(CanvasModel m, std::unique_ptr<CpuBackend> b);
  bool any_needs_edge() const;
  std::unique_ptr<CpuBackend> backend_;
  // Each pass's list is built with scratch of its own (the two may be built at once).
  scene::SceneScratch scratch_, glow_scratch_;
  // The lists of this frame's passes, before they are drawn.
  scene::DisplayList glow_next_, main_next_;
  // The lists whose pixels the backend holds, and whether they are valid.
  scene::DisplayList glow_list_, main_list_;
  bool glow_drawn_ = false, main_drawn_ = false, composed_ = false;
};

}  // namespace skiv::lifemap::gpu
