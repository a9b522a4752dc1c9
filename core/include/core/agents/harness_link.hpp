#pragma once
// What the WebSocket-based turn transports (Codex app-server threads, OpenClaw gateway runs) need
// of the shared harness manager: send one JSON message on a harness's connection, and register a
// thread key in that connection's thread table, receiving every message the connection's reader
// routes to the key. `connections_of` gives this view of the core's harness manager.
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "core/harness_manager/zeroclaw.hpp"

namespace kivo::harness_manager {
class HarnessManager;
}

namespace kivo::transport {

using Json = nlohmann::ordered_json;

class HarnessConnections {
 public:
  virtual ~HarnessConnections() = default;
  // Failures carry the manager's own message ("Harness not found: {}", "Harness {} is not
  // connected", "Failed sending websocket message for {}: {}").
  virtual std::expected<void, std::string> send_message(const std::string& harness_id, const Json& message) = 0;
  // A new channel under `key`; an older entry under the same key is replaced (its receiver then
  // sees the channel end). When the connection drops, every channel closes.
  virtual std::expected<base::Receiver<Json>, std::string> register_thread(const std::string& harness_id,
                                                                           const std::string& key) = 0;
  virtual std::expected<void, std::string> deregister_thread(const std::string& harness_id, const std::string& key) = 0;
  // The connection's state word ("idle", "connecting", "connected", "reconnecting", "error"), or
  // none when the manager has no connection of that id.
  virtual std::optional<std::string> state(const std::string& harness_id) = 0;
  // Opens the connection when it is not open (nor opening): a harness the user seated and wrote to
  // answers without a separate Connect first. Launching its server, where it has a launch command,
  // is the manager's. The manager's failure text, else nothing.
  virtual std::expected<void, std::string> ensure_connected(const std::string& harness_id) {
    (void)harness_id;
    return {};
  }
  // The token a gateway harness's chats carry, from the credential store; none when Kivo holds
  // none. The error is the store's.
  virtual std::expected<std::optional<std::string>, std::string> gateway_token(const std::string& harness_id) {
    (void)harness_id;
    return std::optional<std::string>{};
  }
  // The name and password of the server Kivo keeps for a harness reached over HTTP (OpenCode's),
  // none when Kivo keeps none; and the start of that server where nothing answers at its address.
  // The errors are the manager's texts.
  struct ServerCredentials {
    std::string username;
    std::string password;
  };
  virtual std::expected<std::optional<ServerCredentials>, std::string> server_credentials(const std::string& harness_id) {
    (void)harness_id;
    return std::optional<ServerCredentials>{};
  }
  virtual std::expected<void, std::string> start_server(const std::string& harness_id) {
    (void)harness_id;
    return {};
  }
  // Whether Kivo ended the server it launched for the harness (Kivo quits, the user disconnected
  // it), and with it whatever the server ran: a turn on that server ended with it.
  virtual bool ended_launched_server(const std::string& harness_id) {
    (void)harness_id;
    return false;
  }
  // While the returned hold lives, Kivo's quit leaves the harness connections and the servers it
  // launched as they are (up to its bound): a turn it stops has the stop's answer from its program,
  // and a deletion that waited for that turn tells the program. None where nothing is held.
  virtual std::shared_ptr<void> hold_for_quit() { return nullptr; }
  // The agent of the program a harness's turns go to, when the person chose one in Kivo.
  virtual std::optional<std::string> agent_alias(const std::string& harness_id) {
    (void)harness_id;
    return std::nullopt;
  }
  // Where a ZeroClaw harness's gateway is reached; none when the manager does not know the harness.
  virtual std::optional<harness_manager::zeroclaw::Gateway> zeroclaw_gateway(const std::string& harness_id) {
    (void)harness_id;
    return std::nullopt;
  }
};

// The harness manager's connections, failures carried as the manager's display texts.
std::shared_ptr<HarnessConnections> connections_of(std::shared_ptr<harness_manager::HarnessManager> manager);

}  // namespace kivo::transport
