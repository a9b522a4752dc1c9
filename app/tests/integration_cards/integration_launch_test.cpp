// The one builder of a connection's environment and headers, the API key rules, the variable
// order and the launch form a user confirms.
#include <gtest/gtest.h>

#include "Attic/Sections/Integrations/Cards/IntegrationLaunch.h"

namespace {

using namespace kivo::integrations;
using kivo::GlueService::EnvVarMeta;
using kivo::GlueService::HttpTransport;
using kivo::GlueService::StdioTransport;
using kivo::GlueService::TransportConfig;

// The ordering defaults to 0, so variables built without one tie on it; tests that don't care
// about order leave it out.
McpEnvVar launchVar(std::string name, bool secret, bool required, int64_t ordering = 0) {
  McpEnvVar v;
  v.name = std::move(name);
  v.is_secret = secret;
  v.is_required = required;
  v.ordering = ordering;
  return v;
}

// Command and arguments are fixed here, so a case varies only the configured environment and the
// metadata that marks names as secret. That metadata is separate from the variable list given to
// buildLaunch, and a test may supply either one alone.
Integration stdioIntegration(TextMap env, std::map<std::string, EnvVarMeta> meta) {
  Integration i;
  i.id = "i1";
  i.slug = "demo";
  i.transport_config = TransportConfig{StdioTransport{"npx", {"-y", "server"}, std::move(env), std::move(meta)}};
  return i;
}

Integration httpIntegration(TextMap headers) {
  Integration i;
  i.id = "h1";
  i.slug = "web";
  i.transport_config = TransportConfig{HttpTransport{"https://mcp.example/", std::move(headers)}};
  return i;
}

// Each row compares the whole environment, so a variable too many fails it just as a missing one
// does.
TEST(IntegrationLaunch, EachSecretVariableGetsItsOwnValue) {
  // TOKEN is the key variable, being secret and required; SIGNING is secret but optional, and
  // REGION is plain. With only TOKEN=t-1 stored, SIGNING takes t-1 as well. With only SIGNING=s-2
  // stored there is no key to share, so TOKEN stays out of the environment.
  const std::vector<McpEnvVar> vars{launchVar("TOKEN", true, true), launchVar("SIGNING", true, false),
                                    launchVar("REGION", false, false)};
  const EnvVarMeta secret{.is_secret = true};
  struct Case {
    const char* what;
    StoredSecrets secrets;
    TextMap configured;
    TextMap expected;
  };
  const std::vector<Case> cases{
      {"own values", {{{"TOKEN", "t-1"}, {"SIGNING", "s-2"}}, {}}, {{"REGION", "eu"}},
       {{"REGION", "eu"}, {"TOKEN", "t-1"}, {"SIGNING", "s-2"}}},
      // The key fills a secret variable without a value of its own, never another variable's secret.
      {"key fills the other", {{{"TOKEN", "t-1"}}, {}}, {}, {{"TOKEN", "t-1"}, {"SIGNING", "t-1"}}},
      {"only the other stored", {{{"SIGNING", "s-2"}}, {}}, {}, {{"SIGNING", "s-2"}}},
      {"bare text", {{}, "bare"}, {}, {{"TOKEN", "bare"}, {"SIGNING", "bare"}}},
      // A reference is the core's to resolve: never replaced by a stored value.
      {"reference kept", {{{"TOKEN", "t-1"}, {"SIGNING", "s-2"}}, {}},
       {{"TOKEN", "kivo-credential:integration/demo/env/TOKEN"}},
       {{"TOKEN", "kivo-credential:integration/demo/env/TOKEN"}, {"SIGNING", "s-2"}}},
      {"nothing stored", {}, {{"REGION", "eu"}}, {{"REGION", "eu"}}},
  };
  for (const Case& c : cases) {
    // Both secret names are marked in the metadata for every case, so the cases differ only in
    // what is configured and what is stored.
    const auto launch = buildLaunch(stdioIntegration(c.configured, {{"TOKEN", secret}, {"SIGNING", secret}}), vars, c.secrets);
    ASSERT_TRUE(launch) << c.what;
    const auto& stdio = std::get<StdioLaunch>(*launch);
    // An absent environment compares as an empty map, so such a case fails with its label instead
    // of reading an empty optional.
    EXPECT_EQ(stdio.env.value_or(TextMap{}), c.expected) << c.what;
    EXPECT_EQ(stdio.command, "npx");
    EXPECT_EQ(stdio.args, (std::vector<std::string>{"-y", "server"}));
  }
}

// The header is matched whatever its case but written in one spelling: "authorization: old" with
// the key k becomes the single entry "Authorization: Bearer k", while X-Team passes through.
// Without a key, or when the value is a credential reference, the configured entry stays as it is,
// spelling included.
TEST(IntegrationLaunch, AuthorizationHeaderInAnySpellingGivesWayToTheKey) {
  const std::vector<McpEnvVar> vars{launchVar("API_KEY", true, true)};
  struct Case {
    const char* what;
    TextMap configured;
    StoredSecrets secrets;
    TextMap expected;
  };
  const std::vector<Case> cases{
      {"lower case replaced", {{"authorization", "old"}, {"X-Team", "a"}}, {{{"API_KEY", "k"}}, {}},
       {{"Authorization", "Bearer k"}, {"X-Team", "a"}}},
      {"no key keeps the configured", {{"authorization", "old"}}, {}, {{"authorization", "old"}}},
      {"reference kept", {{"AUTHORIZATION", "kivo-credential:integration/web/header/authorization"}}, {{{"API_KEY", "k"}}, {}},
       {{"AUTHORIZATION", "kivo-credential:integration/web/header/authorization"}}},
      {"bare text", {}, {{}, "plain"}, {{"Authorization", "Bearer plain"}}},
  };
  for (const Case& c : cases) {
    const auto launch = buildLaunch(httpIntegration(c.configured), vars, c.secrets);
    ASSERT_TRUE(launch) << c.what;
    const auto& http = std::get<HttpLaunch>(*launch);
    EXPECT_EQ(http.url, "https://mcp.example/");
    EXPECT_EQ(http.headers.value_or(TextMap{}), c.expected) << c.what;
  }
  // A default integration has no transport configured, so there is nothing to launch and the
  // result is empty.
  Integration none;
  EXPECT_FALSE(buildLaunch(none, vars, {}));
}

TEST(IntegrationLaunch, ApiKeyIsTheKeyVariablesValueOrTheBareText) {
  // OPTIONAL stands first on purpose: the required secret variable must win over list order, so
  // MAIN is the key variable.
  const std::vector<McpEnvVar> vars{launchVar("OPTIONAL", true, false), launchVar("MAIN", true, true)};
  struct Case {
    StoredSecrets secrets;
    std::optional<std::string> key;
    bool complete;
  };
  const std::vector<Case> cases{
      {{{{"MAIN", "m"}, {"OPTIONAL", "o"}}, {}}, "m", true},
      {{{{"OPTIONAL", "o"}}, {}}, std::nullopt, false},  // never another variable's secret
      {{{}, "bare"}, "bare", true},
      {{}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolvedApiKey(vars, c.secrets), c.key);
    // Completeness follows the required variable: a stored OPTIONAL alone leaves MAIN without a
    // value, while bare text counts as MAIN's value.
    EXPECT_EQ(secretsComplete(vars, c.secrets), c.complete);
  }
  // Without a required secret variable the first secret one is the key variable.
  EXPECT_EQ(resolvedApiKey({launchVar("A", true, false), launchVar("B", true, false)}, {{{"B", "b"}}, {}}), std::nullopt);
  // The case above stores only B and gets no key, because A comes first; here A itself has the
  // value.
  EXPECT_EQ(resolvedApiKey({launchVar("A", true, false)}, {{{"A", "a"}}, {}}), "a");
}

TEST(IntegrationLaunch, StoredSecretsAndVariableOrder) {
  // Values are trimmed, and one that is blank after trimming is dropped, so B disappears. Names
  // keep their case.
  EXPECT_EQ(readStoredSecrets(R"({"A":" a ","B":"  ","c":"x"})"), (StoredSecrets{{{"A", "a"}, {"c", "x"}}, {}}));
  EXPECT_EQ(readStoredSecrets("  plain-key \n"), (StoredSecrets{{}, "plain-key"}));
  // An object with a value that is not a string is not read as a map of secrets; the whole text is
  // kept as the bare key.
  EXPECT_EQ(readStoredSecrets(R"({"A":1})"), (StoredSecrets{{}, R"({"A":1})"}));
  EXPECT_TRUE(readStoredSecrets(" \n").empty());

  std::vector<std::string> names;
  for (const McpEnvVar& v :
       sortedEnvVars({launchVar("B", false, false, 2), launchVar("Z", false, false, 1), launchVar("A", false, false, 1),
                      launchVar("a", false, false, 3), launchVar("B", false, false, 3)}))
    names.push_back(v.name);
  // Ordering decides first, then the name: A and Z share 1, one B has 2, the other B and "a" share
  // 3. Upper case sorts before lower case, so B precedes "a". A repeated name is kept, not merged.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Z", "B", "B", "a"}));
}

TEST(IntegrationLaunch, FormShowsNamesNeverValuesAndItsDigestFollowsTheForm) {
  // The variable list is empty, so TOKEN is known to be secret only from the transport's metadata,
  // and it still receives its stored value.
  const auto launch = buildLaunch(stdioIntegration({{"REGION", "eu-secret-ish"}}, {{"TOKEN", {.is_secret = true}}}), {},
                                  {{{"TOKEN", "t-1"}}, {}});
  ASSERT_TRUE(launch);
  const LaunchForm form = launchForm(*launch);
  const QString text = launchFormText(form);
  EXPECT_EQ(text, "Command: npx\nArguments: -y server\nEnvironment: REGION, TOKEN");
  EXPECT_FALSE(text.contains("t-1"));
  // REGION is not marked secret, yet its value is left out too: the form hides every environment
  // value, not just the secret ones.
  EXPECT_FALSE(text.contains("eu-secret-ish"));

  // No Authorization header is configured; it appears in the form because the stored key of K adds
  // it.
  const auto http = buildLaunch(httpIntegration({{"X-Team", "a"}}), {launchVar("K", true, true)}, {{{"K", "k"}}, {}});
  EXPECT_EQ(launchFormText(launchForm(*http)), "URL: https://mcp.example/\nHeaders: Authorization, X-Team");

  LaunchForm changed = form;
  changed.args.push_back("--extra");
  // A form built again from the same launch has the same digest, so the digest depends on content
  // and not on the object. One added argument or another transport changes it.
  EXPECT_EQ(launchFormDigest(form), launchFormDigest(launchForm(*launch)));
  EXPECT_NE(launchFormDigest(form), launchFormDigest(changed));
  EXPECT_NE(launchFormDigest(form), launchFormDigest(launchForm(*http)));
}

}  // namespace
