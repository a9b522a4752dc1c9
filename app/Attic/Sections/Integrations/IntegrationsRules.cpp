/*
 * Matches integrations to catalog and registry entries, orders the lists, and turns the custom
 * form into an add request, all as functions of their arguments. Matching rests on lookupKey: both
 * sides are normalised the same way, so a change there affects the installed marks and the catalog
 * lookup together. The catalog index holds pointers into the caller's vector, which ties its use
 * to that vector's lifetime and order. The form path runs from canSaveCustom, which only tests for
 * blank fields, to customConfig, which derives the slug, arguments and environment.
 */
#include "Attic/Sections/Integrations/IntegrationsRules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <map>

namespace kivo::attic::integrations {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Trimmed of whitespace and newlines; none when empty.
std::optional<std::string> trimmedText(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t.toStdString();
}

// Blank or absent text adds no candidate, so an entry without a title can't match through an empty
// key.
void addKey(std::vector<std::string>& keys, const std::optional<std::string>& text) {
  if (auto key = lookupKey(text)) keys.push_back(std::move(*key));
}

bool anyIn(const std::vector<std::string>& candidates, const std::set<std::string>& keys) {
  return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& c) { return keys.contains(c); });
}

}  // namespace

std::optional<std::string> lookupKey(std::string_view text) {
  const QString t = qt(text).trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t.toLower().toStdString();
}

// A plain std::string converts equally well to either overload, which makes the call ambiguous;
// that is why callers holding a string wrap it in std::string_view.
std::optional<std::string> lookupKey(const std::optional<std::string>& text) {
  return text ? lookupKey(std::string_view(*text)) : std::nullopt;
}

// Slugs and names share one set, so an entry's name may match an integration's slug and the
// reverse. Slug "my-notes" with name "My Notes" gives the keys "my-notes" and "my notes".
std::set<std::string> installedKeys(const std::vector<Integration>& integrations) {
  std::set<std::string> keys;
  for (const Integration& i : integrations)
    for (const std::string* text : {&i.slug, &i.name})
      if (auto key = lookupKey(std::string_view(*text))) keys.insert(std::move(*key));
  return keys;
}

bool isCatalogEntryInstalled(const RecommendedMcp& entry, const std::set<std::string>& keys) {
  std::vector<std::string> candidates;
  addKey(candidates, entry.id);
  addKey(candidates, entry.name);
  return anyIn(candidates, keys);
}

// The index points into `catalog`, which must outlive it and must not be resized or sorted
// meanwhile, so call sortCatalog beforehand. For entries with the same name key, try_emplace keeps
// the earliest.
CatalogByName catalogByName(const std::vector<RecommendedMcp>& catalog) {
  CatalogByName index;
  for (const RecommendedMcp& entry : catalog)
    if (auto key = lookupKey(std::string_view(entry.name))) index.try_emplace(std::move(*key), &entry);
  return index;
}

const RecommendedMcp* catalogEntryFor(const Integration& integration, const CatalogByName& catalog) {
  // The first entry of the catalog among those matching either key: the one earliest in the list.
  const RecommendedMcp* found = nullptr;
  for (const std::string* text : {&integration.slug, &integration.name}) {
    const auto key = lookupKey(std::string_view(*text));
    if (!key) continue;
    const auto it = catalog.find(*key);
    // Comparing addresses gives list order because the pointers all refer to elements of one
    // vector. If the slug matches the entry at index 5 and the name the one at index 2, index 2
    // wins.
    if (it != catalog.end() && (!found || it->second < found)) found = it->second;
  }
  return found;
}

// The index is temporary, but the result points into `catalog` and so stays valid after it is
// gone. Each call indexes the whole catalog; for many integrations, build the index once and use
// the other overload.
const RecommendedMcp* catalogEntryFor(const Integration& integration, const std::vector<RecommendedMcp>& catalog) {
  return catalogEntryFor(integration, catalogByName(catalog));
}

bool isRegistryEntryInstalled(const RegistryEntry& entry, const std::set<std::string>& keys) {
  std::vector<std::string> candidates;
  addKey(candidates, entry.name);
  addKey(candidates, entry.title);
  return anyIn(candidates, keys);
}

void sortCatalog(std::vector<RecommendedMcp>& catalog) {
  // Byte order of UTF-8 is the order of the scalar values it encodes.
  std::stable_sort(catalog.begin(), catalog.end(), [](const RecommendedMcp& a, const RecommendedMcp& b) {
    if (a.recommended != b.recommended) return a.recommended;
    if (a.ordering != b.ordering) return a.ordering < b.ordering;
    return a.id < b.id;
  });
}

std::vector<Integration> connectedFirst(std::vector<Integration> integrations, const std::vector<bool>& connected) {
  std::vector<Integration> first, rest;
  // A flag list shorter than the integrations is allowed, and those past its end count as not
  // connected. [A, B, C] with {false, true} becomes B, A, C.
  for (size_t i = 0; i < integrations.size(); ++i)
    (i < connected.size() && connected[i] ? first : rest).push_back(std::move(integrations[i]));
  std::move(rest.begin(), rest.end(), std::back_inserter(first));
  return first;
}

// Ids not in `shown` all rank as shown.size(), behind the known ones, and the stable sort keeps
// their own order. With shown [B, A] and fresh [D, A, B], the ranks are 2, 1, 0 and the result is
// B, A, D. Items only in `shown` don't come back.
std::vector<Integration> inShownOrder(std::vector<Integration> fresh, const std::vector<Integration>& shown) {
  std::map<std::string, size_t> place;
  for (size_t i = 0; i < shown.size(); ++i) place.try_emplace(shown[i].id, i);
  const auto rank = [&](const Integration& i) {
    const auto it = place.find(i.id);
    return it == place.end() ? shown.size() : it->second;
  };
  std::stable_sort(fresh.begin(), fresh.end(), [&](const Integration& a, const Integration& b) { return rank(a) < rank(b); });
  return fresh;
}

std::optional<std::string> normalizedFilter(const std::optional<QString>& text) {
  return text ? trimmedText(*text) : std::nullopt;
}

// "My Café 2!" becomes "my-café-2", and two spaces in a row leave two dashes. Only U+0020 turns
// into a dash; a tab is dropped.
QString customSlug(const QString& name) {
  QString lowered = name.toLower();
  lowered.replace(u' ', u'-');
  QString slug;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, lowered);
  qsizetype start = 0;
  for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
    const QStringView piece = QStringView(lowered).mid(start, end - start);
    start = end;
    if (piece.isEmpty()) continue;
    // The first code point decides for the whole grapheme, so combining marks stay with their
    // letter. Going through UCS-4 keeps a letter outside the BMP from being judged by half a
    // surrogate pair.
    const char32_t first = piece.toUcs4().front();
    if (first == U'-' || QChar::isLetterOrNumber(first)) slug += piece;
  }
  return slug;
}

std::vector<std::string> splitArguments(const QString& args) {
  std::vector<std::string> out;
  for (const QString& part : args.split(u' ', Qt::SkipEmptyParts)) out.push_back(part.toStdString());
  return out;
}

// "A=1, B=x=y" gives A = "1" and B = "x=y", since only the first "=" separates. "A=" keeps A with
// an empty value. A comma always ends a part, so in "A=1,2" the "2" is ignored for lack of an "=".
std::optional<TextMap> parseEnvMap(const QString& text) {
  const QString whole = text.trimmed();
  if (whole.isEmpty()) return std::nullopt;
  TextMap map;
  for (const QString& part : whole.split(QRegularExpression(QStringLiteral("[,\n]")), Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf(u'=');
    if (eq < 0) continue;
    const QString key = part.left(eq).trimmed();
    if (key.isEmpty()) continue;
    map[key.toStdString()] = part.mid(eq + 1).trimmed().toStdString();
  }
  if (map.empty()) return std::nullopt;
  return map;
}

bool canSaveCustom(const CustomForm& form) {
  return !form.name.trimmed().isEmpty() && !(form.isStdio() ? form.command : form.httpURL).trimmed().isEmpty();
}

AddIntegrationConfig customConfig(const CustomForm& form) {
  AddIntegrationConfig config;
  config.name = form.name.toStdString();
  config.slug = customSlug(form.name).toStdString();
  config.transport = form.isStdio() ? "stdio" : form.transport.toStdString();
  config.auth_type = "none";
  // Only the chosen kind's fields are sent; text left in the other kind's inputs after switching
  // is ignored.
  if (form.isStdio()) {
    config.transport_config.command = form.command.toStdString();
    config.transport_config.args = splitArguments(form.args);
    config.transport_config.env = parseEnvMap(form.env);
  } else {
    config.transport_config.url = form.httpURL.toStdString();
  }
  return config;
}

namespace {

// "2026-12-30T17:19:02.80+00:00" as "2026-12-30 17:19 UTC"; another text as it is.
QString shortTime(const std::string& rfc3339) {
  const QString t = QString::fromStdString(rfc3339);
  // The length test guards both the index 10 and the slice of five characters from 11. No time
  // zone is converted, so only a "+00:00" offset may be labelled UTC; a time ending in "Z" is
  // returned unchanged.
  if (t.size() < 16 || t[10] != QLatin1Char('T') || !t.endsWith(QLatin1String("+00:00"))) return t;
  return t.left(10) + QLatin1Char(' ') + t.mid(11, 5) + QLatin1String(" UTC");
}

}  // namespace

QString registryListStatus(const std::optional<GlueService::RegistryListState>& state) {
  if (!state || !state->last_attempt_at) return QStringLiteral("The registry list has not been downloaded yet.");
  const auto pages = [](uint32_t n) { return n == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(n); };
  if (state->complete) {
    return QStringLiteral("Registry list complete: %1 servers from %2, downloaded %3.")
        .arg(state->servers_read)
        .arg(pages(state->pages_read), shortTime(*state->last_attempt_at));
  }
  // The texts are filled in by one arg() call, which substitutes them in a single pass, so a "%4"
  // inside the error message is not taken for a placeholder.
  return QStringLiteral("Registry list incomplete: %1 servers from %2 before it stopped (%3). Last complete: %4.")
      .arg(state->servers_read)
      .arg(pages(state->pages_read), QString::fromStdString(state->error.value_or("unknown reason")),
           state->last_complete_at ? shortTime(*state->last_complete_at) : QStringLiteral("never"));
}

}  // namespace kivo::attic::integrations
