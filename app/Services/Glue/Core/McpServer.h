#pragma once
// The controls of the core's local MCP server (which also carries the local command API).
#include <cstdint>
#include <optional>
#include <string_view>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

// The port KIVO_PORT names: an optional sign and decimal digits only, at most 65535 ("0" is port 0;
// " 8080", "8080 ", "-1", "70000", "" and no value name none).
std::optional<uint16_t> parsePort(std::optional<std::string_view> text);
// The port of KIVO_PORT when it names one, else 51711.
uint16_t defaultMcpPort();

// Starts the server on port (a running one is stopped first). True, with "[GlueService] MCP server
// started on port <port>"; a failure carries the code and the core's cause and prints
// "[GlueService] Failed to start MCP server: <code>" (the core goes on trying by itself).
Result<bool> startMcpServer(uint16_t port = defaultMcpPort());
// What the user is told when the server did not start: the cause, what it means, and that Kivo
// keeps trying.
std::string mcpServerNotice(const Failure& failure);
// Stops the server: "[GlueService] MCP server stopped", or "[GlueService] Failed to stop MCP
// server: <code>" with the code in the failure.
Result<bool> stopMcpServer();
// The running server's port, 0 when none runs (also before the core is built). Logs nothing.
uint16_t getMcpPort();

}  // namespace kivo::GlueService
