/*
 * Turns an InferenceRequest into a Messages request body, and turns the answer back into
 * ChunkItems, either event by event or from one whole body. The events of a stream must pass
 * through parse_sse_event in arrival order with the same StreamState: message_start leaves the
 * input token count there for the finish, and content_block_start leaves the tool id that the
 * later events of that block look up by index. parse_whole_answer needs no state, since one body
 * holds everything. Both readers share finish_reason_of and error_of, and text that is not JSON
 * becomes a stream_parse error item.
 */
#include <fmt/core.h>

#include <algorithm>

#include "base/text.hpp"
#include "core/inference/cloud/formats.hpp"
#include "json_util.hpp"
#include "../json_write.hpp"

namespace kivo::inference::messages {

using detail::JsonWriter;
using detail::OJson;

// System-role messages are skipped in the loop, so the system prompt comes from q.system alone.
// Optional settings are left out when unset, which leaves the choice to the server; max_tokens and
// stream are written every time.
std::string build_request(const InferenceRequest& q) {
  JsonWriter w;
  w.begin_object().key("model").string(q.model.name);
  w.key("messages").begin_array();
  for (const auto& m : q.messages) {
    if (m.role == Role::System) continue;
    // "text content blocks must be non-empty": an empty text is no block, and a message left with
    // no block at all is not sent.
    const bool has_block = std::any_of(m.content.begin(), m.content.end(), [](const ContentBlock& b) {
      // Any block that is not text counts, so a message holding only an image or a tool result is
      // kept. Texts "" and "" drop the message, "" and "hi" keep it.
      const auto* t = std::get_if<TextBlock>(&b);
      return !t || !t->text.empty();
    });
    if (!has_block) continue;
    w.begin_object().key("role").string(m.role == Role::User ? "user" : "assistant");
    w.key("content").begin_array();
    bool first_text = true;
    for (const auto& b : m.content) {
      if (auto* t = std::get_if<TextBlock>(&b)) {
        if (t->text.empty()) continue;
        w.begin_object().key("type").string("text").key("text");
        // The speaker's name goes in front of the first non-empty text only. With name "ann" and
        // texts "", "hi", "bye", the blocks sent are "[ann]: hi" and "bye".
        if (first_text && m.name) w.string(fmt::format("[{}]: {}", *m.name, t->text));
        else w.string(t->text);
        first_text = false;
        w.end_object();
      } else if (auto* i = std::get_if<ImageBlock>(&b)) {
        w.begin_object().key("type").string("image").key("source").begin_object();
        // A source that is not base64 is taken to be a URL. std::get throws on any other
        // alternative, so a new kind of source needs a branch of its own here.
        if (auto* b64 = std::get_if<ImageBase64>(&i->source)) w.key("type").string("base64").key("media_type").string(b64->media_type).key("data").string(b64->data);
        else w.key("type").string("url").key("url").string(std::get<ImageUrl>(i->source).url);
        w.end_object().end_object();
      } else if (auto* u = std::get_if<ToolUseBlock>(&b)) {
        // The input goes in raw because this format wants a JSON object here, not a quoted string.
        // input.text must therefore already be one valid JSON value, or the whole body stops being
        // JSON.
        w.begin_object().key("type").string("tool_use").key("id").string(u->id).key("name").string(u->name).key("input").raw(u->input.text).end_object();
      } else if (auto* r = std::get_if<ToolResultBlock>(&b)) {
        w.begin_object().key("type").string("tool_result").key("tool_use_id").string(r->tool_use_id).key("content").string(r->content);
        if (r->is_error) w.key("is_error").boolean(true);
        w.end_object();
      }
    }
    w.end_array().end_object();
  }
  w.end_array();
  if (q.system) w.key("system").string(*q.system);
  w.key("max_tokens").uint(q.max_tokens);
  if (q.temperature) w.key("temperature").f32(*q.temperature);
  if (q.top_p) w.key("top_p").f32(*q.top_p);
  if (q.top_k) w.key("top_k").sint(*q.top_k);
  if (q.stop_sequences) {
    w.key("stop_sequences").begin_array();
    for (const auto& s : *q.stop_sequences) w.string(s);
    w.end_array();
  }
  if (q.tools) {
    w.key("tools").begin_array();
    for (const auto& t : *q.tools) w.begin_object().key("name").string(t.name).key("description").string(t.description).key("input_schema").raw(t.input_schema.text).end_object();
    w.end_array();
  }
  if (q.tool_choice) {
    w.key("tool_choice").begin_object();
    switch (q.tool_choice->kind) {
      case ToolChoice::Kind::Auto: w.key("type").string("auto"); break;
      // This format's word for "must call some tool" is "any", where the Responses format says
      // "required".
      case ToolChoice::Kind::Required: w.key("type").string("any"); break;
      case ToolChoice::Kind::None: w.key("type").string("none"); break;
      case ToolChoice::Kind::Tool: w.key("type").string("tool").key("name").string(q.tool_choice->name); break;
    }
    w.end_object();
  }
  w.key("stream").boolean(true);
  w.end_object();
  return w.take();
}

namespace {

// A message's stop_reason as the end of the answer.
ChunkFinishReason finish_reason_of(const std::string* r) {
  // Null stands for a stop_reason that is missing, null or not a string. It counts as a normal
  // stop, and so does any value not listed here, such as "end_turn" or "stop_sequence".
  if (!r) return ChunkFinishReason::Stop;
  if (*r == "max_tokens") return ChunkFinishReason::MaxTokens;
  if (*r == "tool_use") return ChunkFinishReason::ToolCalls;
  if (*r == "content_filter") return ChunkFinishReason::ContentFilter;
  if (*r == "refusal") return ChunkFinishReason::Refusal;
  if (*r == "model_context_window_exceeded") return ChunkFinishReason::ContextWindow;
  return ChunkFinishReason::Stop;
}

// The error event's object ({"type": "error", "error": {"type": "overloaded_error", "message":
// "Overloaded"}}, Messages streaming reference), its line naming the provider.
std::optional<chunk::Error> error_of(const OJson& d, std::string_view provider) {
  // Any "error" value other than null counts as an error, even one that is not an object:
  // {"error": "busy"} has no message to look up and gives "Unknown error".
  const OJson* err = detail::member(d, "error");
  if (!err || err->is_null()) return std::nullopt;
  auto msg = detail::string_of(detail::member(err, "message"));
  return chunk::Error{reported_error(provider, msg ? *msg : std::string("Unknown error"))};
}

}  // namespace

// Gives at most one item per event. An empty result is no failure: it means the event has nothing
// to pass on, as with a ping or the start of a text block.
std::vector<ChunkItem> parse_sse_event(std::string_view event, std::string_view data, StreamState& state) {
  std::vector<ChunkItem> out;
  // Neither of these is JSON, so they have to leave before the parse or they would come out as
  // stream_parse errors.
  if (data.empty() || data == "[DONE]") return out;
  auto parsed = detail::parse_json(data);
  if (!parsed) {
    out.emplace_back(std::unexpected(InferenceError::stream_parse(std::move(parsed.error()))));
    return out;
  }
  const OJson& d = *parsed;
  // The event name decides here, before the data's type is read, and an event so named gives an
  // error even when its data holds no error object.
  if (event == "error") {
    out.emplace_back(error_of(d, state.provider).value_or(chunk::Error{reported_error(state.provider, "Unknown error")}));
    return out;
  }
  std::string type;
  if (const std::string* t = detail::string_ptr(detail::member(d, "type"))) type = *t;
  else type = std::string(event);
  // A missing or unusable index counts as 0, so the start, deltas and stop of a lone tool call
  // still find each other when a server sends no index.
  auto index = [&] { return detail::u64_of(detail::member(d, "index")).value_or(0); };

  if (type == "message_start") {
    // The prompt's size arrives here, not with the finish.
    state.input_tokens = detail::u64_of(detail::member(detail::member(detail::member(d, "message"), "usage"), "input_tokens")).value_or(0);
  } else if (type == "content_block_start") {
    const OJson* block = detail::member(d, "content_block");
    const std::string* kind = detail::string_ptr(detail::member(block, "type"));
    // Only tool calls are announced by a start. Text needs none, as its deltas speak for
    // themselves.
    if (!kind || *kind != "tool_use") return out;
    const std::string* id = detail::string_ptr(detail::member(block, "id"));
    const std::string* name = detail::string_ptr(detail::member(block, "name"));
    if (!id || !name) return out;
    // Assignment rather than insertion: if an index comes round again, the newer call's id
    // replaces the older one.
    state.tool_ids[index()] = *id;
    out.emplace_back(chunk::ToolCallStart{*id, *name, std::nullopt});
  } else if (type == "content_block_delta") {
    const OJson* delta = detail::member(d, "delta");
    const std::string* kind = detail::string_ptr(detail::member(delta, "type"));
    if (!kind) return out;
    if (*kind == "text_delta") {
      if (const std::string* text = detail::string_ptr(detail::member(delta, "text"))) out.emplace_back(chunk::TextDelta{*text});
    } else if (*kind == "input_json_delta") {
      if (const std::string* part = detail::string_ptr(detail::member(delta, "partial_json"))) {
        const uint64_t i = index();
        auto it = state.tool_ids.find(i);
        // A part whose start was never recorded still goes out, under a made-up id: index 3 gives
        // "tool_3".
        out.emplace_back(chunk::ToolCallDelta{it != state.tool_ids.end() ? it->second : fmt::format("tool_{}", i), *part});
      }
    }
  } else if (type == "content_block_stop") {
    auto it = state.tool_ids.find(index());
    // Text blocks stop too, but they left no id in the map, so no tool call end is sent for them.
    if (it == state.tool_ids.end()) return out;
    out.emplace_back(chunk::ToolCallEnd{std::move(it->second)});
    // Erased only after the id has been moved out, since erasing invalidates the iterator. With
    // the entry gone, a second stop for the same index ends nothing.
    state.tool_ids.erase(it);
  } else if (type == "message_delta") {
    // The finish is made from this event because it carries the stop reason and the output count;
    // message_stop then adds nothing.
    const ChunkFinishReason reason = finish_reason_of(detail::string_ptr(detail::member(detail::member(d, "delta"), "stop_reason")));
    const OJson* usage = detail::member(d, "usage");
    chunk::Finish f;
    // A later count of input tokens in the delta (some servers send one) wins over message_start's.
    f.input_tokens = detail::u64_of(detail::member(usage, "input_tokens")).value_or(state.input_tokens);
    f.output_tokens = detail::u64_of(detail::member(usage, "output_tokens")).value_or(0);
    f.reason = reason;
    out.emplace_back(f);
  }
  return out;
}

// Gives the kinds of chunk a stream would: one delta per text, then start, one delta and end per
// tool call, and a Finish last. A body that is not JSON or carries an error gives that error as
// its only item.
std::vector<ChunkItem> parse_whole_answer(std::string_view body, std::string_view provider) {
  std::vector<ChunkItem> out;
  auto parsed = detail::parse_json(body);
  if (!parsed) {
    out.emplace_back(std::unexpected(InferenceError::stream_parse(std::move(parsed.error()))));
    return out;
  }
  const OJson& d = *parsed;
  if (auto e = error_of(d, provider)) {
    out.emplace_back(std::move(*e));
    return out;
  }
  // The Message object: its content blocks in order, then its stop reason and usage.
  if (const OJson* content = detail::member(d, "content"); content && content->is_array()) {
    for (const OJson& block : *content) {
      const std::string* kind = detail::string_ptr(detail::member(block, "type"));
      if (!kind) continue;
      if (*kind == "text") {
        if (const std::string* text = detail::string_ptr(detail::member(block, "text")); text && !text->empty()) out.emplace_back(chunk::TextDelta{*text});
      } else if (*kind == "tool_use") {
        const std::string* id = detail::string_ptr(detail::member(block, "id"));
        const std::string* name = detail::string_ptr(detail::member(block, "name"));
        // A call lacking its id or name is dropped whole, so no delta or end goes out without a
        // start.
        if (!id || !name) continue;
        const OJson* input = detail::member(block, "input");
        out.emplace_back(chunk::ToolCallStart{*id, *name, std::nullopt});
        // The parsed input is written back as text in its own key order, without spaces: {"b": 1,
        // "a": 2} becomes {"b":1,"a":2}. A missing input becomes "{}", so the arguments still read
        // as an object.
        out.emplace_back(chunk::ToolCallDelta{*id, input ? detail::compact(*input) : std::string("{}")});
        out.emplace_back(chunk::ToolCallEnd{*id});
      }
    }
  }
  const OJson* usage = detail::member(d, "usage");
  chunk::Finish f;
  f.reason = finish_reason_of(detail::string_ptr(detail::member(d, "stop_reason")));
  f.input_tokens = detail::u64_of(detail::member(usage, "input_tokens")).value_or(0);
  f.output_tokens = detail::u64_of(detail::member(usage, "output_tokens")).value_or(0);
  out.emplace_back(f);
  return out;
}

std::optional<std::string> parse_error_message(std::string_view body) {
  auto parsed = detail::parse_json(body);
  if (!parsed) return std::nullopt;
  const OJson& root = *parsed;
  const OJson* err = detail::member(root, "error");
  // The places are tried from the most specific to the least: error.message, a top-level message,
  // then error itself if it is a string. {"error": "busy"} passes the first two and gives "busy".
  if (auto m = detail::string_of(detail::member(err, "message"))) return m;
  if (auto m = detail::string_of(detail::member(root, "message"))) return m;
  return detail::string_of(err);
}

bool has_billing_or_quota_message(std::string_view text) {
  // Lowering the text first lets "Billing" and "QUOTA" match; the words are found anywhere in it.
  const std::string lower = base::ascii_lower(text);
  return lower.find("billing") != std::string::npos || lower.find("quota") != std::string::npos;
}

}  // namespace kivo::inference::messages
