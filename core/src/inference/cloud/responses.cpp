/*
 * Builds request bodies for the Responses format and reads its answers into EventItems, event by
 * event or from one whole body. Events are numbered from the caller's counter through take, not
 * from the server's sequence_number, so one counter must follow an answer from start to end. A
 * stream event lacking a field it needs is dropped, while text that is not JSON becomes a
 * stream_parse error item. parse_whole_answer replays a finished response as the events of a
 * stream, ending with Done as a stream does. The URL helper and two of the error helpers hand
 * straight on to chat_completions.
 */
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/inference/cloud/formats.hpp"
#include "json_util.hpp"
#include "../json_write.hpp"

namespace kivo::inference::responses {

using detail::JsonWriter;
namespace ev = ambrel::client::responses;
using Json = nlohmann::json;

// Each message is split in two. Text and images collect in parts, the content of one message item;
// tool calls and results collect in items, which stand beside the messages in "input". Both are
// written once all blocks are read, in an order that depends on the role. System-role messages are
// not skipped here, and q.system goes out apart from them as "instructions".
std::string build_request(const InferenceRequest& q) {
  JsonWriter w;
  w.begin_object().key("model").string(q.model.name);
  w.key("input").begin_array();
  for (const auto& m : q.messages) {
    // The server reads an assistant message's content as output content and refuses input types
    // there ("Invalid value: 'input_text'. Supported values are: 'output_text' and 'refusal'."):
    // the assistant's earlier words go back as output_text, and it has no images to send back.
    const bool assistant = m.role == Role::Assistant;
    // Stays false when no text or image was written, and then no message item is sent. A turn made
    // only of tool results thus gives its function_call_output items and no empty message beside
    // them.
    bool any_part = false;
    JsonWriter parts;
    parts.begin_array();
    JsonWriter items;  // calls and results, as items of their own
    for (const auto& b : m.content) {
      if (auto* t = std::get_if<TextBlock>(&b)) {
        if (t->text.empty()) continue;  // an empty text part is refused
        if (assistant) parts.begin_object().key("type").string("output_text").key("text").string(t->text).key("annotations").begin_array().end_array().end_object();
        else parts.begin_object().key("type").string("input_text").key("text").string(t->text).end_object();
        any_part = true;
      } else if (auto* i = std::get_if<ImageBlock>(&b)) {
        // Skipped without touching any_part, so an assistant message that holds only images sends
        // no message item.
        if (assistant) continue;
        std::string url;
        if (auto* u = std::get_if<ImageUrl>(&i->source)) url = u->url;
        else {
          const auto& b64 = std::get<ImageBase64>(i->source);
          // This format takes an inline image as a data URL in the same field as a plain link:
          // media type "image/png" and data "AAAA" give "data:image/png;base64,AAAA".
          url = "data:" + b64.media_type + ";base64," + b64.data;
        }
        parts.begin_object().key("type").string("input_image").key("image_url").string(url).end_object();
        any_part = true;
      } else if (auto* u = std::get_if<ToolUseBlock>(&b)) {
        items.begin_object().key("type").string("function_call").key("call_id").string(u->id).key("name").string(u->name);
        // The arguments travel as a string that contains JSON, so they are written quoted and
        // escaped, unlike a tool's parameters below, which go in raw as an object.
        items.key("arguments").string(u->input.text).end_object();
      } else if (auto* r = std::get_if<ToolResultBlock>(&b)) {
        // r->is_error is not written, so the model learns that a tool failed only from the content
        // itself.
        items.begin_object().key("type").string("function_call_output").key("call_id").string(r->tool_use_id).key("output").string(r->content).end_object();
      }
    }
    parts.end_array();
    // What the assistant said comes before the calls it made; results come before the words of
    // the turn that answers them.
    if (!assistant && !items.text().empty()) w.raw(items.text());
    if (any_part) w.begin_object().key("type").string("message").key("role").string(to_string(m.role)).key("content").raw(parts.text()).end_object();
    // items was never wrapped in an array, so its objects become elements of "input" itself and
    // not a list nested inside it.
    if (assistant && !items.text().empty()) w.raw(items.text());
  }
  w.end_array();
  w.key("stream").boolean(true);
  if (q.system) w.key("instructions").string(*q.system);
  w.key("max_output_tokens").uint(q.max_tokens);
  if (q.temperature) w.key("temperature").f64(static_cast<double>(*q.temperature));
  if (q.top_p) w.key("top_p").f64(static_cast<double>(*q.top_p));
  if (q.reasoning_effort) w.key("reasoning").begin_object().key("effort").string(*q.reasoning_effort).end_object();
  if (q.tools) {
    w.key("tools").begin_array();
    for (const auto& t : *q.tools)
      w.begin_object().key("type").string("function").key("name").string(t.name).key("description").string(t.description).key("parameters").raw(t.input_schema.text).end_object();
    w.end_array();
  }
  if (q.tool_choice) {
    w.key("tool_choice");
    // The three general choices are bare strings; only naming one tool takes an object.
    switch (q.tool_choice->kind) {
      case ToolChoice::Kind::Auto: w.string("auto"); break;
      case ToolChoice::Kind::Required: w.string("required"); break;
      case ToolChoice::Kind::None: w.string("none"); break;
      case ToolChoice::Kind::Tool: w.begin_object().key("type").string("function").key("name").string(q.tool_choice->name).end_object(); break;
    }
  }
  w.end_object();
  return w.take();
}

std::string openai_compatible_url(const std::optional<std::string>& base, std::string_view path, std::string_view default_base) {
  return chat_completions::openai_compatible_url(base, path, default_base);
}

std::pair<std::optional<std::string>, std::optional<std::string>> parse_error_code_and_message(std::string_view body) {
  return chat_completions::parse_error_code_and_message(body);
}

bool has_quota_or_billing_message(std::string_view text) { return chat_completions::has_quota_or_billing_message(text); }

namespace {

std::optional<uint32_t> parse_u32_field(const Json& p, std::string_view name) {
  auto v = detail::u64_of(detail::member(p, name));
  // A value too large is refused rather than cut down: 4294967296 cast to 32 bits would become 0
  // and point at the first output item.
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<std::string> parse_string_field(const Json& p, std::string_view name) { return detail::string_of(detail::member(p, name)); }

// Hands out the current number and moves the counter on: at 5 it returns 5 and leaves 6. At the
// top of the range the counter stays put instead of wrapping to 0, so the numbers never run
// backwards.
uint64_t take(uint64_t& counter) {
  const uint64_t n = counter;
  if (counter != UINT64_MAX) ++counter;
  return n;
}

}  // namespace

// Gives at most one item per event; an unknown type gives none. Done carries no number and leaves
// the counter alone.
std::vector<EventItem> parse_sse_event(std::string_view event, std::string_view data, uint64_t& sequence) {
  std::vector<EventItem> out;
  if (data.empty()) return out;
  // The end marker is not JSON, so it has to be caught before the parse.
  if (data == "[DONE]") {
    out.emplace_back(ev::Done{});
    return out;
  }
  auto parsed = detail::parse_json<Json>(data);
  if (!parsed) {
    out.emplace_back(std::unexpected(InferenceError::stream_parse(std::move(parsed.error()))));
    return out;
  }
  const Json& p = *parsed;
  std::string type;
  // The data's own type wins. The event name serves when that is missing, empty or not a string.
  if (const std::string* t = detail::string_ptr(detail::member(p, "type")); t && !t->empty()) type = *t;
  else type = std::string(event);

  // The response usually sits under "response"; data without that member is read as the response
  // itself.
  auto snapshot = [&]() -> base::Result<ev::ResponseSnapshot> {
    if (const Json* r = detail::member(p, "response")) return ev::read_snapshot(*r);
    return ev::read_snapshot(p);
  };
  // A number is taken only once the snapshot has been read, so a failed read leaves no gap. The
  // flag decides only whether the failure is logged: losing a terminal event means losing the
  // response's outcome, which is worth a trace.
  auto snapshot_event = [&]<class E>(bool terminal) {
    auto s = snapshot();
    if (!s) {
      if (terminal)
        base::log::warn("kivo::inference::cloud::responses", "Failed to parse terminal response snapshot event_type={} error={} payload={}", type,
                        s.error().message, detail::compact(p));
      return;
    }
    out.emplace_back(E{take(sequence), std::move(*s)});
  };
  auto item_event = [&]<class E>() {
    auto idx = parse_u32_field(p, "output_index");
    const Json* item = detail::member(p, "item");
    // Everything is checked before take is called, so a dropped item uses up no number.
    if (!idx || !item) return;
    auto it = ev::read_output_item(*item);
    if (!it) return;
    out.emplace_back(E{take(sequence), *idx, std::move(*it)});
  };
  auto content_part = [&]<class E>(auto read) {
    // Unlike the other helpers, this one needs its number before reading, because the number goes
    // into the data that is read. A part that cannot be read still uses it up: at 7, a failed read
    // gives nothing and the next event gets 8.
    const uint64_t n = take(sequence);
    // Setting a key on a JSON array, string or number throws, so only objects go further.
    if (!p.is_object()) return;
    Json copy = p;
    // Overwrites the server's number in the copy, so the reader sees the caller's: a part sent
    // with 40 while the counter is at 7 is read as 7.
    copy["sequence_number"] = n;
    auto e = read(copy);
    if (!e) return;
    out.emplace_back(std::move(*e));
  };

  // The event type appears in no parameter and cannot be deduced, so each call names it. True
  // marks the three types that end a response.
  if (type == "response.created") snapshot_event.template operator()<ev::ResponseCreatedEvent>(false);
  else if (type == "response.in_progress") snapshot_event.template operator()<ev::ResponseInProgressEvent>(false);
  else if (type == "response.completed") snapshot_event.template operator()<ev::ResponseCompletedEvent>(true);
  else if (type == "response.failed") snapshot_event.template operator()<ev::ResponseFailedEvent>(true);
  else if (type == "response.incomplete") snapshot_event.template operator()<ev::ResponseIncompleteEvent>(true);
  else if (type == "response.output_item.added") item_event.template operator()<ev::OutputItemAddedEvent>();
  else if (type == "response.output_item.done") item_event.template operator()<ev::OutputItemDoneEvent>();
  else if (type == "response.content_part.added") content_part.template operator()<ev::ContentPartAddedEvent>(ev::read_content_part_added);
  else if (type == "response.content_part.done") content_part.template operator()<ev::ContentPartDoneEvent>(ev::read_content_part_done);
  else if (type == "response.output_text.delta" || type == "response.output_text.done" || type == "response.reasoning.delta" ||
           type == "response.reasoning.done") {
    const bool done = type.ends_with(".done");
    auto oi = parse_u32_field(p, "output_index");
    auto ci = parse_u32_field(p, "content_index");
    auto id = parse_string_field(p, "item_id");
    // A done event carries the full text under "text", a delta only its new piece under "delta".
    auto text = parse_string_field(p, done ? "text" : "delta");
    // An empty text still counts as present; only a missing or mistyped field drops the event, and
    // that happens before a number is taken.
    if (!oi || !ci || !id || !text) return out;
    const uint64_t n = take(sequence);
    if (type == "response.output_text.delta") out.emplace_back(ev::OutputTextDeltaEvent{n, std::move(*id), *oi, *ci, std::move(*text), {}});
    else if (type == "response.output_text.done") out.emplace_back(ev::OutputTextDoneEvent{n, std::move(*id), *oi, *ci, std::move(*text), {}});
    else if (type == "response.reasoning.delta") out.emplace_back(ev::ReasoningDeltaEvent{n, std::move(*id), *oi, *ci, std::move(*text)});
    else out.emplace_back(ev::ReasoningDoneEvent{n, std::move(*id), *oi, *ci, std::move(*text)});
  } else if (type == "response.refusal.delta" || type == "response.refusal.done") {
    // The refusal that stands in a message's place (ResponseRefusalDeltaEvent and
    // ResponseRefusalDoneEvent of OpenAI's Responses streaming reference).
    const bool done = type.ends_with(".done");
    auto oi = parse_u32_field(p, "output_index");
    auto ci = parse_u32_field(p, "content_index");
    auto id = parse_string_field(p, "item_id");
    // Placed like output text, by item, output and content index, but the finished text is under
    // "refusal".
    auto text = parse_string_field(p, done ? "refusal" : "delta");
    if (!oi || !ci || !id || !text) return out;
    const uint64_t n = take(sequence);
    if (done) out.emplace_back(ev::RefusalDoneEvent{n, std::move(*id), *oi, *ci, std::move(*text)});
    else out.emplace_back(ev::RefusalDeltaEvent{n, std::move(*id), *oi, *ci, std::move(*text)});
  } else if (type == "response.function_call_arguments.delta" || type == "response.function_call_arguments.done") {
    const bool done = type.ends_with(".done");
    // A function call has no content parts, so there is no content_index to ask for; its finished
    // text is under "arguments".
    auto oi = parse_u32_field(p, "output_index");
    auto id = parse_string_field(p, "item_id");
    auto text = parse_string_field(p, done ? "arguments" : "delta");
    if (!oi || !id || !text) return out;
    const uint64_t n = take(sequence);
    if (done) out.emplace_back(ev::FunctionCallArgumentsDoneEvent{n, std::move(*id), *oi, std::move(*text)});
    else out.emplace_back(ev::FunctionCallArgumentsDeltaEvent{n, std::move(*id), *oi, std::move(*text)});
  } else if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_summary_text.done") {
    const bool done = type.ends_with(".done");
    auto oi = parse_u32_field(p, "output_index");
    // Summary parts are counted by an index of their own, which takes the place of content_index.
    auto si = parse_u32_field(p, "summary_index");
    auto id = parse_string_field(p, "item_id");
    auto text = parse_string_field(p, done ? "text" : "delta");
    if (!oi || !si || !id || !text) return out;
    const uint64_t n = take(sequence);
    if (done) out.emplace_back(ev::ReasoningSummaryTextDoneEvent{n, std::move(*id), *oi, *si, std::move(*text)});
    else out.emplace_back(ev::ReasoningSummaryTextDeltaEvent{n, std::move(*id), *oi, *si, std::move(*text)});
  } else if (type == "error") {
    // The details may sit in a nested "error" or at the top level, and the nested ones win.
    // {"type": "error", "message": "busy"} gives message "busy" and type "error"; "stream_error"
    // is left for data with no type string in either place.
    const Json* err = detail::member(p, "error");
    std::optional<std::string> message = detail::string_of(detail::member(err, "message"));
    if (!message) message = parse_string_field(p, "message");
    std::optional<std::string> etype = detail::string_of(detail::member(err, "type"));
    if (!etype) etype = parse_string_field(p, "type");
    out.emplace_back(ev::StreamErrorEvent{take(sequence), ev::StreamErrorDetail{message.value_or("Unknown error"), etype.value_or("stream_error")}});
  } else if (type == "done") {
    out.emplace_back(ev::Done{});
  }
  return out;
}

std::optional<std::string> failed_response_message(std::string_view data) {
  auto parsed = detail::parse_json<Json>(data);
  if (!parsed) return std::nullopt;
  const Json* response = detail::member(*parsed, "response");
  // The error is looked for inside "response" when there is one, and otherwise at the top level.
  const Json* err = detail::member(response ? *response : *parsed, "error");
  // A message of nothing but white space is passed over for the code: message " " with code
  // "server_error" gives "server_error".
  if (auto message = detail::string_of(detail::member(err, "message")); message && !base::trim_unicode(*message).empty()) return message;
  return detail::string_of(detail::member(err, "code"));
}

// Replays the body in stream order: created, then for each item added, its text deltas and done,
// then one event for the final status, and Done last. A body that cannot be read as JSON or as a
// response gives a single error item, with no Done after it.
std::vector<EventItem> parse_whole_answer(std::string_view body, uint64_t& sequence) {
  std::vector<EventItem> out;
  auto parsed = detail::parse_json<Json>(body);
  if (!parsed) {
    out.emplace_back(std::unexpected(InferenceError::stream_parse(std::move(parsed.error()))));
    return out;
  }
  const Json& p = *parsed;
  // A response that went well may carry "error": null, so the tests below ask for an object and
  // not merely for the member.
  const Json* err = detail::member(p, "error");
  auto error_event = [&](const Json& e) {
    std::optional<std::string> message = detail::string_of(detail::member(e, "message"));
    std::optional<std::string> code = detail::string_of(detail::member(e, "code"));
    // The code is the more exact name for the error; the type stands in when there is none.
    if (!code) code = detail::string_of(detail::member(e, "type"));
    out.emplace_back(ev::StreamErrorEvent{take(sequence), ev::StreamErrorDetail{message.value_or("Unknown error"), code.value_or("response_error")}});
  };
  // An error object alone: the request failed before a response was made.
  if (err && err->is_object() && !detail::member(p, "output")) {
    error_event(*err);
    // Done follows even here, so the answer ends the way a full one does.
    out.emplace_back(ev::Done{});
    return out;
  }
  auto s = ev::read_snapshot(p);
  if (!s) {
    out.emplace_back(std::unexpected(InferenceError::stream_parse("the answer is not a response: " + s.error().message)));
    return out;
  }
  // A copy, made to look like a response that has just begun: in progress and with no output. The
  // full snapshot in s is kept for the items and the final event.
  ev::ResponseSnapshot started = *s;
  started.status = ev::OutputStatus::InProgress;
  started.output.clear();
  out.emplace_back(ev::ResponseCreatedEvent{take(sequence), started});
  for (size_t i = 0; i < s->output.size(); ++i) {
    const auto index = static_cast<uint32_t>(i);
    const ev::ResponseOutputItem& item = s->output[i];
    // The added event already holds the finished item, so a function call's arguments arrive
    // inside it; only messages get deltas as well.
    out.emplace_back(ev::OutputItemAddedEvent{take(sequence), index, item});
    if (const auto* message = std::get_if<ev::OutputMessage>(&item)) {
      for (size_t c = 0; c < message->content.size(); ++c) {
        const auto& part = message->content[c];
        const auto content_index = static_cast<uint32_t>(c);
        // Any part that is not a refusal goes out as output text, whole, in a single delta.
        if (part.type == "refusal") out.emplace_back(ev::RefusalDeltaEvent{take(sequence), message->id, index, content_index, part.text});
        else out.emplace_back(ev::OutputTextDeltaEvent{take(sequence), message->id, index, content_index, part.text, {}});
      }
    }
    out.emplace_back(ev::OutputItemDoneEvent{take(sequence), index, item});
  }
  switch (s->status) {
    case ev::OutputStatus::Failed:
      out.emplace_back(ev::ResponseFailedEvent{take(sequence), *s});
      // A failed response that explains itself gives two events: with the counter at 9, the
      // failure is number 9 and the error's message and code follow as number 10.
      if (err && err->is_object()) error_event(*err);
      break;
    case ev::OutputStatus::Incomplete: out.emplace_back(ev::ResponseIncompleteEvent{take(sequence), *s}); break;
    // A whole answer is over, whatever it says of itself.
    default: out.emplace_back(ev::ResponseCompletedEvent{take(sequence), *s}); break;
  }
  out.emplace_back(ev::Done{});
  return out;
}

}  // namespace kivo::inference::responses
