#pragma once
// The two opening exchanges on a fresh harness socket, before its reader starts.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/db/records.hpp"
#include "core/error.hpp"
#include "device_identity.hpp"
#include "ws_client.hpp"

namespace kivo::credentials {
class CredentialStore;
}

namespace kivo::harness_manager {

inline constexpr std::string_view kInitializeRequest =
    R"({"method":"initialize","id":0,"params":{"clientInfo":{"name":"kivo","title":"Kivo","version":"1.0.0"},"capabilities":{}}})";
inline constexpr std::string_view kInitializedNotification = R"({"method":"initialized"})";

// Sends initialize, waits for the answer with id 0 (skipping other messages) and sends initialized.
// `timeout` bounds each send and the whole wait for the answer.
HvExpected<void> run_initialize_handshake(ws::Client& socket, const std::string& harness_id,
                                          std::chrono::milliseconds timeout);

// The gateway token: $OPENCLAW_GATEWAY_TOKEN for a row whose address the user set or accepted
// (`address_trusted`), else the row's `protocol`, which holds a reference into the credential
// store (a plain token is still accepted): the user's own token never goes to an address only a
// registry answer named. Errors only when the store fails.
HvExpected<std::optional<std::string>> resolve_auth_token(const std::optional<db::HarnessTransportConfig>& config,
                                                          const credentials::CredentialStore* store, bool address_trusted = true);

// The gateway protocol version spoken, and the operator scopes asked for (a turn needs both: read
// for its events, write to start and abort runs).
inline constexpr int kGatewayProtocol = 4;
inline constexpr std::array<std::string_view, 2> kGatewayScopes{"operator.read", "operator.write"};

// What one connect request answers: the challenge's nonce and time, and the gateway token.
struct OpenClawConnect {
  std::string nonce;
  uint64_t signed_at = 0;  // the challenge's "ts", milliseconds
  std::string token;
};

// The text the device signs for one connect.
std::string openclaw_device_payload(const OpenClawConnect& connect, const std::string& device_id);

// The gateway's connect request, compact; with a device identity signing the challenge, or none.
std::string openclaw_connect_request(const OpenClawConnect& connect, const DeviceIdentity* device);

// Waits for the challenge, sends the connect request (signed with the device key kept in `store`)
// and waits for its acceptance; a refusal carries the gateway's own reason.
HvExpected<void> run_openclaw_handshake(ws::Client& socket, const std::string& harness_id,
                                        const std::optional<db::HarnessTransportConfig>& config,
                                        credentials::CredentialStore* store, std::chrono::milliseconds timeout,
                                        bool address_trusted = true);

}  // namespace kivo::harness_manager
