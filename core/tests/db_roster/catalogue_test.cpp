/*
 * Runs the read and upsert functions for models, families, catalog entries, formats, roles and
 * default seats against a real database and compares what comes back, down to the exact error
 * text. Tests write rows through the registry upserts, change some with raw SQL, then read them
 * through the getters. Foreign keys set the order of calls: a catalog entry needs its model and
 * provider first, and a seat needs its agent. Within a test the steps build on each other, so
 * moving one changes what later expectations see.
 */
#include <gtest/gtest.h>

#include "core/db/roster/agents.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/roster/compute.hpp"
#include "fixture.hpp"

namespace core_db_roster_test {

using namespace kivo::db;
using namespace kivo::db::roster;
using roster_test::RosterDb;

namespace {

class Catalogue : public RosterDb {
 protected:
  // A failed ASSERT_TRUE returns from this helper alone; the calling test carries on and later
  // expectations then run without the row.
  void model(const std::string& id, const std::string& provider, const std::string& family, const std::string& name) {
    RegistryModel m;
    m.id = id;
    m.provider = provider;
    m.family = family;
    m.display_name = name;
    ASSERT_TRUE(upsert_model_from_registry(db(), m));
  }
  void provider(const std::string& id) {
    RegistryComputeProvider p;
    p.id = id;
    p.name = id;
    ASSERT_TRUE(upsert_compute_provider_from_registry(db(), p));
  }
  // Joins the ids with no separator, so one string compare checks both membership and order. This
  // works because the tests that use it give one-character ids.
  std::string ids(const std::vector<Model>& list) {
    std::string out;
    for (const auto& m : list) out += m.id;
    return out;
  }
};

}  // namespace

TEST_F(Catalogue, ModelListsAndStrictReading) {
  // An empty table is a success holding an empty list, not an error.
  EXPECT_TRUE(get_all_models(db()).value().empty());
  model("1", "openai", "gpt", "b");
  model("2", "openai", "gpt", "a");
  model("3", "anthropic", "zeta", "z");
  model("4", "openai", "alpha", "q");
  // Rows sort by provider, then family, then display name: anthropic gives 3, openai/alpha gives
  // 4, and within openai/gpt "a" (2) comes before "b" (1).
  EXPECT_EQ(ids(get_all_models(db()).value()), "3421");
  EXPECT_EQ(ids(get_models_by_family(db(), "gpt").value()), "21");
  EXPECT_EQ(ids(get_models_by_provider(db(), "openai").value()), "421");
  EXPECT_TRUE(get_models_by_provider(db(), "nobody").value().empty());
  // The result succeeds and the optional inside it is empty: an unknown id is not an error.
  EXPECT_FALSE(get_model(db(), "none").value());

  // 3000000000 is above 2147483647, the largest signed 32-bit value. SQLite stores it without
  // complaint, so the failure comes when the row is read. The list and the single read report it
  // under different prefixes, and rfind(prefix, 0) == 0 tests just that start of the text.
  sql("UPDATE models SET context_window = 3000000000 WHERE id = '3'");
  EXPECT_EQ(get_all_models(db()).error().to_string().rfind("Row error: ", 0), 0u);
  EXPECT_EQ(get_model(db(), "3").error().to_string().rfind("Query error: ", 0), 0u);
}

TEST_F(Catalogue, ModelUpsertKeepsFirstInsertColumns) {
  RegistryModel m;
  m.id = "mv";
  m.provider = "openai";
  m.family = "gpt";
  m.version = "1";
  m.display_name = "GPT";
  m.created_at = "2020-01-01T00:00:00+00:00";
  ASSERT_TRUE(upsert_model_from_registry(db(), m));
  // These two columns are set behind the upsert's back; the second upsert below must leave them as
  // they are.
  sql("UPDATE models SET is_open_weights = 1, huggingface_id = 'hf/x'");
  // An unset field is written as null over the stored "1", so a registry row replaces old values
  // and does not merge with them.
  m.version.reset();
  m.display_name = "GPT!";
  // A later creation time is offered on purpose: the one from the first insert must win.
  m.created_at = "2031-01-01T00:00:00+00:00";
  m.capabilities = R"({"vision":true})";
  ASSERT_TRUE(upsert_model_from_registry(db(), m));
  auto s = get_model(db(), "mv").value().value();
  EXPECT_EQ(s.display_name, "GPT!");
  EXPECT_FALSE(s.version);
  EXPECT_TRUE(s.is_open_weights);
  EXPECT_EQ(s.huggingface_id, "hf/x");
  EXPECT_EQ(s.created_at, "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(s.capabilities, R"({"vision":true})");

  // Families follow the same rule: the name is replaced while created_at stays at "2020" although
  // the second write says "2099".
  RegistryModelFamily f{"gpt", "GPT", std::nullopt, "#fff", "2020", std::nullopt};
  ASSERT_TRUE(upsert_model_family_from_registry(db(), f));
  f.display_name = "GPT family";
  f.created_at = "2099";
  ASSERT_TRUE(upsert_model_family_from_registry(db(), f));
  // Joining both columns checks them in one compare. In SQLite a NULL on either side makes the
  // whole result NULL, so a lost value fails here too.
  EXPECT_EQ(value<std::string>("SELECT display_name || '|' || created_at FROM model_families"), "GPT family|2020");
}

TEST_F(Catalogue, CatalogEntriesMatchTheProviderLooselyAndParseTheirJson) {
  model("mv", "openai", "gpt", "GPT");
  provider("OpenAI");
  // The JSON is given with extra blanks to show that it comes back in compact form, {"hd":0.1}.
  RegistryModelCatalogEntry e{"mv", "OpenAI", "gpt-4o", 2.5, 10, R"( {"hd": 0.1} )", std::nullopt};
  ASSERT_TRUE(upsert_model_catalog_from_registry(db(), e));
  // The provider id is matched without regard to case or outer blanks, so "  openai " finds
  // "OpenAI". The model id is matched exactly, which is why "MV" finds nothing further down.
  auto found = get_model_catalog_entry(db(), "mv", "  openai ");
  ASSERT_TRUE(found && *found) << (found ? "" : found.error().to_string());
  EXPECT_EQ((*found)->api_model_id, "gpt-4o");
  EXPECT_EQ((*found)->pricing_output, 10.0);
  EXPECT_EQ((*found)->pricing_per_image, R"({"hd":0.1})");
  EXPECT_FALSE((*found)->request_config);
  // Stored JSON is embedded as an object and not as a quoted string, a missing config becomes
  // null, and the price 10 is written as 10.0.
  EXPECT_EQ(to_json_text(**found),
            R"({"model_version_id":"mv","provider_id":"OpenAI","api_model_id":"gpt-4o","pricing_input":2.5,"pricing_output":10.0,)"
            R"("pricing_per_image":{"hd":0.1},"request_config":null})");
  EXPECT_FALSE(get_model_catalog_entry(db(), "MV", "openai").value());

  struct Case {
    std::string column, stored, error;
  };
  // An empty string does not count as absent: it is parsed and fails at once. In "{} x" the object
  // ends at column 2 and the stray x stands at column 4, the column the error names.
  const Case cases[] = {
      {"pricing_per_image", "", "Invalid model_catalog pricing_per_image: EOF while parsing a value at line 1 column 0"},
      {"request_config", "{} x", "Invalid model_catalog request_config: trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    // Both columns are cleared first, so each case fails on its own column and not on what the
    // previous one left.
    sql("UPDATE model_catalog SET pricing_per_image = NULL, request_config = NULL");
    // A placeholder can bind a value but not a column name, so the name is joined in from the
    // fixed table above.
    sql("UPDATE model_catalog SET " + c.column + " = ?", c.stored);
    auto r = get_model_catalog_entry(db(), "mv", "openai");
    ASSERT_FALSE(r) << c.column;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // The text 'null' is valid JSON and is returned as the string "null"; an SQL NULL would give an
  // empty optional instead.
  sql("UPDATE model_catalog SET pricing_per_image = 'null', request_config = NULL");
  EXPECT_EQ(get_model_catalog_entry(db(), "mv", "openai").value()->pricing_per_image, "null");

  e.provider_id = "nobody";
  EXPECT_EQ(upsert_model_catalog_from_registry(db(), e).error().to_string(), "Upsert model_catalog error: FOREIGN KEY constraint failed");
}

TEST_F(Catalogue, ResolveModelIdentifier) {
  model("mv", "openai", "gpt", "GPT");
  model("mv-blank", "openai", "gpt", "GPT");
  provider("openai");
  ASSERT_TRUE(upsert_model_catalog_from_registry(db(), {"mv", "openai", "gpt-4o-2024", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // The blank API id gives this model a catalog entry with nothing usable in it, so resolving must
  // fall back to the version id "mv-blank".
  ASSERT_TRUE(upsert_model_catalog_from_registry(db(), {"mv-blank", "openai", "  ", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  using O = std::optional<std::string>;
  struct Case {
    O provider, explicit_id, version, expected;
  };
  // An explicit id that differs from the version wins outright. One equal to the version ("mv")
  // goes through the catalog like no explicit id at all and becomes "gpt-4o-2024". With no
  // provider or no catalog entry the version itself is returned, even an unknown one. Blank
  // strings count as missing, so three blanks resolve to nothing.
  const Case cases[] = {
      {"openai", "my-model", std::nullopt, "my-model"},
      {"openai", "my-model", "mv", "my-model"},
      {"openai", "mv", "mv", "gpt-4o-2024"},
      {"OPENAI ", std::nullopt, "mv", "gpt-4o-2024"},
      {"openai", std::nullopt, "mv-blank", "mv-blank"},
      {"  ", std::nullopt, "mv", "mv"},
      {std::nullopt, "  ", "mv", "mv"},
      {"anthropic", std::nullopt, "mv", "mv"},
      {"openai", std::nullopt, "unknown", "unknown"},
      {" ", "", "\t", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = resolve_model_identifier(db(), c.provider, c.explicit_id, c.version);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected) << c.provider.value_or("-") << " " << c.explicit_id.value_or("-") << " " << c.version.value_or("-");
  }
  // Resolving needs just the API id, yet a broken request_config makes the entry unreadable. That
  // error is passed on and not hidden by falling back to "mv".
  sql("UPDATE model_catalog SET request_config = 'oops' WHERE model_version_id = 'mv'");
  EXPECT_FALSE(resolve_model_identifier(db(), "openai", std::nullopt, "mv"));
  EXPECT_EQ(resolve_model_identifier(db(), "openai", "direct", std::nullopt).value(), "direct");  // no catalog read
}

TEST_F(Catalogue, FormatsAndRoles) {
  ASSERT_TRUE(upsert_format_from_registry(db(), {"duo", "Duo", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(upsert_format_from_registry(db(), {"alpha", "Alpha", "first", "2020", "2020"}));
  // The second write replaces the name, clears the description and moves updated_at to "2021", but
  // created_at stays "2020".
  ASSERT_TRUE(upsert_format_from_registry(db(), {"alpha", "Alpha 2", std::nullopt, "2099", "2021"}));
  auto formats = list_formats(db()).value();
  ASSERT_EQ(formats.size(), 2u);
  // alpha comes first although duo was inserted before it.
  EXPECT_EQ(formats[0], (Format{"alpha", "Alpha 2", std::nullopt}));
  EXPECT_EQ(value<std::string>("SELECT created_at || '|' || updated_at FROM formats WHERE id = 'alpha'"), "2020|2021");
  // duo was written without times, so the upsert filled one in. The clock value can't be
  // predicted, hence the check for the UTC offset alone.
  auto duo_times = value<std::string>("SELECT created_at FROM formats WHERE id = 'duo'").value();
  EXPECT_NE(duo_times.find("+00:00"), std::string::npos);

  RegistryFormatRole lead{"r1", "duo", "lead", 1, 1, R"({"post":true})", 2, "star", "Lead", std::nullopt, std::nullopt};
  RegistryFormatRole member{"r2", "duo", "member", 0, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(upsert_format_role_from_registry(db(), lead));
  ASSERT_TRUE(upsert_format_role_from_registry(db(), member));
  auto roles = get_format_roles(db(), "duo").value();
  ASSERT_EQ(roles.size(), 2u);
  // The lead was written first and sorts first by name, yet the member leads the list, so neither
  // of those decides the order.
  EXPECT_EQ(roles[0].role, "member");
  EXPECT_FALSE(roles[0].max_count);
  EXPECT_EQ(roles[1].permissions, R"({"post":true})");
  EXPECT_TRUE(get_format_roles(db(), "none").value().empty());
  RegistryFormatRole clash = lead;
  // With a new id the row no longer matches the stored lead, so it is treated as an insert and
  // hits the unique pair of format and role. It does not overwrite r1.
  clash.id = "r3";
  EXPECT_EQ(upsert_format_role_from_registry(db(), clash).error().to_string(),
            "Upsert format role error: UNIQUE constraint failed: format_roles.format_id, format_roles.role");
}

TEST_F(Catalogue, SeatDisplacementAndRegistrySeats) {
  AgentFields f;
  f.provider_id = "ambrel";
  f.name = "A";
  auto a = create_agent_full(db(), f);
  f.name = "B";
  auto b = create_agent_full(db(), f);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(upsert_format_from_registry(db(), {"duo", "Duo", std::nullopt, std::nullopt, std::nullopt}));

  ASSERT_TRUE(set_default_assignment(db(), "roster", "member", a->id, 1));
  // The row id is kept to show later that A, once displaced, returns as a new row.
  const std::string a_row = get_default_assignments(db(), "roster").value()[0].id;
  ASSERT_TRUE(set_default_assignment(db(), "roster", "member", b->id, 1));  // B displaces A
  auto seats = get_default_assignments(db(), "roster").value();
  ASSERT_EQ(seats.size(), 1u);
  EXPECT_EQ(seats[0].agent_id, b->id);
  EXPECT_EQ(seats[0].source, "user");

  ASSERT_TRUE(set_default_assignment(db(), "roster", "member", a->id, 2));
  const std::string a_row2 = get_default_assignments_by_role(db(), "roster", "member", std::nullopt).value()[1].id;
  ASSERT_TRUE(set_default_assignment(db(), "roster", "member", a->id, 3));  // moving keeps the row id
  auto by_role = get_default_assignments_by_role(db(), "roster", "member", std::nullopt).value();
  ASSERT_EQ(by_role.size(), 2u);
  EXPECT_EQ(by_role[1].id, a_row2);
  EXPECT_EQ(by_role[1].position, 3);
  EXPECT_NE(a_row, a_row2);
  ASSERT_TRUE(set_default_assignment(db(), "party", "lead", a->id, 1));  // other scopes are apart
  EXPECT_EQ(get_default_assignments(db(), "party").value().size(), 1u);

  // A failing seat write keeps the seat it would have displaced.
  auto ghost = set_default_assignment(db(), "roster", "member", "ghost", 1);
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().to_string(), "Set default assignment error: FOREIGN KEY constraint failed");
  // B still holds position 1, so the removal of the displaced seat was undone together with the
  // failed insert.
  EXPECT_EQ(get_default_assignments(db(), "roster").value()[0].agent_id, b->id);

  // A registry seat replaces the user's seat at its position.
  ASSERT_TRUE(upsert_default_assignment(db(), {"cdn-1", "roster", "member", a->id, 1, "duo", "cdn", "2024"}));
  seats = get_default_assignments(db(), "roster").value();
  ASSERT_EQ(seats.size(), 1u);  // A's own row (position 3) and B's (position 1) both collided
  EXPECT_EQ(seats[0].id, "cdn-1");
  EXPECT_EQ(get_default_assignments_by_role(db(), "roster", "member", std::string("duo")).value().size(), 1u);
  // An empty format id is matched as a value and finds no seats; it does not mean "no filter".
  EXPECT_TRUE(get_default_assignments_by_role(db(), "roster", "member", std::string("")).value().empty());

  ASSERT_TRUE(set_default_assignment(db(), "roster", "member", b->id, 2));
  // Clearing takes away the seat that came from "cdn" and leaves the one the user set.
  ASSERT_TRUE(clear_default_assignments(db()));
  seats = get_default_assignments(db(), "roster").value();
  ASSERT_EQ(seats.size(), 1u);
  EXPECT_EQ(seats[0].agent_id, b->id);
  ASSERT_TRUE(remove_default_assignment(db(), "roster", "member", b->id));
  // Removing a seat that is already gone succeeds, so callers need not check first.
  ASSERT_TRUE(remove_default_assignment(db(), "roster", "member", b->id));
  EXPECT_TRUE(get_default_assignments(db(), "roster").value().empty());
  EXPECT_EQ(upsert_default_assignment(db(), {"x", "roster", "m", "ghost", 1, std::nullopt, "cdn", std::nullopt}).error().to_string(),
            "Upsert default assignment error: FOREIGN KEY constraint failed");
}

}  // namespace core_db_roster_test
