// The layout of an integration's secrets: reading a stored text, writing values, and the round
// trip through the store.
#include <gtest/gtest.h>

#include "Services/Credentials/KeychainService.h"
#include "Services/Keychain/IntegrationSecret.h"

namespace {

namespace Keychain = kivo::KeychainService;
using Values = Keychain::IntegrationSecretValues;

TEST(IntegrationSecret, Reading) {
  const struct {
    const char* stored;
    // Matters only when the stored text is not an object of texts: the whole trimmed text then
    // goes to the first name here, or to "api_key" if there is none. With TOKEN and OTHER, "
    // bare-key\n" fills TOKEN alone.
    QStringList secretVariables;
    // From an object, each member is kept even if it is not among the secret variables, as SECRET
    // shows. Values are trimmed and blank ones left out.
    Values values;
  } cases[] = {
      {"", {"TOKEN"}, {}},
      {" \n\t", {"TOKEN"}, {}},
      {R"({"TOKEN":" abc\n","SECRET":"def"})", {"TOKEN"}, {{"TOKEN", "abc"}, {"SECRET", "def"}}},
      {R"({"TOKEN":"  ","SECRET":"def"})", {"TOKEN"}, {{"SECRET", "def"}}},
      {R"({})", {"TOKEN"}, {}},
      {" bare-key\n", {"TOKEN", "OTHER"}, {{"TOKEN", "bare-key"}}},
      {"bare-key", {}, {{"api_key", "bare-key"}}},
      // A member that is not a text: the whole text is one value.
      {R"({"TOKEN":1})", {"TOKEN"}, {{"TOKEN", R"({"TOKEN":1})"}}},
      {R"(["a"])", {}, {{"api_key", R"(["a"])"}}},
      {R"("quoted")", {"T"}, {{"T", R"("quoted")"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(Keychain::readIntegrationSecret(QByteArray(c.stored), c.secretVariables), c.values);
  }
}

TEST(IntegrationSecret, Writing) {
  // Values are trimmed, blank ones dropped and names written in sorted order, so B, A and an empty
  // C become A and B. If nothing remains there is no text at all, not an empty object.
  const struct {
    Values values;
    const char* text;  // nullptr: nothing to store
  } cases[] = {
      {{}, nullptr},
      {{{"A", "  "}, {"B", "\n"}}, nullptr},
      {{{"B", " b\n"}, {"A", "a"}, {"C", ""}}, R"({"A":"a","B":"b"})"},
      {{{"quote", "x\"y"}}, R"({"quote":"x\"y"})"},
  };
  for (const auto& c : cases) {
    const auto text = Keychain::encodeIntegrationSecret(c.values);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value());
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text->toStdString(), c.text);
      // What is written reads back as the same values.
      EXPECT_EQ(Keychain::readIntegrationSecret(*text, {}), Keychain::parseIntegrationSecretObject(*text).value());
    }
  }
}

TEST(IntegrationSecret, StoreRoundTrip) {
  auto store = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  Keychain::setStore(store);
  EXPECT_EQ(Keychain::integrationSecretAccount("gh"), "mcp-gh");
  // A missing item reads as an empty text; no value at all is kept for a store that cannot be
  // read, as after "locked" below.
  EXPECT_EQ(Keychain::loadIntegrationSecretText("gh"), QByteArray(""));
  ASSERT_TRUE(Keychain::storeIntegrationSecret("gh", {{"TOKEN", " t "}, {"EMPTY", ""}}));
  EXPECT_EQ(store->get("key/mcp-gh").value_or(std::nullopt), R"({"TOKEN":"t"})");
  EXPECT_EQ(Keychain::loadIntegrationSecretText("gh"), QByteArray(R"({"TOKEN":"t"})"));
  // Nothing left to store deletes the item.
  ASSERT_TRUE(Keychain::storeIntegrationSecret("gh", {{"TOKEN", " "}}));
  // The "?" stands in for a failed read, so an error cannot pass for a deleted item.
  EXPECT_EQ(store->get("key/mcp-gh").value_or(std::optional<std::string>("?")), std::nullopt);
  store->set_unavailable("locked");
  EXPECT_EQ(Keychain::loadIntegrationSecretText("gh"), std::nullopt);
  EXPECT_FALSE(Keychain::storeIntegrationSecret("gh", {{"TOKEN", "t"}}));
  // The store set above is shared by the whole process, so it is taken out again for the tests
  // that follow.
  Keychain::setStore(nullptr);
}

}  // namespace
