#include "Attic/Sections/Harness/HarnessPanelFrames.h"

#include <QDir>

#include "Attic/Sections/Harness/HarnessStatusReaders.h"

namespace kivo::harness {

namespace {
QString trimmedOutput(const GlueService::HarnessCommandResult& result) {
  return trimmed(QString::fromStdString(result.output()));
}
}  // namespace

ClaudeCodeSetupFrame::ClaudeCodeSetupFrame(QObject* parent) : HarnessSetupFrame(parent) {
  setProperty("installPackage", QString::fromLatin1(kClaudeCodePackage));
  setProperty("installVersion", QString::fromLatin1(kClaudeCodeVersion));
  setProperty("installSuccessText", QStringLiteral("Claude Code installed."));
  setProperty("installToolMissingText",
              QStringLiteral("npm not found — install Node.js to enable Claude Code installation."));
  setProperty("statusArguments", QStringList{QStringLiteral("auth"), QStringLiteral("status")});
  setProperty("loginArguments", QStringList{QStringLiteral("auth"), QStringLiteral("login")});
  setAuthStatusReader(&readClaudeAuthStatus);
}

QString ClaudeCodeSetupFrame::authenticatedStatusText() const {
  const std::optional<QString> info = effectiveAuthInfo();
  if (info && !info->isEmpty()) return QStringLiteral("Authenticated as ") + *info;
  return QStringLiteral("Authenticated");
}

CodexSetupFrame::CodexSetupFrame(QObject* parent) : HarnessSetupFrame(parent) {
  setProperty("installPackage", QString::fromLatin1(kCodexPackage));
  setProperty("installVersion", QString::fromLatin1(kCodexVersion));
  setProperty("installSuccessText", QStringLiteral("Codex installed."));
  setProperty("installToolMissingText", QStringLiteral("npm not found — install Node.js to enable Codex installation."));
  setProperty("statusArguments", QStringList{QStringLiteral("login"), QStringLiteral("status")});
  setProperty("loginArguments", QStringList{QStringLiteral("auth")});
  setProperty("hasRuntimeConnection", true);
  setAuthStatusReader(&readCodexAuthStatus);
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
  setProperty("installPackage", QString::fromLatin1(kOpenCodePackage));
  setProperty("installVersion", QString::fromLatin1(kOpenCodeVersion));
  setProperty("installSuccessText", QStringLiteral("OpenCode installed."));
  setProperty("installToolMissingText",
              QStringLiteral("npm not found — install Node.js to enable OpenCode installation."));
  setProperty("statusArguments", QStringList{QStringLiteral("auth"), QStringLiteral("list")});
  setProperty("loginArguments", QStringList{QStringLiteral("auth"), QStringLiteral("login")});
  setProperty("loginFailedText", QStringLiteral("Configuration failed."));
  setAuthStatusReader(&readOpenCodeAuthStatus);
}

QString OpenCodeSetupFrame::authenticatedStatusText() const {
  const std::optional<QString> info = effectiveAuthInfo();
  return info && !info->isEmpty() ? *info : QStringLiteral("Providers configured");
}

// The login's own output is not shown: only whether it worked.
QString OpenCodeSetupFrame::loginFailureText(const GlueService::HarnessCommandResult&) const {
  return QStringLiteral("Configuration failed.");
}

OpenClawSetupFrame::OpenClawSetupFrame(QObject* parent) : HarnessSetupFrame(parent) {
  setProperty("installPackage", QString::fromLatin1(kOpenClawPackage));
  setProperty("installVersion", QString::fromLatin1(kOpenClawVersion));
  setProperty("installSuccessText", QStringLiteral("OpenClaw installed."));
  setProperty("installToolMissingText",
              QStringLiteral("npm not found — install Node.js to enable OpenClaw installation."));
  setProperty("hasRuntimeConnection", true);
  setCredentialCheck([] { return readOpenClawTokenState(QDir::homePath()); });
}

QString OpenClawSetupFrame::authenticatedStatusText() const {
  const std::optional<QString> info = effectiveAuthInfo();
  return info ? *info : QStringLiteral("Token detected");
}

}  // namespace kivo::harness
