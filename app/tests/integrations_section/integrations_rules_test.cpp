// The section's rules: matching installed integrations to catalog and registry entries, the
// catalog's order, and the custom form's slug, arguments, environment, validation and request.
#include <nlohmann/json.hpp>

#include "integrations_support.hpp"

namespace integrations_test {
namespace {

TEST(IntegrationsMatching, CatalogInstalledMarksAndLookups) {
  struct Case {
    const char* what;
    GS::Integration installed;
    GS::RecommendedMcp entry;
    bool marked;      // the entry counts as installed
    bool lookedUp;    // the integration's card gets the entry
  };
  const Case cases[] = {
      {"slug to id, case and spaces", integration("i", "Something", "github"), catalogEntry(" GitHub ", "Octo"), true, false},
      {"names both ways", integration("i", "brave search  ", "x"), catalogEntry("b", "Brave Search"), true, true},
      {"slug to name", integration("i", "N", "brave search"), catalogEntry("b", " BRAVE SEARCH"), true, true},
      {"id only: marked, no lookup", integration("i", "Other", "fetch"), catalogEntry("fetch", "Web Fetcher"), true, false},
      {"blank integration", integration("i", "  ", ""), catalogEntry(" ", "  "), false, false},
      {"nothing alike", integration("i", "A", "a"), catalogEntry("b", "B"), false, false},
      {"unicode case", integration("i", "ÜBER", "x"), catalogEntry("u", "über"), true, true},
  };
  for (const Case& c : cases) {
    const std::vector<GS::RecommendedMcp> catalog = {catalogEntry("first", "Unrelated"), c.entry};
    EXPECT_EQ(isCatalogEntryInstalled(c.entry, installedKeys({c.installed})), c.marked) << c.what;
    EXPECT_EQ(catalogEntryFor(c.installed, catalog) == &catalog[1], c.lookedUp) << c.what;
  }
  // The first entry in the catalog's order wins.
  const std::vector<GS::RecommendedMcp> twice = {catalogEntry("a", "Same"), catalogEntry("b", "same")};
  EXPECT_EQ(catalogEntryFor(integration("i", "SAME", "s"), twice), &twice[0]);
  // Slug and name matching different entries: the one earlier in the catalog.
  const std::vector<GS::RecommendedMcp> two = {catalogEntry("a", "Alpha"), catalogEntry("b", "Beta")};
  EXPECT_EQ(catalogEntryFor(integration("i", "alpha", "beta"), two), &two[0]);
  EXPECT_EQ(catalogEntryFor(integration("i", "beta", "alpha"), two), &two[0]);
}

TEST(IntegrationsMatching, RegistryInstalledByNameOrTitle) {
  const auto keys = installedKeys({integration("i", "Weather Tools", "io.github.x/weather")});
  EXPECT_TRUE(isRegistryEntryInstalled(registryEntry("other/name", std::string("  weather tools ")), keys));
  EXPECT_TRUE(isRegistryEntryInstalled(registryEntry("IO.GITHUB.X/WEATHER"), keys));
  EXPECT_FALSE(isRegistryEntryInstalled(registryEntry("io.github.x/weather2", std::string(" ")), keys));
  EXPECT_FALSE(isRegistryEntryInstalled(registryEntry("a"), installedKeys({})));
}

TEST(IntegrationsOrder, CatalogRecommendedThenOrderingThenId) {
  std::vector<GS::RecommendedMcp> catalog = {
      catalogEntry("alpha", "a", false, 1), catalogEntry("b", "b", true, 5),    catalogEntry("alpha", "a2", true, 2),
      catalogEntry("Zeta", "z", true, 2),   catalogEntry("c", "c", false, 0),   catalogEntry("alpha", "a3", true, 2)};
  sortCatalog(catalog);
  std::vector<std::string> names;
  for (const auto& e : catalog) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a2", "a3", "b", "c", "a"}));
}

TEST(IntegrationsOrder, ConnectedFirstKeepsEachGroupsOrder) {
  auto list = connectedFirst({integration("1", "", ""), integration("2", "", ""), integration("3", "", ""),
                              integration("4", "", "")},
                             {false, true, false, true});
  std::vector<std::string> ids;
  for (const auto& i : list) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "4", "1", "3"}));
}

TEST(CustomForm, Slugs) {
  const std::pair<const char*, const char*> cases[] = {
      {"GitHub MCP", "github-mcp"}, {"  GitHub MCP  ", "--github-mcp--"}, {"a_b.c", "abc"},
      {"Café Ünï", "café-ünï"},     {"!!!", ""},                          {"x\ty\nz 🎉 1-2", "xyz--1-2"},
      {"e\u0301t\u00E9", "e\u0301t\u00E9"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(customSlug(QString::fromUtf8(name)), QString::fromUtf8(slug)) << name;
}

TEST(CustomForm, ArgumentsAndEnvironment) {
  EXPECT_EQ(splitArguments("--token  abc"), (std::vector<std::string>{"--token", "abc"}));
  EXPECT_EQ(splitArguments("\"a b\"\tc"), (std::vector<std::string>{"\"a", "b\"\tc"}));
  EXPECT_EQ(splitArguments("   "), std::vector<std::string>{});

  using Env = std::optional<TextMap>;
  const std::pair<const char*, Env> cases[] = {
      {"A=1, B = two ,C=x=y", TextMap{{"A", "1"}, {"B", "two"}, {"C", "x=y"}}},
      {"K=", TextMap{{"K", ""}}},
      {"=v", std::nullopt},
      {"novalue", std::nullopt},
      {",,,", std::nullopt},
      {"  \n ", std::nullopt},
      {"K=1,K=2", TextMap{{"K", "2"}}},
      {"A=1\nB=\"q\"", TextMap{{"A", "1"}, {"B", "\"q\""}}},
  };
  for (const auto& [text, env] : cases) EXPECT_EQ(parseEnvMap(QString::fromUtf8(text)), env) << text;
}

TEST(CustomForm, ValidationAndRequest) {
  struct Case {
    CustomForm form;
    bool canSave;
    const char* request;  // the JSON sent
  };
  const Case cases[] = {
      {{"  ", "stdio", "npx x", "", "", ""}, false, nullptr},
      {{"N", "stdio", " \n", "", "", "http://h"}, false, nullptr},
      {{"N", "http", "npx x", "", "", "  "}, false, nullptr},
      {{"  GitHub MCP  ", "stdio", "npx srv", "--token  abc", "", ""}, true,
       R"({"name":"  GitHub MCP  ","slug":"--github-mcp--","transport":"stdio","transport_config":{"command":"npx srv","args":["--token","abc"]},"auth_type":"none"})"},
      {{"E", "stdio", "cmd", "", "A=1,B=2", ""}, true,
       R"({"name":"E","slug":"e","transport":"stdio","transport_config":{"command":"cmd","args":[],"env":{"A":"1","B":"2"}},"auth_type":"none"})"},
      {{"H", "http", "left cmd", "--x", "A=1", " http://localhost:3000/mcp "}, true,
       R"({"name":"H","slug":"h","transport":"http","transport_config":{"url":" http://localhost:3000/mcp "},"auth_type":"none"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canSaveCustom(c.form), c.canSave) << c.form.name.toStdString();
    if (!c.request) continue;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    ASSERT_TRUE(customConfig(c.form).writeTo(out));
    EXPECT_EQ(out.dump(), c.request);
  }
}

TEST(RegistryFilter, BlankIsNone) {
  EXPECT_EQ(normalizedFilter(std::nullopt), std::nullopt);
  EXPECT_EQ(normalizedFilter(QString("  \n")), std::nullopt);
  EXPECT_EQ(normalizedFilter(QString(" Dev Tools ")), std::optional<std::string>("Dev Tools"));
}

}  // namespace
}  // namespace integrations_test
