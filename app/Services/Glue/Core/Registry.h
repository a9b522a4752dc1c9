#pragma once
// The curated catalog and the public MCP registry as the core caches them: records, searching,
// counting, refreshing, installing; and the registry metadata (icon and description) of installed
// integrations. Installs only write a row: the server starts when the user connects it.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Glue/Core/IntegrationRecords.h"

namespace kivo::GlueService {

struct RegistryEntry {
  std::string name;
  std::optional<std::string> title, description, version, icon_url, website_url, repository_url, packages_json,
      remotes_json, categories, keywords, author, published_at, updated_at;
  std::string cached_at;

  const std::string& id() const { return name; }
  static constexpr std::array<std::string_view, 15> keys{
      "name",          "title",         "description", "version",  "icon_url", "website_url",  "repository_url",
      "packages_json", "remotes_json",  "categories",  "keywords", "author",   "published_at", "updated_at",
      "cached_at"};
  KIVO_RECORD_FIELDS(name, title, description, version, icon_url, website_url, repository_url, packages_json,
                     remotes_json, categories, keywords, author, published_at, updated_at, cached_at)
  static base::json::ReadResult<RegistryEntry> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const RegistryEntry&) const = default;
};

struct RecommendedMcp {
  std::string id;
  std::string name;
  std::optional<std::string> description, icon_url, repository_url, setup_url, category;
  AuthType auth_type = AuthType::none;
  std::string transport_type;
  std::optional<std::string> transport_url, transport_command, transport_args;
  bool recommended = false;
  int64_t ordering = 0;
  std::optional<std::string> created_at, updated_at;

  static constexpr std::array<std::string_view, 16> keys{
      "id",           "name",          "description",       "icon_url",       "repository_url", "setup_url",
      "category",     "auth_type",     "transport_type",    "transport_url",  "transport_command",
      "transport_args", "recommended", "ordering",          "created_at",     "updated_at"};
  KIVO_RECORD_FIELDS(id, name, description, icon_url, repository_url, setup_url, category, auth_type, transport_type,
                     transport_url, transport_command, transport_args, recommended, ordering, created_at, updated_at)
  static base::json::ReadResult<RecommendedMcp> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const RecommendedMcp&) const = default;
};

struct McpEnvVar {
  int64_t id = 0;
  std::string mcp_id;
  std::string name;
  std::optional<std::string> description;
  bool is_required = false;
  bool is_secret = false;
  std::optional<std::string> default_value;
  int64_t ordering = 0;
  std::optional<std::string> created_at, updated_at;

  static constexpr std::array<std::string_view, 10> keys{"id",        "mcp_id",        "name",     "description",
                                                         "is_required", "is_secret", "default_value", "ordering",
                                                         "created_at", "updated_at"};
  KIVO_RECORD_FIELDS(id, mcp_id, name, description, is_required, is_secret, default_value, ordering, created_at,
                     updated_at)
  static base::json::ReadResult<McpEnvVar> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const McpEnvVar&) const = default;
};

// One value a registry entry asks for at install time (glue_get_mcp_registry_install_form).
struct RegistryInstallInput {
  std::string key, kind, name;
  std::optional<std::string> description, default_value, placeholder;
  bool is_required = false;
  bool is_secret = false;
  std::vector<std::string> choices;
  bool operator==(const RegistryInstallInput&) const = default;
};
struct RegistryInstallForm {
  std::string name, transport;
  std::vector<RegistryInstallInput> inputs;
  std::vector<std::string> skipped;  // remotes passed over, with the reason
  // The words a stdio install runs, each value to give as "<its name>"; the address an http one calls.
  std::vector<std::string> command;
  std::optional<std::string> url;
};
// How far the last downloads of the registry's list got (glue_get_mcp_registry_state).
struct RegistryListState {
  std::optional<std::string> last_attempt_at, last_complete_at, error;
  uint32_t pages_read = 0;
  uint32_t servers_read = 0;
  bool complete = false;
  std::vector<std::string> deprecated, deleted;
};
// Lines: "glue_get_mcp_registry_install_form failed: <error>", "Failed to decode registry install form: <why>".
Result<RegistryInstallForm> getMcpRegistryInstallForm(const std::string& name);
Result<Integration> installMcpRegistryEntryWithValues(const std::string& name, const std::map<std::string, std::string>& values);
Result<RegistryListState> getMcpRegistryState();

enum class RegistrySort { name, updated, published };
std::string_view rawValue(RegistrySort sort);  // also its id
std::string_view title(RegistrySort sort);     // "Name", "Recently Updated", "Recently Published"
std::optional<RegistrySort> registrySortFromRaw(std::string_view text);
const std::array<RegistrySort, 3>& allRegistrySorts();

// Lines: "glue_search_mcp_registry failed: <error>", "Failed to decode registry entries: <why>".
Result<std::vector<RegistryEntry>> searchMcpRegistry(const std::optional<std::string>& query,
                                                     const std::optional<std::string>& category, RegistrySort sort,
                                                     uint32_t limit, uint32_t offset);
Result<std::vector<std::string>> getMcpRegistryCategories();
// 0 also when the core fails.
uint32_t getMcpRegistryCount();
// Downloads the public registry into the core's cache: none, or the core's error text.
std::optional<std::string> refreshMcpRegistry();
Result<std::vector<RecommendedMcp>> getCatalogMcps();
Result<std::vector<McpEnvVar>> getMcpEnvVars(const std::string& mcpId);
Result<Integration> installMcpRegistryEntry(const std::string& name);
// The row, or the error to show: the core's text, or "Install failed" when the answer does not read.
struct CuratedInstall {
  std::optional<Integration> integration;
  std::optional<std::string> error;
};
CuratedInstall installCuratedMcp(const std::string& id);

// ---- Registry metadata of installed integrations ----

struct InstalledRegistryMetadata {
  std::optional<std::string> iconURL;
  std::optional<std::string> description;
  bool operator==(const InstalledRegistryMetadata&) const = default;
};

// A slug, name or title trimmed and lower-cased; none when empty.
std::optional<std::string> registryMatchKey(std::string_view text);
// Per match key of an installed integration's slug or name, the first icon and description of the
// registry entries whose name or title has that key (the cache read whole, in name order).
std::map<std::string, InstalledRegistryMetadata> installedRegistryMetadataLookup(const std::vector<Integration>& integrations);
// The icon URLs of every installed integration found in the registry (duplicates kept).
std::vector<std::string> installedRegistryIconURLs();

}  // namespace kivo::GlueService
