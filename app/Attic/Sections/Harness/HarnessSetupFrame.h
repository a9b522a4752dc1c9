#pragma once
// The logic every harness setup panel is built on. A panel view makes one HarnessSetupFrame, gives it
// the harness, the stored path and the detected paths from the Harness section, and configures it
// with its own commands and texts (install package and pinned version, status and login
// arguments, whether it has a runtime connection). The frame then keeps:
//   - the path field: validation, the status badge (ready / missing / invalid), the detected-path
//     chips, and edits handed back to the section through pathEdited();
//   - the install command: npm found through discovery, run with a pinned, per-user install, its
//     result box texts; a successful install asks the section for a new scan (refreshRequested());
//   - sign-in: the status check (with the process-wide AuthCache), the login command, their rows;
//   - the application's integration in the harness (configure / unconfigure);
//   - the runtime connection: status every 2 s while `active`, connect and disconnect.
// Every program run goes through the core's runner (login shell, empty input, time limit) on a
// worker thread; results are applied on the GUI thread. A panel with its own way of reading the
// status output subclasses, sets its reader with setAuthStatusReader() and may override
// loginFailureText().
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "Attic/Sections/Harness/HarnessHelpers.h"
#include "Services/Glue/Core/Harnesses.h"

namespace kivo::harness {

class HarnessSetupFrame : public QObject {
  Q_OBJECT
  QML_ELEMENT

  // Inputs from the section: the definition as a map (id, name, description, binaryName,
  // homepageUrl), the stored path and the paths the last scan found.
  Q_PROPERTY(QVariantMap harness READ harness WRITE setHarness NOTIFY harnessChanged)
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
  Q_PROPERTY(QStringList detectedPaths READ detectedPaths WRITE setDetectedPaths NOTIFY detectedPathsChanged)
  // While true the panel is on screen: the runtime status is read every 2 s.
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

  // The panel's configuration.
  Q_PROPERTY(QString installTool MEMBER installTool_ NOTIFY configChanged)
  Q_PROPERTY(QString installPackage MEMBER installPackage_ NOTIFY configChanged)
  Q_PROPERTY(QString installVersion MEMBER installVersion_ NOTIFY configChanged)
  Q_PROPERTY(QString installSuccessText MEMBER installSuccessText_ NOTIFY configChanged)
  Q_PROPERTY(QString installToolMissingText MEMBER installToolMissingText_ NOTIFY configChanged)
  Q_PROPERTY(QStringList statusArguments MEMBER statusArguments_ NOTIFY configChanged)
  Q_PROPERTY(QStringList loginArguments MEMBER loginArguments_ NOTIFY configChanged)
  // The sign-in with a code shown here and entered on any device (for a machine without a browser
  // of its own); empty: the program has none.
  Q_PROPERTY(QStringList deviceLoginArguments MEMBER deviceLoginArguments_ NOTIFY configChanged)
  Q_PROPERTY(QString loginFailedText MEMBER loginFailedText_ NOTIFY configChanged)
  Q_PROPERTY(bool hasRuntimeConnection MEMBER hasRuntimeConnection_ NOTIFY configChanged)
  // The port of the runtime connection's server (its transport row's), the server Kivo launches
  // there; 0 when the row has none. The message says what the last save did.
  Q_PROPERTY(int runtimePort READ runtimePort NOTIFY runtimePortChanged)
  Q_PROPERTY(QString runtimePortMessage READ runtimePortMessage NOTIFY runtimePortChanged)
  // Chips show from this many detected paths on (2 on the frame's panels, 1 on the generic one).
  Q_PROPERTY(int minimumChips MEMBER minimumChips_ NOTIFY configChanged)

  // Path state.
  Q_PROPERTY(bool isPathValid READ isPathValid NOTIFY pathStateChanged)
  Q_PROPERTY(QString status READ status NOTIFY pathStateChanged)          // "ready" / "missing" / "invalid"
  Q_PROPERTY(QString pathTone READ pathTone NOTIFY pathStateChanged)      // "ready" / "warning" / "none"
  Q_PROPERTY(bool fieldWarns READ fieldWarns NOTIFY pathStateChanged)     // orange field border
  Q_PROPERTY(bool isInstalled READ isInstalled NOTIFY pathStateChanged)   // valid path or anything detected
  Q_PROPERTY(QVariantList chips READ chips NOTIFY pathStateChanged)       // {path, label, selected}
  Q_PROPERTY(QString resolvedCommand READ resolvedCommand NOTIFY pathStateChanged)

  // Install.
  Q_PROPERTY(bool installRunning READ installRunning NOTIFY installChanged)
  Q_PROPERTY(QVariantMap installResult READ installResult NOTIFY installChanged)  // {} or the result box

  // Sign-in.
  Q_PROPERTY(bool authRunning READ authRunning NOTIFY authChanged)
  Q_PROPERTY(QVariant isAuthenticated READ isAuthenticatedValue NOTIFY authChanged)  // null, true, false
  Q_PROPERTY(QString authState READ authState NOTIFY authChanged)  // "checking", "authenticated", "signedOut"
  Q_PROPERTY(QString authCheckInfo READ authCheckInfo NOTIFY authChanged)
  Q_PROPERTY(QString authErrorMessage READ authErrorMessage NOTIFY authChanged)  // shown unless signed in
  // The signed-in row's text (a panel may name the account or the sign-in method).
  Q_PROPERTY(QString authenticatedStatusText READ authenticatedStatusText NOTIFY authChanged)
  // What the running (or last) sign-in printed so far: its web address or device code, shown as it
  // comes, and whether it takes a pasted code on its input.
  // The last kShownLoginOutput characters of the running sign-in's output (the rest goes to the
  // log), its change told at most ten times a second.
  Q_PROPERTY(QString loginOutput READ loginOutput NOTIFY loginOutputChanged)
  Q_PROPERTY(bool loginTakesInput MEMBER loginTakesInput_ NOTIFY configChanged)
  // The header's status: the path's, except that a ready program that is not signed in says so.
  Q_PROPERTY(QString headerStatus READ headerStatus NOTIFY headerStatusChanged)

  // API key sign-in: the field shows when the panel names the key (e.g. "Anthropic API key").
  Q_PROPERTY(QString apiKeyLabel MEMBER apiKeyLabel_ NOTIFY configChanged)
  Q_PROPERTY(bool hasApiKey READ hasApiKey NOTIFY apiKeyChanged)
  Q_PROPERTY(bool apiKeySaving READ apiKeySaving NOTIFY apiKeyChanged)
  Q_PROPERTY(QString apiKeyMessage READ apiKeyMessage NOTIFY apiKeyChanged)

  // Integration.
  Q_PROPERTY(bool isIntegrationConfigured READ isIntegrationConfigured NOTIFY integrationChanged)
  Q_PROPERTY(bool isConfiguringIntegration READ isConfiguringIntegration NOTIFY integrationChanged)

  // Runtime connection.
  Q_PROPERTY(QString connectionState READ connectionState NOTIFY connectionChanged)  // "idle" without a status
  Q_PROPERTY(QString connectionView READ connectionView NOTIFY connectionChanged)  // connecting/connected/error/idle
  Q_PROPERTY(QString connectionErrorText READ connectionErrorText NOTIFY connectionChanged)
  Q_PROPERTY(bool isConnectionActionRunning READ isConnectionActionRunning NOTIFY connectionChanged)

 public:
  explicit HarnessSetupFrame(QObject* parent = nullptr);
  ~HarnessSetupFrame() override;

  QVariantMap harness() const { return harness_; }
  void setHarness(const QVariantMap& harness);
  QString harnessId() const;
  QString path() const { return path_; }
  void setPath(const QString& path);
  QStringList detectedPaths() const { return detectedPaths_; }
  void setDetectedPaths(const QStringList& paths);
  bool active() const { return active_; }
  void setActive(bool active);

  bool isPathValid() const { return isPathValid_; }
  QString status() const { return statusName(statusFor(path_, isPathValid_)); }
  QString pathTone() const;
  bool fieldWarns() const { return !path_.isEmpty() && !isPathValid_; }
  bool isInstalled() const { return isPathValid_ || !detectedPaths_.isEmpty(); }
  QVariantList chips() const;
  QString resolvedCommand() const;

  bool installRunning() const { return install_.isRunning; }
  QVariantMap installResult() const;
  // The result box of one command: {} without a result, else {success, headline, output, exitStatus}.
  static QVariantMap resultBox(const GlueService::HarnessCommandState& state, const QString& successText);

  bool authRunning() const { return login_.isRunning; }
  // Shown without terminal control sequences: a program that draws its prompt for a terminal
  // (colours, cursor moves) writes them also on a pipe.
  QString loginOutput() const;
  static constexpr qsizetype kShownLoginOutput = 16 * 1024;
  QString headerStatus() const;
  bool hasApiKey() const { return hasApiKey_; }
  bool apiKeySaving() const { return apiKeySaving_; }
  QString apiKeyMessage() const { return apiKeyMessage_; }
  QVariant isAuthenticatedValue() const;
  QString authState() const;
  QString authCheckInfo() const { return authCheckInfo_.value_or(QString()); }
  QString authErrorMessage() const;
  virtual QString authenticatedStatusText() const { return QStringLiteral("Authenticated"); }

  bool isIntegrationConfigured() const { return isIntegrationConfigured_; }
  bool isConfiguringIntegration() const { return isConfiguringIntegration_; }

  QString connectionState() const;
  QString connectionView() const;
  QString connectionErrorText() const;
  bool isConnectionActionRunning() const { return isConnectionActionRunning_; }

  // The panel came on screen: validates the path, restores the sign-in state from the cache or
  // checks it, reads the integration state and the runtime status.
  Q_INVOKABLE void appear();

  // The runtime status poll runs on `timer` (kept running every 2 s while the panel is active) instead
  // of the frame's own, so a test drives its ticks; the caller keeps `timer` alive as long as the frame.
  void setStatusTimer(QTimer* timer);
  Q_INVOKABLE void validatePath();
  // A path typed, browsed or picked from a chip: shown at once and handed to the owner.
  Q_INVOKABLE void editPath(const QString& path);
  Q_INVOKABLE void install();
  Q_INVOKABLE void checkAuthenticationStatus();
  // Starts the sign-in command; its output reaches loginOutput as it comes.
  Q_INVOKABLE void login();
  // The same with deviceLoginArguments.
  Q_INVOKABLE void loginWithDevice();
  // Stops a running sign-in (its whole process group).
  Q_INVOKABLE void cancelLogin();
  // Hands a line (a code pasted from the browser) to the running sign-in.
  Q_INVOKABLE void sendLoginInput(const QString& text);
  // Reads the sign-in status again, whatever the cache holds.
  Q_INVOKABLE void refreshAuthentication();
  // Keeps the key in the core's credential store (blank: removes it), hands it to the program the
  // way it takes one, then reads the status again.
  Q_INVOKABLE void saveApiKey(const QString& key);
  Q_INVOKABLE void refreshIntegration();
  Q_INVOKABLE void toggleIntegration();
  Q_INVOKABLE void refreshConnectionStatus();
  Q_INVOKABLE void connectHarness();
  Q_INVOKABLE void disconnectHarness();
  // The port the Port field shows: one saved here, else the transport row's (0: none). A frame
  // whose program says where it listens shows that instead.
  virtual int runtimePort() const;
  QString runtimePortMessage() const { return runtimePortMessage_; }
  // Stores a new port (1 to 65535): the next connect reaches, and launches, the server there.
  Q_INVOKABLE void setRuntimePort(const QString& port);

  // Runs `work` on a worker thread and `done` with its value on this object's thread, unless the
  // frame is gone by then (then `orphan` gets the value, when given).
  template <class T>
  void runOffThread(std::function<T()> work, std::function<void(T)> done, std::function<void(T)> orphan = {});
  // Workers started and not yet applied (tests wait for 0).
  int pendingWork() const { return pending_; }

 signals:
  void harnessChanged();
  void pathChanged();
  void detectedPathsChanged();
  void activeChanged();
  void configChanged();
  void pathStateChanged();
  void installChanged();
  void authChanged();
  void integrationChanged();
  void connectionChanged();
  void loginOutputChanged();
  void headerStatusChanged();
  void apiKeyChanged();
  void runtimePortChanged();
  // The user chose a path: the owner stores it (and hands it back through `path`).
  void pathEdited(const QString& path);
  // A scan should run again (an install succeeded).
  void refreshRequested();

 protected:
  // Whether a port was saved in this panel since the harness was last read.
  bool runtimePortSaved() const { return runtimePortOverride_.has_value(); }
  // Stores a port typed in a panel (a number from 1 to 65535) off the GUI thread; `done` gets the
  // stored port, or the sentence that says why it was not stored (at once for a bad number).
  void savePort(const QString& text, std::function<void(std::expected<int, QString>)> done);
  // How the status command's result reads: signed in or not, with a detail (an account, a method).
  // It may run after the frame is gone (the outcome still goes to the cache), so it holds no
  // pointer to the frame.
  using AuthStatusReader = std::function<AuthResult(const GlueService::HarnessCommandResult&)>;
  void setAuthStatusReader(AuthStatusReader reader) { authReader_ = std::move(reader); }
  // The error line a status check leaves: none keeps the current line, an empty inner value clears
  // it. Without a reader a check leaves the line as it is.
  using StatusErrorReader = std::function<std::optional<std::optional<QString>>(const GlueService::HarnessCommandResult&)>;
  void setStatusErrorReader(StatusErrorReader reader) { errorReader_ = std::move(reader); }
  // A sign-in check that reads credentials instead of running the status command (a token in a
  // file, say). It runs on a worker, also after the frame is gone, so it holds no frame pointer.
  using CredentialCheck = std::function<AuthResult()>;
  void setCredentialCheck(CredentialCheck check) { credentialCheck_ = std::move(check); }
  // An install that is not a pinned npm package (a package manager whose formula takes no version):
  // run on a worker instead of the npm install.
  using InstallRun = std::function<GlueService::HarnessCommandResult()>;
  void setInstallRun(InstallRun run) { installRun_ = std::move(run); }
  // A sign-in state learned outside a check (a pairing that succeeded): shown and cached.
  void setAuthResult(const AuthResult& result) { applyAuth(StatusReading{result, std::nullopt}); }
  // The detail of the last check, else that of the cached one.
  std::optional<QString> effectiveAuthInfo() const;
  // Signed in when the command exits 0, the first line of its output as the detail.
  static AuthResult defaultAuthStatus(const GlueService::HarnessCommandResult& result);
  // The status command gets the stored API key of the harness in its environment (a program that
  // reads its key there reports itself signed in with it).
  void setStatusUsesApiKey(bool uses) { statusUsesApiKey_ = uses; }
  // Asked on the worker after a signed-in reading: none when the stored key holds (or none is
  // stored), else the line to show, and the reading counts as signed out (a program that takes any
  // key in its environment reports itself signed in with a wrong one). No frame pointer.
  using KeyCheck = std::function<std::optional<QString>()>;
  void setKeyCheck(KeyCheck check) { keyCheck_ = std::move(check); }
  // The arguments that hand the stored key to the program on its standard input (Codex's
  // `login --with-api-key`); none: the key reaches the program through its environment.
  void setApiKeyLoginArguments(QStringList args) { apiKeyLoginArguments_ = std::move(args); }
  // The text shown after a failed login; by default the configured text with the run's output.
  virtual QString loginFailureText(const GlueService::HarnessCommandResult& result) const;

 private:
  std::optional<int> runtimePortOverride_;
  QString runtimePortMessage_;

  struct StatusReading {
    AuthResult result;
    std::optional<std::optional<QString>> error;
  };
  void applyAuth(const StatusReading& reading);
  void finishLogin(GlueService::HarnessCommandResult result, bool cancelled);
  void startLogin(const QStringList& arguments);
  // Adds a piece of sign-in output to what the box shows (its last kShownLoginOutput characters).
  void appendLoginOutput(const QString& text);
  void refreshApiKey();
  void connectionAction(bool connect);

  QVariantMap harness_;
  QString path_;
  QStringList detectedPaths_;
  bool active_ = false;
  bool appeared_ = false;

  QString installTool_ = QStringLiteral("npm");
  QString installPackage_;
  QString installVersion_;
  QString installSuccessText_;
  QString installToolMissingText_;
  QStringList statusArguments_;
  QStringList loginArguments_;
  QStringList deviceLoginArguments_;
  QString loginFailedText_ = QStringLiteral("Authentication failed.");
  bool hasRuntimeConnection_ = false;
  int minimumChips_ = 2;

  bool isPathValid_ = false;
  GlueService::HarnessCommandState install_;
  GlueService::HarnessCommandState login_;
  KeyCheck keyCheck_;
  std::optional<bool> isAuthenticated_;
  std::optional<QString> authCheckInfo_;
  std::optional<QString> authErrorMessage_;
  bool isIntegrationConfigured_ = false;
  bool isConfiguringIntegration_ = false;
  std::optional<GlueService::HarnessRuntimeStatus> connectionStatus_;
  bool isConnectionActionRunning_ = false;
  std::optional<QString> connectionActionError_;
  bool loginTakesInput_ = false;
  QString loginOutput_;
  bool loginOutputQueued_ = false;
  QElapsedTimer loginOutputShown_;
  uint64_t loginHandle_ = 0;
  QString apiKeyLabel_;
  bool hasApiKey_ = false;
  bool apiKeySaving_ = false;
  QString apiKeyMessage_;
  bool statusUsesApiKey_ = false;
  QStringList apiKeyLoginArguments_;
  QTimer ownStatusTimer_;
  QTimer* statusTimer_ = &ownStatusTimer_;
  AuthStatusReader authReader_ = &HarnessSetupFrame::defaultAuthStatus;
  StatusErrorReader errorReader_;
  CredentialCheck credentialCheck_;
  InstallRun installRun_;
  int pending_ = 0;
  // Counts the status checks started: only the latest one's reading is taken (on screen and in the
  // cache), since an earlier one may be of another program and end later. Shared with the checks
  // that end after the frame is gone.
  std::shared_ptr<int> statusChecks_ = std::make_shared<int>(0);
};

}  // namespace kivo::harness
