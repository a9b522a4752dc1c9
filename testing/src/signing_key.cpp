/*
 * Makes a new Ed25519 key pair for each object and signs with it, handing out the raw public key
 * so that a test can have the signatures checked.
 */
#include "testing/signing_key.hpp"

#include <openssl/evp.h>

#include "base/ids.hpp"

namespace testing_support {

struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
  // EVP_PKEY_free() accepts null, so this also holds before a key is made.
  ~Impl() { EVP_PKEY_free(key); }
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &impl_->key);
  EVP_PKEY_CTX_free(ctx);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
SigningKey::~SigningKey() = default;

std::string SigningKey::public_key() const {
  unsigned char raw[32];
  size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(impl_->key, raw, &len);
  return std::string(reinterpret_cast<const char*>(raw), len);
}

std::string SigningKey::sign(std::string_view bytes) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named: Ed25519 hashes the message itself and takes it whole, in one
  // EVP_DigestSign() call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key);
  unsigned char sig[64];
  size_t len = sizeof sig;
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(sig), len);
}

std::string SigningKey::sign_base64(std::string_view bytes) const { return base::base64_encode(sign(bytes)); }

}  // namespace testing_support
