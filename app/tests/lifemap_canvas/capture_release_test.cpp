// A captured frame's buffer belongs to the core until the facade releases it: the test binary is
// linked with the core's capture and release functions wrapped (see CMakeLists.txt), so every
// buffer handed out and every release is counted, on the real canvas.
#include <gtest/gtest.h>

#include <mutex>

#include "LifeMap/LifeMapCanvas.h"
#include "testing/glue_core_root.hpp"

namespace {

struct Buffer {
  const uint8_t* bytes;
  size_t length;
  bool operator==(const Buffer&) const = default;
};

std::mutex g_mutex;
std::vector<Buffer> g_handed, g_released;

std::pair<std::vector<Buffer>, std::vector<Buffer>> takeCounts() {
  std::lock_guard lock(g_mutex);
  return {std::exchange(g_handed, {}), std::exchange(g_released, {})};
}

}  // namespace

extern "C" {
bool __real_glue_skiv_lifemap_capture_frame_rgba(uint8_t** bytes, size_t* length, uint32_t* width, uint32_t* height);
void __real_glue_free_bytes(uint8_t* bytes, size_t length);

bool __wrap_glue_skiv_lifemap_capture_frame_rgba(uint8_t** bytes, size_t* length, uint32_t* width, uint32_t* height) {
  const bool ok = __real_glue_skiv_lifemap_capture_frame_rgba(bytes, length, width, height);
  if (ok && bytes != nullptr && *bytes != nullptr) {
    std::lock_guard lock(g_mutex);
    g_handed.push_back({*bytes, *length});
  }
  return ok;
}

void __wrap_glue_free_bytes(uint8_t* bytes, size_t length) {
  {
    std::lock_guard lock(g_mutex);
    g_released.push_back({bytes, length});
  }
  __real_glue_free_bytes(bytes, length);
}
}

namespace {

using namespace kivo;
using namespace kivo::GlueService;

TEST(LifeMapCapture, EveryCapturedBufferIsReleasedExactlyOnce) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
  // Without a canvas nothing is handed out and nothing released.
  EXPECT_EQ(skivLifeMapCaptureFrameRGBA(), std::nullopt);
  EXPECT_EQ(takeCounts(), (std::pair<std::vector<Buffer>, std::vector<Buffer>>{}));

  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);
  ASSERT_TRUE(skivLifeMapInitialize(40, 30).has_value());
  skivLifeMapRenderFrame();
  for (int i = 0; i < 2; ++i) {
    auto frame = skivLifeMapCaptureFrameRGBA();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->pixels.size(), size_t{40} * 30 * 4);  // the copy outlives the core's buffer
    const auto [handed, released] = takeCounts();
    ASSERT_EQ(handed.size(), 1u) << i;
    EXPECT_EQ(handed[0].length, frame->pixels.size());
    EXPECT_EQ(released, handed) << i;  // that buffer, with its length, once
  }
  skivLifeMapShutdown();
  EXPECT_EQ(takeCounts(), (std::pair<std::vector<Buffer>, std::vector<Buffer>>{}));
}

}  // namespace
