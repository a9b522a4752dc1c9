#pragma once
// The state and actions of one installed integration's card: the connection button (connect over
// the integration's transport, with its stored secrets; OAuth through the link opener; disconnect),
// the confirmation a server needs before it first runs, and the settings area (one field per
// environment variable, Save, Remove, Uninstall).
//
// Every call that may block (keychain store, variable list, core commands and marks) runs off the
// GUI thread; its result is applied on the GUI thread while the card lives. Disconnect keeps the
// stored secrets: only Remove and a Save with no value delete them.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Attic/Sections/Integrations/Cards/IntegrationLaunch.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Keychain/IntegrationSecret.h"

namespace kivo {

// The core calls of a card; tests replace them.
struct IntegrationCardBackend {
  std::function<std::vector<GlueService::McpEnvVar>(const std::string& slug)> envVars;
  std::function<std::optional<std::string>(const std::string& id, const integrations::Launch& launch)> connect;
  std::function<std::optional<std::string>(const std::string& id)> disconnect;
  std::function<bool(const std::string& id)> isConnected;
  std::function<std::optional<std::string>(const std::string& id)> oauthURL;
  std::function<void(const std::string& id, const std::optional<std::string>& credentialKey)> markConnected;
  std::function<void(const std::string& id)> markDisconnected;
  std::function<void(const std::string& id, const std::string& error)> markError;
  std::function<void(const std::string& id)> deleteIntegration;
  // The sign-in waiting for the browser, its Cancel, and "Sign in again".
  std::function<std::optional<GlueService::PendingSignIn>(const std::string& id)> pendingSignIn;
  std::function<bool(const std::string& id)> cancelSignIn;
  std::function<bool(const std::string& id)> hasKeptSignIn;
  // Whether the sign-in lost its tokens while what it signed in with is kept (optional).
  std::function<bool(const std::string& id)> hasLostSignIn;
  std::function<std::string(const std::string& id)> signInAccount;  // optional
  // Whether the kept sign-in finished (tokens kept, not a registered client alone) (optional).
  std::function<bool(const std::string& id)> hasFinishedSignIn;
  // Why the last renewal failed with the tokens kept; empty when it did not (optional).
  std::function<std::string(const std::string& id)> renewalFailure;
  std::function<std::optional<std::string>(const std::string& id)> forgetSignIn;

  // The facade's calls.
  static IntegrationCardBackend glue();
};

// Connects with the launch's command or URL (the facade's stdio or HTTP connect). Unattended (the
// start-up), a server that needs the browser to sign in answers GlueService::kSignInToContinue.
std::optional<std::string> connectLaunch(const std::string& integrationId, const integrations::Launch& launch, bool attended = true);
// The card's words for the user's own Cancel of a sign-in.
inline constexpr const char* kSignInCancelled = "Sign-in cancelled";
// The line a card shows for a failed connect: the facade's "MCP client connect HTTP failed: " (or
// "MCP client connect failed: ") taken off, the reason itself kept.
std::string failureLine(const std::string& error);

// Connects made away from any card (the start-up's reconnection), by integration id: a card on
// screen shows its spinner instead of Connect while one runs, and its outcome as it ends. Each
// change is posted as notification::integrationConnectChanged, its object a map of
// "integrationId", "underWay" and, once ended, "error" (empty when connected) and "connected".
namespace connects {
void began(const std::string& integrationId);
void ended(const std::string& integrationId, const std::optional<std::string>& error, bool connected);
bool underWay(const std::string& integrationId);
}  // namespace connects
namespace notification {
inline const QString integrationConnectChanged = QStringLiteral("integrationConnectChanged");
}  // namespace notification

class IntegrationCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT

  // Given by the section: the integration's map (its JSON record) and the catalog's two hints.
  Q_PROPERTY(QVariantMap integration READ integration WRITE setIntegration NOTIFY integrationChanged)
  Q_PROPERTY(QString mcpSetupURL READ mcpSetupURL WRITE setMcpSetupURL NOTIFY hintsChanged)
  Q_PROPERTY(QString mcpAuthType READ mcpAuthType WRITE setMcpAuthType NOTIFY hintsChanged)

  Q_PROPERTY(QString effectiveAuthType READ effectiveAuthType NOTIFY hintsChanged)
  Q_PROPERTY(QString setupURL READ setupURL NOTIFY hintsChanged)
  Q_PROPERTY(QString name READ name NOTIFY integrationChanged)
  Q_PROPERTY(QString descriptionLine READ descriptionLine NOTIFY integrationChanged)
  Q_PROPERTY(QString iconURL READ iconURL NOTIFY integrationChanged)
  // "live", "pending", "error" or "idle": the status dot.
  Q_PROPERTY(QString statusKind READ statusKind NOTIFY stateChanged)

  Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY stateChanged)
  Q_PROPERTY(bool isConnectedRuntime READ isConnectedRuntime NOTIFY stateChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
  // The message is a note in plain colour, not an error ("Sign in to continue", "Sign-in cancelled").
  Q_PROPERTY(bool errorIsNote READ errorIsNote NOTIFY stateChanged)
  // "Disconnect", "Sign in" (a sign-in waits for the user) or "Connect".
  Q_PROPERTY(QString connectionTitle READ connectionTitle NOTIFY stateChanged)
  Q_PROPERTY(bool isSettingsExpanded READ isSettingsExpanded NOTIFY stateChanged)
  Q_PROPERTY(QVariantList envVars READ envVars NOTIFY envChanged)
  Q_PROPERTY(QVariantMap envVarValues READ envVarValues NOTIFY envChanged)
  Q_PROPERTY(bool hasStoredApiKeySettings READ hasStoredApiKeySettings NOTIFY envChanged)
  Q_PROPERTY(bool hasPendingEnvVarInput READ hasPendingEnvVarInput NOTIFY envChanged)
  Q_PROPERTY(bool canSaveApiKeySettings READ canSaveApiKeySettings NOTIFY envChanged)
  // The form waiting for the user's confirmation (command, arguments, environment names; or URL
  // and header names); empty when none waits.
  Q_PROPERTY(QString pendingLaunch READ pendingLaunch NOTIFY stateChanged)
  // A sign-in waiting for the user's browser: "Finish signing in to <server> in your browser" and
  // the address to open or copy; both empty when none waits.
  Q_PROPERTY(QString signInPrompt READ signInPrompt NOTIFY signInChanged)
  Q_PROPERTY(QString signInURL READ signInURL NOTIFY signInChanged)
  // A sign-in is kept for the server (or lost its tokens): "Sign in again" forgets it and signs in
  // afresh.
  Q_PROPERTY(bool canSignInAgain READ canSignInAgain NOTIFY signInChanged)
  // The account the kept sign-in ended on, when its server named one.
  Q_PROPERTY(QString signedInAs READ signedInAs NOTIFY signInChanged)
  // The server refused to renew the kept sign-in: its tokens are gone.
  Q_PROPERTY(bool signInLost READ signInLost NOTIFY stateChanged)
  // Beside the sign-in button: why the sign-in is needed again and what the button does (a live
  // connection whose renewal failed says so); empty when there is nothing to say.
  Q_PROPERTY(QString signInNote READ signInNote NOTIFY stateChanged)
  // "Sign in again" is offered (a kept or lost sign-in, and the connection button is not already
  // "Sign in", which does the same).
  Q_PROPERTY(bool offersSignInAgain READ offersSignInAgain NOTIFY stateChanged)
  // Background steps still running (tests wait for 0).
  Q_PROPERTY(int pendingWork READ pendingWork NOTIFY pendingWorkChanged)

 public:
  explicit IntegrationCardState(QObject* parent = nullptr);
  ~IntegrationCardState() override;

  static void setBackendForTesting(std::optional<IntegrationCardBackend> backend);

  QVariantMap integration() const { return integrationMap_; }
  void setIntegration(const QVariantMap& map);
  QString mcpSetupURL() const { return mcpSetupURL_; }
  void setMcpSetupURL(const QString& text);
  QString mcpAuthType() const { return mcpAuthType_; }
  void setMcpAuthType(const QString& text);

  QString effectiveAuthType() const;
  QString setupURL() const;
  QString name() const;
  QString descriptionLine() const;
  QString iconURL() const;
  QString statusKind() const;

  bool isConnecting() const { return isConnecting_; }
  bool isConnectedRuntime() const { return isConnectedRuntime_; }
  QString errorMessage() const { return errorMessage_; }
  bool errorIsNote() const;
  QString connectionTitle() const;
  bool isSettingsExpanded() const { return isSettingsExpanded_; }
  QVariantList envVars() const;
  QVariantMap envVarValues() const { return envVarValues_; }
  bool hasStoredApiKeySettings() const { return hasStoredApiKeySettings_; }
  bool hasPendingEnvVarInput() const { return hasPendingEnvVarInput_; }
  bool canSaveApiKeySettings() const;
  QString pendingLaunch() const { return pendingLaunch_; }
  int pendingWork() const { return pendingWork_; }
  QString signInPrompt() const { return signInPrompt_; }
  QString signInURL() const { return signInURL_; }
  bool canSignInAgain() const { return canSignInAgain_; }
  QString signedInAs() const { return signedInAs_; }
  bool signInLost() const { return signInLost_; }
  QString signInNote() const;
  bool offersSignInAgain() const;

  // The card came on screen: the runtime state and the stored key are read.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void toggleSettings();
  // The connection button: Disconnect while connected, else the flow of the effective auth type.
  Q_INVOKABLE void pressConnection();
  Q_INVOKABLE void connectAction();
  Q_INVOKABLE void disconnect();
  // The user's answer to the pending launch form.
  Q_INVOKABLE void confirmLaunch();
  Q_INVOKABLE void cancelLaunch();
  Q_INVOKABLE void setEnvVarValue(const QString& name, const QString& text);
  Q_INVOKABLE void saveApiKeySettings();
  Q_INVOKABLE void removeApiKeySettings();
  Q_INVOKABLE void uninstall();
  Q_INVOKABLE void openSetupLink();
  // The waiting sign-in: its address in the browser, or its end.
  Q_INVOKABLE void openSignInLink();
  Q_INVOKABLE void cancelSignIn();
  // Forgets the kept sign-in (tokens and registered client) and connects, which signs in afresh.
  Q_INVOKABLE void signInAgain();

 signals:
  void integrationChanged();
  void hintsChanged();
  void stateChanged();
  void envChanged();
  void pendingWorkChanged();
  void signInChanged();
  // Asks the section to reload its installed integrations.
  void statusChange();

 private:
  using EnvVars = std::vector<GlueService::McpEnvVar>;
  struct Loaded {
    EnvVars vars;
    integrations::StoredSecrets secrets;
  };

  bool isApiKey() const { return effectiveAuthType() == QLatin1String("api_key"); }
  bool ownAuthIsApiKey() const;
  std::string slug() const { return record_ ? record_->slug : std::string(); }
  std::string id() const { return record_ ? record_->id : std::string(); }
  std::string account() const {
    return KeychainService::integrationSecretAccount(QString::fromStdString(slug())).toStdString();
  }

  template <class Work, class Done>
  void offThread(Work work, Done done);
  void refreshConnectionStatus();
  void refreshApiKeySettingsState();
  // Loads the variables (when forced or none are known) with the stored secrets, merges them into
  // the fields and then runs `then`.
  void loadEnvVars(bool forceReload, std::function<void(const Loaded&)> then = {});
  void applyLoaded(const Loaded& loaded);
  void connectWithApiKey();
  void connectUsingTransport(const Loaded& loaded);
  void runLaunch(const integrations::Launch& launch);
  void startOAuthFlow();
  // Checks the connection every kSignInCheckInterval until it is live, at most `checksLeft` times.
  void followSignIn(int checksLeft);
  static constexpr int kSignInCheckInterval = 2000;  // ms
  static constexpr int kSignInChecks = 150;
  void setConnecting(bool value);
  // Reads the waiting sign-in and whether one is kept; while a connect runs, again every
  // kSignInPollInterval, so the address is there within a second of the browser step.
  void refreshSignIn();
  void pollSignIn();
  static constexpr int kSignInPollInterval = 250;  // ms
  void setError(const QString& text);
  // A connect away from the card began or ended (connects::).
  void followConnect(const QVariantMap& change);

  QVariantMap integrationMap_;
  std::optional<GlueService::Integration> record_;
  QString mcpSetupURL_;
  QString mcpAuthType_;
  bool isConnecting_ = false;
  bool isConnectedRuntime_ = false;
  QString errorMessage_;
  bool isSettingsExpanded_ = false;
  EnvVars envVars_;
  QVariantMap envVarValues_;
  bool hasStoredApiKeySettings_ = false;
  bool hasPendingEnvVarInput_ = false;
  QString pendingLaunch_;
  std::optional<integrations::Launch> pendingLaunchValue_;
  QString pendingDigest_;
  int pendingWork_ = 0;
  bool appeared_ = false;
  QString signInPrompt_;
  QString signInURL_;
  bool canSignInAgain_ = false;
  // The live connection's sign-in lost its tokens: its calls are refused, so it is not shown live.
  bool signInLost_ = false;
  // The kept sign-in finished (tokens kept), as against a registered client alone.
  bool signInFinished_ = true;
  // Why the last renewal failed with the tokens kept: said on the card of a live connection.
  QString renewalFailure_;
  // The record's stored message when a new connect began: it belongs to an earlier attempt (or an
  // earlier run), so a reload does not bring it back.
  QString setAsideError_;
  QString signedInAs_;
  bool signInPolling_ = false;
  std::vector<int> observerTokens_;
};

}  // namespace kivo
