// The Catalog and Recommended tabs' models and the installed cards' catalog entries for a catalog of
// 2,000 entries and 500 installed integrations: the section's way (the catalog's order, Unicode
// lookup keys in an ordered set, one index of the catalog's names) against a plain stable sort with
// hash lookups of ASCII-lowered keys. Both give the same marks, the same Recommended list and the
// same entry per card, checked once before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "Attic/Sections/Integrations/IntegrationsRules.h"

namespace {

using namespace kivo::attic::integrations;
namespace GS = kivo::GlueService;

// Builds one fixed set of catalog entries and installed cards, then times two ways of turning it
// into the tabs' models. Each way sorts its own copy of the catalog, because the shared data is
// const, then marks the entries that a card's slug or name matches, lists the recommended ones
// left unmarked and looks up an entry for each card. Whichever benchmark runs first compares the
// two results, and both stop with an error if they differ.
struct Data {
  std::vector<RecommendedMcp> catalog;
  std::vector<Integration> installed;
};

const Data& data() {
  static const Data d = [] {
    Data d;
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
      RecommendedMcp e;
      char id[32];
      std::snprintf(id, sizeof id, (i % 2) ? "Entry-%04d" : "entry-%04d", i);
      e.id = id;
      e.name = "Server " + std::to_string(i);
      e.recommended = i % 3 == 0;
      e.ordering = static_cast<int64_t>(random() % 50);
      d.catalog.push_back(e);
    }
    std::shuffle(d.catalog.begin(), d.catalog.end(), random);
    for (int i = 0; i < 500; ++i) {
      Integration in;
      in.id = "i" + std::to_string(i);
      // Card i points at entry 4i, by slug when i is odd and by name when it is even. Card 1 has
      // the slug entry-0004; card 2 has the name SERVER 8 with spaces around it, which equals
      // Server 8 only after trimming and case folding.
      const int target = i * 4;
      char slug[32];
      std::snprintf(slug, sizeof slug, "entry-%04d", target);
      in.slug = i % 2 ? std::string(slug) : "custom-" + std::to_string(i);
      in.name = i % 2 ? "Something " + std::to_string(i) : "  SERVER " + std::to_string(target) + " ";
      d.installed.push_back(in);
    }
    return d;
  }();
  return d;
}

struct Models {
  std::vector<bool> marks;               // per catalog entry, in the tab's order
  std::vector<std::string> recommended;  // ids of the Recommended tab
  std::vector<std::string> cardEntries;  // per installed card, the entry's id or ""
  bool operator==(const Models&) const = default;
};

Models sectionWay(const Data& d) {
  Models m;
  std::vector<RecommendedMcp> catalog = d.catalog;
  sortCatalog(catalog);
  const auto keys = installedKeys(d.installed);
  for (const RecommendedMcp& e : catalog) {
    const bool installed = isCatalogEntryInstalled(e, keys);
    m.marks.push_back(installed);
    if (e.recommended && !installed) m.recommended.push_back(e.id);
  }
  const CatalogByName index = catalogByName(catalog);
  for (const Integration& i : d.installed) {
    const RecommendedMcp* entry = catalogEntryFor(i, index);
    // The id is copied, so the returned models hold no pointer into the local catalog or index. A
    // card without an entry still adds an empty string, which keeps the list parallel to the
    // installed cards.
    m.cardEntries.push_back(entry ? entry->id : std::string());
  }
  return m;
}

std::string asciiKey(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r");
  std::string key(text.substr(first, last - first + 1));
  // std::tolower is undefined for negative values other than EOF, so each char goes through
  // unsigned char first.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

Models plainWay(const Data& d) {
  Models m;
  std::vector<RecommendedMcp> catalog = d.catalog;
  // Recommended entries come first, then lower orderings, then ids by byte value, so "Entry-0001"
  // sorts before "entry-0000" when the rest ties. The ids differ, so no two entries compare equal.
  std::stable_sort(catalog.begin(), catalog.end(), [](const RecommendedMcp& a, const RecommendedMcp& b) {
    if (a.recommended != b.recommended) return a.recommended;
    return std::tie(a.ordering, a.id) < std::tie(b.ordering, b.id);
  });
  std::unordered_set<std::string> keys;
  for (const Integration& i : d.installed)
    for (const std::string* t : {&i.slug, &i.name})
      if (auto k = asciiKey(*t); !k.empty()) keys.insert(std::move(k));
  std::unordered_map<std::string, size_t> byName;
  for (size_t n = 0; n < catalog.size(); ++n) {
    const RecommendedMcp& e = catalog[n];
    const std::string id = asciiKey(e.id), name = asciiKey(e.name);
    // Slugs and names share one key set, so an entry's id may match a card's name as well as its
    // slug. Empty keys are kept out on both sides.
    const bool installed = (!id.empty() && keys.contains(id)) || (!name.empty() && keys.contains(name));
    m.marks.push_back(installed);
    if (e.recommended && !installed) m.recommended.push_back(e.id);
    // The catalog is already sorted, so try_emplace keeps the earliest of several entries with the
    // same name.
    if (!name.empty()) byName.try_emplace(name, n);
  }
  for (const Integration& i : d.installed) {
    // The catalog's size stands for no match. If slug and name find different entries, the one
    // earlier in the tab's order wins. The index holds names only, so card 1 marks entry-0004
    // through its slug yet gets no entry here.
    size_t best = catalog.size();
    for (const std::string* t : {&i.slug, &i.name})
      if (auto it = byName.find(asciiKey(*t)); it != byName.end()) best = std::min(best, it->second);
    m.cardEntries.push_back(best < catalog.size() ? catalog[best].id : std::string());
  }
  return m;
}

bool sameResults() {
  static const bool same = [] {
    const Models a = sectionWay(data()), b = plainWay(data());
    size_t matched = 0;
    for (const auto& e : a.cardEntries) matched += !e.empty();
    std::fprintf(stderr, "catalog 2000, installed 500: %zu marked, %zu recommended shown, %zu cards with an entry\n",
                 static_cast<size_t>(std::count(a.marks.begin(), a.marks.end(), true)), a.recommended.size(), matched);
    // Equality covers the order of all three lists too, so a different sort shows up even when the
    // same entries are marked.
    return a == b;
  }();
  return same;
}

void BM_SectionModels(benchmark::State& state) {
  if (!sameResults()) return state.SkipWithError("the two ways disagree");
  for (auto _ : state) benchmark::DoNotOptimize(sectionWay(data()));
}
BENCHMARK(BM_SectionModels)->Unit(benchmark::kMillisecond);

void BM_PlainStableSortHashLookups(benchmark::State& state) {
  if (!sameResults()) return state.SkipWithError("the two ways disagree");
  for (auto _ : state) benchmark::DoNotOptimize(plainWay(data()));
}
BENCHMARK(BM_PlainStableSortHashLookups)->Unit(benchmark::kMillisecond);

}  // namespace
