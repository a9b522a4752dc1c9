#pragma once
// Turning a provider's server-sent event body into the caller's stream. The decoder is the whole
// pipeline without input/output (event-stream reading, the format's parse function, the
// response-event adapter); the stream task feeds it the HTTP body on the stream's own thread.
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
  // or broke midway, else with the HTTP client's own text.
  void body_error(const base::http::Error& error, const Emit& emit);
  // The line a body's time-out gives instead of the HTTP client's text.
  void set_timed_out_text(std::string text) { timed_out_ = std::move(text); }
  void body_error(const std::string& message, const Emit& emit);
  // "the connection to <provider> closed before the answer ended"
  const std::string& closed_early_text() const { return closed_early_; }

 private:
  bool on_event(const base::sse::Event& e, const Emit& emit);
  bool take_chunks(const Emit& emit);
  void read_whole_answer(const Emit& emit);

  ApiFormat format_;
  base::sse::Reader reader_;
  std::optional<ResponseEventAdapter> adapter_;
  chat_completions::StreamState chat_;
  messages::StreamState messages_;
  generate_content::StreamState gemini_;
  uint64_t sequence_ = 0;
  std::string closed_early_;
  std::string timed_out_;
  bool responses_ended_ = false;  // a terminal event of the Responses format was passed on
  std::vector<ChunkItem> chunks_;
  std::vector<ResponseEvent> events_;
  bool over_ = false;
  bool whole_ = false;
  std::string body_;  // a whole answer, as it arrives
};

// Starts the stream task over a response whose status was a success; a JSON body is read as a
// whole answer.
// `timed_out` is the line of a body that went silent for longer than its idle limit.
InferenceStream spawn_cloud_stream(base::http::Response response, ApiFormat format, std::string model, std::string provider = "the provider",
                                   std::string timed_out = {});

}  // namespace kivo::inference
