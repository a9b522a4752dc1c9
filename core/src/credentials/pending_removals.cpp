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
