/*
 * Maps account names to prefixed keys and passes reads, writes and removals to one shared
 * credential store. The functions returning HvExpected do the work and log failures with the
 * account and the reason; the bool and optional variants wrap them and drop the reason. The two
 * callbacks at the end put a C interface over those wrappers. A mutex guards only the choice of
 * store, not the calls made on it. An empty value counts as no credential throughout: reading one
 * gives none, and storing one removes the item.
 */
#include "Services/Credentials/KeychainService.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::KeychainService {
namespace {

std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}

// Read and written only with storeMutex held. A null pointer means that the next store() call
// makes one.
std::shared_ptr<credentials::CredentialStore>& storeSlot() {
  static std::shared_ptr<credentials::CredentialStore> slot;
  return slot;
}

std::shared_ptr<credentials::CredentialStore> makeStore() {
  // Only the exact word "memory" selects the in-process store; an unset variable or another value
  // gives the Secret Service. The variable is read only when the slot is empty, so a later change
  // does not affect a store already made.
  if (const char* kind = std::getenv("KIVO_CREDENTIAL_STORE"); kind && std::string_view(kind) == "memory")
    return std::make_shared<credentials::MemoryCredentialStore>();
  return std::make_shared<credentials::SecretServiceStore>();
}

void printLine(const std::string& text) { GlueService::printLine("[Keychain] " + text); }

}  // namespace

std::string itemKey(std::string_view account) {
  std::string key(kAccountPrefix);
  key += account;
  return key;
}

// Returns its own reference and releases the lock before the caller uses the store. A slow call
// therefore blocks no other thread here, and a store replaced by setStore lives on until calls in
// progress are done with it.
std::shared_ptr<credentials::CredentialStore> store() {
  std::lock_guard lock(storeMutex());
  if (!storeSlot()) storeSlot() = makeStore();
  return storeSlot();
}

void setStore(std::shared_ptr<credentials::CredentialStore> replacement) {
  std::lock_guard lock(storeMutex());
  storeSlot() = std::move(replacement);
}

// Keeps three outcomes apart: an error when the store fails, an empty optional when there is no
// value, and the value itself.
HvExpected<std::optional<std::string>> readCredential(std::string_view account) {
  auto value = store()->get(itemKey(account));
  if (!value) {
    printLine("Get failed for " + std::string(account) + ": " + value.error().to_string());
    return value;
  }
  if (*value && (*value)->empty()) return std::optional<std::string>();
  return value;
}

std::optional<std::string> getCredential(std::string_view account) {
  auto value = readCredential(account);
  return value ? *value : std::nullopt;
}

bool hasCredential(std::string_view account) {
  // Attributes only: a search never asks the user to unlock the keyring, a read would.
  const std::string key = itemKey(account);
  auto keys = store()->list_keys(key);
  // The search is by prefix, so looking for "key/ab" can also bring up "key/abc". Only an exact
  // match counts.
  return keys && std::find(keys->begin(), keys->end(), key) != keys->end();
}

HvExpected<std::vector<std::string>> storedAccounts() {
  auto keys = store()->list_keys(kAccountPrefix);
  if (!keys) return std::unexpected(keys.error());
  std::vector<std::string> accounts;
  accounts.reserve(keys->size());
  // The store lists only keys under the prefix.
  for (std::string& key : *keys) accounts.push_back(key.substr(kAccountPrefix.size()));
  return accounts;
}

HvExpected<void> storeCredential(std::string_view account, std::string_view value) {
  // Removal takes over completely here, so no "Saved" line is printed and the result is that of
  // the removal.
  if (value.empty()) return removeCredential(account);
  if (auto r = store()->set(itemKey(account), value); !r) {
    printLine("Set failed for " + std::string(account) + ": " + r.error().to_string());
    return r;
  }
  printLine("Saved credential for " + std::string(account));
  return {};
}

bool setCredential(std::string_view account, std::string_view value) { return storeCredential(account, value).has_value(); }

HvExpected<void> removeCredential(std::string_view account) {
  if (auto r = store()->remove(itemKey(account)); !r) {
    printLine("Delete failed for " + std::string(account) + ": " + r.error().to_string());
    return r;
  }
  return {};
}

bool deleteCredential(std::string_view account) { return removeCredential(account).has_value(); }

std::string failureWords(const HvError& error) {
  std::string text = error.to_string();
  // Cut only at the very start of the text; wording without this prefix passes through unchanged.
  constexpr std::string_view prefix = "Secret Service error: ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

char* getCredentialCallback(const char* key) {
  if (key == nullptr) return nullptr;
  try {
    auto value = getCredential(key);
    if (!value) return nullptr;
    // The extra byte carries the terminating zero. When malloc fails the core gets NULL, the same
    // answer as for a missing item.
    char* out = static_cast<char*>(std::malloc(value->size() + 1));
    if (out != nullptr) std::memcpy(out, value->c_str(), value->size() + 1);
    return out;
  } catch (...) {
    return nullptr;  // nothing may unwind into the core
  }
}

bool setCredentialCallback(const char* key, const char* value) {
  if (key == nullptr) return false;
  try {
    // A NULL value becomes an empty view, which storeCredential turns into a removal.
    return setCredential(key, value ? std::string_view(value) : std::string_view());
  } catch (...) {
    return false;
  }
}

}  // namespace kivo::KeychainService
