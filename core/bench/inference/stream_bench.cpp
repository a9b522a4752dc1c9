// Events per second through event-stream reading and adaptation, for a 10 MB recorded stream
// fed in 64 KB pieces. Baseline: the plain line splitter that re-copies the rest of its buffer
// after every line, without any JSON or adaptation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/sse.hpp"
#include "core/inference/cloud/stream_tasks.hpp"

namespace {

using namespace kivo::inference;

constexpr size_t kTarget = 10 * 1024 * 1024;
constexpr size_t kPiece = 64 * 1024;

std::string chat_stream() {
  std::string s;
  s.reserve(kTarget + 4096);
  size_t i = 0;
  while (s.size() < kTarget) {
    if (i % 50 == 49) {
      s += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
           "\"id\":\"call_1\",\"type\":\"function\",\"function\":{\"name\":\"lookup\",\"arguments\":\"{\\\"q\\\":\\\"caf\xC3\xA9\\\"}\"}}]}}]}\n\n";
    } else {
      s += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"gpt-4o\",\"choices\":[{\"index\":0,"
           "\"delta\":{\"content\":\"token " + std::to_string(i) + " \"},\"finish_reason\":null}]}\n\n";
    }
    ++i;
  }
  s += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
  s += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":200}}\n\ndata: [DONE]\n\n";
  return s;
}

std::string messages_stream() {
  std::string s = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":25}}}\n\n";
  size_t i = 0;
  while (s.size() < kTarget) {
    s += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"token " +
         std::to_string(i++) + " \"}}\n\n";
  }
  s += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":9}}\n\n";
  return s;
}

std::vector<std::string> pieces(const std::string& body) {
  std::vector<std::string> out;
  for (size_t i = 0; i < body.size(); i += kPiece) out.push_back(body.substr(i, kPiece));
  return out;
}

const std::vector<std::string>& chat_pieces() {
  static const auto p = pieces(chat_stream());
  return p;
}

const std::vector<std::string>& messages_pieces() {
  static const auto p = pieces(messages_stream());
  return p;
}

size_t total_bytes(const std::vector<std::string>& ps) {
  size_t n = 0;
  for (const auto& p : ps) n += p.size();
  return n;
}

void report(benchmark::State& state, size_t events, size_t bytes) {
  state.counters["events_per_second"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The line splitter of the straightforward design: append, cut at each LF, trim, move the rest
// into a new text. Counts data lines only.
void BM_Baseline_NaiveLineSplit(benchmark::State& state) {
  const auto& ps = chat_pieces();
  size_t events = 0;
  for (auto _ : state) {
    std::string buffer;
    for (const auto& p : ps) {
      buffer += p;
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        buffer = buffer.substr(nl + 1);
        if (line.starts_with("data:")) ++events;
      }
    }
    benchmark::DoNotOptimize(buffer);
  }
  report(state, events, total_bytes(ps) * state.iterations());
}
BENCHMARK(BM_Baseline_NaiveLineSplit)->Unit(benchmark::kMillisecond);

void BM_SseReaderOnly(benchmark::State& state) {
  const auto& ps = chat_pieces();
  size_t events = 0;
  for (auto _ : state) {
    base::sse::Reader r;
    auto sink = [&](const base::sse::Event& e) {
      benchmark::DoNotOptimize(e.data.data());
      ++events;
      return true;
    };
    for (const auto& p : ps) (void)r.feed(p, sink);
    r.finish(sink);
  }
  report(state, events, total_bytes(ps) * state.iterations());
}
BENCHMARK(BM_SseReaderOnly)->Unit(benchmark::kMillisecond);

void run_pipeline(benchmark::State& state, ApiFormat format, const std::vector<std::string>& ps) {
  size_t events = 0;
  for (auto _ : state) {
    CloudStreamDecoder d(format, "model");
    CloudStreamDecoder::Emit emit = [&](StreamItem item) {
      benchmark::DoNotOptimize(item);
      ++events;
      return true;
    };
    d.start(emit);
    for (const auto& p : ps)
      if (!d.feed(p, emit)) break;
    d.end_of_body(emit);
  }
  report(state, events, total_bytes(ps) * state.iterations());
}

void BM_ChatCompletionsPipeline(benchmark::State& state) { run_pipeline(state, ApiFormat::ChatCompletions, chat_pieces()); }
BENCHMARK(BM_ChatCompletionsPipeline)->Unit(benchmark::kMillisecond);

void BM_MessagesPipeline(benchmark::State& state) { run_pipeline(state, ApiFormat::Messages, messages_pieces()); }
BENCHMARK(BM_MessagesPipeline)->Unit(benchmark::kMillisecond);

}  // namespace
