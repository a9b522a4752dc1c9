/*
 * Builds ICU formatters from Qt values and turns ICU's text back into Qt strings. The two
 * factories each wrap one ICU formatter, its zone already set, in a shared Impl, and format() runs
 * it under that Impl's lock. Where ICU cannot build one, the Impl holds null and formatting gives
 * an empty text. The two relative functions keep no state: each picks a unit, counts it and lets
 * ICU word the result, the first by fixed lengths in seconds, the second by calendar fields.
 */
#include "Models/DateFormatter.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ures.h>

#include <cmath>
#include <mutex>

namespace kivo {

namespace {

icu::UnicodeString toIcu(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Qt's "C" locale is ICU's POSIX English (ICU's root locale has no month names).
icu::Locale toIcu(const QLocale& locale) {
  if (locale.language() == QLocale::C) return icu::Locale("en_US_POSIX");
  return icu::Locale(locale.name().toUtf8().constData());
}

icu::DateFormat::EStyle toIcu(DateFormatter::Style style) {
  switch (style) {
    case DateFormatter::Style::none:
      return icu::DateFormat::kNone;
    case DateFormatter::Style::shortStyle:
      return icu::DateFormat::kShort;
    case DateFormatter::Style::mediumStyle:
      return icu::DateFormat::kMedium;
    case DateFormatter::Style::longStyle:
      return icu::DateFormat::kLong;
    case DateFormatter::Style::fullStyle:
      return icu::DateFormat::kFull;
  }
  return icu::DateFormat::kNone;
}

// The locale's words that join a date to the time of day on it ("{1} 'at' {0}" in English, "{1} 'um'
// {0}" in German): the long combining form, which readers know from calendars. Empty where the
// locale's data has none.
icu::UnicodeString atTimeJoin(const icu::Locale& locale) {
  // One status runs through the whole chain: after a failure the later ICU calls do nothing, so a
  // single check before reading is enough, and closing a null bundle is harmless.
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* root = ures_open(nullptr, locale.getName(), &status);
  UResourceBundle* calendar = ures_getByKey(root, "calendar", nullptr, &status);
  UResourceBundle* gregorian = ures_getByKey(calendar, "gregorian", nullptr, &status);
  UResourceBundle* joins = ures_getByKey(gregorian, "DateTimePatterns%atTime", nullptr, &status);
  icu::UnicodeString join;
  if (U_SUCCESS(status) && ures_getSize(joins) >= 2) {
    int32_t length = 0;
    const UChar* text = ures_getStringByIndex(joins, 1, &length, &status);  // full, long, medium, short
    // The text belongs to the bundle, so it is copied before the bundles are closed.
    if (U_SUCCESS(status)) join = icu::UnicodeString(text, length);
  }
  ures_close(joins);
  ures_close(gregorian);
  ures_close(calendar);
  ures_close(root);
  return join;
}

// A medium date with a time reads as the date "at" the time ("Jan 5, 2026 at 3:07 PM"), as the
// desktop's own calendars write it; ICU's medium combining form is a bare comma.
std::unique_ptr<icu::DateFormat> mediumDateAtTime(icu::DateFormat::EStyle time, const icu::Locale& locale) {
  const icu::UnicodeString join = atTimeJoin(locale);
  // A join lacking either placeholder would drop the date or the time; null sends the caller to
  // ICU's own combined form.
  if (join.indexOf(u"{0}") < 0 || join.indexOf(u"{1}") < 0) return nullptr;
  std::unique_ptr<icu::DateFormat> datePart(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
  std::unique_ptr<icu::DateFormat> timePart(icu::DateFormat::createTimeInstance(time, locale));
  // Only SimpleDateFormat exposes its pattern. A null from the factory also ends here, since
  // casting null gives null.
  auto* dateSimple = dynamic_cast<icu::SimpleDateFormat*>(datePart.get());
  auto* timeSimple = dynamic_cast<icu::SimpleDateFormat*>(timePart.get());
  if (!dateSimple || !timeSimple) return nullptr;
  icu::UnicodeString datePattern, timePattern;
  dateSimple->toPattern(datePattern);
  timeSimple->toPattern(timePattern);
  // With "MMM d, y" and "h:mm a", the join "{1} 'at' {0}" becomes "MMM d, y 'at' h:mm a". The
  // quotes have to survive, or the "a" of "at" would be read as the AM/PM field.
  icu::UnicodeString pattern = join;
  pattern.findAndReplace(u"{1}", datePattern);
  pattern.findAndReplace(u"{0}", timePattern);
  UErrorCode status = U_ZERO_ERROR;
  auto joined = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  return joined;
}

}  // namespace

// Copies of a DateFormatter share one Impl, and so also its lock.
struct DateFormatter::Impl {
  // ICU's formatters keep a calendar they change while formatting: one caller at a time.
  std::mutex lock;
  std::unique_ptr<icu::DateFormat> format;

  Impl(std::unique_ptr<icu::DateFormat> f, const QTimeZone& zone) : format(std::move(f)) {
    // The formatter takes ownership of the zone. ICU answers an id it does not know with a zone
    // that behaves as GMT, not with null.
    if (format) format->adoptTimeZone(icu::TimeZone::createTimeZone(toIcu(QString::fromUtf8(zone.id()))));
  }
};

DateFormatter DateFormatter::withPattern(const QString& pattern, const QLocale& locale, const QTimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), toIcu(locale), status);
  if (U_FAILURE(status)) format.reset();
  return DateFormatter(std::make_shared<Impl>(std::move(format), zone));
}

DateFormatter DateFormatter::withStyles(Style date, Style time, const QLocale& locale, const QTimeZone& zone) {
  // Other date styles, and a medium date alone, go straight to ICU's combined form, as does a
  // medium date whose "at" join could not be built.
  if (date == Style::mediumStyle && time != Style::none) {
    if (auto joined = mediumDateAtTime(toIcu(time), toIcu(locale)))
      return DateFormatter(std::make_shared<Impl>(std::move(joined), zone));
  }
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(toIcu(date), toIcu(time),
                                                                                  toIcu(locale)));
  return DateFormatter(std::make_shared<Impl>(std::move(format), zone));
}

QString DateFormatter::format(const QDateTime& date) const {
  if (!impl_->format || !date.isValid()) return {};
  icu::UnicodeString out;
  std::lock_guard guard(impl_->lock);
  // The instant is passed as epoch milliseconds, so the text shows the formatter's zone, whatever
  // zone `date` carries.
  impl_->format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
  return fromIcu(out);
}

// The difference is signed, negative for the past, and units have fixed lengths: a year is 365
// days, a month 30. So 360 days ahead is 12 months, not a year.
QString DateFormatter::relative(const QDateTime& date, const QDateTime& now, Style style, const QLocale& locale) {
  const double seconds = static_cast<double>(date.toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) / 1000.0;
  struct Unit {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  static constexpr Unit units[] = {{365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH},
                                   {7.0 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                                   {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE}};
  Unit chosen{1, UDAT_REL_UNIT_SECOND};
  // Units run from largest to smallest and the first that fits wins; below a minute the seconds
  // chosen above remain.
  for (const Unit& u : units) {
    if (std::fabs(seconds) >= u.seconds) {
      chosen = u;
      break;
    }
  }
  // Truncation drops the unfinished unit on both sides of now: 90 minutes ago is -5400 / 3600 =
  // -1.5, which gives -1 hour.
  const double amount = std::trunc(seconds / chosen.seconds);
  const UDateRelativeDateTimeFormatterStyle width =
      style == Style::shortStyle ? UDAT_STYLE_SHORT : UDAT_STYLE_LONG;
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(toIcu(locale), nullptr, width, UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString out;
  // Zero arises only for a gap under one second, because a larger unit is chosen only when it fits
  // at least once.
  if (amount == 0) {
    formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, out, status);
  } else {
    formatter.format(amount, chosen.unit, out, status);
  }
  return U_FAILURE(status) ? QString() : fromIcu(out);
}

// Month lengths come from the calendar: from 31 January to 1 March 2026 counts one month, where
// relative() sees 29 days and says 4 weeks.
QString DateFormatter::relativeByCalendar(const QDateTime& date, const QDateTime& now, Style style,
                                         const QLocale& locale, const QTimeZone& zone) {
  if (!date.isValid() || !now.isValid()) return {};
  struct Unit {
    UCalendarDateFields field;
    URelativeDateTimeUnit unit;
  };
  static constexpr Unit units[] = {{UCAL_YEAR, UDAT_REL_UNIT_YEAR},       {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
                                   {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
                                   {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
                                   {UCAL_SECOND, UDAT_REL_UNIT_SECOND}};
  UErrorCode status = U_ZERO_ERROR;
  // The calendar takes ownership of the zone. It may be null on failure, so the status is checked
  // before it is used.
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(
      icu::TimeZone::createTimeZone(toIcu(QString::fromUtf8(zone.id()))), toIcu(locale), status));
  if (U_FAILURE(status)) return {};
  calendar->setTime(static_cast<UDate>(now.toMSecsSinceEpoch()), status);
  // Each difference moves the calendar on by the whole units it counted, so the next unit counts
  // only what is left.
  const auto target = static_cast<UDate>(date.toMSecsSinceEpoch());
  // Starting from seconds gives a zero count a unit when no field differs.
  Unit chosen = units[std::size(units) - 1];
  int32_t amount = 0;
  for (const Unit& u : units) {
    amount = calendar->fieldDifference(target, u.field, status);
    // This also catches a failure of setTime above, as the status carries over.
    if (U_FAILURE(status)) return {};
    if (amount != 0) {
      chosen = u;
      break;
    }
  }
  const UDateRelativeDateTimeFormatterStyle width =
      style == Style::shortStyle ? UDAT_STYLE_SHORT : UDAT_STYLE_LONG;
  icu::RelativeDateTimeFormatter formatter(toIcu(locale), nullptr, width, UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString out;
  // formatNumeric keeps the number where format would choose a word: -1 day reads "1 day ago", not
  // "yesterday".
  formatter.formatNumeric(amount, chosen.unit, out, status);
  return U_FAILURE(status) ? QString() : fromIcu(out);
}

}  // namespace kivo
