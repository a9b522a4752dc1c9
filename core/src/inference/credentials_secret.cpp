/*
 * Keeps provider API keys in a shared credentials::CredentialStore, each under kItemPrefix
 * followed by the provider id. Reads have no error channel, so a failing store is logged and looks
 * like a missing key, while set and remove hand the failure back as an internal error.
 */
#include <algorithm>

#include "base/log.hpp"
#include "core/credentials/store.hpp"
#include "core/inference/credentials.hpp"

namespace kivo::inference {

namespace {

constexpr std::string_view kSecretLogTarget = "inference::credentials";

// Overwrites a key before its buffer is released so it does not linger in freed memory.
void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

SecretCredentialStore::SecretCredentialStore(std::shared_ptr<credentials::CredentialStore> store) : store_(std::move(store)) {}
SecretCredentialStore::~SecretCredentialStore() = default;

std::string SecretCredentialStore::item_key(std::string_view provider) {
  std::string key(kItemPrefix);
  key += provider;
  return key;
}

// A stored empty string counts as no key, which matches set, where an empty key means removal.
std::optional<std::string> SecretCredentialStore::get(std::string_view provider) const {
  auto item = store_->get(item_key(provider));
  if (!item) {
    base::log::warn(kSecretLogTarget, "Could not read the API key of {}: {}", provider, item.error().to_string());
    return std::nullopt;
  }
  if (!*item || (*item)->empty()) return std::nullopt;
  return std::move(**item);
}

InferenceResult<void> SecretCredentialStore::set(std::string_view provider, std::string key) {
  if (key.empty()) return remove(provider);
  // The key is passed as an lvalue so that this copy is still here to be wiped.
  auto stored = store_->set(item_key(provider), key);
  // Wiped before the result is checked, so a failed write does not leave the key behind either.
  wipe(key);
  if (!stored) return std::unexpected(InferenceError::internal(stored.error().to_string()));
  return {};
}

InferenceResult<void> SecretCredentialStore::remove(std::string_view provider) {
  if (auto r = store_->remove(item_key(provider)); !r) return std::unexpected(InferenceError::internal(r.error().to_string()));
  return {};
}

std::vector<std::string> SecretCredentialStore::list_configured() const {
  auto keys = store_->list_keys(kItemPrefix);
  if (!keys) {
    base::log::warn(kSecretLogTarget, "Could not list the configured providers: {}", keys.error().to_string());
    return {};
  }
  std::vector<std::string> out;
  for (const auto& k : *keys) {
    // Undoes item_key: cutting the prefix leaves the provider id. This relies on list_keys
    // returning only keys that start with it.
    std::string provider = k.substr(kItemPrefix.size());
    // Listed only when `has` would answer true for it, so the two never disagree.
    if (has(provider)) out.push_back(std::move(provider));
  }
  return out;
}

}  // namespace kivo::inference
