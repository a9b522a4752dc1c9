#pragma once
// How each harness program's sign-in status output reads. Pure functions of the command's result,
// so they can run on the worker that ran the command and be tested as tables.
#include <QByteArray>
#include <QString>
#include <optional>

#include "Attic/Sections/Harness/HarnessHelpers.h"
#include "Services/Glue/Core/Harnesses.h"

namespace kivo::harness {

// The object Claude Code's "auth status" prints: "loggedIn" must be a JSON Boolean, "email" may be
// absent or null; other keys are ignored.
struct ClaudeAuthStatusPayload {
  bool loggedIn = false;
  std::optional<QString> email;
};
// One decoding attempt of the whole text as one JSON object.
std::optional<ClaudeAuthStatusPayload> tryDecodeClaudeAuthPayload(const QString& text);
// The trimmed text, else the span from its first "{" to its last "}" (so notices printed around
// the object do not hide it; two objects make the span unreadable).
std::optional<ClaudeAuthStatusPayload> decodeClaudeAuthStatus(const QString& text);
// Signed in only on exit 0 with a payload whose loggedIn is true; the e-mail is the detail.
AuthResult readClaudeAuthStatus(const GlueService::HarnessCommandResult& result);

// Codex's "login status": the exit status alone decides; lines starting "WARNING:" are left out;
// the detail is "via an API key" for a line starting "API key configured", "via <rest>" of the
// first line holding "logged in using" (any case), "via ChatGPT" when there is no output or no
// rest, else the first line.
AuthResult readCodexAuthStatus(const GlueService::HarnessCommandResult& result);
// The text without terminal control sequences (CSI, OSC and the other escape sequences) and
// control characters other than line feed and tab; a line ending "\r\n" stays a line feed.
QString withoutTerminalControls(const QString& text);
// The text without terminal control sequences and box-drawing characters.
QString plainTerminalText(const QString& text);
// OpenCode's "auth list" (coloured and boxed even on a pipe): the providers it has a stored
// credential or an environment key for, each led by a bullet, as "Providers: a, b" (repeats
// dropped); none when it lists none ("0 credentials" is not signed in).
std::optional<QString> parseOpenCodeProviders(const QString& output);
// Signed in on exit 0 with at least one provider.
AuthResult readOpenCodeAuthStatus(const GlueService::HarnessCommandResult& result);
// The providers an OpenCode configuration gives a key: the names under "provider" whose
// "options.apiKey" is a non-blank text, in the file's order; none for anything but a JSON object.
QStringList openCodeConfiguredProviders(const QByteArray& json);
// The providers with a key in the configuration files OpenCode reads: the global
// <configHome>/opencode/opencode.json and the working folder's opencode.json (repeats dropped).
// Each is read only as a regular file of at most 1 MiB; a key's value is never kept.
QStringList readOpenCodeConfigProviders(const QString& configHome, const QString& workFolder);
// "auth list"'s reading, also signed in when the configuration gives a provider a key; the detail
// then names those providers too ("Providers: A; in opencode.json: b").
AuthResult readOpenCodeStatus(const GlueService::HarnessCommandResult& result, const QStringList& configured);

// OpenClaw's gateway token: the text at gateway.auth.token of its JSON configuration, trimmed;
// none when the text is no JSON object, a key is missing, a value has another type or the token
// is blank.
std::optional<QString> openClawGatewayToken(const QByteArray& json);
// Whether ~/.openclaw/openclaw.json holds a gateway token. The file is read only when it is a
// regular file of at most 1 MiB (anything else counts as no token); its value is never kept.
AuthResult readOpenClawTokenState(const QString& home);

// The lines of a text split at every kind of line break, each trimmed, empty ones dropped.
QStringList nonEmptyLines(const QString& text);

}  // namespace kivo::harness
