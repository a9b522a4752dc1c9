#include <fmt/core.h>

#include <charconv>
#include <map>

#include "base/ids.hpp"
#include "base/text.hpp"
#include "core/inference/cloud/formats.hpp"
#include "json_util.hpp"
#include "../json_write.hpp"

namespace kivo::inference::generate_content {

using detail::JsonWriter;
using detail::OJson;

namespace {

// Removes a member the way an insertion-ordered map's swap-remove does: the last member takes the
// removed one's place.
void swap_remove(OJson& obj, std::string_view key) {
  auto& items = obj.get_ref<OJson::object_t&>();
  for (size_t i = 0; i < items.size(); ++i) {
    auto it = items.begin() + static_cast<std::ptrdiff_t>(i);
    if (it->first != key) continue;
    OJson rebuilt = OJson::object();
    auto& out = rebuilt.get_ref<OJson::object_t&>();
    const size_t last = items.size() - 1;
    for (size_t k = 0; k < items.size(); ++k) {
      if (k == last && k != i) break;
      auto src = items.begin() + static_cast<std::ptrdiff_t>(k == i ? last : k);
      if (k == i && i == last) break;
      out.emplace(src->first, std::move(src->second));
    }
    obj = std::move(rebuilt);
    return;
  }
}

void strip(OJson* node) {
  while (node && node->is_object()) {
    if (node->contains("additionalProperties")) swap_remove(*node, "additionalProperties");
    if (auto it = node->find("properties"); it != node->end() && it->is_object()) {
      for (auto& [name, schema] : it->items()) strip(&schema);
    }
    auto items = node->find("items");
    node = items == node->end() ? nullptr : &*items;
  }
}

}  // namespace

std::string strip_unsupported_schema_fields(std::string_view schema_json) {
  auto parsed = detail::parse_json(schema_json);
  if (!parsed) return std::string(schema_json);
  strip(&*parsed);
  return detail::compact(*parsed);
}

namespace {

// One turn of "contents": its role and its parts, each compact JSON.
struct Turn {
  std::string role;
  std::vector<std::string> parts;
};

// Whether the call's id is the API's own (FunctionCall.id, kept in the call's metadata as "id"):
// such an id goes back with the call and with its response (FunctionResponse.id), which the API
// matches to it; an id made here is never sent.
bool given_id(const ToolUseBlock& u) {
  if (!u.provider_metadata) return false;
  auto meta = detail::parse_json(u.provider_metadata->text);
  if (!meta) return false;
  const std::string* id = detail::string_ptr(detail::member(*meta, "id"));
  return id && *id == u.id;
}

struct CallOf {
  std::string name;
  bool given_id = false;
};

std::string part_json(const ContentBlock& b, const std::string* author, const std::map<std::string, CallOf, std::less<>>& calls) {
  JsonWriter w;
  w.begin_object();
  if (auto* t = std::get_if<TextBlock>(&b)) {
    w.key("text").string(author ? fmt::format("[{}]: {}", *author, t->text) : t->text);
  } else if (auto* i = std::get_if<ImageBlock>(&b)) {
    if (auto* b64 = std::get_if<ImageBase64>(&i->source)) w.key("inlineData").begin_object().key("mimeType").string(b64->media_type).key("data").string(b64->data).end_object();
    else w.key("fileData").begin_object().key("mimeType").string("image/jpeg").key("fileUri").string(std::get<ImageUrl>(i->source).url).end_object();
  } else if (auto* u = std::get_if<ToolUseBlock>(&b)) {
    w.key("functionCall").begin_object();
    if (given_id(*u)) w.key("id").string(u->id);
    w.key("name").string(u->name).key("args").raw(u->input.text).end_object();
    if (u->provider_metadata) {
      auto meta = detail::parse_json(u->provider_metadata->text);
      if (meta) {
        if (const std::string* sig = detail::string_ptr(detail::member(*meta, "thoughtSignature"))) w.key("thoughtSignature").string(*sig);
      }
    }
  } else if (auto* r = std::get_if<ToolResultBlock>(&b)) {
    // The response carries the name of the call it answers.
    auto call = calls.find(r->tool_use_id);
    w.key("functionResponse").begin_object();
    if (call != calls.end() && call->second.given_id) w.key("id").string(r->tool_use_id);
    w.key("name").string(call != calls.end() ? call->second.name : std::string("function"));
    w.key("response").begin_object().key("result").string(r->content).end_object().end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace

std::string build_request(const InferenceRequest& q) {
  std::map<std::string, CallOf, std::less<>> call_names;
  for (const auto& m : q.messages)
    for (const auto& b : m.content)
      if (auto* u = std::get_if<ToolUseBlock>(&b)) call_names.emplace(u->id, CallOf{u->name, given_id(*u)});
  // A model turn may hold text and function calls together, and must: a function call turn has
  // to follow a user or function-response turn, so a call stored apart from the words before it
  // joins their turn. Consecutive messages of one role become one turn the same way (all the
  // responses to one turn's calls go back together). Empty text parts are refused and left out.
  std::vector<Turn> turns;
  for (const auto& m : q.messages) {
    if (m.role == Role::System) continue;
    const std::string role = m.role == Role::User ? "user" : "model";
    std::vector<std::string> parts;
    bool first_text = true;
    for (const auto& b : m.content) {
      const auto* t = std::get_if<TextBlock>(&b);
      if (t && t->text.empty()) continue;
      const std::string* author = t && first_text && m.name ? &*m.name : nullptr;
      if (t) first_text = false;
      parts.push_back(part_json(b, author, call_names));
    }
    if (parts.empty()) continue;
    if (!turns.empty() && turns.back().role == role) {
      for (auto& p : parts) turns.back().parts.push_back(std::move(p));
    } else {
      turns.push_back({role, std::move(parts)});
    }
  }
  JsonWriter w;
  w.begin_object().key("contents").begin_array();
  for (const auto& t : turns) {
    w.begin_object().key("role").string(t.role).key("parts").begin_array();
    for (const auto& p : t.parts) w.raw(p);
    w.end_array().end_object();
  }
  w.end_array();
  if (q.system) w.key("systemInstruction").begin_object().key("role").string("user").key("parts").begin_array().begin_object().key("text").string(*q.system).end_object().end_array().end_object();
  if (q.tools) {
    w.key("tools").begin_array().begin_object().key("functionDeclarations").begin_array();
    for (const auto& t : *q.tools)
      w.begin_object().key("name").string(t.name).key("description").string(t.description).key("parameters").raw(strip_unsupported_schema_fields(t.input_schema.text)).end_object();
    w.end_array().end_object().end_array();
  }
  if (q.tool_choice) {
    w.key("toolConfig").begin_object().key("functionCallingConfig").begin_object().key("mode");
    switch (q.tool_choice->kind) {
      case ToolChoice::Kind::Auto: w.string("AUTO"); break;
      case ToolChoice::Kind::Required: w.string("ANY"); break;
      case ToolChoice::Kind::None: w.string("NONE"); break;
      case ToolChoice::Kind::Tool: w.string("ANY").key("allowedFunctionNames").begin_array().string(q.tool_choice->name).end_array(); break;
    }
    w.end_object().end_object();
  }
  w.key("generationConfig").begin_object().key("maxOutputTokens").uint(q.max_tokens);
  if (q.temperature) w.key("temperature").f32(*q.temperature);
  if (q.top_p) w.key("topP").f32(*q.top_p);
  if (q.top_k) w.key("topK").sint(*q.top_k);
  if (q.stop_sequences) {
    w.key("stopSequences").begin_array();
    for (const auto& s : *q.stop_sequences) w.string(s);
    w.end_array();
  }
  w.end_object();
  w.end_object();
  return w.take();
}

namespace {

// The reasons of the API's FinishReason: a plain end, the output limit, the stops of the safety
// filter (safety, blocked or prohibited terms, personal data, image safety), and every other
// reason (RECITATION and IMAGE_RECITATION, a stop for repeating a source, not a safety filter;
// OTHER, MALFORMED_FUNCTION_CALL, UNEXPECTED_TOOL_CALL, TOO_MANY_TOOL_CALLS, LANGUAGE, and any the
// API adds later): an early end under its own name, never a complete answer.
void set_finish_reason(chunk::Finish& f, std::string_view reason) {
  if (reason == "STOP" || reason == "FINISH_REASON_UNSPECIFIED") {
    f.reason = ChunkFinishReason::Stop;
  } else if (reason == "MAX_TOKENS") {
    f.reason = ChunkFinishReason::MaxTokens;
  } else if (reason == "SAFETY" || reason == "BLOCKLIST" || reason == "PROHIBITED_CONTENT" || reason == "SPII" || reason == "IMAGE_SAFETY" ||
             reason == "IMAGE_PROHIBITED_CONTENT") {
    f.reason = ChunkFinishReason::ContentFilter;
  } else if (reason == "RECITATION" || reason == "IMAGE_RECITATION") {
    f.reason = ChunkFinishReason::Other;
    f.provider_reason = "recitation";
  } else {
    f.reason = ChunkFinishReason::Other;
    f.provider_reason = base::ascii_lower(reason);
  }
}

}  // namespace

namespace {

// The blockReason of a refused prompt in words ("PROHIBITED_CONTENT": "prohibited content").
std::string block_reason_words(std::string_view reason) {
  std::string out = base::ascii_lower(reason);
  for (char& c : out)
    if (c == '_') c = ' ';
  return out;
}

// One GenerateContentResponse: a streamed event's data, or one of a whole answer.
void read_response(const OJson& d, StreamState& state, std::vector<ChunkItem>& out) {
  if (const OJson* err = detail::member(d, "error")) {
    auto msg = detail::string_of(detail::member(*err, "message"));
    out.emplace_back(chunk::Error{reported_error(state.provider, msg ? *msg : std::string("Unknown error"))});
    return;
  }
  const OJson* usage = detail::member(d, "usageMetadata");
  auto finish = [&](std::string_view reason) {
    chunk::Finish f;
    f.input_tokens = detail::u64_of(detail::member(usage, "promptTokenCount")).value_or(0);
    f.output_tokens = detail::u64_of(detail::member(usage, "candidatesTokenCount")).value_or(0);
    set_finish_reason(f, reason);
    out.emplace_back(std::move(f));
  };
  const OJson* candidates = detail::member(d, "candidates");
  if (!candidates || !candidates->is_array() || candidates->empty()) {
    // A refused prompt has no candidate at all, only the reason it was blocked: no answer began,
    // so none was stopped.
    if (const std::string* reason = detail::string_ptr(detail::member(detail::member(d, "promptFeedback"), "blockReason")))
      out.emplace_back(chunk::Error{fmt::format("{} refused the prompt: {}", state.provider, block_reason_words(*reason))});
    return;
  }
  const OJson& cand = (*candidates)[0];
  // The last chunk often carries only the finish reason: no content, or content without parts
  // (after a function call, at a safety stop, at the token limit). Its reason still ends the
  // turn, with the calls read before it.
  static const OJson kNoParts = OJson::array();
  const OJson* parts = detail::member(detail::member(cand, "content"), "parts");
  if (!parts || !parts->is_array()) parts = &kNoParts;
  const uint64_t first = state.parts_seen;
  state.parts_seen += parts->size();
  for (size_t i = 0; i < parts->size(); ++i) {
    const OJson& part = (*parts)[i];
    if (const std::string* text = detail::string_ptr(detail::member(part, "text")); text && !text->empty()) out.emplace_back(chunk::TextDelta{*text});
    const OJson* call = detail::member(part, "functionCall");
    const std::string* name = detail::string_ptr(detail::member(call, "name"));
    if (!name) continue;
    const OJson* args = detail::member(*call, "args");
    const std::string args_text = args ? detail::compact(*args) : "{}";
    const std::string* sig = detail::string_ptr(detail::member(part, "thoughtSignature"));
    if (!sig) sig = detail::string_ptr(detail::member(*call, "thoughtSignature"));
    const std::string* given = detail::string_ptr(detail::member(*call, "id"));
    if (given && given->empty()) given = nullptr;
    std::optional<JsonValue> metadata;
    OJson meta = OJson::object();
    if (sig) meta["thoughtSignature"] = *sig;
    if (given) meta["id"] = *given;
    if (!meta.empty()) metadata = JsonValue::from(meta);
    // Calls come without an id from most models: one is made from a random mark of this stream
    // and the part's position in it, so ids repeat neither within the stream nor across the turns
    // of a conversation, where results are matched to their calls by id.
    std::string id;
    if (given) {
      id = *given;
    } else {
      if (state.call_mark.empty()) state.call_mark = base::to_hex(base::random_bytes(8));
      id = fmt::format("fc_{}_{}_{}", *name, state.call_mark, first + i);
    }
    out.emplace_back(chunk::ToolCallStart{id, *name, std::move(metadata)});
    out.emplace_back(chunk::ToolCallDelta{id, args_text});
    out.emplace_back(chunk::ToolCallEnd{std::move(id)});
  }
  if (const std::string* reason = detail::string_ptr(detail::member(cand, "finishReason"))) finish(*reason);
}

}  // namespace

std::vector<ChunkItem> parse_sse_event(std::string_view, std::string_view data, StreamState& state) {
  std::vector<ChunkItem> out;
  if (data.empty()) return out;
  auto parsed = detail::parse_json(data);
  if (!parsed) {
    out.emplace_back(std::unexpected(InferenceError::stream_parse(std::move(parsed.error()))));
    return out;
  }
  read_response(*parsed, state, out);
  return out;
}

std::vector<ChunkItem> parse_whole_answer(std::string_view body, StreamState& state) {
  std::vector<ChunkItem> out;
  auto parsed = detail::parse_json(body);
  if (!parsed) {
    out.emplace_back(std::unexpected(InferenceError::stream_parse(std::move(parsed.error()))));
    return out;
  }
  if (!parsed->is_array()) {
    read_response(*parsed, state, out);
    return out;
  }
  for (const OJson& response : *parsed) read_response(response, state, out);
  return out;
}

namespace {

// A google.protobuf.Duration in JSON: decimal seconds followed by "s" ("43s", "0.5s").
std::optional<uint64_t> duration_ms(std::string_view text) {
  if (text.size() < 2 || text.back() != 's') return std::nullopt;
  text.remove_suffix(1);
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || !(seconds >= 0) || seconds > 1e9) return std::nullopt;
  return static_cast<uint64_t>(seconds * 1000.0 + 0.5);
}

}  // namespace

Exhaustion read_exhaustion(std::string_view body) {
  Exhaustion out;
  auto parsed = detail::parse_json(body);
  if (!parsed) return out;
  const OJson* details = detail::member(detail::member(*parsed, "error"), "details");
  if (!details || !details->is_array()) return out;
  for (const OJson& d : *details) {
    const std::string* type = detail::string_ptr(detail::member(d, "@type"));
    if (!type) continue;
    if (type->ends_with("google.rpc.RetryInfo")) {
      if (const std::string* delay = detail::string_ptr(detail::member(d, "retryDelay"))) out.retry_after_ms = duration_ms(*delay);
    } else if (type->ends_with("google.rpc.QuotaFailure")) {
      const OJson* violations = detail::member(d, "violations");
      if (!violations || !violations->is_array()) continue;
      for (const OJson& v : *violations) {
        const std::string* id = detail::string_ptr(detail::member(v, "quotaId"));
        const std::string* value = detail::string_ptr(detail::member(v, "quotaValue"));
        if ((id && id->find("PerDay") != std::string::npos) || (value && *value == "0")) out.quota = true;
      }
    }
  }
  return out;
}

}  // namespace kivo::inference::generate_content
