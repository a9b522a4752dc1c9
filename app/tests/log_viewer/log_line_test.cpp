// Log lines split into time, level and message; the level tokens; where the log files live.
#include <gtest/gtest.h>

#include <QDir>

#include "Attic/Sections/LogViewerCard/LogLine.h"

namespace {

using namespace kivo::attic;

// Two formats are recognised: a bracketed time with milliseconds followed by a bracketed level,
// and a UTC time with T and Z followed by a bare level. Spaces between level and message are
// dropped and trailing ones kept, so "[Warning]    disk low" gives warn and "disk low".
TEST(ParsedLogLine, RecognisedAndUnrecognisedLines) {
  const QString ts = QStringLiteral("[2025-03-01 09:15:02.345]");
  const struct {
    QString raw;
    std::optional<LogSeverity> level;  // none: unrecognised, the whole line is the message
    QString message;
  } cases[] = {
      {ts + " [INFO] Server started", LogSeverity::info, "Server started"},
      {ts + " [Warning]    disk low", LogSeverity::warn, "disk low"},
      {ts + "\t[TRACE] deep", LogSeverity::debug, "deep"},
      {ts + " [CRITICAL] down", LogSeverity::error, "down"},
      {ts + "  [debug] lower case", LogSeverity::debug, "lower case"},
      {ts + " [warn] kept trailing  ", LogSeverity::warn, "kept trailing  "},
      {ts + " [ERROR]", LogSeverity::error, ""},
      {ts + " [INFO] [nested] brackets", LogSeverity::info, "[nested] brackets"},
      {ts + "[INFO] no space between", std::nullopt, {}},
      {"[2025-03-01 09:15:02] [INFO] no milliseconds", std::nullopt, {}},
      {ts + " [NOTICE] not a level", std::nullopt, {}},
      {ts + " [INFO2] digit in token", std::nullopt, {}},
      {"[2025-13-01 09:15:02.345] [INFO] month 13", std::nullopt, {}},
      {"[2025-03-01 25:15:02.345] [INFO] hour 25", std::nullopt, {}},
      {" " + ts + " [INFO] leading space", std::nullopt, {}},
      {"  at frame 3 (continuation)", std::nullopt, {}},
      {"", std::nullopt, {}},
      // The core's own lines (glue.log).
      {"2026-12-28T14:04:45.257936Z info vinrow::storage: opened", LogSeverity::info, "vinrow::storage: opened"},
      {"2026-12-28T14:04:45Z ERROR kivo::party: failed", LogSeverity::error, "kivo::party: failed"},
      {"2026-12-28T14:04:45.1Z notice kivo: x", std::nullopt, {}},
      {"2026-12-28 14:04:45.1Z info kivo: x", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.toStdString());
    const ParsedLogLine parsed = ParsedLogLine::from(c.raw);
    EXPECT_EQ(parsed.level, c.level);
    // Time and level come together or not at all: a valid time before an unknown level such as
    // NOTICE is not kept.
    EXPECT_EQ(parsed.timestamp.has_value(), c.level.has_value());
    // An unrecognised line keeps its full text as the message, so nothing is lost from view. Those
    // rows leave the message empty in the table because it is not used.
    EXPECT_EQ(parsed.message, c.level ? c.message : c.raw);
  }
}

TEST(ParsedLogLine, TimestampIsThatMomentInTheCurrentZone) {
  const ParsedLogLine parsed = ParsedLogLine::from("[2025-03-01 09:15:02.345] [INFO] x");
  ASSERT_TRUE(parsed.timestamp);
  // The bracketed time names no zone, so it is read as local time. The expected value is built the
  // same way, and the test passes in whatever zone it runs.
  EXPECT_EQ(*parsed.timestamp, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 345), Qt::LocalTime));
}

// Tokens match without regard to case, and several map to one level: trace to debug, critical to
// error. Words outside the list, such as "fatal", give no level instead of a nearest guess.
TEST(LogSeverity, TokensAndRawValues) {
  const struct {
    const char* token;
    std::optional<LogSeverity> level;
  } tokens[] = {
      {"debug", LogSeverity::debug}, {"Trace", LogSeverity::debug}, {"INFO", LogSeverity::info},
      {"warn", LogSeverity::warn},   {"WARNING", LogSeverity::warn}, {"Error", LogSeverity::error},
      {"critical", LogSeverity::error}, {"notice", std::nullopt},  {"fatal", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& t : tokens) EXPECT_EQ(logSeverityFromToken(QString::fromUtf8(t.token)), t.level) << t.token;
  EXPECT_EQ(logSeverityFromRaw(-1), std::nullopt);
  EXPECT_EQ(logSeverityFromRaw(4), std::nullopt);
  // Raw values 0 to 3 convert there and back unchanged, so renumbering the levels would break this
  // check.
  for (int raw = 0; raw <= 3; ++raw) EXPECT_EQ(static_cast<int>(*logSeverityFromRaw(raw)), raw);
}

TEST(LogPaths, CoreCacheFolderAndSlotFiles) {
  const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
  // XDG_CACHE_HOME counts only if it is an absolute path. Unset, empty or relative, it gives way
  // to .cache in the home folder.
  const QString cache = (QDir::isAbsolutePath(xdg) && !xdg.isEmpty() ? xdg : QDir::homePath() + "/.cache") +
                        "/com.vantorel";
  EXPECT_EQ(LogPaths::cacheDirectory(), cache);
  EXPECT_EQ(LogPaths::engine(), cache + "/engine.log");
  EXPECT_EQ(LogPaths::glue(), cache + "/glue.log");

  const QByteArray saved = qgetenv("WT_SLOT");
  // Whether the variable was set is remembered apart from its value, so that an unset variable is
  // removed again at the end and not left behind as an empty one.
  const bool wasSet = qEnvironmentVariableIsSet("WT_SLOT");
  // The slot is trimmed before use: " 3 " gives kivo-wt-3.log, while blanks alone count as no
  // slot.
  const struct {
    const char* slot;  // nullptr: unset
    const char* file;
  } slotCases[] = {{" 3 ", "kivo-wt-3.log"}, {"\n12\t", "kivo-wt-12.log"}, {"  ", "kivo.log"}, {"", "kivo.log"},
               {nullptr, "kivo.log"}};
  for (const auto& s : slotCases) {
    if (s.slot) qputenv("WT_SLOT", s.slot);
    else qunsetenv("WT_SLOT");
    // The path has to follow the variable on each call; a value cached from the first row would
    // fail the later ones. EXPECT lets the loop finish, so the variable is restored even after a
    // mismatch.
    EXPECT_EQ(LogPaths::kivo(), cache + "/" + s.file) << (s.slot ? s.slot : "(unset)");
  }
  if (wasSet) qputenv("WT_SLOT", saved);
  else qunsetenv("WT_SLOT");
}

}  // namespace
