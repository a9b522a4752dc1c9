// The glow's separable 41-tap blur, one pass (horizontal or vertical) at a time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "parallel.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace skiv::lifemap::gpu {

using detail::parallel_rows;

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

// Rounds to nearest, ties to even (as nearbyint in the default mode), then saturates to 0..255.
// Adding and taking away 1.5 * 2^23 rounds any |v| below 2^22 the same way, without a libm call;
// larger values, infinities and NaN saturate as before.
inline std::uint8_t quantise_byte(float v) {
  v *= 255.0f;
  return static_cast<std::uint8_t>(saturating_to_int((v + 12582912.0f) - 12582912.0f, 0, 255));
}

bool row_is_zero(const std::uint8_t* p, std::size_t n) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    any |= v;
  }
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

// Rows [y0, y1) of one pass. A zero row (horizontal), or a window of zero rows (vertical), blurs to
// zero: those are cleared without the taps.
void blur_rows(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h, bool vertical,
               std::uint32_t y0, std::uint32_t y1, const float* weights, const std::uint8_t* zero_rows) {
  const int r = kBlurRadius, taps = 2 * r + 1;
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  std::vector<float> acc(row);
  std::vector<float> pad;
  if (!vertical) pad.resize((static_cast<std::size_t>(w) + 2 * r) * 4);
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* out = dst + y * row;
    if (!vertical) {
      const std::uint8_t* in = src + y * row;
      if (zero_rows[y]) {
        std::memset(out, 0, row);
        continue;
      }
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::size_t x = 0; x < w + 2 * static_cast<std::size_t>(r); ++x) {
        const std::size_t sx = static_cast<std::size_t>(std::clamp<long>(static_cast<long>(x) - r, 0, static_cast<long>(w) - 1));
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
    for (std::size_t j = 0; j < row; ++j) out[j] = quantise_byte(acc[j]);
  }
}

}  // namespace

void blur_pass(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h, bool vertical,
               base::BlockingPool* pool) {
  static const std::vector<float> weights = blur_weights(kBlurRadius);
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  std::vector<std::uint8_t> zero_rows(h);
  parallel_rows(pool, h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) zero_rows[y] = row_is_zero(src + y * row, row);
  });
  parallel_rows(pool, h, [&](std::uint32_t y0, std::uint32_t y1) {
    blur_rows(src, dst, w, h, vertical, y0, y1, weights.data(), zero_rows.data());
  });
}

}  // namespace skiv::lifemap::gpu
