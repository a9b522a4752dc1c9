#pragma once
// What the WebSocket-based turn transports (Codex app-server threads, OpenClaw gateway runs) need
// of the shared harness manager: send one JSON message on a harness's connection, and register a
// thread key in that connection's thread table, receiving every message the connection's reader
// routes to the key. Messages travel as compact JSON text. The harness connection module provides
// the implementation over its live WebSocket connections.
#include <expected>
#include <optional>
#include <string>

#include "base/channel.hpp"

namespace kivo::transport {

class HarnessConnections {
 public:
  virtual ~HarnessConnections() = default;
  // Failures carry the manager's own message ("Harness not found: {}", "Harness {} is not
  // connected", "Failed sending websocket message for {}: {}").
  virtual std::expected<void, std::string> send_message(const std::string& harness_id, const std::string& json_text) = 0;
  // A new channel under `key`; an older entry under the same key is replaced (its receiver then
  // sees the channel end). When the connection drops, every channel closes.
  virtual std::expected<base::Receiver<std::string>, std::string> register_thread(const std::string& harness_id,
                                                                                  const std::string& key) = 0;
  virtual std::expected<void, std::string> deregister_thread(const std::string& harness_id, const std::string& key) = 0;
  // The connection's state word ("idle", "connecting", "connected", "reconnecting", "error"), or
  // none when the manager has no connection of that id.
  virtual std::optional<std::string> state(const std::string& harness_id) = 0;
};

}  // namespace kivo::transport
