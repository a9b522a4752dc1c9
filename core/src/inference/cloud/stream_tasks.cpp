/*
 * Turns the body of a provider's HTTP answer into the stream of items the caller reads.
 * spawn_cloud_stream runs the read loop: it takes pieces of the body, feeds them to a
 * CloudStreamDecoder and watches the silence deadline. The decoder cuts the bytes into SSE events
 * or, after expect_whole_answer, gathers them until the body ends. Responses items go straight to
 * emit, while the other formats are parsed into chunks_ and pass through adapter_. over_ marks the
 * end for all paths: once it is set, feed, end_of_body, body_error and went_silent emit nothing
 * more.
 */
#include "core/inference/cloud/stream_tasks.hpp"

#include <fmt/core.h>

#include "base/text.hpp"

namespace kivo::inference {

std::string reported_error(std::string_view provider, std::string_view message) {
  return fmt::format("{} reported an error: {}", provider, base::trim_unicode(message));
}

// closed_early_ is built from the member provider_, because the parameter has already been moved
// from; provider_ must therefore stay declared before closed_early_ in the class.
CloudStreamDecoder::CloudStreamDecoder(ApiFormat format, std::string model, std::string provider)
    : format_(format), provider_(std::move(provider)), closed_early_(fmt::format("the connection to {} closed before the answer ended", provider_)) {
  // Responses items need no adapter, and later code uses an empty adapter_ as the sign of that
  // format.
  if (format_ != ApiFormat::Responses) adapter_.emplace(std::move(model));
  gemini_.provider = chat_.provider = messages_.provider = provider_;
}

// `inside` survives between calls, so a word split over two deltas counts once: "Hel", "lo wor",
// "ld" gives 2. Only ASCII blanks separate words.
void CloudStreamDecoder::Words::add(std::string_view text) {
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    if (!blank && !inside) ++count;
    inside = !blank;
  }
}

namespace {
// Anthropic's keep-alive: "event: ping", data {"type": "ping"} (the Messages streaming reference).
bool is_ping(const base::sse::Event& e) {
  if (e.event == "ping") return true;
  // An event with another name is not a ping, whatever its data says; only unnamed events are
  // judged by their data.
  if (!e.event.empty()) return false;
  std::string compact;
  for (char c : e.data)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') compact.push_back(c);
  return compact == R"({"type":"ping"})";
}
}  // namespace

std::string CloudStreamDecoder::provider_said(std::string_view message) const { return reported_error(provider_, message); }

bool CloudStreamDecoder::start(const Emit& emit) {
  if (!adapter_) return true;
  for (auto& e : adapter_->start_events()) {
    // A false emit means the receiver takes no more; the assignment marks the end and yields the
    // false result in one step.
    if (!emit(std::move(e))) return !(over_ = true);
  }
  return true;
}

// Sends the chunks gathered so far through the adapter.
bool CloudStreamDecoder::take_chunks(const Emit& emit) {
  for (auto& item : chunks_) {
    if (!item) {
      // A parse error ends the caller's stream without a failed response.
      emit(std::unexpected(std::move(item.error())));
      over_ = true;
      break;
    }
    // The text has to be counted here, since the chunk is moved into the adapter just below.
    if (const auto* text = std::get_if<chunk::TextDelta>(&*item)) words_.add(text->text);
    // The buffer is reused for each chunk; without clearing it, the events of the previous chunk
    // would be sent again.
    adapted_.clear();
    adapter_->ingest_into(std::move(*item), adapted_);
    for (auto& e : adapted_) {
      if (!emit(std::move(e))) {
        over_ = true;
        break;
      }
    }
    if (over_) break;
    // Chunks that follow the one that finished the answer are dropped.
    if (adapter_->finished()) {
      over_ = true;
      break;
    }
  }
  // Cleared after an early stop too, because the chat parser is handed this same vector and old
  // chunks must not be met again.
  chunks_.clear();
  return !over_;
}

// Handles one SSE event and returns false once the answer is over. events_ is what the read loop
// compares to push its deadline back, so a server that sends nothing but pings still runs into the
// silence limit.
bool CloudStreamDecoder::on_event(const base::sse::Event& e, const Emit& emit) {
  // Anthropic's ping keeps the connection open and says nothing of the answer.
  if (format_ != ApiFormat::Messages || !is_ping(e)) ++events_;
  switch (format_) {
    case ApiFormat::Responses: {
      for (auto& item : responses::parse_sse_event(e.event, e.data, sequence_)) {
        // An error event ends the answer as well: the turn reports it, not the closing that follows.
        if (item && (std::holds_alternative<events::ResponseCompletedEvent>(*item) || std::holds_alternative<events::ResponseIncompleteEvent>(*item) ||
                     std::holds_alternative<events::ResponseFailedEvent>(*item) || std::holds_alternative<events::Done>(*item) ||
                     std::holds_alternative<events::StreamErrorEvent>(*item)))
          responses_ended_ = true;
        if (item) {
          if (const auto* d = std::get_if<events::OutputTextDeltaEvent>(&*item)) words_.add(d->delta);
          else if (const auto* r = std::get_if<events::RefusalDeltaEvent>(&*item)) words_.add(r->delta);
          else if (auto* err = std::get_if<events::StreamErrorEvent>(&*item)) err->error.message = provider_said(err->error.message);
        }
        // Looked up before the item is moved into emit on the next step.
        const bool failed = item && std::holds_alternative<events::ResponseFailedEvent>(*item);
        // Errors are passed on and reading goes on; the server decides when the stream ends.
        if (!emit(std::move(item))) return !(over_ = true);
        // A failed response says why in its error object, which the snapshot does not keep.
        if (failed) {
          const auto why = responses::failed_response_message(e.data);
          std::string line = why ? provider_said(*why) : fmt::format("{} ended the answer as failed without saying why", provider_);
          // The added event takes the next sequence number, and the increment keeps later items
          // from reusing it.
          if (!emit(events::StreamErrorEvent{sequence_++, {std::move(line), "response_failed"}})) return !(over_ = true);
        }
      }
      return true;
    }
    case ApiFormat::ChatCompletions:
      chat_completions::parse_stream_event(e.event, e.data, chat_, chunks_);
      break;
    case ApiFormat::Messages:
      chunks_ = messages::parse_sse_event(e.event, e.data, messages_);
      break;
    case ApiFormat::GenerateContent:
      chunks_ = generate_content::parse_sse_event(e.event, e.data, gemini_);
      break;
  }
  return take_chunks(emit);
}

// Counts progress in a JSON body without parsing it. For `[{"a":1},{"a":2}]` each element's
// closing brace brings the depth back to 1 and counts, then the last bracket counts at depth 0,
// giving 3 events. A single object counts once, at its final brace, so the silence deadline does
// not move before that.
void CloudStreamDecoder::scan_whole(std::string_view bytes) {
  for (char c : bytes) {
    // Brackets inside strings must not change the depth. The state lives in scan_, so a string or
    // an escape cut between two pieces is carried on correctly.
    if (scan_.in_string) {
      if (scan_.escaped) scan_.escaped = false;
      else if (c == '\\') scan_.escaped = true;
      else if (c == '"') scan_.in_string = false;
      continue;
    }
    if (c == '"') {
      scan_.in_string = true;
    } else if (c == '{' || c == '[') {
      // The first bracket decides whether the answer is an array; nested ones leave that choice
      // alone.
      if (!scan_.started) scan_.array = c == '[';
      scan_.started = true;
      ++scan_.depth;
    } else if (c == '}' || c == ']') {
      --scan_.depth;
      // An element of the array ends, or the answer itself.
      if ((scan_.array && scan_.depth == 1) || scan_.depth == 0) ++events_;
    }
  }
}

bool CloudStreamDecoder::feed(std::string_view bytes, const Emit& emit) {
  if (over_) return false;
  if (whole_) {
    // body_ never grows past the limit, so this subtraction cannot wrap below zero.
    if (bytes.size() > kMaxEventBytes - body_.size()) {
      emit(std::unexpected(InferenceError::stream_parse(fmt::format("the answer is larger than the limit of {} bytes", kMaxEventBytes))));
      over_ = true;
      return false;
    }
    body_.append(bytes);
    scan_whole(bytes);
    return true;
  }
  auto r = reader_.feed(bytes, [&](const base::sse::Event& e) { return on_event(e, emit); });
  if (!r) {
    emit(std::unexpected(InferenceError::stream_parse(r.error().message)));
    over_ = true;
  } else if (!over_ && reader_.buffered_bytes() > kMaxEventBytes) {
    // Guards against an event that never ends, which would otherwise keep growing in the reader's
    // buffer. It is skipped when the answer is already over, so no second ending is reported.
    emit(std::unexpected(InferenceError::stream_parse(fmt::format("an event of the stream is larger than the limit of {} bytes", kMaxEventBytes))));
    over_ = true;
  }
  return !over_;
}

void CloudStreamDecoder::read_whole_answer(const Emit& emit) {
  switch (format_) {
    case ApiFormat::Responses:
      for (auto& item : responses::parse_whole_answer(body_, sequence_)) {
        if (item)
          if (auto* err = std::get_if<events::StreamErrorEvent>(&*item)) err->error.message = provider_said(err->error.message);
        if (!emit(std::move(item))) break;
      }
      over_ = true;
      return;
    case ApiFormat::ChatCompletions: chunks_ = chat_completions::parse_whole_answer(body_, chat_); break;
    case ApiFormat::Messages: chunks_ = messages::parse_whole_answer(body_, provider_); break;
    case ApiFormat::GenerateContent: chunks_ = generate_content::parse_whole_answer(body_, gemini_); break;
  }
  // False means that the chunks already ended the answer, or that the receiver left; only an
  // answer still open gets the Finish below.
  if (!take_chunks(emit)) return;
  // The whole answer is all there is: one that names no end ended plainly.
  chunk::Finish f;
  // Keeps a refusal recorded by the chat parser from being reported as an ordinary end.
  if (format_ == ApiFormat::ChatCompletions && chat_.refused) f.reason = ChunkFinishReason::Refusal;
  chunks_.emplace_back(f);
  take_chunks(emit);
  over_ = true;
}

void CloudStreamDecoder::end_of_body(const Emit& emit) {
  if (over_) return;
  if (whole_) {
    read_whole_answer(emit);
    return;
  }
  // Finishing the reader can still deliver an event, and that event may end the answer, hence the
  // second look at over_.
  reader_.finish([&](const base::sse::Event& e) { return on_event(e, emit); });
  if (over_) return;
  if (!adapter_) {
    // With no adapter to ask, the flag set by on_event tells a complete answer from a cut one.
    if (!responses_ended_) emit(std::unexpected(InferenceError::network(closed_early_)));
    over_ = true;
    return;
  }
  if (format_ == ApiFormat::ChatCompletions) {
    // The chat parser gets a chance to close the answer from its own state before the cut is
    // reported.
    chat_completions::finish_stream(chat_, chunks_);
    if (!take_chunks(emit)) return;
  }
  chunks_.emplace_back(chunk::Error{closed_early_});
  take_chunks(emit);
  over_ = true;
}

void CloudStreamDecoder::body_error(const base::http::Error& error, const Emit& emit) {
  // A timeout from the HTTP client is worded as silence when set_silence gave a name; otherwise it
  // is reported like any other body error.
  if (error.is_timeout() && !silent_who_.empty()) return went_silent(emit);
  // The HTTP library's words for a cut ("Transferred a partial file: ...") are not the user's.
  body_error(error.closed_early ? closed_early_ : error.to_string(), emit);
}

void CloudStreamDecoder::went_silent(const Emit& emit) {
  if (over_) return;
  const std::string who = silent_who_.empty() ? provider_ : silent_who_;
  const uint64_t n = words_.count;
  // The word count picks the wording: 0 says that no answer came, 1 gives "1 word" and 2 gives "2
  // words".
  std::string line = n == 0 ? fmt::format("{}: no answer within {}", who, silent_limit_)
                            : fmt::format("{}: stopped sending after {} word{}, silent for {}", who, n, n == 1 ? "" : "s", silent_limit_);
  emit(std::unexpected(InferenceError::network(std::move(line)).with_provider(provider_).as_silence()));
  over_ = true;
}

void CloudStreamDecoder::body_error(const std::string& message, const Emit& emit) {
  if (over_) return;
  emit(std::unexpected(InferenceError::network(message)));
  over_ = true;
}

InferenceStream spawn_cloud_stream(base::http::Response response, ApiFormat format, std::string model, std::string provider, StreamSilence silence) {
  auto body = std::make_shared<base::http::Response>(std::move(response));
  return InferenceStream::spawn(InferenceStream::Form::Cloud, [body, format, model = std::move(model), provider = std::move(provider),
                                                               silence = std::move(silence)](StreamSender& tx, std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    CloudStreamDecoder decoder(format, model, provider);
    decoder.set_silence(silence.who, silence.limit_text);
    // A JSON content type means the body is one document instead of an event stream; the decoder
    // has to know before the first feed.
    if (auto type = body->header("content-type"); type && base::is_json_content_type(*type)) decoder.expect_whole_answer();
    const CloudStreamDecoder::Emit emit = [&tx](StreamItem item) { return tx.send(std::move(item)); };
    if (!decoder.start(emit)) return;
    // Silence is counted in events, not bytes: a server that trickles bytes and no event is silent.
    Clock::time_point due = silence.first_event_by.value_or(Clock::now() + silence.limit);
    uint64_t seen = decoder.events();
    for (;;) {
      auto piece = body->next_chunk_before(due, stop);
      // A timeout that comes before `due` is not the silence limit, so it falls through to
      // body_error.
      if (!piece && piece.error().is_timeout() && Clock::now() >= due) {
        decoder.went_silent(emit);
        return;
      }
      if (!piece) {
        // A stop request means the reader dropped the stream: nothing is left to tell.
        if (!piece.error().is_cancelled()) decoder.body_error(piece.error(), emit);
        return;
      }
      // An empty piece without an error is the regular end of the body.
      if (!*piece) {
        decoder.end_of_body(emit);
        return;
      }
      if (!decoder.feed(**piece, emit)) return;
      // With a limit of 30 s, an event at 10 s moves the deadline to 40 s, while a piece that
      // completes no event leaves it where it was.
      if (decoder.events() != seen) {
        seen = decoder.events();
        due = Clock::now() + silence.limit;
      }
    }
  });
}

}  // namespace kivo::inference
