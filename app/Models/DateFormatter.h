#pragma once
// Dates as people read them, formatted by ICU: Unicode date patterns ("MMM d, yyyy 'at' h:mm a",
// the letters of Unicode's date field symbols, not QLocale's), the locale's long and short styles,
// and a time relative to now ("5 minutes ago", "yesterday").
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <memory>

namespace kivo {

class DateFormatter {
 public:
  enum class Style { none, shortStyle, mediumStyle, longStyle, fullStyle };

  // A pattern in the given locale and time zone (by default the application's locale, which is the
  // system's unless set, and the system's zone). A pattern ICU refuses
  // gives a formatter that formats nothing (an empty text).
  static DateFormatter withPattern(const QString& pattern, const QLocale& locale = QLocale(),
                                   const QTimeZone& zone = QTimeZone::systemTimeZone());
  // The locale's own forms for the date part and the time part; `none` leaves that part out. A
  // medium date with a time is joined by the locale's "at" ("Jan 5, 2026 at 3:07 PM").
  static DateFormatter withStyles(Style date, Style time, const QLocale& locale = QLocale(),
                                  const QTimeZone& zone = QTimeZone::systemTimeZone());

  // Safe from any thread.
  QString format(const QDateTime& date) const;

  // `date` seen from `now` in the largest whole unit that fits (seconds up to years), with the
  // locale's words for the near ones ("now", "yesterday", "next week"); `shortStyle` abbreviates the
  // units ("5 min. ago").
  static QString relative(const QDateTime& date, const QDateTime& now, Style style = Style::longStyle,
                          const QLocale& locale = QLocale());

  // `date` seen from `now` always in numbers ("in 2 hr.", "3 days ago", "in 0 sec."), in the largest
  // calendar unit whose count between the two is not zero: the difference is taken in years, then
  // the months left, weeks, days, hours, minutes and seconds, on the locale's calendar in `zone`.
  static QString relativeByCalendar(const QDateTime& date, const QDateTime& now, Style style = Style::shortStyle,
                                    const QLocale& locale = QLocale(),
                                    const QTimeZone& zone = QTimeZone::systemTimeZone());

  struct Impl;

 private:
  explicit DateFormatter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kivo
