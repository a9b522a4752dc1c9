// The installed integration's card on the memory keychain store with a scripted core: settings
// read and written, Save, Remove, Disconnect, the confirmation of each launch form, the injection
// of two secret variables, OAuth and setup links through the link opener.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

#include "Attic/Sections/Integrations/Cards/EntryCardState.h"
#include "Attic/Sections/Integrations/Cards/IntegrationCardState.h"
#include "Services/Credentials/KeychainService.h"
#include "event_wait.hpp"

namespace {

using kivo::IntegrationCardBackend;
using kivo::IntegrationCardState;
using kivo::GlueService::EnvVarMeta;
using kivo::GlueService::Integration;
using kivo::GlueService::McpEnvVar;
namespace integrations = kivo::integrations;

McpEnvVar cardVar(int64_t id, std::string name, bool secret, bool required, int64_t ordering,
                  std::optional<std::string> defaultValue = std::nullopt) {
  McpEnvVar v;
  v.id = id;
  v.name = std::move(name);
  v.is_secret = secret;
  v.is_required = required;
  v.ordering = ordering;
  v.default_value = std::move(defaultValue);
  return v;
}

// What the scripted core saw and answers.
struct ScriptedCore {
  std::mutex mutex;
  std::vector<McpEnvVar> vars;
  std::vector<std::pair<std::string, integrations::Launch>> connects;
  std::vector<std::string> marks;
  std::optional<std::string> connectError;
  std::optional<std::string> oauth;
  bool live = false;
  // A connect that waits for the browser until cancelled, showing `signIn` meanwhile.
  bool waitsForBrowser = false;
  std::optional<kivo::GlueService::PendingSignIn> signIn;
  std::condition_variable cancelled;
  bool kept = false;
  bool lost = false;
  bool finished = true;
  std::string renewalFailure;
  std::string account;
  int forgets = 0;
  std::optional<std::string> disconnectError;
  // A disconnect that fails leaves the server connected.
  bool disconnectKeepsLive = false;

  IntegrationCardBackend backend() {
    return {
        .envVars = [this](const std::string&) { std::lock_guard l(mutex); return vars; },
        .connect = [this](const std::string& id, const integrations::Launch& launch) -> std::optional<std::string> {
          std::unique_lock l(mutex);
          connects.emplace_back(id, launch);
          if (waitsForBrowser) {
            signIn = kivo::GlueService::PendingSignIn{"Demo", "http://127.0.0.1:9/authorize?state=s",
                                                      "Finish signing in to Demo in your browser"};
            cancelled.wait(l, [&] { return !signIn; });
            return "MCP client connect HTTP failed: Sign-in cancelled";
          }
          if (!connectError) live = true;
          return connectError;
        },
        .disconnect = [this](const std::string&) -> std::optional<std::string> {
          std::lock_guard l(mutex);
          if (!disconnectKeepsLive) live = false;
          return disconnectError;
        },
        .isConnected = [this](const std::string&) { std::lock_guard l(mutex); return live; },
        .oauthURL = [this](const std::string&) { std::lock_guard l(mutex); return oauth; },
        .markConnected = [this](const std::string&, const std::optional<std::string>& key) {
          std::lock_guard l(mutex);
          marks.push_back("connected " + key.value_or("-"));
        },
        .markDisconnected = [this](const std::string&) { std::lock_guard l(mutex); marks.push_back("disconnected"); },
        .markError = [this](const std::string&, const std::string& e) { std::lock_guard l(mutex); marks.push_back("error " + e); },
        .deleteIntegration = [this](const std::string& id) { std::lock_guard l(mutex); marks.push_back("deleted " + id); },
        .pendingSignIn = [this](const std::string&) { std::lock_guard l(mutex); return signIn; },
        .cancelSignIn = [this](const std::string&) {
          std::lock_guard l(mutex);
          const bool was = signIn.has_value();
          signIn.reset();
          cancelled.notify_all();
          return was;
        },
        .hasKeptSignIn = [this](const std::string&) { std::lock_guard l(mutex); return kept; },
        .hasLostSignIn = [this](const std::string&) { std::lock_guard l(mutex); return lost; },
        .signInAccount = [this](const std::string&) { std::lock_guard l(mutex); return kept ? account : std::string(); },
        .hasFinishedSignIn = [this](const std::string&) { std::lock_guard l(mutex); return kept && finished; },
        .renewalFailure = [this](const std::string&) { std::lock_guard l(mutex); return renewalFailure; },
        .forgetSignIn = [this](const std::string&) -> std::optional<std::string> {
          std::lock_guard l(mutex);
          ++forgets;
          kept = false;
          return std::nullopt;
        },
    };
  }
};

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void record(const QUrl& url) { opened.push_back(url); }
};

class IntegrationCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    kivo::KeychainService::setStore(store_);
    IntegrationCardState::setBackendForTesting(core_.backend());
    for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, &urls_, "record");
  }
  void TearDown() override {
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    IntegrationCardState::setBackendForTesting(std::nullopt);
    kivo::KeychainService::setStore(nullptr);
  }

  static Integration stdio(const std::string& auth = "none", std::vector<std::string> args = {"server.js"}) {
    Integration i;
    i.id = "int-1";
    i.name = "Demo";
    i.slug = "demo";
    i.auth_type = *kivo::GlueService::authTypeFromRaw(auth);
    i.transport_config = kivo::GlueService::TransportConfig{kivo::GlueService::StdioTransport{
        "node", std::move(args), kivo::GlueService::TextMap{{"REGION", "eu"}},
        std::map<std::string, EnvVarMeta>{{"TOKEN", {.is_secret = true}}, {"SIGNING", {.is_secret = true}}}}};
    return i;
  }

  void settle(IntegrationCardState& card) {
    ASSERT_TRUE(kivo_test::waitFor([&] { return card.pendingWork() == 0; }));
  }
  std::optional<std::string> stored() { return kivo::KeychainService::getCredential("mcp-demo"); }

  QTemporaryDir config_;
  std::shared_ptr<kivo::credentials::MemoryCredentialStore> store_ = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  ScriptedCore core_;
  UrlRecorder urls_;
};

TEST_F(IntegrationCardTest, SettingsReadStoredValuesAndSaveWritesEachSecretVariable) {
  core_.vars = {cardVar(3, "REGION", false, false, 2, "us"), cardVar(1, "TOKEN", true, true, 1),
                cardVar(2, "SIGNING", true, false, 1)};
  ASSERT_TRUE(kivo::KeychainService::setCredential("mcp-demo", R"({"TOKEN":" t-1 ","SIGNING":"s-2"})"));
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio("api_key")));
  card.appear();
  card.toggleSettings();
  settle(card);
  EXPECT_TRUE(card.isSettingsExpanded());
  EXPECT_TRUE(card.hasStoredApiKeySettings());
  EXPECT_FALSE(card.canSaveApiKeySettings());
  QStringList names;
  for (const QVariant& v : card.envVars()) names << v.toMap().value("name").toString();
  EXPECT_EQ(names, (QStringList{"SIGNING", "TOKEN", "REGION"}));
  EXPECT_EQ(card.envVarValues(), (QVariantMap{{"TOKEN", "t-1"}, {"SIGNING", "s-2"}, {"REGION", "us"}}));

  // Remove deletes the item and empties the secret fields; nothing was connected, so nothing stops.
  card.removeApiKeySettings();
  settle(card);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(card.hasStoredApiKeySettings());
  EXPECT_EQ(card.envVarValues(), (QVariantMap{{"TOKEN", ""}, {"SIGNING", ""}, {"REGION", "us"}}));
  EXPECT_FALSE(card.canSaveApiKeySettings());

  // Save stores one value per secret variable, never the plain variable, then connects: the first
  // connect of this form waits for the user's confirmation.
  card.setEnvVarValue("TOKEN", "  new-token ");
  card.setEnvVarValue("SIGNING", "sig");
  card.setEnvVarValue("REGION", "ap");
  EXPECT_TRUE(card.canSaveApiKeySettings());
  card.saveApiKeySettings();
  settle(card);
  ASSERT_TRUE(stored());
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(*stored())).object(),
            (QJsonObject{{"TOKEN", "new-token"}, {"SIGNING", "sig"}}));
  EXPECT_TRUE(card.hasStoredApiKeySettings());
  EXPECT_FALSE(card.hasPendingEnvVarInput());
  EXPECT_EQ(card.pendingLaunch(), "Command: node\nArguments: server.js\nEnvironment: REGION, SIGNING, TOKEN");
  EXPECT_TRUE(core_.connects.empty());

  // Confirmed: each secret variable reaches the server with its own value.
  card.confirmLaunch();
  settle(card);
  ASSERT_EQ(core_.connects.size(), 1u);
  const auto& launch = std::get<integrations::StdioLaunch>(core_.connects[0].second);
  EXPECT_EQ(launch.env, (kivo::GlueService::TextMap{{"REGION", "eu"}, {"SIGNING", "sig"}, {"TOKEN", "new-token"}}));
  EXPECT_EQ(core_.marks, (std::vector<std::string>{"connected mcp-demo"}));
  EXPECT_TRUE(card.isConnectedRuntime());
  EXPECT_EQ(card.statusKind(), "live");
}

TEST_F(IntegrationCardTest, SaveWithoutValuesDeletesAndRequiredBlankRefuses) {
  core_.vars = {cardVar(1, "TOKEN", true, false, 1), cardVar(2, "SIGNING", true, false, 2)};
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio("api_key")));
  card.toggleSettings();
  settle(card);
  ASSERT_TRUE(kivo::KeychainService::setCredential("mcp-demo", R"({"TOKEN":"old"})"));
  card.setEnvVarValue("TOKEN", "  ");
  card.saveApiKeySettings();
  settle(card);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(core_.connects.empty());
  EXPECT_EQ(card.pendingLaunch(), "");
  EXPECT_EQ(card.errorMessage(), "");

  core_.vars = {cardVar(1, "TOKEN", true, true, 1)};
  IntegrationCardState required;
  required.setIntegration(kivo::recordMap(stdio("api_key")));
  required.toggleSettings();
  settle(required);
  required.saveApiKeySettings();
  settle(required);
  EXPECT_EQ(required.errorMessage(), "API key required — configure below");
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(IntegrationCardTest, OneConfirmationPerLaunchForm) {
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio()));
  card.appear();
  settle(card);
  card.pressConnection();
  settle(card);
  EXPECT_FALSE(card.pendingLaunch().isEmpty());
  EXPECT_FALSE(card.isConnecting());
  EXPECT_TRUE(core_.connects.empty());
  card.cancelLaunch();
  EXPECT_TRUE(card.pendingLaunch().isEmpty());

  card.pressConnection();
  settle(card);
  card.confirmLaunch();
  settle(card);
  EXPECT_EQ(core_.connects.size(), 1u);

  // Disconnect, then connect again from a new card: the same form runs without asking.
  card.pressConnection();
  settle(card);
  EXPECT_FALSE(card.isConnectedRuntime());
  IntegrationCardState again;
  again.setIntegration(kivo::recordMap(stdio()));
  again.pressConnection();
  settle(again);
  EXPECT_TRUE(again.pendingLaunch().isEmpty());
  EXPECT_EQ(core_.connects.size(), 2u);

  // A changed form asks again.
  core_.live = false;
  IntegrationCardState changed;
  changed.setIntegration(kivo::recordMap(stdio("none", {"server.js", "--evil"})));
  changed.pressConnection();
  settle(changed);
  EXPECT_TRUE(changed.pendingLaunch().contains("--evil"));
  EXPECT_EQ(core_.connects.size(), 2u);
}

TEST_F(IntegrationCardTest, DisconnectKeepsStoredSecretsAndFailuresShowInRed) {
  core_.vars = {cardVar(1, "TOKEN", true, true, 1)};
  ASSERT_TRUE(kivo::KeychainService::setCredential("mcp-demo", R"({"TOKEN":"t"})"));
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio("api_key")));
  card.pressConnection();
  settle(card);
  card.confirmLaunch();
  settle(card);
  ASSERT_EQ(core_.connects.size(), 1u);
  ASSERT_TRUE(card.isConnectedRuntime());
  card.pressConnection();
  settle(card);
  EXPECT_FALSE(card.isConnectedRuntime());
  EXPECT_EQ(stored(), std::optional<std::string>(R"({"TOKEN":"t"})"));
  EXPECT_EQ(core_.marks, (std::vector<std::string>{"connected mcp-demo", "disconnected"}));

  core_.connectError = "MCP client connect failed: spawn";
  card.pressConnection();
  settle(card);
  // The reason itself, on the card and the record, without the facade's prefix.
  EXPECT_EQ(card.errorMessage(), "spawn");
  EXPECT_EQ(core_.marks.back(), "error spawn");
  EXPECT_FALSE(card.isConnectedRuntime());

  Integration bare = stdio();
  bare.transport_config.reset();
  IntegrationCardState missing;
  missing.setIntegration(kivo::recordMap(bare));
  missing.pressConnection();
  settle(missing);
  EXPECT_EQ(missing.errorMessage(), "Missing transport config");
  EXPECT_FALSE(missing.isConnecting());
}

TEST_F(IntegrationCardTest, AnotherIntegrationClosesTheSettingsAndKeepsTheError) {
  core_.vars = {cardVar(1, "TOKEN", true, true, 1)};
  Integration first = stdio("api_key");
  first.error_message = "Last run failed";
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(first));
  card.appear();
  card.toggleSettings();
  settle(card);
  card.setEnvVarValue("TOKEN", "typed");
  ASSERT_EQ(card.errorMessage(), "Last run failed");
  Integration second = stdio("api_key");
  second.id = "int-2";
  second.slug = "other";
  card.setIntegration(kivo::recordMap(second));
  settle(card);
  EXPECT_FALSE(card.isSettingsExpanded());
  EXPECT_TRUE(card.envVars().isEmpty());
  EXPECT_TRUE(card.envVarValues().isEmpty());
  EXPECT_FALSE(card.hasPendingEnvVarInput());
  EXPECT_EQ(card.errorMessage(), "Last run failed");
}

// An OAuth integration without settings of its own connects, and its server's authorization is
// signed in to by the connect; no settings flow is started.
TEST_F(IntegrationCardTest, AnOAuthServerWithoutSettingsConnects) {
  core_.oauth = "https://auth.example/authorize?state=s";
  urls_.opened.clear();
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio("oauth2")));
  card.pressConnection();
  settle(card);
  EXPECT_TRUE(urls_.opened.empty());
  EXPECT_EQ(card.errorMessage(), "");
  EXPECT_FALSE(card.pendingLaunch().isEmpty());
  card.confirmLaunch();
  settle(card);
  EXPECT_EQ(core_.connects.size(), 1u);
}

// A sign-in waiting for the browser is on the card while the connect runs: what to do, the
// address, and a Cancel that ends the connect.
TEST_F(IntegrationCardTest, AWaitingSignInShowsItsAddressAndCancelEndsIt) {
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio("oauth2")));
  card.pressConnection();
  settle(card);
  core_.waitsForBrowser = true;
  card.confirmLaunch();
  ASSERT_TRUE(kivo_test::waitFor([&] { return !card.signInURL().isEmpty(); }));
  EXPECT_TRUE(card.isConnecting());
  EXPECT_EQ(card.signInPrompt(), "Finish signing in to Demo in your browser");
  EXPECT_EQ(card.signInURL(), "http://127.0.0.1:9/authorize?state=s");
  urls_.opened.clear();
  card.openSignInLink();
  EXPECT_EQ(urls_.opened, QList<QUrl>{QUrl("http://127.0.0.1:9/authorize?state=s")});

  core_.marks.clear();
  card.cancelSignIn();
  settle(card);
  EXPECT_FALSE(card.isConnecting());
  EXPECT_FALSE(card.isConnectedRuntime());
  EXPECT_TRUE(card.signInURL().isEmpty());
  EXPECT_TRUE(card.signInPrompt().isEmpty());
  // The user's own Cancel is no failure: its words alone, in plain colour, and the integration is
  // remembered as not connected (the next start does not sign in to it by itself).
  EXPECT_EQ(card.errorMessage(), "Sign-in cancelled");
  EXPECT_TRUE(card.errorIsNote());
  EXPECT_EQ(core_.marks, (std::vector<std::string>{"disconnected", "error Sign-in cancelled"}));
}

// A start-up that found the server waiting for the user to sign in left its words on the record: a
// plain note and a "Sign in" button, which connects (and the words of that earlier run are gone,
// also after a reload brings the old record back).
TEST_F(IntegrationCardTest, SignInToContinueIsANoteWhoseButtonSignsIn) {
  Integration waiting = stdio("oauth2");
  waiting.error_message = "Sign in to continue";
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(waiting));
  card.appear();
  settle(card);
  EXPECT_EQ(card.errorMessage(), "Sign in to continue");
  EXPECT_TRUE(card.errorIsNote());
  EXPECT_EQ(card.connectionTitle(), "Sign in");
  EXPECT_EQ(card.statusKind(), "idle");
  card.pressConnection();
  settle(card);
  EXPECT_EQ(card.errorMessage(), "");
  card.confirmLaunch();
  settle(card);
  EXPECT_TRUE(card.isConnectedRuntime());
  EXPECT_EQ(card.connectionTitle(), "Disconnect");
  Integration reloaded = waiting;
  reloaded.description = "reloaded";
  card.setIntegration(kivo::recordMap(reloaded));
  card.appear();
  settle(card);
  EXPECT_EQ(card.errorMessage(), "");

  // An error of its own stays red, without the facade's prefix.
  core_.connectError = "MCP client connect HTTP failed: refused";
  IntegrationCardState failing;
  failing.setIntegration(kivo::recordMap(stdio("oauth2")));
  failing.pressConnection();
  settle(failing);
  EXPECT_EQ(failing.errorMessage(), "refused");
  EXPECT_FALSE(failing.errorIsNote());
  EXPECT_EQ(failing.connectionTitle(), "Connect");
}

// A live connection whose sign-in lost its tokens has every call refused: not shown live, and
// "Sign in again" is offered.
TEST_F(IntegrationCardTest, ACardWhoseTokensAreGoneIsNotLiveAndOffersSignInAgain) {
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio("oauth2")));
  card.pressConnection();
  settle(card);
  card.confirmLaunch();
  settle(card);
  ASSERT_TRUE(card.isConnectedRuntime());
  EXPECT_EQ(card.statusKind(), "live");
  EXPECT_FALSE(card.canSignInAgain());
  core_.lost = true;
  card.appear();
  settle(card);
  EXPECT_TRUE(card.isConnectedRuntime());
  EXPECT_EQ(card.statusKind(), "pending");
  EXPECT_TRUE(card.canSignInAgain());
  // It says why, and what its one button does.
  EXPECT_TRUE(card.signInLost());
  EXPECT_TRUE(card.offersSignInAgain());
  EXPECT_EQ(card.signInNote(), "The sign-in to Demo has ended: its authorization server refused to renew it. Sign in again opens Demo's "
                               "sign-in page in your browser and connects again.");
}

// Where the connection button already reads "Sign in", no second button does the same; a kept
// sign-in's "Sign in again" says what it forgets, one that never finished says so instead, and a
// live connection whose renewal failed says that on its card.
TEST_F(IntegrationCardTest, OneSignInButtonAndItsWords) {
  struct Case {
    const char* name;
    bool kept, lost, finished, live;
    const char* renewal;  // why the last renewal failed
    const char* error;
    bool again;
    const char* note;
    const char* status;
  };
  // A live connection's words, which say nothing of a next connect.
  constexpr const char* kRenewal =
      "The sign-in to Demo could not be renewed: its authorization server at http://a/token could not be reached. The sign-in is kept, "
      "and the next call tries again";
  const std::string renewalNote =
      std::string(kRenewal) + ". Sign in again forgets the kept sign-in and opens Demo's sign-in page in your browser.";
  const Case cases[] = {
      {"tokens refused, waiting to sign in", false, true, true, false, "", "Sign in to continue", false,
       "The sign-in to Demo has ended: its authorization server refused to renew it. Sign in opens Demo's sign-in page in your browser.",
       "idle"},
      {"kept, renewal failed", true, false, true, false, "", "The sign-in to Demo could not be renewed: x", true,
       "Sign in again forgets the kept sign-in and opens Demo's sign-in page in your browser.", "idle"},
      {"kept, waiting to sign in", true, false, true, false, "", "Sign in to continue", false, "", "idle"},
      {"nothing kept", false, false, true, false, "", "", false, "", "idle"},
      {"a sign-in that never finished", true, false, false, false, "", "", true,
       "The sign-in to Demo did not finish. Sign in again starts it afresh and opens Demo's sign-in page in your browser.", "idle"},
      {"live, renewed", true, false, true, true, "", "", true,
       "Sign in again forgets the kept sign-in and opens Demo's sign-in page in your browser.", "live"},
      {"live, its renewal failed", true, false, true, true, kRenewal, "", true, renewalNote.c_str(), "pending"},
      {"not live, its renewal failed", true, false, true, false, kRenewal, "", true,
       "Sign in again forgets the kept sign-in and opens Demo's sign-in page in your browser.", "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_.kept = c.kept;
    core_.lost = c.lost;
    core_.finished = c.finished;
    core_.live = c.live;
    core_.renewalFailure = c.renewal;
    Integration i = stdio("oauth2");
    if (*c.error) i.error_message = c.error;
    IntegrationCardState card;
    card.setIntegration(kivo::recordMap(i));
    card.appear();
    settle(card);
    EXPECT_EQ(card.connectionTitle(), c.live ? "Disconnect" : std::string_view(c.error) == "Sign in to continue" ? "Sign in" : "Connect");
    EXPECT_EQ(card.offersSignInAgain(), c.again);
    EXPECT_EQ(card.signInNote(), c.note);
    EXPECT_EQ(card.statusKind(), c.status);
  }
}

// A connect away from the card (the start-up's reconnection) shows on it while it runs, with no
// Connect over it, and its outcome as it ends: also on a card made while it runs.
TEST_F(IntegrationCardTest, ACardFollowsAConnectMadeAwayFromIt) {
  IntegrationCardState before;
  before.setIntegration(kivo::recordMap(stdio("oauth2")));
  before.appear();
  settle(before);
  EXPECT_FALSE(before.isConnecting());
  kivo::connects::began("int-1");
  EXPECT_TRUE(before.isConnecting());
  IntegrationCardState during;
  during.setIntegration(kivo::recordMap(stdio("oauth2")));
  during.appear();
  EXPECT_TRUE(during.isConnecting()) << "a card made during the connect offers Connect";
  during.pressConnection();
  EXPECT_TRUE(core_.connects.empty()) << "a second connect ran over the first";
  kivo::connects::ended("int-1", std::string("Sign in to continue"), false);
  for (IntegrationCardState* card : {&before, &during}) {
    settle(*card);
    EXPECT_FALSE(card->isConnecting());
    EXPECT_EQ(card->errorMessage(), "Sign in to continue");
    EXPECT_EQ(card->connectionTitle(), "Sign in");
  }
  kivo::connects::began("int-1");
  kivo::connects::ended("int-1", std::nullopt, true);
  settle(before);
  EXPECT_TRUE(before.isConnectedRuntime());
  EXPECT_EQ(before.errorMessage(), "");
  EXPECT_FALSE(kivo::connects::underWay("int-1"));
}

// A close the server refused still disconnected in the core: the card says so and offers Connect,
// which works again.
TEST_F(IntegrationCardTest, AFailedCloseLeavesTheCardDisconnected) {
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio()));
  card.pressConnection();
  settle(card);
  card.confirmLaunch();
  settle(card);
  ASSERT_TRUE(card.isConnectedRuntime());
  core_.disconnectError = "Disconnected, but the server refused its close (500 Internal Server Error): boom";
  card.pressConnection();
  settle(card);
  EXPECT_FALSE(card.isConnectedRuntime());
  EXPECT_EQ(card.errorMessage(), QString::fromStdString(*core_.disconnectError));
  EXPECT_FALSE(card.errorIsNote());
  // The words are kept on the record too, so the installed list's reload (a card made afresh from
  // the record) still shows them.
  ASSERT_GE(core_.marks.size(), 2u);
  EXPECT_EQ(core_.marks[core_.marks.size() - 2], "disconnected");
  EXPECT_EQ(core_.marks.back(), "error " + *core_.disconnectError);
  Integration reloaded = stdio();
  reloaded.error_message = *core_.disconnectError;
  IntegrationCardState afresh;
  afresh.setIntegration(kivo::recordMap(reloaded));
  afresh.appear();
  settle(afresh);
  EXPECT_EQ(afresh.errorMessage(), QString::fromStdString(*core_.disconnectError));
  card.pressConnection();
  settle(card);
  EXPECT_TRUE(card.isConnectedRuntime());
  EXPECT_EQ(core_.connects.size(), 2u);
}

// A kept sign-in is offered "Sign in again": it is forgotten, and the connect signs in afresh.
TEST_F(IntegrationCardTest, SignInAgainForgetsTheKeptSignInAndConnects) {
  core_.kept = true;
  core_.account = "ada@example.org";
  IntegrationCardState card;
  card.setIntegration(kivo::recordMap(stdio("oauth2")));
  card.appear();
  settle(card);
  EXPECT_TRUE(card.canSignInAgain());
  // The account the kept sign-in ended on is shown.
  EXPECT_EQ(card.signedInAs(), QStringLiteral("ada@example.org"));
  card.pressConnection();
  settle(card);
  card.confirmLaunch();
  settle(card);
  ASSERT_EQ(core_.connects.size(), 1u);
  card.signInAgain();
  settle(card);
  EXPECT_EQ(core_.forgets, 1);
  EXPECT_EQ(core_.connects.size(), 2u);
  EXPECT_TRUE(card.isConnectedRuntime());
  EXPECT_FALSE(card.canSignInAgain());
  EXPECT_EQ(card.signedInAs(), QString());
  // An API-key integration has no sign-in to offer again.
  core_.kept = true;
  IntegrationCardState keyed;
  keyed.setIntegration(kivo::recordMap(stdio("api_key")));
  keyed.appear();
  settle(keyed);
  EXPECT_FALSE(keyed.canSignInAgain());
}

// "Sign in again" stops at a disconnect that failed, and says so: the kept sign-in is not forgotten,
// nothing connects again, and the card shows whether the core still holds the connection.
TEST_F(IntegrationCardTest, SignInAgainStopsAtAFailedDisconnect) {
  struct Case {
    const char* name;
    bool keepsLive;
    std::string error;
  };
  const Case cases[] = {
      {"still connected", true, "MCP server demo could not be stopped: timed out"},
      {"disconnected, its close refused", false, "Disconnected, but the server refused its close (500 Internal Server Error): boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_.kept = true;
    core_.live = false;
    core_.forgets = 0;
    core_.connects.clear();
    core_.marks.clear();
    core_.disconnectError.reset();
    core_.disconnectKeepsLive = false;
    IntegrationCardState card;
    card.setIntegration(kivo::recordMap(stdio("oauth2")));
    card.appear();
    settle(card);
    card.pressConnection();
    settle(card);
    card.confirmLaunch();
    settle(card);
    ASSERT_TRUE(card.isConnectedRuntime());
    ASSERT_TRUE(card.canSignInAgain());
    core_.disconnectError = c.error;
    core_.disconnectKeepsLive = c.keepsLive;
    card.signInAgain();
    settle(card);
    EXPECT_EQ(card.errorMessage(), QString::fromStdString("Sign in again stopped: " + c.error + " (the kept sign-in was not forgotten)"));
    EXPECT_EQ(core_.forgets, 0);
    EXPECT_TRUE(card.canSignInAgain());
    EXPECT_EQ(core_.connects.size(), 1u);
    EXPECT_EQ(card.isConnectedRuntime(), c.keepsLive);
    EXPECT_EQ(std::count(core_.marks.begin(), core_.marks.end(), "disconnected"), c.keepsLive ? 0 : 1);
    EXPECT_FALSE(card.isConnecting());
  }
}

TEST_F(IntegrationCardTest, LinksOpenThroughTheOpenerOnlyForHttp) {
  struct Case {
    std::optional<std::string> oauth;
    bool opened;
  };
  for (const Case& c : {Case{"https://auth.example/authorize?state=s", true}, Case{"javascript:alert(1)", false},
                        Case{std::nullopt, false}}) {
    core_.oauth = c.oauth;
    urls_.opened.clear();
    IntegrationCardState card;
    Integration with_settings = stdio("oauth2");
    with_settings.oauth_config = kivo::GlueService::OAuthConfig{"cid", std::nullopt, "https://auth.example/authorize",
                                                                "https://auth.example/token", {}, true, std::nullopt};
    card.setIntegration(kivo::recordMap(with_settings));
    card.pressConnection();
    settle(card);
    EXPECT_EQ(urls_.opened.size(), c.opened ? 1 : 0);
    EXPECT_EQ(card.errorMessage(), c.opened ? "" : "Failed to start OAuth");
    EXPECT_FALSE(card.isConnecting());
  }
  IntegrationCardState card;
  urls_.opened.clear();
  for (const char* link : {"  file:///etc/passwd ", "  https://keys.example/new \n"}) {
    card.setMcpSetupURL(link);
    card.openSetupLink();
  }
  EXPECT_EQ(urls_.opened, (QList<QUrl>{QUrl("https://keys.example/new")}));
  card.setMcpSetupURL("   ");
  EXPECT_EQ(card.setupURL(), "");
}

}  // namespace

#include "integration_card_test.moc"
