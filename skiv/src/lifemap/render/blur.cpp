// The glow's separable 41-tap blur, one pass (horizontal or vertical) at a time.
//
// Every output byte is the same float sum, in the same tap order, as the plain per-pixel loop
// (first product, then each further product added in turn; the library builds without contraction,
// so no fused multiply-add). The speed comes from elsewhere:
// - blocks of outputs run through all 41 taps in vector registers, then are quantised; each input
//   is converted to float once per block of rows, not once per tap;
// - the widest vector unit the CPU has is chosen at run time;
// - a span of outputs whose 41 inputs all hold one pixel value (the glow's opaque black) gets that
//   value's blurred pixel without the taps, since the same inputs give the same sum;
// - the vertical pass leaves out input rows without colour where the alpha is one value
//   throughout, and sets the alpha bytes from that value;
// - row blocks are handed out to the pool's threads as they come free.
#include "blur.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "parallel.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace skiv::lifemap::gpu {

std::vector<float> blur_weights(int radius) {
  const int r = std::max(radius, 1);
  const float sigma = static_cast<float>(r) / 3.0f;
  std::vector<float> w(2 * r + 1);
  float sum = 0.0f;
  for (int i = -r; i <= r; ++i) {
    w[i + r] = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
    sum += w[i + r];
  }
  for (auto& v : w) v /= std::max(sum, 0.001f);
  return w;
}

namespace {

constexpr int kRadius = kBlurRadius, kTaps = 2 * kRadius + 1;
// Pixels per span tested for holding one value. Smaller spans follow the glow's outline closer;
// larger ones make longer runs for the vector blocks.
constexpr std::uint32_t kSpan = 16;
constexpr std::size_t kSpanFloats = kSpan * 4;
// Rows per task handed to a thread: a horizontal task, a task finding span values, a vertical task
// (whose inputs reach kRadius rows beyond it on each side).
constexpr std::uint32_t kHorizontalRows = 16, kClassifyRows = 64, kVerticalRows = 64;
// A span whose pixels are not all one value.
constexpr std::uint64_t kMixed = ~std::uint64_t{0};
// The alpha byte and the colour bytes of a pixel read as a native 32-bit word.
constexpr std::uint32_t kAlphaBits = std::endian::native == std::endian::little ? 0xff000000u : 0x000000ffu;
constexpr std::uint32_t kAlphaShift = std::endian::native == std::endian::little ? 24 : 0;
// A span's alpha when its pixels do not all share one.
constexpr std::uint16_t kMixedAlpha = 256;

constexpr std::uint8_t alpha_of(std::uint32_t pixel) {
  return static_cast<std::uint8_t>((pixel & kAlphaBits) >> kAlphaShift);
}

// The factor of each tap. A horizontal tap multiplies the byte scaled to 0..1 by the weight; a
// vertical tap multiplies the byte by the weight with the scale folded in. The two round
// differently, and both are kept as they are.
struct Taps {
  float h[kTaps], v[kTaps];
  // The vertical factors of the 42 input rows of a pair of output rows, for the upper and the
  // lower row (zero where a row is outside that output's window).
  float upper[kTaps + 1], lower[kTaps + 1];
};

const Taps& taps() {
  static const Taps t = [] {
    Taps t{};
    const auto w = blur_weights(kRadius);
    for (int i = 0; i < kTaps; ++i) t.h[i] = w[i], t.v[i] = w[i] * (1.0f / 255.0f);
    for (int i = 0; i <= kTaps; ++i) t.upper[i] = i < kTaps ? t.v[i] : 0.0f, t.lower[i] = i > 0 ? t.v[i - 1] : 0.0f;
    return t;
  }();
  return t;
}

// Rounds to nearest, ties to even (as nearbyint in the default mode), then saturates to 0..255.
// Adding and taking away 1.5 * 2^23 rounds any |v| below 2^22 the same way, without a libm call;
// larger values, infinities and NaN saturate as before.
inline std::uint8_t quantise_byte(float v) {
  v *= 255.0f;
  return static_cast<std::uint8_t>(saturating_to_int((v + 12582912.0f) - 12582912.0f, 0, 255));
}

inline float scaled(std::uint8_t b) { return static_cast<float>(b) * (1.0f / 255.0f); }

// The blurred pixel of 41 copies of one pixel value.
std::uint32_t uniform_pixel(std::uint32_t value, bool vertical) {
  const Taps& t = taps();
  std::uint8_t in[4], out[4];
  std::memcpy(in, &value, 4);
  for (int c = 0; c < 4; ++c) {
    float acc = 0.0f;
    for (int i = 0; i < kTaps; ++i) acc += vertical ? t.v[i] * static_cast<float>(in[c]) : t.h[i] * scaled(in[c]);
    out[c] = quantise_byte(acc);
  }
  std::uint32_t r;
  std::memcpy(&r, out, 4);
  return r;
}

// Vector types of N lanes. Declared outside the kernel template: GCC 12's __builtin_convertvector
// does not take vector types declared inside it.
template <int N>
struct Lanes {
  typedef float F __attribute__((vector_size(N * sizeof(float))));
  typedef std::int32_t I __attribute__((vector_size(N * sizeof(std::int32_t))));
  typedef std::uint8_t B __attribute__((vector_size(N)));
};

// One pass's blocks of outputs at one vector width: N floats a vector, K vectors in flight (enough
// independent sums to keep the adders busy). Inlined into each instruction-set variant below.
template <int N, int K>
struct Kernel {
  using V = typename Lanes<N>::F;
  using VI = typename Lanes<N>::I;
  using VB = typename Lanes<N>::B;
  static constexpr std::size_t kBlock = static_cast<std::size_t>(N) * K;  // floats of one block

  [[gnu::always_inline]] static inline void quantise(const V& a, std::uint8_t* out) {
    const V zero{}, top = zero + 255.0f, magic = zero + 12582912.0f;
    V t = a * top;
    t = (t + magic) - magic;
    t = t > zero ? t : zero;
    t = t < top ? t : top;
    const VB b = __builtin_convertvector(__builtin_convertvector(t, VI), VB);
    std::memcpy(out, &b, N);
  }

  // kBlock outputs from a converted, edge-padded row: output j reads p[j + 4 i] at tap i.
  [[gnu::always_inline]] static inline void horizontal(const float* p, const float* wt, std::uint8_t* out) {
    V acc[K], x;
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      std::memcpy(&x, p + k * N, sizeof x);
      acc[k] = wt[0] * x;
    }
    for (int i = 1; i < kTaps; ++i) {
      const float wi = wt[i];
      const float* q = p + 4 * i;
#pragma GCC unroll 16
      for (int k = 0; k < K; ++k) {
        std::memcpy(&x, q + k * N, sizeof x);
        acc[k] += wi * x;
      }
    }
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) quantise(acc[k], out + k * N);
  }

  // Two output rows (y, y + 1) of one span (kSpanFloats outputs each): input row y - 20 + i of the
  // span, converted to floats, is at p + i * kSpanFloats; each loaded input feeds both rows' sums.
  // Only the rows whose bit is set in `rows` are read. A row left out must hold only zeros in the
  // lanes that matter: its products add nothing to a sum (adding +0 leaves it unchanged, and a sum
  // starting at 0 takes its first product exactly). A row outside one output's window has a zero
  // factor there, to the same effect.
  [[gnu::always_inline]] static inline void vertical_pair(const float* p, std::uint64_t rows, const Taps& t,
                                                          std::uint8_t* out0, std::uint8_t* out1) {
    constexpr int G = 4;  // vectors of one row in flight
    static_assert(kSpanFloats % (G * N) == 0);
    for (std::size_t off = 0; off < kSpanFloats; off += G * N) {
      V a[G] = {}, b[G] = {}, x;
      for (std::uint64_t m = rows; m; m &= m - 1) {
        const int i = std::countr_zero(m);
        const float wa = t.upper[i], wb = t.lower[i];
        const float* q = p + i * kSpanFloats + off;
#pragma GCC unroll 16
        for (int k = 0; k < G; ++k) {
          std::memcpy(&x, q + k * N, sizeof x);
          a[k] += wa * x;
          b[k] += wb * x;
        }
      }
#pragma GCC unroll 16
      for (int k = 0; k < G; ++k) {
        quantise(a[k], out0 + off + k * N);
        quantise(b[k], out1 + off + k * N);
      }
    }
  }

  // Outputs [b, e) of a row (floats); the padded row holds kBlock floats past its end.
  [[gnu::always_inline]] static inline void horizontal_range(const float* pad, std::uint8_t* out, std::size_t b,
                                                             std::size_t e) {
    const float* wt = taps().h;
    for (std::size_t j = b; j < e; j += kBlock) {
      if (j + kBlock <= e) {
        horizontal(pad + j, wt, out + j);
      } else {
        std::uint8_t tmp[kBlock];
        horizontal(pad + j, wt, tmp);
        std::memcpy(out + j, tmp, e - j);
      }
    }
  }
};

// Converts pixels [xa, xb) of row `in` (w pixels) to floats in 0..1 into the padded row, where
// pixel x starts at pad[(x + kRadius) * 4]; pixels beyond the row are copies of its edge pixels.
[[gnu::always_inline]] inline void convert_padded(const std::uint8_t* in, std::uint32_t w, float* pad, std::int64_t xa,
                                                  std::int64_t xb) {
  float* at = pad + kRadius * 4;
  const std::int64_t wide = w;
  for (std::int64_t x = xa; x < std::min<std::int64_t>(xb, 0); ++x)
    for (int c = 0; c < 4; ++c) at[x * 4 + c] = scaled(in[c]);
  for (std::int64_t j = std::max<std::int64_t>(xa, 0) * 4; j < std::min(xb, wide) * 4; ++j) at[j] = scaled(in[j]);
  for (std::int64_t x = std::max(xa, wide); x < xb; ++x)
    for (int c = 0; c < 4; ++c) at[x * 4 + c] = scaled(in[(wide - 1) * 4 + c]);
}

// Converts `bytes` (at most kSpanFloats) of rows [top, top + rows) of a column of rows `stride`
// apart to floats, rows beyond [0, last] taken from the nearest edge row; each row kSpanFloats long
// (zeros after `bytes`). Rows whose `skip` byte is set are left as they are.
[[gnu::always_inline]] inline void convert_span(const std::uint8_t* col, std::size_t stride, std::int64_t top,
                                                std::uint32_t rows, std::int64_t last, std::size_t bytes,
                                                const std::uint8_t* skip, float* out) {
  for (std::uint32_t r = 0; r < rows; ++r, out += kSpanFloats) {
    if (skip[r]) continue;
    const std::uint8_t* in = col + static_cast<std::size_t>(std::clamp<std::int64_t>(top + r, 0, last)) * stride;
    if (bytes == kSpanFloats) {
      for (std::size_t j = 0; j < kSpanFloats; ++j) out[j] = static_cast<float>(in[j]);
    } else {
      for (std::size_t j = 0; j < bytes; ++j) out[j] = static_cast<float>(in[j]);
      for (std::size_t j = bytes; j < kSpanFloats; ++j) out[j] = 0.0f;
    }
  }
}

// One instruction set's inner loops.
struct RowOps {
  std::uint32_t block_pixels;  // pixels of one horizontal block
  void (*convert)(const std::uint8_t* in, std::uint32_t w, float* pad, std::int64_t xa, std::int64_t xb);
  void (*horizontal)(const float* pad, std::uint8_t* out, std::size_t b, std::size_t e);
  void (*convert_span)(const std::uint8_t* col, std::size_t stride, std::int64_t top, std::uint32_t rows,
                       std::int64_t last, std::size_t bytes, const std::uint8_t* skip, float* out);
  void (*vertical_pair)(const float* p, std::uint64_t rows, std::uint8_t* out0, std::uint8_t* out1);
};

#define SKIV_BLUR_ROW_OPS(name, attr, N, K)                                                                         \
  attr void name##_convert(const std::uint8_t* in, std::uint32_t w, float* pad, std::int64_t xa, std::int64_t xb) { \
    convert_padded(in, w, pad, xa, xb);                                                                             \
  }                                                                                                                 \
  attr void name##_horizontal(const float* pad, std::uint8_t* out, std::size_t b, std::size_t e) {                  \
    Kernel<N, K>::horizontal_range(pad, out, b, e);                                                                 \
  }                                                                                                                 \
  attr void name##_convert_span(const std::uint8_t* col, std::size_t stride, std::int64_t top, std::uint32_t rows,  \
                                std::int64_t last, std::size_t bytes, const std::uint8_t* skip, float* out) {       \
    convert_span(col, stride, top, rows, last, bytes, skip, out);                                                   \
  }                                                                                                                 \
  attr void name##_vertical_pair(const float* p, std::uint64_t rows, std::uint8_t* out0, std::uint8_t* out1) {      \
    Kernel<N, K>::vertical_pair(p, rows, taps(), out0, out1);                                                       \
  }                                                                                                                 \
  constexpr RowOps name##_ops{Kernel<N, K>::kBlock / 4, name##_convert, name##_horizontal, name##_convert_span,     \
                              name##_vertical_pair};

SKIV_BLUR_ROW_OPS(baseline, , 4, 8)
#if defined(__x86_64__)
SKIV_BLUR_ROW_OPS(avx2, [[gnu::target("avx2")]], 8, 8)
SKIV_BLUR_ROW_OPS(avx512, [[gnu::target("avx512f")]], 16, 8)
#endif
#undef SKIV_BLUR_ROW_OPS

const RowOps& row_ops(detail::BlurCode code) {
#if defined(__x86_64__)
  if (code == detail::BlurCode::avx512) return avx512_ops;
  if (code == detail::BlurCode::avx2) return avx2_ops;
#endif
  (void)code;
  return baseline_ops;
}

// The value of each kSpan-pixel span of a row, or kMixed; with `alphas`, also the alpha all its
// pixels share, or kMixedAlpha.
void classify_row(const std::uint8_t* in, std::uint32_t w, std::uint64_t* spans, std::uint16_t* alphas) {
  const std::uint64_t alpha_bits = kAlphaBits * 0x100000001ull;
  const std::uint32_t full = w / kSpan;
  for (std::uint32_t s = 0; s < full; ++s) {
    const std::uint8_t* p = in + static_cast<std::size_t>(s) * kSpanFloats;
    std::uint32_t first;
    std::memcpy(&first, p, 4);
    const std::uint64_t two = first * 0x100000001ull;
    std::uint64_t diff = 0;
    for (std::size_t k = 0; k < kSpanFloats; k += 8) {
      std::uint64_t q;
      std::memcpy(&q, p + k, 8);
      diff |= q ^ two;
    }
    spans[s] = diff ? kMixed : first;
    if (alphas) alphas[s] = diff & alpha_bits ? kMixedAlpha : alpha_of(first);
  }
  if (full * kSpan < w) {
    const std::uint8_t* p = in + static_cast<std::size_t>(full) * kSpanFloats;
    std::uint32_t first, diff = 0;
    std::memcpy(&first, p, 4);
    for (std::uint32_t x = 1; x < w - full * kSpan; ++x) {
      std::uint32_t q;
      std::memcpy(&q, p + x * 4, 4);
      diff |= q ^ first;
    }
    spans[full] = diff ? kMixed : first;
    if (alphas) alphas[full] = diff & kAlphaBits ? kMixedAlpha : alpha_of(first);
  }
}

void fill_pixels(std::uint8_t* out, std::uint32_t count, std::uint32_t pixel) {
  const std::uint64_t two = pixel * 0x100000001ull;
  std::uint32_t i = 0;
  for (; i + 2 <= count; i += 2) std::memcpy(out + i * 4, &two, 8);
  if (i < count) std::memcpy(out + i * 4, &pixel, 4);
}

// Per thread: buffers and the last uniform pixel worked out.
struct Scratch {
  std::vector<float> pad, tile;
  std::vector<std::uint8_t> quiet;
  std::vector<std::uint64_t> spans, value;
  std::vector<std::uint32_t> run;
  std::uint64_t last_value = kMixed;
  std::uint32_t last_pixel = 0;
  bool last_vertical = false;

  std::uint32_t uniform(std::uint64_t value, bool vertical) {
    if (value != last_value || vertical != last_vertical) {
      last_value = value, last_vertical = vertical;
      last_pixel = uniform_pixel(static_cast<std::uint32_t>(value), vertical);
    }
    return last_pixel;
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

void horizontal_rows(const RowOps& ops, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t y0,
                     std::uint32_t y1, Scratch& s) {
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  const std::uint32_t n = (w + kSpan - 1) / kSpan, bp = ops.block_pixels;
  constexpr auto r = static_cast<std::uint32_t>(kRadius);
  s.spans.resize(n);
  s.pad.resize((static_cast<std::size_t>(w) + 2 * r + bp) * 4);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* in = src + y * row;
    std::uint8_t* out = dst + y * row;
    classify_row(in, w, s.spans.data(), nullptr);
    // Runs of spans whose inputs all hold one value get its blurred pixel; runs of the others are
    // computed, their inputs converted first (blocks may read past the run's end).
    auto value = [&](std::uint32_t c) {
      const std::uint32_t lo = (c * kSpan > r ? c * kSpan - r : 0) / kSpan;
      const std::uint32_t hi = std::min(w - 1, std::min(w - 1, c * kSpan + kSpan - 1) + r) / kSpan;
      const std::uint64_t v = s.spans[lo];
      for (std::uint32_t k = lo + 1; k <= hi && v != kMixed; ++k)
        if (s.spans[k] != v) return kMixed;
      return v;
    };
    std::uint32_t begin = 0;
    std::uint64_t run = n ? value(0) : kMixed;
    for (std::uint32_t c = 1; c <= n; ++c) {
      const std::uint64_t v = c < n ? value(c) : kMixed;
      if (c < n && v == run) continue;
      const std::uint32_t x0 = begin * kSpan, x1 = std::min(w, c * kSpan);
      if (run != kMixed) {
        fill_pixels(out + static_cast<std::size_t>(x0) * 4, x1 - x0, s.uniform(run, false));
      } else {
        const std::uint32_t blocks = (x1 - x0 + bp - 1) / bp * bp;
        ops.convert(in, w, s.pad.data(), static_cast<std::int64_t>(x0) - r, static_cast<std::int64_t>(x0) + blocks + r);
        ops.horizontal(s.pad.data(), out, static_cast<std::size_t>(x0) * 4, static_cast<std::size_t>(x1) * 4);
      }
      begin = c, run = v;
    }
  }
}

// Rows [y0, y1) of the vertical pass. `spans` holds every input row's span values.
void vertical_rows(const RowOps& ops, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h,
                   const std::uint64_t* spans, const std::uint16_t* alphas, std::uint32_t y0, std::uint32_t y1,
                   Scratch& s) {
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  const std::uint32_t n = (w + kSpan - 1) / kSpan;
  const auto last = static_cast<std::int64_t>(h) - 1;
  // value[(y - y0) * n + c]: the value all inputs of output span c of row y hold, or kMixed. run[c]
  // counts the rows up to the last one taken that hold span c's value, unbroken.
  s.value.resize(static_cast<std::size_t>(y1 - y0) * n);
  s.run.assign(n, 0);
  const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(y0) - kRadius);
  std::int64_t taken = first - 1;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::int64_t top = std::max<std::int64_t>(0, static_cast<std::int64_t>(y) - kRadius);
    const std::int64_t bottom = std::min<std::int64_t>(last, static_cast<std::int64_t>(y) + kRadius);
    for (; taken < bottom; ++taken) {
      const std::uint64_t* cur = spans + static_cast<std::size_t>(taken + 1) * n;
      const std::uint64_t* prev = taken + 1 > first ? cur - n : nullptr;
      for (std::uint32_t c = 0; c < n; ++c)
        s.run[c] = cur[c] == kMixed ? 0 : (prev && prev[c] == cur[c] ? s.run[c] + 1 : 1);
    }
    const auto window = static_cast<std::uint32_t>(bottom - top + 1);
    const std::uint64_t* at_bottom = spans + static_cast<std::size_t>(bottom) * n;
    std::uint64_t* v = s.value.data() + static_cast<std::size_t>(y - y0) * n;
    std::uint8_t* out = dst + y * row;
    for (std::uint32_t c = 0; c < n; ++c) {
      v[c] = s.run[c] >= window ? at_bottom[c] : kMixed;
      if (v[c] != kMixed) fill_pixels(out + c * kSpanFloats, std::min(kSpan, w - c * kSpan), s.uniform(v[c], true));
    }
  }
  // The other spans, span by span: the input rows they read converted once (edge rows repeated
  // beyond the image), then the rows. Where every one of those rows has one alpha through the
  // span, the rows holding no colour (quiet) are left out of the sums and the alpha bytes are set
  // from that alpha alone.
  // The rows read are those of the outputs' windows, [y0 - kRadius, y1 + kRadius): the caller makes
  // only those ready (a frame's blur block waits for the glow bands holding them, while other
  // threads may still be blurring the bands below across), and only those have their spans
  // classified. Rows go in pairs, so the tile holds one row more, for the lower output of a last
  // lone row, which is not kept: that row is quiet, left out of every sum. The upper output's
  // factor there is zero, so its sum is the same without it.
  const std::int64_t tile_top = static_cast<std::int64_t>(y0) - kRadius;
  const std::uint32_t read_rows = y1 - y0 + 2 * kRadius, tile_rows = read_rows + 1;
  s.tile.resize(static_cast<std::size_t>(tile_rows) * kSpanFloats);
  s.quiet.resize(tile_rows);
  for (std::uint32_t c = 0; c < n; ++c) {
    const std::size_t x = static_cast<std::size_t>(c) * kSpanFloats, bytes = std::min(kSpanFloats, row - x);
    auto mixed = [&](std::uint32_t y) { return s.value[static_cast<std::size_t>(y - y0) * n + c] == kMixed; };
    std::uint32_t y = y0;
    while (y < y1 && !mixed(y)) ++y;
    if (y == y1) continue;
    const auto in_row = [&](std::uint32_t k) {
      return static_cast<std::size_t>(std::clamp<std::int64_t>(tile_top + k, 0, last)) * n + c;
    };
    const std::uint16_t alpha = alphas[in_row(0)];
    bool one_alpha = alpha != kMixedAlpha;
    for (std::uint32_t k = 0; k < read_rows; ++k) {
      const std::uint64_t v = spans[in_row(k)];
      s.quiet[k] = v != kMixed && (v & ~std::uint64_t{kAlphaBits}) == 0;
      one_alpha = one_alpha && alphas[in_row(k)] == alpha;
    }
    if (!one_alpha) std::fill_n(s.quiet.begin(), read_rows, 0);
    s.quiet[read_rows] = 1;
    const std::uint8_t alpha_out = one_alpha ? alpha_of(uniform_pixel(std::uint32_t{alpha} << kAlphaShift, true)) : 0;
    ops.convert_span(src + x, row, tile_top, read_rows, last, bytes, s.quiet.data(), s.tile.data());
    // Bit i of `lit`: input row y - kRadius + i of the current pair holds colour.
    std::uint64_t lit = 0;
    for (int i = 0; i <= kTaps; ++i) lit |= std::uint64_t{!s.quiet[i]} << i;
    for (y = y0; y < y1; y += 2) {
      const bool second = y + 1 < y1;
      const std::uint64_t rows = lit;
      const std::uint32_t k = y - y0 + kTaps + 1;  // the rows the next pair adds
      lit = (lit >> 2) | (k < tile_rows ? std::uint64_t{!s.quiet[k]} << (kTaps - 1) : 0) |
            (k + 1 < tile_rows ? std::uint64_t{!s.quiet[k + 1]} << kTaps : 0);
      if (!mixed(y) && (!second || !mixed(y + 1))) continue;
      std::uint8_t out0[kSpanFloats], out1[kSpanFloats];
      ops.vertical_pair(s.tile.data() + static_cast<std::size_t>(y - y0) * kSpanFloats, rows, out0, out1);
      // The alpha lanes of quiet rows are not zero: with those rows left out, set them alone.
      if (one_alpha)
        for (std::size_t j = 0; j < kSpanFloats; j += 4) out0[j + 3] = out1[j + 3] = alpha_out;
      std::memcpy(dst + y * row + x, out0, bytes);
      if (second) std::memcpy(dst + (y + 1) * row + x, out1, bytes);
    }
  }
}

// Cuts each range of rows into blocks of at most `rows` rows, starting at the range's first row.
void row_blocks(std::span<const RowRange> ranges, std::uint32_t h, std::uint32_t rows, std::vector<RowRange>& out) {
  out.clear();
  for (const RowRange& r : ranges)
    for (std::uint32_t y = r.begin; y < std::min(r.end, h); y += rows) out.push_back({y, std::min({h, r.end, y + rows})});
}

// Runs fn(scratch, y0, y1) over the blocks, taken in turn by up to one thread per core (the pool
// may hold fewer: the parts beyond it find the blocks gone).
template <class Fn>
void for_row_blocks(base::BlockingPool* pool, const std::vector<RowRange>& blocks, Fn fn) {
  const auto count = static_cast<std::uint32_t>(blocks.size());
  const std::uint32_t parts = pool ? std::min(count, detail::worker_count()) : 1;
  std::atomic<std::uint32_t> next{0};
  detail::parallel_parts(pool, parts, [&](std::uint32_t) {
    Scratch& s = scratch();
    for (std::uint32_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < count;)
      fn(s, blocks[b].begin, blocks[b].end);
  });
}

}  // namespace

namespace detail {

BlurCode widest_blur_code() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  static const BlurCode code = __builtin_cpu_supports("avx512f") ? BlurCode::avx512
                               : __builtin_cpu_supports("avx2")  ? BlurCode::avx2
                                                                 : BlurCode::baseline;
  return code;
#else
  return BlurCode::baseline;
#endif
}

void widen_rows(std::span<const RowRange> rows, std::uint32_t by, std::uint32_t h, std::vector<RowRange>& out) {
  out.clear();
  for (const RowRange& r : rows) {
    const RowRange wide{r.begin > by ? r.begin - by : 0, std::min(h, std::min(r.end, h) + by)};
    if (!out.empty() && wide.begin <= out.back().end)
      out.back().end = std::max(out.back().end, wide.end);
    else
      out.push_back(wide);
  }
}

void blur_pass_using(BlurCode code, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h,
                     bool vertical, base::BlockingPool* pool) {
  const RowRange all{0, h};
  blur_rows_using(code, src, dst, w, h, vertical, {&all, 1}, pool);
}

void blur_rows_using(BlurCode code, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h,
                     bool vertical, std::span<const RowRange> rows, base::BlockingPool* pool) {
  if (w == 0 || h == 0 || rows.empty()) return;
  const RowOps& ops = row_ops(code);
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  thread_local std::vector<RowRange> blocks;
  if (!vertical) {
    row_blocks(rows, h, kHorizontalRows, blocks);
    for_row_blocks(pool, blocks, [&](Scratch& s, std::uint32_t y0, std::uint32_t y1) {
      horizontal_rows(ops, src, dst, w, y0, y1, s);
    });
    return;
  }
  const std::uint32_t n = (w + kSpan - 1) / kSpan;
  // Kept between calls: a fresh buffer of this size costs page faults on every frame. (Thread-local,
  // so the workers reach it through `spans`, not by name.)
  thread_local std::vector<std::uint64_t> kept;
  thread_local std::vector<std::uint16_t> kept_alphas;
  kept.resize(static_cast<std::size_t>(h) * n);
  kept_alphas.resize(static_cast<std::size_t>(h) * n);
  std::uint64_t* spans = kept.data();
  std::uint16_t* alphas = kept_alphas.data();
  // The input rows the output rows read.
  thread_local std::vector<RowRange> inputs;
  widen_rows(rows, kRadius, h, inputs);
  row_blocks(inputs, h, kClassifyRows, blocks);
  for_row_blocks(pool, blocks, [&](Scratch&, std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      classify_row(src + y * row, w, spans + static_cast<std::size_t>(y) * n, alphas + static_cast<std::size_t>(y) * n);
  });
  row_blocks(rows, h, kVerticalRows, blocks);
  for_row_blocks(pool, blocks, [&](Scratch& s, std::uint32_t y0, std::uint32_t y1) {
    vertical_rows(ops, src, dst, w, h, spans, alphas, y0, y1, s);
  });
}

}  // namespace detail

void blur_pass(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h, bool vertical,
               base::BlockingPool* pool) {
  detail::blur_pass_using(detail::widest_blur_code(), src, dst, w, h, vertical, pool);
}

void blur_pass_rows(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h, bool vertical,
                    std::span<const RowRange> rows, base::BlockingPool* pool) {
  detail::blur_rows_using(detail::widest_blur_code(), src, dst, w, h, vertical, rows, pool);
}

}  // namespace skiv::lifemap::gpu
