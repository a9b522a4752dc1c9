#pragma once
// The application's credentials: provider API keys and integration secrets, kept in the desktop's
// Secret Service (or, with KIVO_CREDENTIAL_STORE=memory, in this process only) through the core's
// credential stores.
//
// Every account the application names lives under the fixed prefix "key/" in the store, so no
// name from a bridge command or from the core's callbacks can reach an item the core keeps for
// itself in the same schema ("tunnel_token/...", "provider_api_key/...", ...).
//
// All functions may run on any thread, concurrently; none waits for the GUI thread. No line ever
// holds a secret.
#include <core/credentials/store.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::KeychainService {

// The prefix of every item the application stores.
inline constexpr std::string_view kAccountPrefix = "key/";
// The store's key of an account: the prefix followed by the account.
std::string itemKey(std::string_view account);

// The store in use (made on first use as the environment says) and, for tests, its replacement.
std::shared_ptr<credentials::CredentialStore> store();
void setStore(std::shared_ptr<credentials::CredentialStore> store);

// The stored value, none when absent or empty; an error when the store cannot be read (then
// "[Keychain] Get failed for <account>: <error>" is printed).
HvExpected<std::optional<std::string>> readCredential(std::string_view account);
// The stored value; none when absent, empty or unreadable.
std::optional<std::string> getCredential(std::string_view account);
// Whether an item exists, from the items' attributes alone (never an unlock prompt); false when the
// store cannot be searched.
bool hasCredential(std::string_view account);
// Every account that holds an item, from one search of the items' attributes (never an unlock
// prompt); an error when the store cannot be searched.
HvExpected<std::vector<std::string>> storedAccounts();
// Stores the value ("[Keychain] Saved credential for <account>"); an empty value removes the item.
// False on a failure ("[Keychain] Set failed for <account>: <error>").
bool setCredential(std::string_view account, std::string_view value);
// The same with the store's reason on a failure.
HvExpected<void> storeCredential(std::string_view account, std::string_view value);
// True also when there was no item.
bool deleteCredential(std::string_view account);
// The same with the store's reason on a failure.
HvExpected<void> removeCredential(std::string_view account);
// What a card shows of a store's failure: the reason in words, without the store's own prefix
// ("The keyring was locked and the unlock was cancelled").
std::string failureWords(const HvError& error);

// The callbacks of the core's inference client. get: NULL for a NULL key or nothing stored, else a
// malloc'ed copy the core frees. set: false for a NULL key; a NULL or empty value removes.
char* getCredentialCallback(const char* key);
bool setCredentialCallback(const char* key, const char* value);

}  // namespace kivo::KeychainService
