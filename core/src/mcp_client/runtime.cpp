#include "core/mcp_client/runtime.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kivo::mcp_client {

namespace {
HvExpected<void> not_connected(const std::string& id) { return hv_message("MCP client is not connected: " + id); }
}  // namespace

std::string ConnectedMcpInfo::to_json_text() const {
  nlohmann::ordered_json j{{"integration_id", integration_id}, {"tool_count", tool_count}};
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json_text(const std::vector<ConnectedMcpInfo>& infos) {
  std::string out = "[";
  for (size_t i = 0; i < infos.size(); ++i) {
    if (i) out += ',';
    out += infos[i].to_json_text();
  }
  out += ']';
  return out;
}

McpClientRuntimeManager::~McpClientRuntimeManager() { disconnect_all(); }

HvExpected<void> McpClientRuntimeManager::connect_stdio(const std::string& integration_id, const std::string& command,
                                                        const std::vector<std::string>& args,
                                                        const std::map<std::string, std::string>& env) {
  if (auto r = disconnect_if_present(integration_id); !r) return r;
  auto transport = StdioTransport::start(command, args, env, StdioTransportOptions{options_.request_timeout});
  if (!transport) return std::unexpected(transport.error());
  return connect_with(integration_id, std::move(*transport));
}

HvExpected<void> McpClientRuntimeManager::connect_http(const std::string& integration_id, const std::string& url,
                                                       const std::map<std::string, std::string>& headers) {
  if (auto r = disconnect_if_present(integration_id); !r) return r;
  return connect_with(integration_id, std::make_unique<HttpTransport>(
                                              url, headers, HttpTransportOptions{options_.request_timeout, options_.max_message_bytes}));
}

HvExpected<void> McpClientRuntimeManager::connect_with(const std::string& integration_id, std::unique_ptr<Transport> transport) {
  auto client = std::make_shared<McpClient>(std::move(transport), options_.max_tools);
  if (auto init = client->initialize(); !init) {
    (void)client->close();
    return std::unexpected(init.error());
  }
  auto tools = client->list_tools();
  if (!tools) {
    (void)client->close();
    return std::unexpected(tools.error());
  }
  std::shared_ptr<McpClient> displaced;
  {
    std::lock_guard lk(mu_);
    auto [it, inserted] = clients_.try_emplace(integration_id);
    if (!inserted) displaced = std::move(it->second.client);
    it->second = ConnectedMcp{std::move(client), std::move(*tools)};
  }
  // Another connect of the same id finished in between: the later one wins.
  if (displaced) (void)displaced->close();
  return {};
}

std::shared_ptr<McpClient> McpClientRuntimeManager::client_of(const std::string& integration_id) const {
  std::lock_guard lk(mu_);
  auto it = clients_.find(integration_id);
  return it == clients_.end() ? nullptr : it->second.client;
}

HvExpected<std::vector<Tool>> McpClientRuntimeManager::list_tools(const std::string& integration_id) const {
  std::lock_guard lk(mu_);
  auto it = clients_.find(integration_id);
  if (it == clients_.end()) return hv_message("MCP client is not connected: " + integration_id);
  return it->second.tools;
}

HvExpected<CallToolResult> McpClientRuntimeManager::call_tool(const std::string& integration_id, const std::string& tool_name,
                                                              std::optional<Json> arguments) const {
  auto client = client_of(integration_id);
  if (!client) return hv_message("MCP client is not connected: " + integration_id);
  return client->call_tool(tool_name, std::move(arguments));
}

std::vector<ConnectedMcpInfo> McpClientRuntimeManager::list_connected() const {
  std::vector<ConnectedMcpInfo> out;
  {
    std::lock_guard lk(mu_);
    out.reserve(clients_.size());
    for (const auto& [id, c] : clients_) out.push_back({id, static_cast<uint64_t>(c.tools.size())});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.integration_id < b.integration_id; });
  return out;
}

bool McpClientRuntimeManager::is_connected(const std::string& integration_id) const {
  std::lock_guard lk(mu_);
  return clients_.count(integration_id) != 0;
}

HvExpected<void> McpClientRuntimeManager::disconnect(const std::string& integration_id) {
  std::shared_ptr<McpClient> client;
  {
    std::lock_guard lk(mu_);
    auto it = clients_.find(integration_id);
    if (it != clients_.end()) {
      client = std::move(it->second.client);
      clients_.erase(it);
    }
  }
  if (!client) return not_connected(integration_id);
  return client->close();
}

HvExpected<void> McpClientRuntimeManager::disconnect_if_present(const std::string& integration_id) {
  std::shared_ptr<McpClient> client;
  {
    std::lock_guard lk(mu_);
    auto it = clients_.find(integration_id);
    if (it == clients_.end()) return {};
    client = std::move(it->second.client);
    clients_.erase(it);
  }
  return client->close();
}

void McpClientRuntimeManager::disconnect_all() {
  std::unordered_map<std::string, ConnectedMcp> all;
  {
    std::lock_guard lk(mu_);
    all.swap(clients_);
  }
  for (auto& [id, c] : all) {
    (void)c.client->close();
    c.client.reset();
  }
}

}  // namespace kivo::mcp_client
