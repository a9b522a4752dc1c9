/*
 * Turns the output of sign-in commands and the text of JSON configuration files into an
 * AuthResult: signed in or not, with an optional detail to show. The command readers look at
 * result.success() first and then pass the text to a decoder that answers nullopt or an empty list
 * for input it can't read, which ends as not signed in, except for Codex, where the exit status
 * settles it. OpenCode has two sources, the list its command prints and the names found in
 * configuration files, and readOpenCodeStatus() joins them. Tokens and keys are tested for
 * presence and are not put into an AuthResult.
 */
#include "Attic/Sections/Harness/HarnessStatusReaders.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QRegularExpression>
#include <QStringDecoder>

#include "base/fs.hpp"
#include "base/http_client.hpp"

namespace kivo::harness {

std::optional<ClaudeAuthStatusPayload> tryDecodeClaudeAuthPayload(const QString& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject object = doc.object();
  const QJsonValue loggedIn = object.value(QStringLiteral("loggedIn"));
  // QJsonValue::toBool() gives false for a value of another type, so without this check
  // {"loggedIn":"true"} would decode as signed out instead of as unreadable.
  if (!loggedIn.isBool()) return std::nullopt;
  ClaudeAuthStatusPayload payload{loggedIn.toBool(), std::nullopt};
  const QJsonValue email = object.value(QStringLiteral("email"));
  // A number or an object as the e-mail refuses the whole payload, even when loggedIn was
  // readable.
  if (email.isString()) payload.email = email.toString();
  else if (!email.isUndefined() && !email.isNull()) return std::nullopt;
  return payload;
}

std::optional<ClaudeAuthStatusPayload> decodeClaudeAuthStatus(const QString& text) {
  const QString t = trimmed(text);
  if (auto whole = tryDecodeClaudeAuthPayload(t)) return whole;
  // For the text 'Note {"loggedIn":true} bye' open is 5 and close is 21, so the second attempt
  // decodes the 17 characters between and including the braces.
  const qsizetype open = t.indexOf(QLatin1Char('{'));
  const qsizetype close = t.lastIndexOf(QLatin1Char('}'));
  if (open < 0 || close < 0 || close < open) return std::nullopt;
  return tryDecodeClaudeAuthPayload(t.mid(open, close - open + 1));
}

AuthResult readClaudeAuthStatus(const GlueService::HarnessCommandResult& result) {
  if (result.success()) {
    const auto payload = decodeClaudeAuthStatus(QString::fromStdString(result.output()));
    // An undecodable text and a payload that says false both fall through to the same signed-out
    // result.
    if (payload && payload->loggedIn) return AuthResult{true, payload->email};
  }
  return AuthResult{false, std::nullopt};
}

QStringList nonEmptyLines(const QString& text) {
  static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\n\\x{000B}\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
  QStringList out;
  for (const QString& part : text.split(breaks, Qt::SkipEmptyParts)) {
    // SkipEmptyParts drops parts of length zero only; a line made of blanks goes here, after
    // trimming.
    const QString line = trimmed(part);
    if (!line.isEmpty()) out.append(line);
  }
  return out;
}

AuthResult readCodexAuthStatus(const GlueService::HarnessCommandResult& result) {
  if (!result.success()) return AuthResult{false, std::nullopt};
  static const QString phrase = QStringLiteral("logged in using");
  static const QString fallback = QStringLiteral("via ChatGPT");
  // Codex prints warnings about its own setup before the status ("WARNING: proceeding, ..."):
  // they say nothing about the sign-in.
  QStringList lines;
  // The warnings are dropped before anything is matched, so that the first remaining line can
  // serve as the detail when no known wording is found.
  for (const QString& line : nonEmptyLines(QString::fromStdString(result.output())))
    if (!line.startsWith(QStringLiteral("WARNING:"), Qt::CaseInsensitive)) lines.append(line);
  // Output that holds nothing but warnings also ends here, as signed in.
  if (lines.isEmpty()) return AuthResult{true, fallback};
  for (const QString& line : lines) {
    // How it reports a key given with "login --with-api-key": "API key configured - sk-***".
    if (line.startsWith(QStringLiteral("API key configured"), Qt::CaseInsensitive)) return AuthResult{true, QStringLiteral("via an API key")};
    // "Logged in using ChatGPT" matches at 0; the phrase is 15 characters long, so the rest is
    // "ChatGPT" and the detail "via ChatGPT".
    const qsizetype at = line.indexOf(phrase, 0, Qt::CaseInsensitive);
    if (at < 0) continue;
    const QString rest = trimmed(line.mid(at + phrase.size()));
    return AuthResult{true, rest.isEmpty() ? fallback : QStringLiteral("via ") + rest};
  }
  return AuthResult{true, lines.first()};
}

QString withoutTerminalControls(const QString& text) {
  // CSI (colours, cursor moves, erasing: ESC [ parameters, intermediates, final byte), OSC (window
  // titles, links: ESC ] ... BEL or ESC \\), character-set choices (ESC ( B) and the other
  // two-character escapes; then the C0 and C1 controls a text box cannot show.
  static const QRegularExpression sequences(QStringLiteral(
      "\\x{001B}\\[[0-?]*[ -/]*[@-~]|\\x{009B}[0-?]*[ -/]*[@-~]"
      "|\\x{001B}\\][^\\x{0007}\\x{001B}]*(?:\\x{0007}|\\x{001B}\\\\)?"
      "|\\x{001B}[()*+][0-9A-Za-z]|\\x{001B}[@-Z\\\\-_]|\\x{001B}[0-9=>]"));
  // Tab and line feed lie between the first two ranges and stay. A lone carriage return is inside
  // the second, so "10%\r20%" comes out as "10%20%".
  static const QRegularExpression controls(QStringLiteral("[\\x{0000}-\\x{0008}\\x{000B}-\\x{001F}\\x{007F}-\\x{009F}]"));
  QString plain = text;
  // The sequences must go before the single controls: the controls include the escape character,
  // and without it "[31m" would be left behind as plain text.
  plain.remove(sequences);
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  plain.remove(controls);
  return plain;
}

QString plainTerminalText(const QString& text) {
  // The control sequences, then the box-drawing characters the program frames its lists with.
  static const QRegularExpression boxes(QStringLiteral("[\\x{2500}-\\x{257F}]"));
  QString plain = withoutTerminalControls(text);
  plain.remove(boxes);
  return plain;
}

std::optional<QString> parseOpenCodeProviders(const QString& output) {
  // Each stored credential and each provider key found in the environment is one line led by a
  // bullet: "● Anthropic" then, dimmed, how it signs in ("api", "oauth") or the variable's name.
  static const QString bullet = QStringLiteral("\u25CF");
  static const QString dim = QStringLiteral("\x1B[");
  QStringList names;
  for (const QString& line : nonEmptyLines(output)) {
    if (!line.startsWith(bullet)) continue;
    QString rest = line.mid(bullet.size());
    // The first escape sequence after the bullet ends the name: " Anthropic ESC[90mapi" is cut to
    // " Anthropic ", which is trimmed below.
    if (const qsizetype at = rest.indexOf(dim); at >= 0) {
      rest = rest.left(at);
    } else {
      // Without colours the last word is the method or the variable.
      rest = trimmed(rest);
      // "Anthropic api" is cut at its last blank to "Anthropic", and a name of several words keeps
      // all but the last. A single word has no blank and is kept whole.
      if (const qsizetype space = rest.lastIndexOf(QLatin1Char(' ')); space > 0) rest = rest.left(space);
    }
    const QString name = trimmed(plainTerminalText(rest));
    if (!name.isEmpty() && !names.contains(name)) names.append(name);
  }
  if (names.isEmpty()) return std::nullopt;
  return QStringLiteral("Providers: ") + names.join(QStringLiteral(", "));
}

AuthResult readOpenCodeAuthStatus(const GlueService::HarnessCommandResult& result) {
  if (result.success()) {
    if (auto summary = parseOpenCodeProviders(QString::fromStdString(result.output()))) return AuthResult{true, summary};
  }
  return AuthResult{false, std::nullopt};
}

QStringList openCodeConfiguredProviders(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
  const QJsonValue providers = doc.object().value(QStringLiteral("provider"));
  if (!providers.isObject()) return {};
  QStringList names;
  const QJsonObject all = providers.toObject();
  // QJsonObject iterates its keys in sorted order, and the names come out in that order.
  for (auto it = all.begin(); it != all.end(); ++it) {
    // toObject() on a missing or mistyped value gives an empty object, so a gap at any level of
    // the chain ends as an undefined key that fails isString().
    const QJsonValue key = it.value().toObject().value(QStringLiteral("options")).toObject().value(QStringLiteral("apiKey"));
    if (key.isString() && !trimmed(key.toString()).isEmpty()) names.append(it.key());
  }
  return names;
}

AuthResult readOpenCodeStatus(const GlueService::HarnessCommandResult& result, const QStringList& configured) {
  AuthResult listed = readOpenCodeAuthStatus(result);
  if (configured.isEmpty()) return listed;
  const QString inConfig = configured.join(QStringLiteral(", "));
  if (listed.isAuthenticated && listed.info) return AuthResult{true, *listed.info + QStringLiteral("; in opencode.json: ") + inConfig};
  // Configured names outweigh a failed or empty listing: with "a" and "b" configured the result is
  // signed in, with "Providers in opencode.json: a, b".
  return AuthResult{true, QStringLiteral("Providers in opencode.json: ") + inConfig};
}

namespace {
// Credential files are small; a larger one is no configuration of ours to read.
constexpr size_t kCredentialFileLimit = 1024 * 1024;

std::optional<QByteArray> readCredentialFile(const QString& path) {
  auto text = base::read_regular_file(QDir::toNativeSeparators(path).toStdString(), kCredentialFileLimit);
  if (!text) return std::nullopt;
  return QByteArray::fromStdString(*text);
}
}  // namespace

std::optional<QString> openClawGatewayToken(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue gateway = doc.object().value(QStringLiteral("gateway"));
  if (!gateway.isObject()) return std::nullopt;
  const QJsonValue auth = gateway.toObject().value(QStringLiteral("auth"));
  if (!auth.isObject()) return std::nullopt;
  const QJsonValue token = auth.toObject().value(QStringLiteral("token"));
  if (!token.isString()) return std::nullopt;
  const QString t = trimmed(token.toString());
  if (t.isEmpty()) return std::nullopt;
  return t;
}

QStringList readOpenCodeConfigProviders(const QString& configHome, const QString& workFolder) {
  QStringList names;
  QStringList files;
  // An empty folder is left out because QDir takes an empty path as the current directory, and a
  // file there would be read by accident.
  if (!configHome.isEmpty()) files.append(QDir(configHome).filePath(QStringLiteral("opencode/opencode.json")));
  if (!workFolder.isEmpty()) files.append(QDir(workFolder).filePath(QStringLiteral("opencode.json")));
  for (const QString& path : files) {
    const auto file = readCredentialFile(path);
    // A file that can't be read gives no names and does not stop the other one. The global file
    // comes first, so its names lead the list.
    if (!file) continue;
    for (const QString& name : openCodeConfiguredProviders(*file))
      if (!names.contains(name)) names.append(name);
  }
  return names;
}

AuthResult readOpenClawTokenState(const QString& home) {
  const auto file = readCredentialFile(QDir(home).filePath(QStringLiteral(".openclaw/openclaw.json")));
  // The detail is a fixed text; the token itself is dropped once its presence is known.
  if (file && openClawGatewayToken(*file)) return AuthResult{true, QStringLiteral("Token detected")};
  return AuthResult{false, std::nullopt};
}

}  // namespace kivo::harness
