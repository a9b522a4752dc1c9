#include "core/inference/cloud/stream_tasks.hpp"

#include <fmt/core.h>

#include "base/text.hpp"

namespace kivo::inference {

CloudStreamDecoder::CloudStreamDecoder(ApiFormat format, std::string model, std::string provider)
    : format_(format), closed_early_(fmt::format("the connection to {} closed before the answer ended", provider)) {
  if (format_ != ApiFormat::Responses) adapter_.emplace(std::move(model));
  gemini_.provider = std::move(provider);
}

bool CloudStreamDecoder::start(const Emit& emit) {
  if (!adapter_) return true;
  for (auto& e : adapter_->start_events()) {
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
    events_.clear();
    adapter_->ingest_into(std::move(*item), events_);
    for (auto& e : events_) {
      if (!emit(std::move(e))) {
        over_ = true;
        break;
      }
    }
    if (over_) break;
    if (adapter_->finished()) {
      over_ = true;
      break;
    }
  }
  chunks_.clear();
  return !over_;
}

bool CloudStreamDecoder::on_event(const base::sse::Event& e, const Emit& emit) {
  switch (format_) {
    case ApiFormat::Responses: {
      for (auto& item : responses::parse_sse_event(e.event, e.data, sequence_)) {
        if (item && (std::holds_alternative<events::ResponseCompletedEvent>(*item) || std::holds_alternative<events::ResponseIncompleteEvent>(*item) ||
                     std::holds_alternative<events::ResponseFailedEvent>(*item) || std::holds_alternative<events::Done>(*item)))
          responses_ended_ = true;
        // Errors are passed on and reading goes on; the server decides when the stream ends.
        if (!emit(std::move(item))) return !(over_ = true);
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

bool CloudStreamDecoder::feed(std::string_view bytes, const Emit& emit) {
  if (over_) return false;
  if (whole_) {
    if (bytes.size() > kMaxEventBytes - body_.size()) {
      emit(std::unexpected(InferenceError::stream_parse(fmt::format("the answer is larger than the limit of {} bytes", kMaxEventBytes))));
      over_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }
  auto r = reader_.feed(bytes, [&](const base::sse::Event& e) { return on_event(e, emit); });
  if (!r) {
    emit(std::unexpected(InferenceError::stream_parse(r.error().message)));
    over_ = true;
  } else if (!over_ && reader_.buffered_bytes() > kMaxEventBytes) {
    emit(std::unexpected(InferenceError::stream_parse(fmt::format("an event of the stream is larger than the limit of {} bytes", kMaxEventBytes))));
    over_ = true;
  }
  return !over_;
}

void CloudStreamDecoder::read_whole_answer(const Emit& emit) {
  switch (format_) {
    case ApiFormat::Responses:
      for (auto& item : responses::parse_whole_answer(body_, sequence_))
        if (!emit(std::move(item))) break;
      over_ = true;
      return;
    case ApiFormat::ChatCompletions: chunks_ = chat_completions::parse_whole_answer(body_, chat_); break;
    case ApiFormat::Messages: chunks_ = messages::parse_whole_answer(body_); break;
    case ApiFormat::GenerateContent: chunks_ = generate_content::parse_whole_answer(body_, gemini_); break;
  }
  if (!take_chunks(emit)) return;
  // The whole answer is all there is: one that names no end ended plainly.
  chunk::Finish f;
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
  reader_.finish([&](const base::sse::Event& e) { return on_event(e, emit); });
  if (over_) return;
  if (!adapter_) {
    if (!responses_ended_) emit(std::unexpected(InferenceError::network(closed_early_)));
    over_ = true;
    return;
  }
  if (format_ == ApiFormat::ChatCompletions) {
    chat_completions::finish_stream(chat_, chunks_);
    if (!take_chunks(emit)) return;
  }
  chunks_.emplace_back(chunk::Error{closed_early_});
  take_chunks(emit);
  over_ = true;
}

void CloudStreamDecoder::body_error(const base::http::Error& error, const Emit& emit) {
  // The HTTP library's words for a cut ("Transferred a partial file: ...") are not the user's.
  if (error.is_timeout() && !timed_out_.empty()) return body_error(timed_out_, emit);
  body_error(error.closed_early ? closed_early_ : error.to_string(), emit);
}

void CloudStreamDecoder::body_error(const std::string& message, const Emit& emit) {
  if (over_) return;
  emit(std::unexpected(InferenceError::network(message)));
  over_ = true;
}

InferenceStream spawn_cloud_stream(base::http::Response response, ApiFormat format, std::string model, std::string provider, std::string timed_out) {
  auto body = std::make_shared<base::http::Response>(std::move(response));
  return InferenceStream::spawn(InferenceStream::Form::Cloud, [body, format, model = std::move(model), provider = std::move(provider),
                                                               timed_out = std::move(timed_out)](StreamSender& tx, std::stop_token stop) {
    CloudStreamDecoder decoder(format, model, provider);
    decoder.set_timed_out_text(timed_out);
    if (auto type = body->header("content-type"); type && base::is_json_content_type(*type)) decoder.expect_whole_answer();
    const CloudStreamDecoder::Emit emit = [&tx](StreamItem item) { return tx.send(std::move(item)); };
    if (!decoder.start(emit)) return;
    for (;;) {
      auto piece = body->next_chunk(stop);
      if (!piece) {
        // A stop request means the reader dropped the stream: nothing is left to tell.
        if (!piece.error().is_cancelled()) decoder.body_error(piece.error(), emit);
        return;
      }
      if (!*piece) {
        decoder.end_of_body(emit);
        return;
      }
      if (!decoder.feed(**piece, emit)) return;
    }
  });
}

}  // namespace kivo::inference
