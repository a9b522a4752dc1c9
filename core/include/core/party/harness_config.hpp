#pragma once
// What a harness program seated in a party is told on its turn: the MCP servers it may use (the
// party surface of this core's server, then each connected loadout integration) and the tool-name
// patterns it may call without asking.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/integration/schema.hpp"

namespace kivo::credentials {
class CredentialStore;
}

namespace kivo::party {

struct HarnessMcpConfigInput {
  std::string agent_id;
  std::string participant_id;
  // The bearer token issued for this agent and seat for the turn.
  std::string token;
  // The port the MCP server bound; none when no server runs.
  std::optional<uint16_t> server_port;
  std::vector<integration::Integration> integrations;
  // Resolves the credential references an integration's configuration holds; without one the
  // configuration is passed as stored.
  const credentials::CredentialStore* credentials = nullptr;
  // The workspace server ("kivo", /kivo/mcp, the same identity) beside the party one; off when the
  // agent's loadout switched the workspace tools off.
  bool workspace = true;
};

// The port of the party entry: KIVO_PARTY_MCP_PORT when it holds a port (surrounding blanks, an
// optional "+", digits, 1 to 65535), else the bound port.
std::optional<uint16_t> party_mcp_port(std::optional<uint16_t> server_port);

// {"mcpServers": {"party": {...}, "kivo_<slug>": {...}, ...}}, or none without a port.
std::optional<nlohmann::ordered_json> build_harness_mcp_config(const HarnessMcpConfigInput& input);

// "mcp__party__share_to_party", "mcp__party__react_to_party", "mcp__kivo__*" (the workspace, when
// on), then "mcp__kivo_<slug>__*" per connected integration.
std::vector<std::string> build_harness_allowed_tools(const std::vector<integration::Integration>& integrations, bool workspace = true);

}  // namespace kivo::party
