#pragma once
// OAuth 2.0 authorization of an integration: its client configuration and the authorization
// request of the authorization-code grant (RFC 6749), with PKCE (RFC 7636, method S256) when the
// server demands it.
//
// The client secret is a credential: the stored configuration holds a credential-store reference
// in its place, and no URL, log line, message or handed-out record carries it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace kivo::integration {

inline constexpr std::string_view kDefaultRedirectUri = "kivo://oauth/callback";

struct OAuthConfig {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string auth_url;
  std::string token_url;
  std::vector<std::string> scopes;
  bool pkce_required = false;
  std::optional<std::string> redirect_uri;
  bool operator==(const OAuthConfig&) const = default;
};

// Seven keys in field order, compact. `with_secret` false writes the client secret as null (the
// form every handed-out record uses).
std::string to_json_text(const OAuthConfig& c, bool with_secret = true);
// Required: "client_id", "auth_url", "token_url", "scopes"; "client_secret" and "redirect_uri" may
// be missing or null; a missing "pkce_required" is false; unknown keys ignored; a repeated key fails.
base::json::ReadResult<OAuthConfig> read_oauth_config(const base::json::Node& n);
base::json::ReadResult<OAuthConfig> read_oauth_config_text(std::string_view text);

// One authorization request: the URL for the user's browser, the state placed in it and, with
// PKCE, the code verifier whose S256 challenge the URL carries.
struct AuthRequest {
  std::string url;
  std::string state;
  std::optional<std::string> code_verifier;
};

class OAuthFlow {
 public:
  explicit OAuthFlow(OAuthConfig config) : config_(std::move(config)) {}
  // A fresh state of 128 random bits (32 lower-case hexadecimal digits) and, when the configuration
  // requires PKCE, a fresh verifier. Parameters in the order client_id, redirect_uri,
  // response_type, state, scope (when there are scopes), code_challenge and code_challenge_method.
  AuthRequest generate_auth_url() const;
  // The URL for given values (what generate_auth_url builds around its random ones).
  std::string auth_url_for(std::string_view state, const std::optional<std::string>& code_verifier) const;

 private:
  OAuthConfig config_;
};

// A new PKCE code verifier: 32 random bytes in unpadded base64url (43 characters).
std::string new_code_verifier();
// BASE64URL(SHA256(verifier)) without padding.
std::string s256_code_challenge(std::string_view verifier);
// Equality that takes the same time for every pair of texts of the same length.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace kivo::integration
