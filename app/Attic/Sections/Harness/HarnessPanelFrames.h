#pragma once
// The setup frames of the harnesses whose status output reads in their own way.
#include "Attic/Sections/Harness/HarnessSetupFrame.h"
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kivo::harness {

// The exact releases installed per user (the versions the test peers run).
inline constexpr const char* kClaudeCodePackage = "@anthropic-ai/claude-code";
inline constexpr const char* kClaudeCodeVersion = "2.1.348";
inline constexpr const char* kCodexPackage = "@openai/codex";
inline constexpr const char* kCodexVersion = "0.177.3";
inline constexpr const char* kOpenCodePackage = "opencode-ai";
inline constexpr const char* kOpenCodeVersion = "1.19.5";
inline constexpr const char* kOpenClawPackage = "openclaw";
inline constexpr const char* kOpenClawVersion = "2026.9.6";

// The user default naming other exact releases: a dictionary from npm package name to version, e.g.
// {"@openai/codex": "0.180.0"}. A package it does not name, or names with anything but an exact
// release (digits "major.minor.patch", an optional "-pre" tail), keeps the version above:
// a range or a tag such as "latest" would install whatever the registry has that day.
inline constexpr const char* kPinnedVersionsKey = "kivo.settings.harness.pinnedVersions";

// The version to install for `package`: the user default's when it is an exact release, else `fallback`.
QString pinnedVersion(const QString& package, const QString& fallback);

// Claude Code: the JSON of "auth status", the account's e-mail on the signed-in row, the
// application's session hooks as its integration.
class ClaudeCodeSetupFrame : public HarnessSetupFrame {
  Q_OBJECT
  QML_ELEMENT
 public:
  explicit ClaudeCodeSetupFrame(QObject* parent = nullptr);
  QString authenticatedStatusText() const override;
};

// Codex: "login status" read by its phrase rule, a failed status or login shows the program's own
// words, and the runtime connection.
class CodexSetupFrame : public HarnessSetupFrame {
  Q_OBJECT
  QML_ELEMENT
 public:
  explicit CodexSetupFrame(QObject* parent = nullptr);
  QString authenticatedStatusText() const override;

 protected:
  QString loginFailureText(const GlueService::HarnessCommandResult& result) const override;
};

// OpenCode: its configured model providers from "auth list"; "Configure" runs "auth login". Kivo
// talks to OpenCode's server, which it starts itself at a seat's first turn with a password of its
// own: the panel says whether it answers on its port, how to start it there by hand (with a
// password), and lets the port be changed.
class OpenCodeSetupFrame : public HarnessSetupFrame {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int serverPort READ serverPort NOTIFY serverChanged)
  Q_PROPERTY(QString serverState READ serverState NOTIFY serverChanged)  // "checking", "running", "open", "stopped"
  Q_PROPERTY(QString serverCommand READ serverCommand NOTIFY serverChanged)
  Q_PROPERTY(QString serverMessage READ serverMessage NOTIFY serverChanged)
 public:
  // `opencode serve`'s own default port.
  static constexpr int kDefaultServerPort = 4096;
  explicit OpenCodeSetupFrame(QObject* parent = nullptr);
  QString authenticatedStatusText() const override;

  int serverPort() const;
  QString serverState() const { return serverState_; }
  QString serverCommand() const { return QStringLiteral("opencode serve --port %1 --hostname 127.0.0.1").arg(serverPort()); }
  QString serverMessage() const { return serverMessage_; }
  // Asks the server's health address, without a password, whether it answers: "running" for a
  // server that asks for its password (401), "open" for one that answers without it (started
  // without OPENCODE_SERVER_PASSWORD: Kivo refuses it), "stopped" otherwise.
  // `quietly`: the state shown stays until the answer (a check the panel repeats on its own while
  // the server is not seen running: Kivo starts its own at a seat's first turn).
  Q_INVOKABLE void checkServer(bool quietly = false);
  // Stores a new port (1 to 65535) and checks the server there.
  Q_INVOKABLE void setServerPort(const QString& port);

 signals:
  void serverChanged();

 protected:
  QString loginFailureText(const GlueService::HarnessCommandResult& result) const override;

 private:
  QString serverHost() const;
  std::optional<int> portOverride_;
  int checkedPort_ = 0;  // the port of the last check, 0 before the first
  QString serverState_ = QStringLiteral("checking");
  QString serverMessage_;
};

// OpenClaw: whether its gateway has a token in ~/.openclaw/openclaw.json (never its value), and the
// runtime connection.
class OpenClawSetupFrame : public HarnessSetupFrame {
  Q_OBJECT
  QML_ELEMENT
 public:
  explicit OpenClawSetupFrame(QObject* parent = nullptr);
  QString authenticatedStatusText() const override;
};

// ZeroClaw: installed with Homebrew (a formula takes no version); paired when the core holds a
// token the gateway takes (the core asks it), paired by handing the gateway's one-time code to the
// core, which trades it for the token and keeps that in the credential store; the runtime
// connection.
class ZeroClawSetupFrame : public HarnessSetupFrame {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString pairingCode READ pairingCode WRITE setPairingCode NOTIFY pairingChanged)
  Q_PROPERTY(bool isPairing READ isPairing NOTIFY pairingChanged)
  Q_PROPERTY(QString pairingErrorMessage READ pairingErrorMessage NOTIFY pairingChanged)
  // Pair is offered while this holds: not pairing and a code typed.
  Q_PROPERTY(bool canPair READ canPair NOTIFY pairingChanged)
  // Read with the pairing state: how to get a new code from the running gateway, and the code a
  // gateway Kivo started printed ("" without one).
  Q_PROPERTY(QString paircodeCommand READ paircodeCommand NOTIFY authChanged)
  Q_PROPERTY(QString printedCode READ printedCode NOTIFY authChanged)
  // How to get a new code, and the environment's overrides of what Kivo writes ("" without).
  Q_PROPERTY(QString paircodeHint READ paircodeHint NOTIFY authChanged)
  Q_PROPERTY(QString overrideNotes READ overrideNotes NOTIFY authChanged)
 public:
  static constexpr qint64 kDefaultGatewayPort = 42617;
  explicit ZeroClawSetupFrame(QObject* parent = nullptr);
  QString authenticatedStatusText() const override;

  QString pairingCode() const { return pairingCode_; }
  void setPairingCode(const QString& code);
  bool isPairing() const { return isPairing_; }
  QString pairingErrorMessage() const { return pairingErrorMessage_; }
  bool canPair() const { return !isPairing_ && !trimmed(pairingCode_).isEmpty(); }
  // Where Kivo reaches the gateway, as the pairing check last read it: the port the user typed,
  // else the one ZeroClaw's configuration names (its default 42617 when it names none); before
  // the first check, the transport row's, else the default.
  qint64 gatewayPort() const;
  int runtimePort() const override;
  QString paircodeCommand() const;
  QString printedCode() const;
  QString paircodeHint() const;
  QString overrideNotes() const;
  Q_INVOKABLE void pair();

 signals:
  void pairingChanged();

 private:
  // Written by the pairing check off the GUI thread, read by the properties.
  struct Codes {
    mutable std::mutex mu;
    std::optional<std::string> paircodeCommand, printedCode, paircodeHint;
    std::vector<std::string> overrideNotes;
    std::optional<int> port;
  };
  std::shared_ptr<Codes> codes_ = std::make_shared<Codes>();
  bool wasConnected_ = false;
  QString pairingCode_;
  bool isPairing_ = false;
  QString pairingErrorMessage_;
};

}  // namespace kivo::harness
