#pragma once
// Turning a provider's server-sent event body into the caller's stream. The decoder is the whole
// pipeline without input/output (event-stream reading, the format's parse function, the
// response-event adapter); the stream task feeds it the HTTP body on the stream's own thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.hpp"
#include "base/sse.hpp"
#include "core/inference/cloud/adapter.hpp"
#include "core/inference/cloud/formats.hpp"
#include "core/inference/stream.hpp"

namespace kivo::inference {

class CloudStreamDecoder {
 public:
  // Hands one item to the caller; false when nobody reads any more.
  using Emit = std::function<bool(StreamItem)>;

  // The most one event of the stream may hold while it is still arriving; a longer one (a line that
  // never ends) ends the stream with a parse error instead of growing without end.
  static constexpr size_t kMaxEventBytes = 16u << 20;

  // `model` becomes the model of every snapshot (chunk formats); `provider` is named when the
  // connection to it closes before the answer's end.
  CloudStreamDecoder(ApiFormat format, std::string model, std::string provider = "the provider");

  // Each returns false once the stream is over for the caller: an error or Done was sent, or the
  // reader is gone. The body need not be read further then.
  bool start(const Emit& emit);
  // The body is one JSON document, the provider's whole (non-streaming) answer, and not an event
  // stream: it is gathered (up to kMaxEventBytes) and read at its end as the stream it stands for.
  void expect_whole_answer() { whole_ = true; }
  bool feed(std::string_view bytes, const Emit& emit);
  // The body ended. A stream that never reached its end event ends as a failed response (chunk
  // formats) or a Network error (Responses) saying "the connection to <provider> closed before
  // the answer ended".
  void end_of_body(const Emit& emit);
  // The body could not be read: one Network error, with that sentence when the connection closed
  // or broke midway, the silence line when it went silent (a time-out), else with the HTTP
  // client's own text.
  void body_error(const base::http::Error& error, const Emit& emit);
  void body_error(const std::string& message, const Emit& emit);
  // Who went silent, as the user's line names it ("Anthropic at http://host:port"), and the bound
  // as the user reads it ("2 min").
  void set_silence(std::string who, std::string limit) {
    silent_who_ = std::move(who);
    silent_limit_ = std::move(limit);
  }
  // No event came within the bound: one Network error that is never retried, "<who>: no answer
  // within <limit>", or "<who>: stopped sending after N words, silent for <limit>" once words came.
  void went_silent(const Emit& emit);
  // The events of the answer decoded so far: a whole event of the stream, a whole element of a
  // JSON array answer, a whole JSON answer. The keep-alives the providers document (Anthropic's
  // ping, the stream's comment lines) are not: none of their references says the model is working
  // while they come.
  uint64_t events() const { return events_; }
  // The words of the answer's text streamed so far.
  uint64_t words() const { return words_.count; }
  // "the connection to <provider> closed before the answer ended"
  const std::string& closed_early_text() const { return closed_early_; }

 private:
  bool on_event(const base::sse::Event& e, const Emit& emit);
  bool take_chunks(const Emit& emit);
  void read_whole_answer(const Emit& emit);
  // The events of a whole JSON answer that `bytes` completes.
  void scan_whole(std::string_view bytes);
  // What the user is told in the stream's errors the provider sent, in its name.
  std::string provider_said(std::string_view message) const;

  ApiFormat format_;
  base::sse::Reader reader_;
  std::optional<ResponseEventAdapter> adapter_;
  chat_completions::StreamState chat_;
  messages::StreamState messages_;
  generate_content::StreamState gemini_;
  uint64_t sequence_ = 0;
  std::string provider_;
  std::string closed_early_;
  std::string silent_who_, silent_limit_;
  uint64_t events_ = 0;
  struct Words {
    uint64_t count = 0;
    bool inside = false;
    void add(std::string_view text);
  } words_;
  // Where the scan of a whole JSON answer stands: the nesting depth, inside a string, after its
  // backslash, and whether the answer is an array (each element an event).
  struct WholeScan {
    int depth = 0;
    bool in_string = false, escaped = false, array = false, started = false;
  } scan_;
  bool responses_ended_ = false;  // a terminal event of the Responses format was passed on
  std::vector<ChunkItem> chunks_;
  std::vector<ResponseEvent> adapted_;
  bool over_ = false;
  bool whole_ = false;
  std::string body_;  // a whole answer, as it arrives
};

// How long an answer may go without an event, and whom its line names.
struct StreamSilence {
  std::chrono::milliseconds limit{120'000};
  // The first event is due by then (the bound counted from when the request was sent, so that an
  // answer whose headers came late has no longer); none: the bound from the stream's start.
  std::optional<std::chrono::steady_clock::time_point> first_event_by;
  std::string who;         // "Anthropic at http://host:port"
  std::string limit_text;  // "2 min"
};

// Starts the stream task over a response whose status was a success; a JSON body is read as a
// whole answer. The stream ends with the silence line once no event came within the bound,
// whatever bytes arrive meanwhile.
InferenceStream spawn_cloud_stream(base::http::Response response, ApiFormat format, std::string model, std::string provider = "the provider",
                                   StreamSilence silence = {});

}  // namespace kivo::inference
