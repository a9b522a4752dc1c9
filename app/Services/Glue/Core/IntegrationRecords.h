#pragma once
// Integrations (MCP servers the user added), as the core's rows arrive: the row, how its server is
// started or reached, its OAuth settings, the input of a hand-made integration, and the tools of a
// connected server. Unknown keys are ignored; the three vocabularies have no fall-back, so a row
// with an unknown status, auth type or transport fails as a whole.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Services/Glue/Core/AnyCodable.h"
#include "Services/Glue/Core/RecordFields.h"

namespace kivo::GlueService {

using TextMap = std::map<std::string, std::string>;

enum class TransportType { stdio, http, streamableHttp };  // "stdio", "http", "streamable-http"
enum class AuthType { none, api_key, oauth2 };
enum class IntegrationStatus { available, pending, connected, error };

std::string_view rawValue(TransportType v);
std::string_view rawValue(AuthType v);
std::string_view rawValue(IntegrationStatus v);
std::optional<TransportType> transportTypeFromRaw(std::string_view text);
std::optional<AuthType> authTypeFromRaw(std::string_view text);
std::optional<IntegrationStatus> integrationStatusFromRaw(std::string_view text);

// Read and written as their raw text (found by argument-dependent lookup from the record readers).
base::json::ReadResult<void> readValue(const base::json::Node& n, TransportType& out);
base::json::ReadResult<void> readValue(const base::json::Node& n, AuthType& out);
base::json::ReadResult<void> readValue(const base::json::Node& n, IntegrationStatus& out);
bool writeValue(nlohmann::ordered_json& out, TransportType v);
bool writeValue(nlohmann::ordered_json& out, AuthType v);
bool writeValue(nlohmann::ordered_json& out, IntegrationStatus v);

// One variable of a local server's environment: a secret receives the user's API key.
struct EnvVarMeta {
  bool is_secret = false;
  bool is_required = false;
  std::optional<std::string> description;

  static constexpr std::array<std::string_view, 3> keys{"is_secret", "is_required", "description"};
  KIVO_RECORD_FIELDS(is_secret, is_required, description)
  static base::json::ReadResult<EnvVarMeta> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const EnvVarMeta&) const = default;
};

// How to start a local server.
struct StdioTransport {
  std::string command;
  std::vector<std::string> args;  // absent or null reads as empty
  std::optional<TextMap> env;
  std::optional<std::map<std::string, EnvVarMeta>> env_meta;
  bool operator==(const StdioTransport&) const = default;
};
// How to reach a server over HTTP (plain or streamable).
struct HttpTransport {
  std::string url;
  std::optional<TextMap> headers;
  bool operator==(const HttpTransport&) const = default;
};

// No tag of its own: a text "command" makes it a local server (a "url" beside it is dropped);
// otherwise a text "url" an HTTP one; neither fails with "Invalid transport config".
struct TransportConfig {
  std::variant<StdioTransport, HttpTransport> value;

  static base::json::ReadResult<TransportConfig> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const;
  bool operator==(const TransportConfig&) const = default;
};

struct OAuthConfig {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string auth_url;
  std::string token_url;
  std::vector<std::string> scopes;  // required, may be empty
  std::optional<bool> pkce_required;
  std::optional<std::string> redirect_uri;

  static constexpr std::array<std::string_view, 7> keys{"client_id", "client_secret", "auth_url",    "token_url",
                                                        "scopes",    "pkce_required", "redirect_uri"};
  KIVO_RECORD_FIELDS(client_id, client_secret, auth_url, token_url, scopes, pkce_required, redirect_uri)
  static base::json::ReadResult<OAuthConfig> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const OAuthConfig&) const = default;
};

struct Integration {
  std::string id;
  std::string name;
  std::string slug;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<std::string> category;
  AuthType auth_type = AuthType::none;
  std::optional<OAuthConfig> oauth_config;
  std::optional<std::string> credential_key;
  std::optional<std::string> oauth_expires_at;
  TransportType transport = TransportType::stdio;
  std::optional<TransportConfig> transport_config;
  IntegrationStatus status = IntegrationStatus::available;
  std::optional<std::string> error_message;
  std::string created_at;
  std::optional<std::string> connected_at;

  bool isConnected() const { return status == IntegrationStatus::connected; }

  static constexpr std::array<std::string_view, 16> keys{
      "id",        "name",      "slug",   "icon",          "description", "category",   "auth_type",   "oauth_config",
      "credential_key", "oauth_expires_at", "transport", "transport_config", "status", "error_message", "created_at",
      "connected_at"};
  KIVO_RECORD_FIELDS(id, name, slug, icon, description, category, auth_type, oauth_config, credential_key,
                     oauth_expires_at, transport, transport_config, status, error_message, created_at, connected_at)
  static base::json::ReadResult<Integration> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const Integration&) const = default;
};

// The description of a hand-made integration; written only, never read. `transport` and
// `auth_type` are the raw texts of the vocabularies; the core checks them.
struct AddIntegrationConfig {
  struct TransportConfigInput {
    std::optional<std::string> command;
    std::optional<std::vector<std::string>> args;
    std::optional<TextMap> env;
    std::optional<std::string> url;
    std::optional<TextMap> headers;

    static constexpr std::array<std::string_view, 5> keys{"command", "args", "env", "url", "headers"};
    KIVO_RECORD_FIELDS(command, args, env, url, headers)
    bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  };
  using OAuthConfigInput = OAuthConfig;

  std::string name;
  std::string slug;
  std::string transport;
  TransportConfigInput transport_config;
  std::string auth_type;
  std::optional<OAuthConfigInput> oauth_config;

  static constexpr std::array<std::string_view, 6> keys{"name",      "slug", "transport", "transport_config",
                                                        "auth_type", "oauth_config"};
  KIVO_RECORD_FIELDS(name, slug, transport, transport_config, auth_type, oauth_config)
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
};

// A tool's input schema; each property's schema kept whole.
struct McpToolInput {
  std::string type;
  std::optional<std::map<std::string, AnyCodable>> properties;
  std::optional<std::vector<std::string>> required;

  static constexpr std::array<std::string_view, 3> keys{"type", "properties", "required"};
  KIVO_RECORD_FIELDS(type, properties, required)
  static base::json::ReadResult<McpToolInput> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const McpToolInput&) const = default;
};

struct McpTool {
  std::string name;
  std::optional<std::string> description;
  McpToolInput inputSchema;

  static constexpr std::array<std::string_view, 3> keys{"name", "description", "inputSchema"};
  KIVO_RECORD_FIELDS(name, description, inputSchema)
  static base::json::ReadResult<McpTool> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const McpTool&) const = default;
};

// One connected integration; its identity is integration_id.
struct ConnectedMcpInfo {
  std::string integration_id;
  int64_t tool_count = 0;

  const std::string& id() const { return integration_id; }
  static constexpr std::array<std::string_view, 2> keys{"integration_id", "tool_count"};
  KIVO_RECORD_FIELDS(integration_id, tool_count)
  static base::json::ReadResult<ConnectedMcpInfo> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const ConnectedMcpInfo&) const = default;
};

}  // namespace kivo::GlueService
