/*
 * Covers compute providers, their access modes and the user's own targets: registry writes, user
 * choices, listing order, defaults and endpoint checks. Small builders make registry structs,
 * which go through write_registry_compute or the single upserts, and the getters show what was
 * kept. Registry and user share one provider row, whose source tells who last decided; a mode the
 * user chose has to outlive later registry writes. Providers and modes refer to each other by
 * foreign key, so the order of writes matters throughout.
 */
#include <gtest/gtest.h>

#include "core/db/roster/compute.hpp"
#include "fixture.hpp"

namespace core_db_roster_test {

using namespace kivo::db;
using namespace kivo::db::roster;
using roster_test::RosterDb;

namespace {

class Compute : public RosterDb {};

RegistryComputeProvider provider(std::string id, std::optional<std::string> active = std::nullopt) {
  RegistryComputeProvider p;
  p.id = std::move(id);
  // Reads p.id because the parameter id has just been moved from.
  p.name = "Provider " + p.id;
  p.active_mode_id = std::move(active);
  return p;
}

RegistryAccessMode mode(std::string id, std::string provider_id, int32_t position = 0) {
  RegistryAccessMode m;
  m.id = std::move(id);
  m.provider_id = std::move(provider_id);
  m.name = "Mode " + m.id;
  m.position = position;
  return m;
}

}  // namespace

TEST_F(Compute, ThreePassRegistryWriteSetsModesAndKeepsTheUsersChoice) {
  // openai names oa-api as its active mode while oa-api names openai as its provider, so neither
  // row can be written complete first. The write stores the providers, then the modes, and sets
  // the active modes last.
  ASSERT_TRUE(write_registry_compute(db(), {provider("openai", "oa-api"), provider("local")},
                                     {mode("oa-api", "openai"), mode("oa-proxy", "openai", 1)}));
  EXPECT_EQ(get_compute_provider(db(), "openai").value()->active_mode_id, "oa-api");
  EXPECT_FALSE(get_compute_provider(db(), "local").value()->active_mode_id);
  EXPECT_EQ(get_active_access_mode(db(), "openai").value()->id, "oa-api");

  // The user picks the proxy; the next registry write (which still names the API mode) keeps it.
  ASSERT_TRUE(set_active_access_mode(db(), "openai", "oa-proxy"));
  auto renamed = provider("openai", "oa-api");
  renamed.name = "OpenAI";
  ASSERT_TRUE(write_registry_compute(db(), {renamed}, {mode("oa-api", "openai"), mode("oa-proxy", "openai", 1)}));
  auto p = get_compute_provider(db(), "openai").value().value();
  // The same write renames the provider and leaves its mode alone: the user's choice shields the
  // active mode, not the whole row.
  EXPECT_EQ(p.name, "OpenAI");
  EXPECT_EQ(p.active_mode_id, "oa-proxy");
  // Choosing a mode marked the row as the user's, and the registry write did not change that back.
  EXPECT_EQ(p.source, "user");

  // A provider the user never touched follows the registry.
  ASSERT_TRUE(write_registry_compute(db(), {provider("local", "loc-engine")}, {mode("loc-engine", "local")}));
  EXPECT_EQ(get_compute_provider(db(), "local").value()->active_mode_id, "loc-engine");
}

TEST_F(Compute, AFailedRegistryWriteLeavesEveryProviderItsMode) {
  ASSERT_TRUE(write_registry_compute(db(), {provider("openai", "oa-api")}, {mode("oa-api", "openai")}));
  // Third pass fails: the mode it names was never delivered.
  auto r = write_registry_compute(db(), {provider("openai", "oa-api"), provider("new", "ghost-mode")}, {mode("oa-api", "openai")});
  ASSERT_FALSE(r);
  // The outer text names the step and the provider, and the inner text is the error of the single
  // upsert it wraps.
  EXPECT_EQ(r.error().to_string(), "Apply active_mode_id for compute provider 'new' failed: Upsert compute_provider error: FOREIGN KEY constraint failed");
  EXPECT_EQ(get_compute_provider(db(), "openai").value()->active_mode_id, "oa-api");
  // The first pass had already inserted "new", so its absence shows that all passes are undone
  // together.
  EXPECT_FALSE(get_compute_provider(db(), "new").value());
  // Second pass fails: an access mode of an unknown provider.
  r = write_registry_compute(db(), {provider("openai", "oa-api")}, {mode("stray", "nobody")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Upsert access mode 'stray' failed: Upsert access_mode error: FOREIGN KEY constraint failed");
  // The stored mode survives although this write failed before it reached the pass that sets
  // active modes.
  EXPECT_EQ(get_compute_provider(db(), "openai").value()->active_mode_id, "oa-api");
  // Even without the grouping transaction the first pass never clears a mode.
  ASSERT_TRUE(upsert_compute_provider_from_registry(db(), provider("openai"), ActiveModeWrite::Keep));
  EXPECT_EQ(get_compute_provider(db(), "openai").value()->active_mode_id, "oa-api");
  // Inside a caller's transaction the group is a savepoint.
  {
    // The transaction is opened on the same connection that db() uses, so the writes below run
    // inside it.
    auto tx = conn().transaction(TxKind::Immediate);
    ASSERT_TRUE(tx);
    // The failed write rolls back to its own savepoint and leaves the outer transaction usable.
    // That is why "y" can still be written and committed while "x" is gone.
    EXPECT_FALSE(write_registry_compute(db(), {provider("x", "ghost")}, {}));
    ASSERT_TRUE(write_registry_compute(db(), {provider("y")}, {}));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_FALSE(get_compute_provider(db(), "x").value());
  EXPECT_TRUE(get_compute_provider(db(), "y").value());
}

TEST_F(Compute, RegistryUpsertKeepsCreatedAtAndOverwritesTheRest) {
  auto p = provider("openai");
  p.icon = "icon.png";
  p.created_at = "2020-01-01T00:00:00+00:00";
  p.updated_at = "2020-01-02T00:00:00+00:00";
  ASSERT_TRUE(upsert_compute_provider_from_registry(db(), p));
  sql("UPDATE compute_providers SET source = 'user'");  // a user row without a chosen mode
  // This provider carries no icon and no times. The stored icon is therefore cleared and
  // updated_at gets a fresh time, while created_at keeps its first value.
  auto again = provider("openai");
  ASSERT_TRUE(upsert_compute_provider_from_registry(db(), again));
  auto s = get_compute_provider(db(), "openai").value().value();
  EXPECT_EQ(s.created_at, "2020-01-01T00:00:00+00:00");
  EXPECT_NE(s.updated_at, "2020-01-02T00:00:00+00:00");
  EXPECT_NE(s.updated_at.find("+00:00"), std::string::npos);
  EXPECT_FALSE(s.icon);
  // The registry takes the row back because there is no chosen mode to protect; in the first test
  // a row with one stayed "user".
  EXPECT_EQ(s.source, "cdn");

  auto m = mode("m1", "openai");
  m.default_port = 443;
  ASSERT_TRUE(upsert_access_mode_from_registry(db(), m));
  // 'first' is not a date, so finding it again shows that the upsert left the column untouched and
  // did not rewrite it with a new time.
  sql("UPDATE compute_access_modes SET source = 'user', created_at = 'first'");
  m.default_port.reset();
  ASSERT_TRUE(upsert_access_mode_from_registry(db(), m));
  auto sm = get_access_mode(db(), "m1").value().value();
  EXPECT_FALSE(sm.default_port);
  EXPECT_EQ(sm.source, "cdn");
  EXPECT_EQ(sm.created_at, "first");
}

TEST_F(Compute, ListingProvidersByCategory) {
  // Raw SQL stores the categories with the mixed case and outer blanks that the filter has to see
  // through.
  sql("INSERT INTO compute_providers (id, name, category, position) VALUES "
      "('b', 'B', 'cloud', 1), ('a', 'A', ' Cloud ', 1), ('c', 'C', 'local', 0), ('d', 'D', 'CLOUD', 0)");
  auto ids = [](const std::vector<ComputeProvider>& list) {
    std::string out;
    for (const auto& p : list) out += p.id;
    return out;
  };
  EXPECT_EQ(ids(list_compute_providers(db(), std::nullopt).value()), "adbc");  // ' Cloud ' < 'CLOUD' < 'cloud' < 'local'
  // A filter of nothing but white space counts as no filter.
  EXPECT_EQ(ids(list_compute_providers(db(), std::string("  \t")).value()), "adbc");
  // The filter ignores case and outer blanks on both sides, so three rows match. The stored
  // spelling no longer leads the order: d at position 0 comes first, then a and b, which tie at 1.
  EXPECT_EQ(ids(list_compute_providers(db(), std::string(" CLOUD ")).value()), "dab");
}

TEST_F(Compute, ApiKeyProvidersAndActiveModes) {
  // One provider is meant to qualify, the padded ' OpenAI '. Each other row fails for one reason:
  // no active mode, a blank id, a mode that does not exist, or another kind of login.
  sql("INSERT INTO compute_providers (id, name) VALUES (' OpenAI ', 'o'), ('none', 'n'), ('  ', 'blank'), ('dangling', 'd'), ('oauth', 'x')");
  sql("INSERT INTO compute_access_modes (id, provider_id, name, auth_type, api_format) VALUES "
      "('m1', ' OpenAI ', 'api', ' API_KEY ', ''), ('m2', '  ', 'api', 'api_key', 'x'), ('m3', 'oauth', 'o', 'oauth', 'y')");
  sql("UPDATE compute_providers SET active_mode_id = 'm1' WHERE id = ' OpenAI '");
  sql("UPDATE compute_providers SET active_mode_id = 'm2' WHERE id = '  '");
  sql("UPDATE compute_providers SET active_mode_id = 'm3' WHERE id = 'oauth'");
  sql("PRAGMA foreign_keys = OFF");
  sql("UPDATE compute_providers SET active_mode_id = 'gone' WHERE id = 'dangling'");
  sql("PRAGMA foreign_keys = ON");
  // The id is trimmed and lowercased, ' API_KEY ' still counts as api_key, and the empty
  // api_format becomes "chat_completions".
  EXPECT_EQ(get_api_key_providers(db()).value(), (std::vector<ApiKeyProvider>{{"openai", "chat_completions"}}));
  // The plain getter returns the stored empty string; the default above belongs to the API key
  // list.
  EXPECT_EQ(get_active_access_mode(db(), " OpenAI ").value()->api_format, "");
  EXPECT_FALSE(get_active_access_mode(db(), "dangling").value());
  EXPECT_FALSE(get_active_access_mode(db(), "none").value());

  // An unknown provider is reported as an invalid argument, while an unknown mode surfaces as the
  // database's foreign key error.
  auto missing = set_active_access_mode(db(), "ghost", "m1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Invalid argument: Compute provider not found: ghost");
  auto bad_mode = set_active_access_mode(db(), "oauth", "nope");
  ASSERT_FALSE(bad_mode);
  EXPECT_EQ(bad_mode.error().to_string(), "Set active access mode error: FOREIGN KEY constraint failed");
  // The refused change left the earlier mode in place.
  EXPECT_EQ(get_compute_provider(db(), "oauth").value()->active_mode_id, "m3");
  ASSERT_TRUE(set_active_access_mode(db(), "oauth", "m1"));  // another provider's mode is accepted
}

TEST_F(Compute, AccessModeReadingDefaultsAndOrder) {
  sql("INSERT INTO compute_providers (id, name) VALUES ('p', 'P')");
  sql("INSERT INTO compute_access_modes (id, provider_id, name, position) VALUES ('z', 'p', 'zz', 0), ('y', 'p', 'aa', 0), ('x', 'p', 'mm', -1)");
  auto list = list_access_modes(db(), "p").value();
  ASSERT_EQ(list.size(), 3u);
  // x leads with position -1. y and z tie at 0, and y comes first although z was inserted before
  // it.
  EXPECT_EQ(list[0].id, "x");
  EXPECT_EQ(list[1].id, "y");
  EXPECT_EQ(list[2].id, "z");
  // The insert named neither api_format nor auth_type, so both values here are defaults.
  EXPECT_EQ(list[0].api_format, "chat_completions");
  EXPECT_EQ(list[0].auth_type, "api_key");
  // The provider id is matched with case, so "P" does not find "p".
  EXPECT_TRUE(list_access_modes(db(), "P").value().empty());
  EXPECT_FALSE(get_access_mode(db(), "nope").value());
}

TEST_F(Compute, TargetNormalisationAndLifecycle) {
  ComputeTargetInput in;
  in.id = "   ";
  in.name = "  My box  ";
  in.base_url = "";
  in.auth_type = " ";
  in.port = 70000;  // no range check
  in.start_hook = "\u00a0";  // Unicode white space is blank too
  auto t = create_compute_target(db(), in);
  ASSERT_TRUE(t) << t.error().to_string();
  // A blank id is replaced by a generated one of 36 characters, the length of a UUID in text form.
  EXPECT_EQ(t->id.size(), 36u);
  // The name is tested for being blank but stored as typed, outer blanks included.
  EXPECT_EQ(t->name, "  My box  ");
  EXPECT_FALSE(t->base_url);
  EXPECT_FALSE(t->start_hook);
  EXPECT_EQ(t->auth_type, "none");
  EXPECT_EQ(t->status, "disconnected");
  EXPECT_EQ(t->source, "user");
  EXPECT_EQ(t->port, 70000);

  ComputeTargetInput spaced = in;
  // An id that is not blank is kept with its spaces, so later lookups must pass " id1 " in full.
  spaced.id = " id1 ";
  ASSERT_TRUE(create_compute_target(db(), spaced));
  EXPECT_TRUE(get_compute_target(db(), " id1 ").value());
  auto dup = create_compute_target(db(), spaced);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().to_string(), "Create compute target error: UNIQUE constraint failed: compute_targets.id");

  ComputeTargetInput blank = in;
  blank.name = " \n";
  EXPECT_EQ(create_compute_target(db(), blank).error().to_string(), "Invalid argument: name is required");
  ComputeTargetInput bad_mode = in;
  bad_mode.access_mode_id = "nope";
  EXPECT_EQ(create_compute_target(db(), bad_mode).error().to_string(), "Create compute target error: FOREIGN KEY constraint failed");
  // The two rows are t and " id1 "; the duplicate, the blank name and the unknown mode stored
  // nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM compute_targets"), 2);

  ComputeTargetInput up = in;
  up.auth_type = "bearer";
  up.status = "connected";
  auto u = update_compute_target(db(), t->id, up);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->auth_type, "bearer");
  EXPECT_EQ(u->created_at, t->created_at);
  // An update replaces the whole row: a missing auth_type goes back to "none" and does not keep
  // "bearer".
  up.auth_type.reset();
  EXPECT_EQ(update_compute_target(db(), t->id, up)->auth_type, "none");
  EXPECT_EQ(update_compute_target(db(), "ghost", up).error().to_string(), "Invalid argument: Compute target not found: ghost");
  EXPECT_EQ(update_compute_target(db(), t->id, bad_mode).error().to_string(), "Update compute target error: FOREIGN KEY constraint failed");

  // Equal times force the tie-break, which puts the greater id first.
  sql("UPDATE compute_targets SET updated_at = 'same'");
  auto list = list_compute_targets(db()).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_GT(list[0].id, list[1].id);
  // 'z' sorts after 'same', so this row counts as the most recent and moves to the top, whatever
  // its id.
  sql("UPDATE compute_targets SET updated_at = 'z' WHERE id = ' id1 '");
  EXPECT_EQ(list_compute_targets(db()).value()[0].id, " id1 ");

  ASSERT_TRUE(delete_compute_target(db(), t->id));
  // Deleting a target twice is an error the second time, as the row must exist.
  EXPECT_EQ(delete_compute_target(db(), t->id).error().to_string(), "Invalid argument: Compute target not found: " + t->id);
}

// An endpoint is shown to the user as the address it reaches: characters that reorder or hide
// text are refused with nothing stored, and a host in another script is kept as its punycode.
TEST_F(Compute, EndpointsRefuseInvisibleCharactersAndKeepLookAlikeHostsAsPunycode) {
  const std::string refused = "Invalid argument: Invalid endpoint URL ";
  // Twelve addresses are refused and the last four accepted. The errors spell a hidden character
  // as <U+202E>, so the message itself can't be reordered by it. Accepted hosts outside ASCII
  // change: Cyrillic and umlaut hosts become punycode, full-width letters become plain
  // "example.com". A host already in ASCII is kept as typed, capitals included.
  const struct {
    std::string url;
    std::string result;  // the stored address, or the error
  } cases[] = {
      {"https://example.com\u202E/v1", refused + "'https://example.com<U+202E>/v1': it holds an invisible formatting character (U+202E)"},
      {"https://\u202Emoc.elpmaxe/v1", refused + "'https://<U+202E>moc.elpmaxe/v1': it holds an invisible formatting character (U+202E)"},
      {"https://a\u2066b.example", refused + "'https://a<U+2066>b.example': it holds an invisible formatting character (U+2066)"},
      {"https://ex\u200Bample.com", refused + "'https://ex<U+200B>ample.com': it holds an invisible formatting character (U+200B)"},
      {"https://ex\u00ADample.com", refused + "'https://ex<U+00AD>ample.com': it holds an invisible formatting character (U+00AD)"},
      {"https://example.com/\uFEFFv1", refused + "'https://example.com/<U+FEFF>v1': it holds an invisible formatting character (U+FEFF)"},
      {"https://ex\u180Bample.com", refused + "'https://ex<U+180B>ample.com': it holds an invisible formatting character (U+180B)"},
      {"https://example.com\u00A0/v1", refused + "'https://example.com<U+00A0>/v1': it holds a blank or a control character"},
      {"https://example.com/\xFF", refused + "'https://example.com/<?>': it is not valid UTF-8 text"},
      {"https://ex_\u00E4mple.com", refused + "'https://ex_\u00E4mple.com': its host is not a valid international domain name"},
      {"https://a\u05D0.com", refused + "'https://a\u05D0.com': its host is not a valid international domain name"},
      {"https://[::\u00E41]/v1", refused + "'https://[::\u00E41]/v1': its host is malformed"},
      // Cyrillic "\u0430" in place of the Latin "a".
      {"https://\u0430pple.com/v1", "https://xn--pple-43d.com/v1"},
      {"http://b\u00FCcher.example:8080/v1", "http://xn--bcher-kva.example:8080/v1"},
      {"http://\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45.com/v1", "http://example.com/v1"},
      {"https://Example.COM/v1", "https://Example.COM/v1"},
  };
  for (const auto& c : cases) {
    auto checked = check_endpoint_url(c.url);
    EXPECT_EQ(checked ? *checked : checked.error().to_string(), c.result) << c.url;

    ComputeTargetInput in;
    in.name = "Box";
    in.base_url = c.url;
    // Creating a target must give the same address or the same error as the check alone, so both
    // are held to one expected string.
    auto made = create_compute_target(db(), in);
    EXPECT_EQ(made ? made->base_url.value_or("") : made.error().to_string(), c.result) << c.url;
    if (made) {
      // Reads the row again, as the returned struct alone would not prove that the converted
      // address was stored.
      EXPECT_EQ(get_compute_target(db(), made->id).value()->base_url, c.result);
    }
  }
  // Refused ones stored nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM compute_targets"), 4);

  // A bare host:port keeps its form; an update is checked like a create.
  ComputeTargetInput bare;
  bare.name = "Local";
  bare.base_url = " b\u00FCcher.example:8080 ";
  auto t = create_compute_target(db(), bare);
  ASSERT_TRUE(t) << t.error().to_string();
  // Outer blanks are dropped and the host is converted, but no scheme is added.
  EXPECT_EQ(t->base_url, "xn--bcher-kva.example:8080");
  bare.base_url = "http://example.com\u202E";
  auto u = update_compute_target(db(), t->id, bare);
  ASSERT_FALSE(u);
  // The refused update left the earlier address in place.
  EXPECT_EQ(get_compute_target(db(), t->id).value()->base_url, "xn--bcher-kva.example:8080");
}

}  // namespace core_db_roster_test
