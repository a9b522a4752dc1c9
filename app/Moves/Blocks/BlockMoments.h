#pragma once
// The date-time and expiration blocks' moments: the one text form they read, the texts they show
// in the user's locale, calendar and zone, and the countdown's arithmetic. Every function takes the
// current moment, so a test (or the view's clock) decides what "now" is.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTimeZone>
#include <optional>

namespace kivo::blocks {

// The internet date-time as most writers give it, to the second: "2025-03-04T15:30:00Z" or with an
// offset ("+01:00"). A fraction of a second, a date alone, a lower-case "t" or "z", a blank in
// place of the "T" and any other shape are refused.
std::optional<QDateTime> readMoment(QStringView text);
// The moment of `text`, or `now` when it is none (the blocks show an unreadable text as now).
QDateTime momentOr(QStringView text, const QDateTime& now);

// The date-time card's texts.
struct MomentTexts {
  QString month;     // "MAR": the month abbreviated, in capitals
  QString day;       // "4": the day of the month
  QString date;      // the locale's long date
  QString time;      // the locale's short time
  QString relative;  // "in 2 hr.", "3 days ago"
  bool operator==(const MomentTexts&) const = default;
};
MomentTexts momentTexts(const QDateTime& moment, const QDateTime& now, const QLocale& locale, const QTimeZone& zone);

// The relative text's colour: "textTertiary" for a moment before now, "accent" from now until a
// day ahead (not included), "textSecondary" after.
QString momentTint(const QDateTime& moment, const QDateTime& now);

// The seconds from now until `expiry`, never below 0.
double secondsRemaining(const QDateTime& expiry, const QDateTime& now);
// The countdown of a positive remaining time: "m:ss" below an hour, else "h:mm:ss" with the hours
// unbounded; "Expired" at 0.
QString countdownText(double seconds);
// "error" below a minute (and when expired), else "accent".
QString countdownTint(double seconds);
// The expiry moment's short date and short time.
QString expiryText(const QDateTime& expiry, const QLocale& locale, const QTimeZone& zone);

}  // namespace kivo::blocks
