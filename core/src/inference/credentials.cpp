/*
 * Provides two stores of API keys by provider id: a read-only one over the process environment and
 * a writable one in memory. The environment store maps an id to a variable name in variable_name,
 * which get relies on, and list_configured goes the other way from variable names to lower-case
 * ids. The memory store guards its map with a reader-writer lock and a poisoned_ flag; after a
 * failed insertion it reads as empty and refuses changes.
 */
#include "core/inference/credentials.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/sse.hpp"
#include "base/text.hpp"

extern char** environ;

namespace kivo::inference {

namespace {

constexpr std::string_view kSuffix = "_API_KEY";

}  // namespace

// Builds the variable name for a provider id: letters are upper-cased, digits kept and each other
// character becomes "_". For example, " my-host.2 " is trimmed and becomes "MY_HOST_2_API_KEY". An
// id without a letter or digit has no name and gives nullopt.
std::optional<std::string> EnvCredentialStore::variable_name(std::string_view provider) {
  const std::string_view id = base::trim_unicode(provider);
  if (id.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> known[] = {
      {"anthropic", "ANTHROPIC_API_KEY"}, {"openai", "OPENAI_API_KEY"}, {"google", "GOOGLE_API_KEY"}, {"xai", "XAI_API_KEY"}};
  for (const auto& [name, var] : known)
    if (base::iequals_ascii(id, name)) return std::string(var);
  std::string out;
  for (size_t i = 0; i < id.size();) {
    const auto c = static_cast<unsigned char>(id[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
      ++i;
    } else {
      // One "_" per character, a multi-byte one included.
      out.push_back('_');
      size_t len = 1;
      // The lead byte gives the length of a UTF-8 character: 0xC3 starts two bytes, 0xE2 three and
      // 0xF0 four.
      if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // The min keeps a character cut off at the end of the id from moving the index past it.
      i += std::min(len, id.size() - i);
    }
  }
  // Underscores at both ends are cut, so "-x-" gives "X_API_KEY" instead of "_X__API_KEY".
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return std::nullopt;
  const size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1) + std::string(kSuffix);
}

std::optional<std::string> EnvCredentialStore::get(std::string_view provider) const {
  const auto name = variable_name(provider);
  if (!name) return std::nullopt;
  const char* value = std::getenv(name->c_str());
  if (!value) return std::nullopt;
  const std::string_view v(value);
  // A value that is not UTF-8 counts as not configured, the same as an unset or blank one.
  if (base::sse::utf8_error(v)) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode(v);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

InferenceResult<void> EnvCredentialStore::set(std::string_view, std::string) {
  return std::unexpected(InferenceError::invalid_request("EnvCredentialStore is read-only"));
}

InferenceResult<void> EnvCredentialStore::remove(std::string_view) {
  return std::unexpected(InferenceError::invalid_request("EnvCredentialStore is read-only"));
}

std::vector<std::string> EnvCredentialStore::list_configured() const {
  // The set removes duplicates that differ only in case and returns the ids sorted.
  std::set<std::string> ids;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    const std::string_view value = entry.substr(eq + 1);
    // Names or values that are not UTF-8 are skipped, not fatal.
    if (base::sse::utf8_error(name) || base::sse::utf8_error(value)) continue;
    if (!name.ends_with(kSuffix) || base::trim_unicode(value).empty()) continue;
    while (name.ends_with(kSuffix)) name.remove_suffix(kSuffix.size());
    // A variable named just "_API_KEY" leaves no id to list.
    if (name.empty()) continue;
    std::string id(name);
    for (char& c : id)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    ids.insert(std::move(id));
  }
  return {ids.begin(), ids.end()};
}

// Goes through set, so when an id appears twice the later key wins.
MemoryCredentialStore MemoryCredentialStore::with_credentials(std::vector<std::pair<std::string, std::string>> pairs) {
  MemoryCredentialStore s;
  for (auto& [id, key] : pairs) (void)s.set(id, std::move(key));
  return s;
}

// The mutex itself is not moved: the new store has its own, and the other's lock is held while its
// map is taken. The poisoned state travels along, so moving does not revive a broken store.
MemoryCredentialStore::MemoryCredentialStore(MemoryCredentialStore&& other) noexcept {
  std::unique_lock lock(other.mutex_);
  keys_ = std::move(other.keys_);
  poisoned_ = other.poisoned_;
}

// Returns a copy made under the shared lock, so the caller's key stays valid when another thread
// replaces or removes the entry.
std::optional<std::string> MemoryCredentialStore::get(std::string_view provider) const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return std::nullopt;
  auto it = keys_.find(provider);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

InferenceResult<void> MemoryCredentialStore::set(std::string_view provider, std::string key) {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::unexpected(InferenceError::internal("Lock poisoned"));
  try {
    keys_.insert_or_assign(std::string(provider), std::move(key));
  } catch (...) {
    // An exception here, such as running out of memory, is turned into an error result, and the
    // store stays unusable from then on.
    poisoned_ = true;
    return std::unexpected(InferenceError::internal("Lock poisoned"));
  }
  return {};
}

InferenceResult<void> MemoryCredentialStore::remove(std::string_view provider) {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::unexpected(InferenceError::internal("Lock poisoned"));
  // Removing an id that is not stored succeeds as well.
  if (auto it = keys_.find(provider); it != keys_.end()) keys_.erase(it);
  return {};
}

std::vector<std::string> MemoryCredentialStore::list_configured() const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return {};
  std::vector<std::string> out;
  out.reserve(keys_.size());
  for (const auto& [id, key] : keys_) out.push_back(id);
  return out;
}

}  // namespace kivo::inference
