// The API key card on the memory keychain: what it shows when it comes on screen, save, change,
// remove, a failing and an unreachable store, and the test's outcome.
#include <QSignalSpy>

#include "Attic/Sections/APIKeyCardController.h"
#include "compute_support.hpp"

namespace compute_test {
namespace {

using facade_test::answer;
using kivo::attic::APIKeyCardController;

class KeyCard : public ComputeTest {
 protected:
  void SetUp() override {
    // The base setup puts the memory keychain in place, which has to happen before the card does
    // any work.
    ComputeTest::SetUp();
    card.setProperty("provider", "openai");
    card.setProperty("credentialKey", "openai-key");
    card.setProperty("apiFormat", "responses");
  }
  // The card comes on screen; the configured state it reported.
  bool show() {
    // A spy records signals from its creation on, so it must exist before refresh.
    QSignalSpy reported(&card, &APIKeyCardController::configuredChange);
    card.refresh();
    settle();
    EXPECT_EQ(reported.size(), 1);
    // The size check above doesn't stop the method, so an empty spy has to be handled before
    // reading its first entry.
    return reported.isEmpty() ? false : reported.at(0).at(0).toBool();
  }
  // Reads the keychain directly, past the card, under the name that setCredential gives this key.
  // An error also reads as nothing stored, so the result means something only while the store is
  // reachable.
  std::optional<std::string> stored() const { return keychain->get("key/openai-key").value_or(std::nullopt); }

  APIKeyCardController card;
};

TEST_F(KeyCard, ComesOnScreenWithTheStoredState) {
  EXPECT_FALSE(show());
  EXPECT_FALSE(card.canTest());
  // Written without the card's knowledge; the card learns of it at the next refresh.
  ASSERT_TRUE(kivo::KeychainService::setCredential("openai-key", "sk"));
  EXPECT_TRUE(show());
  EXPECT_TRUE(card.isConfigured());
  EXPECT_TRUE(card.canTest());
  // A stored key alone doesn't allow saving: the field is still empty.
  EXPECT_FALSE(card.canSave());
}

TEST_F(KeyCard, SaveKeepsSpacesAndMasksTheField) {
  show();
  card.setKeyInput("  sk-123 ");
  EXPECT_TRUE(card.canSave());
  // Created after show, so its count covers the save's report and not the one from coming on
  // screen.
  QSignalSpy reported(&card, &APIKeyCardController::configuredChange);
  card.saveKey();
  // The save is still pending until settle applies its reply, so the card is busy here however
  // fast the worker is, and a second save is blocked meanwhile.
  EXPECT_TRUE(card.busy());
  EXPECT_FALSE(card.canSave());
  settle();
  // The spaces at both ends are part of the stored key; trimming them would change what the user
  // entered.
  EXPECT_EQ(stored(), "  sk-123 ");
  EXPECT_TRUE(card.isConfigured());
  EXPECT_EQ(card.keyInput(), "");
  EXPECT_FALSE(card.hasResult());
  ASSERT_EQ(reported.size(), 1);
  EXPECT_TRUE(reported.at(0).at(0).toBool());
}

TEST_F(KeyCard, ChangeEmptiesTheFieldAndKeepsTheOldKey) {
  ASSERT_TRUE(kivo::KeychainService::setCredential("openai-key", "old"));
  show();
  // A refused test leaves a result on the card, so that the edit below has one to clear.
  glue_fake::script("glue_inference_list_models", answer(std::nullopt, 0, std::string("HTTP 401")));
  card.testKey();
  settle();
  ASSERT_TRUE(card.hasResult());
  QSignalSpy focus(&card, &APIKeyCardController::focusRequested);
  // Text typed before the edit starts, which startEditing must discard.
  card.setKeyInput("typed");
  card.startEditing();
  EXPECT_TRUE(card.isEditing());
  EXPECT_EQ(card.keyInput(), "");
  EXPECT_FALSE(card.hasResult());
  EXPECT_EQ(focus.size(), 1);
  // Starting an edit touches the field alone. The old key stays stored, and can still be tested,
  // until a save replaces it.
  EXPECT_EQ(stored(), "old");
  EXPECT_TRUE(card.canTest());
  card.setKeyInput("new");
  card.saveKey();
  settle();
  EXPECT_FALSE(card.isEditing());
  EXPECT_EQ(stored(), "new");
}

TEST_F(KeyCard, RemoveTurnsTheCardUnconfigured) {
  ASSERT_TRUE(kivo::KeychainService::setCredential("openai-key", "sk"));
  show();
  QSignalSpy reported(&card, &APIKeyCardController::configuredChange);
  card.removeKey();
  settle();
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(card.isConfigured());
  ASSERT_EQ(reported.size(), 1);
  EXPECT_FALSE(reported.at(0).at(0).toBool());
}

TEST_F(KeyCard, FailingAndUnreachableStore) {
  ASSERT_TRUE(kivo::KeychainService::setCredential("openai-key", "sk"));
  show();
  // From here on the store's calls fail with this text. The card shows it without the leading
  // "Secret Service error: ".
  keychain->set_unavailable("Secret Service error: The keyring was locked and the unlock was cancelled");
  // A failed removal changes nothing and says why; a failed save keeps the typed text and says why.
  card.removeKey();
  settle();
  EXPECT_TRUE(card.isConfigured());
  EXPECT_EQ(card.resultText(), "Remove failed: The keyring was locked and the unlock was cancelled");
  // Starting an edit clears the removal's message, so the text checked below can come from the
  // save alone.
  card.startEditing();
  card.setKeyInput("again");
  card.saveKey();
  settle();
  EXPECT_EQ(card.resultText(), "Save failed: The keyring was locked and the unlock was cancelled");
  EXPECT_FALSE(card.resultSuccess());
  EXPECT_EQ(card.keyInput(), "again");
  // Unreachable when the card comes on screen: unconfigured, nothing to test or remove.
  APIKeyCardController fresh;
  fresh.setProperty("credentialKey", "openai-key");
  QSignalSpy reported(&fresh, &APIKeyCardController::configuredChange);
  fresh.refresh();
  settle();
  ASSERT_EQ(reported.size(), 1);
  EXPECT_FALSE(reported.at(0).at(0).toBool());
  EXPECT_FALSE(fresh.canTest());
}

// An empty listing and a rate limit both count as a valid key. The same card goes through the
// cases in turn, so each outcome must replace the one before.
TEST_F(KeyCard, TestShowsTheOutcome) {
  ASSERT_TRUE(kivo::KeychainService::setCredential("openai-key", "sk"));
  show();
  struct Case {
    std::optional<std::string> text, error;
    bool success;
    const char* shown;
  } const cases[] = {
      {R"(["gpt-a","gpt-b"])", std::nullopt, true, "Valid"},
      {R"([])", std::nullopt, true, "Valid"},
      {std::nullopt, "HTTP 429 rate limited", true, "Valid"},
      {std::nullopt, "HTTP 401 Unauthorized", false, "Invalid key"},
      {std::nullopt, "No API key configured for openai", false, "Not configured"},
      {std::nullopt, "request timed out", false, "Connection error"},
  };
  for (const auto& k : cases) {
    // The answer has to be in place before testKey, since the worker may ask for it at once.
    glue_fake::script("glue_inference_list_models", answer(k.text, 0, k.error));
    card.testKey();
    // Checked before settle, while the reply can't have been applied; a second test is blocked for
    // that time.
    EXPECT_TRUE(card.isTesting());
    EXPECT_FALSE(card.canTest());
    settle();
    EXPECT_FALSE(card.isTesting());
    EXPECT_EQ(card.resultSuccess(), k.success) << k.shown;
    EXPECT_EQ(card.resultText(), k.shown);
  }
  // The listing is asked for by provider and format; the key itself is not among the arguments.
  for (const auto& call : glue_fake::calls_of("glue_inference_list_models"))
    EXPECT_EQ(call.args, (std::vector<std::optional<std::string>>{"openai", "responses"}));
}

}  // namespace
}  // namespace compute_test
