// Batch encoding with 8 MB of images (4 images of 2 MB, one prompt of 4 KB of text): the package's
// encoder against the core client's build_batch_request_payload in the same run. The blob areas of
// both are checked equal once before timing (their headers differ by design: the core's carries
// tool-calling members).
#include <benchmark/benchmark.h>
#include <cstring>

#include "ambrel/engine/payload.hpp"
#include "app/ambrel/serialization.hpp"

namespace {

constexpr size_t kImageBytes = 2 << 20;

std::vector<std::string> images() {
  std::vector<std::string> out;
  for (int i = 0; i < 4; ++i) out.emplace_back(kImageBytes, static_cast<char>('a' + i));
  return out;
}

app::ambrel::PromptInput package_prompt() {
  app::ambrel::PromptInput p;
  p.prompt = std::string(4096, 't');
  p.image_buffers = images();
  return p;
}

ambrel::ipc::PromptPayload core_prompt() {
  ambrel::ipc::PromptPayload p;
  p.text = std::string(4096, 't');
  p.image_buffers = images();
  return p;
}

std::string blob(const std::string& payload) {
  uint32_t n = 0;
  std::memcpy(&n, payload.data(), 4);
  return payload.substr(4 + n);
}

const bool checked = [] {
  auto a = app::ambrel::Serialization::buildRequestPayload(1, "m", "/m", app::ambrel::RequestType::generate, 2, {package_prompt()});
  auto b = ambrel::ipc::build_batch_request_payload(1, "m", "/m", 0, 2, {core_prompt()});
  if (!a || !b || blob(*a) != blob(*b)) throw std::runtime_error("the two encoders disagree on the blob area");
  return true;
}();

void BM_PackageEncode(benchmark::State& state) {
  const std::vector<app::ambrel::PromptInput> prompts = {package_prompt()};
  for (auto _ : state) {
    auto p = app::ambrel::Serialization::buildRequestPayload(1, "m", "/m", app::ambrel::RequestType::generate, 2, prompts);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * (4 * kImageBytes + 4096));
}
BENCHMARK(BM_PackageEncode)->Unit(benchmark::kMillisecond);

void BM_CoreEncode(benchmark::State& state) {
  const std::vector<ambrel::ipc::PromptPayload> prompts = {core_prompt()};
  for (auto _ : state) {
    auto p = ambrel::ipc::build_batch_request_payload(1, "m", "/m", 0, 2, prompts);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * (4 * kImageBytes + 4096));
}
BENCHMARK(BM_CoreEncode)->Unit(benchmark::kMillisecond);

}  // namespace
