#pragma once
// The platform's credential store: where the core keeps secrets (the relay tunnel's token, secret
// values of MCP environment variables, integration credentials) instead of kivo.db. A database row
// holds only a reference text naming the item (see `reference_to`), never the secret itself.
//
// Items are named by a key text that the caller chooses ("tunnel_token/default"). Every operation
// may run on several threads at once. Failures are message-only HvErrors whose text is the store's
// own description; no error text ever contains a secret.
//
// Implementations: MemoryCredentialStore (tests, and processes without a desktop session) and
// SecretServiceStore (the desktop's Secret Service through libsecret).
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace kivo::credentials {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret stored under `key`, or none when there is no such item. A store that cannot be
  // reached (locked, no session) is an error, not an absent item.
  virtual HvExpected<std::optional<std::string>> get(std::string_view key) const = 0;
  // Stores `secret` under `key`, replacing an earlier value.
  virtual HvExpected<void> set(std::string_view key, std::string_view secret) = 0;
  // Removes the item; a missing item is no error.
  virtual HvExpected<void> remove(std::string_view key) = 0;
  // The keys of the items whose key starts with `prefix`, sorted, each once.
  virtual HvExpected<std::vector<std::string>> list_keys(std::string_view prefix) const = 0;
};

// Items that rows deleted inside a database transaction referred to. The code that owns the
// transaction collects them while it runs and removes them once it has committed: removing them
// earlier would lose a secret that a rolled-back row still refers to. Dropped unapplied on rollback.
class PendingRemovals {
 public:
  void add(std::string key) { keys_.push_back(std::move(key)); }
  const std::vector<std::string>& keys() const { return keys_; }
  void clear() { keys_.clear(); }
  // Removes every collected item and clears the list. A failure is logged (with the key, never a
  // secret) and the remaining items are still removed: the rows are gone already, so a left-over
  // item must not turn a committed change into a failure.
  void apply(CredentialStore& store);

 private:
  std::vector<std::string> keys_;
};

// Secrets written ahead of the rows that will refer to them, so that no call to the store (which
// may wait for an unlock prompt) runs inside a database transaction: store first, then the rows.
// Each item's earlier value is read before it is replaced, and unless `keep` is called once the
// rows are committed, the items are put back as they were (an item that was not there is removed)
// when the object goes. A secret equal to the stored one is not written again.
class SecretWrites {
 public:
  explicit SecretWrites(CredentialStore& store) : store_(store) {}
  ~SecretWrites() { undo(); }
  SecretWrites(const SecretWrites&) = delete;
  SecretWrites& operator=(const SecretWrites&) = delete;

  // Stores `secret` under `key`; the store's error otherwise (nothing changed for that key).
  HvExpected<void> set(const std::string& key, std::string_view secret);
  // The rows are committed: the items stay.
  void keep() { earlier_.clear(); }
  // Puts the earlier values back, the last write first; a failure is logged (the key, never a
  // secret) and the rest are still put back.
  void undo();

 private:
  CredentialStore& store_;
  std::vector<std::pair<std::string, std::optional<std::string>>> earlier_;
};

// What a database column holds in place of a secret: "kivo-credential:" followed by the key.
inline constexpr std::string_view kReferencePrefix = "kivo-credential:";
std::string reference_to(std::string_view key);
// The key named by a reference text, or none when the text is not a reference.
std::optional<std::string> referenced_key(std::string_view text);

// Items in memory, keys compared exactly.
class MemoryCredentialStore final : public CredentialStore {
 public:
  HvExpected<std::optional<std::string>> get(std::string_view key) const override;
  HvExpected<void> set(std::string_view key, std::string_view secret) override;
  HvExpected<void> remove(std::string_view key) override;
  HvExpected<std::vector<std::string>> list_keys(std::string_view prefix) const override;

  // While set, every operation fails with this text, as an unreachable store would.
  void set_unavailable(std::optional<std::string> reason);
  // The keys that hold an item, sorted.
  std::vector<std::string> keys() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::optional<std::string> unavailable_;
};

// The desktop's Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC) through libsecret,
// over the session bus. Items go into the default collection under the schema `schema_name`
// with one attribute "key"; their label is "<label_prefix><key>".
struct SecretServiceOptions {
  std::string schema_name = "com.vantorel.Kivo.Credential";
  std::string label_prefix = "Kivo: ";
  // The longest one call may take, an unlock prompt the user answers included; the call is then
  // cancelled (and its prompt dismissed) and fails in words.
  std::chrono::milliseconds timeout{60'000};
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(SecretServiceOptions options = {});
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  // Failures: "Secret Service error: {}" with what happened in words ("The keyring was locked and
  // the unlock was cancelled", "No Secret Service is running (...)", "The keyring did not answer
  // within 60 seconds (...)"), else the service's message. A store is read back: a dismissed unlock
  // that libsecret reports as success is a failure. An absent answer for an item that exists but
  // stayed locked is an error, not an absent item. A call that finds the service gone or restarted
  // connects again and is tried once more.
  HvExpected<std::optional<std::string>> get(std::string_view key) const override;
  HvExpected<void> set(std::string_view key, std::string_view secret) override;
  HvExpected<void> remove(std::string_view key) override;
  HvExpected<std::vector<std::string>> list_keys(std::string_view prefix) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::credentials
