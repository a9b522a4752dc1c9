#pragma once
// The Integrations section's rules, free of state and threads: how installed integrations are
// matched to catalog and registry entries, the catalog's order, the installed list's order, and
// how the custom form's inputs become the core's add request.
#include <QString>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Services/Glue/Core/Registry.h"

namespace kivo::attic::integrations {

using GlueService::AddIntegrationConfig;
using GlueService::Integration;
using GlueService::RecommendedMcp;
using GlueService::RegistryEntry;
using GlueService::TextMap;

// ---- Matching ----

// The text trimmed of whitespace and newlines at both ends and lower-cased (Unicode, independent of
// the locale); none when nothing is left.
std::optional<std::string> lookupKey(std::string_view text);
std::optional<std::string> lookupKey(const std::optional<std::string>& text);
// The keys of every integration's slug and then its name.
std::set<std::string> installedKeys(const std::vector<Integration>& integrations);
// A catalog entry is installed when the key of its id or of its name is among the keys.
bool isCatalogEntryInstalled(const RecommendedMcp& entry, const std::set<std::string>& keys);
// The first catalog entry whose name's key is the key of the integration's slug or name (ids are
// not consulted); none when the integration has no key or nothing matches.
const RecommendedMcp* catalogEntryFor(const Integration& integration, const std::vector<RecommendedMcp>& catalog);
// The same for many integrations: the catalog's first entry per name key, built once.
using CatalogByName = std::unordered_map<std::string, const RecommendedMcp*>;
CatalogByName catalogByName(const std::vector<RecommendedMcp>& catalog);
const RecommendedMcp* catalogEntryFor(const Integration& integration, const CatalogByName& catalog);
// A registry entry is installed when the key of its name or of its title is among the keys.
bool isRegistryEntryInstalled(const RegistryEntry& entry, const std::set<std::string>& keys);

// ---- Orders ----

// Recommended entries first, then smaller ordering, then id by plain text comparison (Unicode
// scalar values, so "Zeta" before "alpha"); ties keep their order.
void sortCatalog(std::vector<RecommendedMcp>& catalog);
// Connected integrations first, each group in the given order.
std::vector<Integration> connectedFirst(std::vector<Integration> integrations, const std::vector<bool>& connected);
// The integrations of `fresh` in the order `shown` has them (by id); those `shown` lacks follow,
// in their own order. A reload while the user works in the list moves no card.
std::vector<Integration> inShownOrder(std::vector<Integration> fresh, const std::vector<Integration>& shown);

// ---- The registry search ----

// The text trimmed of whitespace and newlines; none when empty or when there was none.
std::optional<std::string> normalizedFilter(const std::optional<QString>& text);

// ---- The custom form ----

struct CustomForm {
  QString name;
  QString transport = QStringLiteral("stdio");  // the raw value; "stdio" or anything else (a URL kind)
  QString command, args, env, httpURL;

  bool isStdio() const { return transport == QLatin1String("stdio"); }
};

// Lower-cased, spaces made dashes, then only letters, numbers and dashes kept (per user-perceived
// character); dashes are neither collapsed nor trimmed.
QString customSlug(const QString& name);
// Cut at every space (U+0020), empty parts dropped; no quoting.
std::vector<std::string> splitArguments(const QString& args);
// "KEY=value" parts separated by "," or line feeds; key and value trimmed; a part without "=" or
// with an empty key is ignored; the last value of a key wins. None when no pair is left.
std::optional<TextMap> parseEnvMap(const QString& text);
// A name and the kind's target (command or URL) that are not blank.
bool canSaveCustom(const CustomForm& form);
// The add request: the name as typed, its slug, and the stdio or URL kind's transport values.
AddIntegrationConfig customConfig(const CustomForm& form);

// The line under the registry's count saying how far the last download of the list got:
// "The registry list has not been downloaded yet.", "Registry list complete: {n} servers from {p}
// pages, downloaded {time}." or "Registry list incomplete: {n} servers from {p} pages before it
// stopped ({why}). Last complete: {time or never}."
QString registryListStatus(const std::optional<GlueService::RegistryListState>& state);

}  // namespace kivo::attic::integrations
