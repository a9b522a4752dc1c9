/*
 * Builds the JSON that tells an agent harness which MCP servers to reach, and the matching list of
 * tool names it may call. build_harness_mcp_config finds the port first, describes the local party
 * server and optionally the workspace server under the same identity headers, then adds an entry
 * for each connected integration that integration_entry can describe. build_harness_allowed_tools
 * repeats the server keys in its name patterns, so the keys party, kivo and kivo_ plus slug have
 * to change in both functions together.
 */
#include "core/party/harness_config.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/integration/secrets.hpp"
#include "core/party/surface.hpp"

namespace kivo::party {

using nlohmann::ordered_json;
using integration::Integration;
using integration::IntegrationStatus;

namespace {

constexpr std::string_view kHarnessConfigTarget = "party::harness";

std::optional<uint16_t> parse_port(std::string_view text) {
  text = base::trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Five characters hold the largest port, 65535, and keep the sum below far from uint32_t
  // overflow. The length is taken after one plus sign is dropped, so "+8080" parses as 8080, while
  // "000080" is refused for its length.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// One integration's server entry, or none when it cannot be described.
std::optional<ordered_json> integration_entry(const Integration& in, const credentials::CredentialStore* store) {
  if (!in.transport_config) {
    base::log::debug(kHarnessConfigTarget, "skipping loadout integration with missing transport config integration_id={} slug={}", in.id, in.slug);
    return std::nullopt;
  }
  // Works on a copy, so resolved secrets and the added header stay out of the caller's
  // Integration.
  integration::TransportConfig config = *in.transport_config;
  if (store) {
    auto resolved = integration::secrets::resolve(*store, in.slug, config);
    if (!resolved) {
      base::log::warn(kHarnessConfigTarget, "skipping loadout integration whose credentials cannot be read integration_id={} slug={} error={}",
                      in.id, in.slug, resolved.error().to_string());
      return std::nullopt;
    }
    config = std::move(*resolved);
  }
  if (in.credential_key) {
    if (auto* http = std::get_if<integration::HttpTransport>(&config)) {
      http->headers["X-Kivo-Credential-Key"] = *in.credential_key;
    } else if (auto* stdio = std::get_if<integration::StdioTransport>(&config)) {
      std::vector<std::string> missing;
      for (const auto& [name, meta] : stdio->env_meta) {
        if (!meta.is_secret) continue;
        auto it = stdio->env.find(name);
        // A secret that is set but blank counts as missing. The names only feed the warning: the
        // entry is still built without them.
        if (it == stdio->env.end() || base::trim_unicode(it->second).empty()) missing.push_back(name);
      }
      if (!missing.empty()) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "" : ",") + m;
        base::log::warn(kHarnessConfigTarget,
                        "keychain-backed MCP credentials cannot yet be resolved for stdio integrations; passing the "
                        "configuration without injected secrets integration_id={} slug={} credential_key={} "
                        "missing_secret_env={}",
                        in.id, in.slug, *in.credential_key, names);
      }
    }
  }
  auto doc = base::json::parse(integration::to_json_text(config));
  if (!doc) {
    base::log::warn(kHarnessConfigTarget, "failed to serialize loadout integration transport config integration_id={} slug={} error={}", in.id,
                    in.slug, doc.error().to_string());
    return std::nullopt;
  }
  ordered_json entry = base::json::to_value(doc->root);
  if (!entry.is_object()) {
    base::log::warn(kHarnessConfigTarget, "skipping loadout integration because serialized transport config is not an object integration_id={} slug={}",
                    in.id, in.slug);
    return std::nullopt;
  }
  // The type is written last, over any type the serialized config carried, and is http for a
  // transport other than Stdio.
  entry["type"] = in.transport == integration::Transport::Stdio ? "stdio" : "http";
  return entry;
}

}  // namespace

std::optional<uint16_t> party_mcp_port(std::optional<uint16_t> server_port) {
  if (const char* v = std::getenv("KIVO_PARTY_MCP_PORT")) {
    // An unset or unparsable variable falls through to the server's own port; a valid one wins
    // even when server_port is empty.
    if (auto p = parse_port(v)) return p;
  }
  return server_port;
}

std::optional<ordered_json> build_harness_mcp_config(const HarnessMcpConfigInput& input) {
  const auto port = party_mcp_port(input.server_port);
  // Without a port the party server cannot be addressed, so no config is returned, not even for
  // the integrations.
  if (!port) return std::nullopt;
  ordered_json servers = ordered_json::object();
  ordered_json party = ordered_json::object();
  party["type"] = "http";
  party["url"] = "http://127.0.0.1:" + std::to_string(*port) + "/party/mcp";
  ordered_json headers = ordered_json::object();
  headers["X-Kivo-Agent-Id"] = input.agent_id;
  headers["X-Kivo-Participant-Id"] = input.participant_id;
  // The server believes the seat only with the token issued for it.
  headers["Authorization"] = "Bearer " + input.token;
  // The workspace (the life graph, entries, moves) on the same server, under the same identity:
  // the moves the program proposes name its agent.
  ordered_json workspace = party;
  workspace["url"] = "http://127.0.0.1:" + std::to_string(*port) + "/kivo/mcp";
  // Copied here and moved into party in the next step; swapping the two would leave the workspace
  // without its identity headers.
  workspace["headers"] = headers;
  party["headers"] = std::move(headers);
  servers["party"] = std::move(party);
  if (input.workspace) servers["kivo"] = std::move(workspace);
  for (const auto& in : input.integrations) {
    if (in.status != IntegrationStatus::Connected) continue;
    // An integration that cannot be described is left out alone, and the others stay.
    if (auto entry = integration_entry(in, input.credentials)) servers["kivo_" + in.slug] = std::move(*entry);
  }
  ordered_json out = ordered_json::object();
  out["mcpServers"] = std::move(servers);
  return out;
}

std::vector<std::string> build_harness_allowed_tools(const std::vector<Integration>& integrations, bool workspace) {
  std::vector<std::string> out;
  // Party tools are listed one by one, while the workspace and the integrations use a trailing
  // wildcard. For integrations only the status is looked at here, not whether integration_entry
  // could describe them.
  for (const auto& tool : toolbox::all_tools()) out.push_back("mcp__party__" + tool.name);
  if (workspace) out.push_back("mcp__kivo__*");
  for (const auto& in : integrations) {
    if (in.status == IntegrationStatus::Connected) out.push_back("mcp__kivo_" + in.slug + "__*");
  }
  return out;
}

}  // namespace kivo::party
