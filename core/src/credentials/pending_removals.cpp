#include <algorithm>

#include "base/log.hpp"
#include "core/credentials/store.hpp"

namespace kivo::credentials {

void PendingRemovals::apply(CredentialStore& store) {
  for (const auto& key : keys_) {
    if (auto r = store.remove(key); !r)
      base::log::warn("credentials", "Failed to remove credential item {}: {}", key, r.error().to_string());
  }
  keys_.clear();
}

}  // namespace kivo::credentials

namespace kivo::credentials {

HvExpected<void> SecretWrites::set(const std::string& key, std::string_view secret) {
  auto before = store_.get(key);
  if (!before) return std::unexpected(before.error());
  if (*before == secret) return {};
  if (auto r = store_.set(key, secret); !r) return r;
  const bool recorded = std::any_of(earlier_.begin(), earlier_.end(), [&](const auto& e) { return e.first == key; });
  if (!recorded) earlier_.emplace_back(key, std::move(*before));
  return {};
}

void SecretWrites::undo() {
  for (auto it = earlier_.rbegin(); it != earlier_.rend(); ++it) {
    const auto& [key, value] = *it;
    auto r = value ? store_.set(key, *value) : store_.remove(key);
    if (!r) base::log::warn("credentials", "Failed to put credential item {} back: {}", key, r.error().to_string());
  }
  earlier_.clear();
}

}  // namespace kivo::credentials
