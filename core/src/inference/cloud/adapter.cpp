/*
 * Turns a provider's stream of chunks into the event sequence of one Responses API response.
 * start_events opens the sequence, then ingest_into takes chunks in arrival order, appends events
 * to the caller's vector and updates the message, the tool calls, the counters and the status that
 * snapshot later reads. The message and the calls draw from one output index counter, so each item
 * keeps the place where it first appeared. A Finish or Error chunk closes the items still open,
 * emits a terminal snapshot and Done, and makes further chunks no-ops.
 */
#include "core/inference/cloud/adapter.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/ids.hpp"

namespace kivo::inference {

namespace {

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The reason an incomplete snapshot names, in the Responses API's words where it has them.
std::string incomplete_reason_of(const chunk::Finish& f) {
  switch (f.reason) {
    case ChunkFinishReason::MaxTokens: return "max_output_tokens";
    case ChunkFinishReason::ContentFilter: return "content_filter";
    case ChunkFinishReason::Refusal: return "refusal";
    case ChunkFinishReason::ContextWindow: return "context_window_exceeded";
    // Other lands here: the provider's own word if it gave one, such as "recitation", otherwise
    // "other". Stop and ToolCalls don't get this far, because ingest_into calls this only for
    // incomplete endings.
    default: return f.provider_reason.empty() ? std::string("other") : f.provider_reason;
  }
}

// Saturates instead of truncating: 4294967296 becomes 4294967295, where a bare cast would give 0.
uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max())); }

}  // namespace

std::string generate_id(std::string_view prefix) {
  std::string uuid = base::uuid_v4();
  std::string out(prefix);
  // Reserves for the 32 hex digits of a UUID without its hyphens, so "resp_" gives an id of 37
  // characters.
  out.reserve(prefix.size() + 32);
  for (char c : uuid)
    if (c != '-') out.push_back(c);
  return out;
}

ResponseEventAdapter::ResponseEventAdapter(std::string model)
    : id_(generate_id("resp_")), model_(std::move(model)), created_at_(now_seconds()) {}

uint64_t ResponseEventAdapter::next_seq() {
  const uint64_t n = next_sequence_number_;
  // Sticks at the maximum rather than wrapping to 0, so the numbers in a stream never go down.
  if (next_sequence_number_ != std::numeric_limits<uint64_t>::max()) ++next_sequence_number_;
  return n;
}

// Precondition: message_ is set, since it is dereferenced unchecked. The item is built afresh from
// the current state, so its content and status depend on when the caller asks.
events::OutputMessage ResponseEventAdapter::message_item() const {
  events::OutputMessage m;
  m.type = "message";
  m.id = message_->item_id;
  m.status = message_->done ? events::OutputStatus::Completed : events::OutputStatus::InProgress;
  m.role = "assistant";
  // While there is no text the content list stays empty, which is how the item looks in its
  // "added" event.
  if (!message_->text.empty()) m.content.push_back(events::OutputTextContent{"output_text", message_->text, {}, {}});
  return m;
}

events::OutputFunctionCall ResponseEventAdapter::call_item(const ToolCallState& call) {
  events::OutputFunctionCall f;
  f.type = "function_call";
  f.id = call.item_id;
  f.call_id = call.call_id;
  f.name = call.name;
  // Arguments appear only once the call is done. Until then they are partial JSON, and clients get
  // them through the delta events.
  if (call.done) f.arguments = call.arguments;
  f.metadata = call.metadata;
  f.status = call.done ? events::OutputStatus::Completed : events::OutputStatus::InProgress;
  return f;
}

events::ResponseSnapshot ResponseEventAdapter::snapshot() const {
  std::vector<std::pair<uint32_t, events::ResponseOutputItem>> items;
  if (message_) items.emplace_back(message_->output_index, message_item());
  for (const auto& [key, call] : tool_calls_) items.emplace_back(call.output_index, call_item(call));
  // The message was put first whatever its index, so sorting restores the order of appearance: a
  // call at index 0 precedes a message at index 1.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  events::ResponseSnapshot s;
  s.id = id_;
  s.object = "response";
  s.created_at = static_cast<uint64_t>(created_at_);
  if (completed_at_) s.completed_at = static_cast<uint64_t>(*completed_at_);
  s.status = status_;
  if (incomplete_reason_) s.incomplete_details = events::IncompleteDetails{*incomplete_reason_};
  s.model = model_;
  s.output.reserve(items.size());
  for (auto& [idx, item] : items) s.output.push_back(std::move(item));
  s.usage = usage_;
  return s;
}

std::vector<ResponseEvent> ResponseEventAdapter::start_events() {
  std::vector<ResponseEvent> out;
  const uint64_t a = next_seq();
  // The number is taken into a local before the event is built, here and below, so numbering
  // follows the order in which events are appended.
  out.emplace_back(events::ResponseCreatedEvent{a, snapshot()});
  const uint64_t b = next_seq();
  out.emplace_back(events::ResponseInProgressEvent{b, snapshot()});
  return out;
}

std::vector<ResponseEvent> ResponseEventAdapter::ingest(ProviderChunk chunk) {
  std::vector<ResponseEvent> out;
  ingest_into(std::move(chunk), out);
  return out;
}

void ResponseEventAdapter::ingest_into(ProviderChunk chunk, std::vector<ResponseEvent>& out) {
  // After a Finish or Error nothing more is emitted, which keeps Done the last event and stops a
  // second Finish from producing another terminal event.
  if (finished_) return;
  if (auto* t = std::get_if<chunk::TextDelta>(&chunk)) {
    if (t->text.empty()) return;
    if (!message_) {
      MessageState m;
      m.item_id = generate_id("msg_");
      m.output_index = next_output_index_++;
      message_ = std::move(m);
      const uint64_t seq = next_seq();
      // Announced before the text is appended below, so the item goes out empty and the first
      // words arrive as a delta. Appending first would give clients those words twice.
      out.emplace_back(events::OutputItemAddedEvent{seq, message_->output_index, message_item()});
    }
    message_->text += t->text;
    const uint64_t seq = next_seq();
    out.emplace_back(events::OutputTextDeltaEvent{seq, message_->item_id, message_->output_index, 0, std::move(t->text), {}});
  } else if (auto* s = std::get_if<chunk::ToolCallStart>(&chunk)) {
    on_tool_call_start(std::move(s->call_id), std::move(s->name), std::move(s->metadata), out);
  } else if (auto* d = std::get_if<chunk::ToolCallDelta>(&chunk)) {
    // Checked before the lookup, so an empty delta doesn't open a call.
    if (d->arguments_delta.empty()) return;
    std::string key = d->call_id.empty() ? generate_id("call_") : std::move(d->call_id);
    // A delta may come before its start chunk. The call is then opened with an empty name, which a
    // later ToolCallStart can fill in.
    if (!tool_calls_.contains(key)) on_tool_call_start(key, {}, std::nullopt, out);
    ToolCallState& call = tool_calls_.at(key);
    call.arguments += d->arguments_delta;
    const uint64_t seq = next_seq();
    out.emplace_back(events::FunctionCallArgumentsDeltaEvent{seq, call.item_id, call.output_index, std::move(d->arguments_delta)});
  } else if (auto* e = std::get_if<chunk::ToolCallEnd>(&chunk)) {
    if (e->call_id.empty()) return;
    finalize_tool_call(e->call_id, out);
  } else if (auto* f = std::get_if<chunk::Finish>(&chunk)) {
    const uint32_t in = clamp32(f->input_tokens);
    const uint32_t outp = clamp32(f->output_tokens);
    uint64_t total = f->input_tokens + f->output_tokens;
    // Unsigned addition wraps, and a sum smaller than one of its operands shows that it did. The
    // total is clamped separately from its parts: 3000000000 in and 2000000000 out keep their
    // values, while the total becomes 4294967295.
    if (total < f->input_tokens) total = std::numeric_limits<uint64_t>::max();
    usage_ = events::ResponseUsage{in, outp, clamp32(total), std::nullopt, std::nullopt};
    // Has to run before the snapshots below: it marks the items done, and call_item leaves out the
    // arguments of a call that isn't.
    finalize_all(out);
    completed_at_ = now_seconds();
    switch (f->reason) {
      case ChunkFinishReason::Stop:
      case ChunkFinishReason::ToolCalls: {
        status_ = events::OutputStatus::Completed;
        const uint64_t seq = next_seq();
        out.emplace_back(events::ResponseCompletedEvent{seq, snapshot()});
        break;
      }
      case ChunkFinishReason::MaxTokens:
      case ChunkFinishReason::ContentFilter:
      case ChunkFinishReason::Refusal:
      case ChunkFinishReason::ContextWindow:
      case ChunkFinishReason::Other: {
        status_ = events::OutputStatus::Incomplete;
        incomplete_reason_ = incomplete_reason_of(*f);
        const uint64_t seq = next_seq();
        out.emplace_back(events::ResponseIncompleteEvent{seq, snapshot()});
        break;
      }
    }
    out.emplace_back(events::Done{});
    finished_ = true;
  } else if (auto* err = std::get_if<chunk::Error>(&chunk)) {
    // What arrived before the error is still closed and kept, so the failed snapshot holds the
    // partial text and calls as completed items under a Failed response.
    finalize_all(out);
    status_ = events::OutputStatus::Failed;
    completed_at_ = now_seconds();
    const uint64_t a = next_seq();
    out.emplace_back(events::ResponseFailedEvent{a, snapshot()});
    const uint64_t b = next_seq();
    out.emplace_back(events::StreamErrorEvent{b, events::StreamErrorDetail{std::move(err->message), "inference_error"}});
    out.emplace_back(events::Done{});
    finished_ = true;
  }
}

void ResponseEventAdapter::on_tool_call_start(std::string call_id, std::string name, std::optional<JsonValue> metadata,
                                              std::vector<ResponseEvent>& out) {
  std::string key = call_id.empty() ? generate_id("call_") : std::move(call_id);
  if (auto it = tool_calls_.find(key); it != tool_calls_.end()) {
    // A repeated start only fills blanks; a name or metadata already known is kept. No second
    // "added" event goes out, so a late name first shows in the call's "done" item or a snapshot.
    if (it->second.name.empty() && !name.empty()) it->second.name = std::move(name);
    if (!it->second.metadata && metadata) it->second.metadata = std::move(metadata);
    return;
  }
  ToolCallState call;
  call.item_id = generate_id("fc_");
  // Copied here because the key itself is moved into the map below.
  call.call_id = key;
  call.name = std::move(name);
  call.metadata = std::move(metadata);
  call.output_index = next_output_index_++;
  auto [it, inserted] = tool_calls_.emplace(std::move(key), std::move(call));
  const uint64_t seq = next_seq();
  out.emplace_back(events::OutputItemAddedEvent{seq, it->second.output_index, call_item(it->second)});
}

void ResponseEventAdapter::finalize_tool_call(const std::string& call_id, std::vector<ResponseEvent>& out) {
  auto it = tool_calls_.find(call_id);
  // A call can be ended by its own ToolCallEnd and met again by finalize_all, so unknown and
  // finished calls are skipped to keep the "done" events single.
  if (it == tool_calls_.end() || it->second.done) return;
  ToolCallState& call = it->second;
  // Set before the item is built, because call_item reads it for both status and arguments.
  call.done = true;
  const uint64_t a = next_seq();
  out.emplace_back(events::FunctionCallArgumentsDoneEvent{a, call.item_id, call.output_index, call.arguments});
  const uint64_t b = next_seq();
  out.emplace_back(events::OutputItemDoneEvent{b, call.output_index, call_item(call)});
}

void ResponseEventAdapter::finalize_message(std::vector<ResponseEvent>& out) {
  // Does nothing for an answer made only of tool calls, or when the message is already closed.
  if (!message_ || message_->done) return;
  message_->done = true;
  const uint64_t a = next_seq();
  out.emplace_back(events::OutputTextDoneEvent{a, message_->item_id, message_->output_index, 0, message_->text, {}});
  const uint64_t b = next_seq();
  out.emplace_back(events::OutputItemDoneEvent{b, message_->output_index, message_item()});
}

void ResponseEventAdapter::finalize_all(std::vector<ResponseEvent>& out) {
  finalize_message(out);
  std::vector<std::string> keys;
  keys.reserve(tool_calls_.size());
  for (const auto& [k, v] : tool_calls_) keys.push_back(k);
  // Calls close in the map's iteration order, after the message; only snapshot sorts by output
  // index.
  for (const auto& k : keys) finalize_tool_call(k, out);
}

}  // namespace kivo::inference
