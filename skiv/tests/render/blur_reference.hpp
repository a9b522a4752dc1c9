#pragma once
// The glow blur written out plainly: every output byte on its own, tap by tap. The fast pass must
// give the same bytes (the same float operations in the same order per value). Built with the
// library's floating-point flags.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "skiv/lifemap/gpu/renderer.hpp"

namespace skiv_test {

inline std::vector<std::uint8_t> plain_blur_pass(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                                 bool vertical) {
  using namespace skiv::lifemap::gpu;
  const auto wt = blur_weights(kBlurRadius);
  const int taps = 2 * kBlurRadius + 1;
  std::vector<std::uint8_t> dst(src.size());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        float acc = 0.0f;
        for (int i = 0; i < taps; ++i) {
          const long sx = vertical ? x : std::clamp<long>(static_cast<long>(x) + i - kBlurRadius, 0, w - 1L);
          const long sy = vertical ? std::clamp<long>(static_cast<long>(y) + i - kBlurRadius, 0, h - 1L) : y;
          const float b = src[(static_cast<std::size_t>(sy) * w + sx) * 4 + c];
          // Horizontal taps weigh the byte scaled to 0..1; vertical taps fold the scale into the weight.
          acc += vertical ? (wt[i] * (1.0f / 255.0f)) * b : wt[i] * (b * (1.0f / 255.0f));
        }
        dst[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
            static_cast<std::uint8_t>(saturating_to_int(std::nearbyint(acc * 255.0f), 0, 255));
      }
  return dst;
}

}  // namespace skiv_test
