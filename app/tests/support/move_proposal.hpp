#pragma once
// Proposing a move to the real core as an agent does: through the core's MCP tool over HTTP.
#include <string>

#include <base/http_client.hpp>
#include <nlohmann/json.hpp>

#include "Services/Glue/Core/McpServer.h"

namespace kivo_test {

// The MCP server must run. Answers the reply's body (or "request failed: ..."); the title is "T",
// the lede "L" and the context "C".
inline std::string proposeMove(const std::string& id, const nlohmann::json& blocks) {
  const nlohmann::json request = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params",
       {{"name", "kivo_create_move"},
        {"arguments", {{"id", id}, {"title", "T"}, {"lede", "L"}, {"context", "C"}, {"blocks", blocks.dump()}}}}}};
  base::http::Client client;
  auto reply = client.fetch(base::http::Request{
      "POST", "http://127.0.0.1:" + std::to_string(kivo::GlueService::getMcpPort()) + "/kivo/mcp",
      {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, request.dump(), {}, {}, {}});
  return reply ? reply->body : "request failed: " + reply.error().to_string();
}

}  // namespace kivo_test
