#include "ambrel/engine/response_stream.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <random>

#include "ambrel/engine/requests.hpp"
#include "json_text.hpp"

namespace ambrel::client::responses {

std::string generate_id(std::string_view prefix) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out(prefix);
  for (int i = 0; i < 22; ++i) out.push_back(kAlphabet[pick(gen)]);
  return out;
}

uint64_t current_timestamp() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

namespace {

std::string strip_tool_call_prefix(std::string_view id) {
  constexpr std::string_view p = "tool_call:";
  while (id.substr(0, p.size()) == p) id.remove_prefix(p.size());
  return std::string(id);
}

std::string value_text(const RawJson& v) { return value_to_string(v.value()); }

OutputTextContent output_text(std::string text) { return OutputTextContent{"output_text", std::move(text), {}, {}}; }

// The part of `pending + delta` that ends on a character boundary; the rest stays pending.
std::string take_whole_chars(std::string& pending, std::string_view delta) {
  pending.append(delta);
  const size_t cut = detail::utf8_complete_prefix(pending);
  std::string out = pending.substr(0, cut);
  pending.erase(0, cut);
  return out;
}

StreamingOutputItem& item_for(ResponseStreamState& state, const ipc::ResponseStateEvent& ev) {
  auto it = state.items.find(ev.output_index);
  if (it != state.items.end()) return it->second;
  StreamingOutputItem item;
  item.item_type = ev.item_type.empty() ? "message" : ev.item_type;
  const char* prefix = item.item_type == "tool_call" ? "fc_" : item.item_type == "reasoning" ? "reasoning_" : "msg_";
  item.id = generate_id(prefix);
  if (item.item_type == "tool_call") {
    item.call_id = generate_id("call_");
    if (!ev.identifier.empty()) item.name = strip_tool_call_prefix(ev.identifier);
  }
  return state.items.emplace(ev.output_index, std::move(item)).first->second;
}

// Done events of one item, flushing any bytes still held back so that the deltas add up to the
// finished text. `type` decides which events close it: the type the completing event carries, or
// the item's own type when the stream closes what is still open; the item's shape stays its own.
void finish_item(ResponseStreamState& state, uint32_t index, StreamingOutputItem& item, std::string_view type,
                 std::vector<ResponseEvent>& out, bool arguments_done) {
  item.finished = true;
  if (type == "message") {
    if (!item.pending_text.empty())
      out.push_back(OutputTextDeltaEvent{state.next_sequence(), item.id, index, 0, std::exchange(item.pending_text, {}), {}});
    out.push_back(OutputTextDoneEvent{state.next_sequence(), item.id, index, 0, item.text, {}});
    out.push_back(ContentPartDoneEvent{state.next_sequence(), item.id, index, 0, output_text(item.text)});
  } else if (type == "reasoning") {
    if (!item.pending_text.empty())
      out.push_back(ReasoningDeltaEvent{state.next_sequence(), item.id, index, 0, std::exchange(item.pending_text, {})});
    out.push_back(ReasoningDoneEvent{state.next_sequence(), item.id, index, 0, item.text});
  } else if (type == "tool_call" && arguments_done) {
    if (!item.pending_arguments.empty())
      out.push_back(FunctionCallArgumentsDeltaEvent{state.next_sequence(), item.id, index,
                                                    std::exchange(item.pending_arguments, {})});
    out.push_back(FunctionCallArgumentsDoneEvent{state.next_sequence(), item.id, index, item.arguments});
  }
  out.push_back(OutputItemDoneEvent{state.next_sequence(), index, item.to_completed()});
}

}  // namespace

ResponseOutputItem StreamingOutputItem::to_skeleton() const {
  if (item_type == "tool_call")
    return OutputFunctionCall{"function_call", id, call_id.empty() ? generate_id("call_") : call_id, name, "",
                              std::nullopt, OutputStatus::InProgress};
  if (item_type == "reasoning") return OutputReasoning{"reasoning", id, OutputStatus::InProgress, {}, {}, std::nullopt};
  return OutputMessage{"message", id, OutputStatus::InProgress, "assistant", {}};
}

ResponseOutputItem StreamingOutputItem::to_completed() const {
  if (item_type == "tool_call")
    return OutputFunctionCall{"function_call", id, call_id.empty() ? generate_id("call_") : call_id, name, arguments,
                              std::nullopt, OutputStatus::Completed};
  if (item_type == "reasoning") {
    OutputReasoning r{"reasoning", id, OutputStatus::Completed, {}, {}, std::nullopt};
    if (!text.empty()) r.content.push_back(ReasoningContent{"reasoning_text", text});
    return r;
  }
  OutputMessage m{"message", id, OutputStatus::Completed, "assistant", {}};
  if (!text.empty()) m.content.push_back(output_text(text));
  return m;
}

ResponseStreamState ResponseStreamState::create(std::string response_id, std::string model_id) {
  ResponseStreamState s;
  s.response_id = std::move(response_id);
  s.model_id = std::move(model_id);
  s.created_at = current_timestamp();
  return s;
}

uint64_t ResponseStreamState::next_sequence() {
  const uint64_t n = sequence;
  if (sequence != UINT64_MAX) ++sequence;
  return n;
}

ResponseSnapshot ResponseStreamState::snapshot() const {
  ResponseSnapshot s;
  s.id = response_id;
  s.object = "response";
  // Both times are seconds since 1970, which this clock never reads as negative.
  s.created_at = static_cast<int64_t>(created_at);
  if (completed_at) s.completed_at = static_cast<int64_t>(*completed_at);
  s.status = status;
  s.incomplete_details = incomplete_details;
  s.model = model_id;
  s.output.reserve(items.size());
  for (const auto& [index, item] : items) s.output.push_back(item.finished ? item.to_completed() : item.to_skeleton());
  s.usage = usage;
  return s;
}

void process_state_event_for_streaming(const ipc::ResponseStateEvent& ev, ResponseStreamState& state,
                                       std::vector<ResponseEvent>& out) {
  const uint32_t index = ev.output_index;
  // What each event does follows the type it carries, not the type its item was made with: an
  // item first made by an untyped delta may go on as reasoning.
  const std::string_view type = ev.item_type.empty() ? std::string_view("message") : std::string_view(ev.item_type);
  const std::string_view kind = ev.event_type;
  if (type == "tool_call" && ev.identifier == "arguments") {
    if (kind == "content_delta") {
      StreamingOutputItem& item = item_for(state, ev);
      item.arguments += ev.delta;
      std::string whole = take_whole_chars(item.pending_arguments, ev.delta);
      if (!whole.empty() || ev.delta.empty())
        out.push_back(FunctionCallArgumentsDeltaEvent{state.next_sequence(), item.id, index, std::move(whole)});
    } else if (kind == "item_completed") {
      StreamingOutputItem& item = item_for(state, ev);
      if (ev.value) {
        item.arguments = value_text(*ev.value);
        item.pending_arguments.clear();  // the final arguments replace whatever was held back
      }
      if (!item.pending_arguments.empty())
        out.push_back(FunctionCallArgumentsDeltaEvent{state.next_sequence(), item.id, index,
                                                      std::exchange(item.pending_arguments, {})});
      out.push_back(FunctionCallArgumentsDoneEvent{state.next_sequence(), item.id, index, item.arguments});
    }
    return;
  }
  // Any other kind of event is not about an item's content: it makes no item.
  if (kind != "item_started" && kind != "content_delta" && kind != "item_completed") return;
  StreamingOutputItem& item = item_for(state, ev);
  if (kind == "item_started") {
    out.push_back(OutputItemAddedEvent{state.next_sequence(), index, item.to_skeleton()});
    if (type == "message")
      out.push_back(ContentPartAddedEvent{state.next_sequence(), item.id, index, 0, output_text("")});
    else if (type == "reasoning")
      out.push_back(ContentPartAddedEvent{state.next_sequence(), item.id, index, 0, ReasoningContent{"reasoning_text", ""}});
  } else if (kind == "content_delta") {
    item.text += ev.delta;
    if (type == "message" || type == "reasoning") {
      std::string whole = take_whole_chars(item.pending_text, ev.delta);
      if (whole.empty() && !ev.delta.empty()) return;  // only part of a character so far
      if (type == "message")
        out.push_back(OutputTextDeltaEvent{state.next_sequence(), item.id, index, 0, std::move(whole), {}});
      else
        out.push_back(ReasoningDeltaEvent{state.next_sequence(), item.id, index, 0, std::move(whole)});
    }
  } else {
    if (type == "tool_call") {
      item.name = strip_tool_call_prefix(ev.identifier);
    } else if (ev.value) {
      item.text = value_text(*ev.value);
      item.pending_text.clear();  // the final text replaces whatever was held back
    }
    finish_item(state, index, item, type, out, /*arguments_done=*/false);
  }
}

void emit_stream_fallback_item_done(ResponseStreamState& state, std::vector<ResponseEvent>& out) {
  for (auto& [index, item] : state.items)
    if (!item.finished) finish_item(state, index, item, item.item_type, out, /*arguments_done=*/true);
}

void update_usage_from_delta(const ipc::ResponseDelta& d, ResponseUsage& u) {
  if (d.prompt_token_count) u.input_tokens = std::max(u.input_tokens, *d.prompt_token_count);
  if (d.generation_len) u.output_tokens = std::max(u.output_tokens, *d.generation_len);
  if (d.cached_token_count) u.input_tokens_details = InputTokensDetails{*d.cached_token_count};
  if (d.reasoning_tokens) u.output_tokens_details = OutputTokensDetails{*d.reasoning_tokens};
  // Saturate rather than wrap on absurd counts.
  const uint64_t total = uint64_t{u.input_tokens} + u.output_tokens;
  u.total_tokens = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

std::optional<IncompleteDetails> finish_reason_to_incomplete(const std::optional<std::string>& finish_reason) {
  if (!finish_reason) return std::nullopt;
  std::string r = *finish_reason;
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (r == "length" || r == "max_tokens" || r == "max_output_tokens") return IncompleteDetails{"max_output_tokens"};
  if (r == "content_filter") return IncompleteDetails{"content_filter"};
  return std::nullopt;
}

void process_state_event_for_output(const ipc::ResponseStateEvent& ev, std::map<uint32_t, AggregatedOutputItem>& items) {
  auto [it, created] = items.try_emplace(ev.output_index);
  AggregatedOutputItem& item = it->second;
  if (created) {
    item.item_type = ev.item_type.empty() ? "message" : ev.item_type;
    item.identifier = ev.identifier;
  }
  if (item.item_type == "tool_call" && ev.identifier == "arguments") {
    if (ev.event_type == "content_delta") item.arguments += ev.delta;
    else if (ev.event_type == "item_completed" && ev.value) item.arguments = value_text(*ev.value);
    return;
  }
  if (ev.event_type == "content_delta") {
    item.text += ev.delta;
  } else if (ev.event_type == "item_completed") {
    if (item.item_type == "tool_call") item.identifier = ev.identifier;
    else if (ev.value) item.text = value_text(*ev.value);
  }
}

std::vector<ResponseOutputItem> build_output_items(const std::map<uint32_t, AggregatedOutputItem>& items) {
  std::vector<ResponseOutputItem> out;
  if (items.empty()) {
    out.push_back(OutputMessage{"message", generate_id("msg_"), OutputStatus::Completed, "assistant", {}});
    return out;
  }
  for (const auto& [index, a] : items) {
    StreamingOutputItem s;
    s.item_type = a.item_type;
    s.text = a.text;
    s.arguments = a.arguments;
    if (a.item_type == "tool_call") {
      s.id = generate_id("fc_");
      s.call_id = generate_id("call_");
      s.name = strip_tool_call_prefix(a.identifier);
    } else {
      s.id = generate_id(a.item_type == "reasoning" ? "reasoning_" : "msg_");
    }
    out.push_back(s.to_completed());
  }
  return out;
}

void stream_response_events(std::string response_id, std::string model_id, base::Receiver<ipc::ResponseDelta> deltas,
                            base::Sender<ResponseEvent> events, StreamOptions options) {
  ResponseStreamState state = ResponseStreamState::create(std::move(response_id), std::move(model_id));
  auto send = [&](ResponseEvent ev) { return events.send(std::move(ev), options.send_timeout, options.stop).has_value(); };
  auto send_all = [&](std::vector<ResponseEvent>& list) {
    for (auto& ev : list)
      if (!send(std::move(ev))) return false;
    return true;
  };

  if (!send(ResponseCreatedEvent{state.next_sequence(), state.snapshot()})) return;
  if (!send(ResponseInProgressEvent{state.next_sequence(), state.snapshot()})) return;

  std::optional<std::string> error_text;
  std::optional<std::string> finish_reason;
  ResponseUsage tally;
  std::vector<ResponseEvent> batch;
  for (;;) {
    auto next = deltas.recv(options.idle_timeout, options.stop);
    if (!next) {
      if (next.error() == base::RecvError::Stopped) return;
      // The request must not be reported as complete when the engine never said it was.
      error_text = next.error() == base::RecvError::Timeout ? error::Error(error::Kind::Timeout).display()
                                                             : std::string(kNoFinalDeltaText);
      break;
    }
    ipc::ResponseDelta& d = *next;
    if (d.error) {
      error_text = std::move(d.error);
      break;
    }
    batch.clear();
    for (const auto& ev : d.state_events) process_state_event_for_streaming(ev, state, batch);
    if (!send_all(batch)) return;
    update_usage_from_delta(d, tally);
    if (tally.total_tokens != 0) state.usage = tally;
    if (d.finish_reason) {
      std::string r = *d.finish_reason;
      std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      finish_reason = std::move(r);
    }
    if (d.is_final_delta) break;
  }

  batch.clear();
  emit_stream_fallback_item_done(state, batch);
  if (!send_all(batch)) return;
  if (!error_text) {
    state.completed_at = current_timestamp();
    if (auto details = finish_reason_to_incomplete(finish_reason)) {
      state.incomplete_details = std::move(details);
      state.status = OutputStatus::Incomplete;
      if (!send(ResponseIncompleteEvent{state.next_sequence(), state.snapshot()})) return;
    } else {
      state.status = OutputStatus::Completed;
      if (!send(ResponseCompletedEvent{state.next_sequence(), state.snapshot()})) return;
    }
  } else {
    state.status = OutputStatus::Failed;
    if (!send(ResponseFailedEvent{state.next_sequence(), state.snapshot()})) return;
    if (!send(StreamErrorEvent{state.next_sequence(), StreamErrorDetail{*error_text, "inference_error"}})) return;
  }
  send(Done{});
}

}  // namespace ambrel::client::responses
