#pragma once
// The catalog file mcp.json in the data root: the MCP servers the workspace knows, keyed by name.
// It decides which integrations exist; the integrations table mirrors it (see
// IntegrationManager::sync_from_mcp_catalog).
//
// The file is written pretty-printed (two blanks per level, no line break after the last brace),
// every key of an entry present, maps sorted by name in byte order. A new file holds exactly
//   {
//     "mcpServers": {}
//   }
// Writes replace the file atomically (temporary file, sync, rename). Every change of the set goes
// through `update_catalog`, which holds the catalog's lock from loading to the end of the caller's
// work (the synchronisation), so two changes never interleave and no entry is lost.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/integration/schema.hpp"

namespace kivo::integration {

// One server of the catalog: its transport and how it authenticates. Read without a tag: an entry
// with a string "command" is stdio (its "url" dropped), else one with a string "url" is HTTP.
struct McpServerConfig {
  TransportConfig transport;
  AuthType auth_type = AuthType::None;
  bool operator==(const McpServerConfig&) const = default;
  bool is_stdio() const { return std::holds_alternative<StdioTransport>(transport); }
};

struct McpCatalog {
  std::map<std::string, McpServerConfig> servers;  // "mcpServers", by name in byte order
  bool operator==(const McpCatalog&) const = default;
};

// The catalog form of one entry, compact.
std::string to_json_text(const McpServerConfig& s);
base::json::ReadResult<McpServerConfig> read_mcp_server_config(const base::json::Node& n);

namespace catalog {

inline constexpr std::string_view kFileName = "mcp.json";

// The file's whole text.
std::string render(const McpCatalog& c);
// Reading: a missing "mcpServers" is an empty catalog, other keys ignored, "mcpServers" twice fails,
// a name twice keeps the later entry. "JSON error: {}".
HvExpected<McpCatalog> parse(std::string_view text);

// "IO error: {}" (unreadable, not UTF-8) or "JSON error: {}".
HvExpected<McpCatalog> read_catalog(const std::filesystem::path& path);
// Replaces the file atomically; "IO error: {}".
HvExpected<void> write_catalog(const std::filesystem::path& path, const McpCatalog& c);
// The file's catalog; only when the file does not exist, an empty catalog is written and given.
// Any other failure to look at the file is an error and writes nothing.
HvExpected<McpCatalog> load_or_create_catalog(const std::filesystem::path& path);

// Under the lock of `path` (one per file in this process): loads (or creates) the catalog, lets
// `change` edit it, writes it back when `change` succeeds, then runs `after_write` with the written
// catalog, all before the lock is released. A failure of `change` writes nothing.
HvExpected<McpCatalog> update_catalog(const std::filesystem::path& path,
                                      const std::function<HvExpected<void>(McpCatalog&)>& change,
                                      const std::function<HvExpected<void>(const McpCatalog&)>& after_write);

}  // namespace catalog
}  // namespace kivo::integration
