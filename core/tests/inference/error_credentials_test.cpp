/*
 * Pins down the exact texts of inference errors, which of them count as transient, how HTTP
 * failures turn into them, and how two credential stores look up keys. EnvCredentialStore derives
 * a variable name from the provider id and reads the process environment afresh, so its test first
 * clears foreign variables and sets its own through Env. MemoryCredentialStore works on exact ids
 * and accepts changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/http_client.hpp"
#include "core/inference/credentials.hpp"
#include "core/inference/error.hpp"

namespace core_inference_test {

namespace {

using namespace kivo::inference;
using E = InferenceError;

TEST(InferenceErrorText, EveryKind) {
  const std::vector<std::pair<E, std::string>> cases = {
      {E::missing_api_key("xai"), "No API key configured for xai"},
      {E::backend_unavailable("QEB not connected"), "Backend not available: QEB not connected"},
      {E::api_error(500, "boom"), "API error: 500 - boom"},
      {E::api_error(500, ""), "API error: 500 - "},
      {E::rate_limited(1000), "Rate limited, retry after 1000ms"},
      {E::insufficient_quota("openai", "M"), "Insufficient quota for openai: M (check billing/quota)"},
      {E::network("Connection failed"), "Network error: Connection failed"},
      {E::invalid_request("EnvCredentialStore is read-only"), "Invalid request: EnvCredentialStore is read-only"},
      {E::stream_parse("Failed to parse models response: x"), "Failed to parse stream: Failed to parse models response: x"},
      {E::cancelled(), "Request cancelled"},
      {E::internal("Lock poisoned"), "Internal error: Lock poisoned"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.to_string(), text);
  EXPECT_TRUE(E::rate_limited(1).is_transient());
  EXPECT_TRUE(E::network("x").is_transient());
  EXPECT_TRUE(E::backend_unavailable("x").is_transient());
  // An api_error doesn't count as transient even with status 503, unlike the three kinds above.
  EXPECT_FALSE(E::api_error(503, "x").is_transient());
  EXPECT_FALSE(E::insufficient_quota("a", "b").is_transient());
}

TEST(InferenceErrorText, HttpConversionPutsTimeOutFirst) {
  using K = base::http::Error::Kind;
  // With connect_phase set this could also pass for a failed connection, so the timeout has to be
  // looked at first.
  EXPECT_EQ(E::from_http({K::TimedOut, "Timeout was reached", /*connect_phase=*/true}).message(), "Request timed out");
  EXPECT_EQ(E::from_http({K::Connect, "Couldn't connect to server", false}).message(), "Connection failed");
  // The transport's own text survives for Other, while the two cases above replace it with a fixed
  // message.
  EXPECT_EQ(E::from_http({K::Other, "Failure when receiving data from the peer", false}).to_string(),
            "Network error: Failure when receiving data from the peer");
}

// Sets variables for one test and removes them afterwards.
class Env {
 public:
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
  }
  // Also runs when an ASSERT leaves the test early, so the variables don't leak into later tests
  // of the process.
  ~Env() {
    for (const auto& n : names_) ::unsetenv(n.c_str());
  }

 private:
  std::vector<std::string> names_;
};

TEST(EnvCredentialStore, VariableNames) {
  // Letters go to upper case, blanks, dots and hyphens inside the id become underscores, and
  // underscores at the ends fall away: "a--b" gives A__B but "__x__" gives X. If nothing is left
  // there is no variable, rather than a bare _API_KEY.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" OpenAI ", "OPENAI_API_KEY"}, {"ANTHROPIC", "ANTHROPIC_API_KEY"}, {"google", "GOOGLE_API_KEY"},
      {"xai", "XAI_API_KEY"},        {"Z.ai", "Z_AI_API_KEY"},           {"my provider", "MY_PROVIDER_API_KEY"},
      {"__x__", "X_API_KEY"},        {"a--b", "A__B_API_KEY"},           {"caf\xC3\xA9", "CAF_API_KEY"},
      {"\xE2\x80\x83groq\xC2\xA0", "GROQ_API_KEY"},
      {"", std::nullopt},            {"   ", std::nullopt},             {"--", std::nullopt},
      {"_", std::nullopt},
  };
  for (const auto& [id, var] : cases) EXPECT_EQ(EnvCredentialStore::variable_name(id), var) << id;
}

TEST(EnvCredentialStore, ReadsTrimsListsAndRefusesWrites) {
  // Only the variables this test sets may end in _API_KEY for the listing check to be exact.
  std::vector<std::string> foreign;
  // Names are collected first and unset afterwards, since unsetenv changes the environ array this
  // loop walks.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (name.ends_with("_API_KEY")) foreign.push_back(name);
  }
  for (const auto& n : foreign) ::unsetenv(n.c_str());
  Env env;
  env.set("XAI_API_KEY", "  xk \t");
  env.set("ANTHROPIC_API_KEY", "ak");
  env.set("BLANK_API_KEY", "   ");
  // Case matters in variable names: get("openai") looks for OPENAI_API_KEY, and the listing skips
  // this one too.
  env.set("openai_api_key", "lower");
  env.set("_API_KEY", "x");
  // Both suffixes come off, so this is listed as "x"; the bare _API_KEY above leaves no id and is
  // not listed.
  env.set("X_API_KEY_API_KEY", "double");
  env.set("MY-LLM_API_KEY", "m");
  EnvCredentialStore store;
  EXPECT_EQ(store.get("xai"), "xk");
  EXPECT_EQ(store.get("anthropic"), "ak");
  EXPECT_EQ(store.get("blank"), std::nullopt);
  EXPECT_FALSE(store.has("blank"));
  EXPECT_EQ(store.get("openai"), std::nullopt);
  EXPECT_EQ(store.get("my-llm"), std::nullopt);  // reads MY_LLM_API_KEY
  EXPECT_EQ(store.list_configured(), (std::vector<std::string>{"anthropic", "my-llm", "x", "xai"}));
  ::setenv("XAI_API_KEY", "changed", 1);
  // XAI_API_KEY is already on env's list, so the direct change above is removed at the end as
  // well.
  EXPECT_EQ(store.get("xai"), "changed");  // nothing cached
  EXPECT_EQ(store.set("xai", "k").error().to_string(), "Invalid request: EnvCredentialStore is read-only");
  EXPECT_EQ(store.remove("xai").error().to_string(), "Invalid request: EnvCredentialStore is read-only");
}

TEST(MemoryCredentialStore, ExactIdsReplaceAndRemove) {
  // A repeated id keeps the later key, here B.
  auto store = MemoryCredentialStore::with_credentials({{"openai", "A"}, {"xai", ""}, {"openai", "B"}});
  EXPECT_EQ(store.get("openai"), "B");
  EXPECT_EQ(store.get("OpenAI"), std::nullopt);
  // SecretCredentialStore differs here: it treats an empty key as absent.
  EXPECT_TRUE(store.has("xai"));  // an empty key is a key
  EXPECT_TRUE(store.remove("never-set"));
  EXPECT_TRUE(store.remove("xai"));
  EXPECT_FALSE(store.has("xai"));
  EXPECT_EQ(store.list_configured(), (std::vector<std::string>{"openai"}));
}

}  // namespace

}  // namespace core_inference_test
