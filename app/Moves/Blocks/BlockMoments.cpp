/*
 * Reads a block's moment from text and turns moments into display texts, colour names and
 * countdowns. The functions hold no state: secondsRemaining yields the number that countdownText
 * and countdownTint take, and the locale and zone are passed on to each formatter.
 */
#include "Moves/Blocks/BlockMoments.h"

#include <cmath>
#include <cstdint>

#include "Models/DateFormatter.h"
#include "Models/QtTime.h"

namespace kivo::blocks {

std::optional<QDateTime> readMoment(QStringView text) {
  // The strict reader takes a fraction after the seconds; these blocks do not.
  constexpr qsizetype kFractionAt = 19;
  // "2025-03-04T15:30:00" fills indexes 0 to 18, so a fraction's point can only stand at 19. The
  // size test comes first to keep the index in range.
  if (text.size() > kFractionAt && text[kFractionAt] == u'.') return std::nullopt;
  return dateTimeFromRfc3339(text.toUtf8().toStdString(), base::Rfc3339Form::strict);
}

QDateTime momentOr(QStringView text, const QDateTime& now) { return readMoment(text).value_or(now); }

MomentTexts momentTexts(const QDateTime& moment, const QDateTime& now, const QLocale& locale, const QTimeZone& zone) {
  using Style = DateFormatter::Style;
  MomentTexts texts;
  texts.month = locale.toUpper(DateFormatter::withPattern(QStringLiteral("MMM"), locale, zone).format(moment));
  texts.day = DateFormatter::withPattern(QStringLiteral("d"), locale, zone).format(moment);
  texts.date = DateFormatter::withStyles(Style::longStyle, Style::none, locale, zone).format(moment);
  texts.time = DateFormatter::withStyles(Style::none, Style::shortStyle, locale, zone).format(moment);
  texts.relative = DateFormatter::relativeByCalendar(moment, now, Style::shortStyle, locale, zone);
  return texts;
}

QString momentTint(const QDateTime& moment, const QDateTime& now) {
  if (moment < now) return QStringLiteral("textTertiary");
  // A day is a fixed 86400 seconds here, not a calendar day; exactly that far ahead already falls
  // through to the last colour.
  if (moment < now.addSecs(86400)) return QStringLiteral("accent");
  return QStringLiteral("textSecondary");
}

double secondsRemaining(const QDateTime& expiry, const QDateTime& now) {
  const auto ms = static_cast<double>(now.msecsTo(expiry));
  return ms > 0 ? ms / 1000.0 : 0.0;
}

QString countdownText(double seconds) {
  // Written as a negation so that NaN also counts as expired. A remainder of 0.4 passes and shows
  // as "0:00".
  if (!(seconds > 0)) return QStringLiteral("Expired");
  // Remaining times come from two QDateTimes, so they fit a 64-bit count of seconds.
  const auto s = static_cast<int64_t>(std::trunc(seconds));
  // For 3725 seconds: 3725 % 3600 = 125, and 125 / 60 = 2 minutes; 3725 % 60 = 5; with one whole
  // hour the text is "1:02:05".
  const int64_t minutes = s % 3600 / 60;
  const int64_t secs = s % 60;
  if (s < 3600) return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600)
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(secs, 2, 10, QLatin1Char('0'));
}

// Compares the untruncated value, so 59.9 is already "error" while the text reads "0:59".
QString countdownTint(double seconds) { return seconds >= 60 ? QStringLiteral("accent") : QStringLiteral("error"); }

QString expiryText(const QDateTime& expiry, const QLocale& locale, const QTimeZone& zone) {
  using Style = DateFormatter::Style;
  return DateFormatter::withStyles(Style::shortStyle, Style::shortStyle, locale, zone).format(expiry);
}

}  // namespace kivo::blocks
