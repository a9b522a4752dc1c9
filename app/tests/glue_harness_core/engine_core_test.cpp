// The inference client on the real core with the application's credential callbacks, the local
// engine through the bridge commands (the fake engine program), and the Secret Service store on a
// private keyring used from several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <cstdlib>
#include <array>
#include <fstream>
#include <thread>

#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/LocalEngine.h"
#include "Services/Glue/Core/Roster.h"
#include "Services/Glue/Qt/BridgeCommands.h"
#include "testing/private_keyring.hpp"
#include "testing/glue_core_root.hpp"
#include "fake_engine_root.hpp"

namespace {

using namespace kivo::GlueService;
namespace Keychain = kivo::KeychainService;

std::string command(const char* name) {
  auto reply = dispatchBridgeCommand(QString::fromLatin1(name), QJsonObject());
  if (!reply) return "error: " + reply.error().message().toStdString();
  return QJsonDocument(*reply).toJson(QJsonDocument::Compact).toStdString();
}

TEST(RealEngine, CredentialCallbacksListingAndTheLocalEngine) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
  testing_support::GlueCoreRoot core;
  kivo_test::useFakeEngine(core, KIVO_FAKE_ENGINE);
  auto store = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  Keychain::setStore(store);

  EXPECT_FALSE(isAmbrelAvailable());
  EXPECT_EQ(listModels("ambrel", "x"), ListModelsResult(std::unexpected("Inference client not initialized")));
  ASSERT_TRUE(initializeInference(&Keychain::getCredentialCallback, &Keychain::setCredentialCallback));
  EXPECT_FALSE(initializeInference(nullptr, nullptr));
  ASSERT_EQ(core.open(), HV_SUCCESS);

  // The key the core asks for is the application's account, under its prefix; empty is missing.
  EXPECT_FALSE(hasCredential("anthropic"));
  ASSERT_TRUE(Keychain::setCredential("anthropic", "sk-1"));
  EXPECT_TRUE(hasCredential("anthropic"));
  ASSERT_TRUE(store->set("key/openai", ""));
  EXPECT_FALSE(hasCredential("openai"));
  ASSERT_TRUE(store->set("openai", "core's own"));
  EXPECT_FALSE(hasCredential("openai"));

  EXPECT_EQ(listModels(" ", "messages"), ListModelsResult(std::unexpected("Backend/provider must not be empty")));
  EXPECT_EQ(listModels("ambrel", "x"), ListModelsResult(std::unexpected("Ambrel not connected")));
  EXPECT_EQ(resolveBackendAPIModelID("no-such-version", "anthropic").value_or(std::nullopt), std::nullopt);

  installBridgeCommands({});
  EXPECT_EQ(command("ambrel.status"), R"({"available":false})");
  EXPECT_EQ(command("ambrel.start"), R"({"success":true})");
  EXPECT_EQ(command("ambrel.status"), R"({"available":true})");
  EXPECT_EQ(listModels("ambrel", "x"), ListModelsResult(std::vector<std::string>{"local"}));
  EXPECT_EQ(command("ambrel.stop"), R"({"success":true})");
  EXPECT_EQ(command("ambrel.status"), R"({"available":false})");
  Keychain::setStore(nullptr);
}

// Eight threads list models through the core at once, each for a provider whose key it stored
// through the callbacks (a gateway without a base address, so the listing stops right after the
// core has read the key): each sees its own key read back, a provider without a key sees it missing,
// and a cleared key is missing again.
TEST(RealEngine, CredentialCallbacksFromEightCoreThreadsWhileListing) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
  testing_support::GlueCoreRoot core;
  auto store = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  Keychain::setStore(store);
  ASSERT_TRUE(initializeInference(&Keychain::getCredentialCallback, &Keychain::setCredentialCallback));
  ASSERT_EQ(core.open(), HV_SUCCESS);

  const auto found = [](const std::string& provider) {
    return ListModelsResult(std::unexpected("Failed to list models: Invalid request: No base address configured for provider " + provider));
  };
  const auto missing = [](const std::string& provider) {
    return ListModelsResult(std::unexpected("Failed to list models: No API key configured for " + provider));
  };
  std::vector<std::thread> threads;
  std::array<std::vector<std::string>, 8> wrong;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong, &found, &missing] {
      const std::string provider = "gateway-" + std::to_string(t);
      const auto expect = [&](const ListModelsResult& got, const ListModelsResult& want, const char* step) {
        if (got != want) wrong[t].push_back(std::string(step) + ": " + (got ? "models" : got.error()));
      };
      for (int round = 0; round < 5; ++round) {
        expect(listModels(provider, "chat_completions"), missing(provider), "before");
        const std::string key = "sk-" + std::to_string(t) + "-" + std::to_string(round);
        if (!Keychain::setCredentialCallback(provider.c_str(), key.c_str())) wrong[t].push_back("set");
        expect(listModels(provider, "chat_completions"), found(provider), "with key");
        expect(listModels(provider + "-other", "chat_completions"), missing(provider + "-other"), "other");
        if (!Keychain::setCredentialCallback(provider.c_str(), nullptr)) wrong[t].push_back("clear");
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
  auto keys = store->list_keys("");
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector<std::string>{});
  Keychain::setStore(nullptr);
}

// The callbacks over the desktop's Secret Service, called from eight threads at once, each thread
// with its own accounts; an item the core keeps in the same schema is never reached.
TEST(KeychainSecretService, CallbacksFromEightThreads) {
  if (auto missing = testing_support::PrivateKeyring::missing_program()) GTEST_SKIP() << *missing << " is not installed";
  testing_support::PrivateKeyring keyring;
  auto started = keyring.start();
  ASSERT_TRUE(started) << started.error().message;
  auto store = std::make_shared<kivo::credentials::SecretServiceStore>();
  Keychain::setStore(store);
  ASSERT_TRUE(store->set("provider_api_key/anthropic", "core-secret"));

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 5; ++round) {
        const std::string account = "provider-" + std::to_string(t);
        const std::string value = "secret-" + std::to_string(t) + "-" + std::to_string(round);
        if (!Keychain::setCredentialCallback(account.c_str(), value.c_str())) ++failures;
        char* got = Keychain::getCredentialCallback(account.c_str());
        if (got == nullptr || value != got) ++failures;
        std::free(got);
      }
      const std::string account = "provider-" + std::to_string(t);
      if (!Keychain::setCredentialCallback(account.c_str(), "") || Keychain::getCredentialCallback(account.c_str()) != nullptr)
        ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Keychain::getCredentialCallback(nullptr), nullptr);
  EXPECT_FALSE(Keychain::setCredentialCallback(nullptr, "x"));
  EXPECT_EQ(Keychain::getCredentialCallback("provider_api_key/anthropic"), nullptr);
  ASSERT_TRUE(Keychain::setCredentialCallback("provider_api_key/anthropic", "mine"));
  EXPECT_EQ(store->get("provider_api_key/anthropic").value_or(std::nullopt), "core-secret");
  auto keys = store->list_keys("key/");
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector<std::string>{"key/provider_api_key/anthropic"});
  Keychain::setStore(nullptr);
}

}  // namespace
