#pragma once
// Where API keys come from. The inference client holds one store and asks it for a provider's key
// before each cloud request and model listing. Stores are shared by all requests of a client, so
// every operation may run on several threads at once.
//
// Implementations: the environment store, the memory store and the store over the platform's
// credential store (the desktop's Secret Service), which is the one the application installs.
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/inference/error.hpp"

namespace kivo::credentials {
class CredentialStore;
}

namespace kivo::inference {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The key for a provider id, or none. Absence is not an error.
  virtual std::optional<std::string> get(std::string_view provider) const = 0;
  virtual InferenceResult<void> set(std::string_view provider, std::string key) = 0;
  virtual InferenceResult<void> remove(std::string_view provider) = 0;
  // True exactly when `get` returns a key (an empty key counts).
  bool has(std::string_view provider) const { return get(provider).has_value(); }
  // The provider ids that have a key.
  virtual std::vector<std::string> list_configured() const = 0;
};

// Read-only; every call reads the process environment afresh. "openai" reads OPENAI_API_KEY
// (likewise anthropic, google, xai, matched without regard to case after trimming); any other id
// has each character that is not an ASCII letter or digit turned into "_", its letters upper-cased
// and "_" trimmed from both ends, then "_API_KEY" appended. Values are trimmed; blank is absent.
class EnvCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> get(std::string_view provider) const override;
  // Both fail with InvalidRequest "EnvCredentialStore is read-only".
  InferenceResult<void> set(std::string_view provider, std::string key) override;
  InferenceResult<void> remove(std::string_view provider) override;
  // Variables ending "_API_KEY" with a non-blank value, the suffix removed (repeatedly) and the
  // rest lower-cased; sorted, each once.
  std::vector<std::string> list_configured() const override;

  // The variable `get` reads for a provider id, or none when the id maps to nothing.
  static std::optional<std::string> variable_name(std::string_view provider);
};

// Keys in memory, ids compared exactly. Once a write has failed part-way (the map may be half
// changed) the store is poisoned for good: reads answer as if empty, writes fail with Internal
// "Lock poisoned".
class MemoryCredentialStore final : public CredentialStore {
 public:
  MemoryCredentialStore() = default;
  // A store holding the pairs; a later pair with the same id wins.
  static MemoryCredentialStore with_credentials(std::vector<std::pair<std::string, std::string>> pairs);
  MemoryCredentialStore(MemoryCredentialStore&& other) noexcept;

  std::optional<std::string> get(std::string_view provider) const override;
  InferenceResult<void> set(std::string_view provider, std::string key) override;
  InferenceResult<void> remove(std::string_view provider) override;
  std::vector<std::string> list_configured() const override;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::string, std::less<>> keys_;
  bool poisoned_ = false;
};

// Keys kept in the platform's credential store, one item per provider id under the key
// "provider_api_key/<id>", the id taken exactly as given (no trimming, no case folding). The
// namespace keeps a provider id, which callers take from requests, from ever naming another secret
// of that store (the tunnel token, an MCP variable). An empty key is never kept: `set` with an
// empty key removes the item, and an item holding empty text reads as absent.
//
// A store that cannot be reached reads as holding no key (logged at WARN with the store's text,
// which never holds a secret); writes then fail with Internal carrying the store's text.
class SecretCredentialStore final : public CredentialStore {
 public:
  static constexpr std::string_view kItemPrefix = "provider_api_key/";

  explicit SecretCredentialStore(std::shared_ptr<credentials::CredentialStore> store);
  ~SecretCredentialStore() override;

  std::optional<std::string> get(std::string_view provider) const override;
  InferenceResult<void> set(std::string_view provider, std::string key) override;
  InferenceResult<void> remove(std::string_view provider) override;
  // The ids of the items under the prefix that hold a key, sorted by bytes; empty when the store
  // cannot be reached.
  std::vector<std::string> list_configured() const override;

  // The credential-store key of a provider id's item.
  static std::string item_key(std::string_view provider);

 private:
  std::shared_ptr<credentials::CredentialStore> store_;
};

}  // namespace kivo::inference
