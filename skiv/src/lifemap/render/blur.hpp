#pragma once
// The blur's choice of vector code, open to tests so that every variant this CPU runs is checked.
#include <cstdint>
#include <span>
#include <vector>

#include "base/blocking_pool.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace skiv::lifemap::gpu::detail {

// Vector code of the blur's inner loops, narrowest first. All give the same bytes.
enum class BlurCode : std::uint8_t { baseline, avx2, avx512 };

// The widest code this CPU runs.
BlurCode widest_blur_code();

// blur_pass with the given code (which the CPU must run).
void blur_pass_using(BlurCode code, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h,
                     bool vertical, base::BlockingPool* pool);
// Each range of `rows` (ascending) widened by `by` rows on both sides within [0, h), overlaps
// merged: the rows a vertical pass reads for those rows, or writes from them.
void widen_rows(std::span<const RowRange> rows, std::uint32_t by, std::uint32_t h, std::vector<RowRange>& out);
// blur_pass_rows with the given code.
void blur_rows_using(BlurCode code, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, std::uint32_t h,
                     bool vertical, std::span<const RowRange> rows, base::BlockingPool* pool);

}  // namespace skiv::lifemap::gpu::detail
