#pragma once
// The Ed25519 key pair that identifies this installation to OpenClaw gateways. The gateway names a
// device by the SHA-256 of its raw public key and has it sign each connection's challenge; it
// remembers a device it has paired, so the key is kept (in the credential store) rather than made
// anew each run.
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::credentials {
class CredentialStore;
}

namespace kivo::harness_manager {

// The credential store entry holding the private key (standard base64 of its 32-byte seed).
inline constexpr std::string_view kGatewayDeviceKeyEntry = "openclaw_gateway_device_key";

class DeviceIdentity {
 public:
  // The stored key pair, or a new one stored for next time. Without a store the key lives as long
  // as the process. A stored entry that is not a key is an error, never silently replaced: the
  // gateway would see a new, unpaired device.
  static HvExpected<std::shared_ptr<const DeviceIdentity>> load_or_create(credentials::CredentialStore* store);
  static HvExpected<std::shared_ptr<const DeviceIdentity>> from_seed(std::string_view seed);
  ~DeviceIdentity();

  const std::string& device_id() const { return device_id_; }           // lower-case hex SHA-256 of the public key
  const std::string& public_key_b64url() const { return public_key_; }  // raw 32 bytes, base64url without padding
  // The Ed25519 signature of `message`, base64url without padding.
  std::string sign_b64url(std::string_view message) const;

 private:
  DeviceIdentity() = default;
  void* key_ = nullptr;  // EVP_PKEY
  std::string device_id_;
  std::string public_key_;
};

}  // namespace kivo::harness_manager
