#pragma once
// The two opening exchanges on a fresh harness socket, before its reader starts.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/db/records.hpp"
#include "core/error.hpp"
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

// The gateway token: $OPENCLAW_GATEWAY_TOKEN, else the row's `protocol`, which holds a reference
// into the credential store (a plain token is still accepted). Errors only when the store fails.
HvExpected<std::optional<std::string>> resolve_auth_token(const std::optional<db::HarnessTransportConfig>& config,
                                                          const credentials::CredentialStore* store);

// This process's device id for gateways: one random UUID per process run.
const std::string& openclaw_device_id();

// The gateway's connect request, compact.
std::string openclaw_connect_request(const std::string& token, const std::string& nonce);

// Waits for the challenge, sends the connect request and waits for its acceptance.
HvExpected<void> run_openclaw_handshake(ws::Client& socket, const std::string& harness_id,
                                        const std::optional<db::HarnessTransportConfig>& config,
                                        const credentials::CredentialStore* store, std::chrono::milliseconds timeout);

}  // namespace kivo::harness_manager
