/*
 * Moves the secrets of integrations into the credential store and leaves references in their
 * configs. Saving takes two steps: stash_secrets swaps each secret for a reference and collects
 * the originals in a Stash, then store_stash writes them; secure does both. resolve goes the other
 * way on its own copy, so the caller's config keeps its references. The keys of one integration
 * share key_prefix(slug), by which follow tells its own items and remove_all finds them.
 */
#include "core/integration/secrets.hpp"

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <utility>

namespace kivo::integration::secrets {

namespace {

constexpr std::string_view kLog = "kivo::integration::secrets";

// Moves `value` into the stash under `key` unless it is empty or already a reference; the value
// becomes the reference.
void move_to_stash(Stash& stash, std::string key, std::string& value) {
  if (value.empty() || credentials::referenced_key(value)) return;
  // The reference is made before `key` is moved into the stash; std::exchange then hands over the
  // old value while putting the reference in its place.
  std::string reference = credentials::reference_to(key);
  stash.emplace_back(std::move(key), std::exchange(value, std::move(reference)));
}

// The stored value when `value` refers to an item under `prefix`; else the value itself.
HvExpected<void> follow(const credentials::CredentialStore& store, std::string_view slug, std::string& value) {
  auto key = credentials::referenced_key(value);
  // Plain text passes through, and so does a reference outside this integration's prefix: it is
  // not looked up and stays as written.
  if (!key || !key->starts_with(key_prefix(slug))) return {};
  auto got = store.get(*key);
  if (!got) return std::unexpected(got.error());
  // A missing item is an error, so a server is not handed the reference text in place of its
  // secret.
  if (!*got) return hv_message("Missing credential for integration '" + std::string(slug) + "'");
  value = std::move(**got);
  return {};
}

}  // namespace

// The slug is percent-encoded so that no slug's prefix is the start of another's ("a/env" would
// otherwise reach into the items of "a").
std::string key_prefix(std::string_view slug) { return "integration/" + base::http::percent_encode(slug) + "/"; }
std::string env_key(std::string_view slug, std::string_view variable) { return key_prefix(slug) + "env/" + std::string(variable); }
std::string header_key(std::string_view slug, std::string_view header) { return key_prefix(slug) + "header/" + base::ascii_lower(header); }
std::string client_secret_key(std::string_view slug) { return key_prefix(slug) + "oauth/client_secret"; }
std::string pkce_verifier_key(std::string_view slug) { return key_prefix(slug) + "oauth/pkce_verifier"; }
std::string oauth_tokens_key(std::string_view slug) { return key_prefix(slug) + "oauth/tokens"; }

bool is_credential_header(std::string_view name) {
  // Lowered first, then searched for parts of words: `X-Api-Key` becomes `x-api-key`, which
  // contains `api-key`.
  const std::string n = base::ascii_lower(name);
  if (n == "authorization" || n == "proxy-authorization" || n == "cookie") return true;
  for (std::string_view part : {"token", "secret", "password", "api-key", "api_key", "apikey"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

void stash_secrets(std::string_view slug, TransportConfig& t, Stash& stash) {
  if (auto* s = std::get_if<StdioTransport>(&t)) {
    for (auto& [name, value] : s->env) {
      auto meta = s->env_meta.find(name);
      // A variable with no `env_meta` entry counts as not secret and keeps its plain value in the
      // config.
      if (meta != s->env_meta.end() && meta->second.is_secret) move_to_stash(stash, env_key(slug, name), value);
    }
    return;
  }
  for (auto& [name, value] : std::get<HttpTransport>(t).headers)
    if (is_credential_header(name)) move_to_stash(stash, header_key(slug, name), value);
}

void stash_secrets(std::string_view slug, OAuthConfig& c, Stash& stash) {
  if (c.client_secret) move_to_stash(stash, client_secret_key(slug), *c.client_secret);
}

HvExpected<void> store_stash(credentials::CredentialStore& store, const Stash& stash) {
  // Stops at the first failure; items written before it stay in the store.
  for (const auto& [key, value] : stash)
    if (auto r = store.set(key, value); !r) return r;
  return {};
}

HvExpected<void> store_stash(credentials::SecretWrites& writes, const Stash& stash) {
  for (const auto& [key, value] : stash)
    if (auto r = writes.set(key, value); !r) return r;
  return {};
}

HvExpected<void> secure(credentials::CredentialStore& store, std::string_view slug, TransportConfig& t) {
  Stash stash;
  // From here `t` holds references. If store_stash then fails, some of them may name items that
  // were not written, so `t` is fit to keep only on success.
  stash_secrets(slug, t, stash);
  return store_stash(store, stash);
}

HvExpected<void> secure(credentials::CredentialStore& store, McpCatalog& c) {
  Stash stash;
  for (auto& [name, entry] : c.servers) stash_secrets(name, entry.transport, stash);
  return store_stash(store, stash);
}

HvExpected<TransportConfig> resolve(const credentials::CredentialStore& store, std::string_view slug, TransportConfig t) {
  if (auto* s = std::get_if<StdioTransport>(&t)) {
    for (auto& [name, value] : s->env)
      if (auto r = follow(store, slug, value); !r) return std::unexpected(r.error());
  } else {
    for (auto& [name, value] : std::get<HttpTransport>(t).headers)
      if (auto r = follow(store, slug, value); !r) return std::unexpected(r.error());
  }
  return t;
}

HvExpected<OAuthConfig> resolve(const credentials::CredentialStore& store, std::string_view slug, OAuthConfig c) {
  if (c.client_secret)
    if (auto r = follow(store, slug, *c.client_secret); !r) return std::unexpected(r.error());
  return c;
}

void remove_all(credentials::CredentialStore& store, std::string_view slug) {
  auto keys = store.list_keys(key_prefix(slug));
  if (!keys) {
    base::log::warn(kLog, "Failed to list credential items of integration {}: {}", slug, keys.error().to_string());
    return;
  }
  credentials::PendingRemovals removals;
  for (auto& k : *keys) removals.add(std::move(k));
  removals.apply(store);
}

}  // namespace kivo::integration::secrets
