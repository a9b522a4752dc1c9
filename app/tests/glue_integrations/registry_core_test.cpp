// The public registry calls on the real core, with a loopback stand-in as the registry: refresh,
// count, categories, search (query, category, sort, paging), and the installed integrations'
// registry metadata merged from what the refresh stored.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Services/Glue/Core/Registry.h"
#include "integrations_core_support.hpp"
#include "testing/fake_backend.hpp"
#include "testing/wait.hpp"

namespace {

using namespace kivo::GlueService;
using integrations_core_test::IntegrationsCore;
using integrations_core_test::Lines;
using namespace std::chrono_literals;

const std::string kRegistryServers = "/v0.1/servers";

class RegistryCore : public IntegrationsCore {
 protected:
  void beforeOpen() override { ::setenv("KIVO_MCP_REGISTRY_URL", registry_.base_url().c_str(), 1); }

  testing_support::FakeBackend registry_;
};

std::vector<std::string> namesOf(const std::vector<RegistryEntry>& entries) {
  std::vector<std::string> out;
  for (const RegistryEntry& e : entries) out.push_back(e.name);
  return out;
}

TEST_F(RegistryCore, RefreshCountSearchAndInstalledMetadata) {
  // The core's own start-up copy asks first (and finds nothing); the pages below are the refresh's.
  ASSERT_TRUE(testing_support::eventually([&] { return !registry_.requests_to(kRegistryServers).empty(); }, 10s));
  registry_.answer_once(kRegistryServers, {200, R"({"servers":[
      {"server":{"name":"io.t/alpha","title":"Alpha","description":"weather tools","icons":[{"src":"https://icons.example/alpha.png"}]},
       "_meta":{"io.modelcontextprotocol.registry/official":{"publishedAt":"2025-01-01T00:00:00Z","updatedAt":"2025-03-01T00:00:00Z"},
                "io.modelcontextprotocol.registry/publisher-provided":{"categories":[" dev ","weather"]}}},
      {"server":{"name":"io.t/beta","title":"beta","description":"nothing to run"},
       "_meta":{"io.modelcontextprotocol.registry/official":{"publishedAt":"2025-02-01T00:00:00Z","updatedAt":"2025-01-01T00:00:00Z"}}}],
      "metadata":{"nextCursor":"p2"}})"});
  registry_.answer_once(kRegistryServers, {200, R"({"servers":[
      {"server":{"name":"io.t/delta","title":" ALPHA ","description":"second alpha"}},
      {"server":{"name":"io.t/gamma","title":"Gamma","description":"more weather"},
       "_meta":{"io.modelcontextprotocol.registry/publisher-provided":{"categories":["weather"]}}}]})"});
  EXPECT_EQ(refreshMcpRegistry(), std::nullopt);
  EXPECT_EQ(getMcpRegistryCount(), 4u);
  EXPECT_EQ(getMcpRegistryCategories().value(), (std::vector<std::string>{"dev", "weather"}));

  struct Case {
    std::optional<std::string> query, category;
    RegistrySort sort;
    uint32_t limit, offset;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // By title, any case, as stored (" ALPHA " before "Alpha").
      {std::nullopt, std::nullopt, RegistrySort::name, 0, 0, {"io.t/delta", "io.t/alpha", "io.t/beta", "io.t/gamma"}},
      {" WEATHER ", std::nullopt, RegistrySort::name, 0, 0, {"io.t/alpha", "io.t/gamma"}},
      {std::nullopt, "weather", RegistrySort::name, 0, 0, {"io.t/alpha", "io.t/gamma"}},
      {"", "  ", RegistrySort::published, 0, 0, {"io.t/beta", "io.t/alpha", "io.t/delta", "io.t/gamma"}},
      {std::nullopt, std::nullopt, RegistrySort::updated, 2, 0, {"io.t/alpha", "io.t/beta"}},
      {std::nullopt, std::nullopt, RegistrySort::name, 2, 1, {"io.t/alpha", "io.t/beta"}},
      {"no such thing", std::nullopt, RegistrySort::name, 0, 0, {}},
  };
  for (const Case& c : cases) {
    auto found = searchMcpRegistry(c.query, c.category, c.sort, c.limit, c.offset);
    ASSERT_TRUE(found.has_value()) << c.query.value_or("-");
    EXPECT_EQ(namesOf(*found), c.want) << c.query.value_or("-") << " " << rawValue(c.sort);
  }
  EXPECT_FALSE(searchMcpRegistry("\xff", std::nullopt, RegistrySort::name, 0, 0).has_value());
  EXPECT_EQ(take_lines(), Lines{"[GlueService] glue_search_mcp_registry failed: Invalid UTF-8 in query: invalid UTF-8 sequence"});

  // Installed rows matched by slug or name (trimmed, any case) against entry names and titles; per
  // key each of icon and description comes from the first entry (in name order) that has one: the
  // description from " ALPHA ", which has no icon, the icon from "Alpha".
  for (const auto& [name, slug] : std::vector<std::pair<std::string, std::string>>{
           {"Alpha", "alpha-local"}, {"io.t/gamma", "gamma-local"}, {"Unlisted", "unlisted"}}) {
    AddIntegrationConfig config{name, slug, "stdio", {}, "none", std::nullopt};
    config.transport_config.command = "true";
    ASSERT_TRUE(addIntegration(config).has_value()) << slug;
  }
  const auto lookup = installedRegistryMetadataLookup(getAllIntegrations().value());
  const std::map<std::string, InstalledRegistryMetadata> want = {
      {"alpha", {"https://icons.example/alpha.png", "second alpha"}},
      {"io.t/gamma", {std::nullopt, "more weather"}},
  };
  EXPECT_EQ(lookup, want);
  EXPECT_EQ(installedRegistryIconURLs(), std::vector<std::string>{"https://icons.example/alpha.png"});

  // A failed refresh gives the core's text and keeps what was stored.
  registry_.answer_once(kRegistryServers, {500, "down"});
  const auto failed = refreshMcpRegistry();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->find("Registry fetch error: "), 0u) << *failed;
  EXPECT_EQ(getMcpRegistryCount(), 4u);
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
