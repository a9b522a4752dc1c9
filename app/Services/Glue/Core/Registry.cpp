/*
 * Lists, searches and installs registry entries through the core, and matches installed
 * integrations to entries to find their icons and descriptions. Answers that map onto a record go
 * through the shared JSON calls and the type's read; the install form and the list state go
 * through objectCall and are picked apart key by key, with defaults for what is absent. Both sides
 * of the match pass through registryMatchKey, so their texts compare equal despite case and outer
 * spaces.
 */
#include "Services/Glue/Core/Registry.h"

#include <nlohmann/json.hpp>

#include "Services/Glue/Core/Integrations.h"

#include <algorithm>
#include <cctype>

namespace kivo::GlueService {

base::json::ReadResult<RegistryEntry> RegistryEntry::read(const base::json::Node& n) {
  // readRecord pairs the type's keys with its tie() by position, so the two must keep the same
  // order. The name given here shows up only in error texts.
  return fields::readRecord<RegistryEntry>(n, "RegistryEntry");
}
base::json::ReadResult<RecommendedMcp> RecommendedMcp::read(const base::json::Node& n) {
  return fields::readRecord<RecommendedMcp>(n, "RecommendedMcp");
}
base::json::ReadResult<McpEnvVar> McpEnvVar::read(const base::json::Node& n) { return fields::readRecord<McpEnvVar>(n, "McpEnvVar"); }

namespace {

// Both arrays are indexed by the enum's numeric value, so their order must follow the enumerators:
// name, updated, published. A new sort needs an entry in each, and in allRegistrySorts.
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

// Cuts white space at both ends; none for an absent, empty or blank text, so callers need only one
// test for "nothing there".
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The unsigned char parameter matters: isspace is undefined for negative values, which bytes of
  // non-ASCII text can be where char is signed.
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text->begin(), text->end(), isSpace);
  // The backward search stops at begin, and base() turns its hit into the position just after the
  // last kept character. For "  ab " begin is 2, the hit is the b at 3 and end is 4, giving "ab".
  // A blank text leaves begin equal to end.
  auto end = std::find_if_not(text->rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  if (begin >= end) return std::nullopt;
  return std::string(begin, end);
}

}  // namespace

std::string_view rawValue(RegistrySort sort) { return kSortTexts[static_cast<size_t>(sort)]; }
std::string_view title(RegistrySort sort) { return kSortTitles[static_cast<size_t>(sort)]; }
std::optional<RegistrySort> registrySortFromRaw(std::string_view text) {
  // The match is exact and case-sensitive: "updated" is found at index 1 and becomes
  // RegistrySort::updated, while "Updated" gives none.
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
  // The core takes a C string, which a string_view does not offer, so the text is copied into a
  // string that outlives the call.
  const std::string sortText(rawValue(sort));
  return jsonListCall<RegistryEntry>("glue_search_mcp_registry", "registry entries", [&] {
    return withOptionalCString(query, [&](const char* q) {
      return withOptionalCString(category, [&](const char* c) { return glue_search_mcp_registry(q, c, sortText.c_str(), limit, offset); });
    });
  });
}

Result<std::vector<std::string>> getMcpRegistryCategories() {
  // Text::read refuses an element that is not a string; the loop below then unwraps the texts in
  // the order received.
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
  // No text gives none without a log line here, unlike the calls that go through failedCall.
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
  // Either the integration or the error text is set, not both. A failed call passes on the core's
  // own error, while an unreadable answer is logged in detail and reported with a fixed text.
  if (!text) return {std::nullopt, failedCall("glue_install_curated_mcp", Logging::Logged).text()};
  auto row = decodeRecord<Integration>(text.view());
  if (!row) {
    log("installCuratedMcp decode error: " + row.error());
    return {std::nullopt, "Install failed"};
  }
  return {std::move(*row), std::nullopt};
}

// The form in which names are compared: "  GitHub " becomes "github", and a blank text has no key,
// so two blank names cannot match each other.
std::optional<std::string> registryMatchKey(std::string_view text) {
  auto key = trimmed(std::string(text));
  if (!key) return std::nullopt;
  std::transform(key->begin(), key->end(), key->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

std::map<std::string, InstalledRegistryMetadata> installedRegistryMetadataLookup(const std::vector<Integration>& integrations) {
  std::map<std::string, InstalledRegistryMetadata> found;
  std::vector<std::string> installed;
  // An integration can be found by its slug or its name, so it may add two keys.
  for (const Integration& i : integrations)
    for (const std::string* text : {&i.slug, &i.name})
      if (auto key = registryMatchKey(*text)) installed.push_back(std::move(*key));
  if (installed.empty()) return found;
  // The count serves as the search limit, so one call asks for the whole registry; with no
  // installed keys or a count of 0 the search is skipped.
  const uint32_t count = getMcpRegistryCount();
  if (count == 0) return found;
  const auto entries = searchMcpRegistry(std::nullopt, std::nullopt, RegistrySort::name, count, 0)
                           .value_or(std::vector<RegistryEntry>{});
  for (const RegistryEntry& entry : entries) {
    const auto icon = trimmed(entry.icon_url);
    const auto description = trimmed(entry.description);
    // An entry with neither text is passed over before found[key] can create a slot, so each slot
    // in the result holds at least one of the two.
    if (!icon && !description) continue;
    std::vector<std::string> keys;
    if (auto key = registryMatchKey(entry.name)) keys.push_back(std::move(*key));
    if (entry.title)
      if (auto key = registryMatchKey(*entry.title)) keys.push_back(std::move(*key));
    for (const std::string& key : keys) {
      if (std::find(installed.begin(), installed.end(), key) == installed.end()) continue;
      InstalledRegistryMetadata& slot = found[key];
      // The first entry to supply a field wins, and each field is filled separately. If one entry
      // has only a description and a later one with the same key has an icon, the slot ends up
      // with both.
      if (!slot.iconURL) slot.iconURL = icon;
      if (!slot.description) slot.description = description;
    }
  }
  return found;
}

std::vector<std::string> installedRegistryIconURLs() {
  std::vector<std::string> urls;
  // The URLs come in key order and are not made unique: an integration matched by both slug and
  // name can give the same icon twice.
  for (const auto& [key, metadata] : installedRegistryMetadataLookup(getAllIntegrations().value_or(std::vector<Integration>{})))
    if (metadata.iconURL) urls.push_back(*metadata.iconURL);
  return urls;
}

namespace {

std::optional<std::string> optText(const nlohmann::json& j, const char* key) {
  // The contains test must come first, since [] on a const object needs the key to exist. A null
  // or a number counts as absent rather than as an error.
  if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

std::vector<std::string> texts(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  if (j.contains(key) && j[key].is_array())
    for (const auto& v : j[key])
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// The JSON object a call gave, or its failure.
Result<nlohmann::json> objectCall(std::string_view function, std::string_view subject, char* raw) {
  CoreString text(raw);
  if (!text) return std::unexpected(failedCall(function, Logging::Logged));
  // The false turns exceptions off, so bad JSON comes back as a discarded value. The object test
  // matters to the callers, whose value() calls throw on other kinds.
  auto j = nlohmann::json::parse(text.view(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(failedDecode(subject, "not a JSON object"));
  return j;
}

}  // namespace

Result<RegistryInstallForm> getMcpRegistryInstallForm(const std::string& name) {
  auto j = objectCall("glue_get_mcp_registry_install_form", "registry install form", glue_get_mcp_registry_install_form(name.c_str()));
  if (!j) return std::unexpected(std::move(j.error()));
  RegistryInstallForm form;
  // The requested name stands in when the answer carries none.
  form.name = optText(*j, "name").value_or(name);
  form.transport = optText(*j, "transport").value_or("");
  if (j->contains("inputs") && (*j)["inputs"].is_array()) {
    for (const auto& in : (*j)["inputs"]) {
      if (!in.is_object()) continue;
      RegistryInstallInput i;
      i.key = optText(in, "key").value_or("");
      i.kind = optText(in, "kind").value_or("");
      // The key is read first because it doubles as the name when the input has none.
      i.name = optText(in, "name").value_or(i.key);
      i.description = optText(in, "description");
      i.default_value = optText(in, "default");
      i.placeholder = optText(in, "placeholder");
      i.is_required = in.value("is_required", false);
      i.is_secret = in.value("is_secret", false);
      i.choices = texts(in, "choices");
      // An input whose key is missing, empty or not text is dropped here, while the rest of the
      // form is kept.
      if (!i.key.empty()) form.inputs.push_back(std::move(i));
    }
  }
  form.skipped = texts(*j, "skipped");
  form.command = texts(*j, "command");
  form.url = optText(*j, "url");
  return form;
}

Result<Integration> installMcpRegistryEntryWithValues(const std::string& name, const std::map<std::string, std::string>& values) {
  // The values become one JSON object, {} for an empty map, held in a local so that its pointer
  // stays valid during the call.
  const std::string valuesJson = nlohmann::json(values).dump();
  return jsonCall<Integration>("glue_install_mcp_registry_entry_with_values", "installed integration",
                               [&] { return glue_install_mcp_registry_entry_with_values(name.c_str(), valuesJson.c_str()); });
}

Result<RegistryListState> getMcpRegistryState() {
  auto j = objectCall("glue_get_mcp_registry_state", "registry state", glue_get_mcp_registry_state());
  if (!j) return std::unexpected(std::move(j.error()));
  RegistryListState st;
  st.last_attempt_at = optText(*j, "last_attempt_at");
  st.last_complete_at = optText(*j, "last_complete_at");
  st.error = optText(*j, "error");
  // The default also sets the type that is read: 0u asks for an unsigned number, and stands when
  // the key is absent.
  st.pages_read = j->value("pages_read", 0u);
  st.servers_read = j->value("servers_read", 0u);
  st.complete = j->value("complete", false);
  st.deprecated = texts(*j, "deprecated");
  st.deleted = texts(*j, "deleted");
  return st;
}

}  // namespace kivo::GlueService
