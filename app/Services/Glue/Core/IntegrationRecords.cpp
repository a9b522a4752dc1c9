/*
 * Converts integration records between JSON nodes and C++ structs. The three vocabularies are
 * tables of texts, and reading and writing both go through the same table, so a value that was
 * written reads back as the same enumerator. Most records hand their field list to the shared
 * helpers. The transport config is done by hand, since its shape follows from the members present.
 * A failed read returns its error at once and no partly filled record.
 */
#include "Services/Glue/Core/IntegrationRecords.h"

namespace kivo::GlueService {

namespace {

// The position of a text is the value of its enumerator: "streamable-http" at index 2 is
// TransportType::streamableHttp. Enum and table must be changed together, in the same order, or
// texts silently change meaning.
constexpr std::array<std::string_view, 3> kTransportTexts{"stdio", "http", "streamable-http"};
constexpr std::array<std::string_view, 3> kAuthTexts{"none", "api_key", "oauth2"};
constexpr std::array<std::string_view, 4> kStatusTexts{"available", "pending", "connected", "error"};

// Compares exactly, case included: "http" matches at index 1 and becomes TransportType::http,
// while "HTTP" gives none.
template <class E, size_t N>
std::optional<E> enumFromText(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (size_t i = 0; i < N; ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

template <class E, size_t N>
base::json::ReadResult<void> readVocabulary(const base::json::Node& n, const std::array<std::string_view, N>& texts, E& out) {
  auto index = base::json::read_variant(n, texts);
  if (!index) return std::unexpected(index.error());
  // Assigned only after the lookup succeeded, so an unknown text leaves the caller's value as it
  // was.
  out = static_cast<E>(*index);
  return {};
}

}  // namespace

// The index is not checked, so the value must be a declared enumerator; one without a text in its
// table would read past the end.
std::string_view rawValue(TransportType v) { return kTransportTexts[static_cast<size_t>(v)]; }
std::string_view rawValue(AuthType v) { return kAuthTexts[static_cast<size_t>(v)]; }
std::string_view rawValue(IntegrationStatus v) { return kStatusTexts[static_cast<size_t>(v)]; }
std::optional<TransportType> transportTypeFromRaw(std::string_view text) { return enumFromText<TransportType>(kTransportTexts, text); }
std::optional<AuthType> authTypeFromRaw(std::string_view text) { return enumFromText<AuthType>(kAuthTexts, text); }
std::optional<IntegrationStatus> integrationStatusFromRaw(std::string_view text) {
  return enumFromText<IntegrationStatus>(kStatusTexts, text);
}

base::json::ReadResult<void> readValue(const base::json::Node& n, TransportType& out) { return readVocabulary(n, kTransportTexts, out); }
base::json::ReadResult<void> readValue(const base::json::Node& n, AuthType& out) { return readVocabulary(n, kAuthTexts, out); }
base::json::ReadResult<void> readValue(const base::json::Node& n, IntegrationStatus& out) { return readVocabulary(n, kStatusTexts, out); }
bool writeValue(nlohmann::ordered_json& out, TransportType v) { return fields::writeValue(out, std::string(rawValue(v))); }
bool writeValue(nlohmann::ordered_json& out, AuthType v) { return fields::writeValue(out, std::string(rawValue(v))); }
bool writeValue(nlohmann::ordered_json& out, IntegrationStatus v) { return fields::writeValue(out, std::string(rawValue(v))); }

base::json::ReadResult<EnvVarMeta> EnvVarMeta::read(const base::json::Node& n) { return fields::readRecord<EnvVarMeta>(n, "EnvVarMeta"); }
base::json::ReadResult<OAuthConfig> OAuthConfig::read(const base::json::Node& n) { return fields::readRecord<OAuthConfig>(n, "OAuthConfig"); }
base::json::ReadResult<Integration> Integration::read(const base::json::Node& n) { return fields::readRecord<Integration>(n, "Integration"); }
base::json::ReadResult<McpToolInput> McpToolInput::read(const base::json::Node& n) { return fields::readRecord<McpToolInput>(n, "McpToolInput"); }
base::json::ReadResult<McpTool> McpTool::read(const base::json::Node& n) { return fields::readRecord<McpTool>(n, "McpTool"); }
base::json::ReadResult<ConnectedMcpInfo> ConnectedMcpInfo::read(const base::json::Node& n) {
  return fields::readRecord<ConnectedMcpInfo>(n, "ConnectedMcpInfo");
}

base::json::ReadResult<TransportConfig> TransportConfig::read(const base::json::Node& n) {
  using namespace base::json;
  if (n.kind != Kind::Object) return std::unexpected(invalid_type(n, "struct TransportConfig"));
  // The last member of a name counts, as for any map.
  auto member = [&](std::string_view key) -> const Node* {
    const Node* found = nullptr;
    // There is no break, so a later duplicate replaces an earlier one. The pointer refers into n
    // and is valid only as long as n is.
    for (const Member& m : n.members)
      if (m.key == key) found = &m.value;
    return found;
  };
  const Node* command = member("command");
  // A command of another kind is no error: {"command": 5, "url": "x"} goes on to the url test and
  // reads as HTTP.
  if (command && command->kind == Kind::String) {
    StdioTransport stdio{command->text, {}, std::nullopt, std::nullopt};
    // args is a plain vector, so null is skipped here and leaves it empty; env and env_meta are
    // optionals and leave null to readValue.
    if (const Node* args = member("args"); args && !args->is_null()) {
      // Once a text command is found the choice is final: malformed args fail the whole config,
      // even with a usable url beside them.
      if (auto r = fields::readValue(*args, stdio.args); !r) return std::unexpected(r.error());
    }
    if (const Node* env = member("env")) {
      if (auto r = fields::readValue(*env, stdio.env); !r) return std::unexpected(r.error());
    }
    if (const Node* meta = member("env_meta")) {
      if (auto r = fields::readValue(*meta, stdio.env_meta); !r) return std::unexpected(r.error());
    }
    return TransportConfig{std::move(stdio)};
  }
  const Node* url = member("url");
  if (url && url->kind == Kind::String) {
    HttpTransport http{url->text, std::nullopt};
    if (const Node* headers = member("headers")) {
      if (auto r = fields::readValue(*headers, http.headers); !r) return std::unexpected(r.error());
    }
    return TransportConfig{std::move(http)};
  }
  return std::unexpected(custom_error("Invalid transport config", n.start));
}

bool TransportConfig::writeTo(nlohmann::ordered_json& out) const {
  // Whatever out held before is replaced, so the result has only this transport's keys.
  out = nlohmann::ordered_json::object();
  if (const auto* stdio = std::get_if<StdioTransport>(&value)) {
    // Keys and tied members must stay in the same order. "command" is written for this alternative
    // alone, which is how read finds it again without a tag.
    static constexpr std::array<std::string_view, 4> keys{"command", "args", "env", "env_meta"};
    return fields::writeFields(out, keys, std::tie(stdio->command, stdio->args, stdio->env, stdio->env_meta));
  }
  // Not stdio means HTTP only while the variant has two alternatives; a third would make std::get
  // throw here.
  const auto& http = std::get<HttpTransport>(value);
  static constexpr std::array<std::string_view, 2> keys{"url", "headers"};
  return fields::writeFields(out, keys, std::tie(http.url, http.headers));
}

}  // namespace kivo::GlueService
