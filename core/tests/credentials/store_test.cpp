#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/ids.hpp"
#include "core/credentials/store.hpp"

using namespace kivo;
using namespace kivo::credentials;

namespace {

// The behaviour every store must show, run against each implementation.
void exercise(CredentialStore& store, const std::string& prefix) {
  const std::string key = prefix + "tunnel_token/default";
  auto none = store.get(key);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_FALSE(*none);
  ASSERT_TRUE(store.set(key, "first"));
  EXPECT_EQ(store.get(key)->value_or(""), "first");
  const std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(store.set(key, binary));
  EXPECT_EQ(store.get(key)->value_or(""), binary);
  ASSERT_TRUE(store.set(prefix + "other", ""));
  EXPECT_EQ(store.get(prefix + "other")->value_or("x"), "");
  ASSERT_TRUE(store.remove(key));
  EXPECT_FALSE(*store.get(key));
  ASSERT_TRUE(store.remove(key));  // a missing item is no error
  EXPECT_TRUE(store.get(prefix + "other")->has_value());
  ASSERT_TRUE(store.remove(prefix + "other"));
}

}  // namespace

TEST(CredentialReference, RoundTripAndNonReferences) {
  EXPECT_EQ(reference_to("tunnel_token/default"), "kivo-credential:tunnel_token/default");
  EXPECT_EQ(referenced_key("kivo-credential:tunnel_token/default"), "tunnel_token/default");
  for (const char* plain : {"", "token", "kivo-credential:", "Kivo-credential:x", " kivo-credential:x"})
    EXPECT_FALSE(referenced_key(plain)) << plain;
}

TEST(MemoryCredentialStore, Contract) {
  MemoryCredentialStore store;
  exercise(store, "");
  EXPECT_TRUE(store.keys().empty());
}

TEST(MemoryCredentialStore, UnavailableStoreFailsEveryOperationAndKeepsItems) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.set("k", "v"));
  store.set_unavailable("The keyring is locked");
  EXPECT_EQ(store.get("k").error().to_string(), "The keyring is locked");
  EXPECT_EQ(store.set("k", "w").error().to_string(), "The keyring is locked");
  EXPECT_EQ(store.remove("k").error().to_string(), "The keyring is locked");
  store.set_unavailable(std::nullopt);
  EXPECT_EQ(store.get("k")->value_or(""), "v");
}

TEST(MemoryCredentialStore, ConcurrentWritersAndReaders) {
  MemoryCredentialStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = "k" + std::to_string(t) + "/" + std::to_string(i % 7);
        ASSERT_TRUE(store.set(key, std::to_string(i)));
        ASSERT_TRUE(store.get(key)->has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.keys().size(), 28u);
}

// Runs against the desktop's Secret Service when this session has one; skipped otherwise.
TEST(SecretServiceStore, ContractWhenASessionServiceRuns) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
  SecretServiceStore store(SecretServiceOptions{.schema_name = "com.vantorel.Kivo.Test", .label_prefix = "Kivo test: "});
  const std::string prefix = "test-" + base::uuid_v4() + "/";
  auto probe = store.get(prefix + "probe");
  if (!probe) GTEST_SKIP() << "no Secret Service: " << probe.error().to_string();
  exercise(store, prefix);
}

TEST(SecretServiceStore, UnreachableServiceIsAnErrorNotAnAbsentItem) {
  // A bus address nobody listens on: every call must fail with the store's own text.
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus", 1);
  {
    SecretServiceStore store;
    auto r = store.get("k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("Secret Service error: ", 0), 0u) << r.error().to_string();
    auto w = store.set("k", "secret-value");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().to_string().find("secret-value"), std::string::npos);
  }
  if (old) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
