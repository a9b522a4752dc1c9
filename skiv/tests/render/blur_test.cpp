// The glow blur against the plain per-byte loop: the same bytes for both passes, on dense, sparse,
// banded and tiny images, with each vector code this CPU runs, on one thread and on a pool, over
// the whole image or some rows of it; and the rows of its input a pass over some rows may read.
#include "../../src/lifemap/render/blur.hpp"
#include "../../src/lifemap/render/parallel.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/blocking_pool.hpp"
#include "blur_reference.hpp"
#include "skiv/lifemap/gpu/renderer.hpp"

namespace {

using namespace skiv::lifemap::gpu;
using detail::blur_pass_using;
using detail::blur_rows_using;
using detail::BlurCode;
using detail::widest_blur_code;
using Image = std::vector<std::uint8_t>;

struct Case {
  std::string name;
  std::uint32_t w, h;
  std::function<void(Image&, std::uint32_t, std::uint32_t)> draw;
};

void put(Image& im, std::uint32_t w, std::uint32_t x, std::uint32_t y, std::uint32_t rgba) {
  for (int c = 0; c < 4; ++c)
    im[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>(rgba >> (8 * c));
}

// The glow's background: black, opaque.
void background(Image& im, std::uint32_t w, std::uint32_t h, std::uint32_t rgba = 0xff000000u) {
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) put(im, w, x, y, rgba);
}

void noise(Image& im, std::uint32_t, std::uint32_t) {
  std::uint32_t s = 12345;
  for (auto& b : im) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
}

// One pixel at each corner and at the middle of each edge.
void lone_pixels(Image& im, std::uint32_t w, std::uint32_t h) {
  background(im, w, h);
  for (auto y : {0u, h / 2, h - 1})
    for (auto x : {0u, w / 2, w - 1})
      if (x != w / 2 || y != h / 2) put(im, w, x, y, 0xff80ffffu);
}

// A few small blobs in different colours, one touching the right edge.
void blobs(Image& im, std::uint32_t w, std::uint32_t h, std::uint32_t bg) {
  background(im, w, h, bg);
  const std::uint32_t at[][3] = {
      {30, 20, 0xff2040ffu}, {31, 90, 0xffff8000u}, {150, 60, 0xff10ff10u}, {w - 3, h / 2, 0xffffffffu}};
  for (const auto& b : at)
    for (std::uint32_t y = b[1]; y < std::min(h, b[1] + 5); ++y)
      for (std::uint32_t x = b[0]; x < std::min(w, b[0] + 5); ++x) put(im, w, x, y, b[2] - ((x + y) & 7));
}

// Uniform bands of different values: rows of 9 and columns of 23 pixels.
void bands(Image& im, std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) put(im, w, x, y, 0xff000000u | ((y / 9) * 40) | ((x / 23) * 50) << 8);
}

// Black and white quarters, the edges on span boundaries: far taps' share of a full step still
// shows in the bytes.
void steps(Image& im, std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) put(im, w, x, y, (x >= 64) != (y >= 48) ? 0xffffffffu : 0xff000000u);
}

TEST(Blur, BothPassesMatchThePlainLoopByteForByte) {
  const Case cases[] = {
      {"noise 1x1", 1, 1, noise},
      {"noise 1x41", 1, 41, noise},
      {"noise 100x1", 100, 1, noise},
      {"noise 7x100", 7, 100, noise},
      {"noise 33x7", 33, 7, noise},
      {"noise 41x33", 41, 33, noise},
      {"noise 100x41", 100, 41, noise},
      {"noise 257x150", 257, 150, noise},
      {"lone pixels 100x41", 100, 41, lone_pixels},
      {"lone pixels 41x100", 41, 100, lone_pixels},
      {"lone pixels 7x7", 7, 7, lone_pixels},
      {"blobs on black 200x120", 200, 120, [](Image& im, auto w, auto h) { blobs(im, w, h, 0xff000000u); }},
      {"blobs on clear 200x120", 200, 120, [](Image& im, auto w, auto h) { blobs(im, w, h, 0); }},
      {"one value 100x100", 100, 100, [](Image& im, auto w, auto h) { background(im, w, h, 0x80ff4020u); }},
      {"bands 130x100", 130, 100, bands},
      {"steps 130x100", 130, 100, steps},
  };
  base::BlockingPool pool(base::BlockingPoolOptions{.max_threads = 3});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image src(static_cast<std::size_t>(c.w) * c.h * 4);
    c.draw(src, c.w, c.h);
    const Image across = skiv_test::plain_blur_pass(src, c.w, c.h, false);
    // The vertical pass runs on the image itself and on the horizontal pass's output, as in a frame.
    const Image down = skiv_test::plain_blur_pass(src, c.w, c.h, true);
    const Image both = skiv_test::plain_blur_pass(across, c.w, c.h, true);
    for (int code = 0; code <= static_cast<int>(widest_blur_code()); ++code)
      for (base::BlockingPool* p : {static_cast<base::BlockingPool*>(nullptr), &pool}) {
        SCOPED_TRACE(testing::Message() << "code " << code << (p ? ", pool" : ", one thread"));
        auto pass = [&](const Image& in, bool vertical) {
          Image out(in.size(), 7);
          blur_pass_using(static_cast<BlurCode>(code), in.data(), out.data(), c.w, c.h, vertical, p);
          return out;
        };
        EXPECT_EQ(pass(src, false), across);
        EXPECT_EQ(pass(src, true), down);
        EXPECT_EQ(pass(across, true), both);
        // Some rows only, at odd places: those rows as in the whole pass, the others untouched.
        const RowRange rows[] = {{1, c.h / 3}, {c.h / 2 + 1, c.h - c.h / 8}};
        auto some_rows = [&](const Image& in, bool vertical) {
          Image out(in.size(), 7);
          blur_rows_using(static_cast<BlurCode>(code), in.data(), out.data(), c.w, c.h, vertical, rows, p);
          return out;
        };
        auto expected_rows = [&](const Image& whole) {
          Image out(whole.size(), 7);
          const std::size_t row = static_cast<std::size_t>(c.w) * 4;
          for (const RowRange& r : rows)
            for (std::uint32_t y = r.begin; y < r.end; ++y)
              std::copy_n(whole.begin() + y * row, row, out.begin() + y * row);
          return out;
        };
        EXPECT_EQ(some_rows(src, false), expected_rows(across));
        EXPECT_EQ(some_rows(across, true), expected_rows(both));
      }
  }
}

// A pass over some rows reads no input row beyond the blur's reach of them: a frame blurs a block
// of rows down once the glow bands within that reach are drawn and blurred across, while other
// threads may still be writing the rows further off. Those rows here are pages that cannot be
// read (a read ends the test binary); the noise has no span of one value or one alpha, so every
// row within the reach is read, and the rows written are the whole pass's.
TEST(Blur, ReadsOnlyTheRowsWithinItsReach) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto w = static_cast<std::uint32_t>(page / 4);  // a row a page
  constexpr std::uint32_t h = 160;
  const std::size_t row = page;
  struct Rows {
    const char* name;
    bool vertical;
    RowRange rows;
  };
  const Rows cases[] = {
      {"down, one row", true, {40, 41}},
      {"down, 64 rows (one block, in pairs)", true, {30, 94}},
      {"down, 79 rows (a block and an odd one)", true, {25, 104}},
      {"down, to the last row", true, {121, h}},
      {"across, 37 rows", false, {50, 87}},
  };
  Image src(row * h);
  noise(src, w, h);
  const Image whole[] = {skiv_test::plain_blur_pass(src, w, h, false), skiv_test::plain_blur_pass(src, w, h, true)};
  void* mem = mmap(nullptr, row * h, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const std::unique_ptr<void, std::function<void(void*)>> unmap(mem, [&](void* m) { munmap(m, row * h); });
  auto* in = static_cast<std::uint8_t*>(mem);
  const Image untouched(row, 7);
  std::copy(src.begin(), src.end(), in);
  base::BlockingPool pool(base::BlockingPoolOptions{.max_threads = 3});
  for (const Rows& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t reach = c.vertical ? kBlurRadius : 0;
    const std::uint32_t top = c.rows.begin > reach ? c.rows.begin - reach : 0, bottom = std::min(h, c.rows.end + reach);
    ASSERT_EQ(mprotect(in, top * row, PROT_NONE), 0);
    ASSERT_EQ(mprotect(in + bottom * row, (h - bottom) * row, PROT_NONE), 0);
    for (int code = 0; code <= static_cast<int>(widest_blur_code()); ++code)
      for (base::BlockingPool* p : {static_cast<base::BlockingPool*>(nullptr), &pool}) {
        SCOPED_TRACE(testing::Message() << "code " << code << (p ? ", pool" : ", one thread"));
        Image out(src.size(), 7);
        blur_rows_using(static_cast<BlurCode>(code), in, out.data(), w, h, c.vertical, {&c.rows, 1}, p);
        const Image& expected = whole[c.vertical];
        for (std::uint32_t y = 0; y < h; ++y) {
          const bool written = y >= c.rows.begin && y < c.rows.end;
          ASSERT_TRUE(std::equal(out.begin() + y * row, out.begin() + (y + 1) * row,
                                 written ? expected.begin() + y * row : untouched.begin()))
              << "row " << y;
        }
      }
    ASSERT_EQ(mprotect(in, row * h, PROT_READ | PROT_WRITE), 0);
  }
}

}  // namespace

// A part that throws still lets the frame's other parts end, and the caller gets the exception
// once they have (the parts refer to the caller's frame).
TEST(FrameParts, AThrowingPartReachesTheCallerAfterTheOthersEnd) {
  base::BlockingPool pool(base::BlockingPoolOptions{.max_threads = 3});
  std::atomic<int> ended{0};
  EXPECT_THROW(skiv::lifemap::gpu::detail::parallel_parts(&pool, 6,
                                                          [&](std::uint32_t p) {
                                                            if (p == 2 || p == 0) throw std::runtime_error("part");
                                                            ++ended;
                                                          }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 4);
}
