#pragma once
// The integrations store: the `Integration` record with its enumerations, the transport settings
// of a server (`TransportConfig`, `EnvVarMeta`), their JSON forms, the tolerant row mapping and the
// read queries over one connection to kivo.db.
//
// JSON is written compact, keys in record order, every key present (absent values as null). The
// maps of a transport configuration are kept sorted by name, so equal configurations write equal
// text.
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "core/db/roster/integrations.hpp"
#include "core/db/sqlite.hpp"
#include "core/error.hpp"
#include "core/integration/oauth.hpp"

namespace kivo::integration {

using OptText = std::optional<std::string>;

enum class AuthType { None, ApiKey, OAuth2 };
enum class Transport { Stdio, Http };
enum class IntegrationStatus { Available, Pending, Connected, Error };

std::string_view to_word(AuthType t);           // "none", "api_key", "oauth2"
std::string_view to_word(Transport t);          // "stdio", "http"
std::string_view to_word(IntegrationStatus s);  // "available", "pending", "connected", "error"
// Exact words only; anything else is "unknown variant `x`, expected one of ...".
base::json::ReadResult<AuthType> read_auth_type(const base::json::Node& n);
base::json::ReadResult<Transport> read_transport(const base::json::Node& n);
base::json::ReadResult<IntegrationStatus> read_integration_status(const base::json::Node& n);

// One environment variable that a stdio server expects.
struct EnvVarMeta {
  bool is_secret = false;
  bool is_required = false;
  OptText description;
  bool operator==(const EnvVarMeta&) const = default;
};

struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::map<std::string, EnvVarMeta> env_meta;
  bool operator==(const StdioTransport&) const = default;
};

struct HttpTransport {
  std::string url;
  std::map<std::string, std::string> headers;
  bool operator==(const HttpTransport&) const = default;
};

// Written and read without a tag: the keys decide the variant.
using TransportConfig = std::variant<StdioTransport, HttpTransport>;

struct Integration {
  std::string id;
  std::string name;
  std::string slug;
  OptText icon;
  OptText description;
  OptText category;
  AuthType auth_type = AuthType::None;
  std::optional<OAuthConfig> oauth_config;
  OptText credential_key;
  OptText oauth_expires_at;
  Transport transport = Transport::Stdio;
  std::optional<TransportConfig> transport_config;
  IntegrationStatus status = IntegrationStatus::Available;
  OptText error_message;
  std::string created_at;
  OptText connected_at;
  bool operator==(const Integration&) const = default;

  // The record as handed out: 16 keys in record order; the OAuth client secret is always null.
  std::string to_json_text() const;
};

// ---- JSON forms ------------------------------------------------------------------------------

std::string to_json_text(const EnvVarMeta& m);
std::string to_json_text(const TransportConfig& t);
std::string to_json_text(const RegistryEntry& e);
// A JSON array of records, each as its to_json_text.
std::string to_json_text(const std::vector<db::roster::IntegrationRef>& list);
std::string to_json_text(const std::vector<RegistryEntry>& list);

// The record as the command API hands it out: the keys of to_json_text, and besides the client
// secret, the values of secret-marked environment variables and of credential headers are null.
nlohmann::ordered_json to_public_json(const Integration& i);
nlohmann::ordered_json to_json(const RegistryEntry& e);

// Every key optional, unknown keys ignored, a repeated key refused.
base::json::ReadResult<EnvVarMeta> read_env_var_meta(const base::json::Node& n);
// `Stdio` when "command" and "args" read, else `Http` when "url" reads, else
// "data did not match any variant of untagged enum TransportConfig".
base::json::ReadResult<TransportConfig> read_transport_config(const base::json::Node& n);
base::json::ReadResult<TransportConfig> read_transport_config_text(std::string_view text);

// ---- Rows and read queries -------------------------------------------------------------------

// The columns every integration query selects, in record order.
extern const std::string_view kIntegrationColumns;

// Maps one row selected with kIntegrationColumns (from column `first`); never fails. A stored
// configuration that does not read is logged and left absent.
Integration row_to_integration(const db::Statement& s, int first = 0);

// Failures: "Query error: {}" (prepare, bind, a single-row step), "Row error: {}" (a list step).
HvExpected<std::optional<Integration>> get_integration(db::Connection& c, std::string_view id);
HvExpected<std::optional<Integration>> get_integration_by_slug(db::Connection& c, std::string_view slug);
HvExpected<std::vector<Integration>> get_all_integrations(db::Connection& c);  // by name
HvExpected<std::vector<Integration>> get_loadout_integrations(db::Connection& c, std::string_view loadout_id);
HvExpected<std::vector<Integration>> get_connected_integrations(db::Connection& c);

}  // namespace kivo::integration
