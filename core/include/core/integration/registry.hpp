#pragma once
// The client of the public MCP server registry: reads the whole server list page by page and maps
// every server to a RegistryEntry for the registry cache. Nothing here touches the database.
//
// The fetch is bounded: at most `max_pages` pages of `page_limit` servers, each request within
// `request_timeout` and its body within `max_body_bytes`, and a cursor the registry already sent
// ends it instead of looping. A page that fails for a reason that may pass (no answer, a time-out,
// 429 or a 5xx status) is asked again after a growing pause, or after the pause the registry asks
// for in Retry-After; when a page still fails, the pages read so far are kept and the fetch says
// how far it got.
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
  std::string base_url = std::string(kDefaultRegistryBaseUrl);  // scheme, host and maybe a path; a trailing "/" is dropped
  uint32_t max_pages = 1000;
  uint32_t page_limit = 100;  // sent as "limit"
  std::chrono::milliseconds request_timeout{60'000};
  size_t max_body_bytes = 32u << 20;
  uint32_t max_attempts = 4;  // per page, the first included
  std::chrono::milliseconds first_backoff{1'000};  // doubled after each further failure
  // The longest single pause, whether ours or the registry's Retry-After; a registry asking for a
  // longer one ends the fetch.
  std::chrono::milliseconds max_backoff{60'000};
};

// What one download of the list gave. The servers the registry marks deleted are not among the
// entries but named in `deleted`; deprecated ones are entries named in `deprecated` as well.
struct RegistryFetch {
  std::vector<RegistryEntry> entries;
  std::vector<std::string> deprecated;
  std::vector<std::string> deleted;
  uint32_t pages_read = 0;
  bool complete = false;  // the last page said there is no further one
  // Why the list ended early: "MCP Registry request failed: {}", "MCP Registry returned {status}
  // {reason}: {body}", "Failed to parse MCP Registry response: {}", "MCP Registry sent cursor
  // {cursor} twice", "MCP Registry has more than {max_pages} pages" or "MCP Registry asked to wait
  // {n} s before page {p}"; a failed page is named as "(page {p}, {attempts} attempts)".
  std::optional<std::string> error;
  // The order the fetch began in among this process's fetches (from 1): a fetch stored after one
  // that began later (the start-up download finishing after the user's refresh) stores nothing.
  uint64_t begun = 0;
};

// The list's address: the base without its trailing "/"s, then "/v0.1/servers".
std::string servers_endpoint(std::string_view base_url);

RegistryFetch fetch_registry(const base::http::Client& client, const FetchOptions& options = {}, std::stop_token stop = {});
RegistryFetch fetch_registry_with_default_client(const FetchOptions& options = {});

// One page of the list, with two members of each listed server that its records do not hold:
// the registry's status of it ("active" when none is given) and the server's own "_meta" (as
// compact JSON text).
struct RegistryServersResponse {
  std::vector<RegistryServerEnvelope> servers;
  std::optional<RegistryResponseMetadata> metadata;
  std::vector<std::string> statuses;
  std::vector<std::optional<std::string>> server_meta;
};
// The page's record rules, and those of the members the mapping reads ("icons", "repository" and
// the two lists must have their types; null is refused for the lists).
base::json::ReadResult<RegistryServersResponse> read_servers_response(const base::json::Node& n);

// `cached_at` stays empty; the cache sets it. Categories, keywords and author come from the
// publisher's metadata in the server's own "_meta" (where the registry keeps what the publisher
// sent), read leniently since its shape is the publisher's: a member of another type is skipped.
HvExpected<RegistryEntry> map_registry_entry(RegistryServerEnvelope envelope, const std::optional<std::string>& server_meta = std::nullopt);

// Trimmed texts without the empty ones, joined by ","; absent when nothing is left.
std::optional<std::string> join_csv(const std::optional<std::vector<std::string>>& list);

struct ExtractedEnv {
  std::map<std::string, std::string> env;
  std::map<std::string, EnvVarMeta> env_meta;
  bool operator==(const ExtractedEnv&) const = default;
};
// A member of a JSON object, none for another kind; a repeated key gives the last one, as a
// parsed map keeps.
const base::json::Node* member(const base::json::Node& n, std::string_view key);

// The values of a package's "env" objects (its transport's, then its own; a later one of a name
// wins when put into a map), each a text: a string as it is, null as "", anything else as compact
// JSON. Older entries carry these; the reference's entries declare "environmentVariables" instead.
std::vector<std::pair<std::string, std::string>> read_env_objects(const base::json::Node& package);

// The environment one registry package declares: the "env" objects of its transport and of itself
// (the package's wins), then its "environmentVariables" and its transport's (defaults fill only
// unset values; the later declaration sets the metadata).
ExtractedEnv extract_stdio_env_from_package(const base::json::Node& package);

// "404 Not Found"; an unknown code gives the number alone.
std::string status_text(int status);

}  // namespace kivo::integration::registry
