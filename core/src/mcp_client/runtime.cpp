/*
 * Keeps one connected MCP client per integration id, together with the tool list read while
 * connecting. The connect methods drop a client already held under the id, build a transport and
 * hand it to connect_with, which initializes the client, lists its tools and stores both. The
 * client maps and the shutdown flag are guarded by mu_, which is released before a client is
 * initialized, called or closed, so a slow server does not hold up other ids. After shutdown,
 * connects are refused, and one still in progress is closed rather than stored.
 */
#include "core/mcp_client/runtime.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.hpp"

namespace kivo::mcp_client {

namespace {
// The answers a server that knows only the older HTTP+SSE transport gives a POST to its stream.
bool refuses_streamable_post(std::string_view error) {
  // Matches on the error's wording, including the space after the code: "HTTP error (404 Not
  // Found)" matches, "HTTP error (404): ..." does not. A change to that wording would turn the
  // fallback in connect_http off.
  return error.starts_with("HTTP error (400 ") || error.starts_with("HTTP error (404 ") || error.starts_with("HTTP error (405 ");
}
HvExpected<void> not_connected(const std::string& id) { return hv_message("MCP client is not connected: " + id); }
HvExpected<void> shut_down_error() { return hv_message("MCP client runtime is shut down"); }
}  // namespace

std::string ConnectedMcpInfo::to_json_text() const {
  nlohmann::ordered_json j{{"integration_id", integration_id}, {"tool_count", tool_count}};
  // The replace handler substitutes invalid UTF-8 in an id; the default handler would throw from
  // dump.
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
  if (is_shut_down()) return shut_down_error();
  // The old client goes before the new one starts. If its close fails, the connect stops here with
  // that error, and the id is left without a client.
  if (auto r = disconnect_if_present(integration_id); !r) return r;
  auto transport = StdioTransport::start(command, args, env, StdioTransportOptions{options_.request_timeout});
  if (!transport) return std::unexpected(transport.error());
  return connect_with(integration_id, std::move(*transport));
}

HvExpected<void> McpClientRuntimeManager::connect_http(const std::string& integration_id, const std::string& url,
                                                       const std::map<std::string, std::string>& headers,
                                                       std::shared_ptr<HttpAuthorizer> authorizer) {
  if (is_shut_down()) return shut_down_error();
  if (auto r = disconnect_if_present(integration_id); !r) return r;
  const HttpTransportOptions options{options_.request_timeout, options_.max_message_bytes, authorizer};
  // Passes the result through unchanged and tells the authorizer only about a success, whichever
  // of the two transports achieved it.
  auto signed_in = [&](HvExpected<void> done) {
    if (done && authorizer) authorizer->connected();
    return done;
  };
  auto streamable = connect_with(integration_id, std::make_unique<HttpTransport>(url, headers, options));
  // Only a 400, 404 or 405 leads to the second transport; another failure, such as a timeout, is
  // returned as it is. By then connect_with has closed the failed client, so the second attempt
  // can use the same id.
  if (streamable || !refuses_streamable_post(streamable.error().to_string())) return signed_in(std::move(streamable));
  // A server of the older HTTP+SSE transport: its address is the event stream's (as the SDKs'
  // clients fall back to it).
  base::log::info("mcp_client::runtime", "{} refused the streamable POST; trying the HTTP+SSE transport", url);
  auto legacy = LegacySseTransport::open(url, headers, options);
  // Both errors are reported, because either transport may be the one the server was meant to
  // speak.
  if (!legacy) return hv_message(streamable.error().to_string() + "; as an HTTP+SSE server: " + legacy.error().to_string());
  return signed_in(connect_with(integration_id, std::move(*legacy)));
}

HvExpected<void> McpClientRuntimeManager::connect_with(const std::string& integration_id, std::unique_ptr<Transport> transport) {
  auto client = std::make_shared<McpClient>(std::move(transport), options_.max_tools);
  bool refused = false;
  {
    std::lock_guard lk(mu_);
    refused = shut_down_;
    // Listed while it connects, so that shutdown can close it and break off an initialize or
    // list_tools that is still waiting.
    if (!refused) connecting_.push_back(client);
  }
  if (refused) {
    (void)client->close();
    return shut_down_error();
  }
  auto tools = [&]() -> HvExpected<std::vector<Tool>> {
    if (auto init = client->initialize(); !init) return std::unexpected(init.error());
    return client->list_tools();
  }();
  std::shared_ptr<McpClient> displaced;
  bool kept = false;
  {
    std::lock_guard lk(mu_);
    // Leaving connecting_, reading the flag and entering clients_ happen under one lock. Shutdown
    // therefore either comes later and finds the client in clients_, or came earlier and is seen
    // here as refused.
    std::erase(connecting_, client);
    refused = shut_down_;
    if (tools && !refused) {
      auto [it, inserted] = clients_.try_emplace(integration_id);
      // Taken out before the assignment below overwrites it, so that it can be closed after the
      // lock is released.
      if (!inserted) displaced = std::move(it->second.client);
      it->second = ConnectedMcp{client, std::move(*tools)};
      kept = true;
    }
  }
  if (!kept) {
    (void)client->close();
    // This test must come first: tools may hold a value when shutdown refused the client, and then
    // there is no error to read. With refused false, kept is false only because tools failed.
    if (refused) return shut_down_error();
    return std::unexpected(tools.error());
  }
  // Another connect of the same id finished in between: the later one wins.
  if (displaced) (void)displaced->close();
  return {};
}

bool McpClientRuntimeManager::is_shut_down() const {
  std::lock_guard lk(mu_);
  return shut_down_;
}

std::shared_ptr<McpClient> McpClientRuntimeManager::client_of(const std::string& integration_id) const {
  std::lock_guard lk(mu_);
  auto it = clients_.find(integration_id);
  // The caller gets shared ownership, so the client object outlives a disconnect that happens
  // during its call, and the call runs without mu_.
  return it == clients_.end() ? nullptr : it->second.client;
}

HvExpected<std::vector<Tool>> McpClientRuntimeManager::list_tools(const std::string& integration_id) const {
  std::lock_guard lk(mu_);
  auto it = clients_.find(integration_id);
  if (it == clients_.end()) return hv_message("MCP client is not connected: " + integration_id);
  // Answers from the list stored at connect time; the server is not asked again.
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
  // The map has no useful order, so sorting by id gives callers the same order each time.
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
  // Unlike disconnect_if_present, an unknown id is an error here.
  if (!client) return not_connected(integration_id);
  // The entry is already erased, so a failed close still leaves the id disconnected; the message
  // says so.
  if (auto closed = client->close(); !closed) return hv_message("Disconnected, but " + closed.error().to_string());
  return {};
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

void McpClientRuntimeManager::shutdown() {
  std::vector<std::shared_ptr<McpClient>> connecting;
  {
    std::lock_guard lk(mu_);
    shut_down_ = true;
    // Copied under the same lock that sets the flag: a connect that registers later sees
    // shut_down_ and closes its own client.
    connecting = connecting_;
  }
  sign_ins_->close();
  // A transport closes safely while another thread waits on it: the connect then fails at once.
  for (auto& c : connecting) (void)c->close();
  disconnect_all();
}

void McpClientRuntimeManager::disconnect_all() {
  std::unordered_map<std::string, ConnectedMcp> all;
  {
    std::lock_guard lk(mu_);
    // Swapping empties the map in one step, so a concurrent disconnect finds either its client or
    // nothing, and each client is taken by one of them.
    all.swap(clients_);
  }
  // Closed side by side: each close is bounded, and a quit waits for the slowest, not the sum.
  std::vector<std::jthread> closing;
  closing.reserve(all.size());
  // The jthreads join when the vector is destroyed, so this function returns only after each close
  // has finished.
  for (auto& [id, c] : all) closing.emplace_back([client = std::move(c.client)] { (void)client->close(); });
}

}  // namespace kivo::mcp_client
