/*
 * Writes request bodies for the Chat Completions API and reads its answers, streamed or whole,
 * back into provider-neutral chunks. parse_into does the reading for one JSON object, while
 * StreamState carries the call ids, the refusal flag and a held finish from one event to the next.
 * The finish is held because the token counts may come in a later event; finish_stream releases
 * it, on "[DONE]" or when the caller has reached the end of the stream. The remaining functions
 * join URLs and pick codes and messages out of error bodies.
 */
#include <fmt/core.h>

#include "base/text.hpp"
#include "core/inference/cloud/formats.hpp"
#include "json_util.hpp"
#include "../json_write.hpp"

namespace kivo::inference::chat_completions {

using detail::JsonWriter;
using detail::OJson;

namespace {

std::string image_url(const ImageSource& src) {
  if (auto* u = std::get_if<ImageUrl>(&src)) return u->url;
  const auto& b = std::get<ImageBase64>(src);
  // Inline images travel as a data URL: type "image/png" with data "AAAA" gives
  // "data:image/png;base64,AAAA".
  return "data:" + b.media_type + ";base64," + b.data;
}

// The server checks a message's `name` against ^[^\s<|\\/>]+$ and refuses the whole request
// when it fails ("'Ada Lovelace' does not match ..."): such a name is left out and the author
// goes into the text instead, as the other formats carry it.
bool acceptable_name(std::string_view name) {
  // The pattern's "+" asks for at least one character.
  if (name.empty()) return false;
  // The Unicode white space \s also matches, as UTF-8: U+0085, U+00A0, U+1680, U+2000 to U+200A,
  // U+2028, U+2029, U+202F, U+205F and U+3000.
  constexpr std::string_view kUnicodeSpaces[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                 "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto space : kUnicodeSpaces)
    if (name.find(space) != std::string_view::npos) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Where plain char is signed, bytes from 0x80 up are negative, and the comparison with 0xE2
    // below would not match.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The range from tab to carriage return covers the five ASCII control characters that \s
    // matches, 0x09 to 0x0D.
    if (c == ' ' || (c >= '\t' && c <= '\r') || c == '<' || c == '|' || c == '\\' || c == '/' || c == '>') return false;
    // U+2000 to U+200A are the bytes E2 80 80 to E2 80 8A, so one test of the third byte covers
    // all eleven. Other characters that begin with E2 80, such as the dash U+2014 (E2 80 94),
    // pass.
    if (c == 0xE2 && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x80 && static_cast<unsigned char>(name[i + 2]) <= 0x8A)
      return false;
  }
  return true;
}

void write_message(JsonWriter& w, const Message& m) {
  const auto& blocks = m.content;
  // The first block decides the shape. A message that opens with a tool result becomes one "tool"
  // message per result, because each must name the single call it answers, so one Message can add
  // several entries to "messages".
  if (!blocks.empty() && std::holds_alternative<ToolResultBlock>(blocks.front())) {
    for (const auto& b : blocks) {
      const auto* r = std::get_if<ToolResultBlock>(&b);
      if (!r) continue;
      w.begin_object().key("role").string("tool").key("content").string(r->content).key("tool_call_id").string(r->tool_use_id).end_object();
    }
    return;
  }
  w.begin_object().key("role").string(to_string(m.role));
  const bool named = m.name && acceptable_name(*m.name);
  if (named) w.key("name").string(*m.name);
  // The author of a name the server would refuse leads the first text.
  std::optional<std::string> prefix;
  // For the name "Ada Lovelace" and the text "Hi" the content becomes "[Ada Lovelace]: Hi".
  if (m.name && !named && !m.name->empty()) prefix = fmt::format("[{}]: ", *m.name);
  // Parts: text and images only; an empty text is no part.
  size_t parts = 0;
  const TextBlock* only_text = nullptr;
  for (const auto& b : blocks) {
    if (auto* t = std::get_if<TextBlock>(&b)) {
      if (t->text.empty()) continue;
      ++parts;
      // Stays set only while the sole part seen is a text. A second text or an image clears it,
      // and the content is then written as an array.
      only_text = parts == 1 ? t : nullptr;
    } else if (std::holds_alternative<ImageBlock>(b)) {
      ++parts;
      only_text = nullptr;
    }
  }
  auto text_of = [&](const TextBlock& t) {
    if (!prefix) return t.text;
    std::string out = *prefix + t.text;
    // Cleared on first use, so only the first text written carries the author. This makes text_of
    // stateful: it must be called once per text, in output order.
    prefix.reset();
    return out;
  };
  // A lone text goes out as a plain string and anything richer as an array of parts. With no
  // parts, as in an assistant turn that only calls tools, "content" is left out.
  if (parts == 1 && only_text) {
    w.key("content").string(text_of(*only_text));
  } else if (parts > 0) {
    w.key("content").begin_array();
    for (const auto& b : blocks) {
      if (auto* t = std::get_if<TextBlock>(&b)) {
        if (t->text.empty()) continue;
        w.begin_object().key("type").string("text").key("text").string(text_of(*t)).end_object();
      } else if (auto* i = std::get_if<ImageBlock>(&b)) {
        w.begin_object().key("type").string("image_url").key("image_url").begin_object().key("url").string(image_url(i->source)).end_object().end_object();
      }
    }
    w.end_array();
  }
  if (m.role == Role::Assistant) {
    bool any = false;
    for (const auto& b : blocks) {
      const auto* u = std::get_if<ToolUseBlock>(&b);
      if (!u) continue;
      // Opened at the first call found, so a turn without calls gets no empty "tool_calls" array.
      if (!any) w.key("tool_calls").begin_array();
      any = true;
      w.begin_object().key("id").string(u->id).key("type").string("function");
      // The API wants the arguments as a string that contains JSON, so the input's text is written
      // as a string value and not embedded as an object.
      w.key("function").begin_object().key("name").string(u->name).key("arguments").string(u->input.text).end_object();
      w.end_object();
    }
    if (any) w.end_array();
  }
  w.end_object();
}

// Writes a value only, so the caller must have written the key just before.
void write_choice(JsonWriter& w, const ToolChoice& c) {
  switch (c.kind) {
    case ToolChoice::Kind::Auto: w.string("auto"); break;
    case ToolChoice::Kind::Required: w.string("required"); break;
    case ToolChoice::Kind::None: w.string("none"); break;
    case ToolChoice::Kind::Tool:
      w.begin_object().key("type").string("function").key("function").begin_object().key("name").string(c.name).end_object().end_object();
      break;
  }
}

}  // namespace

std::string build_request(const InferenceRequest& q) {
  JsonWriter w;
  w.begin_object().key("model").string(q.model.name);
  w.key("messages").begin_array();
  // The system prompt is not part of q.messages here; it goes in as the first message, ahead of
  // the conversation.
  if (q.system) w.begin_object().key("role").string("system").key("content").string(*q.system).end_object();
  for (const auto& m : q.messages) write_message(w, m);
  w.end_array();
  // The name of the output limit depends on the model, so it is looked up rather than fixed.
  w.key(max_tokens_parameter(q.model)).uint(q.max_tokens);
  // Optional settings are written only when set, which leaves the server's own defaults in force
  // for the rest.
  if (q.temperature) w.key("temperature").f32(*q.temperature);
  if (q.top_p) w.key("top_p").f32(*q.top_p);
  if (q.frequency_penalty) w.key("frequency_penalty").f64(*q.frequency_penalty);
  if (q.presence_penalty) w.key("presence_penalty").f64(*q.presence_penalty);
  if (q.stop_sequences) {
    w.key("stop").begin_array();
    for (const auto& s : *q.stop_sequences) w.string(s);
    w.end_array();
  }
  if (q.seed) w.key("seed").sint(static_cast<int64_t>(*q.seed));
  if (q.n) w.key("n").sint(*q.n);
  if (q.logit_bias) {
    w.key("logit_bias").begin_object();
    // JSON keys are strings, so the token is formatted as text: token 1234 with bias -5 becomes
    // "1234": -5.
    for (const auto& [token, bias] : *q.logit_bias) w.key(fmt::format("{}", token)).f64(bias);
    w.end_object();
  }
  // The API accepts "top_logprobs" only together with "logprobs" set to true.
  if (q.top_logprobs) w.key("logprobs").boolean(true).key("top_logprobs").sint(*q.top_logprobs);
  if (q.response_format) {
    w.key("response_format").begin_object().key("type").string("json_schema");
    // The schema is already JSON text and is embedded as it stands, so it has to be valid by
    // itself or the whole body is broken.
    w.key("json_schema").begin_object().key("name").string("response").key("schema").raw(q.response_format->text).end_object();
    w.end_object();
  }
  if (q.tools) {
    w.key("tools").begin_array();
    for (const auto& t : *q.tools) {
      w.begin_object().key("type").string("function").key("function").begin_object();
      w.key("name").string(t.name).key("description").string(t.description).key("parameters").raw(t.input_schema.text);
      w.end_object().end_object();
    }
    w.end_array();
  }
  if (q.tool_choice) {
    w.key("tool_choice");
    write_choice(w, *q.tool_choice);
  }
  w.key("stream").boolean(true);
  // Asks for the token counts, which OpenAI sends in an extra event with empty "choices" after the
  // finish. parse_into and parse_stream_event are built around that event.
  w.key("stream_options").begin_object().key("include_usage").boolean(true).end_object();
  w.end_object();
  return w.take();
}

std::string openai_compatible_url(const std::optional<std::string>& base, std::string_view path, std::string_view default_base) {
  std::string b = base ? *base : std::string(default_base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  // Clients of this API take the base URL as given ("…/v1", "…/v1beta/openai", "…/api/paas/v4"):
  // only a bare origin gets the conventional "/v1".
  const size_t scheme = b.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const bool has_path = b.find('/', authority) != std::string::npos;
  return b + (has_path ? "/" : "/v1/") + std::string(path);
}

namespace {

// The reader of one event; `usage_only` tells a usage event with empty "choices" apart.
void parse_into(std::string_view data, ToolIds& tool_ids, std::vector<ChunkItem>& out, bool* usage_only, bool* refused) {
  if (data == "[DONE]") return;
  auto parsed = detail::parse_json(data);
  if (!parsed) {
    // Malformed JSON becomes an error item in the output, so the caller meets it in order with the
    // chunks.
    out.emplace_back(std::unexpected(InferenceError::stream_parse(std::move(parsed.error()))));
    return;
  }
  const OJson& root = *parsed;
  if (const OJson* err = detail::member(root, "error")) {
    auto msg = detail::string_of(detail::member(*err, "message"));
    out.emplace_back(chunk::Error{msg ? std::move(*msg) : "Unknown error"});
    return;
  }
  const OJson* choices = detail::member(root, "choices");
  // An object without a "choices" array yields nothing and is not treated as an error.
  if (!choices || !choices->is_array()) return;
  const OJson* usage = detail::member(root, "usage");
  // Missing counts read as 0. The lambda is called only where usage has been found.
  auto counts = [&](chunk::Finish& f) {
    f.input_tokens = detail::u64_of(detail::member(usage, "prompt_tokens")).value_or(0);
    f.output_tokens = detail::u64_of(detail::member(usage, "completion_tokens")).value_or(0);
  };
  if (choices->empty()) {
    if (usage) {
      chunk::Finish f;
      counts(f);
      out.emplace_back(f);
      // The Finish made here is just a carrier for the counts. The flag tells parse_stream_event
      // to merge them into the real finish instead of taking this one as an ending.
      if (usage_only) *usage_only = true;
    }
    return;
  }
  const OJson& choice = (*choices)[0];
  // A chunk's "delta"; a server that sends the whole answer at once gives it as "message".
  const OJson* delta = detail::member(choice, "delta");
  if (!delta) delta = detail::member(choice, "message");
  if (const std::string* text = detail::string_ptr(detail::member(delta, "content")); text && !text->empty())
    out.emplace_back(chunk::TextDelta{*text});
  // The model's refusal comes in "refusal" instead of "content" (ChatCompletionStreamResponseDelta
  // and ChatCompletionResponseMessage of OpenAI's API reference): shown in its own words.
  if (const std::string* text = detail::string_ptr(detail::member(delta, "refusal")); text && !text->empty()) {
    out.emplace_back(chunk::TextDelta{*text});
    // The flag outlives this event when it points into StreamState, because the finish reason
    // usually arrives in a later one.
    if (refused) *refused = true;
  }
  if (const OJson* calls = detail::member(delta, "tool_calls"); calls && calls->is_array()) {
    // Advances for every entry, with or without an index, because the argument of value_or is
    // always evaluated. Two entries without one get 0 and 1.
    uint64_t position = 0;
    for (const OJson& entry : *calls) {
      // A whole message's calls carry no index: their place in the list is theirs.
      const uint64_t index = detail::u64_of(detail::member(entry, "index")).value_or(position++);
      std::string call_id;
      if (const std::string* id = detail::string_ptr(detail::member(entry, "id")); id && !id->empty()) {
        // Usually only the first delta of a call carries its id, and later ones just the index.
        // After index 1 came with "abc", a delta with index 1 and no id is filed under "abc".
        tool_ids[index] = *id;
        call_id = *id;
      } else if (auto it = tool_ids.find(index); it != tool_ids.end()) {
        call_id = it->second;
      } else {
        // Built from the index alone, so later deltas of the same call arrive at the same id
        // without an entry in tool_ids.
        call_id = fmt::format("call_{}", index);
      }
      const OJson* function = detail::member(entry, "function");
      // Checked after the id was recorded, so an entry that brings only an id still serves the
      // deltas that follow.
      if (!function) continue;
      if (const std::string* name = detail::string_ptr(detail::member(*function, "name")))
        out.emplace_back(chunk::ToolCallStart{call_id, *name, std::nullopt});
      const OJson* args = detail::member(*function, "arguments");
      // Some entries carry the arguments beside "function" rather than inside it.
      if (!args) args = detail::member(entry, "arguments");
      if (!args || args->is_null()) continue;
      // Arguments given as a JSON value instead of a string are turned into compact text, so
      // consumers always receive text to append.
      std::string text = args->is_string() ? args->get<std::string>() : detail::compact(*args);
      if (!text.empty()) out.emplace_back(chunk::ToolCallDelta{std::move(call_id), std::move(text)});
    }
  }
  // Comes last so that text and calls from the same event precede the finish; ResponseEventAdapter
  // ignores whatever follows one. No ToolCallEnd is made here, and the adapter closes open calls
  // at the finish.
  if (const OJson* reason = detail::member(choice, "finish_reason"); reason && reason->is_string()) {
    const auto& r = reason->get_ref<const std::string&>();
    chunk::Finish f;
    f.reason = r == "length"           ? ChunkFinishReason::MaxTokens
               : r == "tool_calls"     ? ChunkFinishReason::ToolCalls
               : r == "content_filter" ? ChunkFinishReason::ContentFilter
                                       : ChunkFinishReason::Stop;
    // Only a plain stop is relabelled. A refusal cut off by the token limit stays MaxTokens.
    if (refused && *refused && f.reason == ChunkFinishReason::Stop) f.reason = ChunkFinishReason::Refusal;
    // "usage" may be present but null on the events before the last.
    if (usage && !usage->is_null()) counts(f);
    out.emplace_back(f);
  }
}

}  // namespace

// Handles an event on its own, with nothing held back: a finish and its later usage event come out
// as two Finish items, and a refusal keeps the server's finish reason. Only the call ids persist,
// in the caller's map.
std::vector<ChunkItem> parse_sse_event_with_tool_ids(std::string_view, std::string_view data, ToolIds& tool_ids) {
  std::vector<ChunkItem> out;
  parse_into(data, tool_ids, out, nullptr, nullptr);
  return out;
}

// Example: an event with finish reason "stop" is held and adds nothing to out. The next one has
// empty "choices", 12 prompt and 5 completion tokens, and one Finish goes out with Stop, 12 and 5.
// "[DONE]" then finds nothing left to release.
void parse_stream_event(std::string_view, std::string_view data, StreamState& state, std::vector<ChunkItem>& out) {
  if (data == "[DONE]") {
    finish_stream(state, out);
    return;
  }
  std::vector<ChunkItem> items;
  bool usage_only = false;
  parse_into(data, state.tool_ids, items, &usage_only, &state.refused);
  for (auto& item : items) {
    // An error object in the stream ({"error": {"message": ...}}): its line names the provider.
    if (item)
      if (auto* e = std::get_if<chunk::Error>(&*item)) e->message = reported_error(state.provider, e->message);
    if (item) {
      if (auto* f = std::get_if<chunk::Finish>(&*item)) {
        if (state.held_finish) {
          if (usage_only) {
            // The usage that belongs to the finish held back: one finish with both.
            state.held_finish->input_tokens = f->input_tokens;
            state.held_finish->output_tokens = f->output_tokens;
            finish_stream(state, out);
            continue;
          }
          // A second real finish, not a usage event: the earlier one is released first, and the
          // new one is held in its place.
          finish_stream(state, out);
        }
        if (usage_only) {
          // Usage without a held finish has nothing to join, so it passes on as a Finish of its
          // own.
          out.push_back(std::move(item));
        } else {
          state.held_finish = *f;
        }
        continue;
      }
    }
    // Any other item after a held finish releases it first, so the output keeps the order of
    // arrival.
    if (state.held_finish) finish_stream(state, out);
    out.push_back(std::move(item));
  }
}

// Calling it again is harmless, as the reset leaves nothing to emit. A stream that ends without
// "[DONE]" needs this call, or its finish is lost.
void finish_stream(StreamState& state, std::vector<ChunkItem>& out) {
  if (state.held_finish) {
    out.emplace_back(*state.held_finish);
    state.held_finish.reset();
  }
}

std::vector<ChunkItem> parse_whole_answer(std::string_view body, StreamState& state) {
  std::vector<ChunkItem> out;
  // A whole answer is read as a single event; parse_into finds its text under "message" instead of
  // "delta".
  parse_stream_event({}, body, state, out);
  finish_stream(state, out);
  return out;
}

std::pair<std::optional<std::string>, std::optional<std::string>> parse_error_code_and_message(std::string_view body) {
  auto parsed = detail::parse_json(body);
  // A body that isn't JSON, such as an HTML error page, gives neither code nor message.
  if (!parsed) return {};
  const OJson& root = *parsed;
  const OJson* err = detail::member(root, "error");
  std::optional<std::string> code = detail::string_of(detail::member(err, "code"));
  if (!code) code = detail::string_of(detail::member(root, "code"));
  std::optional<std::string> message = detail::string_of(detail::member(err, "message"));
  if (!message) message = detail::string_of(detail::member(root, "message"));
  // Last resort for servers whose "error" is itself the message: {"error": "no such model"} gives
  // that text and no code.
  if (!message) message = detail::string_of(err);
  return {std::move(code), std::move(message)};
}

bool has_quota_or_billing_message(std::string_view text) {
  // Lowercased once so the substring tests ignore ASCII case: "Insufficient Credits" matches
  // "credit".
  const std::string lower = base::ascii_lower(text);
  return lower.find("quota") != std::string::npos || lower.find("billing") != std::string::npos || lower.find("credit") != std::string::npos;
}

}  // namespace kivo::inference::chat_completions
