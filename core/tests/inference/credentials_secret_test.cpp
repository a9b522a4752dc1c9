/*
 * Runs SecretCredentialStore over an in-memory secret store and checks how provider ids turn into
 * item keys, what counts as a configured key, and what callers see when the store underneath can't
 * be reached. The fixture keeps a handle on the same items the adapter writes to, so a test can
 * write through one and look through the other. Reads show a failing store as an absent key, while
 * writes report it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/credentials/store.hpp"
#include "core/inference/credentials.hpp"

namespace core_inference_test {

namespace {

using kivo::inference::SecretCredentialStore;

class SecretKeys : public ::testing::Test {
 protected:
  // Must stay above store_: members are built in declaration order, and store_ takes items_ in its
  // initializer.
  std::shared_ptr<kivo::credentials::MemoryCredentialStore> items_ = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  SecretCredentialStore store_{items_};

  // value() unwraps the read itself, so this fits only while items_ is reachable; the optional
  // inside says whether the item exists.
  std::optional<std::string> item(const std::string& key) { return items_->get(key).value(); }
};

TEST_F(SecretKeys, ProviderIdsNameTheirOwnItemsExactly) {
  // Ids are neither trimmed nor lowercased: " openai " keeps its blanks, and the empty id gives
  // the bare prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"openai", "provider_api_key/openai"},
      {"OpenAI", "provider_api_key/OpenAI"},
      {" openai ", "provider_api_key/ openai "},
      {"tunnel_token/default", "provider_api_key/tunnel_token/default"},
      {"", "provider_api_key/"},
  };
  for (const auto& [id, key] : cases) {
    EXPECT_EQ(SecretCredentialStore::item_key(id), key) << id;
    ASSERT_TRUE(store_.set(id, "k:" + id)) << id;
    EXPECT_EQ(item(key), "k:" + id) << id;
    EXPECT_EQ(store_.get(id), "k:" + id) << id;
  }
  // A provider id never reaches another secret of the store.
  ASSERT_TRUE(items_->set("tunnel_token/default", "tunnel-secret"));
  // Removes provider_api_key/tunnel_token/default, which the loop wrote; the item without the
  // prefix must outlive it.
  ASSERT_TRUE(store_.remove("tunnel_token/default"));
  EXPECT_EQ(item("tunnel_token/default"), "tunnel-secret");
  EXPECT_FALSE(store_.has("tunnel_token/default"));
}

TEST_F(SecretKeys, EmptyKeysAreAbsentAndListingFollowsHas) {
  ASSERT_TRUE(store_.set("xai", "x-key"));
  ASSERT_TRUE(store_.set("anthropic", "a-key"));
  ASSERT_TRUE(store_.set("openai", "o-key"));
  ASSERT_TRUE(store_.set("openai", ""));  // an empty key removes the item
  EXPECT_FALSE(item("provider_api_key/openai"));
  EXPECT_FALSE(store_.has("openai"));
  ASSERT_TRUE(items_->set("provider_api_key/google", ""));  // left empty by another writer
  EXPECT_FALSE(store_.has("google"));
  // The key lacks the provider_api_key/ prefix, so the listing must leave it out.
  ASSERT_TRUE(items_->set("mcp_env_var/1", "other"));
  // Sorted by name, though xai was written first.
  EXPECT_EQ(store_.list_configured(), (std::vector<std::string>{"anthropic", "xai"}));
  ASSERT_TRUE(store_.remove("xai"));
  ASSERT_TRUE(store_.remove("never-set"));
  EXPECT_EQ(store_.list_configured(), (std::vector<std::string>{"anthropic"}));
}

TEST_F(SecretKeys, UnreachableStoreReadsAsAbsentAndFailsWritesAsInternal) {
  ASSERT_TRUE(store_.set("openai", "o-key"));
  items_->set_unavailable("Secret Service error: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(store_.get("openai"), std::nullopt);
  EXPECT_FALSE(store_.has("openai"));
  EXPECT_TRUE(store_.list_configured().empty());
  // Unlike a read, a write must not fail silently, or the caller would take the new key as stored.
  auto set = store_.set("openai", "new-key");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), kivo::inference::InferenceError::Kind::Internal);
  EXPECT_EQ(set.error().to_string(), "Internal error: Secret Service error: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(store_.remove("openai").error().to_string(),
            "Internal error: Secret Service error: Cannot autolaunch D-Bus without X11 $DISPLAY");
  items_->set_unavailable(std::nullopt);
  EXPECT_EQ(store_.get("openai"), "o-key");  // nothing was lost
}

}  // namespace

}  // namespace core_inference_test
