#pragma once
// The client of the public MCP server registry: reads the whole server list page by page and maps
// every server to a RegistryEntry for the registry cache. Nothing here touches the database.
//
// The fetch is bounded: at most `max_pages` pages, each request within `request_timeout` and its
// body within `max_body_bytes`, and a cursor the registry already sent ends it with an error
// instead of looping.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.hpp"
#include "base/json_reader.hpp"
#include "core/db/roster/integrations.hpp"
#include "core/error.hpp"
#include "core/integration/registry_records.hpp"
#include "core/integration/schema.hpp"

namespace kivo::integration::registry {

inline constexpr std::string_view kDefaultRegistryBaseUrl = "https://registry.modelcontextprotocol.io";
inline constexpr std::string_view kServersPath = "/v0.1/servers";

struct FetchOptions {
  std::string base_url = std::string(kDefaultRegistryBaseUrl);  // scheme and host, no trailing slash
  uint32_t max_pages = 1000;
  std::chrono::milliseconds request_timeout{60'000};
  size_t max_body_bytes = 32u << 20;
};

// Fails with "MCP Registry request failed: {}", "MCP Registry returned {status} {reason}: {body}",
// "Failed to parse MCP Registry response: {}", "MCP Registry sent cursor {cursor} twice" or
// "MCP Registry has more than {max_pages} pages". Nothing partial is returned.
HvExpected<std::vector<RegistryEntry>> fetch_registry(const base::http::Client& client, const FetchOptions& options = {},
                                                      std::stop_token stop = {});
HvExpected<std::vector<RegistryEntry>> fetch_registry_with_default_client(const FetchOptions& options = {});

// One page of the list.
struct RegistryServersResponse {
  std::vector<RegistryServerEnvelope> servers;
  std::optional<RegistryResponseMetadata> metadata;
};
// The page's record rules, and those of the members the mapping reads ("icons", "repository" and
// the two lists must have their types; null is refused for the lists).
base::json::ReadResult<RegistryServersResponse> read_servers_response(const base::json::Node& n);

// `cached_at` stays empty; the cache sets it.
HvExpected<RegistryEntry> map_registry_entry(RegistryServerEnvelope envelope);

// Trimmed texts without the empty ones, joined by ","; absent when nothing is left.
std::optional<std::string> join_csv(const std::optional<std::vector<std::string>>& list);

struct ExtractedEnv {
  std::map<std::string, std::string> env;
  std::map<std::string, EnvVarMeta> env_meta;
  bool operator==(const ExtractedEnv&) const = default;
};
// The environment one registry package declares: the "env" objects of its transport and of itself
// (the package's wins), then its "environmentVariables" and its transport's (defaults fill only
// unset values; the later declaration sets the metadata).
ExtractedEnv extract_stdio_env_from_package(const base::json::Node& package);

// "404 Not Found"; an unknown code gives the number alone.
std::string status_text(int status);

}  // namespace kivo::integration::registry
