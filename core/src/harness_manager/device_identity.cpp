/*
 * Turns a 32-byte seed into an Ed25519 key pair that identifies this device and signs messages for
 * it. load_or_create takes the seed from the credential store, or makes and saves one on first
 * use, and from_seed builds the immutable object that sign_b64url then signs with.
 */
#include "device_identity.hpp"

#include <fmt/core.h>
#include <mutex>
#include <openssl/evp.h>

#include "base/ids.hpp"
#include "core/credentials/store.hpp"

namespace kivo::harness_manager {

DeviceIdentity::~DeviceIdentity() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

HvExpected<std::shared_ptr<const DeviceIdentity>> DeviceIdentity::from_seed(std::string_view seed) {
  if (seed.size() != 32) return hv_message(fmt::format("gateway device key has {} bytes, not 32", seed.size()));
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                               seed.size());
  if (!key) return hv_message("gateway device key could not be read as an Ed25519 key");
  std::shared_ptr<DeviceIdentity> id(new DeviceIdentity());
  // Ownership passes to the object before the next step that can fail, so the early return below
  // frees the key through the destructor.
  id->key_ = key;
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != sizeof pub)
    return hv_message("gateway device key has no Ed25519 public key");
  const std::string raw(reinterpret_cast<const char*>(pub), len);
  // The id hashes the raw 32 public key bytes, not their base64url text.
  id->device_id_ = base::sha256_hex(raw);
  id->public_key_ = base::base64url_encode(raw);
  return std::shared_ptr<const DeviceIdentity>(std::move(id));
}

std::string DeviceIdentity::sign_b64url(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 hashes internally, so the digest argument stays null and the message is signed in one
  // call.
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
                  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // An empty string is the only sign of failure; a good signature is never empty.
  if (!ok) return {};
  return base::base64url_encode(std::string_view(reinterpret_cast<const char*>(sig), len));
}

HvExpected<std::shared_ptr<const DeviceIdentity>> DeviceIdentity::load_or_create(credentials::CredentialStore* store) {
  // One key per store for the process run: every connection signs with the same device.
  static std::mutex mu;
  static std::shared_ptr<const DeviceIdentity> unstored;
  // Held across both get and set, so two threads finding no entry cannot each save a different
  // key.
  std::lock_guard lk(mu);
  if (!store) {
    if (!unstored) {
      auto made = from_seed(base::random_bytes(32));
      if (!made) return made;
      unstored = *made;
    }
    return unstored;
  }
  auto stored = store->get(kGatewayDeviceKeyEntry);
  if (!stored) return std::unexpected(stored.error());
  // A malformed stored key is returned as an error and never replaced, which would change the
  // device id.
  if (*stored) {
    auto seed = base::base64_decode(**stored);
    if (!seed) return hv_message(fmt::format("stored gateway device key is not base64: {}", seed.error().message));
    return from_seed(*seed);
  }
  const std::string seed = base::random_bytes(32);
  auto made = from_seed(seed);
  if (!made) return made;
  if (auto saved = store->set(kGatewayDeviceKeyEntry, base::base64_encode(seed)); !saved) return std::unexpected(saved.error());
  return made;
}

}  // namespace kivo::harness_manager
