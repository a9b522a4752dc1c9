// The Secret Service store. libsecret's synchronous calls run a private main loop, so they are
// safe from any thread; each call here is one D-Bus round trip (plus the session set-up the first
// time). Secrets travel as binary SecretValues so no byte of them is lost or reinterpreted.
#include <libsecret/secret.h>

#include <algorithm>

#include "core/credentials/store.hpp"

namespace kivo::credentials {

struct SecretServiceStore::Impl {
  SecretServiceOptions options;
  SecretSchema schema{};

  explicit Impl(SecretServiceOptions o) : options(std::move(o)) {
    schema.name = options.schema_name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0].name = "key";
    schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    schema.attributes[1].name = nullptr;
  }
};

namespace {

std::unexpected<HvError> secret_error(GError* error, std::string_view fallback) {
  std::string text = "Secret Service error: ";
  text += error != nullptr && error->message != nullptr ? std::string_view(error->message) : fallback;
  if (error != nullptr) g_error_free(error);
  return hv_message(std::move(text));
}

}  // namespace

SecretServiceStore::SecretServiceStore(SecretServiceOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
SecretServiceStore::~SecretServiceStore() = default;

HvExpected<std::optional<std::string>> SecretServiceStore::get(std::string_view key) const {
  const std::string k(key);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(&impl_->schema, nullptr, &error, "key", k.c_str(), nullptr);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return secret_error(error, "lookup failed");
  }
  if (value == nullptr) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::optional<std::string> out(std::string(bytes, length));
  secret_value_unref(value);
  return out;
}

HvExpected<void> SecretServiceStore::set(std::string_view key, std::string_view secret) {
  const std::string k(key);
  const std::string label = impl_->options.label_prefix + k;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  const gboolean ok = secret_password_store_binary_sync(&impl_->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &error, "key", k.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok || error != nullptr) return secret_error(error, "store failed");
  return {};
}

HvExpected<void> SecretServiceStore::remove(std::string_view key) {
  const std::string k(key);
  GError* error = nullptr;
  // False without an error only means there was no item.
  (void)secret_password_clear_sync(&impl_->schema, nullptr, &error, "key", k.c_str(), nullptr);
  if (error != nullptr) return secret_error(error, "clear failed");
  return {};
}

HvExpected<std::vector<std::string>> SecretServiceStore::list_keys(std::string_view prefix) const {
  GError* error = nullptr;
  // Attributes are readable without unlocking, so locked items are listed too.
  GList* found = secret_password_search_sync(&impl_->schema, SECRET_SEARCH_ALL, nullptr, &error, nullptr);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    return secret_error(error, "search failed");
  }
  std::vector<std::string> out;
  for (GList* l = found; l != nullptr; l = l->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
    if (attributes == nullptr) continue;
    const auto* key = static_cast<const char*>(g_hash_table_lookup(attributes, "key"));
    if (key != nullptr && std::string_view(key).starts_with(prefix)) out.emplace_back(key);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(found, g_object_unref);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace kivo::credentials
