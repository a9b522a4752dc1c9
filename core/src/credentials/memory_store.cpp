#include "core/credentials/store.hpp"

#include <algorithm>

namespace kivo::credentials {

std::string reference_to(std::string_view key) {
  std::string out(kReferencePrefix);
  out += key;
  return out;
}

std::optional<std::string> referenced_key(std::string_view text) {
  if (!text.starts_with(kReferencePrefix) || text.size() == kReferencePrefix.size()) return std::nullopt;
  return std::string(text.substr(kReferencePrefix.size()));
}

HvExpected<std::optional<std::string>> MemoryCredentialStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (unavailable_) return hv_message(*unavailable_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

HvExpected<void> MemoryCredentialStore::set(std::string_view key, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return hv_message(*unavailable_);
  auto it = items_.find(key);
  if (it == items_.end()) {
    items_.emplace(std::string(key), std::string(secret));
  } else {
    it->second.assign(secret);
  }
  return {};
}

HvExpected<void> MemoryCredentialStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return hv_message(*unavailable_);
  auto it = items_.find(key);
  if (it != items_.end()) {
    // Overwrite before freeing so the secret does not linger in released memory.
    std::fill(it->second.begin(), it->second.end(), '\0');
    items_.erase(it);
  }
  return {};
}

HvExpected<std::vector<std::string>> MemoryCredentialStore::list_keys(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  if (unavailable_) return hv_message(*unavailable_);
  std::vector<std::string> out;
  for (auto it = items_.lower_bound(prefix); it != items_.end() && it->first.starts_with(prefix); ++it) out.push_back(it->first);
  return out;
}

void MemoryCredentialStore::set_unavailable(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(reason);
}

std::vector<std::string> MemoryCredentialStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& [k, v] : items_) out.push_back(k);
  return out;
}

}  // namespace kivo::credentials
