// The catalog and public registry calls against scripted answers, and the registry metadata lookup
// of installed integrations with its merge rules.
#include "Services/Glue/Core/Registry.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::answer;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;

TEST(RegistryRecords, SortsAndEntries) {
  // Raw values match exactly. "Name" fails by its capital letter, and "recent" fails although the
  // title of the sort is "Recently Updated", so a title cannot be used in place of a raw value.
  EXPECT_EQ(registrySortFromRaw("updated"), RegistrySort::updated);
  EXPECT_EQ(title(RegistrySort::updated), "Recently Updated");
  EXPECT_EQ(registrySortFromRaw("Name"), std::nullopt);
  EXPECT_EQ(registrySortFromRaw("recent"), std::nullopt);
  EXPECT_EQ(allRegistrySorts().size(), 3u);

  // A name and a cache time are enough for an entry. Its id is not a key of the JSON but comes
  // from the name.
  auto entry = decodeRecord<RegistryEntry>(R"({"name":"io.x/files","cached_at":"t"})");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id(), "io.x/files");
  EXPECT_EQ(entry->title, std::nullopt);
  // The optionals that were absent when read stay out of the encoding, so the minimal entry comes
  // back as the same text.
  EXPECT_EQ(fields::encode(*entry), R"({"name":"io.x/files","cached_at":"t"})");
  EXPECT_FALSE(decodeRecord<RegistryEntry>(R"({"name":"n"})"));

  const std::string mcp = R"({"id":"m","name":"M","auth_type":"api_key","transport_type":"stdio","recommended":true,"ordering":2})";
  EXPECT_TRUE(decodeRecord<RecommendedMcp>(mcp));
  // This differs from the accepted text above in auth_type alone. An unknown value there fails the
  // record and is not replaced by a default.
  EXPECT_FALSE(decodeRecord<RecommendedMcp>(
      R"({"id":"m","name":"M","auth_type":"token","transport_type":"stdio","recommended":true,"ordering":2})"));
  EXPECT_TRUE(decodeRecord<McpEnvVar>(R"({"id":1,"mcp_id":"m","name":"KEY","is_required":true,"is_secret":true,"ordering":0})"));
  // Without is_secret the variable does not decode. No default is assumed, so a value is not shown
  // as an ordinary one just because the flag was left out.
  EXPECT_FALSE(decodeRecord<McpEnvVar>(R"({"id":1,"mcp_id":"m","name":"KEY","is_required":true,"ordering":0})"));
}

class RegistryCalls : public FacadeTest {};

TEST_F(RegistryCalls, SearchPassesAbsentAsNullAndEmptyAsEmpty) {
  // Two answers are queued for the same function, one for each of the two searches that follow.
  glue_fake::script("glue_search_mcp_registry", answer("[]"));
  glue_fake::script("glue_search_mcp_registry", answer("[]"));
  EXPECT_TRUE(searchMcpRegistry(std::nullopt, std::nullopt, RegistrySort::name, 0, 0).has_value());
  EXPECT_TRUE(searchMcpRegistry("", "dev", RegistrySort::published, 20, 40).has_value());
  const auto sent = glue_fake::calls_of("glue_search_mcp_registry");
  // Absent query and category cross as null. The sort crosses as its raw value, and the fake
  // records the limit and offset as decimal text.
  EXPECT_EQ(sent.at(0).args, (Args{std::nullopt, std::nullopt, "name", "0", "0"}));
  // An empty query is kept as an empty string and stays distinct from no query at all.
  EXPECT_EQ(sent.at(1).args, (Args{"", "dev", "published", "20", "40"}));

  // The first entry is good, but the second has no cached_at, so the search fails as a whole and
  // gives no partial list.
  glue_fake::script("glue_search_mcp_registry", answer(R"([{"name":"a","cached_at":"t"},{"name":"b"}])"));
  EXPECT_FALSE(searchMcpRegistry(std::nullopt, std::nullopt, RegistrySort::name, 0, 0).has_value());
  glue_fake::script("glue_get_mcp_env_vars", answer(R"([{"id":1,"mcp_id":"m","name":"K","is_required":true,"ordering":0}])"));
  EXPECT_FALSE(getMcpEnvVars("m").has_value());
  glue_fake::script("glue_get_mcp_registry_categories", answer(R"(["dev","search"])"));
  EXPECT_EQ(getMcpRegistryCategories().value(), (std::vector<std::string>{"dev", "search"}));
  // With nothing scripted the fake answers 0, and the call passes that on as an ordinary count.
  EXPECT_EQ(getMcpRegistryCount(), 0u);
  // Refresh works the other way round from the other calls: a returned text is the error, and no
  // text means success. The error goes back to the caller and prints no line, which is why just
  // the two decode failures are counted below.
  glue_fake::script("glue_refresh_mcp_registry", answer("Refresh error: offline"));
  EXPECT_EQ(refreshMcpRegistry(), "Refresh error: offline");
  EXPECT_EQ(refreshMcpRegistry(), std::nullopt);

  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to decode registry entries: missing field `cached_at`")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[GlueService] Failed to decode MCP env vars: missing field `is_secret`")) << lines[1];
}

// An install ends in one of three ways: refused by the core, answered with a row that cannot be
// read, or done. The caller gets either the integration or an error text to show.
TEST_F(RegistryCalls, CuratedInstallGivesTheRowOrTheErrorToShow) {
  // A refusal hands the core's own error text to the caller, and the same text also goes into the
  // printed line.
  glue_fake::script("glue_install_curated_mcp", answer(std::nullopt, 0, "Install error: no such server"));
  auto refused = installCuratedMcp("nope");
  EXPECT_EQ(refused.integration, std::nullopt);
  EXPECT_EQ(refused.error, "Install error: no such server");
  // A row holding just an id cannot be decoded. The caller gets the general "Install failed",
  // while the decoding detail goes to the printed line.
  glue_fake::script("glue_install_curated_mcp", answer(R"({"id":"i"})"));
  auto unreadable = installCuratedMcp("m");
  EXPECT_EQ(unreadable.error, "Install failed");
  glue_fake::script("glue_install_curated_mcp",
                    answer(R"({"id":"i","name":"M","slug":"m","auth_type":"none","transport":"stdio","status":"available","created_at":"t"})"));
  auto installed = installCuratedMcp("m");
  ASSERT_TRUE(installed.integration);
  EXPECT_EQ(installed.integration->slug, "m");
  EXPECT_EQ(installed.error, std::nullopt);
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[GlueService] glue_install_curated_mcp failed: Install error: no such server");
  EXPECT_TRUE(lines[1].starts_with("[GlueService] installCuratedMcp decode error: ")) << lines[1];
}

// Slug and name are set because the lookup matches installed integrations by them; the members not
// set here keep their defaults.
Integration installed(const std::string& slug, const std::string& name) {
  Integration i;
  i.id = "int_" + slug;
  i.slug = slug;
  i.name = name;
  i.created_at = "t";
  return i;
}

TEST_F(RegistryCalls, LookupMergesFirstValuesByMatchKey) {
  EXPECT_TRUE(installedRegistryMetadataLookup({}).empty());
  EXPECT_TRUE(glue_fake::calls().empty());  // nothing installed: the core is not asked

  // A registry count of 0 ends the lookup before the search, since there would be nothing to match
  // against.
  glue_fake::script("glue_get_mcp_registry_count", answer(std::nullopt, 0));
  EXPECT_TRUE(installedRegistryMetadataLookup({installed("files", "Files")}).empty());
  EXPECT_TRUE(glue_fake::calls_of("glue_search_mcp_registry").empty());

  // The count of 4 becomes the limit of the search, with offset 0, so one request covers the whole
  // registry.
  glue_fake::script("glue_get_mcp_registry_count", answer(std::nullopt, 4));
  // Values are merged one field at a time, first usable value first. For the key "files", row one
  // has a blank description and no icon, row two matches by its title "FILES" and gives the icon,
  // and row three gives the description. The icon of row three comes too late and is ignored.
  glue_fake::script("glue_search_mcp_registry", answer(R"([
    {"name":"files","title":" Files ","description":"  ","cached_at":"t"},
    {"name":"io.x/files","title":"FILES","icon_url":" https://x/files.png ","cached_at":"t"},
    {"name":"files","description":"second description","icon_url":"https://x/late.png","cached_at":"t"},
    {"name":"weather","title":"Weather","icon_url":"https://x/w.png","description":"Rain","cached_at":"t"}])"));
  // Keys are trimmed and lower-cased, so "  FILES\n" becomes "files". The second integration has
  // an empty slug and is found through its name, giving "weather".
  const auto found = installedRegistryMetadataLookup({installed("  FILES\n", "Local files"), installed("", "Weather")});
  EXPECT_EQ(glue_fake::calls_of("glue_search_mcp_registry").at(0).args,
            (Args{std::nullopt, std::nullopt, "name", "4", "0"}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at("files"), (InstalledRegistryMetadata{"https://x/files.png", "second description"}));
  EXPECT_EQ(found.at("weather"), (InstalledRegistryMetadata{"https://x/w.png", "Rain"}));
  // Text that is blank after trimming has no key at all, so a blank slug and a blank title can
  // never match each other.
  EXPECT_EQ(registryMatchKey(" \n "), std::nullopt);
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
