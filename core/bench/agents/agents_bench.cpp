// Harness output mapped per second, against the plain baselines on the same bytes:
// - stream-json lines: the process transport's mapper vs splitting lines and parsing each as JSON;
// - OpenCode SSE bytes: the transport's framing and mapping vs base's event-stream reader plus a
//   JSON parse of each event;
// - the watcher: one poll over a 100 MB output file vs std::getline with the same line parser.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/sse.hpp"
#include "base/text.hpp"
#include "core/agents/events.hpp"
#include "core/agents/opencode_transport.hpp"
#include "core/agents/process_transport.hpp"

using namespace kivo;

namespace {

// Cycles through three message shapes by i % 3, so 999 lines hold 333 of each. Each line ends in a
// newline, and the loops below rely on it: they take find's result without checking for npos, so a
// missing last newline would break the step to the next line.
std::string stream_json(size_t lines) {
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    if (i % 3 == 0)
      out += R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"some words of the reply )" +
             std::to_string(i) + "\"}}}\n";
    else if (i % 3 == 1)
      out += R"({"type":"assistant","message":{"id":"m","role":"assistant","content":[{"type":"tool_use","id":"t)" + std::to_string(i) +
             R"(","name":"Read","input":{"file_path":"/a/b.txt"}}]}})" "\n";
    else
      out += R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"ok"}]}})" "\n";
  }
  return out;
}

// Splits the buffer at newlines and hands one line at a time to the mapper. The event count
// restarts with each pass, so the counter shown at the end is that of one pass over the input, not
// a sum over iterations.
void BM_StreamJsonMapped(benchmark::State& state) {
  const std::string bytes = stream_json(size_t(state.range(0)));
  size_t events = 0;
  for (auto _ : state) {
    // One state serves a whole pass, because the mapper takes it by reference with each line. A
    // new one per iteration keeps a pass from starting with what the previous one left behind.
    transport::process_detail::MapState st;
    events = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
      // With pos 0 and a newline at 120, the view covers bytes 0 to 119 and pos moves to 121, so
      // the newline itself is not passed on.
      const size_t nl = bytes.find('\n', pos);
      bool ended = false;
      events += transport::process_detail::map_sdk_message(std::string_view(bytes).substr(pos, nl - pos), st, ended).size();
      pos = nl + 1;
    }
    benchmark::DoNotOptimize(events);
  }
  // An item is one input line, not one mapped event, so the rate can be compared directly with the
  // parse baseline.
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["events"] = double(events);
}

// Uses the same splitting loop as the mapped side, so the two differ in what is done with a line.
// A line that is not valid JSON would make parse throw.
void BM_StreamJsonBaselineParse(benchmark::State& state) {
  const std::string bytes = stream_json(size_t(state.range(0)));
  size_t parsed = 0;
  for (auto _ : state) {
    parsed = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
      const size_t nl = bytes.find('\n', pos);
      auto v = nlohmann::ordered_json::parse(std::string_view(bytes).substr(pos, nl - pos));
      parsed += v.is_object();
      pos = nl + 1;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

// Each event is one data line closed by an empty line, with CRLF endings. The text ends in a
// two-byte UTF-8 character, and the growing number changes the event length, so the fixed-size
// cuts fall at different places within events.
std::string opencode_sse(size_t events) {
  std::string out;
  for (size_t i = 0; i < events; ++i)
    out += "data: {\"type\":\"message.part.delta\",\"properties\":{\"sessionID\":\"ses_1\",\"messageID\":\"m\",\"partID\":\"p\",\"field\":\"text\",\"delta\":\"word " +
           std::to_string(i) + " caf\xC3\xA9\"}}\r\n\r\n";
  return out;
}

// Bytes arrive in network-sized pieces.
constexpr size_t kPiece = 1400;

// Feeds the stream in 1400-byte pieces, so an event often spans two feeds and the framer must
// carry the unfinished part over. That is why the framer, the started set and the seat live for a
// whole pass and not for one piece.
void BM_OpenCodeSseMapped(benchmark::State& state) {
  const std::string bytes = opencode_sse(size_t(state.range(0)));
  size_t events = 0;
  for (auto _ : state) {
    transport::opencode_detail::SseFramer framer;
    std::set<std::string> started;
    std::vector<transport::opencode_detail::SseFramer::Payload> payloads;
    // The session id has to be the one opencode_sse writes into its events.
    transport::opencode_detail::TurnSessions seat{"ses_1", {}};
    events = 0;
    // The last piece may be shorter, since substr clamps its length: 3000 bytes give pieces of
    // 1400, 1400 and 200.
    for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
      // Pieces are cut on byte counts; the transport keeps a cut character back first.
      std::string_view piece = std::string_view(bytes).substr(pos, kPiece);
      // The vector is reused to save allocations. Emptying it before the feed keeps payloads of
      // the previous piece from being counted again.
      payloads.clear();
      framer.feed(piece, payloads);
      // A payload may map to no event; has_value then adds 0 instead of 1.
      for (const auto& p : payloads) events += transport::opencode_detail::map_sse_payload(p.data, p.event_name, seat, started).event.has_value();
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["events"] = double(events);
}

// Cuts the stream at the same offsets as the mapped side. The JSON parse runs inside the reader's
// callback, so framing and parsing are timed together.
void BM_OpenCodeSseBaselineBaseReader(benchmark::State& state) {
  const std::string bytes = opencode_sse(size_t(state.range(0)));
  size_t events = 0;
  for (auto _ : state) {
    base::sse::Reader reader;
    events = 0;
    for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
      (void)reader.feed(std::string_view(bytes).substr(pos, kPiece), [&](const base::sse::Event& e) {
        events += nlohmann::ordered_json::parse(e.data).is_object();
        return true;
      });
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

// The file is written on the first call, and later calls return the same path. Both watcher
// benchmarks call this ahead of their loops, so the writing is not timed. The stream is closed
// when the lambda returns, so the content is flushed before a reader gets the path.
const std::string& big_file() {
  static const std::string path = [] {
    std::string p = "/tmp/kivo-agents-bench-output.jsonl";
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    const std::string line = R"({"type":"item.completed","item":{"type":"command_execution","command":"ls -la","exit_code":0,"aggregated_output":"total 0 and some more output text to fill the line"}})" "\n";
    // Whole lines are written until the total reaches 104,857,600 bytes, so the file may exceed
    // 100 MiB by less than one line and does not end in a partial one.
    for (size_t written = 0; written < 100u * 1024 * 1024; written += line.size()) f << line;
    return p;
  }();
  return path;
}

// Each pass builds a new watcher, since one that has already read the file would have moved past
// its content. Setting up the watcher and the link is inside the timed loop, but is small beside
// reading 100 MB.
void BM_WatcherPoll100MB(benchmark::State& state) {
  const std::string& path = big_file();
  size_t events = 0;
  for (auto _ : state) {
    agents::events::EventWatcher w;
    events = 0;
    w.set_callback([&](std::string, agents::events::AgentEvent) { ++events; });
    (void)w.start();
    w.stop();  // the callback is now fixed; poll on this thread
    // Watched before it exists, so the file is read from its first byte.
    std::filesystem::remove("/tmp/kivo-agents-bench-link.jsonl");
    w.watch_with_harness("a", "/tmp/kivo-agents-bench-link.jsonl", "codex");
    // create_symlink throws if the name already exists, which is why the link is removed at the
    // start of each pass. Linking makes the full file appear at once, without a copy.
    std::filesystem::create_symlink(path, "/tmp/kivo-agents-bench-link.jsonl");
    w.poll_once();
    benchmark::DoNotOptimize(events);
  }
  std::filesystem::remove("/tmp/kivo-agents-bench-link.jsonl");
  state.SetBytesProcessed(int64_t(state.iterations() * std::filesystem::file_size(path)));
  state.counters["lines"] = double(events);
}

// Opens the file anew in each pass, so reading starts at the first byte again.
void BM_WatcherBaselineGetline100MB(benchmark::State& state) {
  const std::string& path = big_file();
  size_t events = 0;
  for (auto _ : state) {
    std::ifstream f(path);
    std::string line;
    events = 0;
    while (std::getline(f, line)) {
      // Lines that are not valid UTF-8 are skipped before the parser sees them.
      if (!base::is_valid_utf8(line)) continue;
      events += agents::events::parse_event_for_harness("codex", base::trim_unicode(line)).has_value();
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * std::filesystem::file_size(path)));
  state.counters["lines"] = double(events);
}

// Both sides of each pair see the same items; checked once before timing.
const bool kChecked = [] {
  // This runs while the program's globals are initialised, so a mismatch ends the process before a
  // benchmark is timed.
  const std::string sse = opencode_sse(1000);
  transport::opencode_detail::SseFramer framer;
  std::set<std::string> started;
  transport::opencode_detail::TurnSessions seat{"ses_1", {}};
  std::vector<transport::opencode_detail::SseFramer::Payload> payloads;
  // Here the whole stream goes in with one call, so this checks event counts and not the handling
  // of cut pieces.
  framer.feed(sse, payloads);
  size_t mapped = 0, base_events = 0;
  for (const auto& p : payloads) mapped += transport::opencode_detail::map_sse_payload(p.data, p.event_name, seat, started).event.has_value();
  base::sse::Reader reader;
  (void)reader.feed(sse, [&](const base::sse::Event&) {
    ++base_events;
    return true;
  });
  const std::string js = stream_json(999);
  transport::process_detail::MapState st;
  size_t lines = 0, events = 0;
  for (size_t pos = 0; pos < js.size(); ++lines) {
    const size_t nl = js.find('\n', pos);
    bool ended = false;
    events += transport::process_detail::map_sdk_message(std::string_view(js).substr(pos, nl - pos), st, ended).size();
    pos = nl + 1;
  }
  // The 999 lines must give 666 events, that is two for every three lines; a change to the shapes
  // in stream_json needs a new number here. The SSE side must give one event per message on both
  // readers.
  if (mapped != 1000 || base_events != 1000 || lines != 999 || events != 666) {
    std::fprintf(stderr, "benchmark inputs disagree: %zu %zu %zu %zu\n", mapped, base_events, lines, events);
    std::abort();
  }
  return true;
}();

}  // namespace

// 30,000 is divisible by three, so the three line shapes occur 10,000 times each.
BENCHMARK(BM_StreamJsonMapped)->Arg(30000);
BENCHMARK(BM_StreamJsonBaselineParse)->Arg(30000);
BENCHMARK(BM_OpenCodeSseMapped)->Arg(30000);
BENCHMARK(BM_OpenCodeSseBaselineBaseReader)->Arg(30000);
// The pass count is fixed at two because one pass reads the full 100 MB file.
BENCHMARK(BM_WatcherPoll100MB)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WatcherBaselineGetline100MB)->Unit(benchmark::kMillisecond)->Iterations(2);
