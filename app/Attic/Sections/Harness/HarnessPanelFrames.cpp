#include "Attic/Sections/Harness/HarnessPanelFrames.h"

#include <QDir>

#include "base/http_client.hpp"

#include "Attic/Sections/Harness/HarnessHelpers.h"
#include "Attic/Sections/Harness/HarnessStatusReaders.h"
#include "Attic/UserDefaults.h"

namespace kivo::harness {

namespace {
QString trimmedOutput(const GlueService::HarnessCommandResult& result) {
  return trimmed(QString::fromStdString(result.output()));
}

// What a panel's frame is told about its program: the npm package and its exact release, the
// texts named after the program, the status and login arguments, whether it has a runtime block.
struct PanelProgram {
  const char* displayName;
  const char* package;
  const char* version;
  QStringList statusArguments;
  QStringList loginArguments;
  bool runtime = false;
};

void configure(HarnessSetupFrame& frame, const PanelProgram& program) {
  const QString name = QString::fromUtf8(program.displayName);
  const QString package = QString::fromLatin1(program.package);
  frame.setProperty("installPackage", package);
  frame.setProperty("installVersion",
                    package.isEmpty() ? QString() : pinnedVersion(package, QString::fromLatin1(program.version)));
  frame.setProperty("installSuccessText", name + QStringLiteral(" installed."));
  frame.setProperty("installToolMissingText",
                    QStringLiteral("npm not found — install Node.js to enable %1 installation.").arg(name));
  frame.setProperty("statusArguments", program.statusArguments);
  frame.setProperty("loginArguments", program.loginArguments);
  frame.setProperty("hasRuntimeConnection", program.runtime);
}
}  // namespace

QString pinnedVersion(const QString& package, const QString& fallback) {
  const auto defaults = openUserDefaults();
  const QString chosen =
      defaults->value(QString::fromLatin1(kPinnedVersionsKey)).toMap().value(package).toString().trimmed();
  return isPinnedVersion(chosen) ? chosen : fallback;
}

ClaudeCodeSetupFrame::ClaudeCodeSetupFrame(QObject* parent) : HarnessSetupFrame(parent) {
  configure(*this, {"Claude Code", kClaudeCodePackage, kClaudeCodeVersion, {QStringLiteral("auth"), QStringLiteral("status")},
                    {QStringLiteral("auth"), QStringLiteral("login")}});
  setAuthStatusReader(&readClaudeAuthStatus);
  // "auth login" prints the sign-in address and then asks for the code the browser shows.
  setProperty("loginTakesInput", true);
  // Claude Code reads ANTHROPIC_API_KEY: its status, its sign-in and its turns get the stored key.
  setProperty("apiKeyLabel", QStringLiteral("Anthropic API key"));
  setStatusUsesApiKey(true);
  // Claude Code says it is signed in with any key in its environment: a stored key counts only
  // when the API takes it.
  setKeyCheck([]() -> std::optional<QString> {
    const GlueService::ApiKeyCheck check = GlueService::checkHarnessApiKey("claude-code");
    const QString said = QString::fromStdString(check.message);
    if (check.outcome == "none" || check.outcome == "accepted") return std::nullopt;
    if (check.outcome == "refused") return QStringLiteral("The saved key was refused: ") + said;
    return QStringLiteral("The saved key could not be checked") + (said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said);
  });
}

QString ClaudeCodeSetupFrame::authenticatedStatusText() const {
  const std::optional<QString> info = effectiveAuthInfo();
  if (info && !info->isEmpty()) return QStringLiteral("Authenticated as ") + *info;
  return QStringLiteral("Authenticated");
}

CodexSetupFrame::CodexSetupFrame(QObject* parent) : HarnessSetupFrame(parent) {
  configure(*this, {"Codex", kCodexPackage, kCodexVersion, {QStringLiteral("login"), QStringLiteral("status")},
                    {QStringLiteral("login")}, true});
  setAuthStatusReader(&readCodexAuthStatus);
  // Codex keeps a key it is given on its standard input in its own login file.
  setProperty("apiKeyLabel", QStringLiteral("OpenAI API key"));
  setApiKeyLoginArguments({QStringLiteral("login"), QStringLiteral("--with-api-key")});
  // On a machine without a browser: a code to enter at the address on another device.
  setProperty("deviceLoginArguments", QStringList{QStringLiteral("login"), QStringLiteral("--device-auth")});
  // A failed check shows the program's own words (or no line when it printed nothing).
  setStatusErrorReader([](const GlueService::HarnessCommandResult& result) -> std::optional<std::optional<QString>> {
    if (result.success()) return std::nullopt;
    const QString text = trimmedOutput(result);
    return text.isEmpty() ? std::optional<QString>() : std::optional<QString>(text);
  });
}

QString CodexSetupFrame::authenticatedStatusText() const {
  const std::optional<QString> info = effectiveAuthInfo();
  if (!info || info->isEmpty()) return QStringLiteral("Authenticated via ChatGPT");
  return QStringLiteral("Authenticated ") + *info;
}

QString CodexSetupFrame::loginFailureText(const GlueService::HarnessCommandResult& result) const {
  const QString text = trimmedOutput(result);
  return text.isEmpty() ? QStringLiteral("Authentication failed.") : text;
}

OpenCodeSetupFrame::OpenCodeSetupFrame(QObject* parent) : HarnessSetupFrame(parent) {
  // The panel may check before its harness (and so the port Kivo's own server listens on) is
  // given: the port it shows is checked as soon as it is known, not at the next repeat.
  connect(this, &HarnessSetupFrame::harnessChanged, this, [this] {
    if (checkedPort_ != 0 && serverPort() != checkedPort_) checkServer();
    else emit serverChanged();
  });
  configure(*this, {"OpenCode", kOpenCodePackage, kOpenCodeVersion, {QStringLiteral("auth"), QStringLiteral("list")},
                    {QStringLiteral("auth"), QStringLiteral("login")}});
  setProperty("loginFailedText", QStringLiteral("Configuration failed."));
  // OpenCode also takes a provider's key from its configuration files, which "auth list" does not
  // show: the global one under the configuration home, and the working folder's (the status
  // command runs in this process's folder).
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  const QString configHome = xdg.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral(".config")) : xdg;
  setAuthStatusReader([configHome, work = QDir::currentPath()](const GlueService::HarnessCommandResult& result) {
    return readOpenCodeStatus(result, readOpenCodeConfigProviders(configHome, work));
  });
}

QString OpenCodeSetupFrame::authenticatedStatusText() const {
  const std::optional<QString> info = effectiveAuthInfo();
  return info && !info->isEmpty() ? *info : QStringLiteral("Providers configured");
}

int OpenCodeSetupFrame::serverPort() const {
  if (portOverride_) return *portOverride_;
  const QVariant port = harness().value(QStringLiteral("transportConfig")).toMap().value(QStringLiteral("port"));
  const int value = port.isValid() && !port.isNull() ? port.toInt() : 0;
  return value >= 1 && value <= 65535 ? value : kDefaultServerPort;
}

QString OpenCodeSetupFrame::serverHost() const {
  const QString host = trimmed(harness().value(QStringLiteral("transportConfig")).toMap().value(QStringLiteral("host")).toString());
  return host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
}

void OpenCodeSetupFrame::checkServer(bool quietly) {
  if (!quietly) {
    serverState_ = QStringLiteral("checking");
    emit serverChanged();
  }
  checkedPort_ = serverPort();
  const QString url = QStringLiteral("http://%1:%2/global/health").arg(serverHost()).arg(checkedPort_);
  kivo::runOffThread<QString>(this,
      [url = url.toStdString()]() {
        base::http::Options options;
        options.connect_timeout = std::chrono::seconds(3);
        options.total_timeout = std::chrono::seconds(5);
        options.max_redirects = 0;
        options.ignore_proxy_environment = true;
        base::http::Request request;
        request.method = "GET";
        request.url = url;
        const auto answer = base::http::Client(options).send(std::move(request));
        if (!answer) return QStringLiteral("stopped");
        // Asked without a password, a server started with one asks for it; one that answers lets
        // every user of this machine in, and Kivo does not use it.
        if (answer->status() >= 200 && answer->status() <= 299) return QStringLiteral("open");
        return answer->status() == 401 ? QStringLiteral("running") : QStringLiteral("stopped");
      },
      [this, port = checkedPort_](QString state) {
        // The answer of a port the panel no longer shows says nothing about the one it does.
        if (port != serverPort() || state == serverState_) return;
        serverState_ = std::move(state);
        emit serverChanged();
      });
}

void OpenCodeSetupFrame::setServerPort(const QString& text) {
  serverMessage_.clear();
  savePort(text, [this](std::expected<int, QString> saved) {
    if (saved) {
      portOverride_ = *saved;
      serverMessage_ = QStringLiteral("Port saved.");
    } else {
      serverMessage_ = saved.error();
    }
    emit serverChanged();
    if (saved) checkServer();
  });
}

// The login's own output is not shown: only whether it worked.
QString OpenCodeSetupFrame::loginFailureText(const GlueService::HarnessCommandResult&) const {
  return QStringLiteral("Configuration failed.");
}

OpenClawSetupFrame::OpenClawSetupFrame(QObject* parent) : HarnessSetupFrame(parent) {
  // No status command: the sign-in state is the token check below.
  configure(*this, {"OpenClaw", kOpenClawPackage, kOpenClawVersion, {}, {}, true});
  setCredentialCheck([] { return readOpenClawTokenState(QDir::homePath()); });
  // A token typed here is kept in the keyring and used over the one OpenClaw's file holds.
  setProperty("apiKeyLabel", QStringLiteral("Gateway token"));
}

QString OpenClawSetupFrame::authenticatedStatusText() const {
  const std::optional<QString> info = effectiveAuthInfo();
  return info ? *info : QStringLiteral("Token detected");
}

ZeroClawSetupFrame::ZeroClawSetupFrame(QObject* parent) : HarnessSetupFrame(parent) {
  configure(*this, {"ZeroClaw", "", "", {}, {}, true});
  // The bare name: the core's runner finds it on the login shell's search path.
  setInstallRun([] { return GlueService::runHarnessCommand("brew", {"install", "zeroclaw"}); });
  // Paired when Kivo holds a token the gateway takes: the core asks the gateway.
  setCredentialCheck([codes = codes_] {
    const auto state = GlueService::zeroClawPairingState("zeroclaw");
    {
      std::lock_guard lk(codes->mu);
      codes->paircodeCommand = state.paircodeCommand;
      codes->printedCode = state.printedCode;
      codes->paircodeHint = state.paircodeHint;
      codes->overrideNotes = state.overrideNotes;
      codes->port = state.port;
    }
    return AuthResult{state.paired, state.message ? std::optional<QString>(QString::fromStdString(*state.message)) : std::nullopt};
  });
  // The check reads where the gateway listens too: the Port field follows it.
  connect(this, &HarnessSetupFrame::authChanged, this, &HarnessSetupFrame::runtimePortChanged);
  // A gateway that has just come up (Kivo may have started it, and it prints its code only then)
  // is asked again.
  connect(this, &HarnessSetupFrame::connectionChanged, this, [this] {
    const bool connected = connectionState() == QStringLiteral("connected");
    if (connected && !wasConnected_) checkAuthenticationStatus();
    wasConnected_ = connected;
  });
}

QString ZeroClawSetupFrame::paircodeCommand() const {
  std::lock_guard lk(codes_->mu);
  return QString::fromStdString(codes_->paircodeCommand.value_or("zeroclaw gateway get-paircode --new"));
}

QString ZeroClawSetupFrame::printedCode() const {
  std::lock_guard lk(codes_->mu);
  return codes_->printedCode ? QString::fromStdString(*codes_->printedCode) : QString();
}

QString ZeroClawSetupFrame::paircodeHint() const {
  {
    std::lock_guard lk(codes_->mu);
    if (codes_->paircodeHint) return QString::fromStdString(*codes_->paircodeHint);
  }
  return QStringLiteral("`%1` gives a new one").arg(paircodeCommand());
}

QString ZeroClawSetupFrame::overrideNotes() const {
  std::lock_guard lk(codes_->mu);
  QStringList lines;
  for (const auto& n : codes_->overrideNotes) lines << QString::fromStdString(n);
  return lines.join(QLatin1Char('\n'));
}

QString ZeroClawSetupFrame::authenticatedStatusText() const {
  const std::optional<QString> info = effectiveAuthInfo();
  return info ? *info : QStringLiteral("Paired");
}

void ZeroClawSetupFrame::setPairingCode(const QString& code) {
  if (pairingCode_ == code) return;
  pairingCode_ = code;
  emit pairingChanged();
}

qint64 ZeroClawSetupFrame::gatewayPort() const {
  const int port = runtimePort();
  return port > 0 ? port : kDefaultGatewayPort;
}

int ZeroClawSetupFrame::runtimePort() const {
  // A port saved here is the user's, which the gateway is reached on from now.
  if (!runtimePortSaved()) {
    std::lock_guard lk(codes_->mu);
    if (codes_->port && *codes_->port >= 1 && *codes_->port <= 65535) return *codes_->port;
  }
  return HarnessSetupFrame::runtimePort();
}

void ZeroClawSetupFrame::pair() {
  const QString code = trimmed(pairingCode_);
  if (code.isEmpty() || isPairing_) return;
  isPairing_ = true;
  pairingErrorMessage_.clear();
  emit pairingChanged();
  // The core trades the code for the token and keeps it; the token never reaches the app.
  kivo::runOffThread<GlueService::ZeroClawPairing>(
      this, [code]() { return GlueService::pairZeroClaw("zeroclaw", code.toStdString()); },
      [this](GlueService::ZeroClawPairing result) {
        isPairing_ = false;
        if (!result.paired) {
          pairingErrorMessage_ = result.message ? QString::fromStdString(*result.message) : QStringLiteral("Pairing failed.");
        } else {
          pairingCode_.clear();
          setAuthResult(AuthResult{true, QStringLiteral("Paired")});
        }
        emit pairingChanged();
      });
}

}  // namespace kivo::harness
