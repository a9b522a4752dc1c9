#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <new>
#include <thread>

#include "base/blocking_pool.hpp"
#include "parallel.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace skiv::lifemap::gpu {

std::optional<std::size_t> rgba_byte_count(std::uint64_t w, std::uint64_t h) {
  std::size_t px = 0, bytes = 0;
  if (__builtin_mul_overflow(w, h, &px) || __builtin_mul_overflow(px, std::size_t{4}, &bytes)) return std::nullopt;
  return bytes;
}

using detail::parallel_parts;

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

cairo_font_face_t* make_font_face(const text::LabelFont& f) {
  auto holder = std::make_unique<FontHolder>();
  holder->bytes = f.bytes;
  if (FT_Init_FreeType(&holder->library) != 0) return nullptr;
  if (FT_New_Memory_Face(holder->library, holder->bytes->data(), static_cast<FT_Long>(holder->bytes->size()),
                         static_cast<FT_Long>(f.face_index), &holder->face) != 0)
    return nullptr;
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(holder->face, 0);
  static cairo_user_data_key_t key;
  if (cairo_font_face_set_user_data(face, &key, holder.get(),
                                    [](void* p) { delete static_cast<FontHolder*>(p); }) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  holder.release();
  return face;
}

}  // namespace

struct CpuBackend::Impl {
  std::uint32_t w = 0, h = 0;
  cairo_surface_t* target = nullptr;
  std::vector<std::uint8_t> glow_src, blur_intermediate, blur_output, presented;
  cairo_font_face_t* font = nullptr;
  cairo_font_options_t* font_options = nullptr;
  // The glow pass has its own target, so that an unchanged main pass need not be redrawn after it.
  cairo_surface_t* glow_target = nullptr;
  std::unique_ptr<base::BlockingPool> pool;
  static constexpr std::uint32_t kBands = 4;

  ~Impl() {
    if (target) cairo_surface_destroy(target);
    if (glow_target) cairo_surface_destroy(glow_target);
    if (font_options) cairo_font_options_destroy(font_options);
    if (font) cairo_font_face_destroy(font);
  }

  std::expected<void, LifeMapError> allocate(std::uint32_t nw, std::uint32_t nh) {
    const auto bytes = rgba_byte_count(nw, nh);
    auto fail = [&](const std::string& why) {
      return std::unexpected(LifeMapError{"failed to allocate a " + std::to_string(nw) + "x" + std::to_string(nh) +
                                          " frame: " + why});
    };
    if (!bytes || nw > 32767 || nh > 32767) return fail("size too large");
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(nw), static_cast<int>(nh));
    cairo_surface_t* gs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(nw), static_cast<int>(nh));
    for (cairo_surface_t* x : {s, gs}) {
      if (cairo_surface_status(x) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_surface_status(x));
        cairo_surface_destroy(s);
        cairo_surface_destroy(gs);
        return fail(why);
      }
    }
    try {
      std::vector<std::uint8_t> a(*bytes), b(*bytes), c(*bytes), d(*bytes);
      glow_src.swap(a);
      blur_intermediate.swap(b);
      blur_output.swap(c);
      presented.swap(d);
    } catch (const std::bad_alloc&) {
      cairo_surface_destroy(s);
      cairo_surface_destroy(gs);
      return fail("out of memory");
    }
    // A fresh target is opaque black, as the first main pass would leave it.
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    for (std::size_t i = 3; i < presented.size(); i += 4) presented[i] = 255;
    if (target) cairo_surface_destroy(target);
    if (glow_target) cairo_surface_destroy(glow_target);
    target = s;
    glow_target = gs;
    w = nw;
    h = nh;
    return {};
  }

  // Draws the whole list into rows [y0, y1) of `surface`, through a band surface over those rows
  // (the band's own bounds clip it; the camera moves up by y0 whole pixels).
  static cairo_status_t draw_band(cairo_surface_t* surface, std::uint32_t y0, std::uint32_t y1,
                                  const scene::DisplayList& list, cairo_font_face_t* font,
                                  const cairo_font_options_t* font_options) {
    const int stride = cairo_image_surface_get_stride(surface);
    cairo_surface_t* band = cairo_image_surface_create_for_data(
        cairo_image_surface_get_data(surface) + static_cast<std::size_t>(y0) * stride, CAIRO_FORMAT_ARGB32,
        cairo_image_surface_get_width(surface), static_cast<int>(y1 - y0), stride);
    cairo_t* cr = cairo_create(band);
    std::vector<cairo_glyph_t> glyph_buf;
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    auto cam = list.camera;
    cam.f -= static_cast<double>(y0);
    const cairo_matrix_t camera{cam.a, cam.b, cam.c, cam.d, cam.e, cam.f};
    for (const auto& cmd : list.commands) {
      if (cmd.kind == scene::CommandKind::glyphs) {
        if (!font || cmd.glyphs.glyph_count == 0) continue;
        const auto t = cmd.glyphs.transform.then(cam);
        const cairo_matrix_t m{t.a, t.b, t.c, t.d, t.e, t.f};
        cairo_set_matrix(cr, &m);
        cairo_set_font_face(cr, font);
        cairo_set_font_options(cr, font_options);
        cairo_set_font_size(cr, 12.0);
        glyph_buf.clear();
        for (std::uint32_t i = 0; i < cmd.glyphs.glyph_count; ++i) {
          const auto& g = list.glyphs[cmd.glyphs.glyph_begin + i];
          glyph_buf.push_back({g.glyph_id, g.x, g.y});
        }
        const auto& c = cmd.glyphs.color;
        cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
        cairo_show_glyphs(cr, glyph_buf.data(), static_cast<int>(glyph_buf.size()));
        continue;
      }
      cairo_set_matrix(cr, &camera);
      cairo_new_path(cr);
      std::uint32_t pi = cmd.path.point_begin;
      double cx = 0, cy = 0;
      for (std::uint32_t v = 0; v < cmd.path.verb_count; ++v) {
        switch (list.verbs[cmd.path.verb_begin + v]) {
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
      cairo_pattern_t* pat = nullptr;
      const auto& paint = cmd.paint;
      if (paint.kind == scene::PaintKind::solid) {
        cairo_set_source_rgba(cr, paint.color[0], paint.color[1], paint.color[2], paint.color[3]);
      } else {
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
        cairo_fill(cr);
      } else {
        cairo_set_line_width(cr, cmd.stroke.width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_miter_limit(cr, 4.0);
        if (cmd.stroke.dash_count > 0) {
          const double* d = list.dashes.data() + cmd.stroke.dash_begin;
          double period = 0;
          for (std::uint32_t i = 0; i < cmd.stroke.dash_count; ++i) period += d[i];
          double off = period > 0 ? std::fmod(cmd.stroke.dash_offset, period) : 0.0;
          if (off < 0) off += period;
          if (!std::isfinite(off)) off = 0;
          cairo_set_dash(cr, d, static_cast<int>(cmd.stroke.dash_count), off);
        } else {
          cairo_set_dash(cr, nullptr, 0, 0);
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

  // Rasterises the list into `surface`, bands of rows in parallel on the pool.
  std::expected<void, LifeMapError> raster(cairo_surface_t* surface, const scene::DisplayList& list,
                                           const char* pass) {
    cairo_surface_flush(surface);
    std::array<cairo_status_t, 8> status{};
    status.fill(CAIRO_STATUS_SUCCESS);
    const std::uint32_t parts = pool ? std::min<std::uint32_t>(h / 64 + 1, kBands) : 1;
    const std::uint32_t step = (h + parts - 1) / parts;
    parallel_parts(pool.get(), parts, [&](std::uint32_t p) {
      const std::uint32_t b = std::min(h, p * step), e = std::min(h, b + step);
      if (b < e) status[p] = draw_band(surface, b, e, list, font, font_options);
    });
    cairo_surface_mark_dirty(surface);
    for (std::uint32_t p = 0; p < parts; ++p)
      if (status[p] != CAIRO_STATUS_SUCCESS)
        return std::unexpected(LifeMapError{std::string(pass) + " render failed: " + cairo_status_to_string(status[p])});
    return {};
  }

  const std::uint32_t* pixels() const {
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(target));
  }
  std::size_t stride_px() const { return static_cast<std::size_t>(cairo_image_surface_get_stride(target)) / 4; }

  void target_to_rgba(std::uint8_t* out) const { surface_to_rgba(target, out); }
  void surface_to_rgba(cairo_surface_t* surface, std::uint8_t* out) const {
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) / 4;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t p = px[y * stride + x];
        std::uint8_t* o = out + (static_cast<std::size_t>(y) * w + x) * 4;
        o[0] = static_cast<std::uint8_t>(p >> 16);
        o[1] = static_cast<std::uint8_t>(p >> 8);
        o[2] = static_cast<std::uint8_t>(p);
        o[3] = static_cast<std::uint8_t>(p >> 24);
      }
  }
};

CpuBackend::CpuBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CpuBackend::~CpuBackend() = default;

std::expected<std::unique_ptr<CpuBackend>, LifeMapError> CpuBackend::create(std::uint32_t w, std::uint32_t h,
                                                                             const std::optional<text::LabelFont>& f,
                                                                             bool use_pool) {
  auto impl = std::make_unique<Impl>();
  if (auto r = impl->allocate(w, h); !r) return std::unexpected(r.error());
  if (f && f->bytes) impl->font = make_font_face(*f);
  if (impl->font) {
    impl->font_options = cairo_font_options_create();
    cairo_font_options_set_hint_style(impl->font_options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(impl->font_options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(impl->font_options, CAIRO_ANTIALIAS_GRAY);
  }
  if (use_pool && std::thread::hardware_concurrency() > 1)
    impl->pool = std::make_unique<base::BlockingPool>(base::BlockingPoolOptions{.max_threads = 3});
  return std::unique_ptr<CpuBackend>(new CpuBackend(std::move(impl)));
}

std::expected<void, LifeMapError> CpuBackend::resize(std::uint32_t w, std::uint32_t h) { return impl_->allocate(w, h); }

std::expected<void, LifeMapError> CpuBackend::render_glow(const scene::DisplayList& list) {
  if (auto r = impl_->raster(impl_->glow_target, list, "glow"); !r) return r;
  impl_->surface_to_rgba(impl_->glow_target, impl_->glow_src.data());
  blur_pass(impl_->glow_src.data(), impl_->blur_intermediate.data(), impl_->w, impl_->h, false, impl_->pool.get());
  blur_pass(impl_->blur_intermediate.data(), impl_->blur_output.data(), impl_->w, impl_->h, true, impl_->pool.get());
  return {};
}

std::expected<void, LifeMapError> CpuBackend::render_main(const scene::DisplayList& list) {
  return impl_->raster(impl_->target, list, "main");
}

void CpuBackend::compose() {
  impl_->target_to_rgba(impl_->presented.data());
  auto& p = impl_->presented;
  const auto& g = impl_->blur_output;
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(std::min(255, p[i] + g[i]));
}

std::uint32_t CpuBackend::width() const { return impl_->w; }
std::uint32_t CpuBackend::height() const { return impl_->h; }
std::vector<std::uint8_t> CpuBackend::target_rgba() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(impl_->w) * impl_->h * 4);
  impl_->target_to_rgba(out.data());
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
