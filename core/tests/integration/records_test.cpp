// The integration records: JSON forms, the untagged transport configuration, the tolerant row
// mapping and the read queries.

#include "base/log.hpp"
#include "support.hpp"

namespace integration_test {
namespace {

// Folds both outcomes into one string, so a table row can expect either the rewritten JSON or an
// error marked with ERR.
std::string read_config(std::string_view text) {
  auto r = read_transport_config_text(text);
  return r ? to_json_text(*r) : "ERR " + r.error().to_string();
}

TEST(TransportConfigJson, VariantsFollowTheKeys) {
  struct Case {
    std::string in, out;
  };
  // command together with args selects the stdio form, even if url is present. command without
  // args does not, so the third case falls through to url and drops the command. Headers come out
  // in byte order, A before b. Each error points at the last character of the text:
  // {"command":"x"} is 15 characters long, hence column 15. A repeated url fails its variant and
  // so ends in the same general message.
  const std::vector<Case> cases = {
      {R"({"command":"npx","args":[]})", R"({"command":"npx","args":[],"env":{},"env_meta":{}})"},
      {R"({"command":"x","args":["a"],"url":"u"})", R"({"command":"x","args":["a"],"env":{},"env_meta":{}})"},
      {R"({"command":"x","url":"https://h/mcp"})", R"({"url":"https://h/mcp","headers":{}})"},
      {R"({"url":"u","headers":{"b":"1","A":"2"}})", R"({"url":"u","headers":{"A":"2","b":"1"}})"},
      {R"({"command":"x","args":[],"env_meta":{"K":{}}})",
       R"({"command":"x","args":[],"env":{},"env_meta":{"K":{"is_secret":false,"is_required":false,"description":null}}})"},
      {R"({"command":"x"})", "ERR data did not match any variant of untagged enum TransportConfig at line 1 column 15"},
      {R"(["x"])", "ERR data did not match any variant of untagged enum TransportConfig at line 1 column 5"},
      {R"("x")", "ERR data did not match any variant of untagged enum TransportConfig at line 1 column 3"},
      {R"({"url":"a","url":"b"})", "ERR data did not match any variant of untagged enum TransportConfig at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_config(c.in), c.out) << c.in;
}

TEST(EnvVarMetaJson, OptionalKeysAndRepeatsRefused) {
  // The unknown key other is skipped, and the absent is_required is written as false.
  auto m = base::json::read_text(R"({"is_secret":true,"other":1,"description":"d"})", read_env_var_meta);
  ASSERT_TRUE(m);
  EXPECT_EQ(to_json_text(*m), R"({"is_secret":true,"is_required":false,"description":"d"})");
  auto twice = base::json::read_text(R"({"is_secret":true,"is_secret":false})", read_env_var_meta);
  ASSERT_FALSE(twice);
  // Column 29 is the closing quote of the second is_secret, so the repeat is refused as soon as
  // the key is read, before its value.
  EXPECT_EQ(twice.error().to_string(), "duplicate field `is_secret` at line 1 column 29");
}

TEST(EnumWords, ExactWordsOnly) {
  auto good = base::json::read_text(R"("error")", read_integration_status);
  ASSERT_TRUE(good);
  EXPECT_EQ(to_word(*good), "error");
  // Matching is case-sensitive, and an unknown word is an error here. The row mapping tested
  // further down replaces such a word with a default instead.
  auto bad = base::json::read_text(R"("Error")", read_integration_status);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown variant `Error`, expected one of `available`, `pending`, `connected`, `error`");
}

TEST(IntegrationJson, SixteenKeysAndNoClientSecret) {
  Integration i;
  i.id = "int_0123456789ab";
  i.name = "Files";
  i.slug = "files";
  i.auth_type = AuthType::OAuth2;
  // The record holds a client secret reference, yet the JSON below must show null for it: not even
  // the reference leaves through to_json_text.
  i.oauth_config = OAuthConfig{"cid", "kivo-credential:x", "https://a/auth", "https://a/token", {"read"}, true, std::nullopt};
  i.transport = Transport::Http;
  i.transport_config = HttpTransport{"https://h/mcp", {}};
  i.status = IntegrationStatus::Error;
  i.created_at = "2026-01-02T03:04:05+00:00";
  // The whole text is compared, so key order counts too. Unset optional fields are written as null
  // rather than left out, which keeps all sixteen keys present in every record.
  EXPECT_EQ(i.to_json_text(),
            R"({"id":"int_0123456789ab","name":"Files","slug":"files","icon":null,"description":null,"category":null,)"
            R"("auth_type":"oauth2","oauth_config":{"client_id":"cid","client_secret":null,"auth_url":"https://a/auth",)"
            R"("token_url":"https://a/token","scopes":["read"],"pkce_required":true,"redirect_uri":null},"credential_key":null,)"
            R"("oauth_expires_at":null,"transport":"http","transport_config":{"url":"https://h/mcp","headers":{}},)"
            R"("status":"error","error_message":null,"created_at":"2026-01-02T03:04:05+00:00","connected_at":null})");
}

TEST(OAuthConfigJson, RequiredKeysAndDefaults) {
  // An empty scopes list is enough, but the key itself is required. The other two optional
  // settings default to false and null.
  auto c = read_oauth_config_text(R"({"client_id":"c","auth_url":"a","token_url":"t","scopes":[]})");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->pkce_required);
  EXPECT_EQ(to_json_text(*c),
            R"({"client_id":"c","client_secret":null,"auth_url":"a","token_url":"t","scopes":[],"pkce_required":false,"redirect_uri":null})");
  // A missing key can be known only once the object ends, so the position is that of the closing
  // brace, character 48.
  EXPECT_EQ(read_oauth_config_text(R"({"client_id":"c","auth_url":"a","token_url":"t"})").error().to_string(),
            "missing field `scopes` at line 1 column 48");
  // This text also lacks auth_url, token_url and scopes, but the repeat is met first and is the
  // error reported.
  EXPECT_EQ(read_oauth_config_text(R"({"client_id":"c","client_id":"d"})").error().message, "duplicate field `client_id`");
}

class Rows : public Store {
 protected:
  // Inserts with plain SQL, so a row can hold words and JSON that the typed API would not write. A
  // nullopt binds NULL, which COALESCE turns into none, stdio or available; config has no such
  // fallback and stays NULL. A failed ASSERT leaves only this helper, so the calling test
  // continues.
  void raw(const std::string& id, const std::string& name, const std::string& slug, std::optional<std::string> auth,
           std::optional<std::string> transport, std::optional<std::string> status, std::optional<std::string> config) {
    auto r = conn().execute(
        "INSERT INTO integrations (id, name, slug, auth_type, transport, status, transport_config) VALUES (?, ?, ?, "
        "COALESCE(?, 'none'), COALESCE(?, 'stdio'), COALESCE(?, 'available'), ?)",
        id, name, slug, auth, transport, status, config);
    ASSERT_TRUE(r) << r.error().message;
  }
};

TEST_F(Rows, MappingIsTolerant) {
  struct Case {
    std::string auth, transport, status;
    AuthType want_auth;
    Transport want_transport;
    IntegrationStatus want_status;
  };
  // Each column is judged by itself, and an unknown word becomes None, Stdio or Available instead
  // of failing the read. Case and spaces count: HTTP and "http " both map to Stdio, while the
  // valid error in the last row is still kept.
  const std::vector<Case> cases = {
      {"oauth2", "http", "connected", AuthType::OAuth2, Transport::Http, IntegrationStatus::Connected},
      {"api_key", "stdio", "pending", AuthType::ApiKey, Transport::Stdio, IntegrationStatus::Pending},
      {"OAuth2", "HTTP", "Connected", AuthType::None, Transport::Stdio, IntegrationStatus::Available},
      {" api_key", "http ", "error", AuthType::None, Transport::Stdio, IntegrationStatus::Error},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    // The id serves as the slug too, since slugs must be unique across the rows of the loop.
    const std::string id = "i" + std::to_string(n);
    raw(id, "n", id, c.auth, c.transport, c.status, R"({"url":"u"})");
    auto got = get_integration(conn(), id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->auth_type, c.want_auth) << n;
    EXPECT_EQ((*got)->transport, c.want_transport) << n;
    EXPECT_EQ((*got)->status, c.want_status) << n;
  }
}

TEST_F(Rows, DamagedConfigIsLoggedAndLeftOut) {
  // The capture must exist before the rows are read, because the warnings are logged during the
  // mapping.
  base::log::Capture log;
  // An empty object is valid JSON but fits neither transport variant, so this row tests the shape
  // check rather than the JSON syntax.
  raw("bad", "b", "bad", std::nullopt, std::nullopt, std::nullopt, "{}");
  raw("good", "a", "good", std::nullopt, std::nullopt, std::nullopt, R"({"command":"c","args":[]})");
  ASSERT_TRUE(conn().execute("UPDATE integrations SET oauth_config = '{\"client_id\":\"x\"}' WHERE id = 'bad'"));
  // One damaged row must not fail the whole list. Both rows come back, sorted by name, so good
  // (named a) precedes bad (named b), whose two configurations are simply empty.
  auto all = get_all_integrations(conn());
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "good");
  EXPECT_TRUE((*all)[0].transport_config);
  EXPECT_FALSE((*all)[1].transport_config);
  EXPECT_FALSE((*all)[1].oauth_config);
  const std::string text = log.text();
  // The log line has to name the row's id and the cause, since the returned record shows only an
  // absent configuration.
  EXPECT_NE(text.find("Failed to parse transport_config JSON integration_id=bad error=data did not match any variant"), std::string::npos);
  EXPECT_NE(text.find("Failed to parse oauth_config JSON integration_id=bad error=missing field `auth_url`"), std::string::npos);
}

TEST_F(Rows, QueriesOrderFilterAndJoin) {
  raw("1", "beta", "b", std::nullopt, std::nullopt, "connected", std::nullopt);
  raw("2", "Zeta", "z", std::nullopt, std::nullopt, "pending", std::nullopt);
  raw("3", "alpha", "a", std::nullopt, std::nullopt, "connected", std::nullopt);
  auto names = [](const std::vector<Integration>& v) {
    std::string s;
    for (const auto& i : v) s += i.name + ",";
    return s;
  };
  // Names sort by byte value, so the capital Z comes before every lowercase letter; an order that
  // ignored case would give alpha, beta, Zeta.
  EXPECT_EQ(names(ok(get_all_integrations(conn()))), "Zeta,alpha,beta,");
  EXPECT_EQ(names(ok(get_connected_integrations(conn()))), "alpha,beta,");
  EXPECT_FALSE(ok(get_integration(conn(), "nope")));
  EXPECT_EQ(ok(get_integration_by_slug(conn(), "z"))->id, "2");

  // The loadout refers to an agent and the equip calls refer to the loadout, so the parent rows
  // must be inserted first.
  ASSERT_TRUE(conn().execute("INSERT INTO agents (id, name) VALUES ('ag', 'Agent')"));
  ASSERT_TRUE(conn().execute("INSERT INTO agent_loadouts (id, agent_id, name) VALUES ('L', 'ag', 'main')"));
  auto m = manager();
  ASSERT_TRUE(m.equip_to_loadout("L", "3"));
  // Equipping the same integration again succeeds without adding a second entry: alpha appears
  // once in the list below. That list also includes Zeta, which is only pending, so status does
  // not filter a loadout.
  ASSERT_TRUE(m.equip_to_loadout("L", "3"));
  ASSERT_TRUE(m.equip_to_loadout("L", "2"));
  EXPECT_EQ(names(ok(get_loadout_integrations(conn(), "L"))), "Zeta,alpha,");
  // Reading an unknown loadout gives an empty list, while equipping to one fails on the foreign
  // key.
  EXPECT_TRUE(ok(get_loadout_integrations(conn(), "other")).empty());
  EXPECT_EQ(err(m.equip_to_loadout("missing", "3")), "Failed to equip integration: FOREIGN KEY constraint failed");
  ASSERT_TRUE(m.remove("3"));
  EXPECT_EQ(names(ok(get_loadout_integrations(conn(), "L"))), "Zeta,");
  // This delete is plain SQL, so the schema itself has to drop the link rows. The count reads the
  // link table without a join, so it would also reveal an entry left behind by the removed
  // integration 3.
  ASSERT_TRUE(conn().execute("DELETE FROM agent_loadouts WHERE id = 'L'"));
  EXPECT_EQ(ok(conn().query_value<int64_t>("SELECT COUNT(*) FROM loadout_integrations")), std::optional<int64_t>(0));
}

}  // namespace
}  // namespace integration_test
