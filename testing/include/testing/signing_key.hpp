#pragma once
// An Ed25519 key pair made for one test run, never a real key: signs what a release server would
// sign, so that verification runs against real signatures.
#include <memory>
#include <string>
#include <string_view>

namespace testing_support {

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The raw 32-byte public key.
  std::string public_key() const;
  // The raw 64-byte signature of `bytes`, and the same in standard base64.
  std::string sign(std::string_view bytes) const;
  std::string sign_base64(std::string_view bytes) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
