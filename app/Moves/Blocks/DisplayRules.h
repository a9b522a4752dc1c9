#pragma once
// What the display-only blocks compute from their fields, kept apart from drawing: the alert and
// urgency looks, the progress bar's arithmetic and counter, the timeline's rows, the file-path
// card's icon and status, the link card's title and the unknown block's line. Colours are named by
// their palette role ("accent", "error", ...); "systemRed" is the blocks' own fixed red.
#include <QString>
#include <QStringView>
#include <optional>

#include "Models/BlockValues.h"

namespace kivo::blocks {

// Alert and warning cards: the symbol, the tint and whether the message is semibold (else medium).
struct SignalLook {
  QString symbol;
  QString tint;
  bool semibold = true;
  bool operator==(const SignalLook&) const = default;
};
SignalLook alertLook(std::optional<AlertSeverity> severity);
SignalLook warningLook();
// Reads a severity or level as the block format writes it; none for any other text.
std::optional<AlertSeverity> alertSeverityNamed(QStringView name);
std::optional<UrgencyLevel> urgencyLevelNamed(QStringView name);

// Urgency cards: the symbol, the level's colour and its label.
struct UrgencyLook {
  QString symbol;
  QString color;
  QString label;
  bool operator==(const UrgencyLook&) const = default;
};
UrgencyLook urgencyLook(UrgencyLevel level);

// The progress bar. `fraction` lies in [0, 1]; `complete` picks the success colour over the accent.
struct ProgressLook {
  double fraction = 0;
  QString percentText;
  bool complete = false;
  std::optional<QString> counter;  // "value / max", only when a maximum is given
  bool operator==(const ProgressLook&) const = default;
};
ProgressLook progressLook(double value, std::optional<double> max);
// A number of the counter: its truncation toward zero in plain digits, however large (never through
// a 64-bit integer); "—" for NaN and the infinities.
QString counterNumber(double value);

// "Unknown block type: " and the type as named.
QString unknownBlockText(const QString& type);

// One row of a timeline of `count` events: only the first dot is accented; every row but the last
// has the connecting line and the 16-point gap below its text.
struct TimelineRowLook {
  bool accentDot = false;
  bool hasLine = false;
  int bottomInset = 0;
  bool operator==(const TimelineRowLook&) const = default;
};
TimelineRowLook timelineRowLook(qsizetype index, qsizetype count);

// The file-path card's symbol: the snippet's table without its script and C rows, plus pictures.
QString filePathIcon(QStringView path);
// Its status colour: "error" when the file is reported missing, else "accent".
QString filePathTint(std::optional<bool> exists);

// A link card's title: the label when given, else the link text.
QString linkTitle(const QString& href, const std::optional<QString>& label);

}  // namespace kivo::blocks
