// Handing a canvas frame to Qt Quick at 1600 x 1000: the canvas item's way (the presented frame
// copied into a reused buffer, then the texture replaced) against the frame copied into a fresh
// QImage each frame and uploaded with createTextureFromImage, in the same run; both hand over the
// same pixels (checked once before timing). The canvas is
// the real one over a fixture graph. The scene graph backend is the process's: run it once with
// QT_QUICK_BACKEND=software and once without it; the backend in use is printed.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <cstdio>
#include <memory>

#include "LifeMap/LifeMapCanvas.h"
#include "glue_testing.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1000;

QQuickWindow* window = nullptr;

void ItemHandOff(benchmark::State& state) {
  QImage buffer(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
  std::unique_ptr<QSGTexture> texture;
  for (auto _ : state) {
    if (!kivo::GlueService::skivLifeMapCopyPresentedFrame(buffer)) state.SkipWithError("copy failed");
    texture.reset(window->createTextureFromImage(buffer));
    benchmark::DoNotOptimize(texture.get());
  }
}

void PlainImageHandOff(benchmark::State& state) {
  std::unique_ptr<QSGTexture> texture;
  for (auto _ : state) {
    // The presented frame copied into a fresh image each frame, then uploaded.
    auto image = kivo::GlueService::skivLifeMapCopyPresentedFrame(QSize(kWidth, kHeight));
    if (!image) {
      state.SkipWithError("copy failed");
      break;
    }
    texture.reset(window->createTextureFromImage(*image));
    benchmark::DoNotOptimize(texture.get());
  }
}

// Both paths hand over the same pixels (checked once before timing).
bool sameFrames() {
  QImage buffer(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
  auto fresh = kivo::GlueService::skivLifeMapCopyPresentedFrame(QSize(kWidth, kHeight));
  if (!kivo::GlueService::skivLifeMapCopyPresentedFrame(buffer) || !fresh) return false;
  return fresh->convertToFormat(buffer.format()) == buffer;
}

BENCHMARK(ItemHandOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainImageHandOff)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const char* graph = R"({"nodes": [{"id": "c1", "kind": "category", "name": "Health"},
    {"id": "a1", "kind": "action", "name": "Run"}, {"id": "a2", "kind": "action", "name": "Sleep early"}],
    "edges": [{"kind": "HAS", "from_id": "c1", "to_id": "a1"}, {"kind": "HAS", "from_id": "c1", "to_id": "a2"}]})";
  if (!glue_testing_set_lifemap_graph(graph) || !kivo::GlueService::skivLifeMapInitialize(kWidth, kHeight).value_or(false))
    return 1;
  kivo::GlueService::skivLifeMapRenderFrame();
  QQuickWindow quick;
  quick.resize(kWidth, kHeight);
  quick.show();
  (void)quick.grabWindow();  // the scene graph is up
  window = &quick;
  const auto api = quick.rendererInterface() ? quick.rendererInterface()->graphicsApi() : QSGRendererInterface::Unknown;
  std::printf("scene graph backend: %s\n", api == QSGRendererInterface::Software ? "software" : "hardware (RHI)");
  if (!sameFrames()) {
    std::fprintf(stderr, "the two hand-offs copy different frames\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  kivo::GlueService::skivLifeMapShutdown();
  return 0;
}
