// The app bridge's command bodies, as a table of steps on the application's own stores (settings,
// HUD state, a party store stand-in, the credential store in memory). The core is not started, so
// the local engine reports itself unavailable and the provider list is empty.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <functional>

#include "Attic/SettingsStorage.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Qt/BridgeCommands.h"
#include "Widgets/Core/HUDState.h"

namespace {

using namespace kivo::GlueService;
using kivo::credentials::MemoryCredentialStore;

// Records what the navigation commands do to the party store: a blank session id must leave
// reloads at 0, and an id outside s1 and s2 must be refused.
class FakeParty : public BridgePartyStore {
 public:
  void reloadSessions() override { ++reloads; }
  std::vector<QString> sessionIds() const override { return {QStringLiteral("s1"), QStringLiteral("s2")}; }
  void selectSession(const QString& id) override { selected = id; }
  int reloads = 0;
  QString selected;
};

// Turns any outcome into one string that a table can compare. Parse and dispatch failures both get
// the "error: " prefix, while a reply such as {"success":false} is a normal result and does not.
// QJsonObject keeps its keys sorted, so expected replies list them alphabetically, "error" before
// "valid".
std::string run(const char* command, const char* payload) {
  auto object = parseBridgePayload(payload);
  if (!object) return "error: " + object.error().message().toStdString();
  auto reply = dispatchBridgeCommand(QString::fromLatin1(command), *object);
  if (!reply) return "error: " + reply.error().message().toStdString();
  return QJsonDocument(*reply).toJson(QJsonDocument::Compact).toStdString();
}

class BridgeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no step works on stores that were
    // never built.
    ASSERT_TRUE(dir_.isValid());
    // Set before the settings object is built, so that configuration looked up through this
    // variable lands in the temporary directory.
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toLocal8Bit());
    settings_ = std::make_unique<kivo::SettingsStorage>(dir_.filePath("kivo.json"), dir_.filePath("autostart"),
                                                        QStringLiteral("/opt/kivo/kivo"));
    hud_ = std::make_unique<kivo::HUDState>(dir_.filePath("hud.json"));
    store_ = std::make_shared<MemoryCredentialStore>();
    kivo::KeychainService::setStore(store_);
    // The commands receive plain pointers; the fixture keeps ownership and must outlive their use.
    installBridgeCommands({settings_.get(), hud_.get(), &party_});
  }
  // Command bodies and the credential store are registered outside the fixture and would otherwise
  // stay after it, with pointers to destroyed members. Each name is given an empty body; a new
  // command that uses one of these stores needs its name in this list too.
  void TearDown() override {
    for (const char* name : {"keychain.exists", "keychain.set", "keychain.delete", "settings.get", "settings.set",
                             "ambrel.status", "ambrel.start", "ambrel.stop", "navigate.widget", "navigate.party",
                             "navigate.attic", "provider.test", "integration.key.set", "integration.key.delete"})
      setBridgeCommand(QString::fromLatin1(name), {});
    kivo::KeychainService::setStore(nullptr);
  }

  std::string item(const std::string& key) const {
    auto value = store_->get(key);
    return value && *value ? **value : "<none>";
  }
  // Joins the active widget and the open drawers, for example "lifeMap party" or "timeline attic",
  // so one comparison also catches a drawer that should have closed.
  std::string hud() const {
    return hud_->activeWidgetId().toStdString() + (hud_->isPartyExpanded() ? " party" : "") +
           (hud_->isAtticExpanded() ? " attic" : "");
  }

  // The reply must equal want exactly; check is optional and looks at the stores after the command
  // has run.
  struct Step {
    const char* command;
    const char* payload;
    std::string want;
    std::function<void()> check = {};
  };
  // Steps share the fixture's state and build on each other, so their order is part of the test. A
  // mismatch is reported with its command and payload, and the remaining steps still run.
  void runSteps(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      EXPECT_EQ(run(s.command, s.payload), s.want) << s.command << " " << s.payload;
      // Calling an empty std::function throws, hence the test before the call.
      if (s.check) s.check();
    }
  }

  // Declared first and so destroyed last: the directory is still there while the settings and HUD
  // objects that use its files are torn down.
  QTemporaryDir dir_;
  std::unique_ptr<kivo::SettingsStorage> settings_;
  std::unique_ptr<kivo::HUDState> hud_;
  std::shared_ptr<MemoryCredentialStore> store_;
  FakeParty party_;
};

// Keys work in short and prefixed form on the same value, so "theme" set to "Light" is also read
// as "kivo.settings.theme"; defaultFormatId is accepted in its short form and refused with the
// prefix. Enum values are matched by case, as "dark" is refused. Booleans also take "no" and 1,
// which read back as false and true, while "maybe" is an error. Error texts repeat the key as it
// was sent.
TEST_F(BridgeCommands, Settings) {
  runSteps({
      {"settings.set", R"({"key":"theme","value":"Light"})", R"({"success":true})"},
      {"settings.get", R"({"key":"theme"})", R"({"value":"Light"})"},
      {"settings.get", R"({"key":"kivo.settings.theme"})", R"({"value":"Light"})"},
      {"settings.set", R"({"key":"theme","value":"dark"})", "error: Invalid parameter: 'theme' must be a valid AppTheme"},
      {"settings.set", R"({"key":"kivo.settings.accentColor","value":"Red"})",
       "error: Invalid parameter: 'kivo.settings.accentColor' must be a valid AccentColor"},
      {"settings.set", R"({"key":"showInDock","value":"no"})", R"({"success":true})",
       [&] { EXPECT_FALSE(settings_->showInDock()); }},
      {"settings.get", R"({"key":"kivo.settings.showInDock"})", R"({"value":false})"},
      {"settings.set", R"({"key":"kivo.settings.autoUpdate","value":1})", R"({"success":true})"},
      {"settings.get", R"({"key":"autoUpdate"})", R"({"value":true})"},
      {"settings.set", R"({"key":"showInDock","value":"maybe"})", "error: Invalid parameter: 'showInDock' must be a boolean"},
      {"settings.set", R"({"key":"voiceInputDeviceID","value":3})",
       "error: Invalid parameter: 'voiceInputDeviceID' must be a string"},
      {"settings.set", R"({"key":"defaultFormatId","value":"council"})", R"({"success":true})"},
      {"settings.get", R"({"key":"defaultFormatId"})", R"({"value":"council"})"},
      {"settings.get", R"({"key":"kivo.settings.defaultFormatId"})",
       "error: Unsupported settings key: kivo.settings.defaultFormatId"},
      {"settings.set", R"({"key":"showInDock"})", "error: Missing required parameter: value"},
      {"settings.set", R"({"key":"nope","value":1})", "error: Unsupported settings key: nope"},
      {"settings.get", R"({})", "error: Missing required parameter: key"},
  });
}

// Each step starts from the HUD state the last one left. Widget names are matched by case, so
// "lifemap" fails where "lifeMap" works. Opening one drawer closes the other: the attic is open
// before the "ghost" step, and afterwards the party drawer alone is open, although that command
// ended in an error.
TEST_F(BridgeCommands, Navigation) {
  runSteps({
      {"navigate.attic", "{}", R"({"navigated":true})", [&] { EXPECT_EQ(hud(), "timeline attic"); }},
      {"navigate.widget", R"({"widget":"lifemap"})",
       "error: Invalid parameter: 'widget' must be one of: timeline, roster, actions, command, lifeMap"},
      // A widget in a corner is swapped into the centre; the drawers close.
      {"navigate.widget", R"({"widget":"lifeMap"})", R"({"navigated":true,"widget":"lifeMap"})", [&] {
         EXPECT_EQ(hud(), "lifeMap");
         EXPECT_EQ(hud_->cornerAssignments().at(kivo::WidgetSlot::bottomRight), "timeline");
       }},
      {"navigate.party", R"({"session_id":" \n "})", R"({"navigated":true})", [&] {
         // The id is trimmed first, so " \n " counts as no session: the drawer opens and the party
         // store is not touched.
         EXPECT_EQ(hud(), "lifeMap party");
         EXPECT_EQ(party_.reloads, 0);
       }},
      {"navigate.widget", R"({"widget":"lifeMap"})", R"({"navigated":true,"widget":"lifeMap"})",
       [&] { EXPECT_EQ(hud(), "lifeMap"); }},
      {"navigate.party", R"({"session_id":" s2 "})", R"({"navigated":true})", [&] {
         // " s2 " is trimmed to "s2", and the sessions are reloaded once for the lookup.
         EXPECT_EQ(party_.reloads, 1);
         EXPECT_EQ(party_.selected, "s2");
       }},
      {"navigate.attic", "{}", R"({"navigated":true})"},
      // The drawer opens before the session is looked up, and stays open.
      {"navigate.party", R"({"session_id":"ghost"})", "error: Invalid parameter: Unknown session_id 'ghost'",
       [&] { EXPECT_EQ(hud(), "lifeMap party"); }},
  });
  // Every change was saved.
  kivo::HUDState reloaded(dir_.filePath("hud.json"));
  // Read from the same file while hud_ is still alive, so the state had reached the disk without
  // waiting for its destructor.
  EXPECT_EQ(reloaded.activeWidgetId(), "lifeMap");
}

// Provider accounts are stored under "key/", so "anthropic" becomes "key/anthropic". A provider
// called "tunnel_token/default" therefore cannot read, overwrite or delete the core's item of that
// name. Setting an empty key removes the account, and deleting an account that does not exist
// still succeeds.
TEST_F(BridgeCommands, KeychainAccountsStayApartFromTheCoresItems) {
  ASSERT_TRUE(store_->set("tunnel_token/default", "core-secret"));
  runSteps({
      {"keychain.exists", R"({"provider":"anthropic"})", R"({"exists":false})"},
      {"keychain.set", R"({"provider":"anthropic","key":"sk-1"})", R"({"success":true})",
       [&] { EXPECT_EQ(item("key/anthropic"), "sk-1"); }},
      {"keychain.exists", R"({"provider":"anthropic"})", R"({"exists":true})"},
      {"keychain.exists", R"({"provider":"tunnel_token/default"})", R"({"exists":false})"},
      {"keychain.set", R"({"provider":"tunnel_token/default","key":"mine"})", R"({"success":true})",
       [&] { EXPECT_EQ(item("tunnel_token/default"), "core-secret"); }},
      {"keychain.delete", R"({"provider":"tunnel_token/default"})", R"({"success":true})",
       [&] { EXPECT_EQ(item("tunnel_token/default"), "core-secret"); }},
      {"keychain.set", R"({"provider":"anthropic","key":""})", R"({"success":true})",
       [&] { EXPECT_EQ(item("key/anthropic"), "<none>"); }},
      {"keychain.delete", R"({"provider":"never"})", R"({"success":true})"},
      {"keychain.set", R"({"provider":"anthropic"})", "error: Missing required parameter: key"},
      {"keychain.exists", R"({"provider":7})", "error: Invalid parameter: 'provider' must be a string"},
  });
  // An unavailable store gives normal replies, not errors: exists says false and set says success
  // false.
  store_->set_unavailable("locked");
  EXPECT_EQ(run("keychain.exists", R"({"provider":"anthropic"})"), R"({"exists":false})");
  EXPECT_EQ(run("keychain.set", R"({"provider":"anthropic","key":"x"})"), R"({"success":false})");
}

// A slug's secrets share one item, "key/mcp-" plus the slug, holding a JSON object from key name
// to secret. Setting "token" and then "secret" for gh merges them into one object, with " abc\n"
// trimmed to "abc".
TEST_F(BridgeCommands, IntegrationSecrets) {
  ASSERT_TRUE(store_->set("key/mcp-odd", "not json"));
  // One value that is not a string makes the whole stored object unusable: setting "b" leaves
  // {"b":"y"}, and "a" goes along with "n". Text that is not JSON is replaced in the same way.
  ASSERT_TRUE(store_->set("key/mcp-mixed", R"({"a":"x","n":1})"));
  runSteps({
      {"integration.key.set", R"({"slug":"gh","key_name":"token","key":" abc\n"})", R"({"success":true})"},
      {"integration.key.set", R"({"slug":"gh","key_name":"secret","key":"def"})", R"({"success":true})",
       [&] { EXPECT_EQ(item("key/mcp-gh"), R"({"secret":"def","token":"abc"})"); }},
      {"integration.key.set", R"({"slug":"odd","key_name":"token","key":"t"})", R"({"success":true})",
       [&] { EXPECT_EQ(item("key/mcp-odd"), R"({"token":"t"})"); }},
      {"integration.key.set", R"({"slug":"mixed","key_name":"b","key":"y"})", R"({"success":true})",
       [&] { EXPECT_EQ(item("key/mcp-mixed"), R"({"b":"y"})"); }},
      {"integration.key.set", R"({"slug":"gh","key_name":"token","key":" \t"})",
       "error: Invalid parameter: 'key' must be non-empty"},
      {"integration.key.set", R"({"key_name":"token","key":"x"})", "error: Missing required parameter: slug"},
  });
  // A keyring that cannot be read is not overwritten.
  store_->set_unavailable("locked");
  // Adding a key needs the old object first. Were a failed read taken for an empty item, the write
  // would lose "secret" and "token".
  EXPECT_EQ(run("integration.key.set", R"({"slug":"gh","key_name":"other","key":"z"})"), R"({"success":false})");
  store_->set_unavailable(std::nullopt);
  EXPECT_EQ(item("key/mcp-gh"), R"({"secret":"def","token":"abc"})");
  // Deletion takes no key name: it removes the slug's item with both secrets.
  EXPECT_EQ(run("integration.key.delete", R"({"slug":"gh"})"), R"({"success":true})");
  EXPECT_EQ(item("key/mcp-gh"), "<none>");
}

TEST_F(BridgeCommands, EngineAndProviderWithoutACore) {
  // With a credential in place, "anthropic" gets past the credential check and stops at the
  // missing API format, while "nokey" stops at the credential. That shows the order of the two
  // checks.
  ASSERT_TRUE(kivo::KeychainService::setCredential("anthropic", "sk"));
  runSteps({
      {"ambrel.status", "{}", R"({"available":false})"},
      {"ambrel.start", "{}", R"({"success":false})"},
      {"provider.test", R"({"provider":"nokey"})", R"({"error":"No credential configured for provider 'nokey'","valid":false})"},
      {"provider.test", R"({"provider":"anthropic"})",
       R"({"error":"No API format configured for provider 'anthropic'","valid":false})"},
      {"provider.test", R"({})", "error: Missing required parameter: provider"},
  });
}

TEST_F(BridgeCommands, CommandsWithoutTheirStoreHaveNoBody) {
  // SetUp has already installed the bodies, so this second call must take them away again. The
  // keychain commands remain because they reach their store through KeychainService, not through a
  // pointer passed here.
  installBridgeCommands({});
  EXPECT_EQ(run("settings.get", R"({"key":"theme"})"), "error: Unknown command: settings.get");
  EXPECT_EQ(run("navigate.attic", "{}"), "error: Unknown command: navigate.attic");
  EXPECT_EQ(run("keychain.exists", R"({"provider":"p"})"), R"({"exists":false})");
}

}  // namespace
