#include "Services/Glue/Qt/SnapshotFormat.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kivo::GlueService {

namespace {

// The locale's long date without its weekday and with abbreviated months: "Jan 5, 2026",
// "5 Jan 2026", ...
QString mediumDateFormat(const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::LongFormat);
  static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
  format.remove(weekday);
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return format.trimmed();
}

// The locale's short time without seconds (some locales' short format keeps them).
QString shortTimeFormat(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[:.]ss"));
  format.remove(seconds);
  return format;
}

}  // namespace

QString formattedDate(const QString& timestamp, const QLocale& locale, const QTimeZone& zone) {
  QString name = timestamp;
  name.remove(QStringLiteral(".kivo"));
  // The date and the time are read apart and joined in UTC: read whole, the text would be taken
  // as local time first, and a time that does not exist locally (the hour a daylight-saving
  // change skips) would be moved before it was relabelled as UTC.
  const QStringList parts = name.split(QLatin1Char('T'));
  if (parts.size() != 2) return timestamp;
  const QDate date = QDate::fromString(parts[0], QStringLiteral("yyyy-MM-dd"));
  const QTime clock = QTime::fromString(parts[1], QStringLiteral("HH-mm-ss"));
  const QDateTime time(date, clock, QTimeZone::utc());
  if (!date.isValid() || !clock.isValid() || !time.isValid()) return timestamp;
  const QDateTime shown = time.toTimeZone(zone);
  return locale.toString(shown.date(), mediumDateFormat(locale)) + QStringLiteral(" ") +
         locale.toString(shown.time(), shortTimeFormat(locale));
}

QString formattedSize(uint64_t sizeBytes, const QLocale& locale) {
  return locale.formattedDataSize(static_cast<qint64>(sizeBytes), 1, QLocale::DataSizeSIFormat);
}

}  // namespace kivo::GlueService
