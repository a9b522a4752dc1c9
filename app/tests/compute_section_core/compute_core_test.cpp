// The Compute section driving the real core: a key saved in the card reaches the core through the
// credential callbacks and a test of it lists the provider's models at the catalog's base address
// ("Valid", or "Invalid key" when the provider refuses it); a local engine is connected (its target
// read back through the C interface), tested at its endpoint, restarted on an edited endpoint and
// stopped.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "Attic/Sections/APIKeyCardController.h"
#include "Attic/Sections/Compute/ComputeSectionStore.h"
#include "Attic/Sections/Compute/EndpointRules.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/LocalEngine.h"
#include "event_wait.hpp"
#include "testing/fake_backend.hpp"
#include "testing/refused_port.hpp"
#include "testing/glue_core_root.hpp"

namespace {

using kivo::attic::APIKeyCardController;
using kivo::attic::ComputeSectionStore;
using kivo_test::waitFor;

const char* const kModels = R"({"data":[{"id":"m-small"},{"id":"m-large"}]})";

// The real core on a temporary root with the application's keychain (in memory) behind the
// inference client's callbacks, and the compute catalog written as a registry sync would.
class ComputeCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    ::setenv("KIVO_SYNC_BASE_URL", "http://127.0.0.1:9", 1);
    kivo::KeychainService::setStore(std::make_shared<kivo::credentials::MemoryCredentialStore>());
    ASSERT_TRUE(kivo::GlueService::initializeInference(&kivo::KeychainService::getCredentialCallback,
                                                       &kivo::KeychainService::setCredentialCallback));
    ASSERT_EQ(core.open(), HV_SUCCESS);
  }
  void TearDown() override { kivo::KeychainService::setStore(nullptr); }

  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((core.data() / "kivo.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  void load(ComputeSectionStore& store) {
    store.loadAll();
    ASSERT_TRUE(waitFor([&] { return !store.loading(); }, 30000));
  }
  // The key card's controller of the card the section shows, as the card binds it.
  static void bindToCard(APIKeyCardController& key, const QVariantMap& card) {
    for (const char* name : {"provider", "credentialKey", "apiFormat"}) key.setProperty(name, card.value(name));
  }

  testing_support::FakeBackend api;
  testing_support::GlueCoreRoot core;  // closed first: the core stops before the server goes
};

TEST_F(ComputeCore, KeySavedInTheCardIsTestedAgainstTheProvider) {
  sql("INSERT INTO compute_providers (id, name, category, position) VALUES ('fakecloud', 'Fake Cloud', 'cloud', 0);"
      "INSERT INTO compute_access_modes (id, provider_id, name, api_format, default_base_url, auth_type) VALUES"
      " ('fakecloud-api', 'fakecloud', 'API', 'chat_completions', '" + api.base_url() + "', 'api_key');"
      "UPDATE compute_providers SET active_mode_id = 'fakecloud-api' WHERE id = 'fakecloud';");
  api.answer("/v1/models", {200, kModels});

  ComputeSectionStore store;
  load(store);
  store.selectCloudProvider("fakecloud");
  const QVariantMap card = store.cloudCard();
  ASSERT_EQ(card.value("provider").toString(), "fakecloud");
  EXPECT_EQ(card.value("credentialKey").toString(), "fakecloud-api");

  APIKeyCardController key;
  bindToCard(key, card);
  QObject::connect(&key, &APIKeyCardController::configuredChange,
                   [&](bool configured) { store.updateConfiguredCloudState("fakecloud", configured); });
  QObject::connect(&key, &APIKeyCardController::keyCheckChange, [&](const QString& check) { store.updateCloudKeyCheck("fakecloud", check); });
  // The tab's dot: the key's last check, not whether one is stored.
  const auto check = [&] { return store.cloudTabs().value(0).toMap().value("check").toString(); };
  key.refresh();
  ASSERT_TRUE(waitFor([&] { return !key.busy(); }));
  EXPECT_FALSE(key.isConfigured());

  const auto tested = [&](const QString& text) {
    key.startEditing();
    key.setKeyInput(text);
    key.saveKey();
    EXPECT_TRUE(waitFor([&] { return !key.busy(); }));
    EXPECT_TRUE(key.isConfigured());
    key.testKey();
    EXPECT_TRUE(waitFor([&] { return !key.isTesting(); }, 30000));
    return key.resultText();
  };
  EXPECT_EQ(check(), "untested");
  EXPECT_EQ(tested("sk-good"), "Valid");
  EXPECT_TRUE(store.cloudTabs().value(0).toMap().value("configured").toBool());
  EXPECT_EQ(check(), "valid");
  {
    // The Attic closed and opened again makes the section anew: the dot still shows the check, and
    // the card made anew says "Valid" as it did.
    ComputeSectionStore reopened;
    load(reopened);
    EXPECT_EQ(reopened.cloudTabs().value(0).toMap().value("check").toString(), "valid");
    reopened.selectCloudProvider("fakecloud");
    APIKeyCardController again;
    again.setProperty("keyCheck", reopened.cloudCard().value("check"));
    EXPECT_EQ(again.resultText(), "Valid");
    EXPECT_TRUE(again.resultSuccess());
  }
  api.answer_once("/v1/models", {401, R"({"error":{"message":"Incorrect API key provided"}})"});
  EXPECT_EQ(tested("sk-revoked"), "Invalid key");
  EXPECT_TRUE(store.cloudTabs().value(0).toMap().value("configured").toBool());
  EXPECT_EQ(check(), "invalid");
  // A key saved anew is untested until its test; a removed one too.
  key.startEditing();
  key.setKeyInput("sk-new");
  key.saveKey();
  ASSERT_TRUE(waitFor([&] { return !key.busy(); }));
  EXPECT_EQ(check(), "untested");
  store.updateCloudKeyCheck("fakecloud", "invalid");
  key.removeKey();
  ASSERT_TRUE(waitFor([&] { return !key.busy(); }));
  EXPECT_EQ(check(), "untested");

  // Each listing carried the key as saved, to the catalog's address only.
  const auto seen = api.requests_to("/v1/models");
  ASSERT_EQ(seen.size(), 2u);  // saving and removing list nothing
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-good");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer sk-revoked");
  EXPECT_EQ(api.requests().size(), 2u);

  // With the provider's server out of reach the Test says what a party turn would, and tells
  // nothing of the key.
  const testing_support::RefusedPort refused;
  const std::string down = refused.origin();
  sql("UPDATE compute_access_modes SET default_base_url = '" + down + "' WHERE id = 'fakecloud-api';");
  EXPECT_EQ(tested("sk-good"), QString::fromStdString("could not reach Fake Cloud at " + down + ": connection refused"));
  EXPECT_EQ(check(), "untested");
}

// A provider reached only at the address the user gives (no default base, as the OpenAI-compatible
// one): its Test before any address says it needs one and asks nothing; with a Base URL typed and not
// saved it lists the models there; at a typed address nobody answers it says what a party turn would.
TEST_F(ComputeCore, TheCompatibleProvidersTestAsksTheBaseUrlInItsField) {
  sql("INSERT INTO compute_providers (id, name, category, position) VALUES ('mycompat', 'My Compatible', 'cloud', 0);"
      "INSERT INTO compute_access_modes (id, provider_id, name, api_format, auth_type) VALUES"
      " ('mycompat-api', 'mycompat', 'API', 'chat_completions', 'api_key');"
      "UPDATE compute_providers SET active_mode_id = 'mycompat-api' WHERE id = 'mycompat';");
  api.answer("/v1/models", {200, kModels});
  ComputeSectionStore store;
  load(store);
  store.selectCloudProvider("mycompat");
  const QVariantMap card = store.cloudCard();
  ASSERT_EQ(card.value("provider").toString(), "mycompat");
  EXPECT_TRUE(card.value("endpointRequired").toBool());
  EXPECT_FALSE(card.value("endpointSaved").toBool());

  APIKeyCardController key;
  bindToCard(key, card);
  key.setProperty("needsBaseUrl", true);
  key.refresh();
  ASSERT_TRUE(waitFor([&] { return !key.busy(); }));
  key.startEditing();
  key.setKeyInput("sk-compat");
  key.saveKey();
  ASSERT_TRUE(waitFor([&] { return !key.busy(); }));
  const auto tested = [&](const std::string& base) {
    key.setProperty("testBaseUrl", QString::fromStdString(base));
    key.testKey();
    EXPECT_TRUE(waitFor([&] { return !key.isTesting(); }, 30000));
    return key.resultText().toStdString();
  };
  EXPECT_EQ(tested(""), kivo::attic::compute::kNeedsBaseUrlMessage.toStdString());
  EXPECT_TRUE(api.requests_to("/v1/models").empty());
  EXPECT_EQ(tested(api.base_url() + "/v1"), "Valid");
  const auto seen = api.requests_to("/v1/models");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-compat");
  const testing_support::RefusedPort refused;
  EXPECT_EQ(tested(refused.origin() + "/v1"), "could not reach My Compatible at " + refused.origin() + ": connection refused");
}

nlohmann::json targets() {
  char* text = glue_list_compute_targets();
  EXPECT_NE(text, nullptr);
  auto parsed = nlohmann::json::parse(text ? text : "[]");
  glue_free_string(text);
  return parsed;
}

TEST_F(ComputeCore, LocalEngineConnectTestRestartStop) {
  sql("INSERT INTO compute_providers (id, name, category, position) VALUES ('fakeengine', 'Fake Engine', 'local', 0);"
      "INSERT INTO compute_access_modes (id, provider_id, name, api_format, supported_formats, default_port, auth_type) VALUES"
      " ('fakeengine-http', 'fakeengine', 'HTTP', 'chat_completions', '[\"chat_completions\",\"responses\"]', 11434, 'none');");
  api.answer("/v1/models", {200, kModels});
  testing_support::FakeBackend moved;
  moved.answer("/v1/models", {200, R"({"data":[{"id":"m-moved"}]})"});

  ComputeSectionStore store;
  load(store);
  ASSERT_EQ(store.engine().value("id").toString(), "fakeengine");
  const auto settle = [&] { return waitFor([&] { return !store.busy(); }, 30000); };
  const auto test = [&] {
    store.testLocalProvider("fakeengine");
    EXPECT_TRUE(waitFor([&] { return !store.statusMessage().startsWith("Testing"); }, 30000));
    return store.statusMessage();
  };

  // Not connected yet: the core has no endpoint for the engine.
  EXPECT_EQ(test(), "Fake Engine test failed: Failed to list models: No compute target connected for provider fakeengine");

  store.setEngineEndpoint("fakeengine", QString::fromStdString(api.base_url()));
  store.connectLocalProvider("fakeengine");
  ASSERT_TRUE(settle());
  EXPECT_EQ(store.statusMessage(), "");
  EXPECT_TRUE(store.engine().value("connected").toBool());
  auto stored = targets();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["access_mode_id"], "fakeengine-http");
  EXPECT_EQ(stored[0]["base_url"], "http://127.0.0.1");
  EXPECT_EQ(stored[0]["port"], api.port());
  EXPECT_EQ(stored[0]["auth_type"], "none");
  EXPECT_EQ(stored[0]["status"], "connected");

  EXPECT_EQ(test(), "Fake Engine is healthy (2 models).");
  ASSERT_EQ(api.requests_to("/v1/models").size(), 1u);
  EXPECT_EQ(api.requests_to("/v1/models")[0].header("Authorization"), std::nullopt);

  // Restart takes the endpoint as edited: one target, on the new port, and the test goes there.
  store.setEngineEndpoint("fakeengine", QString::fromStdString("localhost:" + std::to_string(moved.port())));
  store.restartLocalProvider("fakeengine");
  ASSERT_TRUE(settle());
  stored = targets();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["base_url"], "localhost");  // typed as host:port
  EXPECT_EQ(stored[0]["port"], moved.port());
  EXPECT_EQ(test(), "Fake Engine is healthy (1 model).");
  EXPECT_EQ(moved.requests_to("/v1/models").size(), 1u);
  EXPECT_EQ(api.requests_to("/v1/models").size(), 1u);

  store.disconnectLocalProvider("fakeengine");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(targets().empty());
  EXPECT_FALSE(store.engine().value("connected").toBool());
}

TEST_F(ComputeCore, CloudBaseUrlIsStoredReplacedRefusedAndRemoved) {
  sql("INSERT INTO compute_providers (id, name, category, position) VALUES ('gw', 'Gateway', 'cloud', 0);"
      "INSERT INTO compute_access_modes (id, provider_id, name, api_format, auth_type) VALUES ('gw', 'gw', 'Base URL', 'chat_completions', 'api_key');"
      "UPDATE compute_providers SET active_mode_id = 'gw' WHERE id = 'gw';");
  testing_support::FakeBackend moved;
  ComputeSectionStore store;
  load(store);
  ASSERT_EQ(store.cloudCard().value("provider").toString(), "gw");
  EXPECT_TRUE(store.cloudCard().value("endpointRequired").toBool());
  EXPECT_FALSE(store.cloudCard().value("endpointSaved").toBool());
  const auto save = [&](const std::string& text) {
    store.setCloudEndpoint("gw", QString::fromStdString(text));
    store.saveCloudEndpoint("gw");
    EXPECT_TRUE(waitFor([&] { return !store.busy(); }, 30000));
    return store.statusMessage();
  };

  EXPECT_EQ(save("http://127.0.0.1:0/v1"),
            "Create compute target error: Invalid argument: Invalid endpoint URL 'http://127.0.0.1:0/v1': its port is not a number "
            "from 1 to 65535");
  EXPECT_TRUE(targets().empty());

  EXPECT_EQ(save(api.base_url() + "/v1"), "");
  auto stored = targets();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["access_mode_id"], "gw");
  EXPECT_EQ(stored[0]["base_url"], api.base_url() + "/v1");
  EXPECT_EQ(stored[0]["credential_provider"], "gw");
  EXPECT_TRUE(store.cloudCard().value("endpointSaved").toBool());

  // An edit replaces it; a refused edit leaves the stored one.
  EXPECT_EQ(save(moved.base_url()), "");
  stored = targets();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["base_url"], moved.base_url());
  EXPECT_NE(save("ftp://host"), "");
  stored = targets();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["base_url"], moved.base_url());

  store.removeCloudEndpoint("gw");
  ASSERT_TRUE(waitFor([&] { return !store.busy(); }, 30000));
  EXPECT_TRUE(targets().empty());
  EXPECT_FALSE(store.cloudCard().value("endpointSaved").toBool());
  EXPECT_EQ(store.cloudCard().value("endpoint").toString(), "");
}

}  // namespace
