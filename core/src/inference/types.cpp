/*
 * Turns JSON text into inference requests, content blocks and tool choices, and gives names to the
 * related enums. Each public read function passes a node reader to read_text(), which hands back
 * either the value or the error as a string. Plain records go through StructReader, while objects
 * chosen by a "type" member go through read_tag() and then read_fields(). Readers nest, from
 * request to message to block to image source, and the first error ends the whole read. Field and
 * variant names are matched by position, so the name lists and the switches over their indices
 * must change together.
 */
#include "core/inference/types.hpp"

#include <fmt/core.h>

#include <array>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/text.hpp"

namespace kivo::inference {

namespace json = base::json;
using json::Node;
using json::ReadError;
using json::ReadResult;

// These are not the spellings that read_model() accepts: kFormats has "chat_completions" where
// this gives "ChatCompletions", so the result cannot be fed back as an api_format.
std::string_view to_string(ApiFormat format) {
  switch (format) {
    case ApiFormat::Responses: return "Responses";
    case ApiFormat::ChatCompletions: return "ChatCompletions";
    case ApiFormat::Messages: return "Messages";
    case ApiFormat::GenerateContent: return "GenerateContent";
  }
  // Reached just for a value outside the enumerators, for example one made by a cast.
  return "";
}

std::string_view to_string(Role role) {
  switch (role) {
    case Role::User: return "user";
    case Role::Assistant: return "assistant";
    case Role::System: return "system";
  }
  return "";
}

// The message has no name and holds a single text block, even when the text is empty.
Message Message::user(std::string text) { return Message{Role::User, std::nullopt, {TextBlock{std::move(text)}}}; }

InferenceRequest InferenceRequest::make(ModelId model, std::vector<Message> messages) {
  InferenceRequest r;
  r.model = std::move(model);
  r.messages = std::move(messages);
  return r;
}

// The with_ functions are &&-qualified: they move the whole request out, so they chain on a
// temporary, as in make(...).with_tools(...), and a named request needs std::move and is left
// moved-from.
InferenceRequest InferenceRequest::with_tools(std::vector<Tool> v) && {
  tools = std::move(v);
  return std::move(*this);
}
InferenceRequest InferenceRequest::with_logit_bias(std::map<int32_t, double> v) && {
  logit_bias = std::move(v);
  return std::move(*this);
}
InferenceRequest InferenceRequest::with_tool_choice(ToolChoice v) && {
  tool_choice = std::move(v);
  return std::move(*this);
}
InferenceRequest InferenceRequest::with_stop_sequences(std::vector<std::string> v) && {
  stop_sequences = std::move(v);
  return std::move(*this);
}
InferenceRequest InferenceRequest::with_response_format(JsonValue v) && {
  response_format = std::move(v);
  return std::move(*this);
}

namespace {

using Fail = std::unexpected<ReadError>;

JsonValue any_value(const Node& n) { return JsonValue::from(json::to_value(n)); }

// Assigns the result of a read to `out`, or passes its error on.
template <class T, class R>
ReadResult<void> assign(T& out, R&& r) {
  if (!r) return Fail(r.error());
  // On an error `out` keeps what it had. On success the value is moved out of `r` even when the
  // caller passed an lvalue, so `r` must not be used afterwards.
  out = std::move(*r);
  return {};
}

template <class F>
auto optional(const Node& n, F&& read) {
  return json::read_optional(n, std::forward<F>(read));
}

// ---- Internally tagged enums: {"type": tag, fields...} with the tag anywhere among the members.

struct Tagged {
  // Index into the tag list given to read_tag(), which callers switch on or cast to an enum.
  size_t tag = 0;
  // These point into the node that was read, so a Tagged must not outlive that node.
  std::vector<const json::Member*> rest;  // the other members, in order
};

ReadResult<Tagged> read_tag(const Node& n, std::string_view enum_name, std::span<const std::string_view> tags,
                            std::string_view unknown_suffix) {
  if (n.kind != json::Kind::Object) return Fail(json::invalid_type(n, fmt::format("internally tagged enum {}", enum_name)));
  Tagged t;
  bool have = false;
  for (const json::Member& m : n.members) {
    if (m.key != "type") {
      // Fields may come before the tag, when the variant is still unknown, so they are set aside
      // here and read by read_fields(). For {"text":"hi","type":"text"}, "text" is held first and
      // the tag found second.
      t.rest.push_back(&m);
      continue;
    }
    // A second `type` is refused even if it repeats the same value; otherwise the later one would
    // silently decide the variant.
    if (have) return Fail(json::custom_error("duplicate field `type`", m.key_end));
    const Node& v = m.value;
    if (v.kind != json::Kind::String) return Fail(json::invalid_type(v, "variant identifier"));
    bool found = false;
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == v.text) {
        t.tag = i;
        found = true;
      }
    }
    // The offending word is put in the message and the position is the end of the value, whereas a
    // missing tag is reported at the end of the whole object.
    if (!found) return Fail(json::custom_error(fmt::format("unknown variant `{}`, {}", v.text, unknown_suffix), v.end));
    have = true;
  }
  if (!have) return Fail(json::custom_error("missing field `type`", n.end));
  return t;
}

// Walks the held members: fn(field index, value) for the variant's fields, duplicates refused,
// others dropped; then the first missing required field is reported.
template <class F>
ReadResult<void> read_fields(const Node& n, const Tagged& t, std::span<const std::string_view> fields,
                             std::span<const bool> required, F&& fn) {
  // `fields` and `required` are parallel and must have the same length, since both are indexed by
  // i. A member that matches no field never reaches fn, so unknown members are accepted and
  // dropped.
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member* m : t.rest) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] != m->key) continue;
      // Checked before fn runs, so a repeated field cannot overwrite the first.
      // {"type":"tool_use","id":"a","id":"b"} stores "a", then fails with "duplicate field `id`".
      if (seen[i]) return Fail(json::custom_error(fmt::format("duplicate field `{}`", m->key), m->key_end));
      seen[i] = true;
      if (auto r = fn(i, m->value); !r) return r;
    }
  }
  // Missing fields are looked for in declared order, after all values have been read. A
  // tool_result holding just is_error is reported as missing `tool_use_id`, and a bad value is
  // reported ahead of a missing field.
  for (size_t i = 0; i < fields.size(); ++i)
    if (required[i] && !seen[i]) return Fail(json::custom_error(fmt::format("missing field `{}`", fields[i]), n.end));
  return {};
}

// read_image_source() takes index 0 as base64 and anything else as url, so the order counts.
constexpr std::array<std::string_view, 2> kImageTags = {"base64", "url"};

ReadResult<ImageSource> read_image_source(const Node& n) {
  auto t = read_tag(n, "ImageSource", kImageTags, "expected `base64` or `url`");
  if (!t) return Fail(t.error());
  if (t->tag == 0) {
    ImageBase64 b;
    static constexpr std::array<std::string_view, 2> f = {"media_type", "data"};
    static constexpr std::array<bool, 2> req = {true, true};
    auto r = read_fields(n, *t, f, req, [&](size_t i, const Node& v) -> ReadResult<void> {
      // Index 0 is media_type and index 1 is data, following the order in f.
      return assign(i == 0 ? b.media_type : b.data, json::read_string(v));
    });
    if (!r) return Fail(r.error());
    return ImageSource(std::move(b));
  }
  ImageUrl u;
  static constexpr std::array<std::string_view, 1> f = {"url"};
  static constexpr std::array<bool, 1> req = {true};
  auto r = read_fields(n, *t, f, req, [&](size_t, const Node& v) { return assign(u.url, json::read_string(v)); });
  if (!r) return Fail(r.error());
  return ImageSource(std::move(u));
}

// The positions are the case numbers in read_block(), with tool_result at 3 handled by its default
// branch.
constexpr std::array<std::string_view, 4> kBlockTags = {"text", "image", "tool_use", "tool_result"};

ReadResult<ContentBlock> read_block(const Node& n) {
  auto t = read_tag(n, "ContentBlock", kBlockTags, "expected one of `text`, `image`, `tool_use`, `tool_result`");
  if (!t) return Fail(t.error());
  switch (t->tag) {
    case 0: {
      TextBlock b;
      static constexpr std::array<std::string_view, 1> f = {"text"};
      static constexpr std::array<bool, 1> req = {true};
      auto r = read_fields(n, *t, f, req, [&](size_t, const Node& v) { return assign(b.text, json::read_string(v)); });
      if (!r) return Fail(r.error());
      return ContentBlock(std::move(b));
    }
    case 1: {
      // Kept optional so that no image source has to exist before one has been read.
      std::optional<ImageSource> src;
      static constexpr std::array<std::string_view, 1> f = {"source"};
      static constexpr std::array<bool, 1> req = {true};
      auto r = read_fields(n, *t, f, req, [&](size_t, const Node& v) { return assign(src, read_image_source(v)); });
      if (!r) return Fail(r.error());
      // Dereferencing is valid because `source` is required: read_fields() would have failed had
      // the lambda not filled src.
      return ContentBlock(ImageBlock{std::move(*src)});
    }
    case 2: {
      ToolUseBlock b;
      static constexpr std::array<std::string_view, 4> f = {"id", "name", "input", "provider_metadata"};
      static constexpr std::array<bool, 4> req = {true, true, true, false};
      auto r = read_fields(n, *t, f, req, [&](size_t i, const Node& v) -> ReadResult<void> {
        switch (i) {
          case 0: return assign(b.id, json::read_string(v));
          case 1: return assign(b.name, json::read_string(v));
          // An explicit null is stored as a JSON value and satisfies the required check, because
          // seen is set by the key and not by the value.
          case 2: b.input = any_value(v); return {};
          default:
            // A null is treated like an absent field, so provider_metadata stays unset and does
            // not hold a JSON null.
            if (!v.is_null()) b.provider_metadata = any_value(v);
            return {};
        }
      });
      if (!r) return Fail(r.error());
      return ContentBlock(std::move(b));
    }
    default: {
      ToolResultBlock b;
      static constexpr std::array<std::string_view, 3> f = {"tool_use_id", "content", "is_error"};
      static constexpr std::array<bool, 3> req = {true, true, false};
      auto r = read_fields(n, *t, f, req, [&](size_t i, const Node& v) -> ReadResult<void> {
        switch (i) {
          case 0: return assign(b.tool_use_id, json::read_string(v));
          case 1: return assign(b.content, json::read_string(v));
          // When is_error is left out, this never runs and the block keeps its initial value.
          default: return assign(b.is_error, json::read_bool(v));
        }
      });
      if (!r) return Fail(r.error());
      return ContentBlock(std::move(b));
    }
  }
}

// The first three positions are cast straight to ToolChoice::Kind, so they must follow the order
// of its enumerators; "none", for example, becomes the enumerator with value 2.
constexpr std::array<std::string_view, 4> kChoiceTags = {"auto", "required", "none", "tool"};

ReadResult<ToolChoice> read_choice(const Node& n) {
  auto t = read_tag(n, "ToolChoice", kChoiceTags, "expected one of `auto`, `required`, `none`, `tool`");
  if (!t) return Fail(t.error());
  // These choices carry no fields, and their other members are not looked at:
  // {"type":"auto","name":"x"} is read as plain auto with an empty name.
  if (t->tag < 3) return ToolChoice{static_cast<ToolChoice::Kind>(t->tag), {}};
  ToolChoice c{ToolChoice::Kind::Tool, {}};
  static constexpr std::array<std::string_view, 1> f = {"name"};
  static constexpr std::array<bool, 1> req = {true};
  auto r = read_fields(n, *t, f, req, [&](size_t, const Node& v) { return assign(c.name, json::read_string(v)); });
  if (!r) return Fail(r.error());
  return c;
}

// ---- Records

constexpr std::array<std::string_view, 3> kRoles = {"user", "assistant", "system"};
// The index found here is cast to ApiFormat, so the order must match the enumerators. kRoles has
// the same tie to Role.
constexpr std::array<std::string_view, 4> kFormats = {"responses", "chat_completions", "messages", "generate_content"};


ReadResult<ModelId> read_model(const Node& n) {
  ModelId m;
  // The position of a name in this list is the index passed to the callback and to require().
  json::StructReader r(n, "ModelId", {"api_format", "name", "endpoint", "auth_provider", "request_config"});
  auto ok = r.read([&](size_t i, const Node& v) -> ReadResult<void> {
    switch (i) {
      case 0: {
        auto f = json::read_variant(v, kFormats);
        if (!f) return Fail(f.error());
        m.api_format = static_cast<ApiFormat>(*f);
        return {};
      }
      case 1: return assign(m.name, json::read_string(v));
      case 2: return assign(m.endpoint, optional(v, json::read_string));
      case 3: return assign(m.auth_provider, optional(v, json::read_string));
      default:
        // Null clears the config, so code that tests request_config for presence, as config_of()
        // does, sees none.
        if (v.is_null()) m.request_config.reset();
        else m.request_config = any_value(v);
        return {};
    }
  });
  if (!ok) return Fail(ok.error());
  // Asks for api_format and name; the other three fields may be absent. It has to follow read(),
  // which is what meets the fields.
  if (auto req = r.require({0, 1}); !req) return Fail(req.error());
  return m;
}

ReadResult<std::vector<ContentBlock>> read_blocks(const Node& n) {
  std::vector<ContentBlock> out;
  auto ok = json::read_seq(n, [&](size_t, const Node& v) -> ReadResult<void> {
    auto b = read_block(v);
    if (!b) return Fail(b.error());
    // Blocks keep the order of the array. An empty array gives an empty list, and a bad block
    // fails the message without returning the blocks before it.
    out.push_back(std::move(*b));
    return {};
  });
  if (!ok) return Fail(ok.error());
  return out;
}

ReadResult<Message> read_message(const Node& n) {
  Message m;
  json::StructReader r(n, "Message", {"role", "name", "content"});
  auto ok = r.read([&](size_t i, const Node& v) -> ReadResult<void> {
    switch (i) {
      case 0: {
        auto role = json::read_variant(v, kRoles);
        if (!role) return Fail(role.error());
        m.role = static_cast<Role>(*role);
        return {};
      }
      case 1: return assign(m.name, optional(v, json::read_string));
      default: return assign(m.content, read_blocks(v));
    }
  });
  if (!ok) return Fail(ok.error());
  // Asks for role and content, while name at index 1 may be left out.
  if (auto req = r.require({0, 2}); !req) return Fail(req.error());
  return m;
}

ReadResult<Tool> read_tool(const Node& n) {
  Tool t;
  json::StructReader r(n, "Tool", {"name", "description", "input_schema"});
  auto ok = r.read([&](size_t i, const Node& v) -> ReadResult<void> {
    switch (i) {
      case 0: return assign(t.name, json::read_string(v));
      case 1: return assign(t.description, json::read_string(v));
      // The schema is kept as it came, without a check of its shape.
      default: t.input_schema = any_value(v); return {};
    }
  });
  if (!ok) return Fail(ok.error());
  // Unlike the other records, a tool must give every listed field, its description included.
  if (auto req = r.require_all(); !req) return Fail(req.error());
  return t;
}

// Reads each element with read_one and stops at the first error, so callers get either the full
// list in order or no list.
template <class T, class F>
ReadResult<std::vector<T>> read_list(const Node& n, F&& read_one) {
  std::vector<T> out;
  auto ok = json::read_seq(n, [&](size_t, const Node& v) -> ReadResult<void> {
    auto x = read_one(v);
    if (!x) return Fail(x.error());
    out.push_back(std::move(*x));
    return {};
  });
  if (!ok) return Fail(ok.error());
  return out;
}

// A map key holding a signed 32-bit token id, as "50256" or "-1".
ReadResult<int32_t> read_token_key(const json::Member& m) {
  const std::string& k = m.key;
  // Tested before parsing because keys such as "true" or "[1]" are valid JSON but not numbers. An
  // empty key, " 5" and "+5" end here too.
  if (k.empty() || !(k[0] == '-' || (k[0] >= '0' && k[0] <= '9')))
    return Fail(json::custom_error("invalid value: expected key to be a number in quotes", m.key_end));
  // The key's text is read as a JSON number.
  auto doc = json::parse(k);
  // Text left over after the number is refused, so a key like "12 34" does not pass as 12.
  if (!doc || doc->trailing) return Fail(json::custom_error("invalid number", m.key_end));
  const Node& v = doc->root;
  if (v.kind == json::Kind::PosInt) {
    // The bound is compared in uint64_t, before narrowing: "2147483647" passes, while "2147483648"
    // is refused and cannot wrap to a negative id.
    if (v.uint > static_cast<uint64_t>(INT32_MAX)) return Fail(json::custom_error(fmt::format("invalid value: integer `{}`, expected i32", v.uint), m.key_end));
    return static_cast<int32_t>(v.uint);
  }
  if (v.kind == json::Kind::NegInt) {
    // The lowest accepted key is "-2147483648"; one less is refused before the cast.
    if (v.sint < INT32_MIN) return Fail(json::custom_error(fmt::format("invalid value: integer `{}`, expected i32", v.sint), m.key_end));
    return static_cast<int32_t>(v.sint);
  }
  // The first-character test has left nothing but numbers, so what arrives here is a
  // floating-point one such as "1.5".
  return Fail(json::custom_error(fmt::format("invalid type: floating point `{}`, expected i32", base::format_float(v.number)), m.key_end));
}

ReadResult<std::map<int32_t, double>> read_logit_bias(const Node& n) {
  if (n.kind != json::Kind::Object) return Fail(json::invalid_type(n, "a map"));
  std::map<int32_t, double> out;
  for (const json::Member& m : n.members) {
    auto key = read_token_key(m);
    if (!key) return Fail(key.error());
    auto v = json::read_f64(m.value);
    if (!v) return Fail(v.error());
    // Assignment lets a later entry for the same token id replace an earlier one, where
    // read_fields() would report a duplicate.
    out[*key] = *v;
  }
  return out;
}

ReadResult<InferenceRequest> read_request_node(const Node& n) {
  InferenceRequest q;
  // The callback below switches on positions in this list, from 0 for model to 24 for
  // top_logprobs, which the default branch takes. A name inserted in the middle shifts every case
  // after it.
  json::StructReader r(n, "InferenceRequest",
                       {"model", "messages", "system", "max_tokens", "temperature", "top_p", "top_k", "min_p",
                        "frequency_penalty", "presence_penalty", "repetition_penalty", "repetition_context_size",
                        "stop_sequences", "logit_bias", "seed", "n", "best_of", "final_candidates", "tools",
                        "tool_choice", "response_format", "reasoning", "reasoning_effort", "task_name",
                        "top_logprobs"});
  auto ok = r.read([&](size_t i, const Node& v) -> ReadResult<void> {
    switch (i) {
      case 0: return assign(q.model, read_model(v));
      case 1: return assign(q.messages, read_list<Message>(v, read_message));
      case 2: return assign(q.system, optional(v, json::read_string));
      // Read directly and not through optional(), unlike the sampling settings below; when it is
      // left out, max_tokens keeps its initial value.
      case 3: return assign(q.max_tokens, json::read_u32(v));
      case 4: return assign(q.temperature, optional(v, json::read_f32));
      case 5: return assign(q.top_p, optional(v, json::read_f32));
      case 6: return assign(q.top_k, optional(v, json::read_i32));
      case 7: return assign(q.min_p, optional(v, json::read_f64));
      case 8: return assign(q.frequency_penalty, optional(v, json::read_f64));
      case 9: return assign(q.presence_penalty, optional(v, json::read_f64));
      case 10: return assign(q.repetition_penalty, optional(v, json::read_f64));
      case 11: return assign(q.repetition_context_size, optional(v, json::read_i32));
      case 12:
        // The lambda binds the element reader, since the function given to optional() receives
        // just the node.
        return assign(q.stop_sequences, optional(v, [](const Node& x) { return read_list<std::string>(x, json::read_string); }));
      case 13: return assign(q.logit_bias, optional(v, read_logit_bias));
      case 14: return assign(q.seed, optional(v, json::read_u64));
      case 15: return assign(q.n, optional(v, json::read_i32));
      case 16: return assign(q.best_of, optional(v, json::read_i32));
      case 17: return assign(q.final_candidates, optional(v, json::read_i32));
      case 18: return assign(q.tools, optional(v, [](const Node& x) { return read_list<Tool>(x, read_tool); }));
      case 19: return assign(q.tool_choice, optional(v, read_choice));
      case 20:
        // Handled by hand because any_value() would turn a null into a present value.
        if (v.is_null()) q.response_format.reset();
        else q.response_format = any_value(v);
        return {};
      case 21: return assign(q.reasoning, optional(v, json::read_bool));
      case 22: return assign(q.reasoning_effort, optional(v, json::read_string));
      case 23: return assign(q.task_name, optional(v, json::read_string));
      default: return assign(q.top_logprobs, optional(v, json::read_i32));
    }
  });
  if (!ok) return Fail(ok.error());
  // Asks for model and messages alone; an empty messages array still counts as given.
  if (auto req = r.require({0, 1}); !req) return Fail(req.error());
  return q;
}

// The boundary between the internal ReadError and the plain string that public callers receive.
template <class T, class F>
std::expected<T, std::string> read_text(std::string_view text, F&& read) {
  auto v = json::read_text(text, std::forward<F>(read));
  if (!v) return std::unexpected(v.error().to_string());
  return std::move(*v);
}

}  // namespace

std::expected<InferenceRequest, std::string> read_request(std::string_view json_text) {
  return read_text<InferenceRequest>(json_text, read_request_node);
}

std::expected<ContentBlock, std::string> read_content_block(std::string_view json_text) {
  return read_text<ContentBlock>(json_text, read_block);
}

std::expected<ToolChoice, std::string> read_tool_choice(std::string_view json_text) {
  return read_text<ToolChoice>(json_text, read_choice);
}

}  // namespace kivo::inference
