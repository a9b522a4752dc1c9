#include <array>
#include <cmath>
#include <charconv>

#include "Services/Glue/Core/InferenceRequest.h"

namespace kivo::GlueService {

namespace {

using base::json::Kind;
// (Not `Node`: the graph records have a class of that name in this namespace.)
using JsonNode = base::json::Node;
using Json = nlohmann::ordered_json;
using Read = base::json::ReadResult<void>;

template <class E, size_t N>
std::optional<E> fromRaw(const std::array<std::string_view, N>& names, std::string_view text) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

constexpr std::array<std::string_view, 5> kBackends = {"ambrel", "anthropic", "openai", "google", "xai"};
constexpr std::array<InferenceBackend, 5> kAllBackends = {InferenceBackend::ambrel, InferenceBackend::anthropic,
                                                          InferenceBackend::openai, InferenceBackend::google,
                                                          InferenceBackend::xai};
constexpr std::array<std::string_view, 3> kRoles = {"user", "assistant", "system"};

// ---- Reading one value into a member ----

Read readInto(const JsonNode& n, std::string& out) { return base::json::read_into(n, out); }
Read readInto(const JsonNode& n, int64_t& out) { return base::json::read_into(n, out); }
Read readInto(const JsonNode& n, double& out) { return base::json::read_into(n, out); }
Read readInto(const JsonNode& n, std::optional<bool>& out) { return base::json::read_into(n, out); }
Read readInto(const JsonNode& n, uint64_t& out) {
  auto v = base::json::read_u64(n);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
Read readInto(const JsonNode& n, AnyCodable& out) {
  auto v = AnyCodable::read(n);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
template <class E, size_t N>
Read readEnum(const JsonNode& n, const std::array<std::string_view, N>& names, std::string_view what, E& out) {
  if (n.kind != Kind::String) return std::unexpected(base::json::invalid_type(n, what));
  auto value = fromRaw<E>(names, n.text);
  if (!value) return std::unexpected(base::json::invalid_value(n, what));
  out = *value;
  return {};
}
Read readInto(const JsonNode& n, InferenceBackend& out) { return readEnum(n, kBackends, "an inference backend", out); }
Read readInto(const JsonNode& n, MessageRole& out) { return readEnum(n, kRoles, "a message role", out); }
Read readInto(const JsonNode& n, std::map<int64_t, double>& out) {
  std::map<int64_t, double> bias;
  auto r = base::json::read_map(n, [&](const std::string& key, const JsonNode& value) -> Read {
    int64_t token = 0;
    auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), token);
    if (error != std::errc() || end != key.data() + key.size())
      return std::unexpected(base::json::custom_error("invalid token id `" + key + "`", value.start));
    double b = 0;
    if (auto v = readInto(value, b); !v) return v;
    bias.insert_or_assign(token, b);
    return {};
  });
  if (!r) return r;
  out = std::move(bias);
  return {};
}
template <class T>
  requires requires(const JsonNode& n) { T::read(n); }
Read readInto(const JsonNode& n, T& out);
template <class T>
Read readInto(const JsonNode& n, std::vector<T>& out);
template <class T>
Read readInto(const JsonNode& n, std::map<std::string, T>& out);
template <class T>
Read readInto(const JsonNode& n, std::optional<T>& out);

template <class T>
  requires requires(const JsonNode& n) { T::read(n); }
Read readInto(const JsonNode& n, T& out) {
  auto v = T::read(n);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
template <class T>
Read readInto(const JsonNode& n, std::vector<T>& out) {
  std::vector<T> items;
  auto r = base::json::read_seq(n, [&](size_t, const JsonNode& item) -> Read {
    T value{};
    auto v = readInto(item, value);
    if (v) items.push_back(std::move(value));
    return v;
  });
  if (r) out = std::move(items);
  return r;
}
template <class T>
Read readInto(const JsonNode& n, std::map<std::string, T>& out) {
  std::map<std::string, T> members;
  auto r = base::json::read_map(n, [&](const std::string& key, const JsonNode& item) -> Read {
    T value{};
    auto v = readInto(item, value);
    if (v) members.insert_or_assign(key, std::move(value));
    return v;
  });
  if (r) out = std::move(members);
  return r;
}
template <class T>
Read readInto(const JsonNode& n, std::optional<T>& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  auto v = readInto(n, value);
  if (v) out = std::move(value);
  return v;
}

// Reads the object's members into the fields (one per key, in order): unknown keys ignored, a
// repeated key refused, the `required` ones must be present.
template <class... F>
Read readMembers(const JsonNode& n, std::string_view name, std::initializer_list<std::string_view> keys,
                 std::initializer_list<size_t> required, F&... fields) {
  if (n.kind != Kind::Object) return std::unexpected(base::json::invalid_type(n, "struct " + std::string(name)));
  base::json::StructReader reader(n, name, keys);
  auto r = reader.read([&](size_t index, const JsonNode& value) -> Read {
    Read out;
    size_t i = 0;
    (void)((i++ == index ? (out = readInto(value, fields), true) : false) || ...);
    return out;
  });
  if (!r) return r;
  return reader.require(required);
}

// The text of the "type" member of a tagged record, which is required.
base::json::ReadResult<std::string> typeOf(const JsonNode& n, std::string_view name) {
  std::string type;
  if (auto r = readMembers(n, name, {"type"}, {0}, type); !r) return std::unexpected(r.error());
  return type;
}

base::json::ReadError unknownType(const JsonNode& n, std::string_view what, const std::string& type) {
  for (const auto& m : n.members)
    if (m.key == "type") return base::json::custom_error(std::string(what) + type, m.value.end);
  return base::json::custom_error(std::string(what) + type, n.end);
}

// ---- Writing one member ----

bool put(Json& out, const std::string& v) { return out = v, true; }
bool put(Json& out, bool v) { return out = v, true; }
bool put(Json& out, int64_t v) { return out = v, true; }
bool put(Json& out, uint64_t v) { return out = v, true; }
bool put(Json& out, double v) { return out = v, std::isfinite(v); }
bool put(Json& out, const AnyCodable& v) { return v.writeTo(out); }
bool put(Json& out, InferenceBackend v) { return out = std::string(rawValue(v)), true; }
bool put(Json& out, MessageRole v) { return out = std::string(rawValue(v)), true; }
bool put(Json& out, const std::map<int64_t, double>& v) {
  out = Json::object();
  bool ok = true;
  for (const auto& [token, bias] : v) ok = put(out[std::to_string(token)], bias) && ok;
  return ok;
}
template <class T>
  requires requires(const T& t, Json& j) { t.writeTo(j); }
bool put(Json& out, const T& v) {
  out = Json::object();
  return v.writeTo(out);
}
template <class T>
bool put(Json& out, const std::vector<T>& v);
template <class T>
bool put(Json& out, const std::map<std::string, T>& v);

template <class T>
bool put(Json& out, const std::vector<T>& v) {
  out = Json::array();
  bool ok = true;
  for (const T& item : v) {
    Json element;
    ok = put(element, item) && ok;
    out.push_back(std::move(element));
  }
  return ok;
}
template <class T>
bool put(Json& out, const std::map<std::string, T>& v) {
  out = Json::object();
  bool ok = true;
  for (const auto& [key, item] : v) ok = put(out[key], item) && ok;
  return ok;
}

// A member of the object `out`; an empty optional is left out.
template <class T>
bool member(Json& out, const char* key, const T& v) {
  return put(out[key], v);
}
template <class T>
bool member(Json& out, const char* key, const std::optional<T>& v) {
  return !v || put(out[key], *v);
}

}  // namespace

std::string_view rawValue(InferenceBackend backend) { return kBackends[static_cast<size_t>(backend)]; }
std::optional<InferenceBackend> inferenceBackendFromRaw(std::string_view text) {
  return fromRaw<InferenceBackend>(kBackends, text);
}
std::span<const InferenceBackend> allInferenceBackends() { return kAllBackends; }
std::string_view rawValue(MessageRole role) { return kRoles[static_cast<size_t>(role)]; }
std::optional<MessageRole> messageRoleFromRaw(std::string_view text) { return fromRaw<MessageRole>(kRoles, text); }

// ---- ModelId ----

base::json::ReadResult<ModelId> ModelId::read(const JsonNode& n) {
  ModelId m;
  auto r = readMembers(n, "ModelId", {"backend", "name", "endpoint", "auth_provider"}, {0, 1}, m.backend, m.name,
                       m.endpoint, m.authProvider);
  if (!r) return std::unexpected(r.error());
  return m;
}

bool ModelId::writeTo(Json& out) const {
  bool ok = member(out, "backend", backend);
  ok = member(out, "name", name) && ok;
  ok = member(out, "endpoint", endpoint) && ok;
  return member(out, "auth_provider", authProvider) && ok;
}

// ---- ImageSource ----

base::json::ReadResult<ImageSource> ImageSource::read(const JsonNode& n) {
  auto type = typeOf(n, "ImageSource");
  if (!type) return std::unexpected(type.error());
  if (*type == "base64") {
    Base64 b;
    auto r = readMembers(n, "ImageSource", {"media_type", "data"}, {0, 1}, b.mediaType, b.data);
    if (!r) return std::unexpected(r.error());
    return ImageSource{std::move(b)};
  }
  if (*type == "url") {
    Url u;
    auto r = readMembers(n, "ImageSource", {"url"}, {0}, u.url);
    if (!r) return std::unexpected(r.error());
    return ImageSource{std::move(u)};
  }
  return std::unexpected(unknownType(n, "Unknown image source type: ", *type));
}

bool ImageSource::writeTo(Json& out) const {
  if (const auto* b = std::get_if<Base64>(&value)) {
    out["type"] = "base64";
    return member(out, "media_type", b->mediaType) && member(out, "data", b->data);
  }
  out["type"] = "url";
  return member(out, "url", std::get<Url>(value).url);
}

// ---- ContentBlock ----

base::json::ReadResult<ContentBlock> ContentBlock::read(const JsonNode& n) {
  auto type = typeOf(n, "ContentBlock");
  if (!type) return std::unexpected(type.error());
  Read r;
  ContentBlock block;
  if (*type == "text") {
    Text t;
    r = readMembers(n, "ContentBlock", {"text"}, {0}, t.text);
    block.value = std::move(t);
  } else if (*type == "image") {
    Image i;
    r = readMembers(n, "ContentBlock", {"source"}, {0}, i.source);
    block.value = std::move(i);
  } else if (*type == "tool_use") {
    ToolUse u;
    std::optional<AnyCodableMap> input;
    r = readMembers(n, "ContentBlock", {"id", "name", "input"}, {0, 1}, u.id, u.name, input);
    u.input = std::move(input).value_or(AnyCodableMap{});
    block.value = std::move(u);
  } else if (*type == "tool_result") {
    ToolResult t;
    std::optional<bool> isError;
    r = readMembers(n, "ContentBlock", {"tool_use_id", "content", "is_error"}, {0, 1}, t.toolUseId, t.content, isError);
    t.isError = isError == true;
    block.value = std::move(t);
  } else {
    return std::unexpected(unknownType(n, "Unknown content block type: ", *type));
  }
  if (!r) return std::unexpected(r.error());
  return block;
}

bool ContentBlock::writeTo(Json& out) const {
  return std::visit(
      [&](const auto& b) -> bool {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, Text>) {
          out["type"] = "text";
          return member(out, "text", b.text);
        } else if constexpr (std::is_same_v<B, Image>) {
          out["type"] = "image";
          return member(out, "source", b.source);
        } else if constexpr (std::is_same_v<B, ToolUse>) {
          out["type"] = "tool_use";
          return member(out, "id", b.id) && member(out, "name", b.name) && member(out, "input", b.input);
        } else {
          out["type"] = "tool_result";
          return member(out, "tool_use_id", b.toolUseId) && member(out, "content", b.content) &&
                 member(out, "is_error", b.isError);
        }
      },
      value);
}

// ---- Message ----

Message Message::user(std::string text, std::optional<std::string> name) {
  return {MessageRole::user, std::move(name), {ContentBlock::text(std::move(text))}};
}
Message Message::assistant(std::string text, std::optional<std::string> name) {
  return {MessageRole::assistant, std::move(name), {ContentBlock::text(std::move(text))}};
}
Message Message::system(std::string text) { return {MessageRole::system, std::nullopt, {ContentBlock::text(std::move(text))}}; }

base::json::ReadResult<Message> Message::read(const JsonNode& n) {
  Message m;
  auto r = readMembers(n, "Message", {"role", "name", "content"}, {0, 2}, m.role, m.name, m.content);
  if (!r) return std::unexpected(r.error());
  return m;
}

bool Message::writeTo(Json& out) const {
  bool ok = member(out, "role", role);
  ok = member(out, "name", name) && ok;
  return member(out, "content", content) && ok;
}

// ---- ToolDefinition, ToolChoice ----

base::json::ReadResult<ToolDefinition> ToolDefinition::read(const JsonNode& n) {
  ToolDefinition t;
  auto r = readMembers(n, "ToolDefinition", {"name", "description", "input_schema"}, {0, 1, 2}, t.name, t.description,
                       t.inputSchema);
  if (!r) return std::unexpected(r.error());
  return t;
}

bool ToolDefinition::writeTo(Json& out) const {
  bool ok = member(out, "name", name);
  ok = member(out, "description", description) && ok;
  return member(out, "input_schema", inputSchema) && ok;
}

base::json::ReadResult<ToolChoice> ToolChoice::read(const JsonNode& n) {
  auto type = typeOf(n, "ToolChoice");
  if (!type) return std::unexpected(type.error());
  if (*type == "auto") return automatic();
  if (*type == "none") return none();
  if (*type == "tool") {
    ToolChoice c = tool({});
    auto r = readMembers(n, "ToolChoice", {"name"}, {0}, c.name);
    if (!r) return std::unexpected(r.error());
    return c;
  }
  return std::unexpected(unknownType(n, "Unknown tool choice type: ", *type));
}

bool ToolChoice::writeTo(Json& out) const {
  switch (kind) {
    case Kind::tool: out["type"] = "tool"; return member(out, "name", name);
    case Kind::auto_: out["type"] = "auto"; return true;
    case Kind::none: out["type"] = "none"; return true;
  }
  return false;
}

// ---- InferenceRequest ----

base::json::ReadResult<InferenceRequest> InferenceRequest::read(const JsonNode& n) {
  InferenceRequest q;
  auto r = readMembers(n, "InferenceRequest",
                       {"model", "messages", "system", "max_tokens", "temperature", "top_p", "top_k", "min_p",
                        "frequency_penalty", "presence_penalty", "repetition_penalty", "repetition_context_size",
                        "stop_sequences", "logit_bias", "seed", "n", "best_of", "final_candidates", "tools",
                        "tool_choice", "response_format", "reasoning", "reasoning_effort", "task_name", "top_logprobs"},
                       {0, 1, 3}, q.model, q.messages, q.system, q.maxTokens, q.temperature, q.topP, q.topK, q.minP,
                       q.frequencyPenalty, q.presencePenalty, q.repetitionPenalty, q.repetitionContextSize,
                       q.stopSequences, q.logitBias, q.seed, q.n, q.bestOf, q.finalCandidates, q.tools, q.toolChoice,
                       q.responseFormat, q.reasoning, q.reasoningEffort, q.taskName, q.topLogprobs);
  if (!r) return std::unexpected(r.error());
  return q;
}

bool InferenceRequest::writeTo(Json& out) const {
  bool ok = member(out, "model", model);
  ok = member(out, "messages", messages) && ok;
  ok = member(out, "system", system) && ok;
  ok = member(out, "max_tokens", maxTokens) && ok;
  ok = member(out, "temperature", temperature) && ok;
  ok = member(out, "top_p", topP) && ok;
  ok = member(out, "top_k", topK) && ok;
  ok = member(out, "min_p", minP) && ok;
  ok = member(out, "frequency_penalty", frequencyPenalty) && ok;
  ok = member(out, "presence_penalty", presencePenalty) && ok;
  ok = member(out, "repetition_penalty", repetitionPenalty) && ok;
  ok = member(out, "repetition_context_size", repetitionContextSize) && ok;
  ok = member(out, "stop_sequences", stopSequences) && ok;
  ok = member(out, "logit_bias", logitBias) && ok;
  ok = member(out, "seed", seed) && ok;
  ok = member(out, "n", n) && ok;
  ok = member(out, "best_of", bestOf) && ok;
  ok = member(out, "final_candidates", finalCandidates) && ok;
  ok = member(out, "tools", tools) && ok;
  ok = member(out, "tool_choice", toolChoice) && ok;
  ok = member(out, "response_format", responseFormat) && ok;
  ok = member(out, "reasoning", reasoning) && ok;
  ok = member(out, "reasoning_effort", reasoningEffort) && ok;
  ok = member(out, "task_name", taskName) && ok;
  return member(out, "top_logprobs", topLogprobs) && ok;
}

std::optional<std::string> InferenceRequest::encode() const {
  Json out = Json::object();
  if (!writeTo(out)) return std::nullopt;
  try {
    return out.dump();  // throws for a text that is not UTF-8
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kivo::GlueService
