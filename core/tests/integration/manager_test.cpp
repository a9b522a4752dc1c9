// The integration manager: ids, times, constraint texts, marks, names, the data root, and the OAuth
// authorization request with its one-time state.
#include <regex>

#include "core/integration/secrets.hpp"
#include "support.hpp"

namespace integration_test {
namespace {

// Matched with regex_match, so the whole id must fit: the prefix int_ and exactly twelve lowercase
// hex digits, 16 characters in all.
const std::regex kId("int_[0-9a-f]{12}");
// The offset must be written as +00:00, so a time ending in Z fails. The fraction is either absent
// or exactly 3, 6 or 9 digits long; a time with .12 would not match.
const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

class Manager : public Store {
 protected:
  // Reads one column straight from the table, past the manager's own mapping. The result is empty
  // both when no row has the id and when the column is NULL; a failed query is also empty but
  // marks the test as failed. A placeholder can bind only a value, so col is joined into the SQL
  // and must be a plain column name, while id is bound.
  std::optional<std::string> column(const std::string& col, const std::string& id) {
    auto v = conn().query_value<std::optional<std::string>>("SELECT " + col + " FROM integrations WHERE id = ?", id);
    EXPECT_TRUE(v) << v.error().message;
    return v && *v ? **v : std::nullopt;
  }
  // auth and config are passed independently, so a test can build a row whose type and
  // configuration do not belong together. Slugs are unique, so a second call in the same test
  // needs its own slug instead of the default.
  Integration add_oauth(std::optional<OAuthConfig> config, AuthType auth = AuthType::OAuth2, std::string slug = "gh") {
    return ok(manager().add("GitHub", slug, Transport::Http, HttpTransport{"https://h/mcp", {}}, auth, std::move(config)));
  }
};

TEST_F(Manager, AddGivesIdsTimesAndConstraintTexts) {
  auto m = manager();
  // Http is paired here with a stdio configuration, so an add that derived one from the other
  // would fail the transport checks below.
  Integration a = ok(m.add("Files", "files", Transport::Http, stdio("node", {"x.js"}), AuthType::None, std::nullopt));
  EXPECT_TRUE(std::regex_match(a.id, kId)) << a.id;
  EXPECT_TRUE(std::regex_match(a.created_at, kTime)) << a.created_at;
  // Both columns must hold the same text, so a new row needs one time value for both; two clock
  // readings could differ in the fraction.
  EXPECT_EQ(column("updated_at", a.id), a.created_at);
  EXPECT_EQ(a.status, IntegrationStatus::Available);
  EXPECT_FALSE(a.connected_at || a.credential_key || a.error_message);
  // The transport kind and the configuration's variant are stored as given.
  EXPECT_EQ(a.transport, Transport::Http);
  EXPECT_EQ(a.transport_config, TransportConfig(stdio("node", {"x.js"})));

  // Only the slug repeats; name and transport differ. The error is a fixed prefix followed by
  // SQLite's own constraint text, and the count after it shows that the refused row was not
  // stored.
  EXPECT_EQ(err(m.add("Other", "files", Transport::Stdio, stdio("x"), AuthType::None, std::nullopt)),
            "Failed to add integration: UNIQUE constraint failed: integrations.slug");
  EXPECT_EQ(ok(m.get_all()).size(), 1u);
}

TEST_F(Manager, MarksMoveStatusAndMessages) {
  auto m = manager();
  const std::string id = ok(m.add("F", "f", Transport::Stdio, stdio("x"), AuthType::None, std::nullopt)).id;
  // Marking an unknown id is a success that changes nothing, so callers cannot use the result to
  // learn whether the integration exists.
  ASSERT_TRUE(m.mark_connected("nope", std::nullopt));
  ASSERT_TRUE(m.mark_connected(id, std::nullopt));
  EXPECT_FALSE(column("credential_key", id));
  EXPECT_EQ(column("connected_at", id), column("updated_at", id));
  // mark_error records the message but leaves the status alone: the row stays Connected, although
  // an Error status exists.
  ASSERT_TRUE(m.mark_error(id, "boom"));
  auto got = ok(m.get(id));
  EXPECT_EQ(got->status, IntegrationStatus::Connected);
  EXPECT_EQ(got->error_message, "boom");
  // Connecting again clears the earlier message and stores the key. Disconnecting then drops both
  // the key and the connection time and returns the row to Available.
  ASSERT_TRUE(m.mark_connected(id, std::string("key1")));
  EXPECT_FALSE(ok(m.get(id))->error_message);
  EXPECT_EQ(ok(m.get(id))->credential_key, "key1");
  ASSERT_TRUE(m.mark_disconnected(id));
  got = ok(m.get(id));
  EXPECT_EQ(got->status, IntegrationStatus::Available);
  EXPECT_FALSE(got->credential_key || got->connected_at);
}

TEST_F(Manager, NamesAndDisplayMetadata) {
  auto m = manager();
  const std::string id = ok(m.add("F", "f", Transport::Stdio, stdio("x"), AuthType::None, std::nullopt)).id;
  ASSERT_TRUE(m.set_display_metadata_by_slug("f", std::nullopt, std::string("desc"), std::string("icon")));
  // The name is trimmed before the emptiness check, so a space, a tab and a space count as empty.
  // The next call shows that the trimmed form is what gets stored.
  EXPECT_EQ(err(m.set_name_by_slug("f", " \t ")), "Integration name cannot be empty");
  ASSERT_TRUE(m.set_name_by_slug("f", "  Files  "));
  auto got = ok(m.get(id));
  EXPECT_EQ(got->name, "Files");
  EXPECT_EQ(got->description, "desc");
  EXPECT_EQ(got->icon, "icon");
  // An empty description is stored as an empty string, not as NULL. That differs from
  // normalize_optional_string below, which turns blank text into nullopt and trims the rest.
  ASSERT_TRUE(m.set_display_metadata_by_slug("f", std::nullopt, std::string(""), std::nullopt));
  EXPECT_EQ(ok(m.get(id))->description, "");
  EXPECT_EQ(normalize_optional_string(std::string("  ")), std::nullopt);
  EXPECT_EQ(normalize_optional_string(std::string(" word ")), "word");
}

TEST_F(Manager, DataRootFromTheDatabaseFile) {
  EXPECT_EQ(ok(manager().resolve_data_dir()), std::filesystem::path(root_.path()));
  // An in-memory database has no file behind it, so there is no directory to derive and the call
  // must return an error instead of a made-up path.
  auto mem = db::Connection::open(":memory:");
  ASSERT_TRUE(mem);
  IntegrationManager m(*mem, store_);
  EXPECT_EQ(err(m.resolve_data_dir()), "kivo.db path is not available");
}

TEST(OAuthUrl, EncodingScopesRedirectAndOrder) {
  struct Case {
    OAuthConfig config;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"a+b c", std::nullopt, "https://x/auth", "t", {}, false, std::nullopt},
       "https://x/auth?client_id=a%2Bb%20c&redirect_uri=kivo%3A%2F%2Foauth%2Fcallback&response_type=code&state=S"},
      {{"Az09-._~", std::nullopt, "https://x/auth", "t", {"read", "write"}, false, std::string("")},
       "https://x/auth?client_id=Az09-._~&redirect_uri=&response_type=code&state=S&scope=read%20write"},
      {{"c", std::nullopt, "https://x/auth?tenant=1", "t", {"s"}, false, std::string("http://localhost:9/cb")},
       "https://x/auth?tenant=1&client_id=c&redirect_uri=http%3A%2F%2Flocalhost%3A9%2Fcb&response_type=code&state=S&scope=s"},
  };
  for (const auto& c : cases) EXPECT_EQ(OAuthFlow(c.config).auth_url_for("S", std::nullopt), c.want);
}

TEST(OAuthUrl, PkceUsesS256) {
  // RFC 7636, appendix B.
  EXPECT_EQ(s256_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  OAuthConfig c{"c", std::nullopt, "https://x/a", "t", {}, true, std::nullopt};
  // Without scopes the challenge follows the state directly, and the method comes last. The
  // challenge is the unpadded base64url form of a SHA-256 hash: 32 bytes give 43 characters.
  EXPECT_TRUE(OAuthFlow(c).auth_url_for("S", std::string("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"))
                  .ends_with("&state=S&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"));
  // Each call must draw a new state: 32 hex digits, which is 128 bits.
  const AuthRequest a = OAuthFlow(c).generate_auth_url(), b = OAuthFlow(c).generate_auth_url();
  EXPECT_TRUE(std::regex_match(a.state, std::regex("[0-9a-f]{32}"))) << a.state;
  EXPECT_NE(a.state, b.state);
  ASSERT_TRUE(a.code_verifier);
  // 43 characters is the shortest verifier that RFC 7636 allows.
  EXPECT_EQ(a.code_verifier->size(), 43u);
  c.pkce_required = false;
  EXPECT_FALSE(OAuthFlow(c).generate_auth_url().code_verifier);
}

TEST_F(Manager, OAuthStartRefusals) {
  EXPECT_EQ(err(manager().start_oauth_flow("nope")), "Integration not found");
  // The configuration is complete, so the ApiKey case below can be refused only for its auth type.
  // The last case has the right type but no configuration.
  const OAuthConfig cfg{"c", std::nullopt, "https://x/a", "t", {}, false, std::nullopt};
  EXPECT_EQ(err(manager().start_oauth_flow(add_oauth(cfg, AuthType::ApiKey, "k").id)), "Integration does not use OAuth");
  EXPECT_EQ(err(manager().start_oauth_flow(add_oauth(std::nullopt, AuthType::OAuth2, "n").id)), "Missing OAuth config");
}

TEST_F(Manager, OAuthStateIsAcceptedOnceAndSecretsStayInTheStore) {
  const Integration i = add_oauth(OAuthConfig{"c", std::string("s3cret"), "https://x/a", "t", {"r"}, true, std::nullopt});
  // The secret went to the store; the column holds its reference only.
  EXPECT_EQ(column("oauth_config", i.id)->find("s3cret"), std::string::npos);
  // The returned record also carries the reference rather than the secret. The store key is built
  // from the slug, and resolve puts the real value back for a caller that needs it.
  EXPECT_EQ(i.oauth_config->client_secret, credentials::reference_to(secrets::client_secret_key("gh")));
  EXPECT_EQ(ok(store_.get(secrets::client_secret_key("gh"))), "s3cret");
  EXPECT_EQ(ok(secrets::resolve(store_, "gh", *i.oauth_config)).client_secret, "s3cret");
  // A refused add (the slug is taken) leaves the holder's secret alone.
  EXPECT_EQ(err(manager().add("Other", "gh", Transport::Http, HttpTransport{"https://o", {}}, AuthType::OAuth2,
                              OAuthConfig{"c", std::string("other"), "https://x/a", "t", {}, false, std::nullopt})),
            "Failed to add integration: UNIQUE constraint failed: integrations.slug");
  EXPECT_EQ(ok(store_.get(secrets::client_secret_key("gh"))), "s3cret");

  auto m = manager();
  // Starting twice replaces the pending state: the one in the column belongs to the second URL and
  // does not occur in the first, so a reply to the first can no longer be accepted.
  const std::string url1 = ok(m.start_oauth_flow(i.id));
  const std::string url = ok(m.start_oauth_flow(i.id));
  EXPECT_EQ(url.find("s3cret"), std::string::npos);
  EXPECT_EQ(ok(m.get(i.id))->status, IntegrationStatus::Pending);
  const std::string state = *column("oauth_state", i.id);
  EXPECT_NE(url.find("&state=" + state + "&"), std::string::npos);
  EXPECT_EQ(url1.find(state), std::string::npos);

  // A wrong state of the right length and an empty one are both refused, and neither uses up the
  // pending state: the correct one is still accepted afterwards.
  EXPECT_EQ(err(m.accept_oauth_state(i.id, std::string(state.size(), '0'))), "OAuth state mismatch");
  EXPECT_EQ(err(m.accept_oauth_state(i.id, "")), "OAuth state mismatch");
  auto accepted = ok(m.accept_oauth_state(i.id, state));
  ASSERT_TRUE(accepted.code_verifier);
  // The verifier must survive between start and accept. Hashing the returned one has to give the
  // challenge sent in the second URL, or the token exchange could not succeed.
  EXPECT_NE(url.find("&code_challenge=" + s256_code_challenge(*accepted.code_verifier) + "&"), std::string::npos);
  // Accepting clears the column, which is why the same state is a mismatch the second time.
  EXPECT_FALSE(column("oauth_state", i.id));
  EXPECT_EQ(err(m.accept_oauth_state(i.id, state)), "OAuth state mismatch");

  // Deleting the integration takes its credential items with it.
  ASSERT_TRUE(m.remove(i.id));
  EXPECT_TRUE(ok(store_.list_keys(secrets::key_prefix("gh"))).empty());
}

}  // namespace
}  // namespace integration_test
