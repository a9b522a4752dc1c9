#pragma once
// Where an integration's secrets live: in the credential store, under keys that begin with the
// integration's own prefix "integration/<slug>/". The oauth_config and transport_config columns and
// mcp.json hold "kivo-credential:<key>" references in their place; a client gets the values only
// when it starts (resolve_*).
//
// Secrets are: the OAuth client secret, the value of every environment variable marked secret, and
// the value of every credential header (see is_credential_header). A reference is followed only
// when it names an item of the same integration; any other text, a reference to another
// integration's item included, is passed on as plain text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/credentials/store.hpp"
#include "core/error.hpp"
#include "core/integration/catalog.hpp"
#include "core/integration/oauth.hpp"
#include "core/integration/schema.hpp"

namespace kivo::integration::secrets {

// "integration/<slug>/"
std::string key_prefix(std::string_view slug);
std::string env_key(std::string_view slug, std::string_view variable);
std::string header_key(std::string_view slug, std::string_view header);  // header name lower-cased
std::string client_secret_key(std::string_view slug);
std::string pkce_verifier_key(std::string_view slug);
// The integration's MCP sign-in: its client registration and tokens, as one JSON text.
std::string oauth_tokens_key(std::string_view slug);

// Authorization, Proxy-Authorization, Cookie, and names holding "token", "secret", "password",
// "api-key", "api_key" or "apikey" (ASCII case ignored).
bool is_credential_header(std::string_view name);

// Secrets taken out of a configuration, key and value, not yet stored.
using Stash = std::vector<std::pair<std::string, std::string>>;
// Puts the reference of every literal secret in its place and the secret into `stash`; references
// and empty values stay as they are.
void stash_secrets(std::string_view slug, TransportConfig& t, Stash& stash);
void stash_secrets(std::string_view slug, OAuthConfig& c, Stash& stash);
// Failures are the store's.
HvExpected<void> store_stash(credentials::CredentialStore& store, const Stash& stash);
// The same ahead of rows written in a transaction: put back unless `writes` is kept.
HvExpected<void> store_stash(credentials::SecretWrites& writes, const Stash& stash);

// stash_secrets and store_stash in one step.
HvExpected<void> secure(credentials::CredentialStore& store, std::string_view slug, TransportConfig& t);
HvExpected<void> secure(credentials::CredentialStore& store, McpCatalog& c);  // each entry under its name

// The configuration with the integration's own references replaced by the stored values.
// "Missing credential for integration '{slug}'" when a referenced item is gone.
HvExpected<TransportConfig> resolve(const credentials::CredentialStore& store, std::string_view slug, TransportConfig t);
HvExpected<OAuthConfig> resolve(const credentials::CredentialStore& store, std::string_view slug, OAuthConfig c);

// Removes every item of the integration; failures are logged, never returned.
void remove_all(credentials::CredentialStore& store, std::string_view slug);

}  // namespace kivo::integration::secrets
