/*
 * Starts and stops the core's MCP server, picks the port it should use and words the notice shown
 * when it cannot start. The port comes from the environment through parsePort, and both server
 * calls turn a result code into a log line plus a Result.
 */
#include "Services/Glue/Core/McpServer.h"

#include <cstdlib>
#include <string>

namespace kivo::GlueService {

std::optional<uint16_t> parsePort(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after every digit, so value is at most 65535 before the next multiplication and
    // cannot overflow, however long the text is. "70000" grows through 7, 70, 700 and 7000 and is
    // refused at 70000, while "00080" gives 80.
    if (value > 65535) return std::nullopt;
  }
  // "-0" is zero; any other negative number is not a port.
  if (negative && value != 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

uint16_t defaultMcpPort() {
  const char* text = std::getenv("KIVO_PORT");
  // The fallback covers an unset variable and an unusable one alike. "0" is a valid port to
  // parsePort, so it gives 0 and not 51711.
  return parsePort(text ? std::optional<std::string_view>(text) : std::nullopt).value_or(51711);
}

Result<bool> startMcpServer(uint16_t port) {
  const ::HvResult code = glue_start_mcp_server(port);
  if (code != HV_SUCCESS) {
    log("Failed to start MCP server: " + std::to_string(code));
    return std::unexpected(failedCall("glue_start_mcp_server", Logging::Silent, code));
  }
  // Prints the port the core reports and not the argument.
  log("MCP server started on port " + std::to_string(glue_get_mcp_port()));
  return true;
}

Result<bool> stopMcpServer() {
  const ::HvResult code = glue_stop_mcp_server();
  if (code != HV_SUCCESS) {
    log("Failed to stop MCP server: " + std::to_string(code));
    return std::unexpected(Failure{FailureKind::Call, std::nullopt, code});
  }
  log("MCP server stopped");
  return true;
}

uint16_t getMcpPort() { return glue_get_mcp_port(); }

std::string mcpServerNotice(const Failure& failure) {
  return "Kivo's local server could not start: " + failure.text() +
         ".\n\nUntil it runs, your agents and the kivo command cannot reach Kivo. Kivo keeps trying and starts it by itself "
         "as soon as it can (for example once there is free space on the disk again).";
}

}  // namespace kivo::GlueService
