#pragma once
// One provider-neutral model request as the application hands it to the core: the model and its
// backend, the conversation, sampling settings, tools and how to choose among them.
//
// JSON: keys in snake case, in the order of the members below; an optional member that is empty is
// left out (never written as null), and a missing or null key reads as empty. Every value is passed
// to the core as given: the core checks ranges and combinations. Writing fails for the whole
// request when a number is not finite or a text is not UTF-8; the core is then never called.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <base/json_reader.hpp>
#include <nlohmann/json.hpp>

#include "Services/Glue/Core/AnyCodable.h"

namespace kivo::GlueService {

using AnyCodableMap = std::map<std::string, AnyCodable>;

enum class InferenceBackend { ambrel, anthropic, openai, google, xai };
std::string_view rawValue(InferenceBackend backend);
std::optional<InferenceBackend> inferenceBackendFromRaw(std::string_view text);
std::span<const InferenceBackend> allInferenceBackends();

enum class MessageRole { user, assistant, system };
std::string_view rawValue(MessageRole role);
std::optional<MessageRole> messageRoleFromRaw(std::string_view text);

struct ModelId {
  InferenceBackend backend = InferenceBackend::ambrel;
  std::string name;
  std::optional<std::string> endpoint;
  std::optional<std::string> authProvider;

  static ModelId ambrel(std::string name) { return {InferenceBackend::ambrel, std::move(name), {}, {}}; }
  static ModelId anthropic(std::string name) { return {InferenceBackend::anthropic, std::move(name), {}, {}}; }
  static ModelId openai(std::string name) { return {InferenceBackend::openai, std::move(name), {}, {}}; }
  static ModelId google(std::string name) { return {InferenceBackend::google, std::move(name), {}, {}}; }
  static ModelId xai(std::string name) { return {InferenceBackend::xai, std::move(name), {}, {}}; }

  static base::json::ReadResult<ModelId> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;
};

struct ImageSource {
  struct Base64 { std::string mediaType, data; };
  struct Url { std::string url; };
  std::variant<Base64, Url> value;

  static base::json::ReadResult<ImageSource> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;
};

struct ContentBlock {
  struct Text { std::string text; };
  struct Image { ImageSource source; };
  struct ToolUse { std::string id, name; AnyCodableMap input; };
  struct ToolResult { std::string toolUseId, content; bool isError = false; };
  std::variant<Text, Image, ToolUse, ToolResult> value;

  static ContentBlock text(std::string t) { return {Text{std::move(t)}}; }
  static base::json::ReadResult<ContentBlock> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;
};

struct Message {
  MessageRole role = MessageRole::user;
  std::optional<std::string> name;
  std::vector<ContentBlock> content;

  static Message user(std::string text, std::optional<std::string> name = std::nullopt);
  static Message assistant(std::string text, std::optional<std::string> name = std::nullopt);
  static Message system(std::string text);

  static base::json::ReadResult<Message> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  AnyCodableMap inputSchema;  // the input's JSON Schema

  static base::json::ReadResult<ToolDefinition> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;
};

struct ToolChoice {
  enum class Kind { tool, auto_, none };
  Kind kind = Kind::auto_;
  std::string name;  // the tool's, for `tool`

  static ToolChoice tool(std::string name) { return {Kind::tool, std::move(name)}; }
  static ToolChoice automatic() { return {Kind::auto_, {}}; }
  static ToolChoice none() { return {Kind::none, {}}; }

  static base::json::ReadResult<ToolChoice> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;
};

struct InferenceRequest {
  ModelId model;
  std::vector<Message> messages;
  std::optional<std::string> system;
  int64_t maxTokens = 4096;  // always written
  std::optional<double> temperature;
  std::optional<double> topP;
  std::optional<int64_t> topK;
  std::optional<double> minP;
  std::optional<double> frequencyPenalty;
  std::optional<double> presencePenalty;
  std::optional<double> repetitionPenalty;
  std::optional<int64_t> repetitionContextSize;
  std::optional<std::vector<std::string>> stopSequences;
  std::optional<std::map<int64_t, double>> logitBias;  // token id -> bias; keys written in decimal
  std::optional<uint64_t> seed;                         // written exactly, also above 2^53
  std::optional<int64_t> n;
  std::optional<int64_t> bestOf;
  std::optional<int64_t> finalCandidates;
  std::optional<std::vector<ToolDefinition>> tools;
  std::optional<ToolChoice> toolChoice;
  std::optional<AnyCodable> responseFormat;
  std::optional<bool> reasoning;
  std::optional<std::string> reasoningEffort;
  std::optional<std::string> taskName;
  std::optional<int64_t> topLogprobs;

  static base::json::ReadResult<InferenceRequest> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;
  // The compact JSON text the core reads, or none when it cannot be written.
  std::optional<std::string> encode() const;
};

}  // namespace kivo::GlueService
