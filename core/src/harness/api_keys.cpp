#include "core/harness/api_keys.hpp"

#include "base/text.hpp"

namespace kivo::harness {

std::string api_key_item(std::string_view harness_id) { return "harness_api_key/" + std::string(harness_id); }

std::optional<std::string_view> api_key_variable(std::string_view harness_id) {
  if (harness_id == "claude-code") return "ANTHROPIC_API_KEY";
  // Codex's app server runs on: its turns carry the key, which it is signed in with when it changed.
  if (harness_id == "codex") return "OPENAI_API_KEY";
  return std::nullopt;
}

HvExpected<void> store_api_key(credentials::CredentialStore& store, std::string_view harness_id, std::string_view key) {
  const std::string_view value = base::trim_unicode(key);
  if (value.empty()) return store.remove(api_key_item(harness_id));
  return store.set(api_key_item(harness_id), value);
}

HvExpected<std::optional<std::string>> stored_api_key(const credentials::CredentialStore& store, std::string_view harness_id) {
  return store.get(api_key_item(harness_id));
}

HvExpected<std::map<std::string, std::string>> api_key_environment(const credentials::CredentialStore& store,
                                                                   std::string_view harness_id) {
  std::map<std::string, std::string> env;
  const auto variable = api_key_variable(harness_id);
  if (!variable) return env;
  auto key = stored_api_key(store, harness_id);
  if (!key) return std::unexpected(key.error());
  if (*key && !(*key)->empty()) env.emplace(std::string(*variable), std::move(**key));
  return env;
}

}  // namespace kivo::harness
