#pragma once
// The HTTP client the server tests talk through, and the JSON-RPC request texts they post.
// The header sees the macros Debian's libcpp-httplib is compiled with from its pkg-config target
// (PkgConfig::CPPHTTPLIB), as every other test file that includes it does.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

namespace mcp_test {

// One JSON-RPC request; params left out when null.
inline std::string rpc(const std::string& method, const nlohmann::json& params = nullptr, nlohmann::json id = 1) {
  nlohmann::json j = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) j["params"] = params;
  return j.dump();
}

}  // namespace mcp_test
