/*
 * Splits raw log text into time, level and message, and works out where the log files lie.
 * ParsedLogLine::from tries the bracketed format first and passes lines of another shape to the
 * core format; both get the level from logSeverityFromToken. A line that fails any step is
 * returned whole as its message, with neither time nor level, so no text is lost.
 */
#include "Attic/Sections/LogViewerCard/LogLine.h"

#include <QDir>
#include <QRegularExpression>

#include "core/logging.hpp"

namespace kivo::attic {

std::optional<LogSeverity> logSeverityFromToken(QStringView token) {
  const QString t = token.toString().toLower();
  if (t == u"debug" || t == u"trace") return LogSeverity::debug;
  if (t == u"info") return LogSeverity::info;
  if (t == u"warn" || t == u"warning") return LogSeverity::warn;
  if (t == u"error" || t == u"critical") return LogSeverity::error;
  return std::nullopt;
}

std::optional<LogSeverity> logSeverityFromRaw(int raw) {
  // The check has to come before the cast, which would turn any number into a LogSeverity: 2 gives
  // warn, while 4 or -1 gives no level.
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<LogSeverity>(raw);
}

namespace {
// The core's own lines in glue.log: "<RFC 3339 UTC time> <level> <target>: <message>".
ParsedLogLine fromCoreLine(const QString& raw) {
  static const QRegularExpression format(
      QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z)\s+([A-Za-z]+)\s+(.*)$)"));
  const ParsedLogLine unrecognised{std::nullopt, std::nullopt, raw};
  const QRegularExpressionMatch match = format.match(raw);
  if (!match.hasMatch()) return unrecognised;
  // The trailing Z makes this a UTC time, and the fraction may be absent. It is converted on
  // return, so 18:00:00Z reads 20:00:00 in a zone two hours ahead.
  const QDateTime time = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
  const auto level = logSeverityFromToken(match.capturedView(2));
  // The pattern checks only the shape: a month of 13 or a word such as NOTICE gets this far and is
  // turned down here.
  if (!time.isValid() || !level) return unrecognised;
  return {time.toLocalTime(), level, match.captured(3)};
}
}  // namespace

ParsedLogLine ParsedLogLine::from(const QString& raw) {
  // Built once, safely under concurrent first use; matching a const expression is thread-safe.
  static const QRegularExpression format(
      QStringLiteral(R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\]\s+\[([A-Za-z]+)\]\s*(.*)$)"));
  const ParsedLogLine unrecognised{std::nullopt, std::nullopt, raw};
  if (!format.isValid()) return unrecognised;
  const QRegularExpressionMatch match = format.match(raw);
  // Only a line without the bracketed shape is tried as a core line. One that has the shape but a
  // bad time or level is returned unrecognised below. The message group may match nothing, so a
  // line ending after its level is still recognised, with an empty message.
  if (!match.hasMatch() || match.lastCapturedIndex() != 3) return fromCoreLine(raw);
  const QDateTime time =
      QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  if (!time.isValid()) return unrecognised;
  const auto level = logSeverityFromToken(match.capturedView(2));
  if (!level) return unrecognised;
  return {time, level, match.captured(3)};
}

QString LogPaths::cacheDirectory() {
  // The folder is asked for once per process; the paths built on it below keep that first answer.
  static const QString dir = QString::fromStdString(kivo::core_cache_dir().string());
  return dir;
}

QString LogPaths::engine() {
  static const QString file = QDir(cacheDirectory()).filePath(QStringLiteral("engine.log"));
  return file;
}

QString LogPaths::glue() {
  static const QString file = QDir(cacheDirectory()).filePath(QStringLiteral("glue.log"));
  return file;
}

QString LogPaths::kivo() {
  // A value of only spaces counts as no slot, and " 7 " gives kivo-wt-7.log.
  const QString slot = qEnvironmentVariable("WT_SLOT").trimmed();
  const QString name = slot.isEmpty() ? QStringLiteral("kivo.log") : QStringLiteral("kivo-wt-%1.log").arg(slot);
  return QDir(cacheDirectory()).filePath(name);
}

}  // namespace kivo::attic
