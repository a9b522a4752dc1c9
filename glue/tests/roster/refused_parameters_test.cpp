// Which generation settings an agent's model refuses, read through the C function from the catalog
// that ships with the program, applied to the process's core as a first start applies it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "common/call.hpp"
#include "core/credentials/store.hpp"
#include "core/db/sync/apply.hpp"
#include "core/db/sync/catalog.hpp"
#include "core/halvory/halvory.hpp"
#include "../support/core_environment.hpp"
#include "glue.h"

namespace glue_refused_parameters_test {

namespace {

using glue_test::last_error;
using glue_test::take;
using nlohmann::json;

// Each test starts by writing the catalog's rows into the shared core's database, then makes
// agents through the C function and points them at those rows. gtest builds a new fixture for each
// test, so the folder and the name counter start afresh while the core and its database carry on.
class RefusedParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    auto catalog = kivo::db::sync::load_shipped_catalog(std::filesystem::path(KIVO_SOURCE_DIR) / "data/catalog/registry.json");
    ASSERT_TRUE(catalog) << catalog.error().to_string();
    auto db = glue::core().value()->db_pool().get().value();
    base::http::Client http;
    kivo::credentials::MemoryCredentialStore secrets;
    kivo::db::sync::ApplyContext ctx{.db = db, .data_root = dir_.path(), .http = http, .credentials = secrets, .shipped = true};
    // The rows go in through the sync code itself, not hand-written SQL. A fatal failure in SetUp
    // keeps the test body from running against a half-filled catalog.
    auto applied = kivo::db::sync::apply_registry_response(ctx, catalog->rows);
    ASSERT_TRUE(applied) << applied.error().to_string();
  }

  // A user agent of the provider whose row then takes the given columns (SQL values).
  std::string agent(const std::string& provider, const std::string& set) {
    // The counter is raised before use, so the first agent is T1 and the next T2.
    const std::string made = take(glue_create_agent(json{{"name", "T" + std::to_string(++made_)}, {"avatar_ref", "a"}, {"provider_id", provider}}.dump().c_str()));
    EXPECT_FALSE(made.empty()) << last_error();
    const std::string id = json::parse(made)["id"];
    auto db = glue::core().value()->db_pool().get().value();
    // The text in set is spliced in as SQL, so it must bring its own quotes and may name several
    // columns, as the harness case does with model_id and harness_id.
    EXPECT_TRUE(db.conn().execute("UPDATE agents SET " + set + " WHERE id = '" + id + "'"));
    return id;
  }

  testing_support::TempDir dir_;
  int made_ = 0;
};

TEST_F(RefusedParameters, EachModelOfTheShippedCatalogRefusesWhatItsRowSays) {
  struct Case {
    const char* name;
    const char* provider;
    const char* set;
    // A braced list of strings becomes a JSON array. The cases that refuse nothing need
    // json::array(), because empty braces would make null, which does not equal [].
    json refused;
  };
  const Case cases[] = {
      {"gpt-6.1-sol", "openai", "model_id = 'gpt-6.1-sol'", {"temperature", "top_p"}},
      {"gpt-6.1-terra", "openai", "model_id = 'gpt-6.1-terra'", {"temperature", "top_p"}},
      {"gpt-4.1 takes a temperature", "openai", "model_id = 'gpt-4.1'", {"reasoning_effort"}},
      {"claude-opus-4-8", "anthropic", "model_id = 'claude-opus-4-8'", {"temperature", "top_p", "top_k"}},
      {"claude-sonnet-4-5 refuses nothing", "anthropic", "model_id = 'claude-sonnet-4-5'", json::array()},
      // A model the agent names itself has no catalog row: its requests drop nothing either.
      {"a model named directly", "openai", "model_id = 'gpt-6.1-sol', backend_model = 'gpt-6.1-sol-preview'", json::array()},
      {"a local model", "ambrel", "backend_model = 'qwen'", json::array()},
      {"a harness agent", "anthropic", "model_id = 'claude-opus-4-8', harness_id = 'claude-code'",
       {"temperature", "max_tokens", "top_p", "top_k", "min_p", "frequency_penalty", "presence_penalty", "repetition_penalty",
        "repetition_context_size", "stop_sequences", "seed", "reasoning", "reasoning_effort"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = agent(c.provider, c.set);
    glue_clear_last_error();
    const std::string text = take(glue_get_agent_refused_parameters(id.c_str()));
    // An agent that refuses nothing still answers with the two characters [], so empty text here
    // can mean a failure and nothing else.
    ASSERT_FALSE(text.empty()) << last_error();
    // Array equality includes order: ["top_p","temperature"] would fail the first case.
    EXPECT_EQ(json::parse(text), c.refused);
  }
}

TEST_F(RefusedParameters, AnUnknownAgentIsNotFoundAndBadArgumentsFail) {
  // Both outcomes return null and differ in the error alone: an unknown id leaves it empty, a null
  // argument sets it. A stale message would blur the two, hence the clearing.
  glue_clear_last_error();
  EXPECT_EQ(glue_get_agent_refused_parameters("no-such-agent"), nullptr);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(glue_get_agent_refused_parameters(nullptr), nullptr);
  EXPECT_EQ(last_error(), "agent_id is null");
}

}  // namespace

}  // namespace glue_refused_parameters_test
