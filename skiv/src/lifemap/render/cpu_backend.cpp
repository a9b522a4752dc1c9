#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "base/blocking_pool.hpp"
#include "blur.hpp"
#include "fast_raster.hpp"
#include "parallel.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"
#include "skiv/lifemap/scene/device_box.hpp"

namespace skiv::lifemap::gpu {

std::optional<std::size_t> rgba_byte_count(std::uint64_t w, std::uint64_t h) {
  std::size_t px = 0, bytes = 0;
  if (__builtin_mul_overflow(w, h, &px) || __builtin_mul_overflow(px, std::size_t{4}, &bytes)) return std::nullopt;
  return bytes;
}

std::vector<std::uint8_t> pack_rgba(const std::vector<std::uint32_t>& raw) {
  std::vector<std::uint8_t> out(raw.size() * 4);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::uint32_t p = raw[i];
    const std::uint32_t a = p >> 24;
    std::uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    if (a != 255 && a != 0) {
      r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
      g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
      b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
    }
    out[i * 4] = static_cast<std::uint8_t>(r);
    out[i * 4 + 1] = static_cast<std::uint8_t>(g);
    out[i * 4 + 2] = static_cast<std::uint8_t>(b);
    out[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

namespace {

// What a cairo font face reads from: cairo may keep the face cached after the backend is gone, so
// the face owns its FreeType library, face and font bytes, released when cairo drops it.
struct FontHolder {
  std::shared_ptr<const std::vector<unsigned char>> bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FontHolder() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// `reach`: how far from its origin any glyph may draw, in glyph units (font size 12), from the
// face's bounding box over all its glyphs, with room to spare.
cairo_font_face_t* make_font_face(const text::LabelFont& f, double& reach, FT_Face& ft_face) {
  auto holder = std::make_unique<FontHolder>();
  holder->bytes = f.bytes;
  if (FT_Init_FreeType(&holder->library) != 0) return nullptr;
  if (FT_New_Memory_Face(holder->library, holder->bytes->data(), static_cast<FT_Long>(holder->bytes->size()),
                         static_cast<FT_Long>(f.face_index), &holder->face) != 0)
    return nullptr;
  const FT_BBox& box = holder->face->bbox;
  const double extent = std::max({std::labs(box.xMin), std::labs(box.xMax), std::labs(box.yMin), std::labs(box.yMax)});
  const double units = std::max<double>(holder->face->units_per_EM, 1.0);
  reach = 12.0 * std::max(2.0, 1.5 * extent / units);
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(holder->face, 0);
  static cairo_user_data_key_t key;
  if (cairo_font_face_set_user_data(face, &key, holder.get(),
                                    [](void* p) { delete static_cast<FontHolder*>(p); }) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  ft_face = holder->face;
  holder.release();
  return face;
}

using scene::DeviceBox;
using scene::device_box;

// Four pixels at a time: the compiler keeps these in vector registers whatever the target.
using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// ARGB32 (native-endian) to the bytes R, G, B, A: on a little-endian machine the pixel's bytes in
// memory are B, G, R, A, so swapping the low and third bytes of each word does it.
inline Pixels4 argb_to_rgba_words(Pixels4 p) {
  return (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
}
inline void store_rgba_bytes(std::uint32_t p, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(p >> 16);
  out[1] = static_cast<std::uint8_t>(p >> 8);
  out[2] = static_cast<std::uint8_t>(p);
  out[3] = static_cast<std::uint8_t>(p >> 24);
}

// One row of native-endian ARGB32 pixels as RGBA8 bytes, channel values kept; with `add`, plus
// those bytes, saturating.
void argb_row_to_rgba(const std::uint32_t* in, std::uint8_t* out, std::uint32_t w, const std::uint8_t* add = nullptr) {
  std::uint32_t x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= w; x += 4) {
      Pixels4 p;
      std::memcpy(&p, in + x, 16);
      Bytes16 b = reinterpret_cast<Bytes16>(argb_to_rgba_words(p));
      if (add) {
        Bytes16 g;
        std::memcpy(&g, add + x * 4, 16);
        const Bytes16 sum = b + g;
        b = sum | reinterpret_cast<Bytes16>(sum < b);  // wrapped lanes become 255
      }
      std::memcpy(out + x * 4, &b, 16);
    }
  }
  for (; x < w; ++x) {
    store_rgba_bytes(in[x], out + x * 4);
    if (add)
      for (int k = 0; k < 4; ++k) out[x * 4 + k] = static_cast<std::uint8_t>(std::min(255, out[x * 4 + k] + add[x * 4 + k]));
  }
}

// Cairo's scaled fonts (one per size and matrix a glyph run is drawn at) are made, cached and
// released through a process-wide map; with several threads doing so at once cairo 1.16 can
// release a font another thread has in use (it aborts on an assertion). Glyph runs take this lock.
// A run holds it for about a microsecond, thousands of times a frame: a thread that finds it taken
// spins for a while before it sleeps, since a sleep and a wake-up cost far more than such a wait
// (with every core drawing, a lock that slept at once doubled the time of the bands with labels).
// It sleeps only when the holder seems to have lost its core.
class SpinLock {
 public:
  void lock() {
    for (;;) {
      if (!taken_.exchange(true, std::memory_order_acquire)) return;
      for (int i = 0; i < kSpins && taken_.load(std::memory_order_relaxed); ++i) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
      }
      if (taken_.load(std::memory_order_relaxed)) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        taken_.wait(true, std::memory_order_relaxed);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
      }
    }
  }
  void unlock() {
    taken_.store(false, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) taken_.notify_one();
  }

 private:
  static constexpr int kSpins = 4096;  // some tens of microseconds
  std::atomic<bool> taken_{false};
  std::atomic<std::uint32_t> sleepers_{0};
};
SpinLock& scaled_font_lock() {
  static SpinLock l;
  return l;
}

}  // namespace

struct CpuBackend::Impl {
  // Rows per band. Bands sit at fixed rows, whatever is drawn: where a band starts can move an
  // antialiased or gradient pixel by one step, so a band's pixels follow from its own commands
  // alone and an unchanged band need not be drawn again. Small enough for the threads to share a
  // frame and for a small change to redraw few rows, large enough that commands crossing band
  // edges are not drawn over and over.
  static constexpr std::uint32_t kBandRows = 64;

  std::uint32_t w = 0, h = 0;
  cairo_surface_t* target = nullptr;
  std::vector<std::uint8_t> presented;
  // The exact frames' glow at the frame's size: the target read out as bytes, blurred across, then
  // down. Held only while the frames are exact (with `glow_target`): at 4K these and the target
  // are over 130 MB that fast frames never touch.
  std::vector<std::uint8_t> glow_src, blur_intermediate, blur_output;
  cairo_font_face_t* font = nullptr;
  cairo_font_options_t* font_options = nullptr;
  // How far from its origin any glyph of the font may reach, in glyph units (font size 12).
  double glyph_reach = 0.0;
  // The glow pass has its own target, so that an unchanged main pass need not be redrawn after it.
  cairo_surface_t* glow_target = nullptr;
  std::unique_ptr<base::BlockingPool> pool;
  bool culling = true, gradient_masks = true, reuse_patterns = true;
  // Fast frames: fills and strokes by the fast rasteriser, and the glow drawn and blurred at a
  // quarter of the frame's size each way (the blur spreads it over 20 pixels: what is finer is
  // lost in it anyway), then scaled up by bilinear filtering as it is added, from floats, so that
  // its gradients keep the 8-bit steps of the full-size glow.
  bool fast = false;
  static constexpr std::uint32_t kGlowScale = 4;
  static constexpr std::uint32_t kSmallRadius = (kBlurRadius + kGlowScale - 1) / kGlowScale;
  static constexpr std::uint32_t kSmallBandRows = 16;
  // A fast frame's main pass in bands of half the rows up to 2000 rows: its commands cost less
  // against the work a band repeats, and more bands share the cores more evenly; taller frames
  // have bands enough at the full height.
  std::uint32_t fast_band_rows() const { return h < 2000 ? kBandRows / 2 : kBandRows; }
  std::uint32_t gw = 0, gh = 0;
  cairo_surface_t* glow_small = nullptr;
  std::vector<float> small_mid, small_blurred;
  // The blurred small rows scaled up across to the frame's width, in 8.4 fixed point: rows between
  // two of them lie an eighth, three, five or seven eighths of the way (the scale is 4), so their
  // sums fit 16 bits and keep a sixteenth of a step.
  std::vector<std::uint16_t> wide;
  bool small_blur_fresh = false;
  // The fast frames draw glyphs as their outlines (unhinted, as the label font is set up), filled
  // like any path: cairo's glyph runs share one lock between all threads. The outlines of the
  // glyphs a list uses are read before its bands are drawn, on the caller's thread, in glyph space
  // (font size 12, y down); a glyph without one (a bitmap font) leaves its run to cairo.
  // Each outline is kept as read (quadratic curves) and, for small glyphs, as polylines flattened
  // once within 0.03, 0.12, 0.48 and 1.92 glyph units: a glyph a few pixels tall takes the coarsest
  // whose error stays within a fifth of a pixel, and its points are few.
  static constexpr int kOutlineLevels = 5;
  static constexpr double kFinestLevel = 0.03;
  FT_Face ft_face = nullptr;  // owned by `font`
  scene::DisplayList outlines;
  std::vector<std::array<scene::PathRange, kOutlineLevels>> outline_of;
  std::vector<std::uint8_t> outline_state;  // 0 not read, 1 read, 2 none
  void read_outlines(const scene::DisplayList& list) {
    if (!ft_face) return;
    for (const auto& cmd : list.commands) {
      if (cmd.kind != scene::CommandKind::glyphs) continue;
      for (std::uint32_t i = 0; i < cmd.glyphs.glyph_count; ++i) {
        const std::uint32_t id = list.glyphs[cmd.glyphs.glyph_begin + i].glyph_id;
        if (id < outline_state.size() && outline_state[id] != 0) continue;
        read_outline(id);
      }
    }
  }
  void read_outline(std::uint32_t id) {
    if (id >= outline_state.size()) {
      outline_state.resize(std::max<std::size_t>(id + 1, static_cast<std::size_t>(ft_face->num_glyphs)), 0);
      outline_of.resize(outline_state.size());
    }
    std::lock_guard lock(scaled_font_lock());  // cairo reads the same face
    outline_state[id] = 2;
    // In font units, whatever transform cairo last left on the face for the sizes it draws (below
    // a pixel's em it scales through the transform): that depends on which runs it drew before.
    constexpr FT_Int32 kLoad = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
    if (FT_Load_Glyph(ft_face, id, kLoad) != 0 ||
        ft_face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return;
    struct Reader {
      scene::DisplayList& out;
      double k;
      bool open = false;
      scene::Point last{};
      scene::Point at(const FT_Vector* v) const { return {static_cast<double>(v->x) * k, -static_cast<double>(v->y) * k}; }
    } r{outlines, 12.0 / std::max<double>(ft_face->units_per_EM, 1.0)};
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* u) {
      auto& rd = *static_cast<Reader*>(u);
      if (rd.open) rd.out.close();
      rd.out.move_to(rd.last = rd.at(to));
      rd.open = true;
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* u) {
      auto& rd = *static_cast<Reader*>(u);
      rd.out.line_to(rd.last = rd.at(to));
      return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
      auto& rd = *static_cast<Reader*>(u);
      rd.out.quad_to(rd.at(c), rd.last = rd.at(to));
      return 0;
    };
    // A cubic as two quadratics, each half's control where its tangents meet on average: within a
    // small fraction of a pixel at label sizes.
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
      auto& rd = *static_cast<Reader*>(u);
      const scene::Point p0 = rd.last, p1 = rd.at(c1), p2 = rd.at(c2), p3 = rd.at(to);
      auto mid = [](scene::Point a, scene::Point b) { return scene::Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
      const scene::Point a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3), ab = mid(a, b), bc = mid(b, c),
                         m = mid(ab, bc);
      rd.out.quad_to({(3 * (a.x + ab.x) - p0.x - m.x) / 4, (3 * (a.y + ab.y) - p0.y - m.y) / 4}, m);
      rd.out.quad_to({(3 * (bc.x + c.x) - m.x - p3.x) / 4, (3 * (bc.y + c.y) - m.y - p3.y) / 4}, p3);
      rd.last = p3;
      return 0;
    };
    outlines.begin_path();
    if (FT_Outline_Decompose(&ft_face->glyph->outline, &funcs, &r) != 0) {
      outlines.drop_path(outlines.finish_path());
      return;
    }
    if (r.open) outlines.close();
    auto& levels = outline_of[id];
    levels[0] = outlines.finish_path();
    for (int l = 1; l < kOutlineLevels; ++l) levels[l] = flattened_outline(levels[0], kFinestLevel * std::pow(4.0, l - 1));
    outline_state[id] = 1;
  }
  // The outline `curves` (in `outlines`) as a polyline within `tol`, points closer than it to the
  // last one kept left out (but each contour's ends), appended to `outlines`.
  scene::PathRange flattened_outline(const scene::PathRange& curves, double tol) {
    std::vector<scene::Point> pts;
    std::vector<std::pair<std::uint32_t, bool>> ends;  // contour end in pts, closed
    std::uint32_t pi = curves.point_begin;
    scene::Point cur{};
    auto add = [&](scene::Point p, bool last) {
      const scene::Point q = pts.back();
      if (!last && (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) < tol * tol) return;
      pts.push_back(p);
    };
    for (std::uint32_t v = 0; v < curves.verb_count; ++v) {
      const auto verb = outlines.verbs[curves.verb_begin + v];
      const bool last = v + 1 == curves.verb_count || outlines.verbs[curves.verb_begin + v + 1] == scene::Verb::close ||
                        outlines.verbs[curves.verb_begin + v + 1] == scene::Verb::move;
      if (verb == scene::Verb::move) {
        if (!pts.empty() && (ends.empty() || ends.back().first != pts.size())) ends.push_back({static_cast<std::uint32_t>(pts.size()), false});
        pts.push_back(cur = outlines.points[pi++]);
      } else if (verb == scene::Verb::line) {
        add(cur = outlines.points[pi++], last);
      } else if (verb == scene::Verb::quad) {
        const scene::Point c = outlines.points[pi++], p = outlines.points[pi++];
        const double ex = cur.x - 2 * c.x + p.x, ey = cur.y - 2 * c.y + p.y;
        const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(std::sqrt(ex * ex + ey * ey) / (4 * tol)))), 1, 64);
        for (int i = 1; i <= n; ++i) {
          const double t = static_cast<double>(i) / n, u = 1 - t;
          add({u * u * cur.x + 2 * u * t * c.x + t * t * p.x, u * u * cur.y + 2 * u * t * c.y + t * t * p.y}, last && i == n);
        }
        cur = p;
      } else {
        ends.push_back({static_cast<std::uint32_t>(pts.size()), true});
      }
    }
    if (!pts.empty() && (ends.empty() || ends.back().first != pts.size())) ends.push_back({static_cast<std::uint32_t>(pts.size()), false});
    outlines.begin_path();
    std::uint32_t begin = 0;
    for (const auto& [end, closed] : ends) {
      for (std::uint32_t i = begin; i < end; ++i) i == begin ? outlines.move_to(pts[i]) : outlines.line_to(pts[i]);
      if (closed && end > begin) outlines.close();
      begin = end;
    }
    return outlines.finish_path();
  }

  // A band of rows of one pass and the commands that may touch it, in list order; the commands it
  // held when last planned, in that frame's list; whether it is drawn this frame.
  struct Band {
    std::uint32_t y0 = 0, y1 = 0;
    double cost = 0;
    std::vector<std::uint32_t> commands, previous;
    bool dirty = true;
  };
  struct PassPlan {
    cairo_surface_t* surface = nullptr;
    const scene::DisplayList* list = nullptr;
    // The surface's size, its rows per band and the list's camera onto it.
    std::uint32_t pw = 0, ph = 0, band_rows = kBandRows;
    scene::Affine camera;
    const char* name = "";
    std::vector<Band> bands;
    std::uint32_t band_count = 0;
    std::atomic<cairo_status_t> status{CAIRO_STATUS_SUCCESS};
    // The surface holds what the bands' `commands` drew from the last list planned.
    bool valid = false;
  };
  // The rows a command may touch and its estimated cost.
  struct Span {
    std::uint32_t command = 0, r0 = 0, r1 = 0;
    double fixed = 0, per_row = 0;
  };
  // Kept between frames so that a frame allocates nothing once they have grown.
  std::array<PassPlan, 2> plans;
  std::vector<Span> spans;
  // Per command of the list planned: the command of the previous list it was last compared with
  // (~0: none yet) and whether the two draw the same. A command crossing several bands is
  // compared once.
  std::vector<std::uint32_t> compared_with;
  std::vector<std::uint8_t> compared_same;
  std::vector<double> prefix, crossing, density;
  // Rows of `presented` not composed since their inputs changed; the glow rows drawn this frame.
  std::vector<std::uint8_t> stale_rows;
  std::vector<std::uint32_t> compose_list;
  std::vector<RowRange> main_rows, glow_rows, blur_rows;
  std::uint32_t bands_drawn = 0;

  ~Impl() {
    if (frame_open) (void)end_frame(nullptr, nullptr);  // the pool's threads wait for the frame's end
    if (target) cairo_surface_destroy(target);
    if (glow_target) cairo_surface_destroy(glow_target);
    if (glow_small) cairo_surface_destroy(glow_small);
    if (font_options) cairo_font_options_destroy(font_options);
    if (font) cairo_font_face_destroy(font);
  }

  // The exact frames' glow buffers for a frame of one size, made together.
  struct ExactGlow {
    struct Destroy {
      void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    std::unique_ptr<cairo_surface_t, Destroy> target;
    std::vector<std::uint8_t> src, intermediate, output;
  };
  // The glow buffers of exact frames of nw x nh (a size already checked), or why they cannot be had.
  static std::expected<ExactGlow, std::string> make_exact_glow(std::uint32_t nw, std::uint32_t nh) {
    ExactGlow g;
    g.target.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(nw), static_cast<int>(nh)));
    if (cairo_surface_status(g.target.get()) != CAIRO_STATUS_SUCCESS)
      return std::unexpected(std::string(cairo_status_to_string(cairo_surface_status(g.target.get()))));
    try {
      const std::size_t bytes = static_cast<std::size_t>(nw) * nh * 4;
      g.src.resize(bytes), g.intermediate.resize(bytes), g.output.resize(bytes);
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("out of memory"));
    }
    return g;
  }
  // Puts `g` (empty: none) in place of the exact glow buffers held, which are freed.
  void hold_exact_glow(ExactGlow g) {
    if (glow_target) cairo_surface_destroy(glow_target);
    glow_target = g.target.release();
    glow_src.swap(g.src);
    blur_intermediate.swap(g.intermediate);
    blur_output.swap(g.output);
  }

  std::expected<void, LifeMapError> allocate(std::uint32_t nw, std::uint32_t nh) {
    const auto bytes = rgba_byte_count(nw, nh);
    auto fail = [&](const std::string& why) {
      return std::unexpected(LifeMapError{"failed to allocate a " + std::to_string(nw) + "x" + std::to_string(nh) +
                                          " frame: " + why});
    };
    if (!bytes || nw > 32767 || nh > 32767) return fail("size too large");
    ExactGlow exact;
    if (!fast) {
      if (auto made = make_exact_glow(nw, nh); made)
        exact = std::move(*made);
      else
        return fail(made.error());
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(nw), static_cast<int>(nh));
    const std::uint32_t sw = (nw + kGlowScale - 1) / kGlowScale, sh = (nh + kGlowScale - 1) / kGlowScale;
    cairo_surface_t* ss = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(sw), static_cast<int>(sh));
    auto destroy_all = [&] {
      cairo_surface_destroy(s);
      cairo_surface_destroy(ss);
    };
    for (cairo_surface_t* x : {s, ss}) {
      if (cairo_surface_status(x) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_surface_status(x));
        destroy_all();
        return fail(why);
      }
    }
    try {
      std::vector<std::uint8_t> d(*bytes);
      std::vector<float> e(static_cast<std::size_t>(sw) * sh * 4), f(e.size());
      presented.swap(d);
      small_mid.swap(e);
      small_blurred.swap(f);
    } catch (const std::bad_alloc&) {
      destroy_all();
      return fail("out of memory");
    }
    hold_exact_glow(std::move(exact));
    // A fresh target is opaque black, as the first main pass would leave it.
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    for (std::size_t i = 3; i < presented.size(); i += 4) presented[i] = 255;
    if (target) cairo_surface_destroy(target);
    if (glow_small) cairo_surface_destroy(glow_small);
    target = s;
    glow_small = ss;
    w = nw;
    h = nh;
    gw = sw;
    gh = sh;
    small_blur_fresh = false;
    for (PassPlan& pass : plans) pass.valid = false;
    stale_rows.assign(h, 1);
    glow_band_slots = std::max((h + kBandRows - 1) / kBandRows, (gh + kSmallBandRows - 1) / kSmallBandRows);
    glow_band_done = std::make_unique<std::atomic<std::uint32_t>[]>(glow_band_slots);
    frame_number = 0;
    return {};
  }

  // The device box of a command, or none when it draws nothing.
  std::optional<DeviceBox> command_box(const scene::DisplayList& list, const scene::Affine& camera,
                                       const scene::Command& cmd) const {
    if (cmd.kind == scene::CommandKind::glyphs) {
      if (!font || cmd.glyphs.glyph_count == 0) return std::nullopt;
      const auto [lo, hi] = scene::glyph_box(cmd.glyphs.origins, glyph_reach);
      return device_box(cmd.glyphs.transform.then(camera), lo, hi);
    }
    const scene::Point lo = cmd.path.lo, hi = cmd.path.hi;
    if (!(lo.x <= hi.x && lo.y <= hi.y)) return std::nullopt;  // no points: nothing drawn
    // Round joins and caps of a stroke reach half its width from the path, in user units.
    const double reach = cmd.kind == scene::CommandKind::stroke ? std::fabs(cmd.stroke.width) / 2.0 : 0.0;
    const auto [wlo, whi] = scene::widened(lo, hi, reach);
    return device_box(camera, wlo, whi);
  }

  // What a command is likely to cost: cairo's work per command, paid again in every band it
  // touches, and the pixels it covers, spread over its rows. Only the balance of bands uses it.
  static double fixed_cost(const scene::Command& cmd) {
    if (cmd.kind == scene::CommandKind::glyphs) return 1.0 + 0.1 * cmd.glyphs.glyph_count;
    if (cmd.kind == scene::CommandKind::stroke || cmd.paint.kind != scene::PaintKind::solid) return 3.0;
    return 1.0;
  }
  static constexpr double kCostPerPixel = 1.0 / 2000.0;

  // Sorts the commands of `list` into the fixed bands they may touch (with culling off, every band
  // takes every command) and estimates each band's cost. A band is drawn unless the pass's surface
  // holds its drawing of `previous` (the list last planned, null when unknown) and it takes the
  // same commands in the same order under the same camera.
  void plan(PassPlan& pass, const scene::DisplayList* previous) {
    const scene::DisplayList& list = *pass.list;
    const auto n = static_cast<std::uint32_t>(list.commands.size());
    const std::uint32_t pw = pass.pw, ph = pass.ph, rows = pass.band_rows;
    spans.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto& cmd = list.commands[i];
      const auto box = command_box(list, pass.camera, cmd);
      if (!box || !box->meets(pw, ph)) continue;
      const auto r0 = static_cast<std::uint32_t>(std::max(0.0, std::floor(box->y0)));
      const auto r1 = static_cast<std::uint32_t>(std::min<double>(ph - 1, std::floor(box->y1)));
      const double cols = std::min<double>(pw, box->x1) - std::max(0.0, box->x0);
      spans.push_back({i, r0, r1, fixed_cost(cmd), std::max(0.0, cols) * kCostPerPixel});
    }

    // Per row boundary y: the cost of rows [0, y) (commands starting on a row, the pixels of those
    // covering it) and the fixed cost of the commands crossing from row y - 1 into row y, which a
    // band starting at y pays again.
    prefix.assign(ph + 1, 0.0);
    crossing.assign(ph + 1, 0.0);
    density.assign(ph + 1, 0.0);
    for (const Span& sp : spans) {
      prefix[sp.r0 + 1] += sp.fixed;
      crossing[sp.r0 + 1] += sp.fixed;
      crossing[sp.r1 + 1] -= sp.fixed;
      density[sp.r0] += sp.per_row;
      density[sp.r1 + 1] -= sp.per_row;
    }
    double row_density = 0;
    for (std::uint32_t y = 0; y < ph; ++y) {
      row_density += density[y];
      prefix[y + 1] += prefix[y] + row_density;
      crossing[y + 1] += crossing[y];
    }
    pass.band_count = (ph + rows - 1) / rows;
    if (pass.bands.size() < pass.band_count) pass.bands.resize(pass.band_count);
    for (std::uint32_t b = 0; b < pass.band_count; ++b) {
      Band& band = pass.bands[b];
      band.y0 = b * rows;
      band.y1 = std::min(ph, band.y0 + rows);
      band.cost = crossing[band.y0] + prefix[band.y1] - prefix[band.y0];
      std::swap(band.commands, band.previous);
      band.commands.clear();
    }
    if (!culling) {
      for (std::uint32_t b = 0; b < pass.band_count; ++b)
        for (std::uint32_t i = 0; i < n; ++i) pass.bands[b].commands.push_back(i);
    } else {
      for (const Span& sp : spans)
        for (std::uint32_t b = sp.r0 / rows, last = sp.r1 / rows; b <= last; ++b)
          pass.bands[b].commands.push_back(sp.command);
    }
    const bool known = pass.valid && previous && previous->camera == list.camera;
    if (known) compared_with.assign(n, ~std::uint32_t{0}), compared_same.resize(n);
    auto same = [&](std::uint32_t i, std::uint32_t j) {
      if (compared_with[i] != j) {
        compared_with[i] = j;
        compared_same[i] = list.same_command(i, *previous, j);
      }
      return compared_same[i] != 0;
    };
    for (std::uint32_t b = 0; b < pass.band_count; ++b) {
      Band& band = pass.bands[b];
      band.dirty = !known || band.commands.size() != band.previous.size() ||
                   !std::equal(band.commands.begin(), band.commands.end(), band.previous.begin(), same);
    }
    pass.valid = false;  // until the frame's bands are drawn
  }

  // Appends a command's path to the context's (empty) current path.
  static void add_path(cairo_t* cr, const scene::DisplayList& list, const scene::PathRange& path) {
    cairo_new_path(cr);
    std::uint32_t pi = path.point_begin;
    double cx = 0, cy = 0;
    for (std::uint32_t v = 0; v < path.verb_count; ++v) {
      switch (list.verbs[path.verb_begin + v]) {
        case scene::Verb::move: {
          const auto p = list.points[pi++];
          cairo_move_to(cr, p.x, p.y);
          cx = p.x, cy = p.y;
          break;
        }
        case scene::Verb::line: {
          const auto p = list.points[pi++];
          cairo_line_to(cr, p.x, p.y);
          cx = p.x, cy = p.y;
          break;
        }
        case scene::Verb::quad: {
          const auto c = list.points[pi++];
          const auto p = list.points[pi++];
          cairo_curve_to(cr, cx + 2.0 / 3.0 * (c.x - cx), cy + 2.0 / 3.0 * (c.y - cy), p.x + 2.0 / 3.0 * (c.x - p.x),
                         p.y + 2.0 / 3.0 * (c.y - p.y), p.x, p.y);
          cx = p.x, cy = p.y;
          break;
        }
        case scene::Verb::close:
          cairo_close_path(cr);
          break;
      }
    }
  }

  // Whole pixels of a band (w x h) a path filled under `cam` may cover; none when it reaches too far
  // for the box to be known, and an empty box when it misses the band.
  struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  static std::optional<PixelBox> mask_box(const scene::Affine& cam, const scene::PathRange& path, int w, int h) {
    if (!(path.lo.x <= path.hi.x && path.lo.y <= path.hi.y)) return PixelBox{};
    const DeviceBox b = device_box(cam, path.lo, path.hi);
    if (!std::isfinite(b.x0) || !std::isfinite(b.x1) || !std::isfinite(b.y0) || !std::isfinite(b.y1)) return std::nullopt;
    PixelBox p{std::max(0, static_cast<int>(std::floor(b.x0))), std::max(0, static_cast<int>(std::floor(b.y0))),
               std::min(w, static_cast<int>(std::ceil(b.x1))), std::min(h, static_cast<int>(std::ceil(b.y1)))};
    if (p.x1 <= p.x0 || p.y1 <= p.y0) return PixelBox{};
    return p;
  }

  // The coverage of the last path rasterised for a gradient fill, kept for the next fill of the
  // same path (a node's second gradient).
  struct GradientMask {
    std::vector<std::uint8_t> bytes;
    scene::PathRange path;
    PixelBox box;
    bool valid = false;
  };

  static bool shares_gradient_path(const scene::Command& fill, const scene::Command& next) {
    return next.kind == scene::CommandKind::fill && next.paint.kind != scene::PaintKind::solid && next.path == fill.path;
  }

  // A fill as the path's coverage, rasterised alone into an A8 mask over the path's box, then the
  // context's source painted once through it. Cairo composites a gradient span by span, at a cost
  // per span far above the pixels; a solid fill of the mask and one masked paint give the same
  // coverage (the mask sits on whole pixels) and the same gradient for far less, and the fills of
  // one path that follow each other rasterise it once.
  static void fill_through_mask(cairo_t* cr, const scene::DisplayList& list, const scene::PathRange& path,
                                const scene::Affine& cam, const PixelBox& box, GradientMask& mask) {
    const int mw = box.x1 - box.x0, mh = box.y1 - box.y0;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, mw);
    const bool reuse = mask.valid && mask.path == path && mask.box.x0 == box.x0 && mask.box.y0 == box.y0 &&
                       mask.box.x1 == box.x1 && mask.box.y1 == box.y1;
    if (!reuse) mask.bytes.assign(static_cast<std::size_t>(stride) * mh, 0);
    cairo_surface_t* ms =
        cairo_image_surface_create_for_data(mask.bytes.data(), CAIRO_FORMAT_A8, mw, mh, stride);
    const cairo_matrix_t to_mask{cam.a, cam.b, cam.c, cam.d, cam.e - box.x0, cam.f - box.y0};
    if (!reuse) {
      cairo_t* mc = cairo_create(ms);
      cairo_set_matrix(mc, &to_mask);
      add_path(mc, list, path);
      cairo_fill(mc);
      const bool ok = cairo_status(mc) == CAIRO_STATUS_SUCCESS;
      cairo_destroy(mc);
      cairo_surface_flush(ms);
      mask.path = path;
      mask.box = box;
      mask.valid = ok;
      if (!ok) {
        cairo_surface_destroy(ms);
        add_path(cr, list, path);
        cairo_fill(cr);
        return;
      }
    }
    cairo_pattern_t* mp = cairo_pattern_create_for_surface(ms);
    cairo_pattern_set_matrix(mp, &to_mask);
    cairo_mask(cr, mp);
    cairo_pattern_destroy(mp);
    cairo_surface_destroy(ms);
  }

  // The solid patterns of the colours a band draws, the latest kSlots of them.
  struct SolidPatterns {
    static constexpr std::size_t kSlots = 16;
    std::array<types::Rgba, kSlots> colors{};
    std::array<cairo_pattern_t*, kSlots> made{};
    std::size_t count = 0, next = 0;
    ~SolidPatterns() {
      for (std::size_t i = 0; i < count; ++i) cairo_pattern_destroy(made[i]);
    }
    // The pattern cairo_set_source_rgba would make of c.
    cairo_pattern_t* get(const types::Rgba& c) {
      for (std::size_t i = 0; i < count; ++i)
        if (colors[i] == c) return made[i];
      // A replaced pattern may still be the context's source, which holds a reference of its own.
      const std::size_t slot = count < kSlots ? count++ : std::exchange(next, (next + 1) % kSlots);
      if (made[slot]) cairo_pattern_destroy(made[slot]);
      colors[slot] = c;
      made[slot] = cairo_pattern_create_rgba(c[0], c[1], c[2], c[3]);
      return made[slot];
    }
  };

  // Draws the given commands into rows [y0, y1) of `surface`, through a band surface over those
  // rows (the band's own bounds clip it; the camera moves up by y0 whole pixels).
  static cairo_status_t draw_band(cairo_surface_t* surface, std::uint32_t y0, std::uint32_t y1,
                                  const scene::DisplayList& list, const std::vector<std::uint32_t>& commands,
                                  cairo_font_face_t* font, const cairo_font_options_t* font_options,
                                  bool gradient_masks, bool reuse_patterns) {
    const int stride = cairo_image_surface_get_stride(surface);
    cairo_surface_t* band = cairo_image_surface_create_for_data(
        cairo_image_surface_get_data(surface) + static_cast<std::size_t>(y0) * stride, CAIRO_FORMAT_ARGB32,
        cairo_image_surface_get_width(surface), static_cast<int>(y1 - y0), stride);
    cairo_t* cr = cairo_create(band);
    const int band_w = cairo_image_surface_get_width(surface), band_h = static_cast<int>(y1 - y0);
    std::vector<cairo_glyph_t> glyph_buf;
    GradientMask mask;
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_miter_limit(cr, 4.0);
    if (font) {
      cairo_set_font_face(cr, font);
      cairo_set_font_options(cr, font_options);
      cairo_set_font_size(cr, 12.0);
    }
    auto cam = list.camera;
    cam.f -= static_cast<double>(y0);
    const cairo_matrix_t camera{cam.a, cam.b, cam.c, cam.d, cam.e, cam.f};
    // State is set only when it changes: the camera (glyph runs set their own matrix), the solid
    // source colour and whether strokes are dashed. A band draws a few colours thousands of times:
    // each is made into a pattern once (cairo_set_source_rgba makes and frees one every call, through
    // a free list all threads share), unless patterns are set one call at a time.
    bool at_camera = false, dashed = true, solid = false;
    types::Rgba solid_color{};
    SolidPatterns patterns;
    auto set_solid = [&](const types::Rgba& c) {
      if (solid && c == solid_color) return;
      if (reuse_patterns)
        cairo_set_source(cr, patterns.get(c));
      else
        cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
      solid = true;
      solid_color = c;
    };
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const auto& cmd = list.commands[commands[k]];
      if (cmd.kind == scene::CommandKind::glyphs) {
        if (!font || cmd.glyphs.glyph_count == 0) continue;
        const auto t = cmd.glyphs.transform.then(cam);
        const cairo_matrix_t m{t.a, t.b, t.c, t.d, t.e, t.f};
        glyph_buf.clear();
        for (std::uint32_t i = 0; i < cmd.glyphs.glyph_count; ++i) {
          const auto& g = list.glyphs[cmd.glyphs.glyph_begin + i];
          glyph_buf.push_back({g.glyph_id, g.x, g.y});
        }
        set_solid(cmd.glyphs.color);
        // The run's scaled font is made and released under the lock: back at the camera, the
        // context holds none.
        std::lock_guard lock(scaled_font_lock());
        cairo_set_matrix(cr, &m);
        cairo_show_glyphs(cr, glyph_buf.data(), static_cast<int>(glyph_buf.size()));
        cairo_set_matrix(cr, &camera);
        at_camera = true;
        continue;
      }
      if (!at_camera) {
        cairo_set_matrix(cr, &camera);
        at_camera = true;
      }
      cairo_pattern_t* pat = nullptr;
      const auto& paint = cmd.paint;
      if (paint.kind == scene::PaintKind::solid) {
        set_solid(paint.color);
      } else {
        solid = false;
        pat = paint.kind == scene::PaintKind::linear
                  ? cairo_pattern_create_linear(paint.p0.x, paint.p0.y, paint.p1.x, paint.p1.y)
                  : cairo_pattern_create_radial(paint.p0.x, paint.p0.y, 0.0, paint.p0.x, paint.p0.y, paint.radius);
        for (std::uint32_t i = 0; i < paint.stop_count; ++i) {
          const auto& s = list.stops[paint.stop_begin + i];
          cairo_pattern_add_color_stop_rgba(pat, s.offset, s.color[0], s.color[1], s.color[2], s.color[3]);
        }
        cairo_set_source(cr, pat);
      }
      if (cmd.kind == scene::CommandKind::fill) {
        // A solid fill right before a gradient fill of the same path (a node's opaque ground)
        // makes the mask the gradient then takes.
        const bool masked = gradient_masks && (pat || (k + 1 < commands.size() && shares_gradient_path(cmd, list.commands[commands[k + 1]])));
        const auto box = masked ? mask_box(cam, cmd.path, band_w, band_h) : std::nullopt;
        if (masked && box && box->x1 <= box->x0) {
          // Wholly outside the band: nothing to draw.
        } else if (box) {
          fill_through_mask(cr, list, cmd.path, cam, *box, mask);
        } else {
          add_path(cr, list, cmd.path);
          cairo_fill(cr);
        }
      } else {
        add_path(cr, list, cmd.path);
        cairo_set_line_width(cr, cmd.stroke.width);
        if (cmd.stroke.dash_count > 0) {
          const double* d = list.dashes.data() + cmd.stroke.dash_begin;
          double period = 0;
          for (std::uint32_t i = 0; i < cmd.stroke.dash_count; ++i) period += d[i];
          double off = period > 0 ? std::fmod(cmd.stroke.dash_offset, period) : 0.0;
          if (off < 0) off += period;
          if (!std::isfinite(off)) off = 0;
          cairo_set_dash(cr, d, static_cast<int>(cmd.stroke.dash_count), off);
          dashed = true;
        } else if (dashed) {
          cairo_set_dash(cr, nullptr, 0, 0);
          dashed = false;
        }
        cairo_stroke(cr);
      }
      if (pat) cairo_pattern_destroy(pat);
    }
    const cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(band);
    cairo_surface_destroy(band);
    return st;
  }

  // A fast frame's band: fills, strokes and (main pass) glyph outlines by the fast rasteriser,
  // straight into the surface's rows; other glyph runs by cairo, through a band surface made at the
  // first of them.
  cairo_status_t draw_band_fast(cairo_surface_t* surface, std::uint32_t y0, std::uint32_t y1,
                                const scene::DisplayList& list, const scene::Affine& camera,
                                const std::vector<std::uint32_t>& commands, bool use_outlines) const {
    thread_local detail::FastRaster raster;
    raster.forget();
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface) + static_cast<std::size_t>(y0) * stride;
    const int band_w = cairo_image_surface_get_width(surface), band_h = static_cast<int>(y1 - y0);
    const detail::Pixmap pm{reinterpret_cast<std::uint32_t*>(rows), band_w, band_h, static_cast<std::size_t>(stride) / 4};
    for (int y = 0; y < band_h; ++y) std::fill_n(pm.px + y * pm.stride, band_w, 0xff000000u);
    auto cam = camera;
    cam.f -= static_cast<double>(y0);
    cairo_surface_t* band = nullptr;
    cairo_t* cr = nullptr;
    bool written = false;  // by the rasteriser since cairo last drew
    std::vector<cairo_glyph_t> glyph_buf;
    for (const std::uint32_t i : commands) {
      const auto& cmd = list.commands[i];
      if (cmd.kind != scene::CommandKind::glyphs) {
        raster.draw(pm, list, cmd, cam);
        written = true;
        continue;
      }
      if (!font || cmd.glyphs.glyph_count == 0) continue;
      const auto run = cmd.glyphs.transform.then(cam);
      bool outlined = use_outlines;
      for (std::uint32_t g = 0; g < cmd.glyphs.glyph_count && outlined; ++g) {
        const std::uint32_t id = list.glyphs[cmd.glyphs.glyph_begin + g].glyph_id;
        outlined = id < outline_state.size() && outline_state[id] == 1;
      }
      if (outlined) {
        scene::Command glyph;
        glyph.paint.color = cmd.glyphs.color;
        // Pixels per glyph unit, and the coarsest outline within a fifth of a pixel.
        const double sc = std::sqrt(std::fabs(run.a * run.d - run.b * run.c));
        int level = 0;
        while (level + 1 < kOutlineLevels && kFinestLevel * std::pow(4.0, level) * sc <= 0.2) ++level;
        for (std::uint32_t g = 0; g < cmd.glyphs.glyph_count; ++g) {
          const auto& gl = list.glyphs[cmd.glyphs.glyph_begin + g];
          glyph.path = outline_of[gl.glyph_id][level];
          raster.draw(pm, outlines, glyph, scene::Affine::translate(gl.x, gl.y).then(run), detail::FastRaster::kGlyphSpacing);
        }
        written = true;
        continue;
      }
      if (!cr) {
        band = cairo_image_surface_create_for_data(rows, CAIRO_FORMAT_ARGB32, band_w, band_h, stride);
        cr = cairo_create(band);
        cairo_set_font_face(cr, font);
        cairo_set_font_options(cr, font_options);
        cairo_set_font_size(cr, 12.0);
      } else if (written) {
        cairo_surface_mark_dirty(band);
      }
      written = false;
      const cairo_matrix_t m{run.a, run.b, run.c, run.d, run.e, run.f};
      glyph_buf.clear();
      for (std::uint32_t g = 0; g < cmd.glyphs.glyph_count; ++g) {
        const auto& gl = list.glyphs[cmd.glyphs.glyph_begin + g];
        glyph_buf.push_back({gl.glyph_id, gl.x, gl.y});
      }
      const auto& c = cmd.glyphs.color;
      cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
      std::lock_guard lock(scaled_font_lock());
      cairo_set_matrix(cr, &m);
      cairo_show_glyphs(cr, glyph_buf.data(), static_cast<int>(glyph_buf.size()));
      cairo_identity_matrix(cr);
      cairo_surface_flush(band);
    }
    if (!cr) return CAIRO_STATUS_SUCCESS;
    const cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(band);
    cairo_surface_destroy(band);
    return st;
  }

  // A frame's bands, drawn by the caller and the pool's threads together, each taking the next
  // task when done with one. The glow's tasks are published first and drawn while the caller
  // builds the main pass's list; the main pass's follow, and `close` says no more will come.
  struct BandQueue {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tasks;  // (pass, band), sized up front
    std::atomic<std::uint32_t> next{0}, published{0}, epoch{0};
    std::atomic<bool> closed{false};
    std::atomic<std::uint32_t> helpers{0};  // pool threads still taking tasks
  };
  BandQueue queue;
  bool frame_open = false;

  // The glow's vertical blur, in blocks of output rows, each taken as a task once the glow bands
  // whose rows it reads are drawn and blurred across; per glow band, the frame it was last done in.
  static constexpr std::uint32_t kBlurTask = 2;
  std::vector<RowRange> blur_blocks;
  std::unique_ptr<std::atomic<std::uint32_t>[]> glow_band_done;
  std::uint32_t glow_band_slots = 0, frame_number = 0;

  // Draws one band, or blurs a block of the glow's rows. A glow band is read out for the blur and
  // blurred across at once (each row on its own), while its rows are still in the cache.
  // A task that runs out of memory fails its pass (the glow's, for a blur block) and still counts as
  // done: the blur blocks waiting on a glow band, and the frame, go on to their end.
  void draw_task(std::pair<std::uint32_t, std::uint32_t> task) noexcept {
    PassPlan& pass = plans[task.first == kBlurTask ? 0 : task.first];
    try {
      if (task.first == kBlurTask) {
        blur_block(blur_blocks[task.second]);
        return;
      }
      const Band& band = pass.bands[task.second];
      const cairo_status_t st =
          fast ? draw_band_fast(pass.surface, band.y0, band.y1, *pass.list, pass.camera, band.commands, task.first == 1)
               : draw_band(pass.surface, band.y0, band.y1, *pass.list, band.commands, font, font_options,
                           gradient_masks, reuse_patterns);
      if (st != CAIRO_STATUS_SUCCESS) pass.status = st;
      if (task.first == 0 && fast) small_horizontal(band.y0, band.y1);
      if (task.first == 0 && !fast) {
        surface_rows_to_rgba(glow_target, band.y0, band.y1, glow_src.data());
        const RowRange rows{band.y0, band.y1};
        blur_pass_rows(glow_src.data(), blur_intermediate.data(), w, h, false, {&rows, 1});
      }
    } catch (...) {
      pass.status = CAIRO_STATUS_NO_MEMORY;
    }
    if (task.first == 0) {
      glow_band_done[task.second].store(frame_number, std::memory_order_release);
      glow_band_done[task.second].notify_all();
    }
  }

  // Whether a band of a planned pass is drawn this frame (a task of its own).
  static bool drawn(const Band& band) { return band.dirty && band.y1 > band.y0; }

  // The vertical blur of rows [r.begin, r.end), after the glow bands drawn this frame within the
  // blur's radius of them. Those bands were all taken before any blur block (they come first in
  // the queue), so the wait is for threads that are drawing them.
  // In fast frames, the small glow's rows, blurred down and widened.
  void blur_block(const RowRange& r) {
    const PassPlan& glow = plans[0];
    const std::uint32_t radius = fast ? kSmallRadius : kBlurRadius, rows = fast ? gh : h;
    const std::uint32_t first = (r.begin > radius ? r.begin - radius : 0) / glow.band_rows;
    const std::uint32_t last = std::min(rows - 1, r.end - 1 + radius) / glow.band_rows;
    for (std::uint32_t b = first; b <= last && b < glow.band_count; ++b) {
      if (!drawn(glow.bands[b])) continue;
      for (std::uint32_t v; (v = glow_band_done[b].load(std::memory_order_acquire)) != frame_number;)
        glow_band_done[b].wait(v, std::memory_order_acquire);
    }
    if (fast) {
      small_vertical(r.begin, r.end);
      return;
    }
    blur_pass_rows(blur_intermediate.data(), blur_output.data(), w, h, true, {&r, 1});
  }

  // Takes tasks until the queue is closed and empty.
  void work() {
    for (;;) {
      const std::uint32_t i = queue.next.fetch_add(1, std::memory_order_relaxed);
      for (;;) {
        const std::uint32_t seen = queue.epoch.load(std::memory_order_acquire);
        if (i < queue.published.load(std::memory_order_acquire)) break;
        if (queue.closed.load(std::memory_order_acquire)) {
          // Closing follows the last publication: what was published by then is all there is.
          if (i < queue.published.load(std::memory_order_acquire)) break;
          return;
        }
        queue.epoch.wait(seen, std::memory_order_acquire);
      }
      draw_task(queue.tasks[i]);
    }
  }

  // The rows of the bands of `pass` drawn this frame, as ranges.
  static void changed_rows(const PassPlan& pass, std::vector<RowRange>& out) {
    out.clear();
    if (!pass.list) return;
    for (std::uint32_t b = 0; b < pass.band_count; ++b) {
      const Band& band = pass.bands[b];
      if (!band.dirty) continue;
      if (!out.empty() && out.back().end == band.y0)
        out.back().end = band.y1;
      else
        out.push_back({band.y0, band.y1});
    }
  }

  // Plans `list` (null: the pass is not drawn) as pass p and publishes its changed bands,
  // costliest first; with `last`, then the glow's blur blocks, and closes the queue.
  void publish(std::uint32_t p, const scene::DisplayList* list, const scene::DisplayList* previous, bool last) {
    PassPlan& pass = plans[p];
    pass.list = list;
    pass.status = CAIRO_STATUS_SUCCESS;
    std::uint32_t end = queue.published.load(std::memory_order_relaxed);
    // A fast frame's blur blocks come before the main pass's bands: the glow's bands are drawn by
    // then, and the blur is done while the bands are drawn rather than after them.
    const bool blur_first = last && fast;
    if (blur_first)
      for (std::uint32_t i = 0; i < blur_blocks.size(); ++i) queue.tasks[end++] = {kBlurTask, i};
    if (list) {
      const bool small = fast && p == 0;
      pass.surface = p == 1 ? target : small ? glow_small : glow_target;
      pass.pw = small ? gw : w;
      pass.ph = small ? gh : h;
      pass.band_rows = small ? kSmallBandRows : fast ? fast_band_rows() : kBandRows;
      pass.camera = small ? list->camera.then(scene::Affine::scale(1.0 / kGlowScale)) : list->camera;
      cairo_surface_flush(pass.surface);
      // The main pass's glyphs as outlines (the glow's bands, drawing meanwhile, leave theirs to cairo).
      if (fast && p == 1) read_outlines(*list);
      plan(pass, previous);
      const std::uint32_t begin = end;
      for (std::uint32_t b = 0; b < pass.band_count; ++b)
        if (drawn(pass.bands[b])) queue.tasks[end++] = {p, b};
      std::sort(queue.tasks.begin() + begin, queue.tasks.begin() + end, [&](const auto& x, const auto& y) {
        return pass.bands[x.second].cost > pass.bands[y.second].cost;
      });
    }
    if (last && !blur_first)
      for (std::uint32_t i = 0; i < blur_blocks.size(); ++i) queue.tasks[end++] = {kBlurTask, i};
    queue.published.store(end, std::memory_order_release);
    if (last) queue.closed.store(true, std::memory_order_release);
    queue.epoch.fetch_add(1, std::memory_order_acq_rel);
    queue.epoch.notify_all();
  }

  // Starts a frame: the glow pass (null: not drawn) is planned and its changed bands start on the
  // pool. `previous`: the glow list last drawn, when the glow target still holds its pixels.
  void begin_frame(const scene::DisplayList* glow, const scene::DisplayList* previous) {
    plans[0].surface = fast ? glow_small : glow_target;
    plans[0].name = "glow";
    plans[1].surface = target;
    plans[1].name = "main";
    // Room for every band of both passes and every blur block: each has at least one row.
    queue.tasks.resize(3 * static_cast<std::size_t>(h) + 3);
    queue.next = 0;
    queue.published = 0;
    queue.closed = false;
    queue.helpers = 0;
    if (++frame_number == 0) {  // wrapped: no band may look done already
      frame_number = 1;
      for (std::uint32_t b = 0; b < glow_band_slots; ++b) glow_band_done[b].store(0, std::memory_order_relaxed);
    }
    publish(0, glow, previous, false);
    // The blur blocks are the output rows within the blur's radius of a glow row drawn.
    changed_rows(plans[0], glow_rows);
    if (fast) glow_rows.clear();  // the small glow's rows are blurred below
    detail::widen_rows(glow_rows, kBlurRadius, h, blur_rows);
    blur_blocks.clear();
    for (const RowRange& r : blur_rows)
      for (std::uint32_t y = r.begin; y < r.end; y += kBandRows) blur_blocks.push_back({y, std::min(r.end, y + kBandRows)});
    // A fast frame whose glow is drawn blurs all of the small glow's rows across (its drawn bands
    // were blurred along as they were drawn), in blocks of a band's rows.
    if (fast && glow) {
      prepare_wide();
      for (std::uint32_t y = 0; y < gh; y += kSmallBandRows) blur_blocks.push_back({y, std::min(gh, y + kSmallBandRows)});
    }
    // The caller builds the main pass's list meanwhile: the pool takes all of the glow's bands.
    add_helpers(queue.published.load(std::memory_order_relaxed));
    frame_open = true;
  }

  // Lets more of the pool's threads take tasks, up to one per task and `worker_count` in all with
  // the caller.
  void add_helpers(std::uint32_t wanted) {
    const std::uint32_t most = pool ? detail::worker_count() - 1 : 0;
    const std::uint32_t running = queue.helpers.load(std::memory_order_relaxed);
    const std::uint32_t more = std::min(wanted, most) > running ? std::min(wanted, most) - running : 0;
    queue.helpers.fetch_add(more, std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < more; ++i)
      if (!pool->submit([this] {
            work();
            helper_done();
          }))
        helper_done();
  }
  void helper_done() {
    if (queue.helpers.fetch_sub(1, std::memory_order_acq_rel) == 1) queue.helpers.notify_all();
  }

  // Ends the frame: the main pass (null: not drawn) and the glow's blur blocks join the queue, and
  // the caller helps until every task is done.
  std::expected<void, LifeMapError> end_frame(const scene::DisplayList* main, const scene::DisplayList* previous) {
    frame_open = false;
    publish(1, main, previous, true);
    const std::uint32_t tasks = queue.published.load(std::memory_order_relaxed);
    add_helpers(tasks > 0 ? tasks - 1 : 0);
    work();
    for (std::uint32_t v; (v = queue.helpers.load(std::memory_order_acquire)) != 0;) queue.helpers.wait(v);
    bands_drawn = tasks - static_cast<std::uint32_t>(blur_blocks.size());
    for (const PassPlan& pass : plans)
      if (pass.list) cairo_surface_mark_dirty(pass.surface);
    for (PassPlan& pass : plans)
      if (pass.list) pass.valid = pass.status == CAIRO_STATUS_SUCCESS;
    // The presented rows whose inputs changed.
    changed_rows(plans[1], main_rows);
    for (const RowRange& r : main_rows) std::fill(stale_rows.begin() + r.begin, stale_rows.begin() + r.end, 1);
    for (const PassPlan& pass : plans)
      if (pass.list && pass.status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(
            LifeMapError{std::string(pass.name) + " render failed: " + cairo_status_to_string(pass.status)});
    for (const RowRange& r : blur_rows) std::fill(stale_rows.begin() + r.begin, stale_rows.begin() + r.end, 1);
    if (fast && plans[0].list) {
      small_blur_fresh = true;
      std::fill(stale_rows.begin(), stale_rows.end(), 1);
    }
    return {};
  }

  // The small glow's blur, horizontal then vertical, in floats (channel values 0..255, R G B A as
  // the exact blur reads them). Its spread at the small size, with the box of the small pixels and
  // the bilinear filter's tent added, is the full-size blur's (sigma 20 / 3 pixels).
  const std::vector<float>& small_weights() const {
    static const std::vector<float> wt = [] {
      const double k = kGlowScale, sigma_full = kBlurRadius / 3.0;
      const double sigma = std::sqrt(sigma_full * sigma_full - k * k / 12.0 - k * k / 6.0) / k;
      constexpr int r = static_cast<int>(kSmallRadius);
      std::vector<float> v(2 * r + 1);
      double sum = 0;
      for (int i = -r; i <= r; ++i) sum += v[i + r] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
      for (float& x : v) x = static_cast<float>(x / sum);
      return v;
    }();
    return wt;
  }
  // Small rows [y0, y1) blurred across into `small_mid`.
  void small_horizontal(std::uint32_t y0, std::uint32_t y1) {
    const auto& wt = small_weights();
    constexpr int r = static_cast<int>(kSmallRadius);
    const int sw = static_cast<int>(gw);
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(glow_small));
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(glow_small)) / 4;
    // The row converted with r edge pixels repeated on each side: output j reads pad[j + 4 i].
    thread_local std::vector<float> pad;
    pad.resize(static_cast<std::size_t>(sw + 2 * r) * 4);
    const std::size_t n = static_cast<std::size_t>(sw) * 4;
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (int x = -r; x < sw + r; ++x) {
        const std::uint32_t p = px[y * stride + std::clamp(x, 0, sw - 1)];
        float* q = pad.data() + static_cast<std::size_t>(x + r) * 4;
        q[0] = static_cast<float>((p >> 16) & 255), q[1] = static_cast<float>((p >> 8) & 255);
        q[2] = static_cast<float>(p & 255), q[3] = static_cast<float>(p >> 24);
      }
      float* __restrict out = small_mid.data() + static_cast<std::size_t>(y) * n;
      std::fill_n(out, n, 0.0f);
      for (int i = 0; i <= 2 * r; ++i) {
        const float k = wt[i];
        const float* __restrict in = pad.data() + static_cast<std::size_t>(i) * 4;
        for (std::size_t j = 0; j < n; ++j) out[j] += k * in[j];
      }
    }
  }
  // Small rows [y0, y1) of `small_mid` blurred down into `small_blurred`, then scaled up across.
  void small_vertical(std::uint32_t y0, std::uint32_t y1) {
    const auto& wt = small_weights();
    constexpr int r = static_cast<int>(kSmallRadius);
    const int sh = static_cast<int>(gh);
    const std::size_t row = static_cast<std::size_t>(gw) * 4;
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* __restrict out = small_blurred.data() + y * row;
      std::fill_n(out, row, 0.0f);
      for (int i = -r; i <= r; ++i) {
        const float* __restrict in = small_mid.data() + static_cast<std::size_t>(std::clamp(static_cast<int>(y) + i, 0, sh - 1)) * row;
        const float k = wt[i + r];
        for (std::size_t j = 0; j < row; ++j) out[j] += k * in[j];
      }
      widen_row(y);
    }
  }

  // Where output pixel i of n samples the small image (bilinear at pixel centres, edges clamped).
  static void place(std::uint32_t i, std::uint32_t n, std::uint32_t& at, float& f) {
    const float g = std::clamp((static_cast<float>(i) + 0.5f) / kGlowScale - 0.5f, 0.0f, static_cast<float>(n - 1));
    at = std::min(static_cast<std::uint32_t>(g), n - 1);
    f = g - static_cast<float>(at);
  }
  void prepare_wide() { wide.resize(static_cast<std::size_t>(w) * 4 * gh); }
  // Small row y, blurred, scaled up across into `wide`. Between small pixels g and g + 1 lie the
  // output pixels 4g + 2 .. 4g + 5, an eighth, three, five and seven eighths of the way; the two
  // outermost on each side take the edge pixel.
  void widen_row(std::uint32_t y) {
    static_assert(kGlowScale == 4);
    const std::size_t row = static_cast<std::size_t>(w) * 4, small_row = static_cast<std::size_t>(gw) * 4;
    const float* line = small_blurred.data() + y * small_row;
    std::uint16_t* out = wide.data() + y * row;
    auto fixed = [](float v) {
      v = v * 16.0f + 0.5f;
      v = v < 0.0f ? 0.0f : v;
      return static_cast<std::uint16_t>(v > 4080.0f ? 4080.0f : v);
    };
    auto put = [&](std::uint32_t x, const float* l, const float* r, float f) {
      if (x >= w) return;
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = fixed(l[c] + (r[c] - l[c]) * f);
    };
    for (std::uint32_t x = 0; x < 2; ++x) put(x, line, line, 0.0f);
    // The spans wholly inside the row, without bounds to check, then the rest.
    const std::uint32_t inside = std::min(gw - 1, w >= 6 ? (w - 2) / 4 : 0);
    for (std::uint32_t g = 0; g < inside; ++g) {
      const float* l = line + g * 4;
      std::uint16_t* o = out + (4 * g + 2) * 4;
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c) o[k * 4 + c] = fixed(l[c] + (l[4 + c] - l[c]) * ((2.0f * k + 1.0f) / 8.0f));
    }
    for (std::uint32_t g = inside; g + 1 < gw; ++g) {
      const float* l = line + g * 4;
      for (std::uint32_t k = 0; k < 4; ++k) put(4 * g + 2 + k, l, l + 4, (2.0f * k + 1.0f) / 8.0f);
    }
    for (std::uint32_t x = 4 * (gw - 1) + 2; x < w; ++x) put(x, line + (gw - 1) * 4, line + (gw - 1) * 4, 0.0f);
  }

  const std::uint32_t* pixels() const {
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(target));
  }
  std::size_t stride_px() const { return static_cast<std::size_t>(cairo_image_surface_get_stride(target)) / 4; }

  // Rows [y0, y1) of a surface as RGBA8 bytes (premultiplied, as drawn) into `out`, a whole frame.
  void surface_rows_to_rgba(cairo_surface_t* surface, std::uint32_t y0, std::uint32_t y1, std::uint8_t* out) const {
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) / 4;
    for (std::uint32_t y = y0; y < y1; ++y) argb_row_to_rgba(px + y * stride, out + static_cast<std::size_t>(y) * w * 4, w);
  }

  // out += (a * upper + b * lower) / 128, rounded, saturating: a row of the glow between two wide rows.
  static void add_glow_row(const std::uint16_t* __restrict a, const std::uint16_t* __restrict b, std::uint16_t upper,
                           std::uint16_t lower, std::uint8_t* __restrict out, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
      const auto lo = static_cast<std::uint16_t>(a[j] * upper), hi = static_cast<std::uint16_t>(b[j] * lower);
      const auto g = static_cast<std::uint16_t>(static_cast<std::uint16_t>(lo + hi + 64) >> 7);
      const std::uint16_t sum = static_cast<std::uint16_t>(out[j] + g);
      out[j] = static_cast<std::uint8_t>(sum < 255 ? sum : 255);
    }
  }

  // presented = main target (as RGBA8) + glow output, saturating, over the rows whose inputs
  // changed since, on the pool. Fast frames add the small glow scaled up (bilinear, sampled at
  // pixel centres, edges clamped), rounded once.
  void compose() {
    const auto* px = pixels();
    const std::size_t stride = stride_px();
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    compose_list.clear();
    for (std::uint32_t y = 0; y < h; ++y)
      if (stale_rows[y]) compose_list.push_back(y);
    const bool small_glow = fast && small_blur_fresh;
    detail::parallel_rows(pool.get(), static_cast<std::uint32_t>(compose_list.size()), [&](std::uint32_t i0, std::uint32_t i1) {
      for (std::uint32_t i = i0; i < i1; ++i) {
        const std::size_t y = compose_list[i];
        std::uint8_t* out = presented.data() + y * row;
        if (!fast) {
          argb_row_to_rgba(px + y * stride, out, w, blur_output.data() + y * row);
          continue;
        }
        argb_row_to_rgba(px + y * stride, out, w);
        if (!small_glow) continue;
        std::uint32_t gy;
        float fy;
        place(static_cast<std::uint32_t>(y), gh, gy, fy);
        const auto lower = static_cast<std::uint16_t>(fy * 8.0f + 0.5f), upper = static_cast<std::uint16_t>(8 - lower);
        add_glow_row(wide.data() + gy * row, wide.data() + std::min(gy + 1, gh - 1) * row, upper, lower, out, row);
      }
    });
    std::fill(stale_rows.begin(), stale_rows.end(), 0);
  }
};

CpuBackend::CpuBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CpuBackend::~CpuBackend() = default;

std::expected<std::unique_ptr<CpuBackend>, LifeMapError> CpuBackend::create(std::uint32_t w, std::uint32_t h,
                                                                             const std::optional<text::LabelFont>& f,
                                                                             bool use_pool, bool fast) {
  auto impl = std::make_unique<Impl>();
  impl->fast = fast;
  if (auto r = impl->allocate(w, h); !r) return std::unexpected(r.error());
  if (f && f->bytes) impl->font = make_font_face(*f, impl->glyph_reach, impl->ft_face);
  if (impl->font) {
    impl->font_options = cairo_font_options_create();
    cairo_font_options_set_hint_style(impl->font_options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(impl->font_options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(impl->font_options, CAIRO_ANTIALIAS_GRAY);
  }
  if (use_pool && detail::worker_count() > 1)
    impl->pool = std::make_unique<base::BlockingPool>(base::BlockingPoolOptions{.max_threads = detail::worker_count() - 1});
  return std::unique_ptr<CpuBackend>(new CpuBackend(std::move(impl)));
}

std::expected<void, LifeMapError> CpuBackend::resize(std::uint32_t w, std::uint32_t h) { return impl_->allocate(w, h); }

std::expected<void, LifeMapError> CpuBackend::render(const scene::DisplayList* glow, const scene::DisplayList* main) {
  impl_->begin_frame(glow, nullptr);
  return impl_->end_frame(main, nullptr);
}
void CpuBackend::begin_render(const scene::DisplayList* glow, const scene::DisplayList* previous) {
  impl_->begin_frame(glow, previous);
}
std::expected<void, LifeMapError> CpuBackend::end_render(const scene::DisplayList* main,
                                                         const scene::DisplayList* previous) {
  return impl_->end_frame(main, previous);
}
std::uint32_t CpuBackend::bands_drawn() const { return impl_->bands_drawn; }
std::expected<void, LifeMapError> CpuBackend::render_glow(const scene::DisplayList& list) { return render(&list, nullptr); }
std::expected<void, LifeMapError> CpuBackend::render_main(const scene::DisplayList& list) { return render(nullptr, &list); }

double CpuBackend::glyph_reach() const { return impl_->font ? impl_->glyph_reach : 0.0; }
void CpuBackend::compose() { impl_->compose(); }
void CpuBackend::set_culling(bool on) { impl_->culling = on; }
void CpuBackend::set_gradient_masks(bool on) { impl_->gradient_masks = on; }
void CpuBackend::set_solid_patterns_reused(bool on) { impl_->reuse_patterns = on; }
std::expected<void, LifeMapError> CpuBackend::set_fast(bool on) {
  if (impl_->fast == on) return {};
  if (on) {
    impl_->hold_exact_glow({});
  } else {
    auto made = Impl::make_exact_glow(impl_->w, impl_->h);
    if (!made)
      return std::unexpected(LifeMapError{"failed to allocate the exact glow of a " + std::to_string(impl_->w) + "x" +
                                          std::to_string(impl_->h) + " frame: " + made.error()});
    impl_->hold_exact_glow(std::move(*made));
  }
  impl_->fast = on;
  // Neither pass's pixels are those of the other way of drawing: both are drawn afresh.
  for (auto& pass : impl_->plans) pass.valid = false;
  impl_->small_blur_fresh = false;
  std::fill(impl_->stale_rows.begin(), impl_->stale_rows.end(), 1);
  return {};
}
bool CpuBackend::fast() const { return impl_->fast; }
CpuBackend::GlowBytes CpuBackend::glow_bytes() const {
  const Impl& m = *impl_;
  auto surface = [](cairo_surface_t* s) {
    return s ? static_cast<std::size_t>(cairo_image_surface_get_stride(s)) * static_cast<std::size_t>(cairo_image_surface_get_height(s)) : 0;
  };
  return {surface(m.glow_target) + m.glow_src.capacity() + m.blur_intermediate.capacity() + m.blur_output.capacity(),
          surface(m.glow_small) + (m.small_mid.capacity() + m.small_blurred.capacity()) * sizeof(float) +
              m.wide.capacity() * sizeof(std::uint16_t)};
}

std::uint32_t CpuBackend::width() const { return impl_->w; }
std::uint32_t CpuBackend::height() const { return impl_->h; }
std::vector<std::uint8_t> CpuBackend::target_rgba() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(impl_->w) * impl_->h * 4);
  impl_->surface_rows_to_rgba(impl_->target, 0, impl_->h, out.data());
  return out;
}
const std::vector<std::uint8_t>& CpuBackend::blur_output() const { return impl_->blur_output; }
const std::vector<std::uint8_t>& CpuBackend::presented() const { return impl_->presented; }
std::vector<std::uint32_t> CpuBackend::target_raw() const {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(impl_->w) * impl_->h);
  const auto* px = impl_->pixels();
  const std::size_t stride = impl_->stride_px();
  for (std::uint32_t y = 0; y < impl_->h; ++y)
    std::memcpy(out.data() + static_cast<std::size_t>(y) * impl_->w, px + y * stride, impl_->w * 4);
  return out;
}

}  // namespace skiv::lifemap::gpu
