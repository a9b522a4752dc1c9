#include "Services/Glue/Core/Registry.h"

#include "Services/Glue/Core/Integrations.h"

#include <algorithm>
#include <cctype>

namespace kivo::GlueService {

base::json::ReadResult<RegistryEntry> RegistryEntry::read(const base::json::Node& n) {
  return fields::readRecord<RegistryEntry>(n, "RegistryEntry");
}
base::json::ReadResult<RecommendedMcp> RecommendedMcp::read(const base::json::Node& n) {
  return fields::readRecord<RecommendedMcp>(n, "RecommendedMcp");
}
base::json::ReadResult<McpEnvVar> McpEnvVar::read(const base::json::Node& n) { return fields::readRecord<McpEnvVar>(n, "McpEnvVar"); }

namespace {

constexpr std::array<std::string_view, 3> kSortTexts{"name", "updated", "published"};
constexpr std::array<std::string_view, 3> kSortTitles{"Name", "Recently Updated", "Recently Published"};

// A list of texts as a record, so the one list call shape reads it.
struct Text {
  std::string value;
  static base::json::ReadResult<Text> read(const base::json::Node& n) {
    auto text = base::json::read_string(n);
    if (!text) return std::unexpected(text.error());
    return Text{std::move(*text)};
  }
};

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text->begin(), text->end(), isSpace);
  auto end = std::find_if_not(text->rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  if (begin >= end) return std::nullopt;
  return std::string(begin, end);
}

}  // namespace

std::string_view rawValue(RegistrySort sort) { return kSortTexts[static_cast<size_t>(sort)]; }
std::string_view title(RegistrySort sort) { return kSortTitles[static_cast<size_t>(sort)]; }
std::optional<RegistrySort> registrySortFromRaw(std::string_view text) {
  for (size_t i = 0; i < kSortTexts.size(); ++i)
    if (kSortTexts[i] == text) return static_cast<RegistrySort>(i);
  return std::nullopt;
}
const std::array<RegistrySort, 3>& allRegistrySorts() {
  static const std::array<RegistrySort, 3> sorts{RegistrySort::name, RegistrySort::updated, RegistrySort::published};
  return sorts;
}

Result<std::vector<RegistryEntry>> searchMcpRegistry(const std::optional<std::string>& query,
                                                     const std::optional<std::string>& category, RegistrySort sort,
                                                     uint32_t limit, uint32_t offset) {
  const std::string sortText(rawValue(sort));
  return jsonListCall<RegistryEntry>("glue_search_mcp_registry", "registry entries", [&] {
    return withOptionalCString(query, [&](const char* q) {
      return withOptionalCString(category, [&](const char* c) { return glue_search_mcp_registry(q, c, sortText.c_str(), limit, offset); });
    });
  });
}

Result<std::vector<std::string>> getMcpRegistryCategories() {
  auto texts = jsonListCall<Text>("glue_get_mcp_registry_categories", "registry categories",
                                  [] { return glue_get_mcp_registry_categories(); });
  if (!texts) return std::unexpected(std::move(texts.error()));
  std::vector<std::string> out;
  for (Text& t : *texts) out.push_back(std::move(t.value));
  return out;
}

uint32_t getMcpRegistryCount() { return glue_get_mcp_registry_count(); }

std::optional<std::string> refreshMcpRegistry() {
  CoreString text(glue_refresh_mcp_registry());
  if (!text) return std::nullopt;
  return text.str();
}

Result<std::vector<RecommendedMcp>> getCatalogMcps() {
  return jsonListCall<RecommendedMcp>("glue_get_mcps", "MCPs", [] { return glue_get_mcps(); });
}

Result<std::vector<McpEnvVar>> getMcpEnvVars(const std::string& mcpId) {
  return jsonListCall<McpEnvVar>("glue_get_mcp_env_vars", "MCP env vars", [&] { return glue_get_mcp_env_vars(mcpId.c_str()); });
}

Result<Integration> installMcpRegistryEntry(const std::string& name) {
  return jsonCall<Integration>("glue_install_mcp_registry_entry", "installed integration",
                               [&] { return glue_install_mcp_registry_entry(name.c_str()); });
}

CuratedInstall installCuratedMcp(const std::string& id) {
  CoreString text(glue_install_curated_mcp(id.c_str()));
  if (!text) return {std::nullopt, failedCall("glue_install_curated_mcp", Logging::Logged).text()};
  auto row = decodeRecord<Integration>(text.view());
  if (!row) {
    log("installCuratedMcp decode error: " + row.error());
    return {std::nullopt, "Install failed"};
  }
  return {std::move(*row), std::nullopt};
}

std::optional<std::string> registryMatchKey(std::string_view text) {
  auto key = trimmed(std::string(text));
  if (!key) return std::nullopt;
  std::transform(key->begin(), key->end(), key->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

std::map<std::string, InstalledRegistryMetadata> installedRegistryMetadataLookup(const std::vector<Integration>& integrations) {
  std::map<std::string, InstalledRegistryMetadata> found;
  std::vector<std::string> installed;
  for (const Integration& i : integrations)
    for (const std::string* text : {&i.slug, &i.name})
      if (auto key = registryMatchKey(*text)) installed.push_back(std::move(*key));
  if (installed.empty()) return found;
  const uint32_t count = getMcpRegistryCount();
  if (count == 0) return found;
  const auto entries = searchMcpRegistry(std::nullopt, std::nullopt, RegistrySort::name, count, 0)
                           .value_or(std::vector<RegistryEntry>{});
  for (const RegistryEntry& entry : entries) {
    const auto icon = trimmed(entry.icon_url);
    const auto description = trimmed(entry.description);
    if (!icon && !description) continue;
    std::vector<std::string> keys;
    if (auto key = registryMatchKey(entry.name)) keys.push_back(std::move(*key));
    if (entry.title)
      if (auto key = registryMatchKey(*entry.title)) keys.push_back(std::move(*key));
    for (const std::string& key : keys) {
      if (std::find(installed.begin(), installed.end(), key) == installed.end()) continue;
      InstalledRegistryMetadata& slot = found[key];
      if (!slot.iconURL) slot.iconURL = icon;
      if (!slot.description) slot.description = description;
    }
  }
  return found;
}

std::vector<std::string> installedRegistryIconURLs() {
  std::vector<std::string> urls;
  for (const auto& [key, metadata] : installedRegistryMetadataLookup(getAllIntegrations().value_or(std::vector<Integration>{})))
    if (metadata.iconURL) urls.push_back(*metadata.iconURL);
  return urls;
}

}  // namespace kivo::GlueService
