// Events per second through event-stream reading and adaptation, for a 10 MB recorded stream
// fed in 64 KB pieces. Baseline for the reader: a plain memchr line splitter over views of each
// piece (a line cut between pieces is carried over), joining an event's data lines and checking
// each line is UTF-8, as the reader does; both give the same events, checked once before timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/sse.hpp"
#include "base/text.hpp"
#include "core/inference/cloud/stream_tasks.hpp"

namespace {

using namespace kivo::inference;

// 10,485,760 bytes make exactly 160 pieces of 65,536. The bodies run slightly past the target, so
// a shorter 161st piece follows.
constexpr size_t kTarget = 10 * 1024 * 1024;
constexpr size_t kPiece = 64 * 1024;

// Builds the chat body from numbered text deltas and ends it with a finish reason, a usage chunk
// without choices and the [DONE] marker.
std::string chat_stream() {
  std::string s;
  // The spare 4096 bytes take the event that crosses the target and the closing events, so the
  // string does not have to grow again.
  s.reserve(kTarget + 4096);
  size_t i = 0;
  while (s.size() < kTarget) {
    // Events 49, 99, 149 and so on are tool calls. Their arguments hold a two-byte UTF-8
    // character, so the UTF-8 check also meets text that is not plain ASCII.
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

// Here each event has an "event:" line ahead of its data line, unlike the chat body, which has
// data lines only.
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

// Cuts at fixed byte offsets whatever is there, so a piece may end inside a line. substr shortens
// the last piece, and an empty body gives no pieces.
std::vector<std::string> pieces(const std::string& body) {
  std::vector<std::string> out;
  for (size_t i = 0; i < body.size(); i += kPiece) out.push_back(body.substr(i, kPiece));
  return out;
}

// Built on the first call and kept for the whole run; callers fetch it before their timed loop, so
// generating the text is not measured.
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

// Both totals must cover all iterations, because the library divides them by the time of the whole
// run.
void report(benchmark::State& state, size_t events, size_t bytes) {
  state.counters["events_per_second"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The baseline splitter: memchr for each LF inside the piece, a trailing CR dropped; only a line
// cut between two pieces is copied. Blank lines end events; "data:" lines are joined with LF.
template <class Sink>
void split_events(const std::vector<std::string>& ps, Sink&& sink) {
  // carry holds the start of a line whose LF has not come yet, and data the joined value of the
  // current event. has_data is kept apart from data because an event with an empty "data:" line
  // still counts as one.
  std::string carry, data;
  bool has_data = false;
  auto line = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) {
      // The view points into data, which is cleared right after, so a sink that keeps the text
      // must copy it, as same_events() does.
      if (has_data) sink(std::string_view(data));
      data.clear();
      has_data = false;
      return;
    }
    // Drops only the invalid line; the event keeps its other data lines.
    if (!base::is_valid_utf8(l)) return;
    if (l.starts_with("data:")) {
      l.remove_prefix(5);
      // At most one space is removed: "data:  x" gives " x".
      if (!l.empty() && l[0] == ' ') l.remove_prefix(1);
      // The LF goes in front of each further line, so "data: a" and "data: b" give "a\nb" with no
      // LF at the end.
      if (has_data) data.push_back('\n');
      data.append(l);
      has_data = true;
    }
  };
  for (const auto& p : ps) {
    const char* s = p.data();
    const char* end = s + p.size();
    while (const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<size_t>(end - s)))) {
      if (carry.empty()) {
        line(std::string_view(s, static_cast<size_t>(nl - s)));
      } else {
        // The carried start is completed up to the LF. It is cleared only after line() returns,
        // because line() reads a view of it.
        carry.append(s, nl);
        line(carry);
        carry.clear();
      }
      s = nl + 1;
    }
    // Keeps the unfinished tail for the next piece; a piece that ends in LF adds nothing.
    carry.append(s, end);
  }
  // Delivers an event that no blank line closed. Both generated bodies end with a blank line, so
  // nothing is left here for them.
  if (has_data) sink(std::string_view(data));
}

// Compares only the data of the events, in order. Two empty results count as a mismatch, so a pair
// of readers that found nothing cannot pass.
bool same_events(const std::vector<std::string>& ps) {
  std::vector<std::string> a, b;
  split_events(ps, [&](std::string_view d) { a.emplace_back(d); });
  base::sse::Reader r;
  auto sink = [&](const base::sse::Event& e) {
    b.push_back(e.data);
    return true;
  };
  for (const auto& p : ps) (void)r.feed(p, sink);
  r.finish(sink);
  return !a.empty() && a == b;
}

void BM_Baseline_MemchrSplit(benchmark::State& state) {
  const auto& ps = chat_pieces();
  // No return is needed: after SkipWithError the timed loop runs zero times.
  if (!same_events(ps)) state.SkipWithError("the baseline and the reader give different events");
  size_t events = 0;
  for (auto _ : state) {
    split_events(ps, [&](std::string_view d) {
      benchmark::DoNotOptimize(d.data());
      ++events;
    });
  }
  report(state, events, total_bytes(ps) * state.iterations());
}
BENCHMARK(BM_Baseline_MemchrSplit)->Unit(benchmark::kMillisecond);

void BM_SseReaderOnly(benchmark::State& state) {
  const auto& ps = chat_pieces();
  size_t events = 0;
  for (auto _ : state) {
    // A reader keeps state between feeds, so each pass over the body starts with a new one.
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

// Counts the items the decoder emits, not the events in the body, so compare this rate with the
// reader benchmarks by bytes rather than by events. The format must match the pieces passed in. A
// feed that returns false ends the pass early, and end_of_body() is still called.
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
