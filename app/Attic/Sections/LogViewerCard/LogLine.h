#pragma once
// The pieces the settings area's log viewer shares: where the log files live, one log line split
// into time, level and message, and the level itself.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kivo::attic {

// Ordered from least to most severe; the raw values are 0 to 3.
enum class LogSeverity { debug = 0, info = 1, warn = 2, error = 3 };

// The level a token names, compared after lower-casing it: debug/trace, info, warn/warning,
// error/critical. Anything else (notice, fatal, ...) is no level.
std::optional<LogSeverity> logSeverityFromToken(QStringView token);
std::optional<LogSeverity> logSeverityFromRaw(int raw);

// One line in the log line format "[yyyy-MM-dd HH:mm:ss.SSS] [LEVEL] message", or in the core's
// "<RFC 3339 UTC time> <level> <target>: message" (its time shown in the current zone, the target
// kept in the message), split; any other line is kept whole as its message. A recognised line has both a time and a level, any other
// neither.
struct ParsedLogLine {
  std::optional<QDateTime> timestamp;  // read in the current time zone
  std::optional<LogSeverity> level;
  QString message;

  // Safe from any thread.
  static ParsedLogLine from(const QString& raw);
};

// One line of a followed log file. Two lines are the same line when their id and text agree; the
// parse is derived from the text and never compared.
struct LogLine {
  qint64 id = 0;
  QString rawText;
  ParsedLogLine parsed;

  static LogLine make(qint64 id, QString raw) {
    ParsedLogLine parsed = ParsedLogLine::from(raw);
    return {id, std::move(raw), std::move(parsed)};
  }
  bool isSameLine(const LogLine& other) const { return id == other.id && rawText == other.rawText; }
};

// The log files the viewer can show, in the core's cache folder (where it writes glue.log and the
// local engine writes engine.log).
struct LogPaths {
  static QString cacheDirectory();  // computed once
  static QString engine();          // computed once
  // The core's log, where this build's log lines are written: computed once.
  static QString glue();
  // kivo-wt-<slot>.log when WT_SLOT holds a slot (trimmed), else kivo.log; read anew each time.
  static QString kivo();
};

// The same paths for QML.
class LogPathsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LogPaths)
  QML_SINGLETON
  Q_PROPERTY(QString cacheDirectory READ cacheDirectory CONSTANT)
  Q_PROPERTY(QString engine READ engine CONSTANT)
  Q_PROPERTY(QString glue READ glue CONSTANT)
  Q_PROPERTY(QString kivo READ kivo CONSTANT)

 public:
  using QObject::QObject;
  QString cacheDirectory() const { return LogPaths::cacheDirectory(); }
  QString engine() const { return LogPaths::engine(); }
  QString glue() const { return LogPaths::glue(); }
  QString kivo() const { return LogPaths::kivo(); }
};

}  // namespace kivo::attic
