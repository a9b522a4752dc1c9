/*
 * Turns block fields into symbols, labels, numbers and colour role names, without state or
 * drawing. Severities and levels run through two constant tables: a name is searched for its row
 * index, the index is cast to the enum, and the enum later picks the row that holds the look. The
 * roles become real colours in DisplayBlocks::tone. The file card's icon starts from the snippet's
 * table and replaces some of its answers.
 */
#include "Moves/Blocks/DisplayRules.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "Moves/Blocks/BlockRules.h"
#include "Moves/Blocks/BlockText.h"

namespace kivo::blocks {

namespace {

// Rows must stand in the order of the AlertSeverity enumerators, because the code casts between
// row index and enum in both directions.
struct SeverityRow {
  QStringView name;
  const char* symbol;
  const char* tint;
};
// Info and warning share the accent and differ only by their symbol; error and critical look alike.
constexpr std::array<SeverityRow, 4> kSeverities{{
    {u"info", "info.circle.fill", "accent"},
    {u"warning", "exclamationmark.triangle.fill", "accent"},
    {u"error", "xmark.octagon.fill", "error"},
    {u"critical", "xmark.octagon.fill", "error"},
}};

// The same rule ties these rows to UrgencyLevel: moving a row gives a level set directly in code
// the wrong look.
struct UrgencyRow {
  QStringView name;
  const char* symbol;
  const char* color;
  const char* label;
};
constexpr std::array<UrgencyRow, 4> kUrgencies{{
    {u"low", "minus", "textSecondary", "Low Priority"},
    {u"medium", "exclamationmark", "accent", "Medium Priority"},
    {u"high", "exclamationmark.2", "error", "High Priority"},
    {u"critical", "flame.fill", "systemRed", "Critical Priority"},
}};

template <class Row, size_t N>
std::optional<size_t> indexNamed(const std::array<Row, N>& rows, QStringView name) {
  for (size_t i = 0; i < N; ++i) {
    // The comparison is exact and case-sensitive, so "Low" finds no row.
    if (rows[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

SignalLook alertLook(std::optional<AlertSeverity> severity) {
  if (!severity) return {QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("error"), true};
  const SeverityRow& row = kSeverities[static_cast<size_t>(*severity)];
  return {QString::fromLatin1(row.symbol), QString::fromLatin1(row.tint), true};
}

SignalLook warningLook() { return {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("accent"), false}; }

std::optional<AlertSeverity> alertSeverityNamed(QStringView name) {
  const auto i = indexNamed(kSeverities, name);
  return i ? std::optional(static_cast<AlertSeverity>(*i)) : std::nullopt;
}

std::optional<UrgencyLevel> urgencyLevelNamed(QStringView name) {
  const auto i = indexNamed(kUrgencies, name);
  return i ? std::optional(static_cast<UrgencyLevel>(*i)) : std::nullopt;
}

UrgencyLook urgencyLook(UrgencyLevel level) {
  const UrgencyRow& row = kUrgencies[static_cast<size_t>(level)];
  return {QString::fromLatin1(row.symbol), QString::fromLatin1(row.color), QString::fromLatin1(row.label)};
}

// Truncates before formatting because "{:.0f}" alone rounds: 2.9 reads "2", not "3". Fixed
// notation writes 1e20 out with all its digits.
QString counterNumber(double value) {
  if (!std::isfinite(value)) return QStringLiteral("—");
  // Adding zero turns the -0 that truncating a small negative fraction leaves into 0.
  return QString::fromStdString(fmt::format("{:.0f}", std::trunc(value) + 0.0));
}

ProgressLook progressLook(double value, std::optional<double> max) {
  ProgressLook look;
  const bool positiveMax = max && *max > 0;
  // A missing, zero, negative or NaN maximum gives ratio 0, hence an empty, incomplete bar at 0%.
  const double ratio = positiveMax ? value / *max : 0;
  // A NaN ratio fails both comparisons and leaves the bar empty.
  if (positiveMax && ratio >= 0) look.fraction = std::min(ratio, 1.0);
  look.complete = positiveMax && ratio >= 1;
  // The percentage divides value * 100 by the maximum rather than scaling the ratio, so 29 of 100
  // reads 29% and not the 28% that 0.29 * 100 (28.999...) truncates to.
  double percent = 0;
  // A fraction above 0 implies a positive maximum, so dereferencing `max` is valid here.
  if (look.fraction > 0) {
    const double exact = value * 100 / *max;
    // A huge value times 100 can overflow to infinity; the clamped fraction then stands in.
    // Truncating keeps 199 of 200 at 99%, and the cap holds 150 of 100 at 100%.
    percent = std::min(std::trunc(std::isfinite(exact) ? exact : look.fraction * 100), 100.0);
  }
  look.percentText = QString::number(static_cast<int>(percent)) + u'%';
  // The counter shows the unclamped value, such as "150 / 100", and appears for a maximum of 0 as
  // well.
  if (max) look.counter = counterNumber(value) + QStringLiteral(" / ") + counterNumber(*max);
  return look;
}

QString unknownBlockText(const QString& type) { return QStringLiteral("Unknown block type: ") + type; }

TimelineRowLook timelineRowLook(qsizetype index, qsizetype count) {
  // A single event is first and last at once: accented dot, no line, no inset. Of three rows, row
  // 1 gets a plain dot, a line and 16.
  const bool last = index >= count - 1;
  return {index == 0, !last, last ? 0 : 16};
}

QString filePathIcon(QStringView path) {
  const QString extension = pathExtension(path).toLower();
  for (const char* picture : {"png", "jpg", "jpeg", "gif"}) {
    if (extension == QLatin1String(picture)) return QStringLiteral("photo");
  }
  const QString symbol = fileIcon(path);
  // The snippet's script and C symbols are not the file card's.
  return symbol == u"j.square" || symbol == u"c.square" ? QStringLiteral("doc") : symbol;
}

QString filePathTint(std::optional<bool> exists) {
  // An empty optional does not equal false, so an unreported status stays "accent"; testing
  // `!exists` would mix up the two.
  return exists == false ? QStringLiteral("error") : QStringLiteral("accent");
}

// A label that is present but empty still counts as given.
QString linkTitle(const QString& href, const std::optional<QString>& label) { return label.value_or(href); }

}  // namespace kivo::blocks
