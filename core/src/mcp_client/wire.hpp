#pragma once
// What the transports need beyond the records: sorting a message from the server into a response,
// a request of the server's own or a notification, and the reply that refuses a server request.
#include <string>
#include <string_view>

#include "core/mcp_client/protocol.hpp"

namespace kivo::mcp_client::wire {

enum class Kind { Response, ServerRequest, Notification, Invalid };

struct Incoming {
  Kind kind = Kind::Invalid;
  JsonRpcResponse response;  // Kind::Response
  std::string id_json;       // Kind::ServerRequest: the id exactly as the server wrote it (compact)
  std::string method;        // Kind::ServerRequest, Kind::Notification
  std::string error;         // Kind::Invalid: why the text is not a message
};

// Sorts one message text. A message with a "method" is a request of the server's own when it also
// has a non-null "id", else a notification; anything else must read as a response.
Incoming classify(std::string_view text);

// {"jsonrpc":"2.0","id":<id>,"error":{"code":-32601,"message":"Method not found: <method>"}}
std::string method_not_found_reply(std::string_view id_json, std::string_view method);

// The params text checked and rewritten compactly, so that text handed in by a caller can never
// break the one-message-per-line framing; an error text when it is not JSON.
std::expected<std::string, std::string> normalize_json(std::string_view text);

}  // namespace kivo::mcp_client::wire

namespace kivo::mcp_client::wire {

// The message as one compact JSON text; params handed in by a caller are checked first.
std::expected<std::string, std::string> serialize(const JsonRpcRequest& request);
std::expected<std::string, std::string> serialize(const JsonRpcNotification& notification);

}  // namespace kivo::mcp_client::wire
