// The keychain store's results and log lines, step by step, on the memory store and on the
// desktop's Secret Service (a private GNOME Keyring session): the same table runs on both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "Services/Credentials/KeychainService.h"
#include "testing/private_keyring.hpp"

namespace {

namespace Keychain = kivo::KeychainService;
using kivo::HvExpected;
using kivo::hv_message;
using kivo::credentials::CredentialStore;

// The real store underneath, with writes that can be made to fail and a switch that makes the
// whole store unreachable, as a keyring whose daemon is gone would be.
class ScriptedStore final : public CredentialStore {
 public:
  explicit ScriptedStore(std::shared_ptr<CredentialStore> real) : real_(std::move(real)) {}
  // Affects set() only. Reads and removals still reach the real store, so a test can show that a
  // failed write left the old value in place.
  bool failWrites = false;
  bool unreachable = false;

  HvExpected<std::optional<std::string>> get(std::string_view key) const override {
    if (unreachable) return hv_message("no Secret Service");
    return real_->get(key);
  }
  HvExpected<void> set(std::string_view key, std::string_view secret) override {
    if (unreachable || failWrites) return hv_message("no Secret Service");
    return real_->set(key, secret);
  }
  HvExpected<void> remove(std::string_view key) override {
    if (unreachable) return hv_message("no Secret Service");
    return real_->remove(key);
  }
  HvExpected<std::vector<std::string>> list_keys(std::string_view prefix) const override {
    if (unreachable) return hv_message("no Secret Service");
    return real_->list_keys(prefix);
  }

 private:
  // Shared with the fixture, which reads items through its own pointer and so is not affected by
  // the two switches.
  std::shared_ptr<CredentialStore> real_;
};

// Built from the same message the scripted store returns, so the expected log lines follow the
// error's own wording. It is what comes after the account name in a "failed" line.
const std::string kFailure = std::string(": ") + hv_message("no Secret Service").error().to_string();

// One row of a sequence: steps run in order on the same store, and each may rely on what earlier
// ones left behind.
struct Step {
  const char* what;
  std::function<std::string()> act;  // the call's result, written as text
  std::string result;
  std::string lines;  // standard output of the call, verbatim
};

std::string text(bool ok) { return ok ? "true" : "false"; }
// A value is put in quotes and an absent one is the bare word none, so an empty text and a missing
// item stay distinct.
std::string text(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; }
// The callback hands over a C string that the caller must release with free(). Copying it stops at
// the first NUL, so "ab\0cd" comes out as "ab".
std::string callbackRead(const char* account) {
  char* got = Keychain::getCredentialCallback(account);
  if (got == nullptr) return "NULL";
  std::string out = "\"" + std::string(got) + "\"";
  std::free(got);
  return out;
}

class KeychainStore : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string_view(GetParam()) == "keyring") {
      // Skipping here leaves real_ and store_ empty. TearDown still runs after a skip, and it
      // touches neither of them.
      if (auto missing = testing_support::PrivateKeyring::missing_program()) GTEST_SKIP() << *missing << " is not installed";
      auto started = keyring_.start();
      ASSERT_TRUE(started) << started.error().message;
      // Created only after the private session has started, so that the store talks to that
      // keyring and not to the user's own.
      real_ = std::make_shared<kivo::credentials::SecretServiceStore>();
    } else {
      real_ = std::make_shared<kivo::credentials::MemoryCredentialStore>();
    }
    store_ = std::make_shared<ScriptedStore>(real_);
    Keychain::setStore(store_);
  }
  void TearDown() override { Keychain::setStore(nullptr); }

  // Reads the underlying store by its full key, past the scripted switches and the service's
  // prefix. A read error shows as "<unreadable>", so it is not mistaken for a missing item.
  std::string item(const std::string& key) { return text(real_->get(key).value_or(std::optional<std::string>("<unreadable>"))); }

  // Declared before the stores, so it is destroyed after them and the session outlives the objects
  // that use it.
  testing_support::PrivateKeyring keyring_;
  std::shared_ptr<CredentialStore> real_;
  std::shared_ptr<ScriptedStore> store_;
};

TEST_P(KeychainStore, ResultsAndLogLines) {
  // Written without the service's prefix, as the core's own item. Later steps write and delete an
  // account of the same name, and the check at the end shows that this item was not touched.
  ASSERT_TRUE(real_->set("tunnel_token/default", "core-secret"));
  // The order matters. "anthropic" goes from missing to " sk 1\n", then "sk-2", then deleted. A
  // switch set inside a step stays set: failWrites is cleared by the next step, while unreachable
  // holds for the rest of the table. A new step has to fit the state at its place.
  const Step steps[] = {
      {"missing read is silent", [] { return text(Keychain::getCredential("anthropic")); }, "none", ""},
      {"missing item is not there", [] { return text(Keychain::hasCredential("anthropic")); }, "false", ""},
      {"missing delete", [] { return text(Keychain::deleteCredential("anthropic")); }, "true", ""},
      {"empty text on a missing item", [] { return text(Keychain::setCredential("anthropic", "")); }, "true", ""},
      {"spaces and line break kept", [] { return text(Keychain::setCredential("anthropic", " sk 1\n")); }, "true",
       "[Keychain] Saved credential for anthropic\n"},
      {"read back unchanged", [] { return text(Keychain::getCredential("anthropic")); }, "\" sk 1\n\"", ""},
      {"exists", [] { return text(Keychain::hasCredential("anthropic")); }, "true", ""},
      {"a prefix of the account is another account", [] { return text(Keychain::hasCredential("anthropi")); }, "false", ""},
      {"replace", [] { return text(Keychain::setCredential("anthropic", "sk-2")); }, "true",
       "[Keychain] Saved credential for anthropic\n"},
      {"replaced", [] { return callbackRead("anthropic"); }, "\"sk-2\"", ""},
      {"failing write", [this] { store_->failWrites = true; return text(Keychain::setCredential("anthropic", "sk-3")); }, "false",
       "[Keychain] Set failed for anthropic" + kFailure + "\n"},
      {"old value kept", [this] { store_->failWrites = false; return text(Keychain::getCredential("anthropic")); }, "\"sk-2\"", ""},
      {"empty text deletes", [] { return text(Keychain::setCredential("anthropic", "")); }, "true", ""},
      {"deleted", [] { return text(Keychain::hasCredential("anthropic")); }, "false", ""},
      {"core-named account written", [] { return text(Keychain::setCredentialCallback("tunnel_token/default", "mine")); }, "true",
       "[Keychain] Saved credential for tunnel_token/default\n"},
      {"core-named account read", [] { return callbackRead("tunnel_token/default"); }, "\"mine\"", ""},
      {"core-named account deleted", [] { return text(Keychain::setCredentialCallback("tunnel_token/default", nullptr)); }, "true", ""},
      {"NUL cuts what the core reads", [] { return text(Keychain::setCredential("nul", std::string_view("ab\0cd", 5))); }, "true",
       "[Keychain] Saved credential for nul\n"},
      {"core reads up to the NUL", [] { return callbackRead("nul"); }, "\"ab\"", ""},
      {"NULL account read", [] { return callbackRead(nullptr); }, "NULL", ""},
      {"NULL account write", [] { return text(Keychain::setCredentialCallback(nullptr, "x")); }, "false", ""},
      {"unreachable read", [this] { store_->unreachable = true; return text(Keychain::getCredential("nul")); }, "none",
       "[Keychain] Get failed for nul" + kFailure + "\n"},
      {"unreachable search", [] { return text(Keychain::hasCredential("nul")); }, "false", ""},
      {"unreachable write", [] { return text(Keychain::setCredential("nul", "x")); }, "false",
       "[Keychain] Set failed for nul" + kFailure + "\n"},
      {"unreachable delete", [] { return text(Keychain::deleteCredential("nul")); }, "false",
       "[Keychain] Delete failed for nul" + kFailure + "\n"},
      {"unreachable callback", [] { return callbackRead("nul"); }, "NULL", "[Keychain] Get failed for nul" + kFailure + "\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ::testing::internal::CaptureStdout();
    const std::string result = step.act();
    // Taken before the checks, because a failing expectation prints to standard output too and
    // would end up in the captured lines.
    const std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, step.result);
    EXPECT_EQ(lines, step.lines);
  }
  store_->unreachable = false;
  // The core's own item under the same schema was never reached; ours sit under the prefix.
  EXPECT_EQ(item("tunnel_token/default"), "\"core-secret\"");
  // All five characters were stored, though the callback returned only "ab": the cut happens when
  // the value is handed over as a C string, not when it is saved.
  EXPECT_EQ(item("key/nul"), text(std::string("ab\0cd", 5)));
  EXPECT_EQ(item("key/anthropic"), "none");
}

// Runs the table once per store and uses the parameter as the test's suffix, so a new value may
// contain only letters, digits and underscores and must be unique. SetUp takes any value other
// than "keyring" as the memory store.
INSTANTIATE_TEST_SUITE_P(Stores, KeychainStore, ::testing::Values("memory", "keyring"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
